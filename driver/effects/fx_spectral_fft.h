// The enhancement processors' own radix-2 FFT on split real and imaginary arrays, and their overlap-add
// window. n is a power of two of at least 2; other sizes leave the arrays untouched.
#pragma once

#include "platform/base/types.h"

// re holds the real input, im is overwritten: afterwards re + i·im = Σ x[k]·e^(−i2πmk/n), unscaled.
void FxFftForward(float* re, float* im, LONG n);
// From a spectrum re + i·im: re holds the real part of (1/n)·Σ X[m]·e^(+i2πmk/n); im is scratch.
void FxFftInverse(float* re, float* im, LONG n);
// In place, a + i·b with kernel e^(+i2πmk/n): bit-reversal permutation, then butterflies whose twiddles
// are computed per group in single precision.
void FxFftCore(float* a, float* b, LONG n);

// T samples (2r ≤ T, else nothing is written): a sine-shaped rise over the first r, 1 in the middle, the
// mirrored fall over the last r; the squares of a rise and a fall that overlap by r sum to 1.
void FxMakeWindow(float* w, LONG r, LONG T);
