#include "transformer.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvo::local::whisper {

namespace {

using Buf = std::vector<float>;

size_t sz(int n) {
    return static_cast<size_t>(n);
}

// y[rows, l.out] = x[rows, l.in] · l.wᵀ + l.b
void linear(const Linear& l, const float* x, int rows, float* y) {
    if (rows == 1) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, l.out, l.in, 1.0f, l.w.data(), l.in, x, 1, 0.0f, y,
                    1);
    } else {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, l.out, l.in, 1.0f, x, l.in,
                    l.w.data(), l.in, 0.0f, y, l.out);
    }
    if (l.b.empty()) return;
    for (int r = 0; r < rows; ++r) {
        float* row = y + sz(r) * sz(l.out);
        for (int j = 0; j < l.out; ++j) row[j] += l.b[sz(j)];
    }
}

void layer_norm(const Norm& n, const float* x, int rows, int d, float* y) {
    for (int r = 0; r < rows; ++r) {
        const float* in = x + sz(r) * sz(d);
        float* out = y + sz(r) * sz(d);
        double mean = 0;
        for (int j = 0; j < d; ++j) mean += in[j];
        mean /= d;
        double var = 0;
        for (int j = 0; j < d; ++j) var += (in[j] - mean) * (in[j] - mean);
        var /= d;
        const auto inv = static_cast<float>(1.0 / std::sqrt(var + 1e-5));
        const auto m = static_cast<float>(mean);
        for (int j = 0; j < d; ++j) out[j] = (in[j] - m) * inv * n.gamma[sz(j)] + n.beta[sz(j)];
    }
}

void gelu(float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678f));
}

void softmax_row(float* x, int n) {
    float top = -std::numeric_limits<float>::infinity();
    for (int j = 0; j < n; ++j) top = std::max(top, x[j]);
    float sum = 0;
    for (int j = 0; j < n; ++j) {
        x[j] = std::exp(x[j] - top);
        sum += x[j];
    }
    const float inv = 1.0f / sum;
    for (int j = 0; j < n; ++j) x[j] *= inv;
}

// out[rows, d] = attention of q[rows, d] over k, v [keys, d], head by head. With `causal`,
// row r (at position first + r) sees the keys up to its own position only.
void attend(const float* q, int rows, const float* k, const float* v, int keys, int d, int heads,
            bool causal, int first, float* out) {
    const int dh = d / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
    Buf scores(sz(rows) * sz(keys));
    for (int h = 0; h < heads; ++h) {
        const size_t off = sz(h) * sz(dh);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, keys, dh, scale, q + off, d,
                    k + off, d, 0.0f, scores.data(), keys);
        for (int r = 0; r < rows; ++r) {
            float* row = scores.data() + sz(r) * sz(keys);
            int seen = keys;
            if (causal) {
                seen = std::min(keys, first + r + 1);
                std::fill(row + seen, row + keys, 0.0f);
            }
            softmax_row(row, seen);
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, dh, keys, 1.0f, scores.data(),
                    keys, v + off, d, 0.0f, out + off, d);
    }
}

// A convolution of kernel 3 and padding 1 as one product: x is [positions, channels] (or,
// with `channels_first`, [channels, positions]), w is [out, channels, 3]; the result is
// [out_positions, out] with out_positions = positions / stride.
void conv3(const float* x, int positions, int channels, bool channels_first, const Buf& w,
           const Buf& b, int out_channels, int stride, Buf* y) {
    const int out_positions = positions / stride;
    const size_t width = sz(channels) * 3;
    Buf cols(sz(out_positions) * width);
    for (int t = 0; t < out_positions; ++t) {
        float* row = cols.data() + sz(t) * width;
        for (int kk = 0; kk < 3; ++kk) {
            const int src = t * stride + kk - 1;
            const bool inside = src >= 0 && src < positions;
            for (int c = 0; c < channels; ++c) {
                float value = 0.0f;
                if (inside)
                    value = channels_first ? x[sz(c) * sz(positions) + sz(src)]
                                           : x[sz(src) * sz(channels) + sz(c)];
                row[sz(c) * 3 + sz(kk)] = value;
            }
        }
    }
    y->assign(sz(out_positions) * sz(out_channels), 0.0f);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, out_positions, out_channels,
                static_cast<int>(width), 1.0f, cols.data(), static_cast<int>(width), w.data(),
                static_cast<int>(width), 0.0f, y->data(), out_channels);
    for (int t = 0; t < out_positions; ++t)
        for (int o = 0; o < out_channels; ++o) (*y)[sz(t) * sz(out_channels) + sz(o)] += b[sz(o)];
}

}  // namespace

Transformer::Transformer(std::shared_ptr<const Model> model) : model_(std::move(model)) {
    const ModelConfig& c = model_->config;
    const size_t layers = sz(c.decoder_layers);
    cross_k_.resize(layers);
    cross_v_.resize(layers);
    self_k_.assign(layers, Buf(sz(c.max_target_positions) * sz(c.d_model)));
    self_v_.assign(layers, Buf(sz(c.max_target_positions) * sz(c.d_model)));
    logits_.resize(sz(c.vocab_size));
}

