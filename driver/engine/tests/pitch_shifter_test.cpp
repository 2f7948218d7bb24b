/*
 * Runs CFxPitchShifter through Init, SetLevel and Process and checks its limits, delay, pitch and
 * memory use. Make puts a fresh shifter into the fixture and Run streams a signal through it in
 * place, so a test calls Make before each Run that must start without history. Expected values
 * come from the input itself, from zero crossings, or from a second run with another call size or
 * sample form. TearDown then checks that the pool has everything back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/engine/fx_params.h"
#include "driver/engine/fx_pitch_shifter.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kBlock = 140;  // as the render node makes it, called with 128
constexpr ULONG kCall = 128;
constexpr double kRate = 48000;

class PitchShifterTest : public testing::Test {
 protected:
  void TearDown() override {
    // The fixture's members outlive TearDown, so the shifter has to go first or its memory would
    // count as a leak.
    shifter.reset();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  CFxPitchShifter* Make(ULONG channels, LONG level, ULONG longRange = 1) {
    shifter.reset(new CFxPitchShifter);
    EXPECT_EQ(shifter->Init(channels, kBlock, longRange), 1);
    // Comes after Init, which takes the level from the owner's parameters when there is an owner.
    shifter->SetLevel(level);
    return shifter.get();
  }

  // Channel 0 carries `input`, channel 1 its negation; answers channel 0's output. Calls of `call` frames.
  std::vector<float> Run(const std::vector<float>& input, ULONG call = kCall) {
    std::vector<float> out;
    std::vector<float> left(call), right(call);
    float* lines[2] = {left.data(), right.data()};
    // Input that does not fill a last call is dropped, so the output can be shorter: 7680 samples
    // in calls of 140 give 54 calls and 7560 samples.
    for (size_t at = 0; at + call <= input.size(); at += call) {
      for (ULONG i = 0; i < call; ++i) left[i] = input[at + i], right[i] = -input[at + i];
      EXPECT_EQ(shifter->Process(lines, call), call);
      out.insert(out.end(), left.begin(), left.end());
    }
    return out;
  }

  std::unique_ptr<CFxPitchShifter> shifter;
};

std::vector<float> Sine(double hertz, double amplitude, size_t length) {
  std::vector<float> x(length);
  for (size_t n = 0; n < length; ++n)
    x[n] = float(amplitude * std::sin(2 * std::numbers::pi * hertz * n / kRate));
  return x;
}

// Rising zero crossings per second over x[from, from + 1 s).
double Frequency(const std::vector<float>& x, size_t from) {
  int rises = 0;
  for (size_t n = from + 1; n < from + size_t(kRate); ++n) rises += x[n - 1] < 0 && x[n] >= 0;
  return rises;
}

TEST_F(PitchShifterTest, InitTakesTheOwnersLevelAndRefusesOddChannelCounts) {
  CFxParams params(nullptr);
  params.pitchShiftLevel = 30;
  CFxPitchShifter owned(&params);
  EXPECT_EQ(owned.Init(3, kBlock, 1), 0);
  EXPECT_EQ(owned.Init(0, kBlock, 1), 0);
  EXPECT_EQ(owned.Init(2, 0, 1), 0);
  EXPECT_EQ(owned.Init(2, 16385, 1), 0);
  ASSERT_EQ(owned.Init(8, kBlock, 1), 1);
  // The owner's 30 semitones are held to 12, as -13 becomes -12 further down.
  EXPECT_EQ(owned.Level(), 12);
  EXPECT_EQ(owned.MinPeriod(), 500u);
  EXPECT_EQ(owned.MaxPeriod(), 750u);
  EXPECT_EQ(owned.Init(2, 256, 0), 1);  // a second Init changes nothing
  EXPECT_EQ(owned.MaxPeriod(), 750u);
  owned.Free();

  CFxPitchShifter shortRange;
  ASSERT_EQ(shortRange.Init(2, 256, 0), 1);
  EXPECT_EQ(shortRange.MinPeriod(), 300u);
  EXPECT_EQ(shortRange.MaxPeriod(), 450u);
  // Two blocks, two longest periods and one frame: 512 + 900 + 1 = 1413.
  EXPECT_EQ(shortRange.Latency(), 2 * 256 + 2 * 450 + 1u);
  shortRange.SetLevel(-13);
  EXPECT_EQ(shortRange.Level(), -12);
  shortRange.Free();

  const struct {
    LONG level;
    ULONG ratio;
  } ratios[] = {{-12, 32768}, {-6, 46341}, {0, 65536}, {6, 92682}, {12, 131072}, {40, 131072}};
  // The ratio is 65536 * 2^(level / 12), rounded: -6 gives 46340.95 and so 46341. Level 40 is held
  // to 12 and gives 131072.
  for (const auto& r : ratios) EXPECT_EQ(CFxPitchShifter::RatioOf(r.level), r.ratio) << r.level;
}

// Without its sample area the shifter is not initialised: it passes every line as it came, and a later
// Init that gets the area makes it whole.
TEST_F(PitchShifterTest, InitWithoutItsAreaRefusesAndLeavesTheLinesAsTheyCame) {
  CFxParams params(nullptr);
  params.pitchShiftLevel = 5;
  CFxPitchShifter owned(&params);
  // Set only after the parameters and the shifter exist, so that the first allocation to fail is
  // the one Init makes.
  sim::PoolFailNthAllocation(1);
  EXPECT_EQ(owned.Init(2, kBlock, 1), 0);
  sim::PoolResetInjection();
  std::vector<float> left(kCall), right(kCall);
  for (ULONG i = 0; i < kCall; ++i) left[i] = float(i), right[i] = -float(i);
  float* lines[2] = {left.data(), right.data()};
  EXPECT_EQ(owned.Process(lines, kCall), kCall);
  for (ULONG i = 0; i < kCall; ++i) {
    ASSERT_EQ(left[i], float(i)) << i;
    ASSERT_EQ(right[i], -float(i)) << i;
  }
  ASSERT_EQ(owned.Init(2, kBlock, 1), 1);
  EXPECT_EQ(owned.Level(), 5);
  owned.Process(lines, kCall);
  // The first frame could not tell, being 0 in the ramp and in the silence of the delay alike; the
  // last one was 127.
  EXPECT_NE(left[kCall - 1], float(kCall - 1)) << "initialised now: the line is delayed";
  owned.Free();
}

TEST_F(PitchShifterTest, LevelZeroPassesSixteenBitInputLate) {
  Make(2, 0);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-40000.0f, 40000.0f);
  // 5120 samples, well past the delay of 280 + 1500 + 1 = 1781 frames; before that the output must
  // be silent.
  std::vector<float> input(40 * kCall);
  for (float& x : input) x = value(random);
  const std::vector<float> out = Run(input);
  const size_t latency = shifter->Latency();
  ASSERT_EQ(latency, 2 * kBlock + 2 * 750 + 1u);
  for (size_t n = 1; n < out.size(); ++n) {
    float expect = 0;
    if (n >= latency) {
      const float x = input[n - latency];
      // Values beyond 16 bits saturate and the rest lose their fraction towards zero: 40000
      // becomes 32767 and -12.7 becomes -12.
      expect = x > 32767 ? 32767 : x < -32768 ? -32768 : std::trunc(x);
    }
    // The first sample of a call may carry a tiny denormal guard, which shows on silence; all
    // others must match exactly.
    ASSERT_NEAR(out[n], expect, n % kCall == 0 ? 1e-6 : 0) << n;
  }
}

TEST_F(PitchShifterTest, SemitonesScaleTheFrequencyOfASine) {
  const std::vector<float> input = Sine(200, 10000, size_t(3 * kRate));
  for (LONG level : {-12, -7, -1, 0, 5, 12}) {
    Make(2, level);
    const std::vector<float> out = Run(input);
    const double expected = 200 * std::pow(2.0, level / 12.0);
    // Counting starts 1.5 s in, far beyond the delay. One percent allows for whole crossings only:
    // at -12 the count may be 99 to 101.
    EXPECT_NEAR(Frequency(out, size_t(1.5 * kRate)), expected, expected * 0.01) << level;
    // The duration holds: the tone goes on at its level to the end.
    double peak = 0;
    // The last 50 ms hold five periods even of the lowest tone, 100 Hz, so a true peak is among
    // them.
    for (size_t n = out.size() - 2400; n < out.size(); ++n) peak = std::max(peak, double(std::fabs(out[n])));
    EXPECT_NEAR(peak, 10000, 600) << level;
    // No step anywhere, the start included, where a higher pitch still gathers its first periods.
    double step = 0;
    for (size_t n = 1; n < out.size(); ++n) step = std::max(step, double(std::fabs(out[n] - out[n - 1])));
    // The highest tone, 800 Hz at 10000, moves by at most about 1047 a sample, so 1500 leaves room
    // for it but not for a hard splice.
    EXPECT_LT(step, 1500) << level;
  }
}

TEST_F(PitchShifterTest, SixteenBitFormAndLongCallsMatchTheFloatForm) {
  const std::vector<float> input = Sine(310, 12000, 60 * kCall);
  Make(2, 7);
  const std::vector<float> reference = Run(input);

  Make(2, 7);
  std::vector<SHORT> left(kCall), right(kCall);
  SHORT* lines[2] = {left.data(), right.data()};
  for (size_t at = 0; at + kCall <= input.size(); at += kCall) {
    for (ULONG i = 0; i < kCall; ++i) left[i] = SHORT(input[at + i]), right[i] = SHORT(-input[at + i]);
    ASSERT_EQ(shifter->Process16(lines, kCall), kCall);
    // Starts at 1 because the float form's first sample may hold the guard, which a 16-bit sample
    // cannot. The others are whole numbers in both forms.
    for (ULONG i = 1; i < kCall; ++i) ASSERT_EQ(float(left[i]), reference[at + i]) << at + i;
  }

  // A call longer than the block runs as block-sized calls would.
  Make(2, 7);
  const std::vector<float> blockCalls = Run(input, kBlock);
  Make(2, 7);
  // 280 frames are twice what Init was given. Both runs cover 7560 samples, 54 calls against 27,
  // so they can be compared to the end.
  const std::vector<float> longCalls = Run(input, 2 * kBlock);
  for (size_t n = 0; n < longCalls.size(); ++n) {
    if (n % kBlock != 0) {  // not where a call adds its denormal guard
      ASSERT_EQ(longCalls[n], blockCalls[n]) << n;
    }
  }
}

TEST_F(PitchShifterTest, ProcessingAllocatesNothing) {
  Make(8, -5);
  // Counted after Make, since Init does allocate.
  const size_t before = sim::PoolAllocationCount();
  std::vector<float> data(8 * kCall);
  float* lines[8];
  for (int c = 0; c < 8; ++c) lines[c] = data.data() + c * kCall;
  for (int block = 0; block < 200; ++block) {
    // Refilled for every call because Process overwrites the lines. The 200 calls make 25600
    // frames, enough to go far beyond the start-up delay.
    for (ULONG i = 0; i < kCall; ++i)
      for (int c = 0; c < 8; ++c) lines[c][i] = float(8000 * std::sin(0.03 * (block * kCall + i) + c));
    shifter->Process(lines, kCall);
  }
  EXPECT_EQ(sim::PoolAllocationCount(), before);
}

}  // namespace
