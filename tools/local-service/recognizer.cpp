#include "recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "pool_size.h"
#include "speech_split.h"
#include "whisper/model_fetch.h"
#include "whisper/whisper_decoder.h"

namespace talvo::local {

namespace {

// The library's log is one stream for the whole process, which a decoder given a log file
// would reopen under the others' feet: it is switched off once, before the first decoder.
void silence_library_log() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

class SphinxDecoder : public Decoder {
  public:
    explicit SphinxDecoder(ps_decoder_t* ps) : ps_(ps) {}
    ~SphinxDecoder() override { ps_free(ps_); }
    SphinxDecoder(const SphinxDecoder&) = delete;
    SphinxDecoder& operator=(const SphinxDecoder&) = delete;

    std::string decode(std::span<const int16_t> samples, const DecodeHints&) override {
        if (samples.empty() || ps_start_utt(ps_) < 0) return "";
        ps_process_raw(ps_, samples.data(), samples.size(), FALSE, TRUE);
        ps_end_utt(ps_);
        int32 score = 0;
        const char* hyp = ps_get_hyp(ps_, &score);
        return hyp ? hyp : "";
    }

  private:
    ps_decoder_t* ps_;
};

std::unique_ptr<Decoder> make_decoder(const RecognizerSettings& settings, std::string* error) {
    silence_library_log();
    const std::string hmm = (settings.model_dir / "en-us").string();
    const std::string lm = (settings.model_dir / "en-us.lm.bin").string();
    const std::string dict = (settings.model_dir / "cmudict-en-us.dict").string();
    std::vector<std::string> args = {"-hmm", hmm, "-lm", lm, "-dict", dict};
    // Split at whitespace with no quoting, so a single value cannot contain a space.
    std::istringstream extra(settings.decoder_settings);
    for (std::string word; extra >> word;) args.push_back(word);
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, so they are taken only once `args` is
    // complete: a later push_back could move the strings.
    for (auto& a : args) argv.push_back(a.data());
    cmd_ln_t* config =
        cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE);
    if (!config) {
        *error = "cannot configure the recogniser with \"" + settings.decoder_settings + "\"";
        return nullptr;
    }
    ps_decoder_t* ps = ps_init(config);
    // Released before `ps` is checked, so that the configuration is freed when ps_init fails too.
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!ps) {
        *error = "cannot load the speech models from " + settings.model_dir.string();
        return nullptr;
    }
    return std::make_unique<SphinxDecoder>(ps);
}

bool english(const std::string& language) {
    return language.empty() || language == "en" || language.rfind("en-", 0) == 0 ||
           language.rfind("en_", 0) == 0;
}

// The folder of a Whisper model named by a folder or a hub name, fetched into the model cache
// when it is not there yet.
std::optional<std::filesystem::path> find_whisper_model(const std::string& name, std::string* why) {
    auto log = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    return whisper::resolve_model(name, log, why);
}

std::string megabytes(uint64_t bytes) {
    // Adding half a unit (1 << 19) before the shift rounds to the nearest 2^20 bytes: 1.5 units
    // print as 2, 1.4 as 1.
    return std::to_string((bytes + (1u << 19)) >> 20) + " MB";
}

}  // namespace

Recognizer::Recognizer() = default;
Recognizer::~Recognizer() = default;

void Recognizer::make_pools(const RecognizerSettings& settings, DecoderPool::Factory make,
                            std::unique_ptr<Decoder> first, uint64_t cost, size_t threads,
                            std::string* summary) {
    const size_t processors = usable_processors();
    const uint64_t available = available_memory_bytes();
    auto report = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    const std::string engine = engine_ == Engine::whisper ? "Whisper" : "PocketSphinx";
    if (settings.one_decoder) {
        *summary += "recogniser: one " + engine +
                    " decoder for dictations and meetings, every take whole (one decoder holds " +
                    megabytes(cost) + ")";
        dictation_ =
            std::make_unique<DecoderPool>("shared", nullptr, 1, 0, report, std::move(first));
        return;
    }
    // The two pools share the memory.
    const size_t size = settings.decoders > 0 ? settings.decoders
                                              : pool_size(std::max<size_t>(processors / threads, 1),
                                                          available / 2, cost);
    *summary += "recogniser: up to " + std::to_string(size) + " " + engine +
                " decoders for dictations and " + std::to_string(size) + " for meetings (" +
                std::to_string(processors) + " processors, " + megabytes(available) +
                " available, one decoder holds " + megabytes(cost) + ")";
    dictation_ =
        std::make_unique<DecoderPool>("dictation", make, size, 0, report, std::move(first));
    meeting_ = std::make_unique<DecoderPool>("meeting", make, size, MEETING_NICENESS, report);
}

