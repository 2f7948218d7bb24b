/*
 * Checks the adaptive FIR and the NLMS canceller built on it against the same arithmetic done
 * directly, mostly in double precision. For the FIR each sample goes through Push, then Output and
 * perhaps Update, then Advance, and the tests compare the taps and window energy along the way.
 * For the canceller a mask is set before the Process call it steers, and the test keeps its own
 * taps and powers beside it. Both parts write taps directly where a known filter state is needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_adaptive_fir.h"
#include "driver/voice/voip_nlms_filter.h"
#include "driver/voice/voip_pool.h"
#include "platform/kernel/pool.h"

namespace {

using voip_test::Db;
using voip_test::Energy;
using AdaptiveFirTest = voip_test::PoolTest;

TEST_F(AdaptiveFirTest, OneTapGivesStepTimesInputSquared) {
  CAdaptiveFir fir(1, kTdbnTag);
  ASSERT_TRUE(fir.IsValid());
  // The window is the newest sample; the compaction runs on every sample and must keep it so.
  const float inputs[] = {3.0f, -2.0f, 0.5f, 4.0f, -1.0f, 2.0f};
  const float steps[] = {0.25f, 0.1f, -0.5f, 0.0f, 1.0f, 0.125f};
  double tap = 0.0;
  for (int i = 0; i < 6; ++i) {
    const float x = inputs[i], s = steps[i];
    fir.Push(x);
    EXPECT_FLOAT_EQ(fir.Output(), float(tap * x)) << i;
    // Update returns the output with the new tap already applied. First sample: x = 3, step 0.25,
    // tap 0 gives 0 + 0.25 x 9 = 2.25 and the tap becomes 0.75. Second: x = -2 gives output -1.5,
    // then -1.5 + 0.1 x 4 = -1.1, and the tap becomes 0.55.
    EXPECT_FLOAT_EQ(fir.Update(s), float(tap * x + s * x * x)) << i;
    tap += s * x;
    EXPECT_FLOAT_EQ(fir.Taps()[0], float(tap)) << i;
    EXPECT_FLOAT_EQ(fir.WindowEnergy(), x * x) << i;
    fir.Advance();
  }
}

// Output, energy and update against a direct computation, across many compactions: tap N - 1 meets the
// newest input.
TEST_F(AdaptiveFirTest, WindowFollowsTheInputAcrossCompactions) {
  for (LONG n : {1, 2, 3, 7, 64, 1024}) {
    SCOPED_TRACE(testing::Message() << "N = " << n);
    CAdaptiveFir fir(n, kTdbnTag);
    ASSERT_TRUE(fir.IsValid());

    // A constant 1.0 for 2N samples leaves the energy at N exactly.
    for (LONG i = 0; i < 2 * n; ++i) {
      fir.Push(1.0f);
      EXPECT_EQ(fir.Output(), 0.0f);  // no update yet
      fir.Advance();
    }
    // Exact comparison is fair here: small whole numbers add and subtract in float without
    // rounding, and the second N pushes swap each 1 for another 1.
    EXPECT_EQ(fir.WindowEnergy(), float(n));

    // The reference sums below count samples before t = 0 as zero, so the ones pushed above must
    // be gone from the window.
    fir.Reset();
    EXPECT_EQ(fir.WindowEnergy(), 0.0f);
    const std::vector<float> x = voip_test::WhiteNoise(std::size_t(10 * n + 20), 1.0, 7);
    const std::vector<float> taps = voip_test::WhiteNoise(std::size_t(n), 0.2, 8);
    for (LONG k = 0; k < n; ++k) fir.Taps()[k] = taps[std::size_t(k)];
    std::vector<double> w(taps.begin(), taps.end());
    for (std::size_t t = 0; t < x.size(); ++t) {
      fir.Push(x[t]);
      double expected = 0.0, energy = 0.0;
      for (LONG k = 0; k < n; ++k) {
        // Tap n - 1 has age 0 and tap 0 the oldest sample. With N = 3 at t = 1, taps 2 and 1 meet
        // x[1] and x[0], while tap 0 would need age 2 and gets 0.
        const std::size_t age = std::size_t(n - 1 - k);
        const double sample = age <= t ? x[t - age] : 0.0;
        expected += w[std::size_t(k)] * sample;
        energy += sample * sample;
      }
      const double scale = std::sqrt(double(n));
      ASSERT_NEAR(fir.Output(), expected, 1e-5 * scale) << "sample " << t;
      ASSERT_NEAR(fir.WindowEnergy(), energy, 1e-4 * std::max(energy, 1.0)) << "sample " << t;
      if (t % 5 == 0) {
        const float step = 0.01f;
        const float updated = fir.Update(step);
        // Must run before Advance, while the window still holds the samples Update has just used.
        // The line after it compares Update's return value with a fresh sum over the new taps.
        for (LONG k = 0; k < n; ++k) w[std::size_t(k)] += step * fir.Window()[k];
        ASSERT_NEAR(updated, fir.Output(), 1e-4 * scale) << "sample " << t;
      }
      fir.Advance();
    }
  }
}

TEST_F(AdaptiveFirTest, DivergenceIsAnOlderHalfAboveHalfTheNewer) {
  struct Case {
    std::vector<float> taps;
    bool diverging;
  };
  // Magnitudes count, and the lower indices are the older half. In the last case taps 0 and 1 give
  // 1, taps 2 and 3 give 0, and 1 > 0 is diverging although tap 4 is 9.
  const Case cases[] = {
      {{0, 0, 0, 0}, false},     // 0 is not above 0
      {{0.1f, 0, 0, 1}, false},  // older 0.1, newer 1
      {{0, -0.6f, 1, 0}, true},  // 0.6 > 0.5
      {{0.5f, 0, 1, 0}, false},  // exactly half
      {{0, 0, 0, 0, 9}, false},  // N = 5: halves of 2, the newest tap counts in neither
      {{1, 0, 0, 0, 9}, true},
  };
  for (const Case& c : cases) {
    CAdaptiveFir fir(LONG(c.taps.size()), kTdbnTag);
    ASSERT_TRUE(fir.IsValid());
    for (std::size_t k = 0; k < c.taps.size(); ++k) fir.Taps()[k] = c.taps[k];
    EXPECT_EQ(fir.IsDiverging(), c.diverging) << testing::PrintToString(c.taps);
  }
}

TEST_F(AdaptiveFirTest, NoMemoryOrAnUnusableLengthLeavesItInvalid) {
  // Armed for a single failure, which the first filter uses up. The last line relies on that: the
  // longest permitted filter must get its memory again.
  sim::PoolFailAllocation(kTdbnTag, 1);
  EXPECT_FALSE(CAdaptiveFir(64, kTdbnTag).IsValid());
  EXPECT_FALSE(CAdaptiveFir(0, kTdbnTag).IsValid());
  EXPECT_FALSE(CAdaptiveFir(CAdaptiveFir::kMaxTaps + 1, kTdbnTag).IsValid());
  EXPECT_TRUE(CAdaptiveFir(CAdaptiveFir::kMaxTaps, kTdbnTag).IsValid());
}

using NlmsFilterTest = voip_test::PoolTest;

TEST_F(NlmsFilterTest, LengthStepAndSmoothingFollowTheRate) {
  struct Case {
    LONG rate;
    float ms;
    LONG taps;
    float step, smoothing;
  };
  // Taps are rate x ms / 1000. The step is 0.58 / taps, held to 0.01: 24 taps would give 0.024.
  // The smoothing is exp(-1 / samples) over the larger of the filter length and 20 ms, so 128 taps
  // at 16 kHz use 320 samples, exp(-1 / 320) = 0.99688, while 512 taps use their own length.
  const Case cases[] = {
      {16000, 8.0f, 128, 0.58f / 128, 0.9968799f},  // end-fire; power smoothing over 20 ms at least
      {16000, 6.0f, 96, 0.58f / 96, 0.9968799f},    // broadside
      {8000, 8.0f, 64, 0.58f / 64, 0.9937695f},
      {16000, 1.5f, 24, 0.01f, 0.9968799f},  // step capped
      {16000, 32.0f, 512, 0.58f / 512, float(std::exp(-1.0 / 512))},
      {16000, 100.0f, 1024, 0.58f / 1024, float(std::exp(-1.0 / 1024))},  // at most 1024 taps, 64 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << " ms at " << c.rate << " Hz");
    CNlmsFilter filter(c.rate, c.ms, 16.0f, 32768.0f);
    ASSERT_TRUE(filter.IsValid());
    EXPECT_EQ(filter.TapCount(), c.taps);
    EXPECT_EQ(filter.MaskLength(), c.rate * 16 / 1000);
    EXPECT_FLOAT_EQ(filter.Step(), c.step);
    EXPECT_NEAR(filter.PowerSmoothing(), c.smoothing, 1e-6);
  }
}

TEST_F(NlmsFilterTest, IdentifiesARandomPathFromWhiteNoiseWithinTwoSeconds) {
  constexpr LONG kRate = 16000, kFrame = 256;
  CNlmsFilter filter(kRate, 8.0f, 16.0f, 32768.0f);
  ASSERT_TRUE(filter.IsValid());
  // The path has 64 taps and the filter 128, so the filter can hold it whole, and the primary is
  // nothing but echo. The 32000 samples are exactly 125 frames of 256, so the last call stays
  // within the buffers.
  const std::vector<float> path = voip_test::WhiteNoise(64, 0.25, 3);
  const std::vector<float> reference = voip_test::WhiteNoise(2 * kRate, 3000.0, 4);
  const std::vector<float> primary = voip_test::Convolve(path, reference);
  std::vector<float> error(primary.size()), estimate(primary.size());
  for (std::size_t at = 0; at < primary.size(); at += kFrame)
    filter.Process(reference.data() + at, primary.data() + at, error.data() + at, estimate.data() + at,
                   kFrame);
  // Only the last quarter second is judged, after the filter has had time to converge; 30 dB means
  // an error energy of a thousandth.
  const std::size_t from = primary.size() - kRate / 4;
  EXPECT_GE(Db(Energy(primary, from, primary.size()) / Energy(error, from, error.size())), 30.0);
  for (std::size_t i = from; i < primary.size(); ++i) ASSERT_FLOAT_EQ(error[i], primary[i] - estimate[i]);
}

// The canceller works a few samples at a time; its outputs, update count and taps must be those of the
// plain sample-by-sample arithmetic (here in double precision), whatever the interval, the mask and the
// lengths of the calls.
TEST_F(NlmsFilterTest, ProcessFollowsThePlainSampleBySampleArithmetic) {
  constexpr LONG kRate = 16000;
  struct Case {
    float ms;  // 1, 3 and 64 taps: the line moved back every few samples or every few hundred
    LONG interval;
  };
  const Case cases[] = {{4.0f, 1}, {4.0f, 2}, {4.0f, 3}, {0.0625f, 1}, {0.1875f, 2}};
  for (const Case& c : cases) {
    const LONG interval = c.interval;
    SCOPED_TRACE(testing::Message() << c.ms << " ms, interval " << interval);
    CNlmsFilter filter(kRate, c.ms, 16.0f, 32768.0f);
    ASSERT_TRUE(filter.IsValid());
    filter.SetAdaptation(0.58f, 0.1f, interval);
    const LONG taps = filter.TapCount(), frame = filter.MaskLength();
    const std::vector<float> path = voip_test::WhiteNoise(std::size_t(taps / 2 + 1), 0.3, 11);
    const std::vector<float> reference = voip_test::WhiteNoise(std::size_t(12 * frame), 3000.0, 12);
    const std::vector<float> primary = voip_test::Convolve(path, reference);

    std::vector<double> w(std::size_t(taps), 0.0);
    // About 10737. Both running powers start from this floor and the divisor of the step never
    // falls below it, so silence cannot blow the step up.
    const double alpha = filter.PowerSmoothing(), floor = 32768.0 * 32768.0 * 1e-5;
    double px = floor, pe = floor;
    LONG updates = 0;
    const std::size_t size = std::size_t(frame);
    std::vector<float> mask(size), error(size), estimate(size);
    const LONG lengths[] = {frame, 3, frame - 5, 1, 7};
    std::size_t at = 0;
    // A full frame must remain even when the call is shorter, which keeps every length in the
    // table within the signals.
    for (int call = 0; at + size <= reference.size(); ++call) {
      const LONG n = lengths[call % 5];
      // Runs of no, partial and full adaptation.
      for (LONG i = 0; i < n; ++i)
        mask[std::size_t(i)] = (i / 6 + call) % 3 == 0 ? 0.0f : (i % 5 == 0 ? 0.5f : 1.0f);
      // In the first call samples 0 to 5 are off and 6 to 17 adapt, with half weight at 10 and 15.
      // The pattern shifts by one run with each call.
      filter.SetMask(mask.data(), n);
      filter.Process(reference.data() + at, primary.data() + at, error.data(), estimate.data(), n);
      for (LONG i = 0; i < n; ++i, ++at) {
        const auto sample = [&](LONG k) {
          const std::size_t age = std::size_t(taps - 1 - k);
          return at >= age ? double(reference[at - age]) : 0.0;
        };
        double y = 0.0, energy = 0.0;
        for (LONG k = 0; k < taps; ++k) {
          y += w[std::size_t(k)] * sample(k);
          energy += sample(k) * sample(k);
        }
        const double x = reference[at], e = primary[at] - y;
        px = alpha * px + (1.0 - alpha) * x * x;
        pe = alpha * pe + (1.0 - alpha) * e * e;
        // The interval counts from the start of each call, not over the whole signal. Both powers
        // already include the current sample, with the error taken before the update.
        if (mask[std::size_t(i)] > 1e-5f && i % interval == 0) {
          const double step = filter.Step() * mask[std::size_t(i)] * e / std::max(0.1 * pe + px, floor);
          for (LONG k = 0; k < taps; ++k) w[std::size_t(k)] += step * sample(k);
          // Same as summing again with the new taps: each tap grew by step x sample, which adds
          // step x energy in total.
          y += step * energy;
          updates += 2;
        }
        ASSERT_NEAR(estimate[std::size_t(i)], y, 2e-3 * (1.0 + std::fabs(y))) << "sample " << at;
        // Compared with the filter's own estimate, not with y, so the tolerance allowed for y does
        // not loosen this check.
        ASSERT_FLOAT_EQ(error[std::size_t(i)], primary[at] - estimate[std::size_t(i)]) << "sample " << at;
      }
    }
    EXPECT_EQ(filter.UpdateCount(), updates);
    for (LONG k = 0; k < taps; ++k) EXPECT_NEAR(filter.Fir().Taps()[k], w[std::size_t(k)], 1e-4) << "tap " << k;
  }
}

TEST_F(NlmsFilterTest, DivergenceCheckResetsOnlyADivergedFilter) {
  struct Case {
    const char* name;
    float olderTap, newerTap;
    LONG threshold;
    bool reset;
    LONG countAfter;
  };
  // The count is 256 before the check, so a threshold of 100 is passed and 10000 is not. When due,
  // 1.0 against half of 0.5 clears taps and count, while 0.1 against half of 1.0 keeps the taps
  // and sets the count to the second argument, 50.
  const Case cases[] = {
      {"diverged", 1.0f, 0.5f, 100, true, 0},
      {"healthy", 0.1f, 1.0f, 100, false, 50},
      {"not yet due", 1.0f, 0.5f, 10000, false, -1},  // -1: the count stays as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CNlmsFilter filter(16000, 8.0f, 16.0f, 32768.0f);
    ASSERT_TRUE(filter.IsValid());
    const std::vector<float> x = voip_test::WhiteNoise(256, 1000.0, 5);
    std::vector<float> error(256), estimate(256);
    filter.Process(x.data(), x.data(), error.data(), estimate.data(), 256);  // 128 updates
    const LONG count = filter.UpdateCount();
    ASSERT_EQ(count, 256);
    float* taps = filter.Fir().Taps();
    for (LONG k = 0; k < filter.TapCount(); ++k)
      taps[k] = k < filter.TapCount() / 2 ? c.olderTap : c.newerTap;
    filter.CheckDivergence(c.threshold, 50);
    EXPECT_EQ(taps[0], c.reset ? 0.0f : c.olderTap);
    EXPECT_EQ(filter.UpdateCount(), c.countAfter < 0 ? count : c.countAfter);
  }
}

}  // namespace
