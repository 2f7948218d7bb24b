#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_components.h"
#include "driver/voice/voip_peak_limiter.h"

namespace {

using ComponentsTest = voip_test::PoolTest;

// Lengths of the successive blocks: full, short, single and empty ones, up to a capacity of 64.
const std::vector<LONG> kCuts = {64, 17, 64, 1, 40, 0, 64, 64, 33, 64, 64, 64};

TEST_F(ComponentsTest, SampleDelayHoldsBlocksBackByWholeSamples) {
  for (LONG delay : {0, 5, 300}) {
    SCOPED_TRACE(testing::Message() << "delay " << delay);
    CSampleDelay line(delay, 64);
    ASSERT_TRUE(line.IsValid());
    const std::vector<float> x = voip_test::WhiteNoise(1000, 1000.0, 1);
    std::size_t at = 0;
    for (LONG n : kCuts) {
      ASSERT_EQ(line.Push(x.data() + at, n), n);
      for (LONG k = 0; k < n; ++k) {
        const long source = long(at) + k - delay;
        ASSERT_EQ(line.Output()[k], source >= 0 ? x[std::size_t(source)] : 0.0f) << "sample " << at + k;
      }
      at += std::size_t(n);
    }
  }
}

// A polynomial of degree 5 comes out exactly delayed by the fractional part; the integer copy is the input
// itself, by whole samples.
TEST_F(ComponentsTest, FractionalDelayIsExactOnAPolynomial) {
  struct Case {
    float delay;
    LONG order;
    float outputDelay;
    LONG copyDelay, length;
  };
  const Case cases[] = {
      {0.4f, 20, 9.6f, 10, 11},
      {1.4f, 20, 9.6f, 11, 11},
      {12.5f, 20, 11.5f, 22, 11},  // an integer part beyond the left half-width lengthens the history
      {0.4f, 5, 2.6f, 3, 4},       // odd order: one more node on the newer side
  };
  const auto p = [](double t) {
    const double u = (t - 200.0) / 100.0;
    return 1.0 - 2.0 * u + 0.5 * u * u + 3.0 * u * u * u - u * u * u * u + 0.7 * u * u * u * u * u;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", order " << c.order);
    CFractionalDelay line(c.delay, 64, c.order, true);
    ASSERT_TRUE(line.IsValid());
    EXPECT_FLOAT_EQ(line.OutputDelay(), c.outputDelay);
    EXPECT_EQ(line.IntegerCopyDelay(), c.copyDelay);
    EXPECT_EQ(line.Length(), c.length);
    std::vector<float> x(700);
    for (std::size_t t = 0; t < x.size(); ++t) x[t] = float(p(double(t)));
    std::size_t at = 0;
    for (LONG n : kCuts) {
      ASSERT_EQ(line.Process(x.data() + at, n), n);
      for (LONG k = 0; k < n; ++k) {
        const double t = double(at + std::size_t(k));
        if (t >= 30.0) {
          ASSERT_NEAR(line.Output()[k], p(t - c.outputDelay), 2e-4) << "sample " << t;
        }
        const long source = long(t) - c.copyDelay;
        ASSERT_EQ(line.IntegerCopy()[k], source >= 0 ? x[std::size_t(source)] : 0.0f) << "sample " << t;
      }
      at += std::size_t(n);
    }
  }
}

TEST_F(ComponentsTest, FractionalDelayRefusesANegativeDelayOrNoOrder) {
  CFractionalDelay negative(-0.5f, 64, 20, false), noOrder(0.5f, 64, 0, false), noCopy(0.5f, 64, 20, false);
  EXPECT_FALSE(negative.IsValid());
  EXPECT_FALSE(noOrder.IsValid());
  EXPECT_EQ(noOrder.Length(), 0);  // the history length: no half-widths
  ASSERT_TRUE(noCopy.IsValid());
  EXPECT_EQ(noCopy.IntegerCopy(), nullptr);
}

