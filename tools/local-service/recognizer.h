// Offline English speech recognition with PocketSphinx. One decoder, loaded once and shared
// under a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>

struct ps_decoder_s;

namespace talvo::local {

class Recognizer {
  public:
    Recognizer() = default;
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // Loads the acoustic model, language model and dictionary from `model_dir`.
    bool load(const std::filesystem::path& model_dir, std::string* error);
    bool loaded() const { return decoder_ != nullptr; }
    // The words heard in 16 kHz mono samples, lower case, separated by single spaces.
    std::string transcribe(std::span<const int16_t> samples);

  private:
    std::mutex mutex_;
    ps_decoder_s* decoder_ = nullptr;
};

}  // namespace talvo::local
