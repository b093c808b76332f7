/*
 * Does the arithmetic on float vectors and half-precision weights: dot products, scaled additions,
 * matrix products, exponentials and GELU. Each operation has a portable loop and, on x86, a
 * variant for AVX2, FMA and F16C. The public functions pass the caller's KernelPath to fast(),
 * which allows the vector variant only if the processor check succeeded, and otherwise run the
 * portable loop. The two paths add and round differently, so their last digits may differ.
 * half_product writes only the columns it is given, so parts started by run_parts can fill one
 * output together as long as their column ranges do not overlap.
 */
#include "kernels.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

// The fast path needs GCC's or Clang's per-function target attributes (MinGW's included).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// The target attributes let these functions use AVX2 while the rest of the file is built for a
// plain processor, so they may be called only after the check at run time.
#define TALVO_X86 1
#endif

namespace talvo::local::whisper {

namespace {

// Widens a half to a float by moving its bit fields: the sign from bit 15 to 31, the mantissa from
// 10 to 23 bits, and the exponent from bias 15 to bias 127, hence the 112. For example 0x3c00 has
// exponent 15, which becomes 127, giving 1.0.
float decode_half(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1fu;
    const uint32_t mantissa = h & 0x3ffu;
    // Zeros and subnormals have no implicit leading one; their value is the mantissa times 2^-24.
    // Negating the float keeps the sign of a negative zero.
    if (exponent == 0) {
        const float v = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -v : v;
    }
    uint32_t bits = 0;
    // Infinity and NaN need the float's full exponent 255, which adding 112 would not give; the
    // kept mantissa tells the two apart.
    if (exponent == 31)
        bits = sign | 0x7f800000u | (mantissa << 13);
    else
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    float v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Every half's value, for the portable path.
const std::array<float, 65536>& half_table() {
    // Built on first use. The language guarantees that threads arriving together wait for one
    // initialisation. The table takes 256 KiB, so it lives on the heap.
    static const std::unique_ptr<std::array<float, 65536>> table = [] {
        auto t = std::make_unique<std::array<float, 65536>>();
        for (uint32_t h = 0; h < 65536; ++h) (*t)[h] = decode_half(static_cast<uint16_t>(h));
        return t;
    }();
    return *table;
}

// Sets y[r * y_stride + j] to the dot product of weight row j and x row r, for j in [begin, end).
// Each weight row is decoded once into a buffer and reused for all x rows.
void product_portable(const uint16_t* w, int in, int begin, int end, const float* x, int rows,
                      float* y, int y_stride) {
    const auto& table = half_table();
    const auto n = static_cast<size_t>(in);
    std::vector<float> row(n);
    for (int j = begin; j < end; ++j) {
        const uint16_t* wj = w + static_cast<size_t>(j) * n;
        for (size_t k = 0; k < n; ++k) row[k] = table[wj[k]];
        for (int r = 0; r < rows; ++r) {
            const float* xr = x + static_cast<size_t>(r) * n;
            float sum = 0.0f;
            for (size_t k = 0; k < n; ++k) sum += row[k] * xr[k];
            y[static_cast<size_t>(r) * static_cast<size_t>(y_stride) + static_cast<size_t>(j)] =
                sum;
        }
    }
}

#ifdef TALVO_X86

bool processor_has_f16c() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool fma = c & (1u << 12), osxsave = c & (1u << 27), avx = c & (1u << 28),
               f16c = c & (1u << 29);
    // OSXSAVE must be confirmed before xgetbv runs, since the instruction faults without it.
    if (!fma || !osxsave || !avx || !f16c) return false;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // Bits 1 and 2 stand for the SSE and AVX register state; both have to be on, or the upper
    // register halves would not survive a task switch.
    if ((lo & 6u) != 6u) return false;  // the system saves the vector registers
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return b & (1u << 5);  // AVX2
}

// Adds the eight lanes by halving: upper four onto lower four, then two onto two, then one onto
// one.
__attribute__((target("avx2,fma,f16c"))) float sum8(__m256 v) {
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// Reads 16 bytes at p, which needs no alignment; callers must have eight halves left there.
__attribute__((target("avx2,fma,f16c"))) __m256 load_half8(const uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Four weight rows at a time, so that each x load serves four of them.
__attribute__((target("avx2,fma,f16c"))) void product_f16c(const uint16_t* w, int in, int begin,
                                                           int end, const float* x, int rows,
                                                           float* y, int y_stride) {
    const auto n = static_cast<size_t>(in);
    // Elements that fill whole vectors: with in = 20 this is 16, and the last 4 go through the
    // scalar loop, so no load reaches past a row's end.
    const size_t whole = n - n % 8;
    const auto ys = static_cast<size_t>(y_stride);
    int j = begin;
    // For begin = 2 and end = 9 this loop takes rows 2 to 5, and the loop after it takes 6, 7 and
    // 8 one at a time.
    for (; j + 4 <= end; j += 4) {
        const uint16_t* w0 = w + static_cast<size_t>(j) * n;
        const uint16_t* w1 = w0 + n;
        const uint16_t* w2 = w1 + n;
        const uint16_t* w3 = w2 + n;
        for (int r = 0; r < rows; ++r) {
            const float* xr = x + static_cast<size_t>(r) * n;
            __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
            for (size_t k = 0; k < whole; k += 8) {
                const __m256 xv = _mm256_loadu_ps(xr + k);
                a0 = _mm256_fmadd_ps(load_half8(w0 + k), xv, a0);
                a1 = _mm256_fmadd_ps(load_half8(w1 + k), xv, a1);
                a2 = _mm256_fmadd_ps(load_half8(w2 + k), xv, a2);
                a3 = _mm256_fmadd_ps(load_half8(w3 + k), xv, a3);
            }
            float s0 = sum8(a0), s1 = sum8(a1), s2 = sum8(a2), s3 = sum8(a3);
            for (size_t k = whole; k < n; ++k) {
                s0 += _cvtsh_ss(w0[k]) * xr[k];
                s1 += _cvtsh_ss(w1[k]) * xr[k];
                s2 += _cvtsh_ss(w2[k]) * xr[k];
                s3 += _cvtsh_ss(w3[k]) * xr[k];
            }
            // The four sums belong to neighbouring columns of output row r, starting at column j.
            float* out = y + static_cast<size_t>(r) * ys + static_cast<size_t>(j);
            out[0] = s0;
            out[1] = s1;
            out[2] = s2;
            out[3] = s3;
        }
    }
    for (; j < end; ++j) {
        const uint16_t* wj = w + static_cast<size_t>(j) * n;
        for (int r = 0; r < rows; ++r) {
            const float* xr = x + static_cast<size_t>(r) * n;
            __m256 a = _mm256_setzero_ps();
            for (size_t k = 0; k < whole; k += 8)
                a = _mm256_fmadd_ps(load_half8(wj + k), _mm256_loadu_ps(xr + k), a);
            float s = sum8(a);
            for (size_t k = whole; k < n; ++k) s += _cvtsh_ss(wj[k]) * xr[k];
            y[static_cast<size_t>(r) * ys + static_cast<size_t>(j)] = s;
        }
    }
}

// Keeps eight running sums and adds them up at the end, so rounding differs slightly from a loop
// that adds from left to right.
__attribute__((target("avx2,fma,f16c"))) float dot_f16c(const float* a, const float* b, int n) {
    const auto m = static_cast<size_t>(n);
    const size_t whole = m - m % 8;
    __m256 s = _mm256_setzero_ps();
    for (size_t k = 0; k < whole; k += 8)
        s = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), s);
    float sum = sum8(s);
    for (size_t k = whole; k < m; ++k) sum += a[k] * b[k];
    return sum;
}

// Adds s * x to y in place, eight at a time, with the rest done singly.
__attribute__((target("avx2,fma,f16c"))) void add_scaled_f16c(float* y, const float* x, float s,
                                                              int n) {
    const auto m = static_cast<size_t>(n);
    const size_t whole = m - m % 8;
    const __m256 sv = _mm256_set1_ps(s);
    for (size_t k = 0; k < whole; k += 8)
        _mm256_storeu_ps(y + k,
                         _mm256_fmadd_ps(sv, _mm256_loadu_ps(x + k), _mm256_loadu_ps(y + k)));
    for (size_t k = whole; k < m; ++k) y[k] += s * x[k];
}

// As dot_f16c, but b holds halves that are widened as they are loaded, without the table.
__attribute__((target("avx2,fma,f16c"))) float dot_half_f16c(const float* a, const uint16_t* b,
                                                             int n) {
    const auto m = static_cast<size_t>(n);
    const size_t whole = m - m % 8;
    __m256 s = _mm256_setzero_ps();
    for (size_t k = 0; k < whole; k += 8)
        s = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), load_half8(b + k), s);
    float sum = sum8(s);
    for (size_t k = whole; k < m; ++k) sum += a[k] * _cvtsh_ss(b[k]);
    return sum;
}

