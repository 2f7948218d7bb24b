// The smart-volume stage: the peak limiter on a +12 dBFS burst and its release, the leveller's settling,
// its +18 dB bound and volume changes, the reported levels, both ramp forms, and the weighting tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/engine/fx_params.h"
#include "driver/engine/fx_smart_volume.h"
#include "driver/engine/tests/engine_test_support.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kBlock = 128;
constexpr float kCeiling = 32768.0f;

class SmartVolumeTest : public fxtest::EngineTest {
 protected:
  void TearDown() override {
    stages_.clear();
    EngineTest::TearDown();
  }

  CFxSmartVolume* Make(ULONG channels, ULONG vectorFlag = 1, ULONG rate = 48000, ULONG block = kBlock) {
    auto* stage = new CFxSmartVolume(channels, block, &Params(), vectorFlag);
    EXPECT_EQ(stage->Init(rate), 1);
    stages_.emplace_back(stage);
    return stage;
  }

  // One block of `x` on every channel (of `channels`) through the stage; channel 0's output.
  std::vector<float> Block(CFxSmartVolume* stage, ULONG channels, const std::vector<float>& x) {
    std::vector<std::vector<float>> lines(channels, x);
    float* pointers[8];
    for (ULONG c = 0; c < channels; ++c) pointers[c] = lines[c].data();
    stage->Process(pointers, ULONG(x.size()));
    return lines[0];
  }

  std::vector<std::unique_ptr<CFxSmartVolume>> stages_;
};

// A sine block at the amplitude; `start` is the first sample's index.
std::vector<float> Tone(double amplitude, ULONG start, double cycles = 1000.0 / 48000.0, ULONG n = kBlock) {
  std::vector<float> x(n);
  for (ULONG i = 0; i < n; ++i)
    x[i] = float(amplitude * std::sin(2 * std::numbers::pi * cycles * (start + i)));
  return x;
}

std::vector<float> Constant(float value) { return std::vector<float>(kBlock, value); }

TEST_F(SmartVolumeTest, HeldPeakUnderTheCeilingLeavesTheGainAtTheVolume) {
  CFxSmartVolume* stage = Make(2);
  const float volumes[8] = {0.5f, 0.5f, 1, 1, 1, 1, 1, 1};
  stage->SetVolumes(volumes);
  for (ULONG b = 0; b < 30; ++b) {
    const std::vector<float> x = Tone(20000.0, b * kBlock);
    const std::vector<float> y = Block(stage, 2, x);
    if (b < 2) continue;
    for (ULONG i = 0; i < kBlock; ++i) ASSERT_EQ(y[i], x[i] * 0.5f) << b;
  }
  EXPECT_EQ(stage->CurrentGain(0), 0.5f);
}

// Limiter on a +12 dBFS burst: within the first burst block the gain falls linearly to ceiling / peak;
// from the second block the output stays at or under the ceiling; 20 blocks after the burst the gain
// starts back with a step of (volume - gain) / 10240 per sample, so that 10240 samples later about 1/e of
// the way is left (each block takes 1/80 of what remains).
TEST_F(SmartVolumeTest, LimiterCatchesABurstAndReleasesOverItsReleaseLength) {
  for (ULONG vector : {0u, 1u}) {
    CFxSmartVolume* stage = Make(1, vector);
    ULONG n = 0;
    for (int b = 0; b < 5; ++b, n += kBlock) Block(stage, 1, Tone(8000.0, n));
    const float peak = 4.0f * kCeiling;
    const std::vector<float> burst = Constant(peak);
    const std::vector<float> first = Block(stage, 1, burst);
    const float limit = kCeiling / peak;
    const float step = (limit - 1.0f) / kBlock;
    for (ULONG i = 0; i < kBlock; ++i) ASSERT_NEAR(first[i] / peak, 1.0f + step * float(i), 2e-6f) << i;
    EXPECT_NEAR(stage->CurrentGain(0), limit, 1e-6f);
    for (int b = 1; b < 10; ++b) {
      for (float v : Block(stage, 1, burst)) ASSERT_LE(std::fabs(v), kCeiling * (1 + 1e-6f)) << b;
    }
    // The burst's peak holds the gain for 20 blocks, the last burst block included.
    for (int b = 0; b < 19; ++b, n += kBlock) Block(stage, 1, Tone(8000.0, n));
    EXPECT_EQ(stage->CurrentGain(0), limit) << vector;
    Block(stage, 1, Tone(8000.0, n += kBlock));
    const float released = stage->CurrentGain(0);
    EXPECT_NEAR((released - limit) / kBlock, (1.0f - limit) / 10240.0f, 1e-7f);
    for (int b = 1; b < 80; ++b) Block(stage, 1, Tone(8000.0, n += kBlock));
    EXPECT_NEAR((1.0f - stage->CurrentGain(0)) / (1.0f - limit), std::pow(1.0 - 1.0 / 80, 80), 0.01)
        << vector;
  }
}

