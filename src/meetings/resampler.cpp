#include "meetings/resampler.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>

namespace talvo {

namespace {

constexpr double KAISER_BETA = 5.0;
constexpr double PI = 3.14159265358979323846;

// The modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 500; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    return std::sin(PI * x) / (PI * x);
}

// The filter's taps regrouped by phase: output i reads phase (i * down + half) % up, whose
// taps run against K consecutive inputs. Phases are padded with zeros to the same length K,
// and each phase's taps are stored reversed, so every output is one dot product.
struct PolyphaseFilter {
    int up = 1, down = 1;
    std::size_t half = 0;     // half the filter's length, in upsampled steps
    std::size_t taps = 0;     // K, a multiple of 8
    std::vector<float> bank;  // up * K values, phase by phase
};

std::shared_ptr<const PolyphaseFilter> design(int up, int down) {
    auto f = std::make_shared<PolyphaseFilter>();
    f->up = up;
    f->down = down;
    const int max_rate = std::max(up, down);
    const std::size_t half = 10 * static_cast<std::size_t>(max_rate);
    const std::size_t length = 2 * half + 1;
    const double cutoff = 1.0 / max_rate;  // relative to the Nyquist rate
    const double alpha = static_cast<double>(length - 1) / 2.0;
    std::vector<double> h(length);
    double sum = 0.0;
    const double i0_beta = bessel_i0(KAISER_BETA);
    for (std::size_t j = 0; j < length; ++j) {
        const double m = static_cast<double>(j) - alpha;
        const double r = m / alpha;
        const double window =
            bessel_i0(KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
        h[j] = cutoff * sinc(cutoff * m) * window;
        sum += h[j];
    }
    // Unit gain at 0 Hz, in single precision, times up (the upsampling's zeros lose that much).
    // K rounded up to a multiple of 8, the padding being leading zeros.
    const std::size_t k =
        (length + static_cast<std::size_t>(up) - 1) / static_cast<std::size_t>(up);
    const std::size_t k8 = (k + 7) / 8 * 8;
    f->half = half;
    f->taps = k8;
    f->bank.assign(static_cast<std::size_t>(up) * k8, 0.0f);
    for (int p = 0; p < up; ++p) {
        float* phase = f->bank.data() + static_cast<std::size_t>(p) * k8 + (k8 - k);
        for (std::size_t m = 0; m < k; ++m) {
            const std::size_t j = static_cast<std::size_t>(p) + m * static_cast<std::size_t>(up);
            if (j >= length) continue;
            const float tap = static_cast<float>(h[j] / sum) * static_cast<float>(up);
            phase[k - 1 - m] = tap;
        }
    }
    return f;
}

// Designs are kept: a meeting converts every chunk at the same ratio.
std::shared_ptr<const PolyphaseFilter> filter_for(int up, int down) {
    static std::mutex lock;
    static std::map<std::pair<int, int>, std::shared_ptr<const PolyphaseFilter>> cache;
    std::lock_guard guard(lock);
    auto& slot = cache[{up, down}];
    if (!slot) slot = design(up, down);
    return slot;
}

using f32x4 = float __attribute__((vector_size(16)));

inline f32x4 load4(const float* p) {
    f32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The dot product of n values (n a multiple of 8).
inline float dot(const float* a, const float* b, std::size_t n) {
    f32x4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
    for (std::size_t i = 0; i < n; i += 8) {
        s0 += load4(a + i) * load4(b + i);
        s1 += load4(a + i + 4) * load4(b + i + 4);
    }
    const f32x4 s = s0 + s1;
    return (s[0] + s[1]) + (s[2] + s[3]);
}

}  // namespace

std::size_t resampled_length(std::size_t n, int up, int down) {
    const std::size_t u = static_cast<std::size_t>(up), d = static_cast<std::size_t>(down);
    return (n * u + d - 1) / d;
}

std::vector<float> resample_poly(std::span<const float> x, int up, int down) {
    if (up <= 0 || down <= 0) return {};
    const int g = std::gcd(up, down);
    up /= g;
    down /= g;
    if (up == down) return {x.begin(), x.end()};
    const auto f = filter_for(up, down);
    const std::size_t n_out = resampled_length(x.size(), up, down);
    const std::size_t k8 = f->taps;
    const float* bank = f->bank.data();
    // Output i reads the inputs base - k8 + 1 .. base, base = (i * down + half) / up; the
    // signal is zero outside x. Outputs whose window lies inside x read it directly; the few
    // at the two ends sum only the taps that meet an input.
    const std::size_t u = static_cast<std::size_t>(up), d = static_cast<std::size_t>(down);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
    const auto window = static_cast<std::ptrdiff_t>(k8);
    std::vector<float> out(n_out);
    for (std::size_t i = 0; i < n_out; ++i) {
        const std::size_t t = i * d + f->half;
        const float* taps = bank + (t % u) * k8;
        const auto first = static_cast<std::ptrdiff_t>(t / u) + 1 - window;
        if (first >= 0 && first + window <= n) {
            out[i] = dot(taps, x.data() + first, k8);
            continue;
        }
        float sum = 0.0f;
        for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(0, -first); k < window && first + k < n;
             ++k)
            sum += taps[k] * x[static_cast<std::size_t>(first + k)];
        out[i] = sum;
    }
    return out;
}

}  // namespace talvo