// As add_scaled_f16c, with x widened from halves; y stays in full floats.
__attribute__((target("avx2,fma,f16c"))) void add_scaled_half_f16c(float* y, const uint16_t* x,
                                                                   float s, int n) {
    const auto m = static_cast<size_t>(n);
    const size_t whole = m - m % 8;
    const __m256 sv = _mm256_set1_ps(s);
    for (size_t k = 0; k < whole; k += 8)
        _mm256_storeu_ps(y + k, _mm256_fmadd_ps(sv, load_half8(x + k), _mm256_loadu_ps(y + k)));
    for (size_t k = whole; k < m; ++k) y[k] += s * _cvtsh_ss(x[k]);
}

// exp(x) for x <= 0 to about one unit in the last place: 2^n · e^r with |r| <= ln 2 / 2 and
// e^r as a polynomial; below -87 it gives 0.
__attribute__((target("avx2,fma,f16c"))) __m256 exp8(__m256 x) {
    const __m256 low = _mm256_set1_ps(-87.0f);
    const __m256 zero = _mm256_cmp_ps(x, low, _CMP_LT_OQ);
    // Clamping keeps n at -126 or above (-87 / ln 2 is about -125.5), so the exponent built below
    // stays that of a normal float. The lanes marked in zero are cleared at the end.
    x = _mm256_max_ps(x, low);
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 is subtracted in two parts. The first has so few significant bits that n times it is
    // exact, and the second supplies the small remainder, so r keeps its precision.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    // The last step adds the leading terms: p * r^2 + r + 1.
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // Builds 2^n by writing n + 127 into the exponent bits: n = -3 gives 124, the float 0.125.
    const __m256i scale =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_andnot_ps(zero, _mm256_mul_ps(p, _mm256_castsi256_ps(scale)));
}

