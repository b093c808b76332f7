/*
 * Runs a speech model's encoder and decoder on the CPU, with BLAS and half-precision kernels doing
 * the products. Transformer::encode turns a mel spectrogram into cross-attention keys and values
 * for each decoder layer and sets the token position back to zero. Transformer::feed then adds
 * tokens at that position, extends the self-attention caches and returns the scores for what
 * follows the last token. encode must therefore come before the first feed for a piece of audio.
 * Both change the object's caches and position, so calls on one object must not overlap.
 */
#include "transformer.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernels.h"

namespace talvo::local::whisper {

namespace {

using Buf = std::vector<float>;

// Widens before multiplying, so that offsets such as row times width are computed in size_t and
// not in int.
size_t sz(int n) {
    return static_cast<size_t>(n);
}

// y[rows, l.out] = x[rows, l.in] · l.wᵀ + l.b
void linear(const Linear& l, const float* x, int rows, float* y) {
    // A layer with half-precision weights uses them directly; otherwise the full floats in `w` are
    // used. A single row takes the matrix-vector routine, which gives the same product as the
    // matrix one. With beta 0 the BLAS calls overwrite `y`, so it needs no clearing.
    if (!l.half.empty()) {
        half_product(l.half.data(), l.in, 0, l.out, x, rows, y, l.out);
    } else if (rows == 1) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, l.out, l.in, 1.0f, l.w.data(), l.in, x, 1, 0.0f, y,
                    1);
    } else {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, l.out, l.in, 1.0f, x, l.in,
                    l.w.data(), l.in, 0.0f, y, l.out);
    }
    // An empty `b` means that the layer has no bias.
    if (l.b.empty()) return;
    for (int r = 0; r < rows; ++r) {
        float* row = y + sz(r) * sz(l.out);
        for (int j = 0; j < l.out; ++j) row[j] += l.b[sz(j)];
    }
}

// The first of `rows` that part `p` of `parts` takes.
int part_start(int rows, int p, int parts) {
    // The end of one part is the start of the next, so the parts cover all rows without overlap:
    // 10 rows in 4 parts start at 0, 2, 5 and 7. The product is formed in long long to keep it
    // from overflowing.
    return static_cast<int>(static_cast<long long>(rows) * p / parts);
}

// Each row is normalized on its own, with sums in double to limit rounding error. The row 1, 3 has
// mean 2 and variance 1, giving about -1 and 1 before gamma and beta are applied.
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
        // The small term keeps the divisor above zero when all values of a row are equal.
        const auto inv = static_cast<float>(1.0 / std::sqrt(var + 1e-5));
        const auto m = static_cast<float>(mean);
        for (int j = 0; j < d; ++j) out[j] = (in[j] - m) * inv * n.gamma[sz(j)] + n.beta[sz(j)];
    }
}

// linear() over the rows, split into `parts` runs of rows, with GELU after it when `activate`.
void linear_parts(const Linear& l, const float* x, int rows, float* y, int parts,
                  bool activate = false) {
    // Each part writes its own rows of `y`, so the threads need no lock. With 2 rows and 4 parts
    // the starts are 0, 0, 1, 1, and the empty parts return before the product.
    run_parts(parts, [&](int p) {
        const int first = part_start(rows, p, parts), last = part_start(rows, p + 1, parts);
        if (first == last) return;
        float* out = y + sz(first) * sz(l.out);
        linear(l, x + sz(first) * sz(l.in), last - first, out);
        if (activate) gelu(out, sz(last - first) * sz(l.out));
    });
}

void softmax_row(float* x, int n) {
    float top = -std::numeric_limits<float>::infinity();
    // The largest score is found first because exp_shifted takes it as the shift; its result then
    // serves as the divisor for the whole row.
    for (int j = 0; j < n; ++j) top = std::max(top, x[j]);
    const float inv = 1.0f / exp_shifted(x, n, top);
    for (int j = 0; j < n; ++j) x[j] *= inv;
}

