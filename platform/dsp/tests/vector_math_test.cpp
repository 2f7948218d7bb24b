/*
 * Runs the vector routines on random and hand-picked inputs and compares them with references
 * worked out in double precision. Cases() builds a table whose rows hold the inputs, a run
 * function and one reference; the single test walks it, so a new operation needs only a new row.
 * Element-wise rows produce a value per element, reductions a vector of one, which lets one
 * comparison loop serve both.
 */
#include "platform/dsp/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Floats = std::vector<float>;
using Doubles = std::vector<double>;

// The fixed seed gives the same values in each run of a build, so a failure can be repeated;
// different seeds keep the two inputs of a case from being equal.
Floats Uniform(std::size_t count, float low, float high, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(low, high);
  Floats v(count);
  for (float& x : v) x = value(generator);
  return v;
}

// a with a few entries replaced, to put chosen values among the random ones.
Floats With(Floats a, const Floats& head) {
  // head must not be longer than a, as nothing here grows a.
  for (std::size_t i = 0; i < head.size(); ++i) a[i] = head[i];
  return a;
}

// One row of the table. Exactly one of element and reduction is set, and the test picks by which
// it finds. An empty b marks a function of a alone. run takes a by value, so an in-place routine
// can overwrite its copy while the row's own a stays intact for the reference.
struct Case {
  std::string name;
  Floats a, b;
  std::function<Floats(Floats a, const Floats& b)> run;
  std::function<double(double a, double b)> element;  // element-wise reference, or
  std::function<double(const Floats& a, const Floats& b)> reduction;
  // Scaled by the expected value, so 0 demands an exact match. 1e-7 leaves room for one rounding
  // to float, which is at most 2^-24 or about 6e-8.
  double relativeTolerance;
};

Floats Unary(void (*op)(const float*, float*, std::size_t), const Floats& a) {
  Floats out(a.size());
  op(a.data(), out.data(), a.size());
  return out;
}

Floats Binary(void (*op)(const float*, const float*, float*, std::size_t), const Floats& a, const Floats& b) {
  Floats out(a.size());
  op(a.data(), b.data(), out.data(), a.size());
  return out;
}

// Takes only the length from a; term gets the index and does its own reading, so the same loop
// serves sums, squares and products of two vectors.
double ReferenceSum(const Floats& a, const std::function<double(std::size_t)>& term) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += term(i);
  return sum;
}

