/*
 * Puts the SSE control word into round-toward-zero, does the same arithmetic before and inside a
 * FloatControlGuard scope, and compares the results and the control word left once the scope ends.
 */
#include "platform/dsp/float_control.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

namespace {

TEST(FloatControlGuard, FlushesDenormalsRoundsToNearestAndRestoresTheControlWord) {
  const unsigned original = _mm_getcsr();
  const unsigned before = (original & ~_MM_ROUND_MASK) | _MM_ROUND_TOWARD_ZERO;
  _mm_setcsr(before);
  // Volatile stops the compiler folding the arithmetic, which would ignore the run-time mode.
  // 0x1.8p-24 is 0.75 of the 2^-23 step above 1: truncation gives 1, nearest gives 1 + 2^-23.
  volatile float tiny = 1e-30f, small = 1e-10f, denormal = 1e-40f, one = 1.0f, threeQuarterUlp = 0x1.8p-24f;
  const float denormalProductOutside = tiny * small;
  const float sumOutside = one + threeQuarterUlp;

  float product, denormalInput, sum;
  {
    dsp::FloatControlGuard guard;
    product = tiny * small;
    denormalInput = denormal * one;
    sum = one + threeQuarterUlp;
  }
  const unsigned after = _mm_getcsr();
  _mm_setcsr(original);

  EXPECT_NE(denormalProductOutside, 0.0f);
  EXPECT_EQ(sumOutside, 1.0f);
  EXPECT_EQ(product, 0.0f);
  EXPECT_EQ(denormalInput, 0.0f);
  EXPECT_EQ(sum, 1.0f + 0x1p-23f);
  constexpr unsigned kExceptionFlags = 0x3F;  // raised by the sums above, not part of the control
  EXPECT_EQ(after & ~kExceptionFlags, before & ~kExceptionFlags);
}

}  // namespace
