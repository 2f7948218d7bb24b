/*
 * Checks the FFT against a directly summed DFT, then hands the same arrays to the inverse and
 * expects the signal back. A separate test covers the window, whose overlapping slopes must have
 * squares that sum to one, so that applying it both before and after a transform keeps the level.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "driver/effects/fx_spectral_fft.h"

namespace {

class SpectralFftTest : public testing::TestWithParam<LONG> {};

std::vector<float> RandomSignal(LONG n, float peak) {
  std::mt19937 random(static_cast<unsigned>(n));
  std::uniform_real_distribution<float> uniform(-peak, peak);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = uniform(random);
  return x;
}

TEST_P(SpectralFftTest, ForwardMatchesTheDftAndInverseReturnsTheInput) {
  const LONG n = GetParam();
  const float peak = 32768.0f;
  const std::vector<float> x = RandomSignal(n, peak);
  // The junk in im must not count as input: if it did, bin 0 would gain an imaginary part of
  // 12345·n, far beyond the tolerance of about 3.3·n.
  std::vector<float> re = x, im(size_t(n), 12345.0f);
  FxFftForward(re.data(), im.data(), n);

  std::vector<std::complex<double>> kernel(static_cast<size_t>(n));
  for (LONG j = 0; j < n; ++j) kernel[size_t(j)] = std::polar(1.0, -2 * std::numbers::pi * j / n);
  const double tolerance = 1e-4 * n * peak;
  for (LONG m = 0; m < n; ++m) {
    std::complex<double> expected = 0;
    // The kernel repeats every n steps, so the exponent is reduced modulo n: for n = 8, m = 3, k =
    // 5, entry 15 % 8 = 7.
    for (LONG k = 0; k < n; ++k) expected += double(x[size_t(k)]) * kernel[size_t(LONG64(m) * k % n)];
    ASSERT_NEAR(re[size_t(m)], expected.real(), tolerance) << "bin " << m;
    ASSERT_NEAR(im[size_t(m)], expected.imag(), tolerance) << "bin " << m;
  }

  FxFftInverse(re.data(), im.data(), n);
  for (LONG k = 0; k < n; ++k) ASSERT_NEAR(re[size_t(k)], x[size_t(k)], 1e-5 * peak) << "sample " << k;
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, SpectralFftTest,
                         testing::Values(8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096));

TEST(SpectralWindow, OverlappingSquaresSumToOne) {
  struct Case {
    LONG r, T;
  };
  for (Case c : {Case{4, 8}, Case{64, 128}, Case{256, 512}, Case{64, 200}}) {
    SCOPED_TRACE(testing::Message() << "r " << c.r << " T " << c.T);
    std::vector<float> w(size_t(c.T), -1.0f);
    FxMakeWindow(w.data(), c.r, c.T);
    // For r 64 and T 200 the hop is 136: samples 0 to 63 pair with 136 to 199, and 64 to 135 are
    // flat. With T = 2r there is no flat part.
    const LONG hop = c.T - c.r;  // a rise overlaps the previous frame's fall
    for (LONG i = 0; i < c.r; ++i)
      ASSERT_NEAR(w[size_t(i)] * w[size_t(i)] + w[size_t(i + hop)] * w[size_t(i + hop)], 1.0, 1e-6) << i;
    for (LONG i = c.r; i < c.T - c.r; ++i) ASSERT_EQ(w[size_t(i)], 1.0f) << i;
    EXPECT_EQ(w[size_t(c.T - 1)], 0.0f);
    EXPECT_EQ(w[size_t(c.r - 1)], 1.0f);
  }
}

}  // namespace
