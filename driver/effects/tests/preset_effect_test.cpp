// The preset effect's rows by rate and column, and the preset band processor's signal path.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/effects/fx_preset_effect.h"
#include "driver/effects/tests/effects_test_support.h"
#include "driver/effects/tests/surround_test_support.h"

namespace {

using namespace fxsurround;

// The processor's path in double precision for one call from a silent start.
Channels Reference(const FxPresetEntry& e, const Channels& x, double gain, double rate) {
  // Builds one mono band signal and adds it equally to both channels, so the difference between
  // left and right stays as it was. Both channels of `x` must have the same length. All histories
  // start at zero, which is why the result only matches a processor that has run nothing before.
  const size_t n = x[0].size();
  std::vector<double> low(n), sum(n, 0.0);
  double y1 = 0, y2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double mid = (double(x[0][i]) + x[1][i]) * double(e.levels[4]);
    // Two one-pole low-passes in series, the second fed with the value just computed by the first.
    // As the two coefficients add up to 1, a constant input passes at unity gain.
    y1 = e.alpha * mid + double(e.oneMinusAlpha) * y1;
    y2 = e.alpha * y1 + double(e.oneMinusAlpha) * y2;
    low[i] = y2;
  }
  // The resonators run side by side on the same low-passed signal and their outputs are summed.
  // Taking the input minus the input two samples back gives each one zero gain at DC and at half
  // the sample rate.
  for (const auto& r : e.resonators) {
    double o1 = 0, o2 = 0;
    for (size_t i = 0; i < n; ++i) {
      const double in2 = i >= 2 ? low[i - 2] : 0.0;
      // The feedback terms are added, so the table holds them with the sign already turned; a
      // stable resonator has a negative r[2] with this form if its poles are complex.
      const double y = r[0] * (low[i] - in2) + r[1] * o1 + r[2] * o2;
      o2 = o1;
      o1 = y;
      sum[i] += y;
    }
  }
  // Larger levels mean faster smoothing. At 48 kHz a rise of 10 gives exp(-0.208) = 0.812 and a
  // fall of 100 gives exp(-2.083) = 0.125, so the envelope falls much faster than it rises.
  const double up = std::exp(-1000.0 * e.levels[1] / rate), down = std::exp(-1000.0 * e.levels[0] / rate);
  const double scale = std::pow(10.0, (double(e.levels[2]) - 1) / 20);
  Channels out = Silence(2, n);
  double previous = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = std::fabs(sum[i]);
    const double env = previous < v ? (1 - up) * v + up * previous : (1 - down) * v + down * previous;
    previous = env;
    // The louder the band, the less of it is added: with a scale of 0.967, an envelope of 0.5
    // leaves a factor of about 0.52. The factor reaches zero at an envelope of 1 / scale and turns
    // negative above it.
    const double added = sum[i] * (1 - env * scale) * gain;
    out[0][i] = float(x[0][i] + added);
    out[1][i] = float(x[1][i] + added);
  }
  return out;
}

class PresetEffectTest : public fxtest::PoolCheckedTest {
 protected:
  static Channels Run(CFxEffect& effect, const Channels& x, size_t call) {
    // The fxsurround qualifier is needed because this member of the same name hides the helper.
    // `call` is the number of frames handed to each Process call.
    return fxsurround::Run([&](float* const* in, float* const* out, ULONG n) { effect.Process(in, out, n); }, x, 2,
                           call);
  }
};

TEST_F(PresetEffectTest, TableIsTranscribedWithItsRepeats) {
  // Spot checks of the corners and the repeats.
  EXPECT_FLOAT_EQ(kFxPresetTable[0][0].alpha, 0.0360167138f);
  EXPECT_FLOAT_EQ(kFxPresetTable[2][7].resonators[2][2], -0.948987305f);
  EXPECT_FLOAT_EQ(kFxPresetTable[1][4].resonators[1][0], 0.0125652188f);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(kFxPresetTable[0][2].resonators[0][c], kFxPresetTable[0][2].resonators[2][c]);
  }
  EXPECT_EQ(kFxPresetTable[2][1].alpha, kFxPresetTable[0][0].alpha);
  double sum = 0;
  for (const auto& rate : kFxPresetTable) {
    for (const FxPresetEntry& e : rate) {
      // The pair must add up to 1 for the low-passes to keep unity gain at DC. The sum below takes
      // in only alpha and the resonator coefficients.
      EXPECT_FLOAT_EQ(e.alpha + e.oneMinusAlpha, 1.0f);
      EXPECT_EQ(e.levels[0], 100.0f);
      EXPECT_EQ(e.levels[3], 1.41253757f);
      sum += e.alpha;
      for (const auto& r : e.resonators) sum += r[0] + r[1] + r[2];
    }
  }
  EXPECT_NEAR(sum, 75.6659195, 1e-5);  // the sum of the printed values
}