// A token step's attention, heads h0..h1 of q[d] over the first `keys` of k, v [keys, d]: plain
// loops, no product to pack.
template <class T>
void attend_token(const float* q, const T* k, const T* v, int keys, int d, int heads, int h0,
                  int h1, float* out) {
    const int dh = d / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
    Buf scores(sz(keys));
    for (int h = h0; h < h1; ++h) {
        // Heads lie side by side within each row: with d 8 and 2 heads, head 1 uses columns 4 to 7
        // of the query, keys, values and output.
        const size_t off = sz(h) * sz(dh);
        for (int j = 0; j < keys; ++j)
            scores[sz(j)] = scale * dot(q + off, k + sz(j) * sz(d) + off, dh);
        softmax_row(scores.data(), keys);
        float* o = out + off;
        // add_scaled accumulates into `o`, so it has to start from zero.
        std::fill(o, o + dh, 0.0f);
        for (int j = 0; j < keys; ++j) add_scaled(o, v + sz(j) * sz(d) + off, scores[sz(j)], dh);
    }
}

// out[rows, d] = attention of q[rows, d] over k, v [keys, d], for heads h0..h1. With `causal`,
// row r (at position first + r) sees the keys up to its own position only.
void attend_heads(const float* q, int rows, const float* k, const float* v, int keys, int d,
                  int heads, int h0, int h1, bool causal, int first, float* out) {
    const int dh = d / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
    Buf scores(sz(rows) * sz(keys));
    if (rows == 1) {
        // A causal row at position `first` may see itself and what came before, hence first + 1
        // keys.
        attend_token(q, k, v, causal ? std::min(keys, first + 1) : keys, d, heads, h0, h1, out);
        return;
    }
    for (int h = h0; h < h1; ++h) {
        const size_t off = sz(h) * sz(dh);
        // The row stride stays `d` while only `dh` columns are multiplied, so the head is read in
        // place from the full rows without copying it out.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, keys, dh, scale, q + off, d,
                    k + off, d, 0.0f, scores.data(), keys);
        for (int r = 0; r < rows; ++r) {
            float* row = scores.data() + sz(r) * sz(keys);
            int seen = keys;
            if (causal) {
                // With first 4 and 7 keys, row 1 sees keys 0 to 5. The rest is set to zero and
                // left out of the softmax, because the product below runs over all keys and must
                // give the later ones no weight.
                seen = std::min(keys, first + r + 1);
                std::fill(row + seen, row + keys, 0.0f);
            }
            softmax_row(row, seen);
        }
        // Writes only this head's columns of `out`, which is why separate head ranges can be
        // computed at the same time.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, dh, keys, 1.0f, scores.data(),
                    keys, v + off, d, 0.0f, out + off, d);
    }
}

// All heads, split over `parts` threads.
void attend(const float* q, int rows, const float* k, const float* v, int keys, int d, int heads,
            bool causal, int first, float* out, int parts = 1) {
    if (parts <= 1) {
        attend_heads(q, rows, k, v, keys, d, heads, 0, heads, causal, first, out);
        return;
    }
    // The split is by head, not by row. With more parts than heads some ranges are empty and their
    // head loops do nothing.
    run_parts(parts, [&](int p) {
        attend_heads(q, rows, k, v, keys, d, heads, part_start(heads, p, parts),
                     part_start(heads, p + 1, parts), causal, first, out);
    });
}

