// The speaker stages in the render pass: the karaoke pitch shift on the mixed lines, bass management's
// distance compensation on the output, and the virtual speaker panner's cross-fade.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "driver/engine/tests/render_test_support.h"

namespace fxrender {
namespace {

enum Channel { L, R, BL, BR, C, LFE, SL, SR };

// Rising zero crossings of interleaved channel `channel` of `count` over its frames [from, from + 48000).
int RisesPerSecond(const std::vector<float>& frames, int count, size_t from, int channel) {
  int rises = 0;
  for (size_t n = from + 1; n < from + 48000; ++n)
    rises += frames[(n - 1) * count + channel] < 0 && frames[n * count + channel] >= 0;
  return rises;
}

TEST_F(RenderTest, KaraokePitchShiftActsOnTheRenderPath) {
  Params().pitchShiftEnable = 1;
  Params().pitchShiftLevel = 12;
  Make({.mode = 1});
  mix->signal = [](int channel, ULONG n) { return channel <= R ? Sine(8000, 200, 48000, n) : 0.0f; };
  std::vector<float> frames;
  for (int block = 0; block < 1200; ++block) {
    const std::vector<float> one = RenderFloat();
    frames.insert(frames.end(), one.begin(), one.end());
  }
  EXPECT_NEAR(RisesPerSecond(frames, 2, 96000, 0), 400, 4);

  // Down an octave, then off: the tone comes back at its own pitch.
  Params().pitchShiftLevel = -12;
  Params().karaokeChangeMask |= kFxPitchShiftLevelChanged;
  frames.clear();
  for (int block = 0; block < 1200; ++block) {
    const std::vector<float> one = RenderFloat();
    frames.insert(frames.end(), one.begin(), one.end());
  }
  EXPECT_NEAR(RisesPerSecond(frames, 2, 96000, 0), 100, 1);
  Params().pitchShiftEnable = 0;
  Params().karaokeChangeMask |= kFxPitchShiftEnableChanged;
  frames.clear();
  for (int block = 0; block < 400; ++block) {
    const std::vector<float> one = RenderFloat();
    frames.insert(frames.end(), one.begin(), one.end());
  }
  EXPECT_EQ(RisesPerSecond(frames, 2, 1000, 0), 200);
}

TEST_F(RenderTest, BassManagementDelaysTheNearerCentreUnlessBypassed) {
  CFxParams& p = Params();
  p.speakerCompensation = 1;
  p.bassChangeMask |= kFxCompensationChanged;
  // 5.1 with the centre 3.43 m nearer than the rest, the LFE as far as the farthest.
  const float angles[] = {-30, 30, -90, 90, 0};
  for (int k = 0; k < 5; ++k) {
    const float d = k == 4 ? 1.0f : 4.43f;
    p.speakerPositionsA[k] = d * std::sin(angles[k] * float(std::numbers::pi) / 180);
    p.speakerPositionsB[k] = d * std::cos(angles[k] * float(std::numbers::pi) / 180);
  }
  p.speakerPositionsA[7] = 4.43f;
  p.bassChangeMask |= kFxSpeakerPositionsChanged;
  Make({.mode = 6});
  mix->signal = [](int channel, ULONG n) {
    return (channel == C || channel == LFE) && n == 0 ? 1000.0f : 0.0f;
  };
  std::vector<float> frames;
  for (int block = 0; block < 5; ++block) {
    const std::vector<float> one = RenderFloat();
    frames.insert(frames.end(), one.begin(), one.end());
  }
  // Interleaved 5.1: front pair, centre, LFE, back pair.
  EXPECT_NEAR(frames[6 * 480 + 2], 1000 / 4.43f, 0.05f);
  EXPECT_NEAR(frames[6 * 0 + 2], 0, 0.05f);
  EXPECT_NEAR(frames[6 * 0 + 3], 1000, 0.05f);  // the LFE at once

  p.bassManagementBypass = 1;
  mix->position = 0;
  const std::vector<float> bypassed = RenderFloat();
  EXPECT_NEAR(bypassed[2], 1000, 0.05f);
}

TEST_F(RenderTest, VirtualSpeakerAngleChangesCrossFadeOverOneBlock) {
  Params().virtualSpeakerEnable = 1;
  Make({.mode = 7});
  mix->signal = [](int channel, ULONG) { return channel == L ? 1000.0f : 0.0f; };
  RenderFloat();
  const std::vector<float> before = RenderFloat();
  EXPECT_NEAR(before[8 * 64 + 0], 1000, 1e-2);

  node->SetVirtualSpeakerChannel(0, 45, 1.0f);  // front left onto the front-right speaker
  const std::vector<float> fading = RenderFloat();
  const std::vector<float> after = RenderFloat();
  for (int i = 1; i < 128; ++i) {
    EXPECT_NEAR(fading[8 * i + 0], 1000 * (1 - i / 128.0f), 1e-2) << i;
    EXPECT_NEAR(fading[8 * i + 1], 1000 * (i / 128.0f), 1e-2) << i;
  }
  EXPECT_NEAR(after[8 * 5 + 0], 0, 1e-2);
  EXPECT_NEAR(after[8 * 5 + 1], 1000, 1e-2);
}

}  // namespace
}  // namespace fxrender
