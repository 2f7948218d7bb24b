#include "platform/dsp/convert.h"

namespace dsp {
namespace {

// 2^31 as a float; the largest float below it is 2147483520.
constexpr float kTwoTo31 = 2147483648.0f;
constexpr float kLargestFloatBelowTwoTo31 = 2147483520.0f;

// Rounds c (|c| <= 2^31, no NaN) to the nearer integer, halfway to even. The fraction c - trunc(c) is exact
// in float, so this needs no help from the processor's rounding mode.
inline std::int32_t RoundNearestEven(float c) {
  const std::int32_t whole = static_cast<std::int32_t>(c);
  const float rest = c - static_cast<float>(whole);
  const std::int32_t odd = whole & 1;
  const std::int32_t up = (rest > 0.5f) | ((rest == 0.5f) & odd);
  const std::int32_t down = (rest < -0.5f) | ((rest == -0.5f) & odd);
  return whole + up - down;
}

// v scaled, NaN made 0 and clamped to [low, high] (both integers that floats hold exactly), rounded.
template <Rounding kRounding>
inline std::int32_t SaturateAndRound(float v, float low, float high) {
  float c = v == v ? v : 0.0f;
  c = c < low ? low : c;
  c = c > high ? high : c;
  if constexpr (kRounding == Rounding::kTowardZero) {
    return static_cast<std::int32_t>(c);
  } else {
    return RoundNearestEven(c);
  }
}

template <Rounding kRounding>
void ToInt16(const float* __restrict src, std::int16_t* __restrict dst, std::size_t count, float scale) {
  for (std::size_t i = 0; i < count; ++i) {
    dst[i] = static_cast<std::int16_t>(SaturateAndRound<kRounding>(src[i] * scale, -32768.0f, 32767.0f));
  }
}

template <Rounding kRounding>
void ToInt24(const float* __restrict src, std::uint8_t* __restrict dst, std::size_t count, float scale) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto v =
        static_cast<std::uint32_t>(SaturateAndRound<kRounding>(src[i] * scale, -8388608.0f, 8388607.0f));
    dst[i * kInt24Bytes + 0] = static_cast<std::uint8_t>(v);
    dst[i * kInt24Bytes + 1] = static_cast<std::uint8_t>(v >> 8);
    dst[i * kInt24Bytes + 2] = static_cast<std::uint8_t>(v >> 16);
  }
}

template <Rounding kRounding>
void ToInt32(const float* __restrict src, std::int32_t* __restrict dst, std::size_t count, float scale) {
  for (std::size_t i = 0; i < count; ++i) {
    const float v = src[i] * scale;
    // 2147483647 has no float: the clamp stops at the float below 2^31, and 2^31 and up take INT32_MAX.
    const std::int32_t rounded = SaturateAndRound<kRounding>(v, -kTwoTo31, kLargestFloatBelowTwoTo31);
    dst[i] = v >= kTwoTo31 ? INT32_MAX : rounded;
  }
}

}  // namespace

void ConvertInt16ToFloat(const std::int16_t* __restrict src, float* __restrict dst, std::size_t count,
                         float scale) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}

void ConvertInt24ToFloat(const std::uint8_t* __restrict src, float* __restrict dst, std::size_t count,
                         float scale) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* s = src + i * kInt24Bytes;
    const std::uint32_t bits =
        std::uint32_t{s[0]} << 8 | std::uint32_t{s[1]} << 16 | std::uint32_t{s[2]} << 24;
    // The sample sits in the top 24 bits; the arithmetic shift brings it down with its sign.
    dst[i] = static_cast<float>(static_cast<std::int32_t>(bits) >> 8) * scale;
  }
}

void ConvertInt32ToFloat(const std::int32_t* __restrict src, float* __restrict dst, std::size_t count,
                         float scale) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}

void ConvertFloatToInt16(const float* src, std::int16_t* dst, std::size_t count, float scale,
                         Rounding rounding) {
  if (rounding == Rounding::kTowardZero) {
    ToInt16<Rounding::kTowardZero>(src, dst, count, scale);
  } else {
    ToInt16<Rounding::kNearestEven>(src, dst, count, scale);
  }
}

void ConvertFloatToInt24(const float* src, std::uint8_t* dst, std::size_t count, float scale,
                         Rounding rounding) {
  if (rounding == Rounding::kTowardZero) {
    ToInt24<Rounding::kTowardZero>(src, dst, count, scale);
  } else {
    ToInt24<Rounding::kNearestEven>(src, dst, count, scale);
  }
}

void ConvertFloatToInt32(const float* src, std::int32_t* dst, std::size_t count, float scale,
                         Rounding rounding) {
  if (rounding == Rounding::kTowardZero) {
    ToInt32<Rounding::kTowardZero>(src, dst, count, scale);
  } else {
    ToInt32<Rounding::kNearestEven>(src, dst, count, scale);
  }
}

}  // namespace dsp
