/*
 * Checks the conversion from decibels in 16.16 to linear gains. A table holds one entry per whole
 * decibel, scaled so that 262144 is unity, and levels in between are interpolated. The result is
 * cut down to a scale where 1024 is unity.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "driver/engine/fx_db_gain.h"
#include "driver/engine/tests/engine_test_support.h"

namespace {

using fxtest::Db;

TEST(DecibelToGain, TableEntries) {
  EXPECT_EQ(FxDecibelTableEntry(-100), 0);
  EXPECT_EQ(FxDecibelTableEntry(0), 262144);
  EXPECT_EQ(FxDecibelTableEntry(23), 3702882);
  EXPECT_EQ(FxDecibelTableEntry(-6), 131383);  // round(0.501187 x 262144)
  EXPECT_EQ(FxDecibelTableEntry(-99), 3);
}

TEST(DecibelToGain, LevelsGiveQ10Gains) {
  // Levels outside -100 to 23 dB take the end values: 3702882 / 256 truncates to 14464.
  struct Case {
    LONG level;
    LONG gain;
  } cases[] = {
      {Db(0), 1024},         {Db(-100), 0},   {Db(-120), 0},
      {LONG(0x80000000), 0}, {Db(-6), 513},  // 131383 / 256, truncated
      {Db(6), 2043},                         // 523046 / 256
      {Db(23), 14464},       {Db(30), 14464}, {LONG(0x7FFFFFFF), 14464},
      {Db(0.5), 1086},  // half-way: (262144 x 128 + 294130 x 128) / 65536
      {Db(-0.5), 968},  // half-way between -1 dB (233636) and 0 dB
      {Db(-99.5), 0},   // between the zero entry and 3
  };
  for (const auto& c : cases) EXPECT_EQ(FxDecibelToGain(c.level), c.gain) << c.level / 65536.0 << " dB";
}

TEST(DecibelToGain, FollowsTheCurveBetweenWholeDecibels) {
  // 4099 is 3 more than a sixteenth of a decibel, so the fractions keep shifting. Linear
  // interpolation is off by under 0.2 percent, and the added 1 covers truncation.
  for (LONG level = Db(-60); level <= Db(20); level += 4099) {
    double expected = std::pow(10.0, level / 65536.0 / 20.0) * 1024.0;
    EXPECT_NEAR(FxDecibelToGain(level), expected, expected * 0.004 + 1.0) << level / 65536.0 << " dB";
  }
}

}  // namespace
