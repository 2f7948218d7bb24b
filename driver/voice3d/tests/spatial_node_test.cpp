// The 3D node's spatial path as a 3D voice drives it: the azimuth pan law, per-ear delays, the
// cross-fade of a gain change at every 3D rate, the centre and side feeds and the extraction gains.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <cmath>

#include "driver/engine/fx_3d_math.h"
#include "driver/voice3d/tests/voice_test_support.h"

namespace fxvoice {
namespace {

constexpr double kDc = 16384.0;
constexpr ULONG kImpulseAt = 40;

class SpatialNodeTest : public VoiceTest {
 protected:
  // A running 3D mono voice at `rate`, on a node of the engine's outputs.
  CFxVoice3DNode* RunningSpatial(ULONG rate, ULONG panSwitch, std::function<double(ULONG, ULONG)> signal) {
    Params().fixedSwitch = LONG(panSwitch);
    CFxPcmVoice* voice = MakeVoice(Pcm(1, rate, 16), 1);
    EXPECT_NE(voice, nullptr);
    if (!voice) return nullptr;
    streams.back()->signal = std::move(signal);
    EXPECT_EQ(voice->Run(), S_OK);
    EXPECT_EQ(voice->MixingRate(), rate);
    return NodeOf(voice);
  }
  // One spatial-pass block into all eight lines (absent ones are not passed); `word` is the front
  // pair's accumulate word on entry.
  void Pull(CFxVoice3DNode* node, ULONG frames, ULONG word = 0) {
    for (auto& line : out) line.assign(frames, word ? 5.0f : 0.0f);
    std::array<ULONG, 4> words = {word, word, word, word};
    node->PullInterface()->PullEight(out[0].data(), out[1].data(), &words[0], out[4].data(), out[5].data(),
                                     &words[2], out[2].data(), out[3].data(), &words[1], out[6].data(),
                                     out[7].data(), &words[3], frames, 1);
    frontWord = words[0];
  }
  static ULONG FirstNonZero(const std::vector<float>& line) {
    for (ULONG i = 0; i < line.size(); ++i) {
      if (std::fabs(line[i]) > 1.0f) return i;
    }
    return ULONG(line.size());
  }

  std::array<std::vector<float>, 8> out;
  ULONG frontWord = 0;
};

auto Impulse() {
  return [](ULONG frame, ULONG) { return frame == kImpulseAt ? 16384.0 : 0.0; };
}
auto Dc() {
  return [](ULONG, ULONG) { return kDc; };
}

TEST_F(SpatialNodeTest, PanLawSplitsByAzimuth) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxVoice3DNode* node = RunningSpatial(44100, 1, Dc());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->OutputChannels(), 4u) << "the azimuth pan always has a rear pair";
  struct Case {
    LONG azimuth;
    double x;  // the share of the near (right for a >= 0) side
  } cases[] = {{0, 0.5},          {44, 89.0 / 90},  {45, 1.0},  {90, 1.0},         {134, 1.0},
               {135, 1.0},        {136, 89.0 / 90}, {180, 0.5}, {-44, 89.0 / 90},  {-45, 1.0},
               {-90, 1.0},        {-134, 1.0},      {-135, 1.0}, {-179, 46.0 / 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.azimuth);
    node->SetPan(c.azimuth, 0, 0, 0, 0xFFFF, 0xFFFF, 0x10000, 0x8000);
    const ULONG nearGain = ULONG(0xFFFF * c.x);
    const ULONG farGain = ULONG(0xFFFF * (1.0 - c.x));
    const ULONG left = c.azimuth >= 0 ? farGain : nearGain;
    const ULONG right = c.azimuth >= 0 ? nearGain : farGain;
    EXPECT_EQ(node->TargetGain(0), left);
    EXPECT_EQ(node->TargetGain(1), right);
    EXPECT_EQ(node->TargetGain(2), left >> 1);
    EXPECT_EQ(node->TargetGain(3), right >> 1);
  }
}

