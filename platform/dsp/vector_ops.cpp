/*
 * Fills, copies, adds, multiplies and scales arrays the caller owns, with int16 forms of zeroing
 * and copying. The functions are independent, keep no state and change nothing for a count of 0.
 */
#include "platform/dsp/vector_ops.h"

#include <cstring>

#include "platform/dsp/setup.h"

namespace dsp {

// The loops are written element by element so the compiler vectorises them; where an output may equal an
// input it checks the aliasing at run time, so no restrict is promised.

void Zero(float* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = 0.0f;
}

void Zero(std::int16_t* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = 0;
}

void Set(float value, float* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = value;
}

void Copy(const float* src, float* dst, std::size_t count) {
  // memcpy must not get overlapping blocks, which includes src equal to dst, nor null pointers
  // even for 0 bytes, as an empty vector may hand over; the two tests keep those calls away from
  // it.
  if (count != 0 && src != dst) std::memcpy(dst, src, count * sizeof(float));
}

void Copy(const std::int16_t* src, std::int16_t* dst, std::size_t count) {
  if (count != 0 && src != dst) std::memcpy(dst, src, count * sizeof(std::int16_t));
}

void Move(const float* src, float* dst, std::size_t count) {
  // No src != dst test is needed, as memmove allows any overlap.
  if (count != 0) std::memmove(dst, src, count * sizeof(float));
}

void Add(const float* a, const float* b, float* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = a[i] + b[i];
}

void AddInPlace(const float* src, float* srcDst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) srcDst[i] += src[i];
}

void Multiply(const float* a, const float* b, float* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = a[i] * b[i];
}

void MultiplyInPlace(const float* src, float* srcDst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) srcDst[i] *= src[i];
}

void Scale(const float* src, float factor, float* dst, std::size_t count) {
  // The lambda captures the parameters by reference, so it must have run before Scale returns.
  RunWidest([&] {
    for (std::size_t i = 0; i < count; ++i) dst[i] = src[i] * factor;
  });
}

void AddScaled(const float* src, float factor, float* srcDst, std::size_t count) {
  // src may be srcDst itself: 2 with factor 0.5 becomes 3.
  for (std::size_t i = 0; i < count; ++i) srcDst[i] += src[i] * factor;
}

}  // namespace dsp
