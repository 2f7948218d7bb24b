// Inputs and reference bins for checking FFTs: seeded random samples and one bin of the DFT summed directly.
#pragma once

#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace sim::testing {

// `count` values uniform in [-1, 1), the same for the same seed.
inline std::vector<float> RandomFloats(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& x : v) x = value(generator);
  return v;
}

// X[k] = sum x[n] e^(-2 pi i n k / N), in double, with the exponent reduced mod N before the cosine.
inline std::complex<double> DirectBin(const std::vector<float>& re, const std::vector<float>& im,
                                      std::size_t k) {
  const std::size_t n = re.size();
  std::complex<double> sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
    sum += std::complex<double>(re[j], im[j]) * std::polar(1.0, angle);
  }
  return sum;
}

}  // namespace sim::testing