// Background at 100, then bursts between and above the two thresholds over its floor, then silence.
TEST_F(ComponentsTest, LevelDetectorSwitchesWithHysteresis) {
  struct Phase {
    const char* name;
    float amplitude;
    LONG samples;
    LONG firstState, lastState;  // -1: any
  };
  const Phase phases[] = {
      {"background", 100.0f, 32000, 0, 0},
      {"burst between the thresholds does not switch on", 500.0f, 320, 0, 0},
      {"background again", 100.0f, 16000, 0, 0},
      {"6 dB over the floor plus offset switches on at once", 600.0f, 320, 1, 1},
      {"between the thresholds it stays on", 500.0f, 320, 1, 1},
      {"silence switches off", 0.0f, 16000, -1, 0},
  };
  CLevelDetector detector(16000, 32768.0f);
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    for (LONG i = 0; i < phase.samples; ++i) {
      const LONG before = detector.State();
      const LONG state = detector.Update(i % 2 ? phase.amplitude : -phase.amplitude);
      if (i == 0 && phase.firstState >= 0) {
        EXPECT_EQ(state, phase.firstState);
      }
      if (before == 1 && state == 0) {  // exactly when the fast level fell below 1.414 floor + offset
        EXPECT_LT(detector.FastLevel(), 1.414f * detector.Floor() + detector.Offset());
      }
      if (before == 0 && state == 1) {  // and when it rose above twice the floor plus offset
        EXPECT_GT(detector.FastLevel(), 2.0f * detector.Floor() + detector.Offset());
      }
    }
    EXPECT_EQ(detector.State(), phase.lastState);
  }
}

std::vector<float> Sine(double amplitude, double hz, std::size_t count) {
  std::vector<float> x(count);
  for (std::size_t i = 0; i < count; ++i)
    x[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / 16000));
  return x;
}

// With 4 ms blocks every block is one sub-block, so the gain can be read after each.
TEST_F(ComponentsTest, AgcMovesTheGainByAFixedShareOfTheDifferencePerSubBlock) {
  CVoiceAgc agc(16000, 4.0f, -20.0f, 32768.0f);
  ASSERT_TRUE(agc.IsValid());
  ASSERT_EQ(agc.BlockLength(), 64);
  const double target = std::pow(10.0, 10.0 / 20.0);  // from -30 to -20 dBFS: x3.16
  std::vector<float> x = Sine(32768.0 * std::pow(10.0, -30.0 / 20.0) * std::sqrt(2.0), 1000.0, 64), y(64);
  std::vector<double> gains;
  for (int k = 0; k < 2500; ++k) {  // 10 s
    agc.Process(x.data(), y.data());
    gains.push_back(agc.Gain());
  }
  for (std::size_t k = 5; k + 1 < gains.size() && target - gains[k] > 0.5; ++k)
    ASSERT_NEAR((target - gains[k + 1]) / (target - gains[k]), 0.985, 1e-4) << "sub-block " << k;
  EXPECT_NEAR(gains.back(), target, 1e-3 * target);

  // Silence: the gain first follows the falling level, then, once the level is 40 dB under full scale,
  // a gain above 1 falls by 10 % per sub-block, and then stays at 1.
  std::fill(x.begin(), x.end(), 0.0f);
  gains.clear();
  for (int k = 0; k < 100; ++k) {
    agc.Process(x.data(), y.data());
    gains.push_back(agc.Gain());
  }
  const std::size_t peak = std::size_t(std::max_element(gains.begin(), gains.end()) - gains.begin());
  EXPECT_GT(peak, 5u);
  for (std::size_t k = peak; k + 1 < gains.size(); ++k) {
    if (gains[k] > 1.0)
      ASSERT_FLOAT_EQ(gains[k + 1], float(0.9f * float(gains[k]))) << "sub-block " << k;
    else
      ASSERT_EQ(gains[k + 1], 1.0) << "sub-block " << k;
  }
  EXPECT_EQ(gains.back(), 1.0);
}

TEST_F(ComponentsTest, AgcBlocksComeOutThroughTheLimiter) {
  CVoiceAgc agc(16000, 16.0f, -20.0f, 32768.0f);
  ASSERT_TRUE(agc.IsValid());
  ASSERT_EQ(agc.BlockLength(), 256);
  ASSERT_EQ(agc.SubBlockLength(), 64);
  const std::vector<float> x = Sine(32768.0 * std::pow(10.0, -30.0 / 20.0) * std::sqrt(2.0), 1000.0, 256);
  std::vector<float> y(256);
  for (int b = 0; b < 625; ++b) {  // 10 s, in place
    y = x;
    agc.Process(y.data(), y.data());
  }
  // The sine is periodic in the block, so the limiter's 16 samples of look-ahead show as a shift.
  for (std::size_t i = 16; i < 256; ++i) ASSERT_NEAR(y[i], agc.Gain() * x[i - 16], 0.01) << i;
  EXPECT_NEAR(voip_test::Db(voip_test::Energy(y, 0, 256) / 256 / (32768.0 * 32768.0)), -20.0, 0.01);
}

