/*
 * Compares the band filter with a plain recursive formula computed in double, and pins down what
 * installing coefficients does to its state. Signals are pushed through in uneven blocks, both in
 * place and into a second buffer, so the result must not depend on how the input is cut up.
 * Further tests cover the one-time change report of UpdateParams, the clearing of histories, and
 * the error state after a failed allocation. The pool's fault injection is shared by the tests, so
 * the fixture resets it after each one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/engine/fx_dsp_toolkit.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kEngineTag = sim::PoolTagFromString("Wdm ");

class BandFilterTest : public testing::Test {
 protected:
  void TearDown() override {
    // An armed failure that was never reached would otherwise hit an allocation of a later test.
    // Filters local to a test body are already destroyed when the leak report is taken.
    sim::PoolResetInjection();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
};

// y[n] = sum b[j] x[n-j] - sum over j >= 1 of a[j] y[n-j], in double.
std::vector<double> DirectForm(const std::vector<float>& b, const std::vector<float>& a,
                               const std::vector<float>& x) {
  std::vector<double> y(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    // An empty numerator passes the input through. The conditions j <= n treat samples before the
    // start as zero, and the second sum starts at 1, so a[0] plays no part.
    double v = b.empty() ? x[n] : 0.0;
    for (std::size_t j = 0; j < b.size() && j <= n; ++j) v += b[j] * x[n - j];
    for (std::size_t j = 1; j < a.size() && j <= n; ++j) v -= a[j] * y[n - j];
    y[n] = v;
  }
  return y;
}

std::vector<float> Impulse(std::size_t length) {
  std::vector<float> x(length, 0.0f);
  x[0] = 1.0f;
  return x;
}

// Runs the signal through in blocks of varying length, so the history rings wrap at every position.
std::vector<float> FilterInBlocks(CFxBandFilter& filter, const std::vector<float>& x, bool inPlace) {
  std::vector<float> y = inPlace ? x : std::vector<float>(x.size(), 0.0f);
  const LONG blocks[] = {1, 3, 7, 2, 64};
  std::size_t done = 0;
  for (int i = 0; done < x.size(); ++i) {
    // The lengths add up to 77 per round. For 200 samples the last block is cut from 64 to 33,
    // because 167 are done by then.
    const LONG count = std::min<LONG>(blocks[i % 5], static_cast<LONG>(x.size() - done));
    const LONG answer = inPlace ? filter.Hook14(y.data() + done, count)
                                : filter.Hook13(const_cast<float*>(x.data()) + done, y.data() + done, count);
    EXPECT_EQ(answer, count);
    done += static_cast<std::size_t>(count);
  }
  return y;
}

struct ResponseCase {
  const char* name;
  std::vector<float> numerator, denominator;
  std::vector<float> expectedStart;  // stated first outputs for an impulse, when the case has them
};

// With a[0] = 4 the response must still start at 1, not at 0.25. For the denominator alone, the
// third output is 0.9 * 0.9 - 0.2 = 0.61.
const ResponseCase kResponses[] = {
    {"unit numerator passes the signal", {1.0f}, {}, {1.0f, 0.0f, 0.0f}},
    {"one pole halves each sample", {1.0f}, {1.0f, -0.5f}, {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f}},
    {"a[0] is never read", {1.0f}, {4.0f, -0.5f}, {1.0f, 0.5f, 0.25f, 0.125f}},
    {"FIR taps appear in order", {0.5f, 0.25f, -0.125f}, {}, {0.5f, 0.25f, -0.125f, 0.0f}},
    {"denominator alone", {}, {1.0f, -0.9f, 0.2f}, {1.0f, 0.9f, 0.61f}},
    {"resonator", {0.05f, 0.0f, -0.05f}, {1.0f, -1.8f, 0.9f}, {}},
    {"long numerator and denominator",
     {0.1f, 0.2f, 0.3f, 0.2f, 0.1f, -0.05f, 0.02f},
     {1.0f, -0.5f, 0.3f, -0.1f, 0.05f},
     {}},
};

TEST_F(BandFilterTest, GivesTheStatedImpulseResponsesInAndOutOfPlace) {
  for (const ResponseCase& c : kResponses) {
    SCOPED_TRACE(c.name);
    std::vector<float> x = Impulse(200);
    // The sine starts at sample 50, so it leaves the stated first outputs alone and then keeps the
    // filter busy while the blocks change length.
    for (std::size_t n = 50; n < 200; ++n) x[n] = std::sin(0.3f * static_cast<float>(n));
    const std::vector<double> expected = DirectForm(c.numerator, c.denominator, x);
    for (bool inPlace : {false, true}) {
      // A new filter for each mode starts with empty histories, as the reference does.
      CFxBandFilter* filter = new CFxBandFilter;
      ASSERT_NE(filter, nullptr);
      filter->SetCoefficients(
          c.numerator.empty() ? nullptr : c.numerator.data(), static_cast<LONG>(c.numerator.size()),
          c.denominator.empty() ? nullptr : c.denominator.data(), static_cast<LONG>(c.denominator.size()));
      const std::vector<float> y = FilterInBlocks(*filter, x, inPlace);
      for (std::size_t n = 0; n < c.expectedStart.size(); ++n) EXPECT_FLOAT_EQ(y[n], c.expectedStart[n]) << n;
      for (std::size_t n = 0; n < y.size(); ++n) ASSERT_NEAR(y[n], expected[n], 1e-5) << n;
      delete filter;
    }
  }
}

TEST_F(BandFilterTest, InstallingCoefficientsClearsTheHistoriesAndDropsAMissingDenominator) {
  CFxBandFilter filter;
  const float one[] = {1.0f}, pole[] = {1.0f, -0.5f};
  EXPECT_EQ(filter.UpdateParams(), 0);
  filter.SetCoefficients(one, 1, pole, 2);
  EXPECT_EQ(filter.UpdateParams(), 1);
  // The change is reported once; a second call without new coefficients answers 0.
  EXPECT_EQ(filter.UpdateParams(), 0);
  std::vector<float> x = {1.0f, 0.0f, 0.0f};
  filter.FilterInPlace(x.data(), 3);  // leaves 0.25 in the output history

  filter.SetCoefficients(one, 1, pole, 2);
  std::vector<float> y = {1.0f, 0.0f, 0.0f};
  // With the 0.25 still in the history, the first output would be 1 + 0.5 * 0.25 = 1.125.
  filter.FilterInPlace(y.data(), 3);
  EXPECT_EQ(y, (std::vector<float>{1.0f, 0.5f, 0.25f})) << "the old tail was cleared";

  // A null denominator removes the old one; had the pole stayed, the impulse would still give 1,
  // 0.5, 0.25.
  filter.SetCoefficients(one, 1, nullptr, 0);
  std::vector<float> z = {1.0f, 0.0f, 0.0f};
  filter.FilterInPlace(z.data(), 3);
  EXPECT_EQ(z, (std::vector<float>{1.0f, 0.0f, 0.0f}));

  // A new denominator alone keeps the numerator.
  const float halve[] = {0.5f};
  filter.SetCoefficients(halve, 1, nullptr, 0);
  // Three installations since the last call are reported as a single change.
  EXPECT_EQ(filter.UpdateParams(), 1);
  // The two null arguments differ: a missing numerator keeps 0.5, so the outputs are 0.5 and 0.5 *
  // 0.5 = 0.25, while a missing denominator was dropped above.
  filter.SetCoefficients(nullptr, 0, pole, 2);
  std::vector<float> w = {1.0f, 0.0f};
  filter.FilterInPlace(w.data(), 2);
  EXPECT_EQ(w, (std::vector<float>{0.5f, 0.25f}));
}

TEST_F(BandFilterTest, AFailedCopySetsTheErrorStateAndStopsFiltering) {
  CFxBandFilter filter;
  const float one[] = {1.0f}, pole[] = {1.0f, -0.5f};
  // Lets one allocation succeed and fails the next, so SetCoefficients stops half way. The test
  // learns of it through ErrorState.
  sim::PoolFailAllocation(kEngineTag, 2);
  filter.SetCoefficients(one, 1, pole, 2);
  EXPECT_EQ(filter.ErrorState(), -1);
  std::vector<float> x = {1.0f, 2.0f, 3.0f}, y = {7.0f, 7.0f, 7.0f};
  // In the error state both forms answer 0 samples. The 7s would show a write to the output, and x
  // must come through the in-place call unchanged.
  EXPECT_EQ(filter.Filter(x.data(), y.data(), 3), 0);
  EXPECT_EQ(filter.FilterInPlace(x.data(), 3), 0);
  EXPECT_EQ(y, (std::vector<float>{7.0f, 7.0f, 7.0f}));
  EXPECT_EQ(x, (std::vector<float>{1.0f, 2.0f, 3.0f}));
}

}  // namespace
