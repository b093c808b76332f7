#include "service/wav.h"

#include <cmath>
#include <cstring>

namespace talvo {

namespace {

void put_u32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

void put_u16(std::string& out, size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 0xff);
    out[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

}  // namespace

int16_t float_to_pcm16(float sample) {
    const float product = sample * 32767.0f;  // single precision on purpose
    if (std::isnan(product)) return 0;
    // Clamp before the conversion: converting an out-of-range float to an integer is undefined.
    if (product >= 32767.0f) return 32767;
    if (product <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::trunc(product));
}

std::vector<int16_t> convert_samples(std::span<const float> samples) {
    std::vector<int16_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) out[i] = float_to_pcm16(samples[i]);
    return out;
}

std::vector<int16_t> convert_blocks(const std::vector<std::vector<float>>& blocks) {
    size_t total = 0;
    for (const auto& block : blocks) total += block.size();
    std::vector<int16_t> out;
    out.reserve(total);
    for (const auto& block : blocks)
        for (float s : block) out.push_back(float_to_pcm16(s));
    return out;
}

std::string wav_body(std::span<const int16_t> samples) {
    const size_t data_size = samples.size() * 2;
    std::string out(WAV_HEADER_SIZE + data_size, '\0');
    std::memcpy(out.data() + 0, "RIFF", 4);
    put_u32(out, 4, static_cast<uint32_t>(36 + data_size));
    std::memcpy(out.data() + 8, "WAVE", 4);
    std::memcpy(out.data() + 12, "fmt ", 4);
    put_u32(out, 16, 16);                   // format chunk size
    put_u16(out, 20, 1);                    // PCM
    put_u16(out, 22, 1);                    // one channel
    put_u32(out, 24, WAV_SAMPLE_RATE);      // samples per second
    put_u32(out, 28, WAV_SAMPLE_RATE * 2);  // bytes per second
    put_u16(out, 32, 2);                    // bytes per frame
    put_u16(out, 34, 16);                   // bits per sample
    std::memcpy(out.data() + 36, "data", 4);
    put_u32(out, 40, static_cast<uint32_t>(data_size));
    size_t at = WAV_HEADER_SIZE;
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        out[at++] = static_cast<char>(u & 0xff);
        out[at++] = static_cast<char>(u >> 8);
    }
    return out;
}

}  // namespace talvo
