// Measurement of a sine of known frequency in a signal, shared by tests and benchmarks.
#pragma once

#include <cstddef>
#include <vector>

namespace sim::testing {

// Least-squares fit of a sine of known frequency (cycles per sample) plus offset over samples[first..]:
// the sine's amplitude, and the residual's power relative to the sine's power (THD+N) in dB.
struct SineFit {
  double amplitude;
  double thdPlusNoiseDb;
};
SineFit FitSine(const std::vector<float>& samples, size_t first, double cyclesPerSample);

}  // namespace sim::testing
