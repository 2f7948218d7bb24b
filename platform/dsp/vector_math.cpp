/*
 * Computes element-wise arithmetic, functions and powers in plain loops over float arrays the
 * caller owns, and keeps no state between calls. The reductions share one summing template,
 * Accumulate, which takes the term to add as a lambda; Mean builds on Sum.
 */
#include "platform/dsp/vector_math.h"

#include <cmath>

namespace dsp {

namespace {

constexpr float kLog10OfE = 0.4342945f;
constexpr float kPowerFloor = 1e-5f;

// Eight running sums side by side: the compiler keeps them in one vector register without reassociating
// anything, and the spread also keeps long sums accurate.
constexpr std::size_t kLanes = 8;

// term(i) is called once for each index. With count 19, two rounds fill the lanes from 0 to 15 and
// the tail takes 16 to 18; below 8 only the tail runs, and a count of 0 gives 0.
template <typename Term>
float Accumulate(std::size_t count, Term term) {
  float lanes[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes)
    for (std::size_t j = 0; j < kLanes; ++j) lanes[j] += term(i + j);
  float tail = 0.0f;
  for (; i < count; ++i) tail += term(i);
  float sum = tail;
  for (float lane : lanes) sum += lane;
  return sum;
}

}  // namespace

void Subtract(const float* a, const float* b, float* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = a[i] - b[i];
}

void Divide(const float* a, const float* b, float* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = a[i] / b[i];
}

// Equal or NaN pairs fail the comparison and give b's element, so a NaN in a is dropped while one
// in b stays.
void Maximum(const float* a, const float* b, float* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = a[i] > b[i] ? a[i] : b[i];
}

void Minimum(const float* a, const float* b, float* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = a[i] < b[i] ? a[i] : b[i];
}

void Sqrt(const float* src, float* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = std::sqrt(src[i]);
}

void Abs(const float* src, float* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = std::fabs(src[i]);
}

void ExpInPlace(float* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) x[i] = std::exp(x[i]);
}

void Log10InPlace(float* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) x[i] = std::log(x[i]) * kLog10OfE;
}

void PowerInPlace(const float* y, float* x, std::size_t count) {
  bool anyNegative = false;
  // The choice needs the whole input before the first write, as one negative element changes the
  // formula for all. -0 and NaN don't count as negative.
  for (std::size_t i = 0; i < count; ++i) anyNegative |= x[i] < 0.0f;
  if (anyNegative) {
    for (std::size_t i = 0; i < count; ++i) x[i] = std::pow(x[i], y[i]);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    // With x 0 and y 2 the result is e^(2 * -11.51), about 1e-10.
    const float base = x[i] < kPowerFloor ? kPowerFloor : x[i];
    x[i] = std::exp(y[i] * std::log(base));
  }
}

void PowerOfConstantInPlace(float base, float* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) x[i] = std::pow(base, x[i]);
}

float Sum(const float* x, std::size_t count) {
  return Accumulate(count, [x](std::size_t i) { return x[i]; });
}

// Without the test an empty vector would divide 0 by 0 and give NaN.
float Mean(const float* x, std::size_t count) { return count == 0 ? 0.0f : Sum(x, count) / float(count); }

float Energy(const float* x, std::size_t count) {
  return Accumulate(count, [x](std::size_t i) { return x[i] * x[i]; });
}

float DotProduct(const float* a, const float* b, std::size_t count) {
  return Accumulate(count, [a, b](std::size_t i) { return a[i] * b[i]; });
}

}  // namespace dsp