// Replaces each x[k] by e^(x[k] - top) and returns their sum. As exp8 is made for arguments up to
// 0, top must not be below the largest x.
__attribute__((target("avx2,fma,f16c"))) float exp_shifted_f16c(float* x, int n, float top) {
    const auto m = static_cast<size_t>(n);
    const size_t whole = m - m % 8;
    const __m256 t = _mm256_set1_ps(top);
    __m256 s = _mm256_setzero_ps();
    for (size_t k = 0; k < whole; k += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + k), t));
        _mm256_storeu_ps(x + k, e);
        s = _mm256_add_ps(s, e);
    }
    float sum = sum8(s);
    for (size_t k = whole; k < m; ++k) {
        x[k] = std::exp(x[k] - top);
        sum += x[k];
    }
    return sum;
}

// erf(|z|) = 1 - (a1 t + ... + a5 t^5) e^(-z^2) with t = 1 / (1 + p |z|), to 1.5e-7.
__attribute__((target("avx2,fma,f16c"))) void gelu_f16c(float* x, size_t n) {
    const size_t whole = n - n % 8;
    const __m256 sign_bit = _mm256_set1_ps(-0.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    for (size_t k = 0; k < whole; k += 8) {
        const __m256 v = _mm256_loadu_ps(x + k);
        // GELU is x / 2 * (1 + erf(x / sqrt 2)), and this factor is 1 / sqrt 2.
        const __m256 z = _mm256_mul_ps(v, _mm256_set1_ps(0.70710678118654752f));
        // The approximation holds for z >= 0 only, so it gets |z|; erf is odd, and the sign of z
        // is put back afterwards.
        const __m256 a = _mm256_andnot_ps(sign_bit, z);
        const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), a, one));
        __m256 p = _mm256_set1_ps(1.061405429f);
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
        p = _mm256_mul_ps(p, t);
        const __m256 e = exp8(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(a, a)));
        const __m256 erf_abs = _mm256_fnmadd_ps(p, e, one);
        const __m256 erf = _mm256_or_ps(erf_abs, _mm256_and_ps(sign_bit, z));
        _mm256_storeu_ps(
            x + k, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), v), _mm256_add_ps(one, erf)));
    }
    // The remaining elements use the library's erf instead of the polynomial.
    for (size_t k = whole; k < n; ++k) x[k] = 0.5f * x[k] * (1.0f + std::erf(x[k] * 0.70710678f));
}

