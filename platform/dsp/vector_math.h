// Element-wise arithmetic, transcendental functions and reductions on float vectors, beside the moves and
// products of vector_ops.h. Outputs come last before the count; an output may be one of the inputs exactly
// but must not partly overlap it. Reductions of an empty vector answer 0.
#pragma once

#include <cstddef>

namespace dsp {

void Subtract(const float* a, const float* b, float* dst, std::size_t count);  // dst = a - b
void Divide(const float* a, const float* b, float* dst, std::size_t count);    // dst = a / b
void Maximum(const float* a, const float* b, float* dst, std::size_t count);   // dst = max(a, b)
void Minimum(const float* a, const float* b, float* dst, std::size_t count);   // dst = min(a, b)
void Sqrt(const float* src, float* dst, std::size_t count);
void Abs(const float* src, float* dst, std::size_t count);

void ExpInPlace(float* x, std::size_t count);  // x = e^x
// x = log10(x), computed as ln(x) * 0.4342945 so that results match the single-precision constant the
// voice processors were tuned with.
void Log10InPlace(float* x, std::size_t count);
// x = x^y element by element. When no x is negative, every x below 1e-5 is first raised to 1e-5 and the
// power is computed as e^(y ln x), so a zero base gives a small positive result, never 0 or infinity;
// when some x is negative, x^y is taken directly for every element (negative bases with a fractional
// exponent give NaN).
void PowerInPlace(const float* y, float* x, std::size_t count);
void PowerOfConstantInPlace(float base, float* x, std::size_t count);  // x = base^x

float Sum(const float* x, std::size_t count);
float Mean(const float* x, std::size_t count);
float Energy(const float* x, std::size_t count);  // sum of x^2
float DotProduct(const float* a, const float* b, std::size_t count);

}  // namespace dsp