void Transformer::encode(const MelSpectrogram& mel) {
    const Model& m = *model_;
    const ModelConfig& c = m.config;
    const int d = c.d_model;
    const int frames = std::min(mel.frames - mel.frames % 2, 2 * c.max_source_positions);
    const int n = frames / 2;
    source_ = n;
    position_ = 0;
    Buf h1, x;
    conv3(mel.values.data(), mel.frames, c.mel_bins, true, m.conv1_w, m.conv1_b, d, 1, &h1);
    gelu(h1.data(), h1.size());
    conv3(h1.data(), frames, d, false, m.conv2_w, m.conv2_b, d, 2, &x);
    gelu(x.data(), x.size());
    for (size_t i = 0; i < sz(n) * sz(d); ++i) x[i] += m.encoder_positions[i];

    Buf ln(x.size()), q(x.size()), k(x.size()), v(x.size()), a(x.size()), o(x.size());
    Buf ff(sz(n) * sz(c.encoder_ffn));
    for (const EncoderLayer& layer : m.encoder) {
        layer_norm(layer.attn_norm, x.data(), n, d, ln.data());
        linear(layer.attn.q, ln.data(), n, q.data());
        linear(layer.attn.k, ln.data(), n, k.data());
        linear(layer.attn.v, ln.data(), n, v.data());
        attend(q.data(), n, k.data(), v.data(), n, d, c.encoder_heads, false, 0, a.data());
        linear(layer.attn.o, a.data(), n, o.data());
        for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];
        layer_norm(layer.mlp_norm, x.data(), n, d, ln.data());
        linear(layer.fc1, ln.data(), n, ff.data());
        gelu(ff.data(), ff.size());
        linear(layer.fc2, ff.data(), n, o.data());
        for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];
    }
    layer_norm(m.encoder_norm, x.data(), n, d, ln.data());
    for (size_t l = 0; l < m.decoder.size(); ++l) {
        cross_k_[l].resize(ln.size());
        cross_v_[l].resize(ln.size());
        linear(m.decoder[l].cross_attn.k, ln.data(), n, cross_k_[l].data());
        linear(m.decoder[l].cross_attn.v, ln.data(), n, cross_v_[l].data());
    }
}

const std::vector<float>& Transformer::feed(std::span<const int> tokens) {
    const Model& m = *model_;
    const ModelConfig& c = m.config;
    const int d = c.d_model;
    const int n = static_cast<int>(tokens.size());
    if (n == 0 || position_ + n > c.max_target_positions) return logits_;
    const int first = position_;
    Buf x(sz(n) * sz(d));
    for (int r = 0; r < n; ++r) {
        const int token = std::clamp(tokens[sz(r)], 0, c.vocab_size - 1);
        const float* e = m.embed_tokens.data() + sz(token) * sz(d);
        const float* p = m.decoder_positions.data() + sz(first + r) * sz(d);
        for (int j = 0; j < d; ++j) x[sz(r) * sz(d) + sz(j)] = e[j] + p[j];
    }
    Buf ln(x.size()), q(x.size()), a(x.size()), o(x.size());
    Buf ff(sz(n) * sz(c.decoder_ffn));
    const int keys = first + n;
    for (size_t l = 0; l < m.decoder.size(); ++l) {
        const DecoderLayer& layer = m.decoder[l];
        float* kc = self_k_[l].data();
        float* vc = self_v_[l].data();
        layer_norm(layer.self_norm, x.data(), n, d, ln.data());
        linear(layer.self_attn.q, ln.data(), n, q.data());
        linear(layer.self_attn.k, ln.data(), n, kc + sz(first) * sz(d));
        linear(layer.self_attn.v, ln.data(), n, vc + sz(first) * sz(d));
        attend(q.data(), n, kc, vc, keys, d, c.decoder_heads, true, first, a.data());
        linear(layer.self_attn.o, a.data(), n, o.data());
        for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];

        layer_norm(layer.cross_norm, x.data(), n, d, ln.data());
        linear(layer.cross_attn.q, ln.data(), n, q.data());
        attend(q.data(), n, cross_k_[l].data(), cross_v_[l].data(), source_, d, c.decoder_heads,
               false, 0, a.data());
        linear(layer.cross_attn.o, a.data(), n, o.data());
        for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];

        layer_norm(layer.mlp_norm, x.data(), n, d, ln.data());
        linear(layer.fc1, ln.data(), n, ff.data());
        gelu(ff.data(), ff.size());
        linear(layer.fc2, ff.data(), n, o.data());
        for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];
    }
    position_ += n;
    // Only the last token's logits are wanted: one pass over the vocabulary.
    layer_norm(m.decoder_norm, x.data() + sz(n - 1) * sz(d), 1, d, ln.data());
    cblas_sgemv(CblasRowMajor, CblasNoTrans, c.vocab_size, d, 1.0f, m.embed_tokens.data(), d,
                ln.data(), 1, 0.0f, logits_.data(), 1);
    return logits_;
}

}  // namespace talvo::local::whisper