TEST_F(SmartVolumeTest, SilentChannelKeepsItsVolumeInTheLimiter) {
  CFxSmartVolume* stage = Make(1);
  const float volumes[8] = {0.25f, 1, 1, 1, 1, 1, 1, 1};
  stage->SetVolumes(volumes);
  Block(stage, 1, Constant(0.0f));
  EXPECT_EQ(stage->TargetGain(0), 0.25f);
  EXPECT_EQ(stage->CurrentGain(0), 0.25f);
}

// The loudness peak of the leveller, by direct convolution with the weighting taps in double.
double WeightedPeak(const std::vector<float>& history, ULONG first, ULONG count, ULONG rate) {
  float taps[kFxLoudnessWeightingTaps];
  CFxSmartVolume::WeightingTaps(rate, taps);
  double peak = 0;
  for (ULONG n = first; n < first + count; ++n) {
    double y = 0;
    for (int k = 0; k < kFxLoudnessWeightingTaps && k <= int(n); ++k)
      y += double(taps[k]) * history[n - ULONG(k)];
    peak = std::max(peak, std::fabs(y));
  }
  return peak;
}

// Leveller: the first block (weighted peak not yet counted) aims at volume^2, the second reaches
// volume x sqrt(ceiling / weighted peak) within the block, bounded by the peak limit and +18 dB; a steady
// signal then stays there.
TEST_F(SmartVolumeTest, LevellerSettlesInTwoBlocksWithinItsBounds) {
  struct Case {
    double amplitude;
    float volume;
    double hertz;
    bool steady;  // whether two blocks show the signal's whole peak
  };
  const Case cases[] = {{1000.0, 1.0f, 1000.0, true},
                        {3000.0, 0.5f, 1000.0, true},
                        {10.0, 1.0f, 1000.0, true},     // +18 dB bound
                        {30000.0, 1.0f, 20.0, false}};  // peak limit
  for (const Case& c : cases) {
    stages_.clear();
    CFxSmartVolume* stage = Make(1);
    stage->SetMode(1);
    const float volumes[8] = {c.volume, 1, 1, 1, 1, 1, 1, 1};
    stage->SetVolumes(volumes);
    std::vector<float> signal;
    for (ULONG b = 0; b < 2; ++b) {
      const std::vector<float> x = Tone(c.amplitude, b * kBlock, c.hertz / 48000);
      signal.insert(signal.end(), x.begin(), x.end());
      Block(stage, 1, x);
    }
    double peak = 0;
    for (float x : signal) peak = std::max(peak, double(std::fabs(x)));
    const double level = c.volume * std::sqrt(kCeiling / WeightedPeak(signal, kBlock, kBlock, 48000));
    const double expected = std::min({level, kCeiling / peak, 8.0});
    EXPECT_NEAR(stage->CurrentGain(0), expected, 1e-4 * expected) << c.amplitude;
    for (ULONG b = 2; b < 200; ++b) {
      Block(stage, 1, Tone(c.amplitude, b * kBlock, c.hertz / 48000));
      ASSERT_LE(stage->CurrentGain(0), 8.0f);
    }
    if (c.steady) {
      EXPECT_NEAR(stage->CurrentGain(0), expected, 2e-3 * expected) << c.amplitude;
    }
  }
}

// A volume change in the leveller moves the gain by the volume ratio within the next block.
TEST_F(SmartVolumeTest, LevellerFollowsAVolumeChangeWithinOneBlock) {
  CFxSmartVolume* stage = Make(2);
  stage->SetMode(1);
  ULONG n = 0;
  for (int b = 0; b < 10; ++b, n += kBlock) Block(stage, 2, Tone(1000.0, n));
  const float settled = stage->CurrentGain(0);
  const float volumes[8] = {0.5f, 0.5f, 1, 1, 1, 1, 1, 1};
  stage->SetVolumes(volumes);
  Block(stage, 2, Tone(1000.0, n));
  EXPECT_NEAR(stage->CurrentGain(0), settled * 0.5f, 1e-3f * settled);
}

// Output level = short peak x gain, saturated to 16 bits, and the gain goes to the parameter block.
TEST_F(SmartVolumeTest, ReportedLevelSaturatesAt32767) {
  Params().outputCeiling = 14464 * 32;
  for (auto [value, level] : {std::pair{1000.0f, SHORT(1000)}, std::pair{32767.5f, SHORT(32767)},
                              std::pair{100000.0f, SHORT(32767)}}) {
    stages_.clear();
    CFxSmartVolume* stage = Make(1);
    Block(stage, 1, Constant(value));
    EXPECT_EQ(Params().channelOutputLevels[0], level) << value;
    EXPECT_EQ(Params().channelCurrentGains[0], 1.0f);
  }
}

