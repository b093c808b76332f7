// The Whisper recogniser: a loaded model with its tokenizer (WhisperEngine, one for the whole
// service, read-only) and the decoders that share it, each with its own working memory.
//
// A piece of up to 30 s is decoded greedily: the prompt is the take's vocabulary (after
// <|startofprev|>, when there is one), then <|startoftranscript|>, the language (the
// request's, or the one the model finds likeliest when the request's code is not one it
// knows), <|transcribe|> and <|notimestamps|>. The text ends at <|endoftext|>, at the
// decoder's length, at a number of tokens per second of audio, or where a phrase starts to
// repeat itself. A text that looks like the decoder looping or guessing (it compresses too
// well, its tokens are unlikely, or it ran to its token limit) is decoded again, sampled at
// rising temperatures, and the first text that looks sound is kept, else the greedy one; a
// piece that the model takes for silence gives no text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "decoder_pool.h"
#include "model.h"
#include "tokenizer.h"
#include "transformer.h"

namespace talvo::local::whisper {

// How much of the 30 s window the encoder runs over: the whole window, as the model was
// trained, or only the positions the audio covers (never fewer than MIN_ENCODER_SECONDS'
// worth), which is several times less work for a short take.
enum class EncoderSpan { window, audio };
inline constexpr double MIN_ENCODER_SECONDS = 10.0;

// Tokens a second of audio may give at most (fast speech gives about 5, a language written
// without spaces up to about 10), plus a few for the shortest takes.
inline constexpr double MAX_TOKENS_PER_SECOND = 15.0;
inline constexpr int MIN_TOKEN_LIMIT = 12;
// A piece is silence when the model's <|nospeech|> probability after <|startoftranscript|>
// passes this and its text is an unlikely one (the mean log-probability of its tokens below
// NO_SPEECH_LOGPROB).
inline constexpr double NO_SPEECH_THRESHOLD = 0.6;
inline constexpr double NO_SPEECH_LOGPROB = -1.0;
// A text is decoded again when its UTF-8 bytes are more than this many times their deflated
// size (a text that says the same thing over and over), when the mean log-probability of its
// tokens is below MIN_MEAN_LOGPROB, or when it ran to its token limit. The next take samples
// at a temperature TEMPERATURE_STEP higher, up to MAX_TEMPERATURE.
inline constexpr double MAX_COMPRESSION_RATIO = 2.4;
inline constexpr double MIN_MEAN_LOGPROB = -1.0;
inline constexpr double TEMPERATURE_STEP = 0.2;
inline constexpr double MAX_TEMPERATURE = 1.0;
// Sampling starts from this seed for every piece, so that the same audio gives the same text.
inline constexpr unsigned SAMPLING_SEED = 1;
// A piece whose loudest 50 ms stay below this level (of full scale, about -60 dB) holds no
// speech at all and is not decoded.
inline constexpr double SILENCE_LEVEL = 0.001;

class WhisperEngine {
  public:
    // The model and tokenizer in `dir`; null with `*error` set when a file is missing or
    // broken.
    static std::shared_ptr<const WhisperEngine> load(const std::filesystem::path& dir,
                                                     std::string* error);

    const std::shared_ptr<const Model>& model() const { return model_; }
    const Tokenizer& tokenizer() const { return tokenizer_; }
    // The model's id of a request's language code; nullopt when it has no such language.
    std::optional<int> language_token(const std::string& request_code) const;
    std::optional<int> no_speech_token() const { return no_speech_; }

  private:
    WhisperEngine(std::shared_ptr<const Model> model, Tokenizer tokenizer);
    std::shared_ptr<const Model> model_;
    Tokenizer tokenizer_;
    std::optional<int> no_speech_;
};

struct DecodeSettings {
    EncoderSpan span = EncoderSpan::audio;
    double min_encoder_seconds = MIN_ENCODER_SECONDS;
    // The threads a decode's matrix work is split over (the decoder's own and helpers).
    int threads = 1;
};

class WhisperDecoder : public Decoder {
  public:
    explicit WhisperDecoder(std::shared_ptr<const WhisperEngine> engine,
                            DecodeSettings settings = {});
    std::string decode(std::span<const int16_t> samples, const DecodeHints& hints) override;

    // What the last decode found (for tests and the benchmark).
    struct Details {
        std::string language;      // the language token used, e.g. "<|de|>"
        double no_speech = 0.0;    // the probability of <|nospeech|> after the start
        int tokens = 0;            // text tokens decoded
        double temperature = 0.0;  // of the take whose text was kept
        int takes = 0;             // texts decoded (1 when the greedy one was kept)
        int encoder_positions = 0;
        double encoder_seconds = 0.0;  // the time the encoder took
    };
    const Details& details() const { return details_; }

  private:
    // One text decoded after the prompt.
    struct Take {
        std::vector<int> tokens;
        double mean_logprob = 0.0;  // of its tokens and the end, under the model's softmax
        bool at_limit = false;      // it ran to its token limit
    };
    // The text after the prompt whose logits are `logits`, at most `limit` tokens: the likeliest
    // token at each step at temperature 0, else one drawn from the softmax of the logits over
    // the temperature.
    Take sample_text(std::vector<float> logits, int limit, double temperature, std::mt19937& rng);
    // Greedy first, then sampled at rising temperatures: the first take that neither runs to
    // its limit, nor is unlikely, nor compresses too well, else the greedy one; nullopt when
    // the greedy take shows the piece to be silence.
    std::optional<Take> sample_until_sound(const std::vector<float>& logits, int limit);
    // The model takes the piece for silence and the take's text is an unlikely one.
    bool silent(const Take& take) const;

    std::shared_ptr<const WhisperEngine> engine_;
    DecodeSettings settings_;
    Transformer transformer_;
    Details details_;
};

}  // namespace talvo::local::whisper