TEST_F(SpatialNodeTest, EarDelaysMoveTheImpulseOnItsOwnSide) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxVoice3DNode* reference = RunningSpatial(44100, 0, Impulse());
  CFxVoice3DNode* delayed = RunningSpatial(44100, 0, Impulse());
  ASSERT_NE(delayed, nullptr);
  reference->SetPan(0, 0, 0, 0, 0xFFFF, 0xFFFF, 0x10000, 0);
  delayed->SetPan(0, 0, 29, 0, 0xFFFF, 0, 0x10000, 0);
  Pull(reference, 128);
  const ULONG at = FirstNonZero(out[0]);
  ASSERT_LT(at, 128u - 29);
  EXPECT_EQ(FirstNonZero(out[1]), at);
  Pull(delayed, 128);
  EXPECT_EQ(frontWord, 1u);
  EXPECT_EQ(FirstNonZero(out[0]), at + 29);
  EXPECT_EQ(FirstNonZero(out[1]), 128u) << "nothing on output 1";
}

// 0xFFFF to 0x8000 over half a block, continuous at the ramp's end, at every 3D rate.
TEST_F(SpatialNodeTest, GainStepCrossFadesContinuously) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  RunOnePeriod();  // the stages fill their fade tables in their first period
  for (ULONG rate : {11025u, 22050u, 44100u}) {
    SCOPED_TRACE(rate);
    CFxVoice3DNode* node = RunningSpatial(rate, 0, Dc());
    ASSERT_NE(node, nullptr);
    const ULONG block = node->BlockFrames();
    const ULONG ramp = node->RampFrames();
    ASSERT_EQ(ramp, block / 2);
    node->SetPan(0, 0, 0, 0, 0xFFFF, 0xFFFF, 0x10000, 0);
    Pull(node, block);
    const float from = float(kDc) * FxVoiceGain(0xFFFF, 1);
    ASSERT_FLOAT_EQ(out[0][block - 1], from) << "the first block jumps";
    node->SetPan(0, 0, 0, 0, 0x8000, 0x8000, 0x10000, 0);
    Pull(node, block);
    const float to = float(kDc / 2);
    const float step = (from - to) / float(ramp);
    EXPECT_FLOAT_EQ(out[0][0], from);
    for (ULONG i = 1; i < block; ++i) {
      ASSERT_LE(out[0][i], out[0][i - 1]) << i;
      ASSERT_LE(out[0][i - 1] - out[0][i], step * 1.01f) << "no jump at " << i;
    }
    EXPECT_NEAR(out[0][ramp / 2], (from + to) / 2, 1.0);
    for (ULONG i = ramp; i < block; ++i) ASSERT_FLOAT_EQ(out[0][i], to) << i;

    // Every gain by one unit is ignored; a fall from 1 to 0 is not.
    node->SetPan(0, 0, 0, 0, 0x8001, 0x8001, 0x10000, 0);
    EXPECT_EQ(node->RequestedGain(0), 0x8000u);
    node->SetPan(0, 0, 0, 0, 1, 1, 0x10000, 0);
    node->SetPan(0, 0, 0, 0, 0, 0, 0x10000, 0);
    EXPECT_EQ(node->RequestedGain(0), 0u);
  }
}

// The centre extraction on six outputs: the centre line is the mono line 32, 16 or 8 samples late.
TEST_F(SpatialNodeTest, CentreFeedIsDelayedByRate) {
  engineInterface->SetOutputChannels(6);
  ASSERT_EQ(engineInterface->Start(48000, 6, 0), S_OK);
  struct Case {
    ULONG rate, delay;
  } cases[] = {{44100, 32}, {22050, 16}, {11025, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    CFxVoice3DNode* node = RunningSpatial(c.rate, 1, Impulse());
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->OutputChannels(), 6u);
    node->SetPan(0, 0, 0, 0, 0xFFFF, 0xFFFF, 0x10000, 0);
    ULONG left = 0xFFFF / 2, right = 0xFFFF / 2, centre = 0;
    PanGainQ16(0, 0, &left, &right, &centre);
    EXPECT_EQ(node->TargetGain(4), centre);
    EXPECT_EQ(node->TargetGain(0), left);
    // The impulse may fall in a later block at the low rates.
    std::vector<float> front, centreLine;
    const ULONG block = node->BlockFrames();
    for (int b = 0; b < 4; ++b) {
      Pull(node, block);
      front.insert(front.end(), out[0].begin(), out[0].end());
      centreLine.insert(centreLine.end(), out[4].begin(), out[4].end());
    }
    const ULONG at = FirstNonZero(front);
    ASSERT_LT(at + c.delay, front.size());
    EXPECT_EQ(FirstNonZero(centreLine), at + c.delay);
    EXPECT_NEAR(centreLine[at + c.delay] / front[at], double(centre) / double(left), 1e-3);
    for (float v : out[5]) ASSERT_EQ(v, 0.0f) << "the LFE is not fed";
  }
}

