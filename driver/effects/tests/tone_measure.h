// Sine tones and their measurement by projection, for the enhancement-processor tests, demonstration and
// benchmark.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace fxtest {

inline std::vector<float> Sine(double frequency, double rate, double amplitude, size_t length) {
  std::vector<float> x(length);
  for (size_t t = 0; t < length; ++t)
    x[t] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * t / rate));
  return x;
}

// The complex amplitude A·e^(iφ) of the component A·sin(ωt + φ) in x[first, first + count), by projection;
// count should span whole periods (or many of them).
inline std::complex<double> Tone(const std::vector<float>& x, size_t first, size_t count, double frequency,
                                 double rate) {
  std::complex<double> sum = 0;
  const double w = 2 * std::numbers::pi * frequency / rate;
  for (size_t t = first; t < first + count; ++t) sum += double(x[t]) * std::polar(1.0, -w * double(t));
  // x = A sin(wt + φ) = A (e^{i(wt+φ)} - e^{-i(wt+φ)}) / 2i: the projection gives A e^{iφ} / 2i.
  return sum * std::complex<double>(0, 2) / double(count);
}

inline double Db(double gain) { return 20 * std::log10(gain); }

}  // namespace fxtest
