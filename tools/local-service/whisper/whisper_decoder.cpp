/*
 * Turns one piece of 16-bit audio into text: the encoder runs once over its spectrogram, the
 * decoder is fed a prompt, and text tokens are then chosen one at a time. Whole texts are tried at
 * rising temperatures from the same starting logits until one passes the checks. The attempts
 * share one transformer whose position moves with every feed, so each must first rewind to the end
 * of the prompt. The silence check reads the no-speech probability that decode stores in
 * `details_`, so that must be set before the first attempt.
 */
#include "whisper_decoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <QByteArray>

#include "languages.h"

namespace talvo::local::whisper {

namespace {

constexpr float NEG_INF = -std::numeric_limits<float>::infinity();

// The loudest 50 ms of the samples, as a root mean square of full scale.
double loudest_level(std::span<const int16_t> samples) {
    // This is 50 ms at 16 kHz. Windows start every 400 samples and so overlap by half, which keeps
    // a short burst from being split between two quiet windows.
    constexpr size_t span = 800;
    double best = 0.0;
    for (size_t at = 0; at < samples.size(); at += span / 2) {
        const size_t end = std::min(samples.size(), at + span);
        double sum = 0.0;
        for (size_t i = at; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        // The last windows may be shorter, so each is divided by its own length: 1000 samples give
        // windows of 800, 600 and 200.
        best = std::max(best, sum / static_cast<double>(end - at));
    }
    return std::sqrt(best) / 32768.0;
}

// log softmax of the chosen entry.
double log_probability(const std::vector<float>& logits, int chosen) {
    // Subtracting the largest logit keeps every exponent at or below zero, so the sum cannot
    // overflow. Two equal logits give a sum of 2 and a result of -log 2, about -0.69.
    float top = NEG_INF;
    for (float v : logits) top = std::max(top, v);
    double sum = 0.0;
    for (float v : logits)
        if (v != NEG_INF) sum += std::exp(static_cast<double>(v - top));
    return static_cast<double>(logits[static_cast<size_t>(chosen)] - top) - std::log(sum);
}

int argmax(const std::vector<float>& v) {
    return static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
}

// The length of a phrase that the tokens end with several times over (a single token six
// times, a short phrase three times, one of six tokens or more twice: a sentence said again
// word for word is the decoder looping, not the speaker); 0 when none.
size_t repeated_ending(const std::vector<int>& tokens, size_t* copies) {
    // Tries the shortest phrase first and compares the last `len` tokens with the blocks before
    // them. An ending A B A B A B fails at length 1 and gives length 2 with 3 copies.
    const size_t n = tokens.size();
    for (size_t len = 1; len * 2 <= n && len <= 64; ++len) {
        const size_t need = len == 1 ? 6 : len < 6 ? 3 : 2;
        // Goes on rather than stopping, because a longer phrase may need fewer tokens in all: with
        // 12 tokens, length 5 needs 15 but length 6 needs only 12.
        if (len * need > n) continue;
        size_t count = 1;
        while ((count + 1) * len <= n &&
               std::equal(tokens.end() - static_cast<long>(len), tokens.end(),
                          tokens.end() - static_cast<long>((count + 1) * len)))
            ++count;
        if (count >= need) {
            *copies = count;
            return len;
        }
    }
    return 0;
}

// The text's UTF-8 bytes over its deflated size (zlib's default level, without the length
// that Qt puts before the stream).
double compression_ratio(const std::string& text) {
    // An empty text passes the compression check, so it is not sampled again on that account.
    if (text.empty()) return 0.0;
    const QByteArray packed =
        qCompress(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
    const auto size = std::max<qsizetype>(packed.size() - 4, 1);
    return static_cast<double>(text.size()) / static_cast<double>(size);
}

// A token drawn from the softmax of `logits` over `temperature`.
int drawn(const std::vector<float>& logits, double temperature, std::mt19937& rng) {
    float top = NEG_INF;
    for (float v : logits) top = std::max(top, v);
    std::vector<double> weights(logits.size());
    double sum = 0.0;
    for (size_t i = 0; i < logits.size(); ++i) {
        // A suppressed token gets weight zero and cannot be drawn. The temperature must be above
        // zero here; a logit 1 below the top weighs about 0.007 at 0.2 and 0.37 at 1.0.
        weights[i] = logits[i] == NEG_INF
                         ? 0.0
                         : std::exp(static_cast<double>(logits[i] - top) / temperature);
        sum += weights[i];
    }
    // From the generator's bits alone, so that a seed gives the same tokens everywhere.
    double left = (static_cast<double>(rng()) + 0.5) / 4294967296.0 * sum;
    // Takes the weights off in turn until the remainder falls below zero. Weights 1, 0, 3 with 2.5
    // left give 1.5, 1.5, -1.5, so index 2 is chosen.
    for (size_t i = 0; i < weights.size(); ++i) {
        left -= weights[i];
        if (left < 0.0 && weights[i] > 0.0) return static_cast<int>(i);
    }
    // Reached only if rounding leaves the remainder at or above zero after the last weight.
    return argmax(logits);
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

WhisperEngine::WhisperEngine(std::shared_ptr<const Model> model, Tokenizer tokenizer)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)) {
    // Vocabularies differ in the name of this token. With neither name, the probability stays 0 in
    // decode and no piece counts as silence by the model's judgement.
    no_speech_ = tokenizer_.token_id("<|nospeech|>");
    if (!no_speech_) no_speech_ = tokenizer_.token_id("<|nocaptions|>");
}

std::shared_ptr<const WhisperEngine> WhisperEngine::load(const std::filesystem::path& dir,
                                                         std::string* error) {
    auto model = load_model(dir, error);
    if (!model) return nullptr;
    auto tokenizer = Tokenizer::load(dir, error);
    if (!tokenizer) return nullptr;
    // Token ids index the logits, which hold vocab_size entries, so a larger tokenizer could point
    // past their end. A smaller one is accepted.
    if (tokenizer->size() > model->config.vocab_size) {
        *error = dir.string() + ": the tokenizer has more tokens than the model";
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<const WhisperEngine>(
        new WhisperEngine(std::move(model), std::move(*tokenizer)));
}

// Gives nullopt both for a code that whisper_language does not map and for a language this model
// lacks; decode then lets the model choose.
std::optional<int> WhisperEngine::language_token(const std::string& request_code) const {
    const auto language = whisper_language(request_code);
    if (!language) return std::nullopt;
    const auto it = model_->generation.languages.find(*language);
    if (it == model_->generation.languages.end()) return std::nullopt;
    return it->second;
}

// Members are built in the order of their declaration, so `engine_` must stay declared before
// `transformer_`, which takes the model from it.
WhisperDecoder::WhisperDecoder(std::shared_ptr<const WhisperEngine> engine, DecodeSettings settings)
    : engine_(std::move(engine)),
      settings_(settings),
      transformer_(engine_->model(), settings.threads) {}

std::string WhisperDecoder::decode(std::span<const int16_t> samples, const DecodeHints& hints) {
    // Cleared first, so that an early return for silence leaves no results of the previous piece.
    details_ = {};
    const Model& m = *engine_->model();
    const ModelConfig& c = m.config;
    const GenerationConfig& g = m.generation;
    const FeatureConfig& f = m.features;
    const int window = f.chunk_seconds * f.sample_rate;
    // Samples beyond the window are dropped, so a caller must split longer audio itself.
    samples = samples.first(std::min(samples.size(), static_cast<size_t>(window)));
    if (samples.empty() || loudest_level(samples) < SILENCE_LEVEL) return "";

    std::vector<float> audio(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) audio[i] = samples[i] / 32768.0f;
    int positions = c.max_source_positions;
    if (settings_.span == EncoderSpan::audio) {
        const auto audio_frames = static_cast<int>(
            (samples.size() + static_cast<size_t>(f.hop) - 1) / static_cast<size_t>(f.hop));
        // One encoder position covers two frames. At 16 kHz with a hop of 160, 5 s of audio needs
        // 251 positions but the default 10 s minimum raises that to 500, while 20 s gives 1001.
        const int least =
            static_cast<int>(settings_.min_encoder_seconds * f.sample_rate / f.hop / 2);
        positions =
            std::clamp(std::max((audio_frames + 1) / 2 + 1, least), 1, c.max_source_positions);
    }
    details_.encoder_positions = positions;
    const auto t0 = std::chrono::steady_clock::now();
    // Two frames per position keep the frame count even, as encode requires. Encoding also forgets
    // the previous piece's tokens, so the prompt below starts at position 0.
    transformer_.encode(
        log_mel(audio, 2 * positions, window, f.sample_rate, f.n_fft, f.hop, c.mel_bins));
    details_.encoder_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // The vocabulary as earlier text: its entries as a list, at most half the decoder's length.
    std::vector<int> prompt;
    if (!hints.vocabulary.empty() && g.previous) {
        std::string text = " ";
        // Puts a space after each comma and before the first entry: "a,b" becomes " a, b".
        for (char ch : hints.vocabulary) text += ch == ',' ? std::string(", ") : std::string(1, ch);
        std::vector<int> words = engine_->tokenizer().encode(text);
        const size_t room = static_cast<size_t>(c.max_target_positions / 2 - 1);
        // Drops the earliest tokens and keeps the last ones. With 448 decoder positions the room
        // is 223, and the token put before them makes 224.
        if (words.size() > room) words.erase(words.begin(), words.end() - static_cast<long>(room));
        prompt.push_back(*g.previous);
        prompt.insert(prompt.end(), words.begin(), words.end());
    }
    prompt.push_back(g.decoder_start);
    // Fed apart from the task tokens because the logits right after the start token give both the
    // no-speech probability and the language choice.
    std::vector<float> logits = transformer_.feed(prompt);
    if (const auto ns = engine_->no_speech_token())
        details_.no_speech = std::exp(log_probability(logits, *ns));

    std::vector<int> task;
    // A model without a language list gets neither a language nor a transcribe token in its
    // prompt.
    if (!g.languages.empty()) {
        std::optional<int> language = engine_->language_token(hints.language);
        if (!language) {
            int best = -1;
            for (const auto& [code, id] : g.languages)
                if (best < 0 || logits[static_cast<size_t>(id)] > logits[static_cast<size_t>(best)])
                    best = id;
            language = best;
        }
        task.push_back(*language);
        for (const auto& [code, id] : g.languages)
            if (id == *language) details_.language = "<|" + code + "|>";
        if (g.transcribe >= 0) task.push_back(g.transcribe);
    }
    task.push_back(g.no_timestamps);
    logits = transformer_.feed(task);

    const double seconds = static_cast<double>(samples.size()) / f.sample_rate;
    // The smaller of the free decoder positions and the allowance for the duration: 2 s of audio
    // allows 30 + 12 = 42 tokens, but a long prompt can leave fewer.
    const int limit = std::min(c.max_target_positions - transformer_.position() - 1,
                               static_cast<int>(seconds * MAX_TOKENS_PER_SECOND) + MIN_TOKEN_LIMIT);
    const std::optional<Take> kept = sample_until_sound(logits, limit);
    if (!kept) return "";
    details_.tokens = static_cast<int>(kept->tokens.size());
    return trimmed(engine_->tokenizer().decode(kept->tokens));
}

std::optional<WhisperDecoder::Take> WhisperDecoder::sample_until_sound(
    const std::vector<float>& logits, int limit) {
    // The same seed for every piece: the same audio gives the same text.
    std::mt19937 rng(SAMPLING_SEED);
    const int start = transformer_.position();
    std::optional<Take> greedy;
    // The small tolerance keeps rounding in the repeated additions from losing the last step, so
    // up to six takes run, from 0.0 to 1.0.
    for (double temperature = 0.0; temperature <= MAX_TEMPERATURE + 1e-9;
         temperature += TEMPERATURE_STEP) {
        // Drops the previous take's tokens but keeps the prompt cached. The logits after the
        // prompt are still valid, since sample_text works on its own copy.
        transformer_.rewind(start);
        Take take = sample_text(logits, limit, temperature, rng);
        ++details_.takes;
        // A piece that the model takes for silence is not decoded again: it has no text.
        if (!greedy && silent(take)) return std::nullopt;
        // The ratio comes last, so the text is decoded and compressed only when the cheaper checks
        // pass. A take cut at a repetition is not at its limit and can be accepted.
        if (!take.at_limit && take.mean_logprob >= MIN_MEAN_LOGPROB &&
            compression_ratio(engine_->tokenizer().decode(take.tokens)) <= MAX_COMPRESSION_RATIO) {
            details_.temperature = temperature;
            return take;
        }
        if (!greedy) greedy = std::move(take);
    }
    // No sampled take did better: the sampled ones guess wider still.
    details_.temperature = 0.0;
    return greedy;
}

bool WhisperDecoder::silent(const Take& take) const {
    return details_.no_speech > NO_SPEECH_THRESHOLD && take.mean_logprob < NO_SPEECH_LOGPROB;
}

WhisperDecoder::Take WhisperDecoder::sample_text(std::vector<float> logits, int limit,
                                                 double temperature, std::mt19937& rng) {
    const Model& m = *engine_->model();
    const GenerationConfig& g = m.generation;
    Take take;
    take.at_limit = true;  // unless it ends
    double logprob_sum = 0.0;
    for (int step = 0; step < limit; ++step) {
        for (int id : g.suppress) logits[static_cast<size_t>(id)] = NEG_INF;
        if (step == 0)
            for (int id : g.begin_suppress) logits[static_cast<size_t>(id)] = NEG_INF;
        // No special token or timestamp in the text: only <|endoftext|> ends it.
        for (int id = g.end_of_text + 1; id < m.config.vocab_size; ++id)
            logits[static_cast<size_t>(id)] = NEG_INF;
        const int token = temperature > 0.0 ? drawn(logits, temperature, rng) : argmax(logits);
        // Scored on the logits after suppression but without the temperature, so takes at
        // different temperatures are held to the same threshold.
        logprob_sum += log_probability(logits, token);
        if (token == g.end_of_text) {
            take.at_limit = false;
            break;
        }
        take.tokens.push_back(token);
        size_t copies = 0;
        if (const size_t len = repeated_ending(take.tokens, &copies)) {
            // Six copies of one token lose five; three copies of a two-token phrase lose four
            // tokens.
            take.tokens.resize(take.tokens.size() - len * (copies - 1));  // keep one of them
            take.at_limit = false;
            break;
        }
        // The last permitted token is not fed, since no further choice would use its logits.
        if (step + 1 < limit) logits = transformer_.feed(std::span<const int>(&token, 1));
    }
    // The added one counts the end token and keeps the divisor above zero for an empty text. Three
    // tokens and an end summing to -2.0 give -0.5.
    take.mean_logprob = logprob_sum / static_cast<double>(take.tokens.size() + 1);
    return take;
}

}  // namespace talvo::local::whisper
