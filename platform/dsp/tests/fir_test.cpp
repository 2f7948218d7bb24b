/*
 * Checks the single-rate and multirate FIR filters against a plain convolution in double, fed in
 * blocks of uneven sizes so that the state carried between calls is tested too. RandomSignal
 * supplies taps and inputs, and DirectReference computes what the whole stream should give.
 * Further tests compare filters with each other bit for bit: with and without the peak
 * measurement, after handing over a delay line, and after a reset against a new filter. Each
 * filter is an opaque object that the test creates and destroys itself.
 */
#include "platform/dsp/fir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/dsp/setup.h"

namespace {

using dsp::RateChange;

// Values from -1 to 1 in steps of 0.0001. The C++ standard fixes the output of mt19937 but not
// that of its distributions, so the plain modulo gives the same signal with each library.
std::vector<float> RandomSignal(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<float> v(count);
  for (float& x : v) x = static_cast<float>(generator() % 20001) / 10000.0f - 1.0f;
  return v;
}

// Direct form in double: insert the zeros, filter, keep every D-th sample from the down phase.
std::vector<double> DirectReference(const std::vector<float>& taps, const std::vector<float>& input,
                                    const RateChange& r) {
  // With up 3, up phase 2, down 2 and down phase 1, the inputs land at places 2, 5, 8 and the
  // outputs read places 1, 3, 5. Output 0 is then zero and output 1 is taps[1] times input[0].
  const std::size_t up = static_cast<std::size_t>(r.upFactor), down = static_cast<std::size_t>(r.downFactor);
  std::vector<double> upsampled(input.size() * up, 0.0);
  for (std::size_t n = 0; n < input.size(); ++n)
    upsampled[n * up + static_cast<std::size_t>(r.upPhase)] = input[n];
  // Whole iterations only: each takes `down` inputs and gives `up` outputs.
  std::vector<double> out(input.size() / down * up);
  for (std::size_t j = 0; j < out.size(); ++j) {
    const std::size_t m = j * down + static_cast<std::size_t>(r.downPhase);
    double sum = 0.0;
    // The bound k <= m treats everything before the first input as zero, which matches a new
    // filter's empty state.
    for (std::size_t k = 0; k < taps.size() && k <= m; ++k) sum += taps[k] * upsampled[m - k];
    out[j] = sum;
  }
  return out;
}

// Block sizes in iterations: single ones, and one crossing the filter's internal chunk of 256.
const std::size_t kBlocks[] = {1, 7, 300, 13, 256, 2};

// One filter shape. Factors and phases that an entry leaves out keep the defaults of RateChange,
// which the tests use as no rate change.
struct MultirateCase {
  std::size_t tapCount;
  RateChange rates;
};

const MultirateCase kMultirateCases[] = {
    {66, {.upFactor = 2}},
    {66, {.downFactor = 2}},
    {132, {.upFactor = 4}},
    {132, {.downFactor = 4}},
    {66, {.upFactor = 2, .upPhase = 1}},
    {66, {.downFactor = 2, .downPhase = 1}},
    {132, {.downFactor = 4, .downPhase = 3}},
    {7, {.upFactor = 3, .upPhase = 2, .downFactor = 2, .downPhase = 1}},
    {3, {.upFactor = 4, .upPhase = 1}},  // fewer taps than phases: some outputs are always zero
};

TEST(MultirateFir, MatchesTheDirectFormAcrossBlocksAndRestartsAfterReset) {
  for (const MultirateCase& c : kMultirateCases) {
    const RateChange& r = c.rates;
    SCOPED_TRACE(testing::Message() << c.tapCount << " taps, up " << r.upFactor << "/" << r.upPhase
                                    << ", down " << r.downFactor << "/" << r.downPhase);
    const std::vector<float> taps = RandomSignal(c.tapCount, 1);
    // The block sizes add up to 579 iterations.
    std::size_t totalIterations = 0;
    for (std::size_t b : kBlocks) totalIterations += b;
    const auto up = static_cast<std::size_t>(r.upFactor), down = static_cast<std::size_t>(r.downFactor);
    const std::vector<float> input = RandomSignal(totalIterations * down, 2);
    const std::vector<double> expected = DirectReference(taps, input, r);

    dsp::MultirateFirFilter* filter = dsp::CreateMultirateFirFilter(taps.data(), taps.size(), r);
    ASSERT_NE(filter, nullptr);
    // One extra sample with a value the filter can't produce, since inputs and taps are at most 1
    // in magnitude, shows a write past the end.
    std::vector<float> output(totalIterations * up + 1, 12345.0f);
    std::size_t in = 0, out = 0;
    for (std::size_t b : kBlocks) {
      dsp::ProcessMultirateFirFilter(filter, input.data() + in, output.data() + out, b);
      in += b * down;
      out += b * up;
    }
    EXPECT_EQ(output.back(), 12345.0f) << "wrote past the block";
    // The filter computes in float and the reference in double, so they agree only within a
    // tolerance.
    for (std::size_t j = 0; j < expected.size(); ++j)
      ASSERT_NEAR(output[j], expected[j], 1e-5) << "output " << j;

    dsp::ResetMultirateFirFilter(filter);
    // The first run took these 7 iterations in blocks of 1 and 7, this one takes them in one call.
    // The exact comparison below thus also asks that the split into blocks doesn't change the
    // bits.
    std::vector<float> again(7 * up);
    dsp::ProcessMultirateFirFilter(filter, input.data(), again.data(), 7);
    for (std::size_t j = 0; j < again.size(); ++j)
      EXPECT_EQ(again[j], output[j]) << "after reset, output " << j;
    dsp::DestroyMultirateFirFilter(filter);
  }
}

// The reference is computed before the filter overwrites the signal. In place, the filter has to
// keep the inputs it still needs in its own delay line, which is one shorter than the taps and so
// empty for a single tap.
TEST(Fir, MatchesTheDirectFormAcrossBlocksAlsoInPlace) {
  for (std::size_t tapCount : {1u, 64u}) {
    SCOPED_TRACE(testing::Message() << tapCount << " taps");
    const std::vector<float> taps = RandomSignal(tapCount, 3);
    std::vector<float> signal = RandomSignal(579, 4);
    // The empty RateChange turns the reference into an ordinary convolution with one output per
    // input.
    const std::vector<double> expected = DirectReference(taps, signal, {});
    dsp::FirFilter* filter = dsp::CreateFirFilter(taps.data(), taps.size());
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(dsp::FirDelayLineLength(filter), tapCount - 1);
    std::size_t at = 0;
    for (std::size_t b : kBlocks) {
      dsp::ProcessFirFilter(filter, signal.data() + at, signal.data() + at, b);
      at += b;
    }
    for (std::size_t n = 0; n < expected.size(); ++n)
      ASSERT_NEAR(signal[n], expected[n], 1e-5) << "output " << n;
    dsp::DestroyFirFilter(filter);
  }
}

// The filter that also answers its outputs' largest magnitude: the same outputs to the bit, and the
// largest |y| of each call as its pattern, at every vector width, for blocks with rests and one crossing
// the internal chunk; a spike of -40 dominates some blocks, and a NaN input makes the answer a NaN's pattern.
// The inputs' largest magnitude, asked for too, comes the same way.
TEST(Fir, LargestMagnitudeComesWithTheSameOutputs) {
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    for (std::size_t tapCount : {1u, 101u}) {
      SCOPED_TRACE(testing::Message() << lanes << " lanes, " << tapCount << " taps");
      const std::vector<float> taps = RandomSignal(tapCount, 7);
      // The blocks below add up to 587 samples. The spike at 340 falls into the block of 128 that
      // starts at 321, and the NaN at 582 into the last block, so that it can't spread into later
      // ones.
      std::vector<float> signal = RandomSignal(579 + 8, 8);
      signal[340] = -40.0f;
      signal[579 + 3] = std::numeric_limits<float>::quiet_NaN();
      dsp::FirFilter* plain = dsp::CreateFirFilter(taps.data(), taps.size());
      // Two filters with the same taps, because each call moves the state on and both must see the
      // same stream.
      dsp::FirFilter* peaked = dsp::CreateFirFilter(taps.data(), taps.size());
      ASSERT_NE(plain, nullptr);
      ASSERT_NE(peaked, nullptr);
      std::size_t at = 0;
      for (std::size_t b : {1u, 7u, 300u, 13u, 128u, 130u, 8u}) {
        std::vector<float> expected(b), out(b);
        dsp::ProcessFirFilter(plain, signal.data() + at, expected.data(), b);
        // A value that has to be replaced by the call, so that an answer that wasn't written shows
        // up.
        std::uint32_t inputLargest = 12345;
        const std::uint32_t largest =
            dsp::ProcessFirFilterLargestMagnitude(peaked, signal.data() + at, out.data(), b, &inputLargest);
        // Bytes are compared because a NaN is not equal to itself as a float.
        ASSERT_EQ(std::memcmp(out.data(), expected.data(), b * sizeof(float)), 0) << "block at " << at;
        // Clearing the sign bit gives the magnitude, and the patterns of non-negative floats sort
        // like their values, so an integer maximum will do: -40.0 is 0xC2200000 and becomes
        // 0x42200000. NaN patterns lie above infinity's 0x7F800000 and therefore win.
        const auto scan = [](const float* x, std::size_t n) {
          std::uint32_t found = 0;
          for (std::size_t i = 0; i < n; ++i) found = std::max(found, std::bit_cast<std::uint32_t>(x[i]) & 0x7FFFFFFFu);
          return found;
        };
        EXPECT_EQ(largest, scan(expected.data(), b)) << "block at " << at;
        EXPECT_EQ(inputLargest, scan(signal.data() + at, b)) << "block at " << at;
        // True only for the last block, the one that holds the NaN.
        if (at + b > 579 + 3) {
          EXPECT_GT(largest, 0x7F800000u);
          EXPECT_GT(inputLargest, 0x7F800000u);
        }
        at += b;
      }
      dsp::DestroyFirFilter(plain);
      dsp::DestroyFirFilter(peaked);
    }
  }
  // The limit applies beyond this test, so the widest setting is put back.
  dsp::LimitVectorLanes(16);
}