TEST_F(SmartVolumeTest, BothRampFormsAgree) {
  std::vector<float> outputs[2];
  for (ULONG vector : {0u, 1u}) {
    for (LONG mode : {0, 1}) {
      stages_.clear();
      CFxSmartVolume* stage = Make(1, vector);
      stage->SetMode(mode);
      for (ULONG b = 0; b < 120; ++b) {
        const double amplitude = b % 40 < 5 ? 90000.0 : b % 40 < 20 ? 200.0 : 6000.0;
        const std::vector<float> y = Block(stage, 1, Tone(amplitude, b * kBlock));
        outputs[vector].insert(outputs[vector].end(), y.begin(), y.end());
      }
    }
  }
  ASSERT_EQ(outputs[0].size(), outputs[1].size());
  for (size_t i = 0; i < outputs[0].size(); ++i)
    ASSERT_NEAR(outputs[1][i], outputs[0][i], 1e-4f * std::max(1.0f, std::fabs(outputs[0][i]))) << i;
}

TEST_F(SmartVolumeTest, VolumesThatAreNotNumbersAreRefusedWhole) {
  CFxSmartVolume* stage = Make(2);
  const float good[8] = {0.5f, 0.25f, 1, 1, 1, 1, 1, 1};
  stage->SetVolumes(good);
  float bad[8] = {0.1f, std::numeric_limits<float>::quiet_NaN(), 1, 1, 1, 1, 1, 1};
  stage->SetVolumes(bad);
  bad[1] = std::numeric_limits<float>::infinity();
  stage->SetVolumes(bad);
  EXPECT_TRUE(std::equal(good, good + 8, stage->Volumes()));
}

// Longer calls run as blocks of the stage's size (here 8 kHz, 22 frames), nothing is allocated on the
// way, and a failed allocation at Init answers 0.
TEST_F(SmartVolumeTest, InitAndProcessUseMemoryAsExpected) {
  CFxSmartVolume* stage = Make(2, 1, 8000, 22);
  stage->SetMode(1);
  const size_t before = sim::PoolAllocationCount();
  for (ULONG b = 0; b < 10; ++b) Block(stage, 2, Tone(2000.0, b * 300, 0.01, 300));
  EXPECT_EQ(sim::PoolAllocationCount(), before);
  EXPECT_GT(stage->CurrentGain(0), 1.0f);
  EXPECT_EQ(stage->Init(8000), 1);

  auto failing = std::make_unique<CFxSmartVolume>(2, kBlock, &Params(), 1);
  sim::PoolFailNthAllocation(1);
  EXPECT_EQ(failing->Init(48000), 0);
}

// The stored tables: symmetric, the given centre and end taps, and the loudness points within 1 dB.
TEST_F(SmartVolumeTest, WeightingTablesHaveTheirResponse) {
  struct Point {
    double hertz, db;
  };
  const Point points[] = {{20, -13.0}, {200, -6.5}, {500, 2.4},   {1000, 5.8},
                          {3000, 7.3}, {8000, 4.8}, {16000, -0.7}};
  for (auto [rate, centre] : {std::pair{48000u, 1.318231f}, std::pair{44100u, 1.385384f}}) {
    float taps[kFxLoudnessWeightingTaps];
    CFxSmartVolume::WeightingTaps(rate, taps);
    std::vector<double> table(taps, taps + kFxLoudnessWeightingTaps);
    for (double& t : table) t /= 2;
    if (rate == 48000) {
      EXPECT_EQ(taps[0], 1.0f);
      table[0] = table[100];
      EXPECT_FLOAT_EQ(float(table[100]), -0.002913044f);
    }
    EXPECT_FLOAT_EQ(float(table[50]), centre);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(table[size_t(k)], table[size_t(100 - k)]) << k;
    for (const Point& p : points) {
      std::complex<double> h = 0;
      for (int k = 0; k < kFxLoudnessWeightingTaps; ++k)
        h += table[size_t(k)] * std::polar(1.0, -2 * std::numbers::pi * p.hertz / rate * k);
      EXPECT_NEAR(20 * std::log10(std::abs(h)), p.db, 1.0) << rate << " at " << p.hertz;
    }
  }
  float other[kFxLoudnessWeightingTaps], at192[kFxLoudnessWeightingTaps];
  CFxSmartVolume::WeightingTaps(44100, other);
  CFxSmartVolume::WeightingTaps(192000, at192);
  EXPECT_TRUE(std::equal(other, other + kFxLoudnessWeightingTaps, at192));
}

}  // namespace
