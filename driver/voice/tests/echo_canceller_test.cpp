/*
 * Drives a whole CEchoCanceller, and a CEchoDelayEstimator by itself, with synthetic references
 * and microphones at 16 kHz, and checks output, states and pool use. Signals go in by hops of 256
 * samples (16 ms) and come out one hop late, so comparisons of output with microphone shift one
 * window by kHop. Delay estimation has a fixed order: SetAecControl(1) starts it, Process calls
 * feed it until a delay is found, and one more Process either puts a delay line in place or ends
 * without one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_echo_canceller.h"
#include "platform/dsp/setup.h"
#include "platform/hw/mic_scene.h"
#include "platform/kernel/pool.h"

namespace {

using voip_test::Db;
using voip_test::Energy;

constexpr LONG kRate = 16000;
constexpr LONG kHop = 256;
constexpr float kFullScale = 32768.0f;

class EchoCancellerTest : public voip_test::PoolTest {
 protected:
  void SetUp() override { dsp::Init(); }
};

// The sixth constructor argument is the half-rate switch; it stays 0 here, and only the allocation
// test at the end builds cancellers with 1.
std::unique_ptr<CEchoCanceller> MakeCanceller(LONG aecMode = 0) {
  std::unique_ptr<CEchoCanceller> canceller(
      new CEchoCanceller(aecMode, kRate, 32.0f, 16.0f, 32.0f, 0, kFullScale));
  EXPECT_TRUE(canceller && canceller->IsValid());
  return canceller;
}

// A speech-like signal from the scene at 16 kHz, scaled to 16-bit full scale.
std::vector<float> Speech(std::size_t count, ULONG seed, double levelDbfs = -20.0) {
  sim::hw::MicSceneConfig config;
  config.sampleRate = kRate;
  config.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, levelDbfs}};
  config.seed = seed;
  sim::hw::MicScene scene(config);
  // Render fills two microphones, so both buffers must exist although only the first is returned.
  std::vector<float> mic0(count), mic1(count);
  scene.Render(mic0.data(), mic1.data(), count);
  for (float& v : mic0) v *= kFullScale;
  return mic0;
}

// Runs whole frames of reference and microphone through the canceller; the output lags by one hop.
std::vector<float> RunFrames(CEchoCanceller& canceller, const std::vector<float>& reference,
                             const std::vector<float>& microphone) {
  // A tail shorter than a hop is never processed and stays zero: 16000 samples give 62 hops, or
  // 15872 samples, and leave 128 zeros. The microphone's size alone bounds the loop, so the
  // reference must be at least as long.
  std::vector<float> out(microphone.size());
  for (std::size_t at = 0; at + kHop <= microphone.size(); at += kHop)
    canceller.Process(kHop, out.data() + at, reference.data() + at, microphone.data() + at, nullptr);
  return out;
}

// x delayed by `samples`, zeros before.
std::vector<float> Delayed(const std::vector<float>& x, std::size_t samples) {
  // The length is kept, so the last `samples` values of x drop out; `samples` must not exceed
  // x.size(), or the copied range would end before it begins.
  std::vector<float> y(x.size());
  std::copy(x.begin(), x.end() - std::ptrdiff_t(samples), y.begin() + std::ptrdiff_t(samples));
  return y;
}

bool AllTapsZero(CEchoCanceller& canceller) {
  const CAdaptiveFir& fir = canceller.Canceller().Fir();
  for (LONG k = 0; k < fir.TapCount(); ++k)
    if (fir.Taps()[k] != 0.0f) return false;
  return true;
}

// Both energy windows hold 31744 samples and skip the first second. The output window ends at
// 47744, short of the 47872 samples that 187 whole hops produce, so the unwritten tail does not
// count.
TEST_F(EchoCancellerTest, SilentReferenceStopsAdaptationAndPassesTheMicrophone) {
  auto canceller = MakeCanceller();
  const std::vector<float> microphone = Speech(3 * kRate, 3);
  const std::vector<float> reference(microphone.size(), 0.0f);
  const std::vector<float> out = RunFrames(*canceller, reference, microphone);
  EXPECT_EQ(canceller->Canceller().UpdateCount(), 0);
  EXPECT_TRUE(AllTapsZero(*canceller));
  // A near-end talker without echo passes the residual suppressor within 3 dB.
  EXPECT_NEAR(
      Db(Energy(out, kRate, 3 * kRate - kHop) / Energy(microphone, kRate - kHop, 3 * kRate - 2 * kHop)), 0.0,
      3.0);
}

// The path spans 40 + 472 = 512 samples, or 32 ms at 16 kHz. Energy is measured over the second
// half of the six seconds, which leaves three seconds to adapt; 20 dB means at most a hundredth of
// the echo's energy remains.
TEST_F(EchoCancellerTest, CancelsAnEchoPathOfTheFilterLength) {
  for (LONG mode : {0, 1}) {
    SCOPED_TRACE(mode);
    auto canceller = MakeCanceller(mode);
    canceller->SetAecMode(mode);
    const std::vector<float> reference = Speech(6 * kRate, 5);
    const std::vector<float> microphone =
        voip_test::Convolve(voip_test::DecayingPath(40, 472, 0.5, 9), reference);
    const std::vector<float> out = RunFrames(*canceller, reference, microphone);
    const double erle =
        Db(Energy(microphone, 3 * kRate, 6 * kRate - kHop) / Energy(out, 3 * kRate + kHop, 6 * kRate));
    EXPECT_GE(erle, 20.0);
  }
}

TEST_F(EchoCancellerTest, DelayEstimatorFindsTheBulkDelayInNineBlocks) {
  CVoipWorkspace workspace;
  CEchoDelayEstimator estimator(kRate, kFullScale, workspace);
  ASSERT_TRUE(estimator.IsValid());
  // 40 samples at 4 kHz: 10 ms.
  const std::vector<float> reference = voip_test::WhiteNoise(10 * kRate, 3000.0, 7);
  const std::vector<float> microphone = Delayed(reference, 160);
  float result = 0.0f;
  LONG frames = 0;
  // A result of 0 means no estimate yet, so the loop stops at the first other value. The increment
  // also runs after that last call, so frames counts every call made: 144 calls of 256 samples are
  // nine blocks of 4096 samples, 256 ms each.
  for (std::size_t at = 0; at + kHop <= reference.size() && result == 0.0f; at += kHop, ++frames)
    result = estimator.Estimate(reference.data() + at, microphone.data() + at);
  EXPECT_EQ(result, 10.0f);
  EXPECT_EQ(frames, 9 * 16);
  for (LONG i = 0; i < estimator.EstimateCount(); ++i) EXPECT_EQ(estimator.Estimates()[i], 10.0f);
}

// A delay of 160 samples (10 ms) gets a line of 112 samples, which is 7 ms and also the level; the
// other 48 samples are left to the adaptive filter. Delays of 80 and 64 samples (5 and 4 ms) get
// no line, and the level is the delay itself in milliseconds.
struct DelayCase {
  std::size_t microphoneDelay;  // samples at 16 kHz
  float level;                  // GetAecLevel once the estimation has ended
  LONG delaySamples;            // of the line, 0 for none
};

TEST_F(EchoCancellerTest, DelayEstimationEndsInALineOrWithoutOne) {
  for (const DelayCase& c : {DelayCase{160, 7.0f, 112}, DelayCase{80, 5.0f, 0}, DelayCase{64, 4.0f, 0}}) {
    SCOPED_TRACE(c.microphoneDelay);
    auto canceller = MakeCanceller();
    canceller->SetAecControl(1);
    canceller->SetPreFilterEnable(0);  // so that the microphone comes out as it went in
    const std::vector<float> reference = voip_test::WhiteNoise(12 * kRate, 3000.0, 11);
    const std::vector<float> microphone = Delayed(reference, c.microphoneDelay);
    std::vector<float> out(kHop);
    std::size_t at = 0;
    float level = 0.0f;
    // While estimating the microphone passes unchanged and no level is known.
    for (; at + kHop <= reference.size() && canceller->State() == CEchoCanceller::kEstimating; at += kHop) {
      canceller->GetAecLevel(&level);
      ASSERT_EQ(level, 0.0f);
      canceller->Process(kHop, out.data(), reference.data() + at, microphone.data() + at, nullptr);
      // The first output hop has no earlier input to compare with; from the second on, each must
      // equal the microphone hop before it, bit for bit.
      if (at >= kHop) {
        ASSERT_EQ(out, std::vector<float>(microphone.begin() + std::ptrdiff_t(at - kHop),
                                          microphone.begin() + std::ptrdiff_t(at)));
      }
    }
    // Running out of reference would also end the loop, but with the state still kEstimating,
    // which fails here.
    ASSERT_EQ(canceller->State(), CEchoCanceller::kDelayFound);
    canceller->GetAecLevel(&level);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(canceller->DelaySamples(), c.delaySamples);
    // The level and the line's length are known already in kDelayFound; it takes this call to
    // create the line or to end the estimation.
    canceller->Process(kHop, out.data(), reference.data() + at, microphone.data() + at, nullptr);
    if (c.delaySamples > 0) {
      EXPECT_EQ(canceller->State(), CEchoCanceller::kDelayRunning);
      EXPECT_TRUE(canceller->EstimationActive());
      ASSERT_NE(canceller->DelayLine(), nullptr);
      EXPECT_EQ(sim::PoolLiveCount(kAecTag), 1u);
    } else {
      EXPECT_FALSE(canceller->EstimationActive());
      EXPECT_EQ(canceller->DelayLine(), nullptr);
    }
  }
}

TEST_F(EchoCancellerTest, RepeatedEstimationReplacesTheLineAndAFailedLineEndsTheEstimation) {
  auto canceller = MakeCanceller();
  const std::vector<float> reference = voip_test::WhiteNoise(8 * kRate, 3000.0, 13);
  const std::vector<float> microphone = Delayed(reference, 160);
  const auto estimate = [&] {
    canceller->SetAecControl(1);
    std::vector<float> out(kHop);
    for (std::size_t at = 0; at + kHop <= reference.size(); at += kHop) {
      canceller->Process(kHop, out.data(), reference.data() + at, microphone.data() + at, nullptr);
      // Both conditions are needed: EstimationActive stays true while a line runs, and an
      // estimation that ends without a line does not reach kDelayRunning.
      if (canceller->State() == CEchoCanceller::kDelayRunning || !canceller->EstimationActive()) return;
    }
  };
  estimate();
  ASSERT_NE(canceller->DelayLine(), nullptr);
  estimate();
  ASSERT_NE(canceller->DelayLine(), nullptr);
  EXPECT_EQ(sim::PoolLiveCount(kAecTag), 1u);  // the first line is gone

  // Only allocations under kSampTag fail, while a live line is counted under kAecTag. The final
  // count of 0 therefore shows that the old line was freed and nothing of the failed one was left
  // behind.
  sim::PoolFailAll(kSampTag, true);
  estimate();
  sim::PoolResetInjection();
  EXPECT_EQ(canceller->DelayLine(), nullptr);
  EXPECT_FALSE(canceller->EstimationActive());
  float level = 0.0f;
  canceller->GetAecLevel(&level);
  EXPECT_EQ(level, 7.0f);
  // It runs on, cancelling against the undelayed reference.
  std::vector<float> out(kHop);
  canceller->Process(kHop, out.data(), reference.data(), microphone.data(), nullptr);
  EXPECT_EQ(sim::PoolLiveCount(kAecTag), 0u);
}

// With a silent reference mode 0 makes no updates, so a positive count shows that these modes
// adapt regardless. The second stage and the pre-filter are switched off because either could
// alter the samples and spoil the exact comparison.
TEST_F(EchoCancellerTest, ModesTwoAndThreeSkipEmphasisAndTheDetectorAndCanSwitchToModeZero) {
  const std::vector<float> microphone = Speech(kRate, 17);
  const std::vector<float> reference(microphone.size(), 0.0f);
  for (LONG mode : {2, 3}) {
    SCOPED_TRACE(mode);
    auto canceller = MakeCanceller(mode);
    canceller->SetSecondStageEnable(0);
    canceller->SetPreFilterEnable(0);
    std::vector<float> out = RunFrames(*canceller, reference, microphone);
    // The mask stays 1 and nothing is emphasised: the canceller passes the microphone exactly.
    EXPECT_GT(canceller->Canceller().UpdateCount(), 0);
    // Rounds down to whole hops, 62 * 256 = 15872, to keep out the 128 samples that RunFrames
    // leaves at zero.
    const std::ptrdiff_t processed = kRate / kHop * kHop;
    EXPECT_TRUE(std::equal(out.begin() + kHop, out.begin() + processed, microphone.begin()));
    // The engine applies mode 0 to every processor it creates.
    canceller->SetAecMode(0);
    const LONG updates = canceller->Canceller().UpdateCount();
    out = RunFrames(*canceller, reference, microphone);
    EXPECT_EQ(canceller->Canceller().UpdateCount(), updates);
    EXPECT_NEAR(Db(Energy(out, kRate / 2, kRate) / Energy(microphone, kRate / 2 - kHop, kRate - kHop)), 0.0,
                0.1);
  }
}

TEST_F(EchoCancellerTest, AnyFailedAllocationMakesItInvalidAndLeaksNothing) {
  for (LONG halfRate : {0, 1}) {
    // Moves the failure one allocation further each time until construction succeeds, which means
    // nth has passed the last allocation and each one before it has been tried.
    for (unsigned nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "half rate " << halfRate << ", allocation " << nth << " fails");
      sim::PoolFailNthAllocation(nth);
      std::unique_ptr<CEchoCanceller> canceller(
          new CEchoCanceller(0, kRate, 32.0f, 16.0f, 32.0f, halfRate, kFullScale));
      // When nth lies beyond the last allocation the injection has not fired yet, so it must be
      // cleared before anything else allocates.
      sim::PoolResetInjection();
      if (canceller && canceller->IsValid()) {
        EXPECT_EQ(canceller->InnerHop(), halfRate ? kHop / 2 : kHop);
        break;
      }
      // Keeps the loop finite if construction never succeeds.
      ASSERT_LT(nth, 200u);
    }
  }
}

}  // namespace
