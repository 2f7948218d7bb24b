// Element-wise operations on float (and int16) vectors. Outputs come last before the count. Except for
// Move, an output may be one of the inputs exactly but must not partly overlap it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dsp {

void Zero(float* dst, std::size_t count);
void Zero(std::int16_t* dst, std::size_t count);
void Set(float value, float* dst, std::size_t count);
void Copy(const float* src, float* dst, std::size_t count);
void Copy(const std::int16_t* src, std::int16_t* dst, std::size_t count);
// Like Copy, but src and dst may overlap in any way.
void Move(const float* src, float* dst, std::size_t count);

void Add(const float* a, const float* b, float* dst, std::size_t count);           // dst = a + b
void AddInPlace(const float* src, float* srcDst, std::size_t count);               // srcDst += src
void Multiply(const float* a, const float* b, float* dst, std::size_t count);      // dst = a * b
void MultiplyInPlace(const float* src, float* srcDst, std::size_t count);          // srcDst *= src
void Scale(const float* src, float factor, float* dst, std::size_t count);         // dst = src * factor
void AddScaled(const float* src, float factor, float* srcDst, std::size_t count);  // srcDst += src * factor

}  // namespace dsp