TEST_F(ComponentsTest, LimiterPassesWhatStaysBelowTheThresholdOneLookAheadLate) {
  CPeakLimiter limiter(16000, 32768.0f);
  ASSERT_TRUE(limiter.IsValid());
  ASSERT_EQ(limiter.Lookahead(), 16);
  std::vector<float> x = voip_test::WhiteNoise(4000, 8000.0, 2);
  for (float& v : x) v = std::clamp(v, -0.99f * limiter.Threshold(), 0.99f * limiter.Threshold());
  std::vector<float> y = x;
  for (std::size_t at = 0; at < y.size(); at += 100) limiter.Process(y.data() + at, 100);
  for (std::size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], i < 16 ? 0.0f : x[i - 16]) << i;
}

TEST_F(ComponentsTest, LimiterHoldsPeaksAtTheThreshold) {
  struct Case {
    const char* name;
    std::function<float(std::size_t)> burst;  // in units of the threshold, for 2000 samples
  };
  const Case cases[] = {
      {"single sample at twice", [](std::size_t i) { return i == 0 ? 2.0f : 0.0f; }},
      {"8 samples at twice", [](std::size_t i) { return i < 8 ? 2.0f : 0.0f; }},
      {"step to twice", [](std::size_t) { return 2.0f; }},
      {"sine at twice",
       [](std::size_t i) { return float(2.0 * std::sin(2 * std::numbers::pi * 1000.0 * i / 16000)); }},
      {"noise of threshold RMS",
       [noise = voip_test::WhiteNoise(2000, 1.0, 3)](std::size_t i) { return noise[i]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPeakLimiter limiter(16000, 32768.0f);
    ASSERT_TRUE(limiter.IsValid());
    const float threshold = limiter.Threshold();
    std::vector<float> x(100 + 2000 + 1600, 0.0f);  // silence, the burst, 100 ms of silence
    for (std::size_t i = 0; i < 2000; ++i) x[100 + i] = threshold * c.burst(i);
    std::vector<float> y = x;
    limiter.Process(y.data(), LONG(y.size()));
    float peak = 0.0f;
    for (float v : y) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.01f * threshold);
    EXPECT_GT(peak, 0.9f * threshold);
    EXPECT_NEAR(limiter.Envelope(), threshold, 0.01f * threshold);  // released again
  }
}

TEST_F(ComponentsTest, ASingleSpikeLeavesScaledByTheEnvelopeItRoseTo) {
  CPeakLimiter limiter(16000, 1.0f);
  std::vector<float> x(200, 0.0f);
  x[50] = 2.0f * limiter.Threshold();
  limiter.Process(x.data(), LONG(x.size()));
  // After 17 attack steps, with 99 % of a step covered in 16.
  const double envelope = 2.0 - std::pow(0.01, 17.0 / 16.0);
  EXPECT_NEAR(x[66], 2.0 / envelope * limiter.Threshold(), 1e-5);
  x[66] = 0.0f;
  EXPECT_EQ(x, std::vector<float>(200, 0.0f));  // nothing else comes out
}

TEST_F(ComponentsTest, AnyFailedAllocationMakesAComponentInvalid) {
  const std::function<bool()> makers[] = {
      [] { return CPeakLimiter(16000, 32768.0f).IsValid(); },
      [] { return CVoiceAgc(16000, 16.0f, -20.0f, 32768.0f).IsValid(); },
      [] { return CSampleDelay(112, 256).IsValid(); },
      [] { return CFractionalDelay(1.4f, 256, 20, true).IsValid(); },
  };
  for (std::size_t m = 0; m < std::size(makers); ++m) {
    for (unsigned nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "component " << m << ", allocation " << nth << " fails");
      sim::PoolFailNthAllocation(nth);
      const bool valid = makers[m]();
      sim::PoolResetInjection();
      if (valid) break;
      ASSERT_LT(nth, 10u);
    }
  }
}

}  // namespace
