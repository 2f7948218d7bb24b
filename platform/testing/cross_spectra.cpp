/*
 * Cuts two signals into the same windowed segments, transforms both, and sums their powers and
 * conjugate product per bin, without dividing by segment count or window power, so results suit
 * ratios and phases.
 */
#include "platform/testing/cross_spectra.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/dsp/fft.h"

namespace sim::testing {

CrossSpectra Welch(const std::vector<float>& x0, const std::vector<float>& x1, std::size_t n, std::size_t bins) {
  int order = 0;
  while ((std::size_t(1) << order) < n) ++order;
  dsp::RealFft* fft = dsp::CreateRealFft(order);
  std::vector<float> window(n), segment0(n), segment1(n);
  // Dividing by n, not n - 1, makes windows half a segment apart add up to exactly 1.
  for (std::size_t j = 0; j < n; ++j)
    window[j] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(j) / double(n)));
  std::vector<dsp::ComplexFloat> spectrum0(n / 2 + 1), spectrum1(n / 2 + 1);
  CrossSpectra s{std::vector<double>(bins), std::vector<double>(bins), std::vector<std::complex<double>>(bins)};
  const std::size_t length = std::min(x0.size(), x1.size());
  // A tail shorter than n is dropped: n = 8 and length = 20 give starts 0, 4, 8 and 12.
  for (std::size_t start = 0; start + n <= length; start += n / 2) {
    for (std::size_t j = 0; j < n; ++j) {
      segment0[j] = window[j] * x0[start + j];
      segment1[j] = window[j] * x1[start + j];
    }
    dsp::ForwardRealFft(fft, segment0.data(), spectrum0.data());
    dsp::ForwardRealFft(fft, segment1.data(), spectrum1.data());
    // The spectra hold n / 2 + 1 bins, so `bins` must not exceed that.
    for (std::size_t k = 0; k < bins; ++k) {
      const std::complex<double> a(spectrum0[k].re, spectrum0[k].im), b(spectrum1[k].re, spectrum1[k].im);
      s.p00[k] += std::norm(a);
      s.p11[k] += std::norm(b);
      s.p01[k] += std::conj(a) * b;
    }
  }
  dsp::DestroyRealFft(fft);
  return s;
}

}  // namespace sim::testing
