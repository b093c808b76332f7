/*
 * Builds a Model from a directory of three JSON files and one tensor file. The configurations are
 * read and checked against each other first, because their sizes give the shapes that each tensor
 * is then required to have. A Loader reads the tensors and remembers a failure, so load_model can
 * issue its reads in a row and test the outcome once at the end. Weights meant for the token steps
 * are converted to 16-bit floats along the way. A failure gives a null pointer and never a partly
 * filled model.
 */
#include "model.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kernels.h"
#include "safetensors.h"

namespace talvo::local::whisper {

namespace {

// Gives the parsed object, or nullopt with *error naming the file. `error` must not be null, here
// and in the other functions that take it.
std::optional<nlohmann::json> read_json(const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = file.string() + " is missing or cannot be read";
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    // The last argument turns parse exceptions off: malformed text comes back as a discarded
    // value, tested next.
    nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *error = file.string() + " is not a JSON object";
        return std::nullopt;
    }
    return j;
}

// A whole number of `j`'s member `key` within [lo, hi].
bool get_int(const nlohmann::json& j, const char* key, int lo, int hi, int* out,
             const std::filesystem::path& file, std::string* error) {
    // The order matters: the key must be known to exist before j[key] reads a const object, and to
    // be an integer before get. A value such as 16.0 counts as a float and is refused. The range
    // is tested as long long, before the narrowing to int.
    if (!j.contains(key) || !j[key].is_number_integer() || j[key].get<long long>() < lo ||
        j[key].get<long long>() > hi) {
        *error = file.string() + ": \"" + key + "\" is missing or out of range";
        return false;
    }
    *out = static_cast<int>(j[key].get<long long>());
    return true;
}

// Lenient, unlike get_int: a missing key or one that is not an array gives an empty list, and
// entries that are not integers are skipped without an error.
std::vector<int> int_list(const nlohmann::json& j, const char* key) {
    std::vector<int> out;
    if (!j.contains(key) || !j[key].is_array()) return out;
    for (const auto& v : j[key])
        if (v.is_number_integer()) out.push_back(static_cast<int>(v.get<long long>()));
    return out;
}

// Reads tensors with a failure that sticks: once one read fails, later ones return false without
// touching the file, so the first message stays in *error. It holds a reference to the file and
// the caller's error pointer, so both must outlive it.
class Loader {
  public:
    Loader(const TensorFile& file, std::string* error) : file_(file), error_(error) {}

    bool tensor(const std::string& name, const std::vector<uint64_t>& shape,
                std::vector<float>* out) {
        if (!ok_) return false;
        auto t = file_.read(name, shape, error_);
        // An assignment, not a comparison: it records the failure and returns false.
        if (!t) return ok_ = false;
        *out = std::move(*t);
        return true;
    }
    // The sizes are set before the reads, so they are filled in even when a tensor fails. Weights
    // are stored [out, in], the reverse of the usual "from, to" order, and without a bias `b`
    // stays empty.
    bool linear(const std::string& name, int out, int in, bool bias, Linear* l) {
        l->out = out;
        l->in = in;
        const auto o = static_cast<uint64_t>(out), i = static_cast<uint64_t>(in);
        return tensor(name + ".weight", {o, i}, &l->w) &&
               (!bias || tensor(name + ".bias", {o}, &l->b));
    }
    bool norm(const std::string& name, int d, Norm* n) {
        const auto u = static_cast<uint64_t>(d);
        return tensor(name + ".weight", {u}, &n->gamma) && tensor(name + ".bias", {u}, &n->beta);
    }
    // The four projections are square, d by d; the division into heads does not show in the stored
    // shapes. The key projection has no bias tensor, so asking for one would fail the load.
    bool attention(const std::string& name, int d, Attention* a) {
        return linear(name + ".q_proj", d, d, true, &a->q) &&
               linear(name + ".k_proj", d, d, false, &a->k) &&
               linear(name + ".v_proj", d, d, true, &a->v) &&
               linear(name + ".out_proj", d, d, true, &a->o);
    }
    bool ok() const { return ok_; }

