/*
 * Checks the filters, the delay line and the Butterworth rows against references worked out in
 * double precision or by closed form, and checks that failed pool allocations are reported. Noise
 * goes through RunSection in uneven blocks, and DirectForm gives the samples it should match.
 * Response turns coefficients into a complex gain, which is held against the Butterworth law and
 * then predicts the zero-phase filter's output on sines. A section keeps its history between
 * calls, so runs that are compared with each other use separate sections.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/effects/fx_butterworth_rows.h"
#include "driver/effects/fx_delay_line.h"
#include "driver/effects/fx_iir_section.h"
#include "driver/effects/fx_rate_converter.h"
#include "driver/effects/fx_zero_phase_filter.h"
#include "driver/effects/tests/effects_test_support.h"

namespace {

using fxtest::PoolCheckedTest;

std::vector<float> Noise(size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(length);
  for (float& v : x) v = uniform(random);
  return x;
}

// y[n] = Σ b[j] x[n-j] − Σ_{j≥1} a[j] y[n-j] in double; coefficients switch to (b2, a2) from sample `from`.
std::vector<double> DirectForm(const std::vector<float>& x, const std::vector<float>& b,
                               const std::vector<float>& a, size_t from = SIZE_MAX,
                               const std::vector<float>& b2 = {}, const std::vector<float>& a2 = {}) {
  std::vector<double> y(x.size());
  for (size_t n = 0; n < x.size(); ++n) {
    const auto& bn = n < from ? b : b2;
    const auto& an = n < from ? a : a2;
    // Fewer than two numerator coefficients pass the input through unscaled, and fewer than two
    // denominator ones mean no feedback. With b empty and a = {1, -1.2, 0.5}, an impulse gives 1,
    // 1.2 and then 1.2 x 1.2 - 0.5 = 0.94.
    double v = bn.size() < 2 ? x[n] : 0.0;
    for (size_t j = 0; bn.size() >= 2 && j < bn.size() && j <= n; ++j) v += bn[j] * x[n - j];
    for (size_t j = 1; an.size() >= 2 && j < an.size() && j <= n; ++j) v -= an[j] * y[n - j];
    y[n] = v;
  }
  return y;
}

// Runs x through the section in blocks of varying length, so the circular positions wrap everywhere.
std::vector<float> RunSection(CFxIirSection& section, const std::vector<float>& x, bool inPlace) {
  std::vector<float> y = inPlace ? x : std::vector<float>(x.size());
  const LONG blocks[] = {1, 5, 2, 64, 7};
  for (size_t done = 0, i = 0; done < x.size(); ++i) {
    const LONG n = std::min<LONG>(blocks[i % 5], LONG(x.size() - done));
    // In place, y starts as a copy of the input and is overwritten. Either call must also return
    // the output pointer it was given.
    EXPECT_EQ(inPlace ? section.ProcessInPlace(y.data() + done, n)
                      : section.Process(y.data() + done, x.data() + done, n),
              y.data() + done);
    done += size_t(n);
  }
  return y;
}

struct SectionCase {
  const char* name;
  std::vector<float> b, a;
};

const SectionCase kSections[] = {
    {"third_order_low_pass",
     {0.063855924f, 0.19156778f, 0.19156778f, 0.063855924f},
     {1.0f, -0.9657797f, 0.58264416f, -0.10601705f}},
    {"fir_only", {0.5f, -0.25f, 0.125f, 0.0625f, -0.5f}, {}},
    {"all_pole_only", {}, {1.0f, -1.2f, 0.5f}},
    {"first_order_high_pass", {0.9f, -0.9f}, {1.0f, -0.8f}},
    {"biquad", {0.2f, 0.4f, 0.2f}, {1.0f, -0.6f, 0.3f}},
    {"longer_denominator", {0.2f, 0.3f}, {1.0f, -0.5f, 0.1f, 0.05f, -0.02f}},
    {"single_tap_passes_through", {1.0f}, {}},
};

TEST_F(PoolCheckedTest, SectionMatchesDirectFormInAndOutOfPlace) {
  const std::vector<float> x = Noise(2000, 7);
  for (const SectionCase& c : kSections) {
    SCOPED_TRACE(c.name);
    CFxIirSection outOfPlace, inPlace;
    ASSERT_TRUE(outOfPlace.Create(c.b.data(), LONG(c.b.size()), c.a.data(), LONG(c.a.size())));
    ASSERT_TRUE(inPlace.Create(c.b.data(), LONG(c.b.size()), c.a.data(), LONG(c.a.size())));
    const std::vector<float> y = RunSection(outOfPlace, x, false);
    // The two runs must agree exactly; only the comparison with the double reference gets a
    // tolerance, which grows with the signal.
    EXPECT_EQ(RunSection(inPlace, x, true), y);
    const std::vector<double> reference = DirectForm(x, c.b, c.a);
    for (size_t n = 0; n < x.size(); ++n)
      ASSERT_NEAR(y[n], reference[n], 1e-5 * (1 + std::abs(reference[n]))) << n;
  }
}

TEST_F(PoolCheckedTest, SetCoefficientsTakesOnlyEqualLengthsAndKeepsHistory) {
  const SectionCase& base = kSections[0];
  const std::vector<float> b2 = {0.3f, 0.1f, -0.2f, 0.05f}, a2 = {1.0f, -0.4f, 0.2f, 0.01f};
  const std::vector<float> x = Noise(600, 3);
  const std::vector<float> head(x.begin(), x.begin() + 300), tail(x.begin() + 300, x.end());

  CFxIirSection untouched, refused, switched;
  for (CFxIirSection* s : {&untouched, &refused, &switched})
    ASSERT_TRUE(s->Create(base.b.data(), 4, base.a.data(), 4));
  std::vector<float> expected = RunSection(untouched, x, false);

  RunSection(refused, head, false);
  // One length is wrong in each call, 3 for 4 and then 2 for 4, and the whole set must be refused,
  // the matching half included.
  refused.SetCoefficients(b2.data(), 3, a2.data(), 4);
  refused.SetCoefficients(b2.data(), 4, a2.data(), 2);
  // The block pattern starts afresh at sample 300, while the untouched section ran straight
  // through, so exact equality also means that block cuts do not affect the result.
  std::vector<float> refusedTail = RunSection(refused, tail, false);
  EXPECT_TRUE(std::equal(refusedTail.begin(), refusedTail.end(), expected.begin() + 300));

  RunSection(switched, head, false);
  switched.SetCoefficients(b2.data(), 4, a2.data(), 4);
  const std::vector<float> switchedTail = RunSection(switched, tail, false);
  // The new coefficients meet the old history: the reference changes set at sample 300 without
  // clearing x or y.
  const std::vector<double> reference = DirectForm(x, base.b, base.a, 300, b2, a2);
  for (size_t n = 0; n < tail.size(); ++n) ASSERT_NEAR(switchedTail[n], reference[300 + n], 1e-5) << n;
}

TEST_F(PoolCheckedTest, SectionCreationFailureLeavesItNotOk) {
  const SectionCase& c = kSections[0];
  for (unsigned nth : {1u, 2u}) {
    CFxIirSection section;
    sim::PoolFailAllocation(fxtest::kEngineTag, nth);
    EXPECT_FALSE(section.Create(c.b.data(), 4, c.a.data(), 4));
    EXPECT_FALSE(section.ok());
  }
}

// Evaluates both polynomials at e^(-iw) and divides, so b and a must each hold length
// coefficients. At w = 0 this is the sum of b over the sum of a.
std::complex<double> Response(const float* b, const float* a, int length, double w) {
  std::complex<double> numerator = 0, denominator = 0;
  for (int k = 0; k < length; ++k) {
    numerator += double(b[k]) * std::polar(1.0, -w * k);
    denominator += double(a[k]) * std::polar(1.0, -w * k);
  }
  return numerator / denominator;
}

// |H| of the third-order bilinear Butterworth with its corner at π / ratio.
double ButterworthLaw(double w, LONG ratio, bool highPass) {
  // The tangents map digital frequencies to the analogue axis of the bilinear transform. At the
  // corner r is 1 and either form gives 1 / sqrt(2) = 0.707; the exponent 6 is twice the order.
  const double r = std::tan(w / 2) / std::tan(std::numbers::pi / ratio / 2);
  return highPass ? 1 / std::sqrt(1 + std::pow(r, -6)) : 1 / std::sqrt(1 + std::pow(r, 6));
}

TEST(ButterworthRows, FollowTheClosedFormLaw) {
  for (LONG ratio : {2, 3, 4}) {
    for (bool highPass : {false, true}) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << (highPass ? " high-pass" : " low-pass"));
      const FxThirdOrderRow* row = highPass ? FxButterworthHighPass(ratio) : FxButterworthLowPass(ratio);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->denominator[0], 1.0f);
      for (int i = 1; i < 200; ++i) {
        const double w = std::numbers::pi * i / 200;
        EXPECT_NEAR(std::abs(Response(row->numerator, row->denominator, 4, w)),
                    ButterworthLaw(w, ratio, highPass), 1e-5)
            << "w = " << w;
      }
    }
  }
  // Ratios without a row give null, so a caller must test the pointer before using it.
  EXPECT_EQ(FxButterworthLowPass(5), nullptr);
  EXPECT_EQ(FxButterworthHighPass(1), nullptr);
}

// A steady sine comes out scaled by |H|² with no phase shift, 64 samples late, whatever the block length.
TEST_F(PoolCheckedTest, ZeroPhaseFilterIsPureDelayWithSquaredMagnitude) {
  constexpr LONG kDelay = 64;
  for (LONG ratio : {2, 3, 4}) {
    for (bool highPass : {false, true}) {
      const FxThirdOrderRow* row = highPass ? FxButterworthHighPass(ratio) : FxButterworthLowPass(ratio);
      const double corner = std::numbers::pi / ratio;
      // The cap of 3.0 keeps the sine below pi: for ratio 2 the corner is 1.571, and 2.5 times
      // that would be 3.93. Ratio 3 gives 2.62 and stays uncapped.
      for (double w : {corner / 4, corner / 2, corner, corner * 1.5, std::min(corner * 2.5, 3.0)}) {
        for (LONG block : {256, 1024}) {
          SCOPED_TRACE(testing::Message() << "ratio " << ratio << (highPass ? " high" : " low") << " w " << w
                                          << " block " << block);
          CFxZeroPhaseFilter* filter = CFxZeroPhaseFilter::Create(kDelay);
          ASSERT_NE(filter, nullptr);
          ASSERT_TRUE(filter->SetCoefficients(row->numerator, 4, row->denominator, 4));
          const size_t length = 8 * 1024;
          std::vector<float> x(length), y(length);
          for (size_t t = 0; t < length; ++t) x[t] = float(std::sin(w * double(t)));
          for (size_t done = 0; done < length; done += size_t(block))
            filter->Process(&y[done], &x[done], block);
          // Freed before the checks, so a failing assert below does not leave the filter
          // allocated.
          delete filter;

          // std::norm is the squared magnitude, which the filter must show as its gain. At the
          // corner it is 0.5, or -6.02 dB.
          const double gain = std::norm(Response(row->numerator, row->denominator, 4, w));
          if (w == corner) {
            EXPECT_NEAR(fxtest::Db(gain), -6.02, 0.01);
          }
          // The first 4096 samples are skipped to let the filter's start-up die away.
          for (size_t t = length / 2; t < length; ++t) {
            const double error = std::abs(y[t] - gain * std::sin(w * (double(t) - kDelay)));
            ASSERT_LT(error, 1e-5) << t;
          }
        }
      }
    }
  }
}

TEST_F(PoolCheckedTest, DelayLineGivesPushedSamplesDelayLater) {
  struct Case {
    LONG delay, block;
  };
  for (Case c : {Case{0, 16}, Case{5, 16}, Case{64, 32}, Case{300, 256}}) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " block " << c.block);
    CFxDelayLine* line = CFxDelayLine::Create(c.delay, c.block);
    ASSERT_NE(line, nullptr);
    std::vector<float> x(1000);
    // Samples start at 1, so a 0 in the output can only be the line's initial silence.
    for (size_t t = 0; t < x.size(); ++t) x[t] = float(t + 1);
    const LONG pushes[] = {c.block, 3, c.block - 1, 1};
    for (size_t done = 0, i = 0; done + size_t(c.block) <= x.size(); ++i) {
      const LONG n = pushes[i % 4];
      ASSERT_EQ(line->Push(&x[done], n), n);
      for (LONG k = 0; k < n; ++k) {
        // Data() holds the latest push, delayed. With delay 5, the first push of 16 gives five
        // zeros and then x[0] = 1 at k = 5.
        const LONG t = LONG(done) + k - c.delay;
        ASSERT_EQ(line->Data()[k], t < 0 ? 0.0f : x[size_t(t)]) << "at " << done + size_t(k);
      }
      done += size_t(n);
    }
    // A push longer than the block given to Create is refused whole and returns 0.
    EXPECT_EQ(line->Push(x.data(), c.block + 1), 0);
    line->Clear();
    EXPECT_EQ(line->Data()[0], 0.0f);
    delete line;
  }
}

// Every allocation of every helper may fail: the helper is then not made and nothing is left behind.
TEST_F(PoolCheckedTest, HelpersAreNotMadeAfterAFailedAllocation) {
  struct Helper {
    const char* name;
    bool (*make)();  // true when made (and released again)
  };
  const Helper helpers[] = {
      {"zero-phase filter",
       [] { return std::unique_ptr<CFxZeroPhaseFilter>(CFxZeroPhaseFilter::Create(64)) != nullptr; }},
      {"rate converter",
       [] { return std::unique_ptr<CFxRateConverter>(CFxRateConverter::Create(192000, 48000)) != nullptr; }},
      {"delay line", [] { return std::unique_ptr<CFxDelayLine>(CFxDelayLine::Create(64, 256)) != nullptr; }},
  };
  const size_t live = sim::PoolLiveTotal();
  for (const Helper& helper : helpers) {
    SCOPED_TRACE(helper.name);
    // nth climbs until the helper is made, which means it has passed the last allocation; a helper
    // with three allocations would stop at nth = 4. Each earlier failure must bring the pool back
    // to its starting count.
    unsigned nth = 1;
    for (; nth < 20; ++nth) {
      sim::PoolResetInjection();
      sim::PoolFailAllocation(fxtest::kEngineTag, nth);
      if (helper.make()) break;
      EXPECT_EQ(sim::PoolLiveTotal(), live) << "failing allocation " << nth;
    }
    // Above 1 proves that at least one failure was really tried, and below 20 that the helper was
    // made at last.
    EXPECT_GT(nth, 1u);
    EXPECT_LT(nth, 20u);
  }
  // The successful pass never reached its armed failure, so it is cleared here and the nulls below
  // come from the rates alone: 240000 / 48000 is 5, and 44100 is below 48000.
  sim::PoolResetInjection();
  EXPECT_EQ(CFxRateConverter::Create(240000, 48000), nullptr);
  EXPECT_EQ(CFxRateConverter::Create(44100, 48000), nullptr);
}

}  // namespace