bool Recognizer::load_pocketsphinx(const RecognizerSettings& settings, std::string* summary,
                                   std::string* error) {
    engine_ = Engine::pocketsphinx;
    const uint64_t before = anonymous_memory_bytes();
    std::unique_ptr<Decoder> first = make_decoder(settings, error);
    if (!first) return false;
    const uint64_t after = anonymous_memory_bytes();
    auto make = [settings](std::string* e) { return make_decoder(settings, e); };
    make_pools(settings, make, std::move(first), after > before ? after - before : 0, 1, summary);
    return true;
}

bool Recognizer::load_whisper(const RecognizerSettings& settings, const std::filesystem::path& dir,
                              std::string* summary, std::string* error) {
    engine_ = Engine::whisper;
    // A decoder splits its matrix work over WHISPER_THREADS threads of its own (so that a
    // dictation alone gets that many processors), which run at its pool's priority: the BLAS
    // runs on the calling thread, without threads of its own. The pools have a decoder for
    // every processor, so that the pieces of a long take are decoded side by side.
    whisper::DecodeSettings decode_settings;
    decode_settings.threads =
        static_cast<int>(std::clamp<size_t>(usable_processors(), 1, WHISPER_THREADS));
    openblas_set_num_threads(1);
    const uint64_t before = anonymous_memory_bytes();
    std::shared_ptr<const whisper::WhisperEngine> engine = whisper::WhisperEngine::load(dir, error);
    if (!engine) return false;
    const uint64_t loaded = anonymous_memory_bytes();
    auto make = [engine, decode_settings](std::string*) -> std::unique_ptr<Decoder> {
        return std::make_unique<whisper::WhisperDecoder>(engine, decode_settings);
    };
    std::string unused;
    std::unique_ptr<Decoder> first = make(&unused);
    const uint64_t after = anonymous_memory_bytes();
    *summary += "recogniser: Whisper model " + dir.string() + " (" +
                megabytes(loaded > before ? loaded - before : 0) + ", shared by its decoders)\n";
    make_pools(settings, make, std::move(first), after > loaded ? after - loaded : 0, 1, summary);
    return true;
}

bool Recognizer::load(const RecognizerSettings& settings, std::string* summary, std::string* error,
                      bool* broken) {
    if (broken) *broken = false;
    summary->clear();
    if (settings.engine == Engine::pocketsphinx) return load_pocketsphinx(settings, summary, error);
    std::string why;
    const auto dir = find_whisper_model(settings.whisper_model, &why);
    if (!dir) {
        *summary += "recogniser: no Whisper model " + settings.whisper_model + " (" + why +
                    "); using PocketSphinx, for English only\n";
        return load_pocketsphinx(settings, summary, error);
    }
    if (load_whisper(settings, *dir, summary, error)) return true;
    if (broken) *broken = true;
    return false;
}

std::string Recognizer::transcribe(std::span<const int16_t> samples, TakeKind kind,
                                   const DecodeHints& hints, size_t* pieces) {
    if (pieces) *pieces = 0;
    if (!dictation_ || samples.empty()) return "";
    if (engine_ == Engine::pocketsphinx && !english(hints.language)) return "";
    // Whisper writes something for any sound it is given ("the", "Thank you."): a take of
    // silence or a steady noise is not decoded.
    if (engine_ == Engine::whisper && !sound_stands_out(samples)) return "";
    DecoderPool& pool = kind == TakeKind::meeting && meeting_ ? *meeting_ : *dictation_;
    // About one piece for every decoder the pool may have.
    size_t target = samples.size() / std::max<size_t>(pool.size(), 1);
    std::vector<Piece> cut;
    if (engine_ == Engine::whisper) {
        const auto most = static_cast<size_t>(WHISPER_PIECE_SECONDS * SPLIT_SAMPLE_RATE);
        const auto least = static_cast<size_t>(MIN_WHISPER_PIECE_SECONDS * SPLIT_SAMPLE_RATE);
        const auto window = static_cast<size_t>(WHISPER_WINDOW_SECONDS * SPLIT_SAMPLE_RATE);
        target = std::clamp(target, least, most);
        // A take that fits the window is one piece; a longer one is cut for the decoders.
        cut = limit_pieces(
            samples, speech_pieces(samples, samples.size() <= window ? window : target), window);
    } else {
        cut = speech_pieces(samples, target);
    }
    std::vector<std::span<const int16_t>> spans;
    for (const Piece& p : cut) spans.push_back(samples.subspan(p.begin, p.end - p.begin));
    if (pieces) *pieces = spans.size();
    std::string text;
    for (const std::string& t : pool.decode(spans, hints)) {
        if (t.empty()) continue;
        if (!text.empty()) text += ' ';
        text += t;
    }
    return text;
}

}  // namespace talvo::local
