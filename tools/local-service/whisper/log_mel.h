// The model's input: the log-mel spectrogram of a take, computed as the model was trained:
// the take padded with silence to a 30 s window, a short-time Fourier transform of Hann
// windows of n_fft samples every hop samples (the signal's edges mirrored by n_fft / 2), the
// power spectrum through Slaney-style mel filters, log10 of at least 1e-10, floored at the
// maximum minus 8, then (x + 4) / 4.
#pragma once

#include <span>
#include <vector>

namespace talvo::local::whisper {

// The mel filters: [mels, n_fft / 2 + 1], row-major, as librosa makes them (Slaney scale and
// area normalisation, 0 Hz to half the sample rate).
std::vector<float> mel_filters(int sample_rate, int n_fft, int mels);

struct MelSpectrogram {
    int mels = 0;
    int frames = 0;
    std::vector<float> values;  // [mels, frames], row-major
};

// The first `frames` frames of the spectrogram of `samples` (in [-1, 1]) padded with silence
// to `window_samples`. The floor at the maximum minus 8 is taken over the whole window, of
// which the frames beyond `frames` hold silence only.
MelSpectrogram log_mel(std::span<const float> samples, int frames, int window_samples,
                       int sample_rate, int n_fft, int hop, int mels);

}  // namespace talvo::local::whisper
