// Seeded pink noise (about -3 dB per octave over the audio band) for the decoder tests and benchmark.
#pragma once

#include <cmath>
#include <random>
#include <vector>

namespace fxtest {

// `length` samples at an RMS of `rms`, by a sum of first-order sections.
inline std::vector<float> PinkNoise(size_t length, double rms, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  double b[7] = {};
  std::vector<double> x(length);
  for (size_t t = 0; t < length; ++t) {
    const double w = white(random);
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    x[t] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
  }
  double sum = 0;
  for (double v : x) sum += v * v;
  const double scale = rms / std::sqrt(sum / double(length));
  std::vector<float> out(length);
  for (size_t t = 0; t < length; ++t) out[t] = float(x[t] * scale);
  return out;
}

}  // namespace fxtest
