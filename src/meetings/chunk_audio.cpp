#include "meetings/chunk_audio.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "meetings/resampler.h"
#include "service/wav.h"

namespace talvo {

namespace {

int16_t clip_truncate(float v) {
    if (!(v == v)) return 0;  // NaN
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(v);  // toward zero
}

}  // namespace

bool convert_system_chunk(const std::vector<std::vector<int16_t>>& blocks, int rate, int channels,
                          std::vector<int16_t>* out, std::string* error) {
    if (rate < 1 || channels < 1) {
        *error = "cannot convert audio of " + std::to_string(rate) + " Hz and " +
                 std::to_string(channels) + " channels";
        return false;
    }
    try {
        std::size_t samples = 0;
        for (const auto& b : blocks) samples += b.size();
        const std::size_t c = static_cast<std::size_t>(channels);
        // A partial frame at the end (which whole blocks never leave) is dropped.
        std::vector<float> mono(samples / c);
        std::size_t frame = 0;
        if (c == 1) {
            for (const auto& b : blocks)
                for (int16_t v : b) mono[frame++] = static_cast<float>(v);
        } else if (c == 2 && std::all_of(blocks.begin(), blocks.end(),
                                         [](const auto& b) { return b.size() % 2 == 0; })) {
            // The sum of two samples and its half are exact in single precision.
            for (const auto& b : blocks)
                for (std::size_t i = 0; i + 1 < b.size(); i += 2)
                    mono[frame++] = static_cast<float>(b[i] + b[i + 1]) * 0.5f;
        } else {
            std::size_t in_frame = 0;
            int sum = 0;
            for (const auto& b : blocks) {
                for (int16_t v : b) {
                    sum += v;
                    if (++in_frame == c) {
                        mono[frame++] = static_cast<float>(static_cast<double>(sum) / channels);
                        sum = 0;
                        in_frame = 0;
                    }
                }
            }
        }
        if (rate != MEETING_RATE) {
            const int g = std::gcd(rate, MEETING_RATE);
            mono = resample_poly(mono, MEETING_RATE / g, rate / g);
        }
        out->resize(mono.size());
        for (std::size_t i = 0; i < mono.size(); ++i) (*out)[i] = clip_truncate(mono[i]);
        return true;
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return false;
    }
}

bool convert_chunk(const Chunk& chunk, const CaptureFormat& format, std::vector<int16_t>* out,
                   std::string* error) {
    try {
        if (!format.system) {
            *out = convert_blocks(chunk.mic);
            return true;
        }
        if (!convert_system_chunk(chunk.system, format.rate, format.channels, out, error))
            return false;
        // A system-audio meeting that lost its last output goes on from the microphone: those
        // blocks come after the chunk's system audio.
        if (!chunk.mic.empty()) {
            const std::vector<int16_t> mic = convert_blocks(chunk.mic);
            out->insert(out->end(), mic.begin(), mic.end());
        }
        return true;
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return false;
    }
}

}  // namespace talvo
