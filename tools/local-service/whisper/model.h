// A Whisper model in memory: its sizes (config.json), what generation needs
// (generation_config.json), its features (preprocessor_config.json) and its weights
// (model.safetensors), every tensor checked for presence and shape. Loaded once and shared,
// read-only, by every decoder. The weights that every token step reads (the decoder's layers
// but for the cross-attention's keys and values, which are taken once per window, and the
// token embeddings) are kept as 16-bit floats.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvo::local::whisper {

struct ModelConfig {
    int d_model = 0;
    int encoder_layers = 0;
    int decoder_layers = 0;
    int encoder_heads = 0;
    int decoder_heads = 0;
    int encoder_ffn = 0;
    int decoder_ffn = 0;
    int mel_bins = 0;
    int max_source_positions = 0;  // encoder positions of a 30 s window (1500)
    int max_target_positions = 0;  // tokens the decoder can hold (448)
    int vocab_size = 0;
};

struct GenerationConfig {
    int decoder_start = 0;  // <|startoftranscript|>
    int end_of_text = 0;
    int no_timestamps = 0;
    int transcribe = 0;
    std::optional<int> previous;           // <|startofprev|>, which opens a prompt
    std::map<std::string, int> languages;  // "en" -> the id of <|en|>
    std::vector<int> suppress;
    std::vector<int> begin_suppress;
};

struct FeatureConfig {
    int sample_rate = 16000;
    int n_fft = 400;
    int hop = 160;
    int chunk_seconds = 30;
};

struct Linear {
    std::vector<float> w;        // [out, in], row-major; empty when kept as `half`
    std::vector<uint16_t> half;  // the same as 16-bit floats (kernels.h), for the token steps
    std::vector<float> b;        // [out]; empty for none
    int out = 0;
    int in = 0;
};

struct Norm {
    std::vector<float> gamma;
    std::vector<float> beta;
};

struct Attention {
    Linear q, k, v, o;  // k without bias
};

struct EncoderLayer {
    Norm attn_norm;
    Attention attn;
    Norm mlp_norm;
    Linear fc1, fc2;
};

struct DecoderLayer {
    Norm self_norm;
    Attention self_attn;
    Norm cross_norm;
    Attention cross_attn;
    Norm mlp_norm;
    Linear fc1, fc2;
};

struct Model {
    ModelConfig config;
    GenerationConfig generation;
    FeatureConfig features;
    std::vector<float> conv1_w;  // [d, mel_bins, 3]
    std::vector<float> conv1_b;
    std::vector<float> conv2_w;  // [d, d, 3]
    std::vector<float> conv2_b;
    std::vector<float> encoder_positions;  // [max_source_positions, d]
    std::vector<EncoderLayer> encoder;
    Norm encoder_norm;
    std::vector<uint16_t> embed_tokens;    // [vocab, d], 16-bit; also the output projection
    std::vector<float> decoder_positions;  // [max_target_positions, d]
    std::vector<DecoderLayer> decoder;
    Norm decoder_norm;
};

// The model in `dir`; null with `*error` set (naming the file and what is wrong with it) when
// a file is missing or unreadable, a size is missing or out of range, or a tensor is missing,
// cut short or of another shape.
std::shared_ptr<const Model> load_model(const std::filesystem::path& dir, std::string* error);

}  // namespace talvo::local::whisper
