// The surround effect switched on through its engine interface and run by the render pass on a headphone
// endpoint: twelve dry periods, one cross-fade period, then the chain's own output for the same input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/effects/fx_engine_processors.h"
#include "driver/effects/fx_surround_chain.h"
#include "driver/engine/tests/render_test_support.h"

namespace {

using fxrender::RenderTest;

constexpr ULONG kFrames = 128;
constexpr int kDryPeriods = 12;

// Independent noise on the six 5.1 positions of the mix (front pair, surround pair, centre, LFE).
float MixSignal(int channel, ULONG n) {
  if (channel > 5) return 0.0f;
  uint32_t s = (n + 1) * 2654435761u + uint32_t(channel) * 40503u;
  s ^= s >> 13;
  s *= 0x5bd1e995u;
  s ^= s >> 15;
  return (float(s >> 8) / 8388608.0f - 1.0f) * 3000.0f;
}

class SurroundRenderTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    FxRegisterRenderEffects();
  }
};

TEST_F(SurroundRenderTest, EnabledChainReachesTheOutputAfterTheDryPeriodsAndTheFade) {
  Make({.mode = 1, .inputChannels = 6});
  mix->signal = &MixSignal;
  IFxSfxEffect* sfxEffect = engine;
  ASSERT_EQ(sfxEffect->Enable(1), S_OK);
  ASSERT_NE(FxSurroundChainOf(Params().surroundChain), nullptr);

  // The same chain, made and set up as the enable does, on the same input in the render pass's scale.
  CFxSurroundChainHandle reference;
  reference.SetEnabledB(1);
  reference.SetEnabledA(1);
  const WAVEFORMATEXTENSIBLE format = FxSurroundChainFormat(48000);
  ASSERT_EQ(reference.SetFormat(&format), 0);
  reference.SetMode(1);

  double largestError = 0;
  double wetPeak = 0;
  ULONG firstWet = 0;
  for (int period = 0; period < kDryPeriods + 8; ++period) {
    const ULONG n0 = ULONG(period) * kFrames;
    const std::vector<float> out = RenderFloat();
    ASSERT_EQ(out.size(), 2 * kFrames);
    // The chain's order: FL, FR, C, LFE, SL, SR from mix positions 0, 1, 4, 5, 2, 3.
    std::vector<float> lines[6];
    const int positions[6] = {0, 1, 4, 5, 2, 3};
    float* p[6];
    for (int c = 0; c < 6; ++c) {
      lines[c].resize(kFrames);
      for (ULONG i = 0; i < kFrames; ++i) lines[c][i] = MixSignal(positions[c], n0 + i) / 32768.0f;
      p[c] = lines[c].data();
    }
    ASSERT_EQ(reference.ProcessInPlace(p, kFrames), kFrames);
    for (ULONG i = 0; i < kFrames && !firstWet; ++i) {
      if (std::fabs(lines[0][i]) > 1e-6f) firstWet = n0 + i;  // above the transforms' rounding
    }
    if (period <= kDryPeriods) continue;
    for (ULONG i = 0; i < kFrames; ++i) {
      for (int c = 0; c < 2; ++c) {
        const double wet = lines[c][i] * 62732.0;
        wetPeak = std::max(wetPeak, std::fabs(wet));
        largestError = std::max(largestError, std::fabs(out[2 * i + c] - wet));
      }
    }
  }
  // Within 1e-4 of full scale (16-bit scale here).
  EXPECT_LT(largestError, 1e-4 * 32768.0);
  EXPECT_GT(wetPeak, 1000.0);
  // The chain's buffered paths, 511 frames in the convolver and 767 in the room filter, then the onset of
  // the filters themselves.
  EXPECT_GE(firstWet, 511u + 767u);
  EXPECT_LE(firstWet, 511u + 767u + 32u);
}

}  // namespace
