/*
 * Checks the two-microphone ENC processor, mostly by driving CEncProcessor directly and once
 * through the whole engine. The direct tests build a processor at full or half rate, pass it left
 * and right samples as floats in 16-bit units, and then look at its output, its blocking filter
 * taps or its state. The free helpers it relies on, the band-pass and the step control, are
 * measured on their own. One longer test mixes separately rendered speech and noise, so that the
 * clean speech can tell where the talker pauses. The engine test counts level reports through a
 * plain callback that writes to file-level variables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_enc.h"
#include "driver/voice/voip_engine_interface.h"
#include "platform/hw/mic_scene.h"
#include "platform/kernel/pool.h"

namespace {

using EncTest = voip_test::PoolTest;

// The full scale of 32768 goes with samples in 16-bit units. Construction can fail for lack of
// memory, so callers check both the pointer and IsValid before use.
std::unique_ptr<CEncProcessor> MakeEnc(LONG halfRate) {
  return std::unique_ptr<CEncProcessor>(new CEncProcessor(16000, halfRate, 32768.0f));
}

// Reverses the stored order, so index 0 of the result is the last stored tap and the tests can
// index by delay.
std::vector<float> InitialTapsByDelay(CEncNlmsFilter& filter) {
  std::vector<float> taps(filter.Fir().Taps(), filter.Fir().Taps() + filter.TapCount());
  return std::vector<float>(taps.rbegin(), taps.rend());
}

// At half rate the frame halves and the window stays two frames long. The canceller shrinks from
// 192 to 128 taps with its delay at a quarter of them, 48 and 32, while the blocking filter keeps
// 24 taps at both rates.
TEST_F(EncTest, SizesOfEachRate) {
  const struct {
    LONG halfRate, frame, cancellerTaps, cancellerDelay;
    float firstTap, fifthTap;
  } cases[] = {{0, 256, 192, 48, 0.00632f, 0.122406f}, {1, 128, 128, 32, 0.011718f, -0.01091f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.halfRate);
    auto enc = MakeEnc(c.halfRate);
    ASSERT_TRUE(enc && enc->IsValid());
    EXPECT_EQ(enc->InnerHop(), c.frame);
    EXPECT_EQ(enc->Window(), 2 * c.frame);
    EXPECT_EQ(enc->NoiseCanceller().TapCount(), c.cancellerTaps);
    EXPECT_EQ(enc->NoiseCanceller().Delay(), c.cancellerDelay);
    EXPECT_EQ(enc->BlockingFilter().TapCount(), 24);
    const std::vector<float> byDelay = InitialTapsByDelay(enc->BlockingFilter());
    EXPECT_EQ(byDelay[0], c.firstTap);
    EXPECT_EQ(byDelay[4], c.fifthTap);
    // Starts at -1 so that reading 0 afterwards proves the call wrote the value.
    float decibels = -1.0f;
    EXPECT_TRUE(enc->GetEncLevelDb(&decibels));
    EXPECT_EQ(decibels, 0.0f);
  }
}

TEST_F(EncTest, BandPassHasItsEdgesAt340And3400Hz) {
  const struct {
    LONG rate;
    double hertz, gainDb, toleranceDb;
  } cases[] = {{16000, 340.0, -3.0, 0.3},  {16000, 1000.0, 0.0, 0.3}, {16000, 3400.0, -3.0, 0.3},
               {16000, 100.0, -30.0, 8.0}, {8000, 340.0, -3.0, 0.3},  {8000, 1000.0, 0.0, 0.3},
               {8000, 3400.0, -3.0, 0.3}};
  for (const auto& c : cases) {
    CVoipIirFilter filter;
    ASSERT_TRUE(InitEncBandPass(filter, c.rate));
    const std::size_t n = std::size_t(c.rate);  // one second; the second half is measured
    std::vector<float> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i)
      x[i] = float(1000.0 * std::sin(2.0 * 3.14159265358979 * c.hertz * double(i) / double(c.rate)));
    filter.Filter(x.data(), LONG(n), y.data());
    // Both energies cover the same half second, after the filter has settled. That span holds
    // whole cycles of each tone, for example 170 at 340 Hz, so no partial cycle skews the ratio.
    const double gainDb = voip_test::Db(voip_test::Energy(y, n / 2, n) / voip_test::Energy(x, n / 2, n));
    EXPECT_NEAR(gainDb, c.gainDb, c.toleranceDb) << c.rate << " Hz rate, " << c.hertz << " Hz";
  }
}

// The expected values lie on a ramp that is 0 up to 1.414, 1 from 2.828 and linear between: a
// ratio of 2 gives (2 - 1.414) / 1.414 = 0.41443.
TEST_F(EncTest, BlockingStepControlFollowsTheEnvelopeRatio) {
  const struct {
    float ratio, control;
  } cases[] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.414f, 0.0f}, {2.0f, 0.41443f}, {2.828f, 1.0f}, {3.5f, 1.0f}};
  for (const auto& c : cases) EXPECT_NEAR(EncBlockingStepControl(c.ratio), c.control, 1e-4f) << c.ratio;
}

// Equal channels have an envelope ratio of 1, where the step control tested above is 0, so the
// taps must stay bit for bit the same.
TEST_F(EncTest, IdenticalInputsKeepTheInitialBlockingTaps) {
  auto enc = MakeEnc(0);
  ASSERT_TRUE(enc && enc->IsValid());
  const std::vector<float> initial = InitialTapsByDelay(enc->BlockingFilter());
  // 40 frames are 10240 samples, short of the check at sample 16000, so unchanged taps here mean
  // that nothing adapted, not that they were restored.
  std::vector<float> x = voip_test::WhiteNoise(256 * 40, 3000.0, 3), out(x.size());
  std::vector<float> left = x;
  enc->Process(LONG(x.size()), out.data(), left.data(), x.data(), nullptr);
  EXPECT_EQ(InitialTapsByDelay(enc->BlockingFilter()), initial);
}

TEST_F(EncTest, SilenceGivesSilenceAndANoisePeriod) {
  for (LONG halfRate : {0, 1}) {
    auto enc = MakeEnc(halfRate);
    ASSERT_TRUE(enc && enc->IsValid());
    // The output is prefilled with 1, so a sample that Process failed to write would show up.
    std::vector<float> zero(16000, 0.0f), out(zero.size(), 1.0f);
    enc->Process(LONG(zero.size()), out.data(), zero.data(), zero.data(), nullptr);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(enc->NoisePeriod());
  }
}

// Silence never adapts the blocking filter, so only the once-a-second check can change its taps.
TEST_F(EncTest, AWanderingBlockingFilterIsRestoredAtTheNextSecondOnly) {
  auto enc = MakeEnc(0);
  ASSERT_TRUE(enc && enc->IsValid());
  CEncNlmsFilter& blocking = enc->BlockingFilter();
  const std::vector<float> initial(blocking.Fir().Taps(), blocking.Fir().Taps() + 24);
  std::vector<float> wandered(initial.rbegin(), initial.rend());  // uncorrelated with the shape
  std::copy(wandered.begin(), wandered.end(), blocking.Fir().Taps());

  std::vector<float> zero(256, 0.0f), out(256);
  // 62 frames are 15872 samples, just short of 16000; the next frame ends at 16128 and so crosses
  // the check.
  for (int frame = 0; frame < 62; ++frame) enc->Process(256, out.data(), zero.data(), zero.data(), nullptr);
  EXPECT_EQ(std::vector<float>(blocking.Fir().Taps(), blocking.Fir().Taps() + 24), wandered)
      << "restored before the check";
  enc->Process(256, out.data(), zero.data(), zero.data(), nullptr);  // passes sample 16000
  EXPECT_EQ(std::vector<float>(blocking.Fir().Taps(), blocking.Fir().Taps() + 24), initial);
}

TEST_F(EncTest, AnyFailedAllocationMakesItInvalidAndLeaksNothing) {
  for (LONG halfRate : {0, 1}) {
    // Fails the first allocation, then the second and so on. Once nth exceeds the number of
    // allocations that construction makes, the object comes out valid and the loop ends.
    for (unsigned nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "half rate " << halfRate << ", allocation " << nth << " fails");
      sim::PoolFailNthAllocation(nth);
      auto enc = MakeEnc(halfRate);
      sim::PoolResetInjection();
      if (enc && enc->IsValid()) break;
      // Bounds the loop in case construction never succeeds.
      ASSERT_LT(nth, 200u);
    }
  }
}

// Both microphones of a scene in 16-bit units, the right one `rightDb` lower.
void RenderScene(sim::hw::MicSceneConfig config, double rightDb, std::vector<float>& left,
                 std::vector<float>& right) {
  // The value is a gain, so -10 makes the right microphone quieter. The configuration is taken by
  // value, which leaves the caller's copy unchanged.
  config.micGainDb[1] = rightDb;
  sim::hw::MicScene scene(config);
  // Both vectors must already have the same size, as the left one's size sets the length for both.
  scene.Render(left.data(), right.data(), left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] *= 32768.0f;
    right[i] *= 32768.0f;
  }
}

// A talker close to the left microphone (10 dB louder there) over a far noise that reaches both alike:
// the talker reaches the right one 0.28 ms later, as the blocking filter's starting shape expects, and the
// noise comes from the side of the pair. After 3 s the talker's pauses are at least 10 dB quieter than at
// the left microphone, and the talker keeps his level within 3 dB.
TEST_F(EncTest, HoldsDownFarNoiseAndKeepsTheCloseTalker) {
  const std::size_t rate = 16000, total = 8 * rate, block = 256;
  sim::hw::MicSceneConfig talker{.sampleRate = ULONG(rate),
                                 .array = sim::hw::MicArray::kEndFire,
                                 .spacingMm = 96.0,
                                 .sources = {{sim::hw::SceneSignal::kSpeech, 0.0, -20.0}}};
  sim::hw::MicSceneConfig noise{.sampleRate = ULONG(rate),
                                .array = sim::hw::MicArray::kEndFire,
                                .spacingMm = 96.0,
                                .sources = {{sim::hw::SceneSignal::kPinkNoise, 90.0, -35.0}},
                                .seed = 9};
  std::vector<float> speechLeft(total), speechRight(total), noiseLeft(total), noiseRight(total);
  // Speech and noise are rendered apart and summed below, so speechLeft stays available as a clean
  // guide to where the talker speaks.
  RenderScene(talker, -10.0, speechLeft, speechRight);
  RenderScene(noise, 0.0, noiseLeft, noiseRight);
  std::vector<float> left(total), right(total), out(total);
  for (std::size_t i = 0; i < total; ++i) {
    left[i] = speechLeft[i] + noiseLeft[i];
    right[i] = speechRight[i] + noiseRight[i];
  }
  auto enc = MakeEnc(0);
  ASSERT_TRUE(enc && enc->IsValid());
  for (std::size_t at = 0; at < total; at += 256)
    enc->Process(256, out.data() + at, left.data() + at, right.data() + at, nullptr);

  // The output lags by the frame, the canceller's delay and the overlap.
  const std::size_t lag = 256 + 48 + 256;
  double peak = 0.0;
  for (std::size_t b = 3 * rate; b + block + lag < total; b += block)
    peak = std::max(peak, voip_test::Energy(speechLeft, b, b + block));
  double pauseIn = 0.0, pauseOut = 0.0, talkIn = 0.0, talkOut = 0.0;
  // Starts one block late so that the look back stays past the third second, and stops early
  // enough for both the look ahead and the lagged output block to stay in range.
  for (std::size_t b = 3 * rate + block; b + 2 * block + lag < total; b += block) {
    const double here = voip_test::Energy(speechLeft, b, b + block);
    // A pause needs three quiet blocks in a row, together under 1% of the loudest block, so that
    // speech next to it does not spill into the measurement. Blocks that are neither this quiet
    // nor above 10% of the peak count for neither sum.
    const bool quietAround = voip_test::Energy(speechLeft, b - block, b + 2 * block) < peak * 1e-2;
    if (quietAround) {
      pauseIn += voip_test::Energy(left, b, b + block);
      pauseOut += voip_test::Energy(out, b + lag, b + lag + block);
    } else if (here > peak * 0.1) {
      talkIn += voip_test::Energy(left, b, b + block);
      talkOut += voip_test::Energy(out, b + lag, b + lag + block);
    }
  }
  // Without a pause or a talking block the ratios below would mean nothing.
  ASSERT_GT(pauseIn, 0.0);
  ASSERT_GT(talkIn, 0.0);
  // The floor avoids a division by zero if the pauses come out fully silent.
  const double reductionDb = voip_test::Db(pauseIn / std::max(pauseOut, 1e-9));
  const double talkerChangeDb = voip_test::Db(talkOut / talkIn);
  RecordProperty("pause_reduction_db", std::to_string(reductionDb));
  EXPECT_GE(reductionDb, 10.0);
  EXPECT_LT(std::abs(talkerChangeDb), 3.0) << "reduction in pauses " << reductionDb << " dB";
}

// The callback is a plain function without a context argument, so its results have to live outside
// the test. The level starts at -1 to tell a reported 0 from no report.
int levelReports = 0;
LONG lastLevel = -1;
void RecordLevel(LONG level) {
  ++levelReports;
  lastLevel = level;
}

// The level stays at 0 over ten calls, so only the first call may report it.
TEST_F(EncTest, TheEngineReportsTheZeroLevelOnce) {
  CVoipEngineBase* engine = nullptr;
  ASSERT_EQ(CreateVoipEngine(&engine, RecordLevel), STATUS_SUCCESS);
  engine->SetEncEnable(1);
  std::vector<SHORT> frames(2 * 960);
  const std::vector<float> noise = voip_test::WhiteNoise(frames.size(), 2000.0, 5);
  for (int call = 0; call < 10; ++call) {
    // The buffer is refilled before each call because the engine overwrites it in place.
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = SHORT(noise[i]);
    EXPECT_EQ(engine->ProcessInPlace(frames.data(), nullptr, 960), STATUS_SUCCESS);
  }
  EXPECT_EQ(levelReports, 1);
  EXPECT_EQ(lastLevel, 0);
  engine->Release();
}

}  // namespace