std::vector<Case> Cases() {
  constexpr std::size_t n = 1001;  // not a multiple of any vector width
  const Floats signedA = Uniform(n, -4.0f, 4.0f, 1), signedB = Uniform(n, -4.0f, 4.0f, 2);
  // Staying at 0.5 and above keeps divisors off zero, and terms of one sign keep a sum from
  // cancelling to near 0, where a relative tolerance would allow almost nothing.
  const Floats positive = Uniform(n, 0.5f, 1.5f, 3), positiveB = Uniform(n, 0.5f, 1.5f, 4);
  const Floats exponents = Uniform(n, 0.2f, 3.0f, 5);
  // Bases around and below the floor; the negative row keeps integer exponents so x^y stays real.
  const Floats smallBases = With(Uniform(n, 0.0f, 2.0f, 6), {0.0f, 1e-7f, 9.99e-6f, 1e-5f, 2e-5f});
  // The -2 alone is enough to switch PowerInPlace to plain x^y, so the small bases must not be
  // raised here: element 2 is 1e-7 to the power 3, or 1e-21, where the 1e-5 floor would give
  // 1e-15.
  const Floats negativeBases = With(Uniform(n, 0.0f, 2.0f, 7), {-2.0f, 0.0f, 1e-7f, -0.5f});
  Floats integerExponents(n);
  for (std::size_t i = 0; i < n; ++i) integerExponents[i] = float(1 + i % 3);

  // Rounded to float first, as the routine's constant is, so that this rounding isn't counted as
  // an error.
  const double log10Constant = double(0.4342945f);
  return {
      {"subtract", signedA, signedB, [](Floats a, const Floats& b) { return Binary(dsp::Subtract, a, b); },
       [](double a, double b) { return a - b; }, nullptr, 1e-7},
      {"divide", signedA, positive, [](Floats a, const Floats& b) { return Binary(dsp::Divide, a, b); },
       [](double a, double b) { return a / b; }, nullptr, 1e-7},
      {"maximum", signedA, signedB, [](Floats a, const Floats& b) { return Binary(dsp::Maximum, a, b); },
       [](double a, double b) { return std::max(a, b); }, nullptr, 0},
      {"minimum", signedA, signedB, [](Floats a, const Floats& b) { return Binary(dsp::Minimum, a, b); },
       [](double a, double b) { return std::min(a, b); }, nullptr, 0},
      {"square root",
       positive,
       {},
       [](Floats a, const Floats&) { return Unary(dsp::Sqrt, a); },
       [](double a, double) { return std::sqrt(a); },
       nullptr,
       1e-7},
      {"absolute value",
       signedA,
       {},
       [](Floats a, const Floats&) { return Unary(dsp::Abs, a); },
       [](double a, double) { return std::fabs(a); },
       nullptr,
       0},
      {"exp in place",
       Uniform(n, -10.0f, 5.0f, 8),
       {},
       [](Floats a, const Floats&) {
         dsp::ExpInPlace(a.data(), a.size());
         return a;
       },
       [](double a, double) { return std::exp(a); },
       nullptr,
       1e-6},
      {"decimal logarithm as ln x 0.4342945",
       Uniform(n, 1e-6f, 1e6f, 9),
       {},
       [](Floats a, const Floats&) {
         dsp::Log10InPlace(a.data(), a.size());
         return a;
       },
       [=](double a, double) { return std::log(a) * log10Constant; },
       nullptr,
       1e-6},
      {"power, no negative base: bases below 1e-5 raised to 1e-5", smallBases, exponents,
       [](Floats a, const Floats& b) {
         // Exponents go first and the bases are overwritten, so the result is a^b.
         dsp::PowerInPlace(b.data(), a.data(), a.size());
         return a;
       },
       [](double a, double b) { return std::pow(std::max(a, double(1e-5f)), b); }, nullptr, 1e-5},
      {"power, one negative base: x^y for every element", negativeBases, integerExponents,
       [](Floats a, const Floats& b) {
         dsp::PowerInPlace(b.data(), a.data(), a.size());
         return a;
       },
       [](double a, double b) { return std::pow(a, b); }, nullptr, 1e-6},
      {"power of a constant",
       Uniform(n, -3.0f, 2.0f, 10),
       {},
       [](Floats a, const Floats&) {
         dsp::PowerOfConstantInPlace(10.0f, a.data(), a.size());
         return a;
       },
       [](double a, double) { return std::pow(10.0, a); },
       nullptr,
       1e-6},
      {"sum",
       positive,
       {},
       [](Floats a, const Floats&) { return Floats{dsp::Sum(a.data(), a.size())}; },
       nullptr,
       [](const Floats& a, const Floats&) { return ReferenceSum(a, [&](std::size_t i) { return a[i]; }); },
       1e-6},
      {"mean",
       positive,
       {},
       [](Floats a, const Floats&) { return Floats{dsp::Mean(a.data(), a.size())}; },
       nullptr,
       [](const Floats& a, const Floats&) {
         return ReferenceSum(a, [&](std::size_t i) { return a[i]; }) / double(a.size());
       },
       1e-6},
      {"mean of nothing",
       {},
       {},
       [](Floats a, const Floats&) { return Floats{dsp::Mean(a.data(), 0)}; },
       nullptr,
       [](const Floats&, const Floats&) { return 0.0; },
       0},
      {"energy",
       signedA,
       {},
       [](Floats a, const Floats&) { return Floats{dsp::Energy(a.data(), a.size())}; },
       nullptr,
       [](const Floats& a, const Floats&) {
         // Widening before the multiplication makes the product exact: two 24-bit significands
         // need at most 48 of a double's 53 bits.
         return ReferenceSum(a, [&](std::size_t i) { return double(a[i]) * a[i]; });
       },
       1e-6},
      {"dot product", positive, positiveB,
       [](Floats a, const Floats& b) { return Floats{dsp::DotProduct(a.data(), b.data(), a.size())}; },
       nullptr,
       [](const Floats& a, const Floats& b) {
         return ReferenceSum(a, [&](std::size_t i) { return double(a[i]) * b[i]; });
       },
       1e-6},
  };
}

TEST(VectorMath, EveryOperationAgainstDoublePrecision) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Floats got = c.run(c.a, c.b);
    Doubles expected;
    if (c.reduction) {
      expected.push_back(c.reduction(c.a, c.b));
    } else {
      for (std::size_t i = 0; i < c.a.size(); ++i)
        expected.push_back(c.element(c.a[i], c.b.empty() ? 0 : c.b[i]));
    }
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_NEAR(got[i], expected[i], c.relativeTolerance * std::fabs(expected[i])) << "element " << i;
    }
  }
}

}  // namespace
