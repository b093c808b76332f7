// The decoder's token steps read every decoder weight and the whole vocabulary projection for
// each token, so their speed is the speed of reading memory: those weights are kept as 16-bit
// floats (half the bytes) and multiplied by kernels of this file, which convert them on the
// fly. The processor's half-float instructions are used where it has them (checked at run
// time); elsewhere a portable path gives the same sums. Also the splitting of a product's work
// over helper threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace talvo::local::whisper {

// IEEE 754 half precision, rounded to nearest even (overflow gives infinity).
uint16_t to_half(float value);
float from_half(uint16_t value);
std::vector<uint16_t> to_half(const std::vector<float>& values);

enum class KernelPath { portable, f16c };
// The fastest path this processor runs.
KernelPath best_kernel_path();

// y[r * y_stride + j] = Σ_k x[r * in + k] · w[j * in + k] for r < rows and j in [begin, end):
// the rows of x times the weight rows begin..end of w ([out, in], 16-bit).
void half_product(const uint16_t* w, int in, int begin, int end, const float* x, int rows, float* y,
                  int y_stride, KernelPath path = best_kernel_path());

// Σ a[k] · b[k] for k < n, and y[k] += s · x[k] for k < n: the attention of one token.
float dot(const float* a, const float* b, int n, KernelPath path = best_kernel_path());
void add_scaled(float* y, const float* x, float s, int n, KernelPath path = best_kernel_path());
// The same with b and x as 16-bit floats.
float dot(const float* a, const uint16_t* b, int n, KernelPath path = best_kernel_path());
void add_scaled(float* y, const uint16_t* x, float s, int n, KernelPath path = best_kernel_path());

// x[k] = exp(x[k] - top) for k < n, and their sum: a softmax's exponentials.
float exp_shifted(float* x, int n, float top, KernelPath path = best_kernel_path());

// x[k] = x[k] · Φ(x[k]) for k < n (GELU, Φ the normal distribution), to about 1e-7 · |x[k]|.
void gelu(float* x, size_t n, KernelPath path = best_kernel_path());

// Runs part(0) .. part(parts - 1), all but the first on threads of their own (which inherit
// the calling thread's scheduling priority); a part whose thread cannot be started runs on the
// calling thread. Returns when all are done.
void run_parts(int parts, const std::function<void(int)>& part);

}  // namespace talvo::local::whisper
