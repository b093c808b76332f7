// Reading the uploaded WAV file: only 16-bit PCM, one channel, 16000 Hz is accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::local {

// The samples of a RIFF/WAVE file in that format; false with `*error` set (a short sentence
// for the answer's "detail") otherwise. Chunks other than "fmt " and "data" are skipped; a
// data chunk longer than the file is cut to what is there.
bool read_wav(std::string_view bytes, std::vector<int16_t>* samples, std::string* error);

}  // namespace talvo::local