// The delay line is the whole state of a filter: copying it into a second filter with the same
// taps must make both continue alike.
TEST(Fir, DelayLineHoldsThePastInputsOldestFirstAndCarriesTheState) {
  const std::vector<float> taps = RandomSignal(16, 5);
  const std::vector<float> input = RandomSignal(40, 6);
  dsp::FirFilter* first = dsp::CreateFirFilter(taps.data(), taps.size());
  dsp::FirFilter* second = dsp::CreateFirFilter(taps.data(), taps.size());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::vector<float> out(20), delayLine(15);
  dsp::ProcessFirFilter(first, input.data(), out.data(), 20);
  dsp::GetFirDelayLine(first, delayLine.data());
  // After 20 inputs the 15 places hold inputs 5 to 19, the oldest first.
  EXPECT_EQ(delayLine, std::vector<float>(input.begin() + 5, input.begin() + 20));

  // The second filter has processed nothing so far, so what it gives next comes from this state
  // alone.
  dsp::SetFirDelayLine(second, delayLine.data());
  std::vector<float> fromFirst(20), fromSecond(20);
  dsp::ProcessFirFilter(first, input.data() + 20, fromFirst.data(), 20);
  dsp::ProcessFirFilter(second, input.data() + 20, fromSecond.data(), 20);
  EXPECT_EQ(fromFirst, fromSecond);

  dsp::ResetFirFilter(first);
  dsp::GetFirDelayLine(first, delayLine.data());
  EXPECT_EQ(delayLine, std::vector<float>(15, 0.0f));
  dsp::DestroyFirFilter(first);
  dsp::DestroyFirFilter(second);
}