#endif

// Asking for f16c on a processor without it leads to the portable loop instead of an illegal
// instruction.
bool fast(KernelPath path) {
#ifdef TALVO_X86
    return path == KernelPath::f16c && best_kernel_path() == KernelPath::f16c;
#else
    (void)path;
    return false;
#endif
}

}  // namespace

// Both arrays need n elements; for n of 0 or less the sum is 0.
float dot(const float* a, const float* b, int n, KernelPath path) {
#ifdef TALVO_X86
    if (fast(path)) return dot_f16c(a, b, n);
#endif
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

void add_scaled(float* y, const float* x, float s, int n, KernelPath path) {
#ifdef TALVO_X86
    if (fast(path)) {
        add_scaled_f16c(y, x, s, n);
        return;
    }
#endif
    for (int k = 0; k < n; ++k) y[k] += s * x[k];
}

float dot(const float* a, const uint16_t* b, int n, KernelPath path) {
#ifdef TALVO_X86
    if (fast(path)) return dot_half_f16c(a, b, n);
#endif
    const auto& table = half_table();
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += a[k] * table[b[k]];
    return sum;
}

void add_scaled(float* y, const uint16_t* x, float s, int n, KernelPath path) {
#ifdef TALVO_X86
    if (fast(path)) {
        add_scaled_half_f16c(y, x, s, n);
        return;
    }
#endif
    const auto& table = half_table();
    for (int k = 0; k < n; ++k) y[k] += s * table[x[k]];
}

// x is overwritten on either path, so a caller that still needs the old values has to copy them
// first.
float exp_shifted(float* x, int n, float top, KernelPath path) {
#ifdef TALVO_X86
    if (fast(path)) return exp_shifted_f16c(x, n, top);
#endif
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) {
        x[k] = std::exp(x[k] - top);
        sum += x[k];
    }
    return sum;
}

void gelu(float* x, size_t n, KernelPath path) {
#ifdef TALVO_X86
    if (fast(path)) {
        gelu_f16c(x, n);
        return;
    }
#endif
    for (size_t k = 0; k < n; ++k) x[k] = 0.5f * x[k] * (1.0f + std::erf(x[k] * 0.70710678f));
}

