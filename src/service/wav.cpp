#include "service/wav.h"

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

// Branch-free, so that the loops below vectorise. The product is formed in single precision;
// not-a-number becomes 0; the clamp comes before the conversion (converting an out-of-range
// float to an integer is undefined), which gives the same result as truncating first, and the
// conversion truncates toward zero.
inline int16_t to_pcm16(float sample) {
    float p = sample * 32767.0f;
    p = p == p ? p : 0.0f;
    p = p < -32768.0f ? -32768.0f : p;
    p = p > 32767.0f ? 32767.0f : p;
    return static_cast<int16_t>(static_cast<int32_t>(p));
}

// A body of `samples` samples with its header written and its samples still to fill.
std::string with_header(size_t samples) {
    const size_t data_size = samples * 2;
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
    return out;
}

// One sample, little-endian; returns the place of the next.
inline char* put_sample(char* at, int16_t sample) {
    const auto u = static_cast<uint16_t>(sample);
    at[0] = static_cast<char>(u & 0xff);
    at[1] = static_cast<char>(u >> 8);
    return at + 2;
}

}  // namespace

int16_t float_to_pcm16(float sample) {
    return to_pcm16(sample);
}

std::vector<int16_t> convert_samples(std::span<const float> samples) {
    std::vector<int16_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) out[i] = to_pcm16(samples[i]);
    return out;
}

std::vector<int16_t> convert_blocks(const std::vector<std::vector<float>>& blocks) {
    size_t total = 0;
    for (const auto& block : blocks) total += block.size();
    std::vector<int16_t> out(total);
    int16_t* at = out.data();
    for (const auto& block : blocks) {
        const float* in = block.data();
        const size_t n = block.size();
        for (size_t i = 0; i < n; ++i) at[i] = to_pcm16(in[i]);
        at += n;
    }
    return out;
}

std::string wav_body(std::span<const int16_t> samples) {
    std::string out = with_header(samples.size());
    char* at = out.data() + WAV_HEADER_SIZE;
    for (const int16_t sample : samples) at = put_sample(at, sample);
    return out;
}

std::string wav_body(const std::vector<std::vector<float>>& blocks) {
    size_t total = 0;
    for (const auto& block : blocks) total += block.size();
    std::string out = with_header(total);
    char* at = out.data() + WAV_HEADER_SIZE;
    for (const auto& block : blocks)
        for (const float sample : block) at = put_sample(at, to_pcm16(sample));
    return out;
}

}  // namespace talvo
