// The Whisper model the tests use (openai/whisper-tiny): the folder TALVO_WHISPER_TEST_MODEL
// names, or the service's own resolver's from the shared model cache (scripts/test fetches it
// there first; a test run without it fetches it once).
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
