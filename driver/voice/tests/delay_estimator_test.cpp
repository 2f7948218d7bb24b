#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_delay_estimator.h"
#include "driver/voice/voip_transforms.h"
#include "platform/hw/mic_scene.h"

namespace {

using DelayEstimatorTest = voip_test::PoolTest;

constexpr LONG kSynthesisLength = 32768;

// Noise with all its power between lowHz and highHz: random bins of one long transform, so nothing at all
// lies outside the band. Periodic over kSynthesisLength samples, so a circular shift is an exact delay.
std::vector<float> BandNoise(LONG rate, double lowHz, double highHz, double rms, std::uint32_t seed) {
  CVoipWorkspace workspace;
  EXPECT_TRUE(workspace.PrepareTransform(kSynthesisLength));
  std::vector<float> re(kSynthesisLength, 0.0f), im(kSynthesisLength, 0.0f);
  std::mt19937 generator(seed);
  std::normal_distribution<float> normal;
  for (LONG k = 1; k < kSynthesisLength / 2; ++k) {
    const double hz = double(k) * rate / kSynthesisLength;
    if (hz < lowHz || hz > highHz) continue;
    re[k] = normal(generator);
    im[k] = normal(generator);
    re[kSynthesisLength - k] = re[k];
    im[kSynthesisLength - k] = -im[k];
  }
  workspace.InverseTransform(re.data(), im.data(), kSynthesisLength);
  const double scale = rms / std::sqrt(voip_test::Energy(re, 0, re.size()) / double(re.size()));
  for (float& v : re) v = float(v * scale);
  return re;
}

// x delayed by d samples (advanced for negative d), circularly.
std::vector<float> Delayed(const std::vector<float>& x, long d) {
  std::vector<float> y(x.size());
  const long n = long(x.size());
  for (long i = 0; i < n; ++i) y[std::size_t(i)] = x[std::size_t(((i - d) % n + n) % n)];
  return y;
}

struct Inputs {
  std::vector<float> x1, x2;
};

// Runs an estimator over the whole inputs and checks every lag after the first few frames.
void ExpectLags(LONG rate, const Inputs& in, double lag, double tolerance) {
  CVoipWorkspace workspace;
  CGccDelayEstimator estimator(rate, 32768.0f, workspace);
  ASSERT_TRUE(estimator.IsValid());
  const LONG hop = estimator.Hop();
  ASSERT_EQ(hop, rate * 16 / 1000);
  for (LONG at = 0, frame = 0; at + hop <= LONG(in.x1.size()); at += hop, ++frame) {
    const float estimate = estimator.Estimate(in.x1.data() + at, in.x2.data() + at);
    EXPECT_EQ(estimator.LastLag(), estimate);
    if (frame >= 4) {
      ASSERT_NEAR(estimate, lag, tolerance) << "frame " << frame;
    }
  }
}

// Input 2 is input 1 delayed; beside that, both may carry a second noise with a delay of its own.
TEST_F(DelayEstimatorTest, FindsTheLagWithinTheBand) {
  struct Case {
    const char* name;
    LONG rate;
    double rms;  // of the noise from 500 to 3000 Hz
    long delay;
    double otherLowHz, otherHighHz;  // the second noise, as loud; none when the band is empty
    long otherDelay;
    double lag, tolerance;
  };
  const Case cases[] = {
      {"identical", 16000, 3000, 0, 0, 0, 0, 0.0, 1e-4},
      {"delayed by 3", 16000, 3000, 3, 0, 0, 0, 3.0, 0.05},
      {"advanced by 3", 16000, 3000, -3, 0, 0, 0, -3.0, 0.05},
      {"delayed by 3 at 8 kHz", 8000, 3000, 3, 0, 0, 0, 3.0, 0.05},
      {"silence", 16000, 0, 0, 0, 0, 0, 0.0, 0.0},
      // Only the band counts: a delayed noise above or below it does not move the lag.
      {"delayed above the band", 16000, 3000, 0, 3300, 7500, 3, 0.0, 0.05},
      {"delayed below the band", 16000, 3000, 0, 60, 420, 3, 0.0, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> x = BandNoise(c.rate, 500, 3000, c.rms, 1);
    Inputs in{x, Delayed(x, c.delay)};
    if (c.otherHighHz > 0) {
      const std::vector<float> other = BandNoise(c.rate, c.otherLowHz, c.otherHighHz, c.rms, 2);
      const std::vector<float> otherDelayed = Delayed(other, c.otherDelay);
      for (std::size_t i = 0; i < x.size(); ++i) in.x1[i] += other[i], in.x2[i] += otherDelayed[i];
    }
    ExpectLags(c.rate, in, c.lag, c.tolerance);
  }
}

// Pink noise from ahead of or behind an end-fire pair spaced a given number of samples of travel apart.
TEST_F(DelayEstimatorTest, FindsTheLagOfASourceAtAnEndFirePair) {
  struct Case {
    double directionDegrees, samples, lag, tolerance;
  };
  const Case cases[] = {{0.0, 3.0, 3.0, 0.05}, {180.0, 3.0, -3.0, 0.05}, {0.0, 2.5, 2.5, 0.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples from " << c.directionDegrees << " degrees");
    sim::hw::MicSceneConfig config;
    config.sampleRate = 16000;
    config.spacingMm = c.samples * sim::hw::kSpeedOfSound / 16000.0 * 1000.0;
    config.sources = {{sim::hw::SceneSignal::kPinkNoise, c.directionDegrees, -25.0}};
    sim::hw::MicScene scene(config);
    Inputs in{std::vector<float>(kSynthesisLength), std::vector<float>(kSynthesisLength)};
    scene.Render(in.x1.data(), in.x2.data(), in.x1.size());
    for (std::vector<float>* x : {&in.x1, &in.x2})
      for (float& v : *x) v *= 32768.0f;
    ExpectLags(16000, in, c.lag, c.tolerance);
  }
}

TEST_F(DelayEstimatorTest, KeepsTheBandsCoherence) {
  for (LONG rate : {16000, 8000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    CVoipWorkspace workspace;
    CGccDelayEstimator estimator(rate, 32768.0f, workspace);
    ASSERT_TRUE(estimator.IsValid());
    // 500 and 3000 Hz on the bin grid of 32 ms frames.
    EXPECT_EQ(estimator.BandLow(), 16);
    EXPECT_EQ(estimator.BandHigh(), 96);
    const std::vector<float> x = BandNoise(rate, 100, 7000 * rate / 16000, 3000, 9);
    for (LONG at = 0; at + estimator.Hop() <= 20 * estimator.Hop(); at += estimator.Hop())
      estimator.Estimate(x.data() + at, x.data() + at);
    // Identical inputs are fully coherent in the band; nothing is kept outside it. The transforms of
    // the last frame are the same for both.
    for (LONG k = 0; k < estimator.Bins(); ++k) {
      const bool inBand = k >= estimator.BandLow() && k < estimator.BandHigh();
      EXPECT_NEAR(estimator.KeptCrossSpectrum()[k], inBand ? 1.0 : 0.0, 1e-5) << "bin " << k;
      EXPECT_EQ(estimator.Real1()[k], estimator.Real2()[k]);
      EXPECT_EQ(estimator.Imag1()[k], estimator.Imag2()[k]);
    }
  }
}

TEST_F(DelayEstimatorTest, NoMemoryLeavesItInvalid) {
  for (unsigned nth : {1u, 2u}) {
    CVoipWorkspace workspace;
    ASSERT_TRUE(workspace.PrepareTransform(512));
    sim::PoolFailAllocation(kGccTag, nth);
    EXPECT_FALSE(CGccDelayEstimator(16000, 32768.0f, workspace).IsValid()) << "allocation " << nth;
    sim::PoolResetInjection();
  }
}

}  // namespace
