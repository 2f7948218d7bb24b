/*
 * Checks the building blocks of filter design, the sinc, the Bessel function and the Kaiser
 * window, against known values, then the least-squares designer built for linear-phase filters.
 * Designs are judged by their frequency response, measured with FirMagnitude at frequencies in
 * cycles per sample, where 0.5 is the Nyquist frequency. Specifications that can't be met must be
 * refused without touching the output.
 */
#include "platform/dsp/filter_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(FilterDesign, WindowAndSincHaveTheirShape) {
  EXPECT_DOUBLE_EQ(dsp::Sinc(0.0), 1.0);
  // Not an exact zero, because pi is rounded in double and the sine of 3 pi comes out tiny
  // instead.
  EXPECT_NEAR(dsp::Sinc(3.0), 0.0, 1e-16);
  EXPECT_NEAR(dsp::Sinc(0.5), 2.0 / 3.14159265358979, 1e-12);
  EXPECT_DOUBLE_EQ(dsp::KaiserWindow(0.0, 8.0), 1.0);
  EXPECT_NEAR(dsp::KaiserWindow(1.0, 8.0), 1.0 / dsp::BesselI0(8.0), 1e-15);
  EXPECT_EQ(dsp::KaiserWindow(1.5, 8.0), 0.0);
  EXPECT_NEAR(dsp::BesselI0(1.0), 1.2660658777520082, 1e-15);
}

// Refinement turns the least-squares result toward equal ripple: its worst stopband error drops.
TEST(FilterDesign, LeastSquaresLowPassMeetsItsBandsAndRefinesTowardEqualRipple) {
  // A band is its two edges, the wanted gain and the weight of its error. The gap from 0.1 to 0.15
  // is a transition band that is left free.
  const dsp::FirBand bands[] = {{0.0, 0.1, 1.0, 1.0}, {0.15, 0.5, 0.0, 10.0}};
  auto worstStopDb = [&](int refinements, std::size_t taps) {
    std::vector<double> h(taps);
    EXPECT_TRUE(dsp::DesignLinearPhaseFir(bands, 2, taps, refinements, h.data()));
    for (std::size_t i = 0; i < taps; ++i) EXPECT_DOUBLE_EQ(h[i], h[taps - 1 - i]);
    EXPECT_NEAR(dsp::FirMagnitude(h.data(), taps, 0.05), 1.0, 0.05);  // ten times the stopband error
    double worst = 0.0;
    for (double f = 0.15; f <= 0.5; f += 0.0005)
      worst = std::max(worst, dsp::FirMagnitude(h.data(), taps, f));
    return 20.0 * std::log10(worst);
  };
  // An odd length has a middle tap and an even one doesn't, so the symmetry is built differently
  // for the two.
  for (std::size_t taps : {41u, 42u}) {
    double plain = worstStopDb(0, taps), refined = worstStopDb(20, taps);
    EXPECT_LT(refined, -50.0) << taps;
    EXPECT_LT(refined, plain - 3.0) << taps;
  }
}

TEST(FilterDesign, RefusesWhatItCannotDesign) {
  const dsp::FirBand good[] = {{0.0, 0.1, 1.0, 1.0}, {0.2, 0.5, 0.0, 1.0}};
  const dsp::FirBand beyondNyquist[] = {{0.0, 0.6, 1.0, 1.0}};
  const dsp::FirBand noWeight[] = {{0.0, 0.1, 1.0, 0.0}};
  // Larger than the 513 taps asked for below, so the refusals are tested with enough room for the
  // output.
  double taps[600] = {};
  EXPECT_FALSE(dsp::DesignLinearPhaseFir(good, 2, 1, 0, taps));
  EXPECT_FALSE(dsp::DesignLinearPhaseFir(good, 2, 513, 0, taps));
  EXPECT_FALSE(dsp::DesignLinearPhaseFir(beyondNyquist, 1, 31, 0, taps));
  EXPECT_FALSE(dsp::DesignLinearPhaseFir(noWeight, 1, 31, 0, taps));
  EXPECT_FALSE(dsp::DesignLinearPhaseFir(nullptr, 0, 31, 0, taps));
  EXPECT_EQ(taps[0], 0.0);
}

}  // namespace