// Rounds to the nearest half, and a tie to the one with an even last bit. The cases run from large
// magnitudes to small, each relying on the ones before it having returned.
uint16_t to_half(float value) {
    uint32_t f = 0;
    std::memcpy(&f, &value, sizeof f);
    const auto sign = static_cast<uint16_t>((f >> 16) & 0x8000u);
    const uint32_t magnitude = f & 0x7fffffffu;
    // The sign stays, but the NaN's payload is replaced by a single quiet NaN pattern.
    if (magnitude > 0x7f800000u) return static_cast<uint16_t>(sign | 0x7e00u);   // NaN
    // 65520 lies midway between 65504, the largest half, and 65536; the tie rounds up, so infinity
    // starts here.
    if (magnitude >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // 65520 and up
    if (magnitude >= 0x38800000u) {                                              // a normal
        // Drops 13 mantissa bits and changes the bias in one step: 1.0 is 0x3f800000, shifted
        // 0x1fc00, less 0x1c000 gives 0x3c00.
        uint32_t h = (magnitude >> 13) - (112u << 10);
        const uint32_t rest = magnitude & 0x1fffu;
        // 0x1000 is exactly half of the dropped range. A carry out of the mantissa runs into the
        // exponent, which is the correct next value.
        if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
        return static_cast<uint16_t>(sign | h);
    }
    const auto exponent = static_cast<int>(magnitude >> 23);
    // Exponent 102 stands for 2^-25, half of the smallest subnormal 2^-24. Exactly 2^-25 goes on
    // and is rounded to even, giving zero.
    if (exponent < 102) return sign;  // below half the smallest subnormal
    const uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
    // Scales the mantissa, with its leading one restored, to units of 2^-24. For 2^-15 the
    // exponent is 112 and the shift 14, so h is 512. The shift stays within 14 to 24 here.
    const int shift = 126 - exponent;
    uint32_t h = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1u);
    const uint32_t half = 1u << (shift - 1);
    if (rest > half || (rest == half && (h & 1u))) ++h;
    return static_cast<uint16_t>(sign | h);
}

float from_half(uint16_t value) {
    return decode_half(value);
}

std::vector<uint16_t> to_half(const std::vector<float>& values) {
    std::vector<uint16_t> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) out[i] = to_half(values[i]);
    return out;
}

// The processor is asked once and the answer kept, which makes the check in fast() cheap enough
// for every call.
KernelPath best_kernel_path() {
#ifdef TALVO_X86
    static const KernelPath best = processor_has_f16c() ? KernelPath::f16c : KernelPath::portable;
    return best;
#else
    return KernelPath::portable;
#endif
}

// Overwrites columns [begin, end) of each output row and leaves the others alone. With an empty
// range, no rows or no inputs, y is not touched at all.
void half_product(const uint16_t* w, int in, int begin, int end, const float* x, int rows, float* y,
                  int y_stride, KernelPath path) {
    if (begin >= end || rows <= 0 || in <= 0) return;
#ifdef TALVO_X86
    if (fast(path)) {
        product_f16c(w, in, begin, end, x, rows, y, y_stride);
        return;
    }
#endif
    product_portable(w, in, begin, end, x, rows, y, y_stride);
}

// Runs part(0) to part(parts - 1) and returns when all are done. Parts may run at the same time,
// so they must not write to the same data, and none may throw, since an exception leaving a thread
// ends the program.
void run_parts(int parts, const std::function<void(int)>& part) {
    std::vector<std::thread> helpers;
    for (int p = 1; p < parts; ++p) {
        try {
            helpers.emplace_back(part, p);
        } catch (const std::system_error&) {
            // If no thread can be started, the part runs right here, so the work is still
            // completed, only with less overlap.
            part(p);
        }
    }
    // The calling thread takes part 0 itself, after the helpers have been started, so one part
    // needs no thread.
    if (parts > 0) part(0);
    for (auto& h : helpers) h.join();
}

}  // namespace talvo::local::whisper