// The row of the format's rate and the column is loaded at the next update; the output is the row's path.
TEST_F(PresetEffectTest, FormatLoadsTheRateRowAndColumnAtTheNextUpdate) {
  CFxPresetEffect effect;
  const WAVEFORMATEXTENSIBLE format = Format(2, 44100);
  ASSERT_EQ(effect.SetFormat(&format), 0);
  EXPECT_EQ(effect.RateRow(), 1);
  // No preset has been set, so column 1 is the one a new effect starts with.
  EXPECT_EQ(effect.Column(), 1);
  EXPECT_EQ(effect.Processor()->ChangeFlags(), 0u) << "nothing before the update";
  EXPECT_EQ(effect.UpdateParams(), 1);
  EXPECT_NE(effect.Processor()->ChangeFlags(), 0u);
  EXPECT_FLOAT_EQ(effect.Processor()->Fall(), 100.0f);
  const Channels x = Noise(2, 1024, 6);
  // 1024 frames go through in calls of 256 while the reference is computed in one pass, so a match
  // also shows that filters and envelope carry over from call to call. The 0.1 below is the gain
  // the effect has when none is set.
  const Channels y = Run(effect, x, 256);
  const Channels expected = Reference(kFxPresetTable[1][1], x, 0.1, 44100);
  for (int c = 0; c < 2; ++c) {
    for (size_t n = 0; n < x[c].size(); ++n) ASSERT_NEAR(y[c][n], expected[c][n], 1e-5) << n;
  }
}

TEST_F(PresetEffectTest, OnlyColumnsZeroToFourCanBeSet) {
  CFxPresetEffect effect;
  // Updating first means that the flags read below come from SetPreset alone.
  effect.UpdateParams();
  // The table has entries beyond column 4, yet the setter ignores such an index: neither the
  // column nor the flags change.
  effect.SetPreset(5);
  EXPECT_EQ(effect.Column(), 1);
  EXPECT_EQ(effect.ChangeFlags(), 0u);
  effect.SetPreset(4);
  EXPECT_EQ(effect.Column(), 4);
  EXPECT_EQ(effect.ChangeFlags(), CFxPresetEffect::kColumnChanged);
}

TEST_F(PresetEffectTest, OtherRatesAndInactiveEffectLeaveTheAudio) {
  const Channels x = Noise(2, 512, 1);
  {
    CFxPresetEffect effect;
    const WAVEFORMATEXTENSIBLE format = Format(2, 96000);
    ASSERT_EQ(effect.SetFormat(&format), 0);
    // An unsupported rate is still accepted by SetFormat; the row of -1 marks that no table row
    // fits. Process then has to report all 512 frames as done and leave the in-place buffers
    // exactly as they were.
    EXPECT_EQ(effect.RateRow(), -1);
    Channels buffers = x;
    float* p[2] = {buffers[0].data(), buffers[1].data()};
    EXPECT_EQ(effect.Process(p, p, 512), 512u);
    EXPECT_EQ(buffers, x);
  }
  CFxPresetEffect inactive;
  const WAVEFORMATEXTENSIBLE format = Format(2, 48000);
  ASSERT_EQ(inactive.SetFormat(&format), 0);
  inactive.SetActive(0);
  EXPECT_EQ(Run(inactive, x, 512), x);
}