// Behind the listener on eight outputs: the side lines both carry this voice's side feed, added to what
// earlier writers left there.
TEST_F(SpatialNodeTest, SideFeedAddsToBothSideLines) {
  engineInterface->SetOutputChannels(8);
  ASSERT_EQ(engineInterface->Start(48000, 7, 0), S_OK);
  CFxVoice3DNode* node = RunningSpatial(44100, 1, Dc());
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->OutputChannels(), 8u);
  node->SetPan(180, 0, 0, 0, 0xFFFF, 0xFFFF, 0x8000, 0x8000);
  const ULONG side = node->TargetGain(6);
  EXPECT_GT(side, 0u);
  EXPECT_EQ(node->TargetGain(7), side);
  Pull(node, 128, 0);
  Pull(node, 128, 1);  // the history is full now
  const float expected = 5.0f + float(kDc) * FxVoiceGain(side, 1);
  EXPECT_FLOAT_EQ(out[6][100], expected);
  EXPECT_FLOAT_EQ(out[7][100], expected);
}

// The property path moves the source while the render path plays it: every block sees one consistent set
// of requested values (run under ThreadSanitizer once to show the hand-over is race-free).
TEST_F(SpatialNodeTest, PanChangesWhilePlayingAreHandedOverWhole) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  RunOnePeriod();
  CFxVoice3DNode* node = RunningSpatial(44100, 0, Dc());
  ASSERT_NE(node, nullptr);
  std::atomic<bool> done{false};
  std::thread mover([&] {
    // Both ears always get the same gain, so any mix of two writes would show as a left/right split.
    for (ULONG i = 0; !done.load(); ++i) {
      const ULONG gain = (i % 2) ? 0xFFFF : 0x2000;
      node->SetPan(0, 0, 0, 0, gain, gain, 0x10000, 0);
    }
  });
  for (int block = 0; block < 2000; ++block) {
    Pull(node, 128);
    for (ULONG i = 0; i < 128; ++i) ASSERT_EQ(out[0][i], out[1][i]) << block << " at " << i;
  }
  done = true;
  mover.join();
}

TEST(ExtractionTables, EndsAndGains) {
  EXPECT_EQ(FxCentreTable(0), 55109u);
  EXPECT_EQ(FxCentreTable(44), 1923u);
  EXPECT_EQ(FxBackTable(0), 46341u);
  EXPECT_EQ(FxBackTable(44), 56u);
  ULONG left = 0xFFFF, right = 0x8000, centre = 0;
  PanGainQ16(50, 0, &left, &right, &centre);
  EXPECT_EQ(centre, 0u);
  EXPECT_EQ(left, 0xFFFFu) << "outside the front sector nothing is taken";
  ULONG fl = 0x4000, fr = 0x4000, c = 0, bl = 0x8000, br = 0x8000, blOut = 0, brOut = 0;
  PanGainQ16FromAngles(180, 0, &fl, &fr, &c, &bl, &br, &blOut, &brOut);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(fl, 0x4000u);
  EXPECT_EQ(bl, 0x4000u) << "the back pair gives half to the sides";
  EXPECT_EQ(blOut, ((0x8000u * 55109u / 65536u) * 55109u >> 17) / 2);
  EXPECT_EQ(brOut, blOut);
}

}  // namespace
}  // namespace fxvoice
