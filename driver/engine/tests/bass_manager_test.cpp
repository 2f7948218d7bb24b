/*
 * Tests the bass manager through the parameter block it reads. Helpers write speaker positions,
 * switches or delays into the parameters and set the matching change bits; the manager takes them
 * up in Process, or at once when a test calls ApplyChanges. Run feeds generated signals block by
 * block and keeps every output line, so impulses show delay and gain, and tones show where the
 * bass goes. The fixture also checks after each test that the pool holds no leaked memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/engine/fx_bass_manager.h"
#include "driver/engine/fx_params.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kFrames = 128;
constexpr ULONG kRate = 48000;
// Line numbers in 5.1. With seven mains, 5 and 6 are main speakers as well, which the tests place
// at -135 and 135 degrees.
constexpr int kFL = 0, kFR = 1, kBL = 2, kBR = 3, kC = 4, kLfe = 5;

// Standard angles by main channel of the 5.1 layout.
constexpr float kFiveAngles[] = {-30, 30, -90, 90, 0};

class BassManagerTest : public testing::Test {
 protected:
  void TearDown() override {
    // The manager has to go before the leak report; left to the fixture's destructor, its memory
    // would still be counted.
    manager.reset();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // mains 2, 4, 5, 7; the LFE output with it.
  CFxBassManager* Make(ULONG mains, bool lfe) {
    // A second call in a test replaces the manager but keeps `params`, so the tests call Switch
    // again after each Make to raise the change bits for the new one.
    manager.reset(new CFxBassManager(&params, mains, lfe, 100.0, kRate, 0, 0));
    EXPECT_EQ(manager->Init(), 1);
    return manager.get();
  }

  // Speaker k at `angle` degrees and `distance` metres; the LFE's x is its distance.
  void Place(int k, float angle, float distance) {
    // 0 degrees is straight ahead and positive angles are to the right: -90 at 2 m gives x = -2
    // and y of almost 0.
    const double a = angle * std::numbers::pi / 180;
    params.speakerPositionsA[k] = float(distance * std::sin(a));
    params.speakerPositionsB[k] = float(distance * std::cos(a));
    params.bassChangeMask |= kFxSpeakerPositionsChanged;
  }
  void PlaceFive(const float* distances, float lfeDistance) {
    for (int k = 0; k < 5; ++k) Place(k, kFiveAngles[k], distances[k]);
    // The LFE's distance sits at index 7 in every layout. The Place calls above have already set
    // the change bit.
    params.speakerPositionsA[7] = lfeDistance;
  }
  void Switch(LONG bass, LONG compensation) {
    params.bassEnable = bass;
    params.speakerCompensation = compensation;
    params.bassChangeMask |= kFxBassSwitchChanged | kFxCompensationChanged;
  }

  // Runs `blocks` blocks; input(line, n) gives the samples, the output of every line is kept.
  std::vector<std::vector<float>> Run(int blocks, const std::function<float(int, ULONG)>& input) {
    std::vector<std::vector<float>> out(8);
    std::vector<float> data(8 * kFrames);
    float* lines[8];
    for (int c = 0; c < 8; ++c) lines[c] = data.data() + c * kFrames;
    for (int b = 0; b < blocks; ++b) {
      // Process works in place, so the lines are filled afresh for each block. The sample number
      // runs on across blocks, which keeps a tone continuous.
      for (int c = 0; c < 8; ++c)
        for (ULONG i = 0; i < kFrames; ++i) lines[c][i] = input(c, b * kFrames + i);
      EXPECT_EQ(manager->Process(lines, kFrames), 1);
      for (int c = 0; c < 8; ++c) out[c].insert(out[c].end(), lines[c], lines[c] + kFrames);
    }
    return out;
  }

  CFxParams params{nullptr};
  std::unique_ptr<CFxBassManager> manager;
};

// A single sample of 1000 at time 0: the index where it comes out is the delay in samples, its
// height over 1000 the gain.
auto Impulse(int line) {
  return [line](int c, ULONG n) { return c == line && n == 0 ? 1000.0f : 0.0f; };
}

auto Tone(int line, double hertz) {
  return [line, hertz](int c, ULONG n) {
    return c == line ? float(1000 * std::sin(2 * std::numbers::pi * hertz * n / kRate)) : 0.0f;
  };
}

// `from` skips the filters' settling time: the tone tests run 40 blocks, 5120 samples, and measure
// the second half.
double Peak(const std::vector<float>& x, size_t from) {
  double peak = 0;
  for (size_t i = from; i < x.size(); ++i) peak = std::max(peak, double(std::fabs(x[i])));
  return peak;
}

TEST_F(BassManagerTest, OnlyTheFourLayoutsAreMade) {
  for (ULONG mains : {2u, 4u, 5u, 7u}) {
    CFxBassManager m(&params, mains, 1, 100.0, kRate, 0, 0);
    EXPECT_EQ(m.Init(), 1) << mains;
    // 20 ms at 48 kHz is 960 samples, and the line has one more than that longest delay.
    EXPECT_EQ(m.LineLength(), 961u);
  }
  for (ULONG mains : {0u, 3u, 6u, 8u}) {
    CFxBassManager m(&params, mains, 1, 100.0, kRate, 0, 0);
    EXPECT_EQ(m.Init(), 0) << mains;
  }
}

TEST_F(BassManagerTest, EverythingOffPassesTheBuffersUnchanged) {
  Make(7, true);
  // Each line has its own offset and a changing pattern, so swapped lines or shifted samples would
  // fail the exact comparison.
  const auto input = [](int c, ULONG n) { return float(c * 100 + n % 17); };
  const auto out = Run(3, input);
  for (int c = 0; c < 8; ++c)
    for (ULONG n = 0; n < out[c].size(); ++n) ASSERT_EQ(out[c][n], input(c, n)) << c << " " << n;

  std::vector<float> data(8 * 129, 7.0f);
  float* lines[8];
  for (int c = 0; c < 8; ++c) lines[c] = data.data() + c * 129;
  Switch(1, 1);
  // 129 frames is one more than the block the manager is used with. It must refuse and leave the
  // buffers alone, even with both switches on.
  EXPECT_EQ(manager->Process(lines, 129), 0);
  for (float v : data) ASSERT_EQ(v, 7.0f);
}

TEST_F(BassManagerTest, SmallSpeakersBassGoesToTheLfeOrTheLargeSpeakers) {
  // 5.1: the fronts are large by default, the rest small.
  Make(5, true);
  Switch(1, 0);
  auto low = Run(40, Tone(kBL, 30));
  EXPECT_LT(Peak(low[kBL], 2560), 60);
  // The 30 Hz tone lies well below the 100 Hz corner, so it leaves the small speaker and reaches
  // the LFE at 0.316, which is -10 dB.
  EXPECT_NEAR(Peak(low[kLfe], 2560), 1000 * 0.31622776, 15);
  EXPECT_LT(Peak(low[kFL], 2560), 1);
  // 3000 Hz lies far above the corner and has to stay in its own speaker at full level.
  auto high = Run(40, Tone(kBL, 3000));
  EXPECT_NEAR(Peak(high[kBL], 2560), 1000, 10);
  EXPECT_LT(Peak(high[kLfe], 2560), 5);

  // Quad without an LFE: the back pair's bass reaches both large fronts.
  Make(4, false);
  Switch(1, 0);
  low = Run(40, Tone(kBL, 30));
  // With no LFE line, each large front takes the bass at 0.596, about -4.5 dB.
  EXPECT_NEAR(Peak(low[kFL], 2560), 1000 * 0.5956621, 20);
  EXPECT_NEAR(Peak(low[kFR], 2560), 1000 * 0.5956621, 20);
  EXPECT_LT(Peak(low[kBL], 2560), 60);
}

TEST_F(BassManagerTest, ANearerSpeakerIsDelayedAndAttenuatedButTheLfeNeverIs) {
  Make(5, true);
  Switch(0, 1);
  const float distances[] = {4.43f, 4.43f, 4.43f, 4.43f, 1.0f};
  PlaceFive(distances, 4.43f);
  auto out = Run(6, Impulse(kC));
  // The centre is 3.43 m nearer than the rest. At 343 m/s that is 10 ms, or 480 samples at 48 kHz.
  EXPECT_EQ(manager->Delay(kC), 480u);
  for (int k : {kFL, kFR, kBL, kBR}) EXPECT_EQ(manager->Delay(k), 0u);
  // The gain is the speaker's distance over the farthest one's: 1 / 4.43, about 0.226.
  EXPECT_NEAR(manager->CompensationGain(kC), 1.0 / 4.43, 1e-6);
  for (ULONG n = 0; n < out[kC].size(); ++n) {
    // Six blocks are 768 samples, enough for the impulse to come out at 480. Everything around it
    // must be silent, so a delay spread over several samples fails.
    if (n == 480) {
      EXPECT_NEAR(out[kC][n], 1000 / 4.43, 1e-3);
    } else {
      ASSERT_NEAR(out[kC][n], 0, 1e-6) << n;
    }
  }

  out = Run(6, Impulse(kLfe));
  EXPECT_NEAR(out[kLfe][0], 1000, 1e-3);
  EXPECT_NEAR(Peak(out[kLfe], 1), 0, 1e-6);

  // Through the crossover too: the LFE is its low band, sample for sample.
  Make(5, true);
  Switch(1, 1);
  PlaceFive(distances, 4.43f);
  out = Run(6, Impulse(kLfe));
  // A splitter run on its own with the same corner and rate gives the reference; its high band is
  // not compared.
  CFxPhaseSplitter alone;
  alone.Init(100.0f, float(kRate));
  std::vector<float> impulse(out[kLfe].size(), 0.0f), high(impulse.size()), low(impulse.size());
  impulse[0] = 1000;
  alone.Process(impulse.data(), high.data(), low.data(), ULONG(impulse.size()));
  for (size_t n = 0; n < low.size(); ++n) ASSERT_NEAR(out[kLfe][n], low[n], 1e-3) << n;
}

TEST_F(BassManagerTest, SpreadsUpToTwentyMillisecondsOfSoundAreAccepted) {
  Make(5, true);
  Switch(0, 1);
  const float accepted[] = {7.86f, 7.86f, 7.86f, 7.86f, 1.0f};
  PlaceFive(accepted, 7.86f);
  manager->ApplyChanges(params.bassChangeMask);
  EXPECT_FLOAT_EQ(manager->Distance(kC), 1.0f);
  // The spread of 6.86 m is exactly 20 ms, 960 samples, the longest delay the line can give.
  EXPECT_EQ(manager->Delay(kC), 960u);

  const float refused[] = {7.87f, 7.87f, 7.87f, 7.87f, 1.0f};
  PlaceFive(refused, 7.87f);
  manager->ApplyChanges(params.bassChangeMask);
  // 6.87 m would need about 961 samples. The update is refused and the earlier distance stays in
  // force.
  EXPECT_FLOAT_EQ(manager->Distance(kFL), 7.86f);

  // A speaker at the listener's place refuses the update; one straight to the left is at -90.
  const float near[] = {2, 2, 2, 2, 2};
  PlaceFive(near, 2);
  // At the origin a speaker has no direction and its distance is 0, so the good positions given
  // with it are dropped too.
  params.speakerPositionsA[kC] = params.speakerPositionsB[kC] = 0;
  manager->ApplyChanges(params.bassChangeMask);
  EXPECT_FLOAT_EQ(manager->Distance(kFL), 7.86f);
  PlaceFive(near, 2);
  // Written by hand because Place would leave a tiny nonzero y from the cosine; this checks the
  // angle with y exactly 0.
  params.speakerPositionsA[kBL] = -2;
  params.speakerPositionsB[kBL] = 0;
  manager->ApplyChanges(params.bassChangeMask);
  EXPECT_FLOAT_EQ(manager->Angle(kBL), -90);
  EXPECT_FLOAT_EQ(manager->Distance(kBL), 2);
}

TEST_F(BassManagerTest, SpeakersAwayFromTheirAnglesAreRePanned) {
  Make(5, true);
  Switch(0, 1);
  const float distances[] = {2, 2, 2, 2, 2};
  PlaceFive(distances, 2);
  Place(kFL, -60, 2);  // front left stands at -60: -30 lies between it and the centre at 0
  manager->ApplyChanges(params.bassChangeMask);
  ASSERT_FALSE(manager->StandardPlacement());
  // The front left signal belongs at -30, half-way between the speakers at -60 and 0, so it is
  // shared equally between them.
  const CFxBassManager::Pan& pan = manager->PanOf(kFL);
  EXPECT_EQ(pan.lower, ULONG(kFL));
  EXPECT_EQ(pan.upper, ULONG(kC));
  EXPECT_NEAR(pan.lowerGain, 0.5, 1e-5);  // half-way: acos(0) / pi
  EXPECT_NEAR(pan.upperGain, 0.5, 1e-5);

  // All speakers are equally far, so there is no delay and both halves of the impulse come out at
  // sample 0.
  const auto out = Run(2, Impulse(kFL));
  EXPECT_NEAR(out[kFL][0], 500, 0.1);
  EXPECT_NEAR(out[kC][0], 500, 0.1);
}

TEST_F(BassManagerTest, DelaysAndPositionsReplaceEachOther) {
  Make(7, true);
  Switch(0, 1);
  // Front left at -45 instead of -30; the centre 1 m nearer.
  const float angles[] = {-45, 30, -90, 90, 0, -135, 135};
  for (int k = 0; k < 7; ++k) Place(k, angles[k], k == 4 ? 1.0f : 2.0f);
  manager->ApplyChanges(params.bassChangeMask);
  ASSERT_FALSE(manager->StandardPlacement());
  EXPECT_EQ(manager->Delay(4), 140u);  // 1 m at 48 kHz
  EXPECT_LT(manager->CompensationGain(4), 1.0f);

  // Manual delays drop the gains and the re-pan; 50 ms is more than the line holds.
  params.bassDelays = FxBassDelays{5, 50, -3};
  params.bassChangeMask |= kFxDelaysChanged;
  // Ten blocks are 1280 samples, longer than the largest delay of 960, so a delayed impulse would
  // still show up.
  const auto out = Run(10, Impulse(kFL));
  EXPECT_TRUE(manager->StandardPlacement());
  // 5 ms is 240 samples. 50 ms would be 2400 and is cut to 960, and the negative value counts as
  // 0.
  EXPECT_EQ(manager->Delay(4), 240u);
  EXPECT_EQ(manager->Delay(2), 960u);
  EXPECT_EQ(manager->Delay(3), 960u);
  EXPECT_EQ(manager->Delay(5), 0u);
  EXPECT_EQ(manager->Delay(0), 0u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(manager->CompensationGain(k), 1.0f) << k;
  EXPECT_NEAR(out[kFL][0], 1000, 1e-3);  // the fronts are not delayed
  EXPECT_NEAR(Peak(out[kFL], 1), 0, 1e-6);
  EXPECT_NEAR(Peak(out[kBL], 0), 0, 1e-6);

  // Positions again: every speaker 3 m away, so no delay is left.
  for (int k = 0; k < 7; ++k) Place(k, angles[k], 3.0f);
  // Equal distances need no compensation, so the zeros below show that the manual 240 and 960 were
  // replaced rather than kept.
  manager->ApplyChanges(params.bassChangeMask);
  EXPECT_EQ(manager->Delay(4), 0u);
  EXPECT_EQ(manager->Delay(2), 0u);
}

TEST_F(BassManagerTest, CornerAndGainOutsideTheirRangesAreIgnored) {
  Make(5, true);
  struct Case {
    LONG corner;
    float db;
    float expectCorner, expectGain;
  };
  // The cases build on one another: a refused value must leave the one before it in force. 39 and
  // 1001 are refused and 40 and 1000 taken; 13 and -12.5 dB are refused and -12 taken. 6 dB is a
  // factor of 1.995.
  for (const Case& c :
       {Case{80, 6, 80, 1.9952623f}, Case{39, 13, 80, 1.9952623f}, Case{1001, -12.5f, 80, 1.9952623f},
        Case{1000, -12, 1000, 0.25118864f}, Case{40, 0, 40, 1}}) {
    params.bassCornerFrequency = c.corner;
    params.bassGain = c.db;
    params.bassChangeMask |= kFxBassCornerChanged | kFxBassGainChanged;
    manager->ApplyChanges(params.bassChangeMask);
    EXPECT_EQ(manager->Corner(), c.expectCorner) << c.corner;
    EXPECT_NEAR(manager->BassGain(), c.expectGain, 1e-6) << c.db;
    // The change bits are cleared for refused values as well, so a bad value is not tried again at
    // every block.
    EXPECT_EQ(params.bassChangeMask & (kFxBassCornerChanged | kFxBassGainChanged), 0u);
  }
}

}  // namespace
