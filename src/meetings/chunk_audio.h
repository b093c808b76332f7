// A chunk of a meeting's capture, and its conversion to the 16-bit mono samples at 16000 Hz
// that every chunk request carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvo {

inline constexpr int MEETING_RATE = 16000;

// How a meeting captures: the microphone (float, mono, 16000 Hz), or system audio (16-bit
// interleaved at the loopback device's rate and channel count).
struct CaptureFormat {
    bool system = false;
    int rate = MEETING_RATE;
    int channels = 1;
};

// The blocks taken at one cut, in arrival order. A microphone meeting's are all `mic`; a
// system-audio meeting's are `system`, followed by `mic` once it has gone on from the
// microphone because no output was left.
struct Chunk {
    std::vector<std::vector<float>> mic;
    std::vector<std::vector<int16_t>> system;
    bool empty() const { return mic.empty() && system.empty(); }
};

// Joins the blocks, takes each frame's mean of its channels, resamples the mono sequence to
// 16000 Hz (when the rate differs) and clips and truncates every value toward zero into 16 bits.
// The values keep the 16-bit scale throughout. False with `*error` set when the format is
// impossible (a rate or a channel count below 1) or memory runs out.
bool convert_system_chunk(const std::vector<std::vector<int16_t>>& blocks, int rate, int channels,
                          std::vector<int16_t>* out, std::string* error);

// A chunk of the given format to the request's samples; microphone blocks get the sample
// conversion of the upload (times 32767, truncated).
bool convert_chunk(const Chunk& chunk, const CaptureFormat& format, std::vector<int16_t>* out,
                   std::string* error);

// The cut of a chunk at a pause: the quietest QUIET_WINDOW_MS of its last CUT_REACH_MS.
inline constexpr int QUIET_WINDOW_MS = 100;
inline constexpr int CUT_REACH_MS = 1000;

// Cuts a chunk of one source at the middle of the quietest 100 ms of its last second, so that
// no word is split: the frames from there on move into `*rest` (empty before), in order, to
// begin the next chunk. A chunk of both sources, or of less than two seconds, stays whole.
void cut_at_pause(Chunk* chunk, const CaptureFormat& format, Chunk* rest);

}  // namespace talvo
