// The upload body of a transcription request: a canonical 44-byte PCM WAV header (mono,
// 16000 Hz, 16-bit) followed by the samples, built in memory. And the conversion of a
// microphone recording's float samples to 16-bit samples.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvo {

inline constexpr int WAV_SAMPLE_RATE = 16000;
inline constexpr size_t WAV_HEADER_SIZE = 44;

// One float sample to 16 bits: the product with 32767 formed in single precision, truncated
// toward zero and clamped to -32768..32767. Not-a-number gives 0.
int16_t float_to_pcm16(float sample);

// A run of float samples to 16-bit samples, in order.
std::vector<int16_t> convert_samples(std::span<const float> samples);
// The blocks of a recording, joined in order, to 16-bit samples.
std::vector<int16_t> convert_blocks(const std::vector<std::vector<float>>& blocks);

// The WAV body of the samples: 44 + 2n bytes. Throws std::bad_alloc only when memory runs out.
std::string wav_body(std::span<const int16_t> samples);
// The WAV body of a recording's blocks, joined in order and converted as convert_blocks does,
// written straight into the body without a buffer of 16-bit samples between.
std::string wav_body(const std::vector<std::vector<float>>& blocks);

}  // namespace talvo
