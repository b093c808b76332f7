// Offline speech recognition: a Whisper model (whisper/), in the request's language with its
// vocabulary as a prompt, or, when no model can be had, PocketSphinx for English. Every take is
// cut at its pauses (speech_split.h) into pieces that are decoded side by side and joined in
// order, each without the silence around its sound beyond a short margin; for Whisper each
// piece fits its 30 s window. Dictations
// and meeting chunks have pools of decoders of their own (decoder_pool.h), so a dictation
// never waits for a decoder behind a meeting chunk, and the meeting pool runs at a lower
// priority, so that beside a dictation it gets what processor time is left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "decoder_pool.h"

namespace talvo::local {

// The decoder settings the service runs with, on top of the model's own: at most 6000 hidden
// Markov models evaluated per frame (PocketSphinx's default is 30000) and at most 5 words
// ending in a frame (no limit by default), which on the speech set of the benchmark
// (bench/service/recognizer-figures) hear the same words with less work.
inline constexpr const char* FAST_DECODER_SETTINGS = "-maxhmmpf 6000 -maxwpf 5";

// The meeting pool's workers run at the lowest priority (a niceness of 19): on a processor that
// a dictation's worker wants too, they get about 1.5 % of it. With the kernel's grouping of
// processes by session (autogroup) or by service (a systemd unit's cgroup), this weighs against
// the threads of the service's own group, not against the rest of the machine.
inline constexpr int MEETING_NICENESS = 19;

enum class TakeKind { dictation, meeting };

enum class Engine { whisper, pocketsphinx };

// Whisper's pieces: at most its 30 s window, and when a take is cut for its decoders, pieces
// of about MIN_WHISPER_PIECE_SECONDS at least (it hears a word best with a sentence around it)
// and WHISPER_PIECE_SECONDS at most (room below the window for a piece that finds no pause
// near its length).
inline constexpr double WHISPER_WINDOW_SECONDS = 30.0;
inline constexpr double WHISPER_PIECE_SECONDS = 24.0;
inline constexpr double MIN_WHISPER_PIECE_SECONDS = 8.0;

// The threads one Whisper decoder splits its matrix work over.
inline constexpr size_t WHISPER_THREADS = 2;

struct RecognizerSettings {
    Engine engine = Engine::whisper;
    // A Whisper model: a folder of its files, or a model hub name ("org/name").
    std::string whisper_model;
    // PocketSphinx's models.
    std::filesystem::path model_dir;
    // Decoders in each pool; 0: as many as the machine holds and uses (pool_size.h).
    size_t decoders = 0;
    // PocketSphinx arguments, "-name value" pairs separated by spaces; empty for its defaults.
    std::string decoder_settings = FAST_DECODER_SETTINGS;
    // One decoder for dictations and meetings alike, every take decoded whole, one after
    // another: the service as it was before its pools, which the benchmark measures against.
    bool one_decoder = false;
};

class Recognizer {
  public:
    Recognizer();
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // Loads the engine's models into the first decoder and sizes the pools; `*summary` gets
    // the console lines that say how. Whisper falls back to PocketSphinx (saying why) when its
    // model cannot be found or fetched; a model that is found but broken fails the loading
    // with `*broken` set, so that the service does not start with it.
    bool load(const RecognizerSettings& settings, std::string* summary, std::string* error,
              bool* broken = nullptr);
    bool loaded() const { return dictation_ != nullptr; }
    Engine engine() const { return engine_; }
    // The text heard in 16 kHz mono samples: Whisper's as it writes it, PocketSphinx's in lower
    // case words (for English only; other languages get no text). `*pieces` (when given) gets
    // the number of pieces the take was decoded in.
    std::string transcribe(std::span<const int16_t> samples, TakeKind kind,
                           const DecodeHints& hints = {}, size_t* pieces = nullptr);

  private:
    bool load_pocketsphinx(const RecognizerSettings& settings, std::string* summary,
                           std::string* error);
    bool load_whisper(const RecognizerSettings& settings, const std::filesystem::path& dir,
                      std::string* summary, std::string* error);
    void make_pools(const RecognizerSettings& settings, DecoderPool::Factory make,
                    std::unique_ptr<Decoder> first, uint64_t cost, size_t threads,
                    std::string* summary);

    Engine engine_ = Engine::pocketsphinx;
    std::unique_ptr<DecoderPool> dictation_;
    std::unique_ptr<DecoderPool> meeting_;  // null with one decoder for both
};

}  // namespace talvo::local
