/*
 * Turns samples into a normalised log-mel matrix by way of two matrix products. log_mel cuts the
 * padded signal into windowed frames and multiplies them by a cosine and sine basis; the resulting
 * powers are multiplied by the triangular filters of mel_filters, then put on a log scale and
 * floored. The window, basis and filters are rebuilt on each call, so nothing is kept between
 * calls.
 */
#include "log_mel.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvo::local::whisper {

namespace {

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double MEL_LINEAR = 200.0 / 3.0;
constexpr double MEL_BREAK_HZ = 1000.0;
// 1000 / (200 / 3) = 15, the mel at which the two formulas meet.
constexpr double MEL_BREAK = MEL_BREAK_HZ / MEL_LINEAR;
// 27 mels above the break multiply the frequency by 6.4, so mel 15 + 27 = 42 is 6400 Hz.
const double MEL_LOG_STEP = std::log(6.4) / 27.0;

double hz_to_mel(double hz) {
    return hz < MEL_BREAK_HZ ? hz / MEL_LINEAR
                             : MEL_BREAK + std::log(hz / MEL_BREAK_HZ) / MEL_LOG_STEP;
}

// The inverse of hz_to_mel. The two must change together, since mel_filters goes to mels and back
// to place its edges.
double mel_to_hz(double mel) {
    return mel < MEL_BREAK ? mel * MEL_LINEAR
                           : MEL_BREAK_HZ * std::exp(MEL_LOG_STEP * (mel - MEL_BREAK));
}

}  // namespace

std::vector<float> mel_filters(int sample_rate, int n_fft, int mels) {
    const int bins = n_fft / 2 + 1;
    std::vector<double> fft_hz(static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i)
        fft_hz[static_cast<size_t>(i)] = static_cast<double>(i) * sample_rate / n_fft;
    const double top = hz_to_mel(sample_rate / 2.0);
    // Evenly spaced in mels, not in Hz. Filter m spans edges m to m + 2, hence two more edges than
    // filters, and it peaks where filter m + 1 begins.
    std::vector<double> edge(static_cast<size_t>(mels + 2));
    for (int i = 0; i < mels + 2; ++i)
        edge[static_cast<size_t>(i)] = mel_to_hz(top * i / (mels + 1));
    std::vector<float> w(static_cast<size_t>(mels) * static_cast<size_t>(bins));
    for (int m = 0; m < mels; ++m) {
        const auto k = static_cast<size_t>(m);
        const double lo = edge[k], mid = edge[k + 1], hi = edge[k + 2];
        // A triangle of base hi - lo and height 2 / (hi - lo) has area 1, so wide high filters do
        // not outweigh narrow low ones.
        const double norm = 2.0 / (hi - lo);
        for (int b = 0; b < bins; ++b) {
            const double f = fft_hz[static_cast<size_t>(b)];
            // Both slopes reach 1 at mid. Outside lo..hi one of them is negative, so the lower of
            // the two, clamped at 0, is the triangle.
            const double rise = (f - lo) / (mid - lo);
            const double fall = (hi - f) / (hi - mid);
            w[k * static_cast<size_t>(bins) + static_cast<size_t>(b)] =
                static_cast<float>(std::max(0.0, std::min(rise, fall)) * norm);
        }
    }
    return w;
}

MelSpectrogram log_mel(std::span<const float> samples, int frames, int window_samples,
                       int sample_rate, int n_fft, int hop, int mels) {
    MelSpectrogram out;
    out.mels = mels;
    out.frames = std::max(frames, 0);
    if (out.frames == 0) return out;
    const auto n = static_cast<size_t>(n_fft);
    const auto bins = n / 2 + 1;
    const auto nf = static_cast<size_t>(out.frames);
    // Samples past the window are ignored; a shorter take leaves the rest of the window to read as
    // silence.
    const auto len =
        static_cast<long>(std::min<size_t>(samples.size(), static_cast<size_t>(window_samples)));
    const long padded = std::max<long>(window_samples, 1);
    // The signal the transform sees: the padded window, mirrored at both ends (without
    // repeating the edge sample).
    auto at = [&](long i) -> float {
        // With padded = 480000, index -1 reads sample 1 and index 480000 reads sample 479998. An
        // index still negative after both mirrors, as in a very short window, reads as 0.
        if (i < 0) i = -i;
        if (i >= padded) i = 2 * (padded - 1) - i;
        if (i < 0 || i >= len) return 0.0f;
        return samples[static_cast<size_t>(i)];
    };
    std::vector<float> window(n);
    // Dividing by n rather than n - 1 makes the window periodic: it starts at 0 and peaks at n /
    // 2.
    for (size_t i = 0; i < n; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
    // Frames of windowed samples, [frames, n].
    std::vector<float> x(nf * n);
    for (size_t t = 0; t < nf; ++t) {
        // Centres frame t on sample t * hop: with n_fft = 400, frame 0 starts at -200 and relies
        // on the mirroring.
        const long start = static_cast<long>(t) * hop - n_fft / 2;
        for (size_t i = 0; i < n; ++i) x[t * n + i] = at(start + static_cast<long>(i)) * window[i];
    }
    // The transform as one product with its cosine and sine basis, [n, 2 * bins].
    std::vector<float> basis(n * 2 * bins);
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < bins; ++k) {
            // The angle repeats every n steps, so taking i * k modulo n keeps it below one turn
            // and the cosine and sine accurate.
            const double a = 2.0 * std::numbers::pi * static_cast<double>((i * k) % n) / n;
            basis[i * 2 * bins + k] = static_cast<float>(std::cos(a));
            basis[i * 2 * bins + bins + k] = static_cast<float>(-std::sin(a));
        }
    }
    std::vector<float> spectrum(nf * 2 * bins);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(nf),
                static_cast<int>(2 * bins), static_cast<int>(n), 1.0f, x.data(),
                static_cast<int>(n), basis.data(), static_cast<int>(2 * bins), 0.0f,
                spectrum.data(), static_cast<int>(2 * bins));
    std::vector<float> power(nf * bins);
    for (size_t t = 0; t < nf; ++t) {
        for (size_t k = 0; k < bins; ++k) {
            const float re = spectrum[t * 2 * bins + k], im = spectrum[t * 2 * bins + bins + k];
            power[t * bins + k] = re * re + im * im;
        }
    }
    const std::vector<float> filters = mel_filters(sample_rate, n_fft, mels);
    // [mels, frames] = filters [mels, bins] x power^T [bins, frames]
    out.values.resize(static_cast<size_t>(mels) * nf);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, mels, static_cast<int>(nf),
                static_cast<int>(bins), 1.0f, filters.data(), static_cast<int>(bins), power.data(),
                static_cast<int>(bins), 0.0f, out.values.data(), static_cast<int>(nf));
    // Frames of the window beyond those computed hold silence: log10(1e-10) = -10.
    const bool more_frames = static_cast<long>(nf) * hop < padded;
    float top = more_frames ? -10.0f : -1e30f;
    for (float& v : out.values) {
        v = std::log10(std::max(v, 1e-10f));
        top = std::max(top, v);
    }
    // Needs its own pass, as the floor depends on the final maximum. With top = 1, values run from
    // (-7 + 4) / 4 = -0.75 to (1 + 4) / 4 = 1.25.
    for (float& v : out.values) v = (std::max(v, top - 8.0f) + 4.0f) / 4.0f;
    return out;
}

}  // namespace talvo::local::whisper
