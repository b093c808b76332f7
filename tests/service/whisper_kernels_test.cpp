// The Whisper decoder's kernels: 16-bit floats converted both ways with rounding to nearest
// even, and the products, dot products, softmax exponentials and GELU of both paths (the
// processor's half-float instructions and the portable one) against sums in double precision,
// over lengths that leave a tail past the last group of eight and weight ranges that leave
// rows past the last group of four.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "kernels.h"

namespace talvo::local::whisper {
namespace {

TEST(HalfFloat, ConvertsWithRoundingToNearestEven) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        uint16_t half;
    };
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {0.333333343f, 0x3555},
        {65504.0f, 0x7bff},  // the largest half
        {65519.0f, 0x7bff},  // rounds down to it
        {65520.0f, 0x7c00},  // halfway to the next: infinity
        {1e10f, 0x7c00},
        {-inf, 0xfc00},
        {std::ldexp(1.0f, -14), 0x0400},  // the smallest normal
        {std::ldexp(1.0f, -24), 0x0001},  // the smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},  // halfway to it: to even, zero
        {std::ldexp(3.0f, -25), 0x0002},  // halfway between 1 and 2 units: to 2
        {std::ldexp(1.0f, -26), 0x0000},
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},  // halfway between 1 and the next: to even
        {1.0f + std::ldexp(3.0f, -11), 0x3c02},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_half(c.value), c.half) << c.value;
    }
    EXPECT_TRUE(std::isnan(from_half(to_half(std::numeric_limits<float>::quiet_NaN()))));
    // Every half but the NaNs comes back as itself.
    for (uint32_t h = 0; h < 65536; ++h) {
        const auto half = static_cast<uint16_t>(h);
        const float value = from_half(half);
        if (std::isnan(value)) continue;
        ASSERT_EQ(to_half(value), half) << h;
    }
}

std::vector<KernelPath> paths() {
    std::vector<KernelPath> out = {KernelPath::portable};
    if (best_kernel_path() == KernelPath::f16c) out.push_back(KernelPath::f16c);
    return out;
}

std::vector<float> random_values(size_t n, std::mt19937* rng) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(*rng);
    return v;
}

TEST(HalfProduct, MatchesDoubleSumsOnEveryPath) {
    struct Case {
        int in, out, begin, end, rows;
    };
    const Case cases[] = {
        {64, 16, 0, 16, 1},  // whole groups
        {37, 11, 0, 11, 1},  // tails of both
        {512, 9, 2, 9, 3},   // a range of rows, several inputs
        {5, 6, 1, 4, 2},     // shorter than a group
    };
    std::mt19937 rng(7);
    for (const KernelPath path : paths()) {
        for (const Case& c : cases) {
            const auto w = to_half(random_values(static_cast<size_t>(c.in * c.out), &rng));
            const auto x = random_values(static_cast<size_t>(c.in * c.rows), &rng);
            const int stride = c.out + 3;
            const float untouched = 12345.0f;
            std::vector<float> y(static_cast<size_t>(stride * c.rows), untouched);
            half_product(w.data(), c.in, c.begin, c.end, x.data(), c.rows, y.data(), stride, path);
            for (int r = 0; r < c.rows; ++r) {
                for (int j = 0; j < stride; ++j) {
                    const float got = y[static_cast<size_t>(r * stride + j)];
                    if (j < c.begin || j >= c.end) {
                        EXPECT_EQ(got, untouched) << "row " << r << " out " << j;
                        continue;
                    }
                    double want = 0;
                    for (int k = 0; k < c.in; ++k)
                        want +=
                            static_cast<double>(from_half(w[static_cast<size_t>(j * c.in + k)])) *
                            x[static_cast<size_t>(r * c.in + k)];
                    EXPECT_NEAR(got, want, 1e-5 * c.in) << "in " << c.in << " row " << r << " out "
                                                        << j << " path " << static_cast<int>(path);
                }
            }
        }
    }
}

