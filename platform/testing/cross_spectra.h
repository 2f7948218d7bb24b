// Welch estimates of the power and cross spectra of two signals, shared by tests that measure a delay,
// a transfer function or a coherence between two channels.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace sim::testing {

struct CrossSpectra {
  std::vector<double> p00, p11;
  std::vector<std::complex<double>> p01;  // conj(X0) X1
};

// Sums over Hann-windowed, half-overlapping segments of n samples (a power of two), for bins 0..bins-1.
CrossSpectra Welch(const std::vector<float>& x0, const std::vector<float>& x1, std::size_t n, std::size_t bins);

}  // namespace sim::testing
