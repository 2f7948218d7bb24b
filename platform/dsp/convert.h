// Sample-type conversions between integer PCM and 32-bit float.
//
// Every conversion multiplies by `scale`. Integer to float: dst = float(src) x scale; int16 and int24 values
// are exact in float, int32 values beyond 2^24 round to the nearest float first. Float to integer:
// v = src x scale, rounded to float (exact when the scale is a power of two), then
//   - NaN gives 0;
//   - v at or beyond the type's range saturates to its largest or smallest value, so +1.0 at a scale of
//     2^15 gives 32767 and -1.0 gives -32768 (infinities saturate too);
//   - otherwise v is rounded as asked: kTowardZero drops the fraction, kNearestEven takes the nearer integer
//     and, exactly halfway, the even one (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// The results do not depend on the processor's rounding mode, except the int32 -> float rounding above.
// The PCM formats of the driver use kTowardZero for 16 and 32 bits and kNearestEven for packed 24 bits,
// at scales 2^15, 2^23 and 2^31 (2^-15, 2^-23 and 2^-31 the other way).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dsp {

enum class Rounding { kTowardZero, kNearestEven };

// Exactly 2^exponent, for exponents -126..127, as a scale argument: ScaleOfPowerOfTwo(-15) = 1 / 32768.
constexpr float ScaleOfPowerOfTwo(int exponent) {
  float scale = 1.0f;
  for (; exponent > 0; --exponent) scale *= 2.0f;
  for (; exponent < 0; ++exponent) scale *= 0.5f;
  return scale;
}

// Packed 24-bit samples are three bytes each, little-endian, two's complement.
inline constexpr std::size_t kInt24Bytes = 3;

void ConvertInt16ToFloat(const std::int16_t* src, float* dst, std::size_t count, float scale);
void ConvertInt24ToFloat(const std::uint8_t* src, float* dst, std::size_t count, float scale);
void ConvertInt32ToFloat(const std::int32_t* src, float* dst, std::size_t count, float scale);

void ConvertFloatToInt16(const float* src, std::int16_t* dst, std::size_t count, float scale,
                         Rounding rounding);
void ConvertFloatToInt24(const float* src, std::uint8_t* dst, std::size_t count, float scale,
                         Rounding rounding);
void ConvertFloatToInt32(const float* src, std::int32_t* dst, std::size_t count, float scale,
                         Rounding rounding);

}  // namespace dsp
