#include "meetings/chunk_audio.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <numeric>

#include "meetings/resampler.h"
#include "service/wav.h"

namespace talvo {

namespace {

// The bounds are tested before the cast because converting a float outside the range of int16_t is
// undefined. For example 40000.0 gives 32767, and 1.9 and -1.9 give 1 and -1.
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
            // in_frame and sum live outside the block loop, so a frame split between two blocks is
            // still joined. With 3 channels, blocks of 4 and 5 samples give 3 whole frames.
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
            // Dividing by the common divisor keeps the ratio in lowest terms: 44100 Hz gives g =
            // 100 and a ratio of 160 to 441, 48000 Hz gives 1 to 3.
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

namespace {

// Moves the frames from `cut` on of `blocks` (of `channels` interleaved samples) into `rest`.
template <typename Sample>
void split_blocks(std::vector<std::vector<Sample>>* blocks, std::size_t cut, std::size_t channels,
                  std::vector<std::vector<Sample>>* rest) {
    std::size_t at = 0;  // the first frame of the block
    std::size_t i = 0;
    for (; i < blocks->size(); ++i) {
        const std::size_t frames = (*blocks)[i].size() / channels;
        if (at + frames > cut) break;
        at += frames;
    }
    if (i == blocks->size()) return;
    std::vector<Sample>& block = (*blocks)[i];
    const std::size_t keep = (cut - at) * channels;
    std::size_t first = i;
    if (keep > 0) {
        rest->emplace_back(block.begin() + static_cast<std::ptrdiff_t>(keep), block.end());
        block.resize(keep);
        first = i + 1;
    }
    for (std::size_t j = first; j < blocks->size(); ++j) rest->push_back(std::move((*blocks)[j]));
    blocks->resize(first);
}

// The first frame of the quietest `window` frames whose start lies in [from, to], in steps of
// `step` frames, from `prefix`, the running sum of the frames' squared values; the latest of
// equals.
std::size_t quietest(const std::vector<double>& prefix, std::size_t from, std::size_t to,
                     std::size_t window, std::size_t step) {
    std::size_t best = from;
    double best_sum = -1.0;
    for (std::size_t s = from; s <= to; s += step) {
        const double sum = prefix[s + window] - prefix[s];
        if (best_sum < 0.0 || sum <= best_sum) {
            best_sum = sum;
            best = s;
        }
    }
    return best;
}

}  // namespace

void cut_at_pause(Chunk* chunk, const CaptureFormat& format, Chunk* rest) {
    const bool system = !chunk->system.empty();
    if (system == !chunk->mic.empty()) return;  // none, or both sources
    const std::size_t channels =
        system ? static_cast<std::size_t>(std::max(format.channels, 1)) : 1;
    const std::size_t rate =
        static_cast<std::size_t>(system ? std::max(format.rate, 1) : MEETING_RATE);
    const std::size_t reach = rate * CUT_REACH_MS / 1000;
    const std::size_t window = rate * QUIET_WINDOW_MS / 1000;
    std::size_t frames = 0;
    auto count = [&](const auto& blocks) {
        for (const auto& block : blocks) frames += block.size() / channels;
    };
    if (system)
        count(chunk->system);
    else
        count(chunk->mic);
    if (window == 0 || frames < 2 * reach) return;
    // The squared mean of each frame's channels over the last second, summed from its start.
    const std::size_t from = frames - reach;
    std::vector<double> prefix;
    try {
        prefix.reserve(reach + 1);
    } catch (const std::bad_alloc&) {
        return;  // the chunk goes whole
    }
    prefix.push_back(0.0);
    auto add_frames = [&](const auto& blocks, double scale) {
        std::size_t at = 0;  // the frame number of the block's first frame
        for (const auto& block : blocks) {
            const std::size_t n = block.size() / channels;
            for (std::size_t f = at < from ? from - at : 0; f < n; ++f) {
                double v = 0.0;
                for (std::size_t c = 0; c < channels; ++c) v += block[f * channels + c];
                v = v / static_cast<double>(channels) * scale;
                prefix.push_back(prefix.back() + v * v);
            }
            at += n;
        }
    };
    if (system)
        add_frames(chunk->system, 1.0 / 32768.0);
    else
        add_frames(chunk->mic, 1.0);
    // Window starts every 10 ms of the last second.
    const std::size_t start =
        from + quietest(prefix, 0, reach - window, window, std::max<std::size_t>(window / 10, 1));
    const std::size_t cut = start + window / 2;
    if (system)
        split_blocks(&chunk->system, cut, channels, &rest->system);
    else
        split_blocks(&chunk->mic, cut, 1, &rest->mic);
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
