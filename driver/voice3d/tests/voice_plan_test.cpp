/*
 * Pins the figures a voice is planned with: mixing rate, conversion buffer length, step base and
 * interaural delay. Each test feeds one planning function fixed inputs and compares exact results,
 * so a changed rounding or bound fails a named case.
 */
#include "driver/voice3d/fx_voice_plan.h"

#include <gtest/gtest.h>

namespace {

TEST(VoicePlanTest, MixingRateOfSource) {
  struct Case {
    ULONG sourceRate;
    bool capsAt44k;
    ULONG rateClass;
    ULONG expected;
  };
  const Case cases[] = {
      {48000, true, 6, 44100},   // 3D voice
      {48000, false, 6, 48000},  // 2D voice
      {96000, false, 5, 96000},
      {96000, false, 4, 48000},
      {192000, false, 5, 96000},
      {192000, false, 6, 192000},
      {16000, false, 6, 22050},
      {8000, true, 6, 11025},
      {32000, false, 6, 44100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FxChooseMixingRate(c.sourceRate, c.capsAt44k, c.rateClass), c.expected)
        << c.sourceRate << " caps " << c.capsAt44k << " class " << c.rateClass;
  }
}

TEST(VoicePlanTest, ConversionBufferHoldsAPullAtTheFastestStep) {
  struct Case {
    ULONG mixingRate, maxSourceRate, expected;
  };
  const Case cases[] = {
      {11025, 192000, 336},     // ten 32-frame periods
      {48000, 192000, 1040},    // the maximum source rate is the bound: 1024 + 16
      {192000, 192000, 1040},
      {44100, 192000, 573},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FxConversionBufferFrames(c.mixingRate, c.maxSourceRate), c.expected) << c.mixingRate;
  }
}

// The step is 16.16 fixed point, 0x10000 being 1.0. The first case rises from 32 to 148, as 148 /
// 65536 × 44100 is about 100 Hz; the third falls to 0x8555, about 100 kHz at 192 kHz. A source
// rate of 0 leaves the step alone.
TEST(VoicePlanTest, StepBaseKeepsTheEffectiveRateAudible) {
  struct Case {
    ULONG stepBase, sourceRate, expected;
  };
  const Case cases[] = {
      {32, 44100, 148},                  // about 100 Hz
      {0x10000, 44100, 0x10000},
      {0x596A4, 192000, 0x8555},         // 192 kHz × 5.6 wraps a 32-bit product below the bound
      {0x10000, 0, 0x10000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FxClampStepBase(c.stepBase, c.sourceRate), c.expected) << c.stepBase << " at " << c.sourceRate;
  }
}

// The delay is in frames and ignores the azimuth's sign: 29 frames at 44100 Hz is about 0.66 ms.
// It is 0 both at 0 and at 180 degrees.
TEST(VoicePlanTest, InterauralDelayByAzimuth) {
  EXPECT_EQ(FxInterauralDelay(44100, 90), 29u);
  EXPECT_EQ(FxInterauralDelay(44100, -90), 29u);
  EXPECT_EQ(FxInterauralDelay(22050, 87), 15u);
  EXPECT_EQ(FxInterauralDelay(11025, 180), 0u);
  EXPECT_EQ(FxInterauralDelay(44100, 0), 0u);
}

}  // namespace
