#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/effects/fx_adaptive_volume.h"
#include "driver/effects/tests/effects_test_support.h"
#include "driver/effects/tests/processor_test_support.h"

namespace {

using fxtest::Audio;
using fxtest::kOffset;

constexpr LONG kRate = 48000;
constexpr float kFullScale = 32768.0f;
constexpr ULONG kIppTag = sim::PoolTagFromString("IPP ");

using VolumePtr = fxtest::Owned<IFxAdaptiveVolumeProcessor>;

VolumePtr Make(LONG rate, LONG channels) {
  IFxAdaptiveVolumeProcessor* p = nullptr;
  EXPECT_EQ(CreateFxAdaptiveVolume(rate, channels, &p), 1);
  return VolumePtr(p);
}
CFxAdaptiveVolume& Inside(const VolumePtr& p) { return *static_cast<CFxAdaptiveVolume*>(p.get()); }

double SectionDb(const FxBiquad& s, double f, double rate) {
  const float b[3] = {s.b0, s.b1, s.b2}, a[3] = {1.0f, s.a1, s.a2};
  return 20 * std::log10(fxtest::Magnitude(b, a, 3, 2 * std::numbers::pi * f / rate));
}
double KWeightingDb(double f, double rate) {
  return SectionDb(FxConvertSectionFrom48k(FxLoudnessSection48k(kFxKShelf), rate), f, rate) +
         SectionDb(FxConvertSectionFrom48k(FxLoudnessSection48k(kFxKHighPass), rate), f, rate);
}

// Feeds audio in 256-frame calls and records the gain in dB after each call (one call is 5.33 ms).
std::vector<float> Gains(const VolumePtr& p, Audio audio) {
  std::vector<float> gains;
  const LONG channels = LONG(audio.size());
  fxtest::RunThrough(*p, std::move(audio), channels, [&](size_t) { gains.push_back(Inside(p).GainDb()); }, 256);
  return gains;
}
float GainAt(const std::vector<float>& gains, double seconds) {
  return gains[std::min(gains.size() - 1, size_t(seconds * kRate / 256))];
}

std::vector<float> CalibratedSyllables(double levelDb, double seconds) {
  return fxtest::CalibratedSyllables(levelDb, size_t(seconds * kRate), kRate);
}

class AdaptiveVolumeTest : public fxtest::PoolCheckedTest {};

// The K-weighting cascade at 48 kHz, and its redesign for other rates.
TEST_F(AdaptiveVolumeTest, KWeightingMeetsItsPublishedResponseAtEveryRate) {
  struct Point {
    double hertz, db;
  } points[] = {{20, -13.27}, {100, -1.14}, {997, 0.69}, {10000, 4.04}};
  for (const Point& p : points) EXPECT_NEAR(KWeightingDb(p.hertz, 48000), p.db, 0.05) << p.hertz;
  for (double rate : {32000.0, 44100.0, 96000.0}) {
    // Single-precision coefficients of the 96 kHz high-pass cost 0.03 dB at 20 Hz.
    for (double f = 20; f <= 15000; f *= 1.1)
      EXPECT_NEAR(KWeightingDb(f, rate), KWeightingDb(f, 48000), f < 30 ? 0.03 : 0.02) << rate << " Hz at " << f;
  }
  const FxBiquad same = FxConvertSectionFrom48k(FxLoudnessSection48k(kFxLow2k), 48000);
  EXPECT_EQ(same.b0, FxLoudnessSection48k(kFxLow2k).b0);
  EXPECT_EQ(same.a2, FxLoudnessSection48k(kFxLow2k).a2);
}

TEST_F(AdaptiveVolumeTest, CurvesGiveTheirFiguresAndAreContinuous) {
  EXPECT_NEAR(FxAdaptiveVolumeCurve(-43, 0, -23), 9.57, 0.01);
  EXPECT_NEAR(FxAdaptiveVolumeCurve(-43, 1, -23), 17.39, 0.01);
  EXPECT_NEAR(FxAdaptiveVolumeCurve(-23, 0, -23), 0.0, 1e-5);
  EXPECT_NEAR(FxAdaptiveVolumeCurve(-23, 0, -17), 6.0, 1e-5) << "the target shifts the curve";
  EXPECT_EQ(FxAdaptiveVolumeCurve(-200, 0, -23), 20.0f);
  for (LONG curve : {0, 1}) {
    for (float edge : {-70.0f, -46.0f, -23.0f, 0.0f}) {
      EXPECT_NEAR(FxAdaptiveVolumeCurve(edge - 1e-3f, curve, -23), FxAdaptiveVolumeCurve(edge, curve, -23), 2e-3)
          << "curve " << curve << " at " << edge;
    }
  }
}

TEST_F(AdaptiveVolumeTest, TargetLevelIsClampedAndReadBack) {
  VolumePtr p = Make(kRate, 2);
  EXPECT_FLOAT_EQ(p->GetTargetLevel(), 70.0f);
  EXPECT_EQ(p->GetCurve(), 0);
  for (auto [set, read] : {std::pair{55.0f, 55.0f}, {-5.0f, 0.0f}, {150.0f, 100.0f}}) {
    p->SetTargetLevel(set);
    EXPECT_NEAR(p->GetTargetLevel(), read, 1e-4) << set;
  }
}

TEST_F(AdaptiveVolumeTest, SteadyReferenceLevelSettlesAtZero) {
  // A 997 Hz tone whose K-weighted level is -23 dB of full scale.
  const double amplitude = std::sqrt(2 * std::pow(10.0, (-23 - KWeightingDb(997, 48000)) / 10)) * kFullScale;
  const std::vector<float> tone = fxtest::Sine(997, kRate, amplitude, 10 * kRate);
  VolumePtr p = Make(kRate, 2);
  const std::vector<float> gains = Gains(p, Audio{tone, tone});
  EXPECT_NEAR(gains.back(), 0.0, 0.5);
  EXPECT_NEAR(Inside(p).IntegratedLevel(), -23.0, 0.3);
}

// After loud speech, quiet speech (-43 dB) lets the gain rise at 6 dB/s toward the curve's gain.
TEST_F(AdaptiveVolumeTest, QuietSpeechRisesAtSixDecibelsPerSecond) {
  std::vector<float> x = CalibratedSyllables(-43, 9.0);
  for (size_t i = 0; i < size_t(3 * kRate); ++i) x[i] *= 10.0f;
  for (auto [curve, target] : {std::pair{0L, 9.57}, {1L, 17.39}}) {
    SCOPED_TRACE(curve);
    VolumePtr p = Make(kRate, 1);
    p->SetCurve(curve);
    const std::vector<float> gains = Gains(p, Audio{x});
    EXPECT_NEAR(GainAt(gains, 3.0), 0.0, 1.05);
    float steepest = 0.0f;
    for (double t = 3.0; t < 8.5; t += 0.05) steepest = std::max(steepest, GainAt(gains, t + 0.5) - GainAt(gains, t));
    EXPECT_NEAR(steepest, 3.0, 0.2) << "dB in half a second";
    // The gain stops within the 1 dB dead band of its target.
    EXPECT_NEAR(gains.back(), target, 1.05);
    EXPECT_NEAR(Inside(p).IntegratedLevel(), -43.0, 0.5);
  }
}

// A steady tone after speech that raised the gain counts as music: the gain holds for 2 s, then returns
// toward 0 dB at 3 dB/s.
TEST_F(AdaptiveVolumeTest, ToneAfterSpeechHoldsThenRelaxes) {
  std::vector<float> x = CalibratedSyllables(-43, 6.0);
  const double amplitude = std::sqrt(2 * std::pow(10.0, (-43 - KWeightingDb(997, 48000)) / 10)) * kFullScale;
  const std::vector<float> tone = fxtest::Sine(997, kRate, amplitude, 12 * kRate);
  x.insert(x.end(), tone.begin(), tone.end());
  VolumePtr p = Make(kRate, 1);
  const std::vector<float> gains = Gains(p, Audio{x});
  const float raised = GainAt(gains, 6.0);
  EXPECT_GT(raised, 8.0);
  // The ratio window still sees the speech for a second, then the 2 s hold.
  EXPECT_NEAR(GainAt(gains, 8.5), raised, 0.5);
  EXPECT_NEAR(GainAt(gains, 10.0) - GainAt(gains, 11.0), 3.0, 0.5);
  EXPECT_NEAR(gains.back(), 0.0, 0.5);
}

// A sudden 20 dB step (-53 to -33 dB, both still boosted) starts an onset; the gain falls at most 6 dB
// per 10 ms frame.
TEST_F(AdaptiveVolumeTest, LoudStepStartsAnOnsetAndFallsAtMostSixDecibelsAFrame) {
  std::vector<float> x = CalibratedSyllables(-53, 5.0);
  const size_t quiet = x.size();
  for (size_t i = 0; i < quiet; ++i) x.push_back(x[i] * 10.0f);
  VolumePtr p = Make(kRate, 1);
  std::vector<float> gains;
  bool onset = false;
  fxtest::RunThrough(*p, Audio{x}, 1, [&](size_t done) {
    gains.push_back(Inside(p).GainDb());
    if (done > quiet) onset |= Inside(p).OnsetRun() > 0;
  }, 256);
  EXPECT_TRUE(onset);
  const size_t step = quiet / 256;
  EXPECT_GT(gains[step], 10.0);
  float largestFall = 0.0f;
  for (size_t k = step; k < gains.size(); ++k) largestFall = std::max(largestFall, gains[k - 1] - gains[k]);
  EXPECT_LE(largestFall, 6.01f);
  EXPECT_GT(largestFall, 1.0f);
  EXPECT_LT(GainAt(gains, 5.5), gains[step] - 5.0f);
}

// While the gain is 1 the output is the input (plus the guard) three frames and one block late; the
// first of those samples after a reset are silence.
TEST_F(AdaptiveVolumeTest, OutputTrailsByThreeFramesAndABlock) {
  const Audio in = fxtest::NoiseAudio(2, 12000, 100.0);
  VolumePtr p = Make(kRate, 2);
  const Audio out = fxtest::RunThrough(*p, in, 2);
  const size_t delay = 256 + 3 * 480;
  for (size_t c = 0; c < 2; ++c) {
    for (size_t i = 0; i < delay; ++i) ASSERT_EQ(out[c][i], 0.0f) << i;
    // The first gain decision starts from 1.0 and rises at most 0.25 dB over its frame.
    for (size_t i = delay; i < delay + 480; ++i)
      ASSERT_NEAR(out[c][i], in[c][i - delay] + kOffset, 0.03 * std::fabs(in[c][i - delay]) + 1e-3) << i;
  }
}

TEST_F(AdaptiveVolumeTest, LfeIsNeverMeasuredAndSilenceStaysFinite) {
  Audio silent(6, std::vector<float>(10 * kRate, 0.0f));
  Audio loudLfe = silent;
  loudLfe[3] = fxtest::Noise(silent[3].size(), 8000, 5);
  VolumePtr a = Make(kRate, 6), b = Make(kRate, 6);
  const std::vector<float> silentGains = Gains(a, silent);
  EXPECT_EQ(Gains(b, loudLfe), silentGains);
  for (float g : silentGains) ASSERT_TRUE(std::isfinite(g));
  EXPECT_TRUE(std::isfinite(Inside(a).IntegratedLevel()));
  const Audio out = fxtest::RunThrough(*a, silent, 6);
  for (const auto& channel : out)
    for (float v : channel) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(AdaptiveVolumeTest, ProcessingDoesNotAllocate) {
  VolumePtr p = Make(kRate, 8);
  fxtest::AllocationProbe probe;
  probe.Arm();
  p->SetCurve(1);
  p->SetTargetLevel(40);
  fxtest::RunThrough(*p, fxtest::NoiseAudio(8, kRate), 8);
  EXPECT_TRUE(probe.NoneSince());
}

// Without an analysis buffer (IPP pool) or a base buffer the processor passes its audio through.
TEST_F(AdaptiveVolumeTest, FailedAllocationsLeaveAPassThroughProcessor) {
  for (unsigned nth = 1; nth <= 3; ++nth) {
    sim::PoolFailAllocation(kIppTag, nth);
    VolumePtr p = Make(kRate, 2);
    sim::PoolResetInjection();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(Inside(p).Analysing()) << nth;
    const Audio in = fxtest::NoiseAudio(2, 4096);
    EXPECT_EQ(fxtest::RunThrough(*p, in, 2), in) << nth;
  }
  const unsigned steps = fxtest::SweepFailingAllocations(
      [] { return Make(kRate, 2); }, [](IFxAdaptiveVolumeProcessor& p) { return static_cast<CFxAdaptiveVolume&>(p).IsReady(); },
      [](IFxAdaptiveVolumeProcessor& p, unsigned failing) {
        const Audio in = fxtest::NoiseAudio(2, 4096);
        EXPECT_EQ(fxtest::RunThrough(p, in, 2), in) << "allocation " << failing;
      });
  EXPECT_GT(steps, 3u);
}

}  // namespace
