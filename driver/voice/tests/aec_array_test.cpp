/*
 * Tests the microphone array processor with echo cancellation, mostly by running it beside a
 * stand-alone beamformer or a second array that differs in one setting. Signals are a rendered
 * talker in noise, or plain noise copied to the microphones as an echo, and all pass through in
 * hops of 256 samples. Without echo the output must match the beamformer's; with echo, the delay
 * found must lead to one shared delay line. The last test fails each allocation of the constructor
 * in turn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_aec_array.h"
#include "platform/dsp/setup.h"
#include "platform/hw/mic_scene.h"
#include "platform/kernel/pool.h"

namespace {

using voip_test::Db;
using voip_test::Energy;

constexpr LONG kRate = 16000;
// 16 ms at 16 kHz. Both runners use this hop, so the array and the stand-alone beamformer see the
// same blocks.
constexpr LONG kHop = 256;
constexpr float kFullScale = 32768.0f;
constexpr float kSpacing = 40.0f;

class AecArrayTest : public voip_test::PoolTest {
 protected:
  void SetUp() override { dsp::Init(); }
};

std::unique_ptr<CAecArrayProcessor> MakeArray(LONG endFire) {
  std::unique_ptr<CAecArrayProcessor> array(
      new CAecArrayProcessor(endFire, 0, kRate, 32.0f, 16.0f, 32.0f, kSpacing, 0, kFullScale));
  EXPECT_TRUE(array && array->IsValid());
  array->SetPreFilterEnable(0);
  return array;
}

// The beamformer the array embeds, built alike and stand-alone.
std::unique_ptr<CBeamformerBase> MakeBeamformer(LONG endFire) {
  std::unique_ptr<CBeamformerBase> beamformer;
  if (endFire)
    beamformer.reset(new CEndFireBeamformer(kRate, 8.0f, 32.0f, 16.0f, 0, kSpacing, kFullScale));
  else
    beamformer.reset(new CBroadsideBeamformer(kRate, 8.0f, 32.0f, 16.0f, 0, kFullScale));
  EXPECT_TRUE(beamformer && beamformer->IsValid());
  beamformer->SetPreFilterEnable(0);
  beamformer->SetSecondStageEnable(0);
  // A broadside array runs criterion 1 as built, so the stand-alone one must be set to it before
  // their outputs can be compared.
  if (!endFire) beamformer->SetBeamCriteria(1);
  return beamformer;
}

struct Pair {
  std::vector<float> left, right;
};

// A talker in diffuse noise on a pair of the beamformer's geometry, in 16-bit units.
Pair Scene(LONG endFire, double seconds) {
  sim::hw::MicSceneConfig config;
  config.sampleRate = kRate;
  config.array = endFire ? sim::hw::MicArray::kEndFire : sim::hw::MicArray::kBroadside;
  config.spacingMm = kSpacing;
  config.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, -20.0}};
  config.diffuseNoiseDbfs = -40.0;
  sim::hw::MicScene scene(config);
  Pair pair{std::vector<float>(std::size_t(seconds * kRate)),
            std::vector<float>(std::size_t(seconds * kRate))};
  scene.Render(pair.left.data(), pair.right.data(), pair.left.size());
  // The samples are scaled by the same full scale the processors are built with, so that levels
  // keep their meaning inside them.
  for (std::size_t i = 0; i < pair.left.size(); ++i) {
    pair.left[i] *= kFullScale;
    pair.right[i] *= kFullScale;
  }
  return pair;
}

std::vector<float> RunArray(CAecArrayProcessor& array, const std::vector<float>& reference,
                            const Pair& pair) {
  std::vector<float> out(pair.left.size());
  // Only whole hops are run and a remainder stays zero. A 5 s scene has 80000 samples, that is 312
  // hops and 128 samples over; RunBeamformer leaves the same tail, so the outputs still compare.
  for (std::size_t at = 0; at + kHop <= out.size(); at += kHop)
    array.Process(kHop, out.data() + at, reference.data() + at, pair.left.data() + at,
                  pair.right.data() + at);
  return out;
}

std::vector<float> RunBeamformer(CBeamformerBase& beamformer, const Pair& pair) {
  std::vector<float> out(pair.left.size());
  for (std::size_t at = 0; at + kHop <= out.size(); at += kHop)
    beamformer.Process(kHop, out.data() + at, pair.left.data() + at, pair.right.data() + at, nullptr);
  return out;
}

// Energy of a - b against that of b, in dB.
double DifferenceDb(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> d(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
  // The result is relative to b, which must not be silent. The -60 dB used below stands for a
  // millionth of the energy, or a thousandth of the amplitude.
  return Db(Energy(d, 0, d.size()) / Energy(b, 0, b.size()));
}

TEST_F(AecArrayTest, SilentReferenceLeavesTheBeamformerFollowedByTheSpectralStage) {
  for (LONG endFire : {1, 0}) {
    SCOPED_TRACE(endFire);
    const Pair pair = Scene(endFire, 4.0);
    const std::vector<float> silence(pair.left.size(), 0.0f);
    // The temporary beamformer lives until the end of this statement, long enough for the run, and
    // the output is returned by value.
    const std::vector<float> beamformed = RunBeamformer(*MakeBeamformer(endFire), pair);

    // Without the spectral stage both cancellers only pre- and de-emphasise their microphones.
    auto plain = MakeArray(endFire);
    plain->SetSecondStageEnable(0);
    EXPECT_LT(DifferenceDb(RunArray(*plain, silence, pair), beamformed), -60.0);
    // A silent reference gives nothing to learn from, so no update may have happened.
    EXPECT_EQ(plain->LeftCanceller().Canceller().UpdateCount(), 0);
    EXPECT_EQ(plain->RightCanceller().Canceller().UpdateCount(), 0);

    // The spectral stage keeps the talker.
    auto staged = MakeArray(endFire);
    staged->SetSecondStageEnable(1);
    const std::vector<float> out = RunArray(*staged, silence, pair);
    // The first second is left out so that the start of the run does not count; 3 dB allows about
    // a factor of two in energy.
    EXPECT_NEAR(Db(Energy(out, kRate, out.size()) / Energy(beamformed, kRate, beamformed.size())), 0.0, 3.0);
  }
}

// The residual-echo analysis follows the beamformer, which scales the quieter microphone in place once
// matching has decided: with microphone 0 at 0.7 of microphone 1 the analysed left power carries the
// matching gain squared against an array that does not match.
TEST_F(AecArrayTest, EchoGainAnalysisSeesTheMatchedLeftMicrophone) {
  for (LONG endFire : {1, 0}) {
    SCOPED_TRACE(endFire);
    Pair pair = Scene(endFire, 6.0);
    for (float& s : pair.left) s *= 0.7f;
    const std::vector<float> silence(pair.left.size(), 0.0f);
    auto matched = MakeArray(endFire);
    auto plain = MakeArray(endFire);
    // The only setting in which the two arrays differ, so the ratio of their left powers shows the
    // matching gain alone.
    plain->SetMicMatchingEnable(0);
    matched->SetSecondStageEnable(1);
    plain->SetSecondStageEnable(1);
    RunArray(*matched, silence, pair);
    RunArray(*plain, silence, pair);
    // The cast gives both branches a common type; without it the conditional would join two
    // different beamformer classes.
    const CBeamformerBase& beamformer =
        endFire ? static_cast<CBeamformerBase&>(*matched->EndFire()) : *matched->Broadside();
    // Until matching has settled on microphone 0 the left channel is not the one being scaled and
    // the ratio below says nothing.
    ASSERT_EQ(beamformer.MatchingState(), CBeamformerBase::kScalingMic0);
    const double gain = beamformer.MatchingGain();
    // Undoing a factor of 0.7 takes about 1 / 0.7 = 1.43, or 2.04 in power. The lower bound keeps
    // the test from passing with a gain near 1, where both arrays would agree anyway.
    ASSERT_GT(gain, 1.2);
    double matchedPower = 0.0, plainPower = 0.0;
    // Window / 2 + 1 is the number of distinct bins in the spectrum of a real signal.
    for (LONG k = 0; k < matched->Window() / 2 + 1; ++k) {
      matchedPower += matched->LeftPower()[k];
      plainPower += plain->LeftPower()[k];
    }
    ASSERT_GT(plainPower, 0.0);
    EXPECT_NEAR(matchedPower / plainPower, gain * gain, 0.01 * gain * gain);
  }
}

TEST_F(AecArrayTest, BeamCriteriaSetTheStagesOfEachBeamformer) {
  struct Case {
    LONG endFire, criterion;
    BeamPostFilterThresholds thresholds;
    LONG mode;
    bool levelStage;
  };
  for (const Case& c :
       {Case{0, 0, {0.6f, 1.8f, 0.03f}, 0, false}, Case{0, 2, {1.0f, 2.0f, 0.04f}, 1, true},
        Case{0, 1, {1.0f, 2.0f, 0.04f}, 0, true}, Case{1, 0, {0.5f, 1.2f, 0.03f}, 0, false},
        Case{1, 2, {1.0f, 2.0f, 0.05f}, 0, false}, Case{1, 3, {0.8f, 1.5f, 0.04f}, 0, false}}) {
    SCOPED_TRACE(testing::Message() << "end-fire " << c.endFire << ", criterion " << c.criterion);
    auto array = MakeArray(c.endFire);
    EXPECT_TRUE(array->SetBeamCriteria(c.criterion));
    const BeamPostFilterThresholds t = array->PostFilter().Thresholds();
    // Exact comparison works because the thresholds are expected as the very same float constants,
    // with no arithmetic in between.
    EXPECT_EQ(t.omegaLow, c.thresholds.omegaLow);
    EXPECT_EQ(t.omegaHigh, c.thresholds.omegaHigh);
    EXPECT_EQ(t.presence, c.thresholds.presence);
    EXPECT_EQ(array->PostFilter().Mode(), c.mode);
    if (!c.endFire) {
      EXPECT_EQ(array->Broadside()->LevelStageEnabled(), c.levelStage);
    }
  }
  // As built, the broadside array runs criterion 1.
  auto array = MakeArray(0);
  // Criterion 0 would show no level stage and an upper threshold of 1.8.
  EXPECT_TRUE(array->Broadside()->LevelStageEnabled());
  EXPECT_EQ(array->PostFilter().Thresholds().omegaHigh, 2.0f);
}

TEST_F(AecArrayTest, EstimationWithoutEchoStaysWithThePlainBeamformer) {
  const Pair pair = Scene(1, 5.0);
  // Noise unrelated to the microphones: there is no echo in them to find, so the estimation has to
  // stay open, with no delay line and a level of 0.
  const std::vector<float> reference = voip_test::WhiteNoise(pair.left.size(), 3000.0, 21);
  auto array = MakeArray(1);
  array->SetAecControl(1);
  const std::vector<float> out = RunArray(*array, reference, pair);
  EXPECT_TRUE(array->EstimationActive());
  EXPECT_EQ(array->LeftCanceller().State(), CEchoCanceller::kEstimating);
  EXPECT_EQ(array->DelayLine(), nullptr);
  float level = 1.0f;
  EXPECT_TRUE(array->GetAecLevel(&level));
  EXPECT_EQ(level, 0.0f);
  // The beamformer with its own post-filter.
  auto beamformer = MakeBeamformer(1);
  beamformer->SetSecondStageEnable(1);
  // Compared sample for sample without tolerance: while the delay is being estimated, the
  // cancellers must not touch the signal at all.
  EXPECT_EQ(out, RunBeamformer(*beamformer, pair));
}

TEST_F(AecArrayTest, EstimatedDelayBuildsOneLineForBothCancellers) {
  const std::size_t count = 8 * kRate;
  const std::vector<float> reference = voip_test::WhiteNoise(count, 3000.0, 23);
  Pair pair{std::vector<float>(count), std::vector<float>(count)};
  // Starts at 170, the longer of the two delays, so that neither index runs below zero.
  for (std::size_t i = 170; i < count; ++i) {
    pair.left[i] = 0.5f * reference[i - 160];
    pair.right[i] = 0.4f * reference[i - 170];
  }
  auto array = MakeArray(1);
  std::size_t liveAfterFirst = 0;
  for (int round = 0; round < 2; ++round) {
    array->SetAecControl(1);
    RunArray(*array, reference, pair);
    EXPECT_EQ(array->LeftCanceller().State(), CEchoCanceller::kDelayRunning);
    ASSERT_NE(array->DelayLine(), nullptr);
    // The left echo comes after 160 samples, so the delay used stays 48 samples, or 3 ms, ahead of
    // it. 112 samples are 7 ms, the figure GetAecLevel gives below.
    EXPECT_EQ(array->LeftCanceller().DelaySamples(), 112);
    float level = 0.0f;
    array->GetAecLevel(&level);
    EXPECT_EQ(level, 7.0f);
    // A second estimation replaces the line.
    if (round == 0) liveAfterFirst = sim::PoolLiveCount(kAecTag);
    EXPECT_EQ(sim::PoolLiveCount(kAecTag), liveAfterFirst);
  }
}

TEST_F(AecArrayTest, AnyFailedAllocationMakesItInvalidAndLeaksNothing) {
  for (LONG endFire : {1, 0}) {
    // Each pass fails a later allocation, and the partly built array is destroyed at the end of
    // the pass. The loop ends when nth exceeds the number of allocations the constructor makes,
    // since nothing fails then.
    for (unsigned nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "end-fire " << endFire << ", allocation " << nth << " fails");
      sim::PoolFailNthAllocation(nth);
      std::unique_ptr<CAecArrayProcessor> array(
          new CAecArrayProcessor(endFire, 0, kRate, 32.0f, 16.0f, 32.0f, kSpacing, 0, kFullScale));
      // Disarm before going on, so that an injection not used up cannot hit an allocation outside
      // the constructor.
      sim::PoolResetInjection();
      if (array && array->IsValid()) break;
      // Stops the loop if the array never becomes valid, which would otherwise run without end.
      ASSERT_LT(nth, 400u);
    }
  }
}

}  // namespace
