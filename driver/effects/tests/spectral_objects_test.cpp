/*
 * Tests the overlap-add spectral frame from the outside in: first the whole frame with fixed
 * gains, then the gains that its estimator reaches on known noise and tones, then creation with
 * bad sizes or failing allocations. The noise-floor tracker, smoothing kernels and octave bands
 * that serve the estimator are then tested on their own. The frame tests stream whole hops through
 * one frame and read the estimator afterwards, so they see the state left by the last hop.
 * Expected values are mostly worked out independently here, from window energy, kernel sums or a
 * second band layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "driver/effects/fx_noise_floor.h"
#include "driver/effects/fx_octave_bands.h"
#include "driver/effects/fx_spectral_fft.h"
#include "driver/effects/fx_spectral_frame.h"
#include "driver/effects/tests/effects_test_support.h"

namespace {

constexpr float kFullScale = 32768.0f;
using Kind = LONG;
constexpr Kind kSingle = CFxSpectralFrame::kSingleInput;
constexpr Kind kTwo = CFxSpectralFrame::kTwoInputs;

// The overlap is window - hop, half the window in each size below. The transform may be longer
// than the window, as at 48 kHz, where 512 samples go into 1024 points.
struct FrameSize {
  LONG rate, fftSize, window, hop;
};
// The sizes that voice clarity uses.
constexpr FrameSize k8k = {8000, 128, 128, 64};
constexpr FrameSize k16k = {16000, 256, 256, 128};
constexpr FrameSize k48k = {48000, 1024, 512, 256};

// GoogleTest finds this by argument-dependent lookup and names the rate in its messages instead of
// dumping the struct's bytes.
void PrintTo(const FrameSize& s, std::ostream* os) { *os << s.rate << "Hz"; }

struct FrameDeleter {
  void operator()(CFxSpectralFrame* frame) const { delete frame; }
};
using FramePtr = std::unique_ptr<CFxSpectralFrame, FrameDeleter>;

// Gives an empty pointer when Create refuses the sizes or an allocation fails; the creation tests
// rely on that.
FramePtr MakeFrame(Kind kind, const FrameSize& s) {
  return FramePtr(CFxSpectralFrame::Create(kind, s.rate, s.fftSize, s.window, s.hop, kFullScale));
}

std::vector<float> Noise(size_t length, double rms, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, float(rms));
  std::vector<float> x(length);
  for (float& v : x) v = normal(random);
  return x;
}

// Runs whole hops of in1 (and in2) through the frame; returns the output.
std::vector<float> RunHops(CFxSpectralFrame& frame, LONG hop, const std::vector<float>& in1,
                           const std::vector<float>* in2 = nullptr, const float* gain = nullptr) {
  // Samples after the last whole hop are not processed and stay zero in the output. When in2 is
  // given it must be at least as long as in1, since both are read at the same offsets.
  std::vector<float> out(in1.size());
  for (size_t at = 0; at + size_t(hop) <= in1.size(); at += size_t(hop)) {
    const float* second = in2 ? in2->data() + at : nullptr;
    // With a gain array the caller sets the gain of each bin, which tests the transform and
    // overlap-add alone; without one the frame's own estimator decides.
    if (gain)
      frame.ProcessWithGain(out.data() + at, in1.data() + at, second, gain);
    else
      frame.Process(out.data() + at, in1.data() + at, second);
  }
  return out;
}

// Σ w² of the frame's analysis window: the power that white noise of unit variance puts in each bin.
double WindowEnergy(const FrameSize& s) {
  std::vector<float> w(size_t(s.window));
  // The slopes span the overlap, and their squares pair up to one, so the sum comes to the hop:
  // 256 for the 48 kHz size.
  FxMakeWindow(w.data(), s.window - s.hop, s.window);
  double sum = 0;
  for (float v : w) sum += double(v) * v;
  return sum;
}

class SpectralFrameTest : public fxtest::PoolCheckedParamTest<FrameSize> {};

// Analysis and synthesis must cancel out when no bin is changed. A sample is complete only once
// the last window covering it has been added, hence the delay of window - hop, 256 samples at 48
// kHz, with silence before it.
TEST_P(SpectralFrameTest, UnitGainsGiveTheInputLateByTheOverlap) {
  const FrameSize& s = GetParam();
  for (Kind kind : {kSingle, kTwo}) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    FramePtr frame = MakeFrame(kind, s);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Delay(), s.window - s.hop);
    const std::vector<float> ones(size_t(frame->Bins()), 1.0f);
    const std::vector<float> x = Noise(size_t(40 * s.hop), 8000.0, 7), other = Noise(x.size(), 8000.0, 8);
    // The second input is unrelated noise and is passed for both kinds, so the comparison also
    // fails if any of it leaks into the output.
    const std::vector<float> y = RunHops(*frame, s.hop, x, &other, ones.data());
    const size_t delay = size_t(frame->Delay());
    for (size_t t = 0; t < y.size(); ++t)
      ASSERT_NEAR(y[t], t < delay ? 0.0f : x[t - delay], 1e-4 * kFullScale) << "sample " << t;
  }
}

// Centre extractor: an identical side explains all of the mid, a silent side none of it.
TEST_P(SpectralFrameTest, CentreExtractorKeepsOnlyWhatTheSideLacks) {
  // Eighty hops give the estimator's averages time to settle before the gains are read; at 48 kHz
  // that is 20480 samples, about 0.43 s.
  const FrameSize& s = GetParam();
  const std::vector<float> mid = Noise(size_t(80 * s.hop), 3000.0, 11), silence(mid.size(), 0.0f);
  struct Case {
    const char* name;
    const std::vector<float>* side;
  };
  for (const Case& c : {Case{"identical side", &mid}, Case{"silent side", &silence}}) {
    SCOPED_TRACE(c.name);
    FramePtr frame = MakeFrame(kTwo, s);
    ASSERT_NE(frame, nullptr);
    RunHops(*frame, s.hop, mid, c.side);
    const CFxSpectralGain& gain = frame->Estimator();
    ASSERT_EQ(gain.Floor(), 0.1f);
    // The extractor estimates up to 3400 Hz, rounded to the nearest bin: 1024 · 3400 / 48000 =
    // 72.5 gives 73 at 48 kHz, and 54.4 gives 54 at both low rates.
    ASSERT_EQ(gain.Limit(), LONG(s.fftSize * 3400.0 / s.rate + 0.5));
    for (LONG k = 0; k < gain.Bins(); ++k) {
      // Only the silent side leaves anything to keep, and only inside the estimated range. Bins
      // outside it sit at the floor whatever the inputs are.
      const bool kept = c.side == &silence && k >= kFxFirstEstimatedBin && k < gain.Limit();
      if (kept)
        EXPECT_GT(gain.OutputGain()[k], 0.5f) << "bin " << k;
      else
        EXPECT_NEAR(gain.OutputGain()[k], 0.1f, 1e-6f) << "bin " << k;
    }
  }
}

TEST_P(SpectralFrameTest, DepthSetsTheFloor) {
  const FrameSize& s = GetParam();
  // The gain is 10^(-depth / 20), so 20 dB gives 0.1. Depths below 6 dB count as 6, which is why 3
  // and 6 share a row's values. At 50 dB the depth gain goes on down to 0.00316, but the
  // estimator's floor stops at 0.01.
  const struct {
    float depth, depthGain, floor;
  } cases[] = {{40, 0.01f, 0.01f},
               {3, 0.50118723f, 0.50118723f},
               {6, 0.50118723f, 0.50118723f},
               {20, 0.1f, 0.1f},
               {50, 0.0031622776f, 0.01f}};
  for (Kind kind : {kSingle, kTwo}) {
    FramePtr frame = MakeFrame(kind, s);
    ASSERT_NE(frame, nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " depth " << c.depth);
      // The cases run in turn on one frame and no audio is processed, so SetDepth itself must
      // refresh the gains of the bins outside the estimated range, not leave that to the next hop.
      frame->SetDepth(c.depth);
      EXPECT_NEAR(frame->DepthGain(), c.depthGain, 1e-6f);
      const CFxSpectralGain& gain = frame->Estimator();
      EXPECT_NEAR(gain.Floor(), c.floor, 1e-6f);
      for (LONG k = 0; k < kFxFirstEstimatedBin; ++k) EXPECT_EQ(gain.OutputGain()[k], gain.Floor());
      // Above the estimated range: the floor for the extractor, unity for the suppressor (whose octave
      // bands at 8 and 16 kHz cover every bin).
      if (kind == kTwo || s.rate == 48000) {
        for (LONG k = gain.Limit(); k < gain.Bins(); ++k)
          ASSERT_EQ(gain.OutputGain()[k], kind == kTwo ? gain.Floor() : 1.0f) << "bin " << k;
      }
    }
  }
}

// White noise at −40 dBFS, with a 1 kHz tone at −20 dBFS from 1 s on. At 2 s the floor is that of the
// noise, and it is still the floor under the tone, which is too young to be taken for noise.
TEST_P(SpectralFrameTest, SuppressorFindsTheNoiseFloorAndKeepsTheTone) {
  const FrameSize& s = GetParam();
  FramePtr frame = MakeFrame(kSingle, s);
  ASSERT_NE(frame, nullptr);
  const double noiseRms = 0.01 * kFullScale;
  const size_t length = size_t(2 * s.rate), onset = size_t(s.rate);
  std::vector<float> x = Noise(length, noiseRms, 3);
  const std::vector<float> tone = fxtest::Sine(1000, s.rate, 0.1 * kFullScale, length);
  for (size_t t = onset; t < length; ++t) x[t] += tone[t];
  RunHops(*frame, s.hop, x);

  const CFxSpectralGain& gain = frame->Estimator();
  const CFxNoiseFloorTracker* tracker = gain.Tracker();
  ASSERT_NE(tracker, nullptr);
  // The expected noise power per bin: the variance times the window's energy, 327.68² · 256 or
  // about 2.7e7 at 48 kHz. The tracker's minimum is measured against this.
  const double density = noiseRms * noiseRms * WindowEnergy(s);
  // The tone falls on bin 16 at 8 and 16 kHz, but at 21.33 at 48 kHz, where it is spread over
  // neighbouring bins.
  const double toneBin = 1000.0 * s.fftSize / s.rate;
  const LONG toneIndex = LONG(toneBin + 0.5);
  // Bins, or at 8 and 16 kHz bands, of the noise alone: bands from 20 (1250 Hz) on.
  auto isNoise = [&](LONG k) { return gain.Bands() ? k >= 20 : std::abs(k - toneBin) > 8; };
  double errorSum = 0;
  LONG count = 0;
  for (LONG k = kFxFirstEstimatedBin; k < gain.Limit(); ++k) {
    if (!isNoise(k)) continue;
    const double errorDb = 10 * std::log10(tracker->Minimum()[k] / density);
    // Bins that are not smoothed before the tracker (below 1 kHz at 48 kHz, and the stretches' edges)
    // fluctuate more and their minimum sits lower.
    EXPECT_NEAR(errorDb, 0.0, 10.0) << "bin or band " << k;
    errorSum += errorDb;
    ++count;
  }
  // Single values may scatter by 10 dB, but the scatter largely averages out, so the tighter bound
  // on the mean catches a tracker that is biased as a whole.
  EXPECT_NEAR(errorSum / count, 0.0, 3.0);
  EXPECT_GT(gain.OutputGain()[toneIndex], 0.9f);
  LONG noiseBins = 0, atFloor = 0;
  for (LONG k = kFxFirstEstimatedBin; k < gain.Bins(); ++k) {
    // Output gains are per bin at every rate, so here k is always a bin. The tone's surroundings
    // are left out, and so is everything from 8 kHz up: bin 171 onwards at 48 kHz, only the last
    // bin at 16 kHz.
    if (std::abs(k - toneBin) <= 8 || k * double(s.rate) / s.fftSize >= 8000) continue;
    ++noiseBins;
    // Exact equality is meant: a suppressed bin is clamped to the floor, not merely close to it.
    if (gain.OutputGain()[k] == gain.Floor()) ++atFloor;
  }
  EXPECT_GT(atFloor, noiseBins * 9 / 10) << atFloor << " of " << noiseBins;
}

INSTANTIATE_TEST_SUITE_P(VoiceClaritySizes, SpectralFrameTest, testing::Values(k8k, k16k, k48k));

TEST(SpectralFrameCreate, RefusesSizesItCannotOverlapAdd) {
  // In order: an unknown kind with good sizes, a transform that is no power of two, a window
  // longer than the transform, an overlap of 384 that exceeds half the window so that the slopes
  // would collide, no overlap at all, and a hop of zero.
  const struct {
    Kind kind;
    LONG fftSize, window, hop;
  } cases[] = {{2, 1024, 512, 256},       {kSingle, 1000, 512, 256}, {kSingle, 512, 1024, 256},
               {kSingle, 1024, 512, 128}, {kSingle, 1024, 256, 256}, {kSingle, 1024, 512, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.fftSize << " " << c.window << " " << c.hop);
    EXPECT_EQ(CFxSpectralFrame::Create(c.kind, 48000, c.fftSize, c.window, c.hop, kFullScale), nullptr);
  }
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

TEST(SpectralFrameCreate, AnyFailedAllocationGivesNullAndLeaksNothing) {
  for (const FrameSize& s : {k16k, k48k}) {
    for (Kind kind : {kSingle, kTwo}) {
      SCOPED_TRACE(testing::Message() << s.rate << " Hz, kind " << kind);
      unsigned failing = 1;
      // Fails the first allocation, then the second, and so on. A creation that needs n
      // allocations first succeeds at n + 1, when the injected failure is no longer reached, and
      // that ends the loop.
      for (;; ++failing) {
        sim::PoolFailNthAllocation(failing);
        FramePtr frame = MakeFrame(kind, s);
        // The injection is lifted before anything is checked, so that it cannot hit an allocation
        // outside the creation under test.
        sim::PoolResetInjection();
        if (frame) break;
        ASSERT_EQ(sim::PoolLeakReport(), "") << "allocation " << failing;
      }
      EXPECT_GE(failing, 3u);  // the estimator, its arrays and the frame's own block at least
    }
  }
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

// The frame count is 0.192 · rate / hop: 9216 / 256 = 36 at 48 kHz. At 44.1 kHz the quotient is
// 33.075 and comes out as 33.
TEST(NoiseFloorTracker, SubWindowIs192Milliseconds) {
  const struct {
    LONG rate, hop, frames;
  } cases[] = {{48000, 256, 36}, {44100, 256, 33}, {16000, 128, 24}, {8000, 64, 24}, {96000, 256, 72}};
  for (const auto& c : cases) {
    std::unique_ptr<CFxNoiseFloorTracker> tracker(CFxNoiseFloorTracker::Create(100, c.hop, c.rate, 1.0f));
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->SubWindowFrames(), c.frames) << c.rate;
  }
}

TEST(SmoothingKernels, AreSymmetricUnimodalAndKeepTheLevel) {
  const LONG taps[] = {3, 7, 15, 31};
  for (LONG level = 0; level < 4; ++level) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    // A kernel stores only its centre tap and one side, so symmetry is built in: every tap but the
    // first counts twice in the sum, and level 0 with half = 1 spans 3 taps.
    const FxSmoothingKernel kernel = FxSmoothingKernelOfLevel(level);
    EXPECT_EQ(2 * kernel.half + 1, taps[level]);
    double sum = kernel.taps[0];
    for (LONG j = 1; j <= kernel.half; ++j) {
      sum += 2.0 * kernel.taps[j];
      EXPECT_LE(kernel.taps[j], kernel.taps[j - 1]) << j;
    }
    // The sum is only near one, so the band tests below multiply by the actual sum instead of
    // assuming unity.
    EXPECT_NEAR(sum, 1.0, 0.02);
  }
}

struct BandLayout {
  LONG rate, fftSize, bands;
};
void PrintTo(const BandLayout& b, std::ostream* os) { *os << b.rate << "Hz"; }

class OctaveBandsTest : public fxtest::PoolCheckedParamTest<BandLayout> {
 protected:
  std::unique_ptr<CFxOctaveBands> Make() {
    return std::unique_ptr<CFxOctaveBands>(CFxOctaveBands::Create(GetParam().fftSize, GetParam().rate));
  }
};

// Full resolution up to bin 16 (1 kHz), then bands of 2, 4 and (at 16 kHz) 8 bins, and the last bin.
LONG BandOfBin(LONG bin, LONG lastBin, LONG bandCount) {
  if (bin == lastBin) return bandCount - 1;
  if (bin < 16) return bin;
  LONG band = 16, start = 16, width = 2;
  // Each pass steps over one group of 8 equally wide bands, then doubles the width. Bin 45 passes
  // bins 16 to 31, reaches band 24 at start 32 with width 4, and gives 24 + 13 / 4 = 27.
  while (bin >= start + 8 * width) {
    band += 8;
    start += 8 * width;
    width *= 2;
  }
  return band + (bin - start) / width;
}

TEST_P(OctaveBandsTest, LayoutCoversEveryBinOnce) {
  auto bands = Make();
  ASSERT_NE(bands, nullptr);
  const BandLayout& layout = GetParam();
  ASSERT_EQ(bands->BandCount(), layout.bands);
  std::vector<float> bandGains(size_t(layout.bands)), binGains(size_t(bands->Bins()), -1.0f);
  // Each band's gain is its own index, so after Expand every bin tells which band it was filled
  // from, and a bin that was missed still holds -1.
  for (size_t b = 0; b < bandGains.size(); ++b) bandGains[b] = float(b);
  bands->Expand(bandGains.data(), binGains.data());
  for (LONG k = 0; k < bands->Bins(); ++k)
    EXPECT_EQ(binGains[size_t(k)], float(BandOfBin(k, layout.fftSize / 2, layout.bands))) << "bin " << k;
}

TEST_P(OctaveBandsTest, BandsSmoothAroundTheirFirstBinWithMirroredEdges) {
  auto bands = Make();
  ASSERT_NE(bands, nullptr);
  const BandLayout& layout = GetParam();
  const LONG last = layout.fftSize / 2;
  std::vector<float> ramp(size_t(bands->Bins())), out(size_t(layout.bands));
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = float(k);
  bands->Bands(ramp.data(), out.data());
  // Exact equality shows that the first 16 bands are copied from their bins with no smoothing.
  for (LONG b = 0; b < 16; ++b) EXPECT_EQ(out[size_t(b)], float(b));
  // A band of level i at bin c sees a symmetric ramp: c times the kernel's sum.
  const FxSmoothingKernel level1 = FxSmoothingKernelOfLevel(1);
  double sum1 = level1.taps[0];
  for (LONG j = 1; j <= level1.half; ++j) sum1 += 2.0 * level1.taps[j];
  // Band 17 starts at bin 18 and its 7 taps reach bins 15 to 21, so it also draws on bins below
  // the smoothed range. On a ramp the two sides balance around 18.
  EXPECT_NEAR(out[17], 18 * sum1, 1e-3);
  // The last band, on the last bin, sees the ramp mirrored back down.
  const FxSmoothingKernel top = FxSmoothingKernelOfLevel(layout.rate == 16000 ? 3 : 2);
  double expected = top.taps[0] * last;
  // The bin at last + j is read as last - j, so both sides contribute the same value: at 16 kHz
  // the neighbours of bin 128 both count as 127.
  for (LONG j = 1; j <= top.half; ++j) expected += 2.0 * top.taps[j] * (last - j);
  EXPECT_NEAR(out[size_t(layout.bands - 1)], expected, 1e-2);
}

// The band counts are 16 single bins, 8 bands for each wider group and one for the last bin: 16 +
// 3 · 8 + 1 = 41 at 16 kHz and 16 + 2 · 8 + 1 = 33 at 8 kHz.
INSTANTIATE_TEST_SUITE_P(Rates, OctaveBandsTest,
                         testing::Values(BandLayout{16000, 256, 41}, BandLayout{8000, 128, 33}));

// Rate and size must match: the accepted pairs both have bins 62.5 Hz apart, while 512 points at
// 16 kHz or 256 at 8 kHz would halve that and shift the band edges.
TEST(OctaveBandsCreate, OnlyForTheLowRatesAndTheirSizes) {
  EXPECT_EQ(CFxOctaveBands::Create(1024, 48000), nullptr);
  EXPECT_EQ(CFxOctaveBands::Create(512, 16000), nullptr);
  EXPECT_EQ(CFxOctaveBands::Create(256, 8000), nullptr);
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

}  // namespace
