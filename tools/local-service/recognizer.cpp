#include "recognizer.h"

#include <pocketsphinx.h>

namespace talvo::local {

Recognizer::~Recognizer() {
    if (decoder_) ps_free(decoder_);
}

bool Recognizer::load(const std::filesystem::path& model_dir, std::string* error) {
    const std::string hmm = (model_dir / "en-us").string();
    const std::string lm = (model_dir / "en-us.lm.bin").string();
    const std::string dict = (model_dir / "cmudict-en-us.dict").string();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                   "-dict", dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) {
        *error = "cannot configure the recogniser";
        return false;
    }
    decoder_ = ps_init(config);
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!decoder_) {
        *error = "cannot load the speech models from " + model_dir.string();
        return false;
    }
    return true;
}

std::string Recognizer::transcribe(std::span<const int16_t> samples) {
    std::lock_guard lock(mutex_);
    if (!decoder_ || samples.empty()) return "";
    if (ps_start_utt(decoder_) < 0) return "";
    ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(decoder_);
    int32 score = 0;
    const char* hyp = ps_get_hyp(decoder_, &score);
    return hyp ? hyp : "";
}

}  // namespace talvo::local