  private:
    const TensorFile& file_;
    std::string* error_;
    bool ok_ = true;
};

// Fills the model's three configurations. config.json has to come first: its vocab_size bounds the
// token ids of the second file, and its mel_bins and max_source_positions are checked against the
// third.
bool load_configs(const std::filesystem::path& dir, Model* m, std::string* error) {
    const auto config_file = dir / "config.json";
    const auto config = read_json(config_file, error);
    if (!config) return false;
    ModelConfig& c = m->config;
    // The chain stops at the first bad size, so the error names that one.
    const bool sizes =
        get_int(*config, "d_model", 1, 8192, &c.d_model, config_file, error) &&
        get_int(*config, "encoder_layers", 1, 256, &c.encoder_layers, config_file, error) &&
        get_int(*config, "decoder_layers", 1, 256, &c.decoder_layers, config_file, error) &&
        get_int(*config, "encoder_attention_heads", 1, 256, &c.encoder_heads, config_file, error) &&
        get_int(*config, "decoder_attention_heads", 1, 256, &c.decoder_heads, config_file, error) &&
        get_int(*config, "encoder_ffn_dim", 1, 65536, &c.encoder_ffn, config_file, error) &&
        get_int(*config, "decoder_ffn_dim", 1, 65536, &c.decoder_ffn, config_file, error) &&
        get_int(*config, "num_mel_bins", 1, 512, &c.mel_bins, config_file, error) &&
        get_int(*config, "max_source_positions", 1, 100000, &c.max_source_positions, config_file,
                error) &&
        get_int(*config, "max_target_positions", 8, 100000, &c.max_target_positions, config_file,
                error) &&
        get_int(*config, "vocab_size", 1, 1 << 20, &c.vocab_size, config_file, error);
    if (!sizes) return false;
    // Each head takes an equal share of d_model, for example 1280 / 20 = 64. The head counts are
    // at least 1 by now, so the remainder is defined.
    if (c.d_model % c.encoder_heads != 0 || c.d_model % c.decoder_heads != 0) {
        *error = config_file.string() + ": d_model is not a multiple of the attention heads";
        return false;
    }

    const auto gen_file = dir / "generation_config.json";
    const auto gen = read_json(gen_file, error);
    if (!gen) return false;
    GenerationConfig& g = m->generation;
    const int top = c.vocab_size - 1;
    if (!get_int(*gen, "decoder_start_token_id", 0, top, &g.decoder_start, gen_file, error) ||
        !get_int(*gen, "eos_token_id", 0, top, &g.end_of_text, gen_file, error) ||
        !get_int(*gen, "no_timestamps_token_id", 0, top, &g.no_timestamps, gen_file, error))
        return false;
    // An absent id leaves `previous` empty, but one that is present and invalid fails the load.
    if (gen->contains("prev_sot_token_id")) {
        int prev = 0;
        if (!get_int(*gen, "prev_sot_token_id", 0, top, &prev, gen_file, error)) return false;
        g.previous = prev;
    }
    // Once the task table exists, "transcribe" must be in it; a table without it is an error, not
    // an English-only model.
    if (gen->contains("task_to_id") && (*gen)["task_to_id"].is_object()) {
        if (!get_int((*gen)["task_to_id"], "transcribe", 0, top, &g.transcribe, gen_file, error))
            return false;
    } else {
        g.transcribe = -1;  // an English-only model: no task token
    }
    if (gen->contains("lang_to_id") && (*gen)["lang_to_id"].is_object()) {
        // Entries that are not of the form <|code|> or whose id lies outside the vocabulary are
        // skipped. The least length of 5 leaves room for one character between the markers.
        for (const auto& [token, id] : (*gen)["lang_to_id"].items()) {
            if (!id.is_number_integer() || id.get<long long>() < 0 || id.get<long long>() > top ||
                token.size() < 5 || token.rfind("<|", 0) != 0 ||
                token.compare(token.size() - 2, 2, "|>") != 0)
                continue;
            // Drops two characters at each end: "<|en|>" has 6, so 2 are kept from position 2,
            // giving "en".
            g.languages[token.substr(2, token.size() - 4)] = static_cast<int>(id.get<long long>());
        }
    }
    for (int id : int_list(*gen, "suppress_tokens"))
        if (id >= 0 && id <= top) g.suppress.push_back(id);
    for (int id : int_list(*gen, "begin_suppress_tokens"))
        if (id >= 0 && id <= top) g.begin_suppress.push_back(id);

    const auto pre_file = dir / "preprocessor_config.json";
    const auto pre = read_json(pre_file, error);
    if (!pre) return false;
    FeatureConfig& f = m->features;
    int mels = 0;
    // Equal bounds make 16000 the one sample rate accepted. hop is at least 1, which the division
    // below needs.
    if (!get_int(*pre, "sampling_rate", 16000, 16000, &f.sample_rate, pre_file, error) ||
        !get_int(*pre, "n_fft", 16, 4096, &f.n_fft, pre_file, error) ||
        !get_int(*pre, "hop_length", 1, 4096, &f.hop, pre_file, error) ||
        !get_int(*pre, "chunk_length", 1, 600, &f.chunk_seconds, pre_file, error) ||
        !get_int(*pre, "feature_size", 1, 512, &mels, pre_file, error))
        return false;
    if (mels != c.mel_bins) {
        *error = pre_file.string() + ": feature_size differs from the model's num_mel_bins";
        return false;
    }
    // The encoder has one position for two frames: 30 * 16000 / 160 = 3000 frames fill 2 * 1500
    // positions.
    if (f.chunk_seconds * f.sample_rate / f.hop != 2 * c.max_source_positions) {
        *error = pre_file.string() + ": its windows do not fill the encoder's positions";
        return false;
    }
    return true;
}

}  // namespace

