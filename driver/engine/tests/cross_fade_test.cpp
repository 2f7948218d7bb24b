// The switched stages through the render pass, with processors that halve their lines: the dry periods
// after a switch-on, the one cross-fade period, and the fade from the extrapolated last sample after a
// switch-off; the rates the processors are made for.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "driver/engine/tests/render_test_support.h"

namespace fxrender {
namespace {

enum class Stage { kVirtualBass, kAdaptiveVolume, kVirtualSurround };

constexpr double kAmplitude = 8000.0;
constexpr ULONG kFrames = 128;

// Two cycles a period, so every period starts on a peak: a switch without a fade would jump by half the
// amplitude.
float Tone(ULONG n) { return float(kAmplitude * std::cos(2.0 * std::numbers::pi * double(n) / 64.0)); }

class CrossFadeTest : public RenderTest {
 protected:
  void Switch(Stage stage, bool on) {
    switch (stage) {
      case Stage::kVirtualBass:
        engine->SetVirtualBassEnable(on);
        break;
      case Stage::kAdaptiveVolume:
        engine->SetAdaptiveVolumeEnable(on);
        break;
      case Stage::kVirtualSurround:
        if (on) Params().virtualSurroundBlocks = 0;
        Params().surroundEffectEnable = on;
        break;
    }
  }

  // The left output of the next period.
  std::vector<float> Left() {
    const std::vector<float> frames = RenderFloat();
    std::vector<float> left;
    for (size_t i = 0; i < frames.size(); i += 2) left.push_back(frames[i]);
    return left;
  }
};

TEST_F(CrossFadeTest, SwitchOnStaysDryThenFadesAndSwitchOffFadesFromTheExtrapolatedEnd) {
  struct Case {
    Stage stage;
    LONG dryPeriods;
  } cases[] = {{Stage::kVirtualBass, 4}, {Stage::kAdaptiveVolume, 12}, {Stage::kVirtualSurround, 12}};
  SetFxRenderProcessorMakers(&MakeScalingVirtualBass, &MakeScalingAdaptiveVolume);
  Params().surroundChain = new CFxOwningEffectHandle(new ScalingChain);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << int(c.stage));
    Make({.mode = 1});
    mix->signal = [](int channel, ULONG n) { return channel <= 1 ? Tone(n) : 0.0f; };
    Switch(c.stage, true);
    std::vector<float> all;
    ULONG n0 = 0;
    for (LONG period = 0; period < c.dryPeriods + 3; ++period, n0 += kFrames) {
      const std::vector<float> left = Left();
      for (ULONG i = 0; i < kFrames; ++i) {
        const float dry = Tone(n0 + i);
        const float w = float(i) / float(kFrames);
        const float expected = period < c.dryPeriods    ? dry
                               : period == c.dryPeriods ? (1.0f - w) * dry + w * kProcessorGain * dry
                                                        : kProcessorGain * dry;
        ASSERT_NEAR(left[i], expected, 0.01f) << "period " << period << ", frame " << i;
      }
      all.insert(all.end(), left.begin(), left.end());
    }

    Switch(c.stage, false);
    const float held = 2.0f * all[all.size() - 1] - all[all.size() - 2];
    const std::vector<float> fade = Left();
    EXPECT_FLOAT_EQ(fade[0], held);
    for (ULONG i = 0; i < kFrames; ++i) {
      const float w = float(i) / float(kFrames);
      ASSERT_NEAR(fade[i], (1.0f - w) * held + w * Tone(n0 + i), 0.01f) << i;
    }
    all.insert(all.end(), fade.begin(), fade.end());
    n0 += kFrames;
    const std::vector<float> after = Left();
    for (ULONG i = 0; i < kFrames; ++i) ASSERT_NEAR(after[i], Tone(n0 + i), 0.01f) << i;
    all.insert(all.end(), after.begin(), after.end());

    std::vector<float> tone;
    for (ULONG n = 0; n < all.size(); ++n) tone.push_back(Tone(n));
    EXPECT_LE(LargestStep(all), LargestStep(tone));
  }
}

// Virtual bass works on the work lines, so it is made for the processing rate; adaptive volume for the
// output rate. Without a processor a stage is left out and asked for again the next period; values reach
// a processor only when they differ from its own.
TEST_F(CrossFadeTest, ProcessorsAreMadeForTheirRatesWhenFirstNeeded) {
  Make({.mode = 3, .outputRate = 96000});
  mix->signal = [](int channel, ULONG n) { return channel == 0 ? Tone(n) : 0.0f; };
  engine->SetVirtualBassEnable(1);
  engine->SetAdaptiveVolumeEnable(1);
  RenderFloat();
  EXPECT_EQ(Params().virtualBassBlocks, 0) << "nothing ran without a processor";
  SetFxRenderProcessorMakers(&MakeScalingVirtualBass, &MakeScalingAdaptiveVolume);
  for (int period = 0; period < 3; ++period) RenderFloat();
  EXPECT_EQ(virtualBassLog.made, 1);
  EXPECT_EQ(virtualBassLog.rate, 48000u);
  EXPECT_EQ(virtualBassLog.channels, 4u);
  EXPECT_EQ(virtualBassLog.valueWrites, 3);
  EXPECT_EQ(adaptiveVolumeLog.made, 1);
  EXPECT_EQ(adaptiveVolumeLog.rate, 96000u);
  EXPECT_EQ(adaptiveVolumeLog.channels, 4u);
  EXPECT_EQ(adaptiveVolumeLog.valueWrites, 2) << "the target level compares by its whole part";
  EXPECT_EQ(Params().virtualBassBlocks, 3);
  EXPECT_EQ(Params().adaptiveVolumeBlocks, 3);
}

}  // namespace
}  // namespace fxrender
