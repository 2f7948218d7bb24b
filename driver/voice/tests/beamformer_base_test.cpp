/*
 * Exercises what the beamformers share in CBeamformerBase: gain matching of the two microphones,
 * the adaptive canceller that removes the reference from the primary, the mask that steers its
 * adaptation, and the buffering around whole frames. A minimal subclass supplies the four hooks,
 * so each stage has a simple, predictable input. Process also accepts blocks that do not match the
 * inner hop, while ProcessFrame runs one hop directly. The sample-by-sample comparisons therefore
 * use ProcessFrame or feed exactly one hop per call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_beamformer_base.h"
#include "driver/voice/voip_iir_filter.h"
#include "platform/dsp/vector_ops.h"
#include "platform/hw/mic_scene.h"

namespace {

using voip_test::Db;
using voip_test::Energy;
using BeamformerBaseTest = voip_test::PoolTest;

// The plainest beamformer: microphone 0 is the primary, microphone 1 the reference, one mask value for
// the whole frame. It keeps copies of the microphones from before and after gain matching.
class TestBeamformer : public CBeamformerBase {
 public:
  // The fixed arguments give a 32 ms frame, a 16 ms hop and a full scale of 32768, so the tests
  // work with samples in the range of 16-bit audio.
  TestBeamformer(LONG rate, float cancellerMs, LONG halfRate)
      : CBeamformerBase(rate, cancellerMs, 32.0f, 16.0f, halfRate, 32768.0f) {}

  // Set by a test before it processes: matching makes FormPrimary call MatchMicGains, filtered is
  // handed on to that call, and mask fills the whole update mask, where 1 lets the canceller adapt
  // and 0 freezes it.
  bool matching = false, filtered = false;
  float mask = 1.0f;
  int postFilterCalls = 0;
  // Overwritten in each frame, so they describe only the latest one; they stay empty while
  // matching is false.
  std::vector<float> before[2], after[2];

  LONG InnerHopSize() const { return innerHop_; }
  float CancellerMs() const { return cancellerMs_; }

 protected:
  void FormPrimary(float* mic0, float* mic1, LONG n) override {
    // Matching works in place, so one copy is taken on each side of the call. The primary is
    // copied from microphone 0 only after that and so carries the matched gain.
    if (matching) {
      before[0].assign(mic0, mic0 + n);
      before[1].assign(mic1, mic1 + n);
      MatchMicGains(mic0, mic1, n, filtered);
      after[0].assign(mic0, mic0 + n);
      after[1].assign(mic1, mic1 + n);
    }
    dsp::Copy(mic0, Primary(), std::size_t(n));
  }
  void FormReference(float*, float* mic1, LONG n) override { dsp::Copy(mic1, Reference(), std::size_t(n)); }
  void ControlAdaptation(float*, float*, LONG n) override { dsp::Set(mask, UpdateMask(), std::size_t(n)); }
  // Leaves the output untouched, so a test sees the canceller's result alone; the count tells
  // whether the second stage ran.
  void PostFilter(float*, const float*, const float*, LONG) override { ++postFilterCalls; }
};

std::unique_ptr<TestBeamformer> MakeBeamformer(LONG rate = 16000, float cancellerMs = 8.0f,
                                               LONG halfRate = 0) {
  return std::unique_ptr<TestBeamformer>(new TestBeamformer(rate, cancellerMs, halfRate));
}

TEST_F(BeamformerBaseTest, MatchingFiltersHaveTheirStatedResponses) {
  struct Case {
    LONG rate;
    double hz, lowDb, highDb;
  };
  const Case cases[] = {
      {8000, 300, -0.1, 0.1},     {8000, 800, -0.5, 0.1},     {8000, 1000, -7.0, -6.0},
      {8000, 1500, -100, -19.9},  {8000, 2500, -100, -19.9},  {8000, 3500, -100, -19.9},
      {16000, 300, -0.1, 0.1},    {16000, 800, -0.5, 0.1},    {16000, 1000, -7.5, -6.5},
      {16000, 1500, -100, -19.9}, {16000, 3000, -100, -19.9}, {16000, 4000, -100, -19.9},
      {16000, 6000, -100, -19.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate << " Hz");
    CVoipIirFilter filter;
    ASSERT_TRUE(CBeamformerBase::InitMatchingFilter(filter, c.rate));
    // Three seconds of tone, so that the filter's start-up has died out before the last second is
    // measured.
    std::vector<float> x(std::size_t(3 * c.rate));
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = float(1000.0 * std::sin(2 * std::numbers::pi * c.hz * i / c.rate));
    filter.Filter(x.data(), LONG(x.size()));
    // One second holds a whole number of cycles of each of these frequencies, so the correlation
    // comes to amplitude x rate / 2. The factor 2 / rate below restores the amplitude, and 1000 is
    // that of the input.
    std::complex<double> sum = 0.0;  // the tone over the last second
    for (std::size_t i = x.size() - std::size_t(c.rate); i < x.size(); ++i)
      sum += double(x[i]) * std::polar(1.0, -2 * std::numbers::pi * c.hz * double(i) / c.rate);
    const double db = 20.0 * std::log10(2.0 * std::abs(sum) / c.rate / 1000.0);
    EXPECT_GE(db, c.lowDb);
    EXPECT_LE(db, c.highDb);
  }
}

// Lengths are time x inner rate: at 16 kHz, 8 ms are 128 taps, 32 ms a frame of 512 and 16 ms a
// hop of 256, and half rate halves them. The 6 ms of the last row would be 48 taps at 8 kHz and
// are raised to 64.
TEST_F(BeamformerBaseTest, PartsFollowTheInnerRate) {
  struct Case {
    LONG halfRate;
    float cancellerMs;
    LONG taps, frame, hop;
    float usedMs;
  };
  const Case cases[] = {
      {0, 8.0f, 128, 512, 256, 8.0f},  // end-fire
      {0, 6.0f, 96, 512, 256, 6.0f},   // broadside
      {1, 8.0f, 64, 256, 128, 8.0f},
      {1, 6.0f, 64, 256, 128, 8.0f},  // at least 8 ms at 8 kHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cancellerMs << " ms, half rate " << c.halfRate);
    auto b = MakeBeamformer(16000, c.cancellerMs, c.halfRate);
    ASSERT_TRUE(b && b->IsValid());
    EXPECT_EQ(b->CancellerMs(), c.usedMs);
    EXPECT_EQ(b->Canceller().TapCount(), c.taps);
    EXPECT_EQ(b->DelayEstimator().Length(), c.frame);
    EXPECT_EQ(b->InnerHopSize(), c.hop);
    // The mask holds one value for each sample of a hop.
    EXPECT_EQ(b->Canceller().MaskLength(), c.hop);
    // It serves the beamformer slots of the engine.
    EXPECT_TRUE(b->ForwardParameter(1));
    EXPECT_TRUE(b->SetBeamCriteria(2));
    EXPECT_TRUE(b->SetMicMatchingEnable(1));
    EXPECT_TRUE(b->SetSecondStageEnable(1));
  }
}

// A talker ahead of an end-fire pair in diffuse noise, through the processor's blocks: matching decides
// once, from three seconds of frames with microphone 0 above the energy threshold, and only for a
// plausible mismatch.
TEST_F(BeamformerBaseTest, MatchingScalesTheQuieterMicrophoneAfterThreeSecondsOfActivity) {
  struct Case {
    const char* name;
    double mic0Db, mic1Db, talkerDbfs;
    bool filtered;
    LONG state;
  };
  // 3.0103 dB is an amplitude ratio of sqrt(2), the gain expected below; 6.0206 dB is a ratio of
  // 2.
  const Case cases[] = {
      {"microphone 1 3 dB down", 0.0, -3.0103, -20.0, false, CBeamformerBase::kScalingMic1},
      {"the same, measured low-passed", 0.0, -3.0103, -20.0, true, CBeamformerBase::kScalingMic1},
      {"microphone 0 3 dB down", -3.0103, 0.0, -20.0, false, CBeamformerBase::kScalingMic0},
      {"6 dB is implausible", 0.0, -6.0206, -20.0, false, CBeamformerBase::kMeasuring},
      {"too quiet to count", 0.0, -3.0103, -65.0, false, CBeamformerBase::kMeasuring},
  };
  // The block equals the inner hop, so each Process call runs one frame and the before and after
  // copies belong to that call.
  constexpr LONG kRate = 16000, kHop = 256;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::hw::MicSceneConfig config;
    config.sampleRate = kRate;
    config.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, c.talkerDbfs}};
    config.diffuseNoiseDbfs = c.talkerDbfs - 40.0;  // below the threshold: pauses do not count
    config.micGainDb[0] = c.mic0Db;
    config.micGainDb[1] = c.mic1Db;
    sim::hw::MicScene scene(config);
    auto b = MakeBeamformer();
    ASSERT_TRUE(b && b->IsValid());
    b->matching = true;
    b->filtered = c.filtered;

    std::vector<float> mic0(kHop), mic1(kHop), out(kHop);
    LONG decidedAt = -1;
    for (LONG at = 0; at < 8 * kRate; at += kHop) {
      scene.Render(mic0.data(), mic1.data(), kHop);
      for (LONG i = 0; i < kHop; ++i) mic0[i] *= 32768.0f, mic1[i] *= 32768.0f;
      // Read before Process, so that the frame in which the decision falls is left out of the
      // sample check; the gain is checked from the next frame on.
      const bool wasMeasuring = b->MatchingState() == CBeamformerBase::kMeasuring;
      b->Process(kHop, out.data(), mic0.data(), mic1.data(), nullptr);
      if (wasMeasuring && b->MatchingState() != CBeamformerBase::kMeasuring) decidedAt = at + kHop;
      if (!wasMeasuring) {  // the decided gain on the quieter microphone, the other one untouched
        const int quieter = c.state == CBeamformerBase::kScalingMic0 ? 0 : 1;
        for (LONG i = 0; i < kHop; ++i) {
          ASSERT_FLOAT_EQ(b->after[quieter][i], b->before[quieter][i] * b->MatchingGain());
          ASSERT_EQ(b->after[1 - quieter][i], b->before[1 - quieter][i]);
        }
      }
    }
    EXPECT_EQ(b->MatchingState(), c.state);
    if (c.state == CBeamformerBase::kMeasuring) {
      EXPECT_EQ(b->MatchingGain(), 1.0f);
      EXPECT_EQ(b->after[1], b->before[1]);
    } else {
      EXPECT_NEAR(b->MatchingGain(), std::sqrt(2.0), 0.005);
      EXPECT_GT(decidedAt, 3 * kRate);  // the pauses between syllables did not count
      EXPECT_LT(decidedAt, 5 * kRate);
    }
  }
}

TEST_F(BeamformerBaseTest, MatchingDisabledLeavesTheMicrophonesAlone) {
  auto b = MakeBeamformer();
  ASSERT_TRUE(b && b->IsValid());
  // Keeps the probe calling MatchMicGains, so the switch has to take effect inside that call.
  // Without it both copies would stay empty and compare equal whatever happened.
  b->matching = true;
  b->SetMicMatchingEnable(0);
  std::vector<float> mic0 = voip_test::WhiteNoise(256, 3000, 1), mic1(256), out(256);
  for (std::size_t i = 0; i < 256; ++i) mic1[i] = 0.5f * mic0[i];
  for (int frame = 0; frame < 400; ++frame) b->Process(256, out.data(), mic0.data(), mic1.data(), nullptr);
  EXPECT_EQ(b->MatchingState(), CBeamformerBase::kMeasuring);
  EXPECT_EQ(b->after[1], b->before[1]);
}

// Microphone 0 hears microphone 1's white noise through a random 64-tap path.
struct LeakyPair {
  std::vector<float> mic0, mic1;
};
// The path and the signal use different seeds and so are unrelated. The path's 64 taps fit into
// the canceller's 128, which can therefore model it in full.
LeakyPair MakeLeakyPair(std::size_t count) {
  LeakyPair pair;
  pair.mic1 = voip_test::WhiteNoise(count, 3000.0, 11);
  pair.mic0 = voip_test::Convolve(voip_test::WhiteNoise(64, 0.25, 12), pair.mic1);
  return pair;
}

TEST_F(BeamformerBaseTest, CancelsWhatLeaksFromTheReferenceIntoThePrimary) {
  constexpr LONG kRate = 16000, kBlock = 160;  // blocks that do not line up with the frames
  auto b = MakeBeamformer();
  ASSERT_TRUE(b && b->IsValid());
  // With the second stage off PostFilter must not be called at all, which the count at the end
  // checks.
  b->SetSecondStageEnable(0);
  const LeakyPair pair = MakeLeakyPair(3 * kRate);
  std::vector<float> out(pair.mic0.size());
  for (std::size_t at = 0; at < out.size(); at += kBlock)
    b->Process(kBlock, out.data() + at, pair.mic0.data() + at, pair.mic1.data() + at, nullptr);
  // Only the last half second counts, after 2.5 s of adaptation. Buffering may delay the output
  // against the input, but the noise is steady, so the energies can be compared without aligning
  // them. 20 dB leaves at most 1 / 100 of the energy.
  const std::size_t from = out.size() - kRate / 2;
  EXPECT_GE(Db(Energy(pair.mic0, from, out.size()) / Energy(out, from, out.size())), 20.0);
  EXPECT_EQ(b->postFilterCalls, 0);
}

TEST_F(BeamformerBaseTest, AZeroMaskFreezesTheCanceller) {
  constexpr LONG kRate = 16000;
  auto b = MakeBeamformer();
  ASSERT_TRUE(b && b->IsValid());
  const LONG hop = b->InnerHopSize(), taps = b->Canceller().TapCount();
  const LeakyPair pair = MakeLeakyPair(2 * kRate);
  // ProcessFrame takes writable microphones, so it gets copies, and the pair keeps the original
  // samples for the prediction below.
  std::vector<float> mic0 = pair.mic0, mic1 = pair.mic1, out(hop);
  std::vector<float> frozen;
  int frames = 0;
  for (LONG at = 0; at + hop <= LONG(mic0.size()); at += hop, ++frames) {
    // The first hop at or past 16000 starts at 63 x 256 = 16128. The taps are copied before that
    // frame runs, so they are the ones it has to use, and a filled copy also marks the freeze as
    // done.
    if (at >= kRate && frozen.empty()) {
      b->mask = 0.0f;
      frozen.assign(b->Canceller().Fir().Taps(), b->Canceller().Fir().Taps() + taps);
    }
    b->ProcessFrame(out.data(), mic0.data() + at, mic1.data() + at, nullptr);
    if (frozen.empty()) continue;
    // The primary minus the unchanged filter's output.
    for (LONG i = 0; i < hop; ++i) {
      const std::size_t t = std::size_t(at + i);
      double y = 0.0;
      // The taps run from oldest to newest: tap 0 meets the sample 127 back and tap 127 the
      // current one. As t is at least 16128 here, the index cannot fall before the start.
      for (LONG k = 0; k < taps; ++k)
        y += double(frozen[std::size_t(k)]) * pair.mic1[t - std::size_t(taps - 1 - k)];
      ASSERT_NEAR(out[std::size_t(i)], pair.mic0[t] - y, 0.05) << "sample " << t;
    }
  }
  EXPECT_EQ(std::vector<float>(b->Canceller().Fir().Taps(), b->Canceller().Fir().Taps() + taps), frozen);
  EXPECT_EQ(b->postFilterCalls, frames);  // the second stage is on by default
}

TEST_F(BeamformerBaseTest, AnyFailedAllocationMakesItInvalidAndLeaksNothing) {
  for (LONG halfRate : {0, 1}) {
    // Each round moves the failure one allocation further and builds again. The first valid object
    // shows that the failure now lies beyond the last allocation of the constructor, and the limit
    // of 100 ends the loop if that never happens.
    for (unsigned nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "half rate " << halfRate << ", allocation " << nth << " fails");
      sim::PoolFailNthAllocation(nth);
      auto b = MakeBeamformer(16000, 8.0f, halfRate);
      sim::PoolResetInjection();
      if (b && b->IsValid()) break;
      ASSERT_LT(nth, 100u);
    }
  }
}

}  // namespace
