/*
 * Checks the brilliance processor through its public interface and, by way of Inside, through the
 * getters of the concrete class. Make builds a processor, the shared helpers feed it noise or
 * tones, and the tests compare its output with the input shifted by a fixed delay, with expected
 * gains or with a harmonic. The coefficient rows are measured directly as frequency responses,
 * without a processor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/effects/fx_brilliance.h"
#include "driver/effects/tests/effects_test_support.h"
#include "driver/effects/tests/processor_test_support.h"

namespace {

using fxtest::Audio;
using fxtest::kOffset;

using BrilliancePtr = fxtest::Owned<IFxBrillianceProcessor>;

BrilliancePtr Make(LONG rate, LONG channels) {
  IFxBrillianceProcessor* p = nullptr;
  EXPECT_EQ(CreateFxGlissaro(rate, channels, &p), 1);
  return BrilliancePtr(p);
}
// The cast has no run-time check: it holds only as long as the factory makes CFxGlissaro objects.
CFxGlissaro& Inside(const BrilliancePtr& p) { return *static_cast<CFxGlissaro*>(p.get()); }

// Whether out[c] is in[c] + the guard, `delay` frames late (zeros before).
void ExpectDelayed(const Audio& in, const Audio& out, size_t channel, size_t delay) {
  // The leading zeros are expected without the guard offset, which counts only from the first
  // delayed input frame on.
  for (size_t i = 0; i < out[channel].size(); ++i) {
    const float expected = i < delay ? 0.0f : in[channel][i - delay] + kOffset;
    ASSERT_NEAR(out[channel][i], expected, 1e-3f) << "channel " << channel << " frame " << i;
  }
}

class BrillianceTest : public fxtest::PoolCheckedTest {};

// The expected shelf grows by 1.2 dB a level and its corner falls by 400 Hz: level 4 gives 4.8 dB,
// a factor of 1.7378, at 10400 Hz, and level 10 gives 12 dB, a factor of 3.981, at 8000 Hz.
TEST_F(BrillianceTest, LevelSetsGainsAndShelfClampedToTen) {
  struct Case {
    LONG level;
    float exciter, shelf, corner;
  } cases[] = {{4, 1.0f, 1.7378f, 10400.0f},
               {10, 3.9810717f, 3.9810717f, 8000.0f},
               {31, 3.9810717f, 3.9810717f, 8000.0f},  // the shelf would be unstable unclamped
               {0, 0.0f, 3.9810717f, 8000.0f}};         // off: shelf and corner stay
  // One processor goes through all the cases, so their order matters: the level 0 row expects the
  // shelf and corner that level 31 left behind.
  BrilliancePtr p = Make(48000, 2);
  for (const Case& c : cases) {
    p->SetLevel(c.level);
    EXPECT_EQ(p->GetLevel(), c.level);
    EXPECT_NEAR(Inside(p).ExciterGain(), c.exciter, 1e-4f) << c.level;
    EXPECT_NEAR(Inside(p).ShelfGain(), c.shelf, 1e-4f) << c.level;
    EXPECT_FLOAT_EQ(Inside(p).ShelfCorner(), c.corner) << c.level;
  }
}

// Level 0 leaves the input 128 samples (plus the block) late; below 32 kHz the processor is transparent
// apart from the block; further channels are only delayed.
TEST_F(BrillianceTest, DelaysWhereItDoesNotProcess) {
  // 384 frames are one block of 256 plus 128 of the processor's own delay; at 22050 Hz only the
  // block remains.
  struct Case {
    LONG rate, channels, level;
    size_t delay;
    size_t firstDelayedOnly;  // channels from here on are only delayed
  } cases[] = {{48000, 1, 0, 384, 0}, {48000, 2, 0, 384, 0}, {48000, 2, -5, 384, 0},
               {22050, 2, 7, 256, 0}, {48000, 6, 7, 384, 2}, {44100, 8, 10, 384, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, level " << c.level);
    BrilliancePtr p = Make(c.rate, c.channels);
    p->SetLevel(c.level);
    const Audio in = fxtest::NoiseAudio(c.channels, 8 * 256);
    const Audio out = fxtest::RunThrough(*p, in, c.channels);
    for (size_t ch = c.firstDelayedOnly; ch < size_t(c.channels); ++ch) ExpectDelayed(in, out, ch, c.delay);
    if (c.firstDelayedOnly > 0) {
      double change = 0;
      // Mean absolute difference from the delayed input; it must be far above what the guard
      // offset adds, so a front pair that was merely delayed fails.
      for (size_t i = c.delay; i < in[0].size(); ++i) change += std::fabs(out[0][i] - in[0][i - c.delay]);
      EXPECT_GT(change / double(in[0].size()), 100.0) << "the front pair is processed";
    }
  }
}

// The exciter's band-pass rows have unity peak, -40 dB at DC and Nyquist, and their -3 dB edges where an
// independent check put them; 88.2 kHz takes the 192 kHz row.
TEST_F(BrillianceTest, BandPassRowsMeetTheirEdges) {
  struct Case {
    LONG rate;
    double lower, upper;
  } cases[] = {{32000, 3508, 12492}, {44100, 3561, 12839}, {48000, 3570, 12906}, {96000, 3600, 13200},
               {192000, 3624, 13272}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // Five coefficients make the band-pass a fourth-order filter; the helper takes the frequency
    // in radians per sample.
    const FxBrillianceRow& row = FxBrillianceRowFor(c.rate);
    auto magnitude = [&](double f) {
      return fxtest::Magnitude(row.bandPass, row.bandPassDenominator, 5, 2 * std::numbers::pi * f / c.rate);
    };
    double peak = 0;
    for (double f = 4000; f < 12000; f += 10) peak = std::max(peak, magnitude(f));
    EXPECT_NEAR(peak, 1.0, 2e-3);
    EXPECT_NEAR(magnitude(0.0), 0.01, 5e-4);
    EXPECT_NEAR(magnitude(c.rate / 2.0), 0.01, 5e-4);
    EXPECT_NEAR(fxtest::HalfPowerEdge(magnitude, 1000, 6000), c.lower, 25);
    EXPECT_NEAR(fxtest::HalfPowerEdge(magnitude, 8000, 15000), c.upper, 25);
    // The 12 kHz high-pass: -3 dB at its corner.
    const double corner = fxtest::Magnitude(row.highPass, row.highPassDenominator, 2,
                                            2 * std::numbers::pi * std::min(12000.0, c.rate / 2.0) / c.rate);
    // At the rates listed the corner is always 12 kHz, as half of even the lowest rate is 16 kHz.
    // The 192 kHz row is not held to -3 dB there.
    if (c.rate != 192000) {
      EXPECT_NEAR(corner, 1 / std::sqrt(2.0), 1e-3);
    }
  }
  // Comparing addresses shows that both rates share one row, not just equal values.
  EXPECT_EQ(&FxBrillianceRowFor(88200), &FxBrillianceRowFor(192000));
}

// A 5 kHz tone (nothing above 6 kHz) gains its rectified harmonic at 10 kHz; levels far outside the range
// still give finite output.
TEST_F(BrillianceTest, AddsTrebleAndStaysFinite) {
  for (LONG level : {7, 31, 1000, -5}) {
    SCOPED_TRACE(level);
    BrilliancePtr p = Make(48000, 2);
    p->SetLevel(level);
    const std::vector<float> tone = fxtest::Sine(5000, 48000, 8000, 48000);
    const Audio out = fxtest::RunThrough(*p, Audio{tone, tone}, 2);
    for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
    // Measuring from frame 9600 leaves out the delay and the start-up. Both 5 and 10 kHz complete
    // whole cycles in the window, so the strong 5 kHz tone does not leak into the 10 kHz reading.
    const double harmonic = std::abs(fxtest::Tone(out[0], 9600, 38400, 10000, 48000));
    if (level > 0) {
      EXPECT_GT(harmonic, 200.0);
    } else {
      EXPECT_LT(harmonic, 1.0);
    }
  }
}

TEST_F(BrillianceTest, ProcessingAndLevelChangesDoNotAllocate) {
  BrilliancePtr p = Make(48000, 6);
  fxtest::AllocationProbe probe;
  // Armed only after Make, so the set-up may allocate; from here on, level changes and processing,
  // both on and off, may not.
  probe.Arm();
  p->SetLevel(9);
  fxtest::RunThrough(*p, fxtest::NoiseAudio(6, 4 * 256), 6);
  p->SetLevel(0);
  fxtest::RunThrough(*p, fxtest::NoiseAudio(6, 4 * 256), 6);
  EXPECT_TRUE(probe.NoneSince());
}

TEST_F(BrillianceTest, FailedAllocationsLeaveAPassThroughProcessor) {
  const unsigned steps = fxtest::SweepFailingAllocations(
      [] {
        IFxBrillianceProcessor* raw = nullptr;
        CreateFxGlissaro(48000, 6, &raw);
        return BrilliancePtr(raw);
      },
      [](IFxBrillianceProcessor& p) { return static_cast<CFxGlissaro&>(p).IsReady(); },
      [](IFxBrillianceProcessor& p, unsigned failing) {
        // Setting a level on a processor that is not ready must do no harm, and the output must
        // then equal the input exactly, with neither block delay nor guard offset.
        p.SetLevel(10);
        const Audio in = fxtest::NoiseAudio(6, 4 * 256);
        EXPECT_EQ(fxtest::RunThrough(p, in, 6), in) << "allocation " << failing;
      });
  // A sweep that ended after a few allocations would prove little, so the count has to exceed ten.
  EXPECT_GT(steps, 10u);
}

}  // namespace
