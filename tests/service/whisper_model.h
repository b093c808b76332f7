// The Whisper model the tests use (openai/whisper-tiny): the folder TALVO_WHISPER_TEST_MODEL
// names, or the one scripts/fetch-whisper-model puts into the shared model cache (fetched
// once, then found there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::test {

// The model's folder; empty with `*error` set when it cannot be had.
std::string whisper_test_model(std::string* error);

// 16 kHz mono samples of `text` spoken by espeak-ng in `voice` (resampled by sox); empty with
// `*error` set when the programs fail.
std::vector<int16_t> spoken(const std::string& voice, const std::string& text, std::string* error);

}  // namespace talvo::test
