// Helpers shared by the voice component tests: a fixture that checks the pool, and synthetic signals.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/kernel/pool.h"

namespace voip_test {

// Every test ends with nothing left in the pool and no failure armed.
class PoolTest : public testing::Test {
 protected:
  void TearDown() override {
    sim::PoolResetInjection();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
};

inline std::vector<float> WhiteNoise(std::size_t count, double rms, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, rms);
  std::vector<float> x(count);
  for (float& v : x) v = float(normal(generator));
  return x;
}

// y[t] = sum of h[k] x[t - k], with zeros before the start.
inline std::vector<float> Convolve(const std::vector<float>& h, const std::vector<float>& x) {
  std::vector<float> y(x.size());
  for (std::size_t t = 0; t < x.size(); ++t) {
    double sum = 0.0;
    for (std::size_t k = 0; k < h.size() && k <= t; ++k) sum += double(h[k]) * x[t - k];
    y[t] = float(sum);
  }
  return y;
}

// An echo path: `delay` zeros, then `taps` of random response decaying by 60 dB, scaled to a total gain.
inline std::vector<float> DecayingPath(std::size_t delay, std::size_t taps, double gain, std::uint32_t seed) {
  const std::vector<float> noise = WhiteNoise(taps, 1.0, seed);
  std::vector<float> h(delay + taps);
  double energy = 0.0;
  for (std::size_t k = 0; k < taps; ++k) {
    h[delay + k] = float(noise[k] * std::pow(10.0, -3.0 * double(k) / double(taps)));
    energy += double(h[delay + k]) * h[delay + k];
  }
  for (float& v : h) v = float(v * gain / std::sqrt(energy));
  return h;
}

inline double Energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return sum;
}

inline double Db(double ratio) { return 10.0 * std::log10(ratio); }

}  // namespace voip_test