TEST_F(PresetEffectTest, ProcessorGrowsItsBuffersOnlyForLongerBlocks) {
  CFxPresetProcessor processor;
  const WAVEFORMATEXTENSIBLE format = Format(2, 48000);
  processor.SetFormat(&format);
  EXPECT_EQ(processor.Capacity(), 512);
  Channels x = Silence(2, 600);
  float* p[2] = {x[0].data(), x[1].data()};
  // Counted after SetFormat, so that the buffers for the initial 512 frames are not mistaken for
  // growth.
  const size_t before = sim::PoolAllocationCount();
  EXPECT_EQ(processor.Process(p, p, 600), 600u);
  EXPECT_EQ(processor.Capacity(), 600);
  EXPECT_GE(sim::PoolAllocationCount() - before, 8u);
  fxtest::AllocationProbe probe;
  probe.Arm();
  // A shorter block after the growth reuses the larger buffers: nothing is allocated and the
  // capacity stays at 600 instead of shrinking back.
  EXPECT_EQ(processor.Process(p, p, 512), 512u);
  EXPECT_TRUE(probe.NoneSince());
  EXPECT_EQ(processor.Capacity(), 600);
  // Silence in, silence out: the envelope and the added signal stay 0.
  EXPECT_EQ(Peak(x[0]) + Peak(x[1]), 0.0);
}

// With g = 0.70794576 the envelope scale is 10^((g - 1) / 20) = 0.96694: one step in from a silent state,
// with the rise coefficient u, a band sum s is added as s (1 - 0.96694 (1 - u)|s|) x gain.
TEST_F(PresetEffectTest, EnvelopeScaleFollowsTheLevel) {
  EXPECT_NEAR(std::pow(10.0f, (0.70794576f - 1.0f) / 20.0f), 0.96694f, 1e-5f);
  CFxPresetProcessor processor;
  const WAVEFORMATEXTENSIBLE format = Format(2, 48000);
  processor.SetFormat(&format);
  processor.SetGain(1.0f);
  processor.SetLowPass(1.0f, 0.0f);  // pass-through low-passes
  // With an empty history this resonator returns its first input unchanged, and the other two give
  // zero, so the band sum for the single frame is just the scaled sum of the channels.
  processor.SetResonator1(1.0f, 0.0f, 0.0f);
  processor.SetResonator2(0.0f, 0.0f, 0.0f);
  processor.SetResonator3(0.0f, 0.0f, 0.0f);
  // The arguments follow the order of a table entry's levels: fall, rise, the level behind the
  // envelope scale, the fourth value, and the gain on the channel sum.
  processor.SetDynamics(100.0f, 10.0f, 0.70794576f, 1.4125376f, 1.0f);
  float left = 0.25f, right = 0.25f;
  float* p[2] = {&left, &right};
  ASSERT_EQ(processor.Process(p, p, 1), 1u);
  // s = 0.25 + 0.25 and u = 0.812, so the envelope is 0.188 x 0.5 = 0.094 and the added signal 0.5
  // x (1 - 0.967 x 0.094), about 0.4545.
  const double s = 0.5, u = std::exp(-1000.0 * 10 / 48000);
  EXPECT_NEAR(left - 0.25, s * (1 - 0.96694 * (1 - u) * s), 1e-5);
  EXPECT_EQ(left, right);
}

TEST_F(PresetEffectTest, FailedAllocationsAreReported) {
  for (unsigned nth = 1; nth <= 12; ++nth) {
    SCOPED_TRACE(nth);
    sim::PoolFailAllocation(fxtest::kEngineTag, nth);
    {
      CFxPresetHandle handle;
      // Null when the effect itself could not be allocated, which leaves nothing to call.
      if (CFxPresetEffect* effect = handle.Preset()) {
        const WAVEFORMATEXTENSIBLE format = Format(2, 48000);
        const LONG formatted = handle.SetFormat(&format);
        // 700 frames exceed the 512 the processor starts with, so Process needs memory too and its
        // allocations can be the one that fails.
        Channels x = Noise(2, 700, 3);
        float* p[2] = {x[0].data(), x[1].data()};
        const ULONG done = handle.Process(p, p, 700);
        if (effect->ErrorState()) {
          EXPECT_EQ(formatted, -1);
          EXPECT_EQ(done, 0u);
        }
      }
    }
    // Comes after the inner scope, so the handle is destroyed first, and an injection that was not
    // reached cannot spill into the next pass.
    sim::PoolResetInjection();
  }
}

}  // namespace