TEST(TokenKernels, DotScaledSumExponentialsAndGeluMatchOnEveryPath) {
    std::mt19937 rng(11);
    for (const KernelPath path : paths()) {
        for (const int n : {1, 8, 13, 64, 1203}) {
            const auto a = random_values(static_cast<size_t>(n), &rng);
            const auto b = random_values(static_cast<size_t>(n), &rng);
            double want = 0;
            for (int k = 0; k < n; ++k) want += static_cast<double>(a[size_t(k)]) * b[size_t(k)];
            EXPECT_NEAR(dot(a.data(), b.data(), n, path), want, 1e-5 * n) << n;

            std::vector<float> y = a;
            add_scaled(y.data(), b.data(), 0.5f, n, path);
            for (int k = 0; k < n; ++k)
                EXPECT_FLOAT_EQ(y[size_t(k)], a[size_t(k)] + 0.5f * b[size_t(k)]) << k;

            // The same with b as 16-bit floats.
            const std::vector<uint16_t> bh = to_half(b);
            double want_half = 0;
            for (int k = 0; k < n; ++k)
                want_half += static_cast<double>(a[size_t(k)]) * from_half(bh[size_t(k)]);
            EXPECT_NEAR(dot(a.data(), bh.data(), n, path), want_half, 1e-5 * n) << n;
            y = a;
            add_scaled(y.data(), bh.data(), 0.5f, n, path);
            for (int k = 0; k < n; ++k)
                EXPECT_FLOAT_EQ(y[size_t(k)], a[size_t(k)] + 0.5f * from_half(bh[size_t(k)])) << k;

            // Scores over a wide range, some far below the largest, where the result is a
            // denormal or 0.
            std::vector<float> x(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k)
                x[size_t(k)] = 30.0f * a[size_t(k)] - (k % 5 == 4 ? 100.0f : 0.0f);
            const float top = 30.0f;
            std::vector<float> e = x;
            const float sum = exp_shifted(e.data(), n, top, path);
            double want_sum = 0;
            for (int k = 0; k < n; ++k) {
                const double expected = std::exp(static_cast<double>(x[size_t(k)] - top));
                want_sum += static_cast<float>(expected);
                EXPECT_NEAR(e[size_t(k)], expected, 4e-7 * expected + 1e-37) << x[size_t(k)];
            }
            EXPECT_NEAR(sum, want_sum, 1e-5 * want_sum);

            // GELU from far below zero, where it is 0, to far above, where it is x.
            std::vector<float> g(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k) g[size_t(k)] = 12.0f * a[size_t(k)];
            const std::vector<float> before = g;
            gelu(g.data(), g.size(), path);
            for (int k = 0; k < n; ++k) {
                const double v = before[size_t(k)];
                const double expected = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
                EXPECT_NEAR(g[size_t(k)], expected, 2.5e-7 * std::abs(v) + 1e-30) << v;
            }
        }
    }
}

TEST(RunParts, RunsEveryPartOnce) {
    for (const int parts : {1, 2, 5}) {
        std::vector<int> runs(static_cast<size_t>(parts), 0);
        run_parts(parts, [&](int p) { ++runs[static_cast<size_t>(p)]; });
        EXPECT_EQ(runs, std::vector<int>(static_cast<size_t>(parts), 1));
    }
}

int own_niceness() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// A meeting decoder's helpers must not escape its pool's lower priority.
TEST(RunParts, HelpersRunAtTheCallersPriority) {
    const int base = own_niceness();
    std::mutex mutex;
    std::vector<int> seen;
    std::thread caller([&] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), base + 7);
        run_parts(3, [&](int) {
            std::lock_guard lock(mutex);
            seen.push_back(own_niceness());
        });
    });
    caller.join();
    EXPECT_EQ(seen, std::vector<int>(3, std::min(base + 7, 19)));
    EXPECT_EQ(own_niceness(), base);
}

}  // namespace
}  // namespace talvo::local::whisper
