// The four-lane max, min and clamp give the library calls' bits for every pair of special values: NaN
// in either place, zeros of both signs, infinities.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "driver/effects/fx_four_lanes.h"

namespace {

constexpr float kValues[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::infinity(), -1.0f, -0.0f, 0.0f, 0.01f, 0.5f, 100.0f,
                             250.0f, std::numeric_limits<float>::infinity()};

// Bit patterns are compared because, as floats, NaN differs from itself and 0.0f equals -0.0f.
std::uint32_t Bits(float x) { return std::bit_cast<std::uint32_t>(x); }
// Lane 0 is enough, since the operands hold one value in all four lanes.
std::uint32_t Bits(__m128 v) { return Bits(_mm_cvtss_f32(v)); }

TEST(FourLanesTest, MatchTheLibraryCallsBitForBit) {
  for (float a : kValues) {
    for (float b : kValues) {
      const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b);
      // Argument order matters: std::max returns its first argument unless that is less than the
      // second, so (NaN, 1) gives NaN, (1, NaN) gives 1 and (-0, 0) gives -0.
      EXPECT_EQ(Bits(fx_lanes::MaxOf(va, vb)), Bits(std::max(a, b))) << a << ", " << b;
      EXPECT_EQ(Bits(fx_lanes::MinOf(va, vb)), Bits(std::min(a, b))) << a << ", " << b;
    }
    // std::clamp lets NaN through, and between -0.0f and 0.0f it keeps a zero's own sign.
    for (auto [low, high] : {std::pair{0.01f, 100.0f}, std::pair{-0.0f, 0.0f}, std::pair{0.3f, 0.98f}}) {
      EXPECT_EQ(Bits(fx_lanes::Clamp(_mm_set1_ps(a), low, high)), Bits(std::clamp(a, low, high)))
          << a << " in [" << low << ", " << high << "]";
    }
  }
}

TEST(FourLanesTest, SelectTakesEachLaneFromItsSide) {
  // -1 sets every bit of a lane, so lanes 0 and 2 take the first value.
  const __m128 mask = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, -1, 0));
  alignas(16) float out[4];
  _mm_store_ps(out, fx_lanes::Select(mask, _mm_set1_ps(1.0f), _mm_setr_ps(5.0f, 6.0f, 7.0f, 8.0f)));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 6.0f);
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_EQ(out[3], 8.0f);
}

}  // namespace
