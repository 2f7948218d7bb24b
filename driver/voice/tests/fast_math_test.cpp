// The spectral rules' logarithm and exponential against the library's, over their whole range, in every
// vector width, with lengths that leave a partial group.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/voice/voip_fast_math.h"
#include "platform/dsp/setup.h"

namespace {

// Values from `from` to `to` in even steps, n of them.
std::vector<float> Ramp(float from, float to, int n) {
  // Both ends are hit exactly in the index, since i runs from 0 to n - 1 and is divided by n - 1,
  // so n has to be at least 2.
  std::vector<float> values(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) values[std::size_t(i)] = from + (to - from) * float(i) / float(n - 1);
  return values;
}

// Hashes bit patterns rather than values, so 0.0 and -0.0 differ, and the multiply after each xor
// makes the order count.
std::uint64_t Bits(const std::vector<float>& values) {
  std::uint64_t hash = 1469598103934665603ull;
  for (float v : values) hash = (hash ^ std::uint64_t(__builtin_bit_cast(std::uint32_t, v))) * 1099511628211ull;
  return hash;
}

TEST(VoipFastMath, LogarithmAndExponentialMatchTheLibraryInEveryWidth) {
  std::vector<float> logInputs;
  for (float x = 1e-30f; x < 1e30f; x *= 1.37f) logInputs.push_back(x);  // every mantissa region
  for (float x : Ramp(0.5f, 2.0f, 1001)) logInputs.push_back(x);          // around the fold at sqrt(2)
  const std::vector<float> expInputs = Ramp(-87.0f, 88.0f, 20003);
  std::uint64_t firstLog = 0, firstExp = 0;
  for (int lanes : dsp::kVectorLaneLimits) {
    // The limit outlasts this loop, which is why the first entry is set again at the end.
    dsp::LimitVectorLanes(lanes);
    std::vector<float> ln = logInputs, e = expInputs;
    VoipLnInPlace(ln.data(), LONG(ln.size()));
    VoipExpInPlace(e.data(), LONG(e.size()));
    // The tolerance is absolute while |ln x| is below 1 and relative beyond: at 1e-30 the
    // logarithm is about -69, which allows 1.4e-5.
    for (std::size_t i = 0; i < ln.size(); ++i)
      ASSERT_NEAR(ln[i], std::log(double(logInputs[i])), 2e-7 * std::max(1.0, std::fabs(std::log(double(logInputs[i])))))
          << logInputs[i];
    for (std::size_t i = 0; i < e.size(); ++i) {
      const double expected = std::exp(double(expInputs[i]));
      ASSERT_NEAR(e[i] / expected, 1.0, 5e-7) << expInputs[i];
    }
    // Zero means no reference yet, so the first width supplies both hashes and later widths have
    // to match it bit for bit.
    if (!firstLog) firstLog = Bits(ln), firstExp = Bits(e);
    EXPECT_EQ(Bits(ln), firstLog) << lanes;
    EXPECT_EQ(Bits(e), firstExp) << lanes;
  }
  dsp::LimitVectorLanes(dsp::kVectorLaneLimits[0]);
}

TEST(VoipFastMath, OutOfRangeInputsStayAtTheLimits) {
  std::vector<float> ln = {0.0f, -1.0f, 1e-45f, 1.0f, 2.0f};
  VoipLnInPlace(ln.data(), LONG(ln.size()));
  // Zero, a negative and a subnormal all come out as the logarithm of the smallest normal float,
  // about -87.34.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(ln[std::size_t(i)], std::log(1.17549435e-38), 1e-4) << i;
  EXPECT_EQ(ln[3], 0.0f);
  EXPECT_NEAR(ln[4], std::log(2.0), 1e-7);
  std::vector<float> e = {-1000.0f, -87.0f, 0.0f, 88.0f, 1000.0f};
  VoipExpInPlace(e.data(), LONG(e.size()));
  // Inputs beyond the range give the same bits as its ends, -87 and 88, so the result neither
  // reaches zero nor overflows to infinity.
  EXPECT_EQ(e[0], e[1]);
  EXPECT_GT(e[0], 0.0f);
  EXPECT_EQ(e[2], 1.0f);
  EXPECT_EQ(e[4], e[3]);
  EXPECT_TRUE(std::isfinite(e[4]));
}

}  // namespace