// A convolution of kernel 3 and padding 1 as one product: x is [positions, channels] (or,
// with `channels_first`, [channels, positions]), w is [out, channels, 3]; the result is
// [out_positions, out] with out_positions = positions / stride, GELU applied. The product is
// split over `parts` threads by positions.
void conv3_gelu(const float* x, int positions, int channels, bool channels_first, const Buf& w,
                const Buf& b, int out_channels, int stride, int parts, Buf* y) {
    const int out_positions = positions / stride;
    const size_t width = sz(channels) * 3;
    // One row per output position, holding the three inputs under the kernel for every channel.
    // This turns the convolution into a plain matrix product with `w`, at the cost of copying the
    // input.
    Buf cols(sz(out_positions) * width);
    for (int t = 0; t < out_positions; ++t) {
        float* row = cols.data() + sz(t) * width;
        for (int kk = 0; kk < 3; ++kk) {
            // The window is centred on t * stride: with stride 2, position 0 reads -1, 0, 1 and
            // position 1 reads 1, 2, 3. Places outside the input count as zero, which is the
            // padding.
            const int src = t * stride + kk - 1;
            const bool inside = src >= 0 && src < positions;
            for (int c = 0; c < channels; ++c) {
                float value = 0.0f;
                if (inside)
                    value = channels_first ? x[sz(c) * sz(positions) + sz(src)]
                                           : x[sz(src) * sz(channels) + sz(c)];
                // Channel first, then kernel place, to match the layout of a row of `w`.
                row[sz(c) * 3 + sz(kk)] = value;
            }
        }
    }
    y->assign(sz(out_positions) * sz(out_channels), 0.0f);
    run_parts(parts, [&](int p) {
        const int t0 = part_start(out_positions, p, parts);
        const int t1 = part_start(out_positions, p + 1, parts);
        if (t0 == t1) return;
        float* out = y->data() + sz(t0) * sz(out_channels);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, t1 - t0, out_channels,
                    static_cast<int>(width), 1.0f, cols.data() + sz(t0) * width,
                    static_cast<int>(width), w.data(), static_cast<int>(width), 0.0f, out,
                    out_channels);
        // The bias has to be added before GELU, which is not linear.
        for (int t = 0; t < t1 - t0; ++t)
            for (int o = 0; o < out_channels; ++o)
                out[sz(t) * sz(out_channels) + sz(o)] += b[sz(o)];
        gelu(out, sz(t1 - t0) * sz(out_channels));
    });
}

}  // namespace

// The self-attention caches get their full size here, so feed() can write rows in place up to the
// position limit. The cross-attention caches stay empty until encode() fills them. A thread count
// below 1 is raised to 1, as the work is divided by it.
Transformer::Transformer(std::shared_ptr<const Model> model, int threads)
    : model_(std::move(model)), threads_(std::max(threads, 1)) {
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
    // The second convolution halves the length, so an odd last frame is dropped and the rest is
    // capped at twice the position table: 301 frames become 300 and give n = 150, if the limit
    // allows.
    const int frames = std::min(mel.frames - mel.frames % 2, 2 * c.max_source_positions);
    const int n = frames / 2;
    source_ = n;
    // Starts a new token sequence. The old self-attention rows can stay, because feed() overwrites
    // them from row 0 and reads no further than it has written.
    position_ = 0;
    const int parts = threads_;
    Buf h1, x;
    conv3_gelu(mel.values.data(), mel.frames, c.mel_bins, true, m.conv1_w, m.conv1_b, d, 1, parts,
               &h1);
    // Reads only the first `frames` rows of h1, which may hold more; that works because its rows
    // are positions.
    conv3_gelu(h1.data(), frames, d, false, m.conv2_w, m.conv2_b, d, 2, parts, &x);
    for (size_t i = 0; i < sz(n) * sz(d); ++i) x[i] += m.encoder_positions[i];

    // Scratch space shared by all layers; each step overwrites what it uses.
    Buf ln(x.size()), q(x.size()), k(x.size()), v(x.size()), a(x.size()), o(x.size());
    Buf ff(sz(n) * sz(c.encoder_ffn));
    for (const EncoderLayer& layer : m.encoder) {
        layer_norm(layer.attn_norm, x.data(), n, d, ln.data());
        linear_parts(layer.attn.q, ln.data(), n, q.data(), parts);
        linear_parts(layer.attn.k, ln.data(), n, k.data(), parts);
        linear_parts(layer.attn.v, ln.data(), n, v.data(), parts);
        attend(q.data(), n, k.data(), v.data(), n, d, c.encoder_heads, false, 0, a.data(), parts);
        linear_parts(layer.attn.o, a.data(), n, o.data(), parts);
        // The layer's output is added to its input, and the normalized copy in `ln` is used only
        // inside the branch.
        for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];
        layer_norm(layer.mlp_norm, x.data(), n, d, ln.data());
        linear_parts(layer.fc1, ln.data(), n, ff.data(), parts, true);
        linear_parts(layer.fc2, ff.data(), n, o.data(), parts);
        for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];
    }
    layer_norm(m.encoder_norm, x.data(), n, d, ln.data());
    // These depend on the audio alone, so they are computed once here and reused by each feed().
    // `q` and `k` are free by now and serve as scratch for the keys and values, which are kept in
    // half precision.
    for (size_t l = 0; l < m.decoder.size(); ++l) {
        linear_parts(m.decoder[l].cross_attn.k, ln.data(), n, q.data(), parts);
        linear_parts(m.decoder[l].cross_attn.v, ln.data(), n, k.data(), parts);
        cross_k_[l] = to_half(q);
        cross_v_[l] = to_half(k);
    }
}

