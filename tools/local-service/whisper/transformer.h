// The model's forward pass on the processor: the encoder over a take's spectrogram, and the
// decoder token by token, with a key/value cache for its own earlier tokens and the keys and
// values of the encoder's output computed once per take. The encoder's matrix work goes
// through CBLAS (on the calling thread, the BLAS's own threads are not used), split over
// `threads` threads by positions or attention heads; the token steps run the 16-bit weight
// kernels of kernels.h, the vocabulary projection split over the same threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "log_mel.h"
#include "model.h"

namespace talvo::local::whisper {

class Transformer {
  public:
    explicit Transformer(std::shared_ptr<const Model> model, int threads = 1);

    const Model& model() const { return *model_; }

    // Runs the encoder over `mel` (its frames an even number, at most two per encoder
    // position) and prepares the cross-attention of every decoder layer; forgets the tokens.
    void encode(const MelSpectrogram& mel);
    // The encoder positions of the last encode.
    int source_positions() const { return source_; }

    // Feeds `tokens` at the next positions and gives the logits after the last of them
    // (vocab_size floats, valid until the next call). The tokens must fit:
    // position() + tokens.size() <= max_target_positions.
    const std::vector<float>& feed(std::span<const int> tokens);
    int position() const { return position_; }
    // Forgets the tokens from `position` on (those before it stay cached), so that another
    // text can be decoded after the same prompt.
    void rewind(int position) { position_ = std::clamp(position, 0, position_); }

  private:
    std::shared_ptr<const Model> model_;
    int threads_ = 1;
    int source_ = 0;
    int position_ = 0;
    // Per decoder layer: the keys and values of the encoder's output, [source, d], as 16-bit
    // floats, and of the tokens so far, [max_target, d].
    std::vector<std::vector<uint16_t>> cross_k_, cross_v_;
    std::vector<std::vector<float>> self_k_, self_v_;
    std::vector<float> logits_;
};

}  // namespace talvo::local::whisper
