// Fast Fourier transforms of power-of-two sizes N = 2^order, order 3..15 (8 to 32768 points), forward and
// unscaled:
//   X[k] = sum over n = 0..N-1 of x[n] * e^(-2 pi i n k / N).
// An inverse complex transform is the forward one with the real and imaginary parts exchanged on the way
// in and out, divided by N. The real inverse transform below is unscaled too (N times the inverse).
//
// Creation makes every plan the object will need, so transforming never plans or allocates; creation and
// destruction take a process-wide planner lock and belong to set-up. A transform reads nothing but the
// object and the caller's arrays, so any number of threads may run the same object at the same time, each
// on its own arrays. Arrays of any alignment are accepted (16-byte aligned ones take the faster plans).
//
// Split forms (real and imaginary parts in separate arrays) go through a work area that the caller owns,
// FftWorkLength(fft) floats; each caller that may run at the same time as another needs its own. Their
// outputs may be their inputs or overlap them in any way; only the work area must stay apart.
// Interleaved forms need no work area; their outputs are either exactly the inputs (in place, complex
// only) or do not overlap them. A work area or output that breaks these rules is a rule break (fault
// "dsp") and transforms nothing.
//
// Creation answers null for an order out of range or a failed allocation; the objects come from the kit's
// allocator (setup.h). Destroy accepts null.
#pragma once

#include <cstddef>

namespace dsp {

inline constexpr int kFftMinOrder = 3;
inline constexpr int kFftMaxOrder = 15;

// One element of an interleaved complex array.
struct ComplexFloat {
  float re;
  float im;
};

struct ComplexFft;
struct RealFft;

ComplexFft* CreateComplexFft(int order);
void DestroyComplexFft(ComplexFft* fft);
std::size_t FftSize(const ComplexFft* fft);
std::size_t FftWorkLength(const ComplexFft* fft);  // 4N floats

// Split form: N real parts and N imaginary parts.
void ForwardFft(const ComplexFft* fft, const float* re, const float* im, float* reOut, float* imOut,
                float* work);
// Interleaved form: N (re, im) pairs.
void ForwardFft(const ComplexFft* fft, const ComplexFloat* in, ComplexFloat* out);

RealFft* CreateRealFft(int order);
void DestroyRealFft(RealFft* fft);
std::size_t FftSize(const RealFft* fft);
std::size_t FftWorkLength(const RealFft* fft);  // about N + 2 floats

// N real samples to bins 0..N/2 (N/2 + 1 values; bin N - k is the conjugate of bin k).
void ForwardRealFft(const RealFft* fft, const float* in, ComplexFloat* out);
void ForwardRealFft(const RealFft* fft, const float* in, float* reOut, float* imOut, float* work);
// Bins 0..N/2 of a conjugate-symmetric spectrum to N real samples: out[n] = sum over k = 0..N-1 of
// X[k] e^(+2 pi i n k / N), i.e. N times the inverse transform. The imaginary parts of bins 0 and N/2 are
// taken as zero. The input is left as it was.
void InverseRealFft(const RealFft* fft, const ComplexFloat* in, float* out);
void InverseRealFft(const RealFft* fft, const float* re, const float* im, float* out, float* work);

}  // namespace dsp
