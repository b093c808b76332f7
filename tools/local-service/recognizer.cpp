#include "recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <vector>

#include "pool_size.h"
#include "speech_split.h"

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
    std::istringstream extra(settings.decoder_settings);
    for (std::string word; extra >> word;) args.push_back(word);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    cmd_ln_t* config =
        cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE);
    if (!config) {
        *error = "cannot configure the recogniser with \"" + settings.decoder_settings + "\"";
        return nullptr;
    }
    ps_decoder_t* ps = ps_init(config);
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!ps) {
        *error = "cannot load the speech models from " + settings.model_dir.string();
        return nullptr;
    }
    return std::make_unique<SphinxDecoder>(ps);
}

std::string megabytes(uint64_t bytes) {
    return std::to_string((bytes + (1u << 19)) >> 20) + " MB";
}

}  // namespace

Recognizer::Recognizer() = default;
Recognizer::~Recognizer() = default;

bool Recognizer::load(const RecognizerSettings& settings, std::string* summary,
                      std::string* error) {
    const uint64_t before = anonymous_memory_bytes();
    std::unique_ptr<Decoder> first = make_decoder(settings, error);
    if (!first) return false;
    const uint64_t after = anonymous_memory_bytes();
    const uint64_t cost = after > before ? after - before : 0;
    const size_t processors = usable_processors();
    const uint64_t available = available_memory_bytes();
    auto report = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    if (settings.one_decoder) {
        *summary =
            "recogniser: one decoder for dictations and meetings, every take whole (one "
            "decoder holds " +
            megabytes(cost) + ")";
        dictation_ =
            std::make_unique<DecoderPool>("shared", nullptr, 1, 0, report, std::move(first));
        return true;
    }
    // The two pools share the memory.
    const size_t size =
        settings.decoders > 0 ? settings.decoders : pool_size(processors, available / 2, cost);
    *summary = "recogniser: up to " + std::to_string(size) + " decoders for dictations and " +
               std::to_string(size) + " for meetings (" + std::to_string(processors) +
               " processors, " + megabytes(available) + " available, one decoder holds " +
               megabytes(cost) + ")";
    auto make = [settings](std::string* e) { return make_decoder(settings, e); };
    dictation_ =
        std::make_unique<DecoderPool>("dictation", make, size, 0, report, std::move(first));
    meeting_ = std::make_unique<DecoderPool>("meeting", make, size, MEETING_NICENESS, report);
    return true;
}

std::string Recognizer::transcribe(std::span<const int16_t> samples, TakeKind kind,
                                   size_t* pieces) {
    if (pieces) *pieces = 0;
    if (!dictation_ || samples.empty()) return "";
    DecoderPool& pool = kind == TakeKind::meeting && meeting_ ? *meeting_ : *dictation_;
    // About one piece for every decoder the pool may have.
    const size_t target = samples.size() / std::max<size_t>(pool.size(), 1);
    std::vector<std::span<const int16_t>> spans;
    for (const Piece& p : speech_pieces(samples, target))
        spans.push_back(samples.subspan(p.begin, p.end - p.begin));
    if (pieces) *pieces = spans.size();
    std::string text;
    for (const std::string& t : pool.decode(spans)) {
        if (t.empty()) continue;
        if (!text.empty()) text += ' ';
        text += t;
    }
    return text;
}

}  // namespace talvo::local