// The catch turns exceptions, such as a failed allocation, into the same null and message as other
// failures, so standard exceptions do not reach the caller.
std::shared_ptr<const Model> load_model(const std::filesystem::path& dir, std::string* error) {
    try {
        auto m = std::make_shared<Model>();
        if (!load_configs(dir, m.get(), error)) return nullptr;
        const auto file = TensorFile::open(dir / "model.safetensors", error);
        if (!file) return nullptr;
        const ModelConfig& c = m->config;
        const auto d = static_cast<uint64_t>(c.d_model);
        Loader l(*file, error);
        // The results of these calls are not tested here; the Loader keeps them for the ok() check
        // at the end.
        l.tensor("model.encoder.conv1.weight", {d, static_cast<uint64_t>(c.mel_bins), 3},
                 &m->conv1_w);
        l.tensor("model.encoder.conv1.bias", {d}, &m->conv1_b);
        l.tensor("model.encoder.conv2.weight", {d, d, 3}, &m->conv2_w);
        l.tensor("model.encoder.conv2.bias", {d}, &m->conv2_b);
        l.tensor("model.encoder.embed_positions.weight",
                 {static_cast<uint64_t>(c.max_source_positions), d}, &m->encoder_positions);
        m->encoder.resize(static_cast<size_t>(c.encoder_layers));
        // Testing ok() ends the loop at the first layer that fails instead of walking through the
        // rest.
        for (int i = 0; i < c.encoder_layers && l.ok(); ++i) {
            const std::string p = "model.encoder.layers." + std::to_string(i);
            EncoderLayer& e = m->encoder[static_cast<size_t>(i)];
            l.norm(p + ".self_attn_layer_norm", c.d_model, &e.attn_norm);
            l.attention(p + ".self_attn", c.d_model, &e.attn);
            l.norm(p + ".final_layer_norm", c.d_model, &e.mlp_norm);
            l.linear(p + ".fc1", c.encoder_ffn, c.d_model, true, &e.fc1);
            l.linear(p + ".fc2", c.d_model, c.encoder_ffn, true, &e.fc2);
        }
        l.norm("model.encoder.layer_norm", c.d_model, &m->encoder_norm);
        // Read as 32-bit floats into a local, since the model holds the embeddings in 16 bits
        // only. After a failed read it is empty and converts to an empty vector.
        std::vector<float> embed;
        l.tensor("model.decoder.embed_tokens.weight", {static_cast<uint64_t>(c.vocab_size), d},
                 &embed);
        m->embed_tokens = to_half(embed);
        l.tensor("model.decoder.embed_positions.weight",
                 {static_cast<uint64_t>(c.max_target_positions), d}, &m->decoder_positions);
        m->decoder.resize(static_cast<size_t>(c.decoder_layers));
        for (int i = 0; i < c.decoder_layers && l.ok(); ++i) {
            const std::string p = "model.decoder.layers." + std::to_string(i);
            DecoderLayer& e = m->decoder[static_cast<size_t>(i)];
            l.norm(p + ".self_attn_layer_norm", c.d_model, &e.self_norm);
            l.attention(p + ".self_attn", c.d_model, &e.self_attn);
            l.norm(p + ".encoder_attn_layer_norm", c.d_model, &e.cross_norm);
            l.attention(p + ".encoder_attn", c.d_model, &e.cross_attn);
            l.norm(p + ".final_layer_norm", c.d_model, &e.mlp_norm);
            l.linear(p + ".fc1", c.decoder_ffn, c.d_model, true, &e.fc1);
            l.linear(p + ".fc2", c.d_model, c.decoder_ffn, true, &e.fc2);
            // The list leaves out cross_attn.k and cross_attn.v, which stay in `w`. For the others
            // `half` is filled before `w` is emptied, so code using a Linear must look in the one
            // that holds its weights.
            for (Linear* h : {&e.self_attn.q, &e.self_attn.k, &e.self_attn.v, &e.self_attn.o,
                              &e.cross_attn.q, &e.cross_attn.o, &e.fc1, &e.fc2}) {
                h->half = to_half(h->w);
                h->w = {};
            }
        }
        l.norm("model.decoder.layer_norm", c.d_model, &m->decoder_norm);
        // Covers every tensor read above, so a new read belongs before it.
        if (!l.ok()) return nullptr;
        return m;
    } catch (const std::exception& e) {
        *error = dir.string() + ": the model cannot be loaded (" + e.what() + ")";
        return nullptr;
    }
}

}  // namespace talvo::local::whisper
