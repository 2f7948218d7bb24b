/*
 * Feeds hand-made power spectra to the spectral gain estimators and checks the noise, presence and
 * gains they derive from them. Most tests run in the same order: build an estimator, call
 * ProcessSpectrum once per frame, then read its state or call GetGains. The estimators keep
 * history, so the number of frames before each check matters: the first one initialises, and later
 * ones let smoothing and minimum tracking settle. Most spectra are flat, which lets one bin away
 * from any step stand for the rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_gain_estimator.h"

namespace {

using GainEstimatorTest = voip_test::PoolTest;

constexpr LONG kRate = 16000;
// A window of 32 ms is 512 samples, which gives 512 / 2 + 1 bins spaced 31.25 Hz apart.
constexpr LONG kBins = 257;  // 32 ms at 16 kHz

TEST_F(GainEstimatorTest, ExponentialIntegralApproximation) {
  // The values are unordered, so neighbours fall in different pieces of the approximation. Between
  // 0.1 and 1 it is 0.166 - 1.544 log10(v), which gives 0.631 at 0.5. Zero and 1e-9 give the same
  // 10.95 as 1e-5, so small arguments are held at a floor and the logarithm of zero does not
  // arise.
  const std::vector<float> v = {0.05f, 2.0f, 0.5f, 0.1f, 1.0f, 1e-5f, 1e-9f, 0.0f, 20.0f};
  const std::vector<float> expected = {2.4054f, 0.0501f, 0.6308f, 1.71f, 0.166f,
                                       10.95f,  10.95f,  10.95f,  0.0f};
  std::vector<float> e1(v.size()), scratch(v.size());
  SpectralExpIntegral(v.data(), e1.data(), scratch.data(), LONG(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(e1[i], expected[i], 2e-3f) << "v = " << v[i];
}

TEST_F(GainEstimatorTest, FirstFrameInitialisesAndTheSecondGivesTheLsaGain) {
  CSpectralGainEstimator estimator(32.0f, kRate);
  ASSERT_TRUE(estimator.IsValid());
  ASSERT_EQ(estimator.Bins(), kBins);
  const std::vector<float> power(kBins, 400.0f);
  std::vector<float> gains(kBins);

  // The first frame becomes the noise estimate itself and leaves the gain at 1.
  estimator.ProcessSpectrum(power.data(), nullptr);
  estimator.GetGains(gains.data());
  EXPECT_EQ(gains[10], 1.0f);
  EXPECT_EQ(estimator.Noise()[10], 400.0f);

  // Power equal to the noise gives a posterior SNR of 400 / 400 = 1. Its excess over 1 is zero, so
  // the prior SNR of 0.92 comes wholly from the previous frame's unit gain.
  estimator.ProcessSpectrum(power.data(), nullptr);
  EXPECT_FLOAT_EQ(estimator.PosteriorSnr()[10], 1.0f);
  EXPECT_FLOAT_EQ(estimator.PriorSnr()[10], 0.92f);
  // This is prior / (1 + prior), about 0.479. As the posterior SNR is 1, it is also the argument
  // of the exponential integral, which comes to about 0.659, and 0.479 x exp(0.33) gives the
  // 0.666.
  const double rho = 0.92 / 1.92;
  const double expected = rho * std::exp(0.5 * (0.166 - 1.544 * std::log10(rho)));  // about 0.666
  estimator.GetGains(gains.data());
  for (LONG k : {LONG(0), LONG(10), kBins - 1}) EXPECT_NEAR(gains[std::size_t(k)], expected, 1e-4) << k;
}

TEST_F(GainEstimatorTest, ThresholdsAndSmoothingKernel) {
  CMcraNoiseEstimator estimator(0, 32.0f, 16.0f, kRate);
  ASSERT_TRUE(estimator.IsValid());
  EXPECT_FLOAT_EQ(estimator.PowerSmoothing(), 0.75f);
  // Bin 32 lies at 1 kHz and bin 96 at 3 kHz. The threshold is 2 up to the first, 5 from the
  // second, and linear between: bin 64 gives 2 + 3 x 32 / 64 = 3.5.
  const struct {
    LONG bin;
    float threshold;
  } thresholds[] = {{0, 2.0f}, {31, 2.0f}, {32, 2.0f}, {64, 3.5f}, {95, 2.0f + 3.0f * 63.0f / 64.0f},
                    {96, 5.0f}, {256, 5.0f}};
  for (const auto& t : thresholds) EXPECT_FLOAT_EQ(estimator.Thresholds()[t.bin], t.threshold) << t.bin;

  // An impulse spectrum, smoothed by the first frame: 3 and 7 raised-cosine weights, and the outermost
  // bins taken as they are.
  const struct {
    // Bins taken in on each side of the centre, so the kernel spans 2 x halfWidth + 1 bins; its
    // weights add up to 1.
    LONG halfWidth;
    std::vector<float> around50;  // bins 47 .. 53
  } kernels[] = {{1, {0.0f, 0.0f, 0.25f, 0.5f, 0.25f, 0.0f, 0.0f}},
                 {3, {0.0366f, 0.125f, 0.2134f, 0.25f, 0.2134f, 0.125f, 0.0366f}}};
  for (const auto& c : kernels) {
    SCOPED_TRACE(c.halfWidth);
    CMcraNoiseEstimator smoothing(0, 32.0f, 16.0f, kRate);
    smoothing.SetSmoothing(c.halfWidth, 128.0f, 0.3f);
    // The 16 ms hop against the 128 passed above: 1 - 16 / 128 = 0.875.
    EXPECT_FLOAT_EQ(smoothing.PowerSmoothing(), 0.875f);
    std::vector<float> power(kBins, 0.0f);
    power[50] = 1.0f;
    power[1] = 1.0f;
    smoothing.ProcessSpectrum(power.data(), nullptr);
    for (LONG k = 47; k <= 53; ++k)
      EXPECT_NEAR(smoothing.Smoothed()[k], c.around50[std::size_t(k - 47)], 1e-4f);
    // With a half-width of 3 the kernel at bin 1 would reach below bin 0, so the bin is copied.
    // With 1 it fits, and the impulse keeps its centre weight of 0.5.
    EXPECT_EQ(smoothing.Smoothed()[1], c.halfWidth >= 2 ? 1.0f : 0.5f);
  }
}

// Frames of a flat spectrum, with `bins` raised by `factor` from frame `onset` on.
struct Step {
  // Half-open: `to` is the first bin left alone.
  LONG from, to;
  float factor;
};

TEST_F(GainEstimatorTest, StationaryNoiseFallsToTheFloorAndAStepRaisesPresenceByBand) {
  // The factor decides against the band's threshold: 3 passes the 2 that holds below 1 kHz but not
  // the 5 above 3 kHz, while 20 passes both.
  const struct {
    const char* name;
    Step step;
    bool speech;
  } cases[] = {{"x3 below 1 kHz", {5, 20, 3.0f}, true},
               {"x3 above 3 kHz", {110, 140, 3.0f}, false},
               {"x20 above 3 kHz", {110, 140, 20.0f}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMcraNoiseEstimator estimator(0, 32.0f, 16.0f, kRate);
    std::vector<float> power(kBins, 1000.0f), gains(kBins);
    for (int frame = 0; frame < 40; ++frame) estimator.ProcessSpectrum(power.data(), nullptr);
    estimator.GetGains(gains.data());
    EXPECT_LT(estimator.Presence()[60], 1e-6f);
    EXPECT_NEAR(gains[60], 0.1f, 1e-3f);
    EXPECT_FLOAT_EQ(estimator.Noise()[60], 1000.0f);

    // The middle of the step, where smoothing across frequency sees only raised neighbours.
    const LONG mid = (c.step.from + c.step.to) / 2;
    for (LONG k = c.step.from; k < c.step.to; ++k) power[std::size_t(k)] *= c.step.factor;
    for (int frame = 0; frame < 6; ++frame) estimator.ProcessSpectrum(power.data(), nullptr);
    if (c.speech) {
      EXPECT_GT(estimator.Presence()[mid], 0.95f);
    } else {
      EXPECT_LT(estimator.Presence()[mid], 0.05f);
    }
    for (int frame = 0; frame < 20; ++frame) estimator.ProcessSpectrum(power.data(), nullptr);
    // Without presence the noise follows the new level; with it the noise holds near the old one.
    const float noise = estimator.Noise()[mid] / (1000.0f * c.step.factor);
    // The ratio is taken to the new level: 1 means the noise has fully adapted, and noise still at
    // the old level would read 1/3 for x3 and 0.05 for x20.
    if (c.speech) {
      EXPECT_LT(noise, 0.6f);
      estimator.GetGains(gains.data());
      EXPECT_GT(gains[mid], 0.2f);
    } else {
      EXPECT_GT(noise, 0.95f);
    }
  }
}

TEST_F(GainEstimatorTest, TheMinimumFollowsARisingFloorOnlyAfterTheSubWindowsRollOver) {
  CMcraNoiseEstimator estimator(0, 32.0f, 16.0f, kRate);
  std::vector<float> power(kBins, 100.0f);
  for (int frame = 0; frame < 200; ++frame) estimator.ProcessSpectrum(power.data(), nullptr);
  EXPECT_NEAR(estimator.Minimum()[60], 100.0f, 0.01f);
  std::fill(power.begin(), power.end(), 1000.0f);
  // 60 frames of 16 ms are 0.96 s, too short for the old minimum to drop out, so a tenfold rise
  // still counts as presence.
  for (int frame = 0; frame < 60; ++frame) estimator.ProcessSpectrum(power.data(), nullptr);
  EXPECT_NEAR(estimator.Minimum()[60], 100.0f, 0.01f);  // under a second: still the old floor
  EXPECT_GT(estimator.Presence()[60], 0.99f);
  // Eight sub-windows of twelve frames after the smoothed power settled.
  for (int frame = 0; frame < 70; ++frame) estimator.ProcessSpectrum(power.data(), nullptr);
  // 130 frames have passed since the rise, more than the 8 x 12 = 96 of the sub-windows, so the
  // old floor is gone.
  EXPECT_NEAR(estimator.Minimum()[60], 1000.0f, 1.0f);
  // Presence falls only once the minimum has caught up, and the noise follows after that, hence
  // the extra frames and the 5% tolerance.
  for (int frame = 0; frame < 40; ++frame) estimator.ProcessSpectrum(power.data(), nullptr);
  EXPECT_LT(estimator.Presence()[60], 1e-6f);
  EXPECT_NEAR(estimator.Noise()[60], 1000.0f, 50.0f);
}

TEST_F(GainEstimatorTest, EstimatorOnlyTracksTheNoiseAndKeepsTheResetGains) {
  CMcraNoiseEstimator estimator(1, 32.0f, 16.0f, kRate);
  std::vector<float> power(kBins, 500.0f), gains(kBins);
  for (int frame = 0; frame < 30; ++frame) {
    // Bin 20 swings between 2000 and 500 so that the bounds below also meet a spectrum that moves;
    // bin 60 stays flat.
    power[20] = frame % 2 ? 500.0f : 2000.0f;
    estimator.ProcessSpectrum(power.data(), nullptr);
  }
  // In this mode gain and prior SNR keep their reset values, and GetGains works from presence
  // instead: 0.1 at p = 0, up to 0.1 x 10 = 1 at p = 1.
  EXPECT_EQ(estimator.Gain()[60], 1.0f);
  EXPECT_EQ(estimator.PriorSnr()[60], 0.0f);
  EXPECT_NEAR(estimator.Noise()[60], 500.0f, 1e-2f);
  estimator.GetGains(gains.data());
  for (float g : gains) {
    EXPECT_GE(g, 0.1f - 1e-6f);
    EXPECT_LE(g, 1.0f + 1e-6f);
  }
  EXPECT_NEAR(gains[60], 0.1f, 1e-3f);  // floor x (1 / floor)^p with p near 0
}

TEST_F(GainEstimatorTest, TheEchoVariantAddsAThousandthOfTheEchoEstimate) {
  CMcraNoiseEstimator plain(0, 32.0f, 16.0f, kRate);
  CMcraEchoNoiseEstimator echo(32.0f, 16.0f, kRate);
  const std::vector<float> power(kBins, 100.0f), echoPower(kBins, 5000.0f);
  // Both get the same echo spectrum, but only the echo variant uses it: 100 + 5000 / 1000 = 105.
  for (int frame = 0; frame < 2; ++frame) {
    plain.ProcessSpectrum(power.data(), echoPower.data());
    echo.ProcessSpectrum(power.data(), echoPower.data());
  }
  EXPECT_FLOAT_EQ(plain.Noise()[30], 100.0f);
  EXPECT_FLOAT_EQ(echo.Noise()[30], 105.0f);
}

TEST_F(GainEstimatorTest, AnExhaustedPoolLeavesTheEstimatorInvalid) {
  // Fails each of the first three allocations in turn, and each one alone is enough to make the
  // estimator invalid.
  for (unsigned allocation = 1; allocation <= 3; ++allocation) {
    sim::PoolFailNthAllocation(allocation);
    CMcraNoiseEstimator estimator(0, 32.0f, 16.0f, kRate);
    EXPECT_FALSE(estimator.IsValid()) << allocation;
    std::vector<float> power(kBins, 1.0f);
    estimator.ProcessSpectrum(power.data(), nullptr);  // refused, not a crash
    sim::PoolResetInjection();
  }
}

}  // namespace