// The past inputs sit at a different place of the filter's line after each block, and move back to its
// front now and then: the delay line, a state handed over and a reset must not depend on where.
TEST(Fir, DelayLineAndResetHoldAfterAnyNumberOfBlocks) {
  const std::vector<float> taps = RandomSignal(101, 7);
  const std::vector<float> input = RandomSignal(128 * 21, 8);
  // The twenty-first block, which none of the loops below has consumed, so it is new input for
  // each filter.
  const float* const next = input.data() + 128 * 20;
  // Starts over with new filters for each count, so the state is examined after 1 to 20 blocks.
  for (std::size_t blocks = 1; blocks <= 20; ++blocks) {
    dsp::FirFilter* filter = dsp::CreateFirFilter(taps.data(), taps.size());
    dsp::FirFilter* copy = dsp::CreateFirFilter(taps.data(), taps.size());
    ASSERT_NE(filter, nullptr);
    ASSERT_NE(copy, nullptr);
    std::vector<float> out(128), delayLine(100), fromFilter(128), fromCopy(128);
    for (std::size_t b = 0; b < blocks; ++b) dsp::ProcessFirFilter(filter, input.data() + b * 128, out.data(), 128);
    dsp::GetFirDelayLine(filter, delayLine.data());
    const float* const last = input.data() + blocks * 128;
    // A block of 128 is longer than the 100 places, so even after one block the line holds real
    // inputs only.
    EXPECT_EQ(delayLine, std::vector<float>(last - 100, last)) << blocks;

    dsp::SetFirDelayLine(copy, delayLine.data());
    dsp::ProcessFirFilter(filter, next, fromFilter.data(), 128);
    dsp::ProcessFirFilter(copy, next, fromCopy.data(), 128);
    EXPECT_EQ(fromFilter, fromCopy) << blocks;

    dsp::ResetFirFilter(filter);
    dsp::ResetFirFilter(copy);
    dsp::ProcessFirFilter(filter, next, fromFilter.data(), 128);
    // A reset filter must give the same bits as a new one, wherever its past inputs stood before
    // the reset.
    dsp::FirFilter* fresh = dsp::CreateFirFilter(taps.data(), taps.size());
    ASSERT_NE(fresh, nullptr);
    dsp::ProcessFirFilter(fresh, next, fromCopy.data(), 128);
    EXPECT_EQ(fromFilter, fromCopy) << blocks;
    dsp::DestroyFirFilter(fresh);
    dsp::DestroyFirFilter(filter);
    dsp::DestroyFirFilter(copy);
  }
}

}  // namespace
