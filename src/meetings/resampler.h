// Rational polyphase resampling by up/down with a zero-phase low-pass filter: a Kaiser-windowed
// sinc (beta 5) of 20 * max(up, down) + 1 taps with its cut-off at the lower Nyquist rate, as
// the usual polyphase resamplers of signal-processing libraries design it. Each call stands on
// its own: no filter state passes from one call to the next, and the signal is taken as zero
// outside the given values.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace talvo {

// ceil(n * up / down) values of `x` resampled by up/down (up and down > 0, in lowest terms or
// not). up == down gives a copy.
std::vector<float> resample_poly(std::span<const float> x, int up, int down);

// The number of outputs for n inputs: ceil(n * up / down).
std::size_t resampled_length(std::size_t n, int up, int down);

}  // namespace talvo
