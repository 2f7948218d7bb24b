/*
 * Checks how the panner places each input channel on one or two virtual speakers and how it mixes
 * the work lines in place. Create picks the layout from channel count and mode, Init must succeed
 * before Process accepts a block, and SetChannel prepares a new pan that the next Process call
 * fades to. The tests therefore look at the prepared pan through NewPan, or run one block for the
 * fade and another for the settled level.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "driver/engine/fx_virtual_speaker_panner.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kFrames = 128;
constexpr int kFL = 0, kFR = 1, kC = 4, kLfe = 5;

struct PannerDeleter {
  void operator()(CFxVirtualSpeakerPanner* p) const { delete p; }
};
using Panner = std::unique_ptr<CFxVirtualSpeakerPanner, PannerDeleter>;

Panner Make(ULONG channels, ULONG mode) {
  Panner p(CFxVirtualSpeakerPanner::Create(channels, mode));
  // Create gives null for a layout it does not support, and that is passed on to the caller to
  // test.
  if (p) {
    EXPECT_EQ(p->Init(), 1);
  }
  return p;
}

// Eight work lines of 128 frames.
struct Lines {
  std::vector<float> data = std::vector<float>(8 * kFrames, 0.0f);
  // These point into data, so a copy of the struct would still write to the original's samples.
  float* lines[8];
  Lines() {
    for (int c = 0; c < 8; ++c) lines[c] = data.data() + c * kFrames;
  }
  void Fill(int line, float value) { std::fill(lines[line], lines[line] + kFrames, value); }
  void Clear() { std::fill(data.begin(), data.end(), 0.0f); }
};

class PannerTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(sim::PoolLeakReport(), ""); }
};

TEST_F(PannerTest, SpeakerModesGiveTheSpeakerCountAndTheFold) {
  struct Case {
    ULONG channels, mode, speakers;
    bool fold;
  };
  for (const Case& c : {Case{8, 1, 7, true}, Case{8, 4, 7, true}, Case{8, 3, 4, true}, Case{8, 5, 4, true},
                        Case{8, 6, 5, false}, Case{8, 7, 7, false}, Case{8, 19, 4, false},
                        Case{8, 20, 7, false}, Case{6, 1, 5, true}, Case{6, 20, 5, false}}) {
    Panner p = Make(c.channels, c.mode);
    ASSERT_TRUE(p) << c.mode;
    // One channel, the LFE, is not panned and so does not count as an input.
    EXPECT_EQ(p->Inputs(), c.channels - 1);
    EXPECT_EQ(p->Speakers(), c.speakers) << c.mode;
    EXPECT_EQ(p->Folds(), c.fold) << c.mode;
  }
  EXPECT_FALSE(Panner(CFxVirtualSpeakerPanner::Create(8, 2)));
  EXPECT_FALSE(Panner(CFxVirtualSpeakerPanner::Create(1, 1)));

  Panner seven = Make(8, 7);
  // The order is front, side, centre, rear, with the left speaker of each pair first. Pan indices
  // refer to this order, not to ascending angles.
  const float kSeven[] = {-45, 45, -120, 120, 0, -165, 165};
  for (ULONG k = 0; k < 7; ++k) EXPECT_EQ(seven->SpeakerAngle(k), kSeven[k]);
}

TEST_F(PannerTest, ChannelsOnASpeakerOrBetweenTwoGetConstantPower) {
  Panner p = Make(8, 3);  // speakers at -45, 45, -135, 135
  struct Case {
    ULONG index;
    float angle, gain;
    ULONG lower, upper;
    float lowerGain, upperGain;
  };
  // The squares of the two gains add up to the square of the channel gain. At -15 degrees the
  // channel is a third of the way from -45 to 45, which gives sqrt(2/3) and sqrt(1/3). At 180 the
  // neighbours are 135 and -135 across the back, so lower is 3 and upper is 2.
  const float half = std::sqrt(0.5f);
  for (const Case& c :
       {Case{0, -45, 1, 0, 0, 1, 1e-12f}, Case{1, 45, 0.5f, 1, 1, 0.5f, 0.5e-12f},
        Case{4, 0, 1, 0, 1, half, half}, Case{4, 0, 2, 0, 1, 2 * half, 2 * half},
        Case{2, 180, 1, 3, 2, half, half}, Case{0, -15, 1, 0, 1, std::sqrt(2.0f / 3), std::sqrt(1.0f / 3)},
        Case{0, 10, 0, 0, 1, 1e-12f, 1e-12f}}) {
    ASSERT_EQ(p->SetChannel(c.index, c.angle, c.gain), 1);
    const CFxVirtualSpeakerPanner::Pan& pan = p->NewPan(c.index);
    SCOPED_TRACE(testing::Message() << "angle " << c.angle << " gain " << c.gain);
    EXPECT_EQ(pan.lower, c.lower);
    EXPECT_EQ(pan.upper, c.upper);
    EXPECT_NEAR(pan.lowerGain, c.lowerGain, 1e-6);
    EXPECT_NEAR(pan.upperGain, c.upperGain, 1e-6);
    if (c.upperGain < 1e-9f) {
      // The tolerance of 1e-6 above cannot tell 1e-12 from zero, so this is checked separately.
      EXPECT_GT(pan.upperGain, 0.0f);  // a zero is kept as 1e-12
    }
  }
}

TEST_F(PannerTest, AnglesWrapAndFaultyValuesAreRefused) {
  Panner p = Make(8, 7);
  ASSERT_EQ(p->SetChannel(0, 190, 1), 1);
  EXPECT_EQ(p->ChannelAngle(0), -170);
  ASSERT_EQ(p->SetChannel(1, -540, 1), 1);
  // -540 could end at -180 or 180; the positive end is the one used.
  EXPECT_EQ(p->ChannelAngle(1), 180);
  ASSERT_EQ(p->SetChannel(2, 725, 1), 1);
  EXPECT_FLOAT_EQ(p->ChannelAngle(2), 5);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const CFxVirtualSpeakerPanner::Pan before = p->NewPan(3);
  EXPECT_EQ(p->SetChannel(3, nan, 1), 0);
  EXPECT_EQ(p->SetChannel(3, 30, inf), 0);
  // Finite but far outside any useful angle, and refused like the NaN.
  EXPECT_EQ(p->SetChannel(3, 1e30f, 1), 0);
  EXPECT_EQ(p->SetChannel(8, 30, 1), 0);
  // A refused call changes neither the angle nor the prepared pan.
  EXPECT_EQ(p->ChannelAngle(3), 135);  // the default stays
  EXPECT_EQ(p->NewPan(3).lower, before.lower);
  EXPECT_EQ(p->NewPan(3).lowerGain, before.lowerGain);
}

TEST_F(PannerTest, AChangeCrossFadesOverOneBlockWithoutAStep) {
  Panner p = Make(8, 7);
  Lines w;
  for (ULONG i = 0; i < 7; ++i) p->SetChannel(i, p->ChannelAngle(i), 1);
  w.Fill(kFL, 1000);
  ASSERT_EQ(p->Process(w.lines, kFrames), 1);  // fades in from the set-up

  // Front left moves onto the front-right speaker, the LFE drops to half.
  p->SetChannel(0, 45, 1);
  p->SetChannel(7, 90, 0.5f);
  // Process leaves its output in the same lines, so the input has to be written again before each
  // block.
  w.Clear();
  w.Fill(kFL, 1000);
  w.Fill(kLfe, 100);
  ASSERT_EQ(p->Process(w.lines, kFrames), 1);
  for (ULONG i = 1; i < kFrames; ++i) {
    // The fade is linear in the gains: at frame 64 both fronts are at 500 and the LFE is at 75.
    const float t = float(i) / kFrames;
    EXPECT_NEAR(w.lines[kFL][i], 1000 * (1 - t), 1e-3) << i;
    EXPECT_NEAR(w.lines[kFR][i], 1000 * t, 1e-3) << i;
    EXPECT_NEAR(w.lines[kLfe][i], 100 * (1 - 0.5f * t), 1e-3) << i;
  }
  w.Clear();
  w.Fill(kFL, 1000);
  w.Fill(kLfe, 100);
  ASSERT_EQ(p->Process(w.lines, kFrames), 1);
  // The fade is over after one block, so the first frame of this one already has the final levels.
  EXPECT_NEAR(w.lines[kFL][kFrames - 1], 0, 1e-3);
  EXPECT_NEAR(w.lines[kFR][0], 1000, 1e-3);
  EXPECT_NEAR(w.lines[kLfe][0], 50, 1e-3);
}

TEST_F(PannerTest, FoldLayoutsMoveTheLfeIntoBothFronts) {
  Panner p = Make(8, 1);
  for (ULONG i = 0; i < 8; ++i) p->SetChannel(i, p->ChannelAngle(i), i == 7 ? 2.0f : 1.0f);
  Lines w;
  // The first block still fades to the new gains; the second shows them settled.
  for (int block = 0; block < 2; ++block) {
    w.Clear();
    w.Fill(kLfe, 100);
    w.Fill(kC, 10);
    ASSERT_EQ(p->Process(w.lines, kFrames), 1);
  }
  // Seven speakers: the centre at 0 stays on the centre speaker.
  EXPECT_NEAR(w.lines[kFL][5], 100 * 0.70795f * 2, 1e-3);
  EXPECT_NEAR(w.lines[kFR][5], 100 * 0.70795f * 2, 1e-3);
  EXPECT_EQ(w.lines[kLfe][5], 0.0f);
  EXPECT_NEAR(w.lines[kC][5], 10, 1e-6);
}

TEST_F(PannerTest, RefusesLongBlocksAndLeavesThemAlone) {
  Panner p = Make(8, 7);
  std::vector<float> data(8 * 129, 3.0f);
  float* lines[8];
  for (int c = 0; c < 8; ++c) lines[c] = data.data() + c * 129;
  EXPECT_EQ(p->Process(lines, 129), 0);
  for (float v : data) ASSERT_EQ(v, 3.0f);
  Panner idle(CFxVirtualSpeakerPanner::Create(8, 7));
  // 128 frames would be accepted after Init, so the missing Init is what makes this call answer 0.
  EXPECT_EQ(idle->Process(lines, 128), 0);  // not initialised
}

}  // namespace