// Appends the tokens after those fed since the last encode(). The result refers to a member that
// the next successful call overwrites, so copy it if it must be kept.
const std::vector<float>& Transformer::feed(std::span<const int> tokens) {
    const Model& m = *model_;
    const ModelConfig& c = m.config;
    const int d = c.d_model;
    const int n = static_cast<int>(tokens.size());
    // The tokens are taken all or not at all: with a limit of 10 and position 8, two fit and three
    // do not. A refused or empty call leaves the position alone and returns the earlier scores,
    // which are zeros if nothing has been fed.
    if (n == 0 || position_ + n > c.max_target_positions) return logits_;
    const int first = position_;
    Buf x(sz(n) * sz(d));
    for (int r = 0; r < n; ++r) {
        // Keeps the id inside the embedding table, since it is used directly as a row number.
        const int token = std::clamp(tokens[sz(r)], 0, c.vocab_size - 1);
        const uint16_t* e = m.embed_tokens.data() + sz(token) * sz(d);
        const float* p = m.decoder_positions.data() + sz(first + r) * sz(d);
        for (int j = 0; j < d; ++j) x[sz(r) * sz(d) + sz(j)] = from_half(e[j]) + p[j];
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
        // The new keys and values go into the caches behind the earlier ones, and must be there
        // before attend() reads all `keys` rows: a token also attends to itself.
        linear(layer.self_attn.k, ln.data(), n, kc + sz(first) * sz(d));
        linear(layer.self_attn.v, ln.data(), n, vc + sz(first) * sz(d));
        attend(q.data(), n, kc, vc, keys, d, c.decoder_heads, true, first, a.data());
        linear(layer.self_attn.o, a.data(), n, o.data());
        for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];

        layer_norm(layer.cross_norm, x.data(), n, d, ln.data());
        linear(layer.cross_attn.q, ln.data(), n, q.data());
        // A single token works on the half-precision cache directly. Several tokens go through
        // BLAS, which needs floats, so the cache is unpacked first for each layer.
        if (n == 1) {
            attend_token(q.data(), cross_k_[l].data(), cross_v_[l].data(), source_, d,
                         c.decoder_heads, 0, c.decoder_heads, a.data());
        } else {
            Buf keys_f(cross_k_[l].size()), values_f(cross_v_[l].size());
            for (size_t i = 0; i < keys_f.size(); ++i) keys_f[i] = from_half(cross_k_[l][i]);
            for (size_t i = 0; i < values_f.size(); ++i) values_f[i] = from_half(cross_v_[l][i]);
            // Not causal: each token may look at the whole audio, so `first` has no effect here.
            attend(q.data(), n, keys_f.data(), values_f.data(), source_, d, c.decoder_heads, false,
                   0, a.data());
        }
        linear(layer.cross_attn.o, a.data(), n, o.data());
        for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];

        layer_norm(layer.mlp_norm, x.data(), n, d, ln.data());
        linear(layer.fc1, ln.data(), n, ff.data());
        gelu(ff.data(), ff.size());
        linear(layer.fc2, ff.data(), n, o.data());
        for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];
    }
    // Advanced once, after all layers have stored their rows for the same positions.
    position_ += n;
    // Only the last token's logits are wanted: one pass over the vocabulary.
    layer_norm(m.decoder_norm, x.data() + sz(n - 1) * sz(d), 1, d, ln.data());
    // The token embeddings also serve as the output weights: a token's score is the product of its
    // embedding row with the final state. Each part scores its own range of ids.
    run_parts(threads_, [&](int p) {
        half_product(m.embed_tokens.data(), d, part_start(c.vocab_size, p, threads_),
                     part_start(c.vocab_size, p + 1, threads_), ln.data(), 1, logits_.data(),
                     c.vocab_size);
    });
    return logits_;
}

}  // namespace talvo::local::whisper
