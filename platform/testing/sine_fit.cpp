/*
 * Solves the 3x3 normal equations for cosine, sine and offset, then passes over the samples again
 * to sum what the fit leaves.
 */
#include "platform/testing/sine_fit.h"

#include <algorithm>
#include <cmath>

namespace sim::testing {

SineFit FitSine(const std::vector<float>& samples, size_t first, double cyclesPerSample) {
  // Normal equations of y = a cos + b sin + c.
  double m[3][4] = {};
  const double w = 2.0 * 3.14159265358979323846 * cyclesPerSample;
  for (size_t n = first; n < samples.size(); ++n) {
    double basis[3] = {std::cos(w * double(n)), std::sin(w * double(n)), 1.0};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
      m[i][3] += basis[i] * samples[n];
    }
  }
  // Elimination without row swaps: it needs at least three samples and a frequency strictly
  // between 0 and 0.5, as at either end the sine column vanishes.
  for (int i = 0; i < 3; ++i) {
    for (int k = i + 1; k < 3; ++k) {
      double f = m[k][i] / m[i][i];
      for (int j = i; j < 4; ++j) m[k][j] -= f * m[i][j];
    }
  }
  double x[3];
  for (int i = 2; i >= 0; --i) {
    double s = m[i][3];
    for (int j = i + 1; j < 3; ++j) s -= m[i][j] * x[j];
    x[i] = s / m[i][i];
  }
  double residual = 0.0;
  for (size_t n = first; n < samples.size(); ++n) {
    double fit = x[0] * std::cos(w * double(n)) + x[1] * std::sin(w * double(n)) + x[2];
    residual += (samples[n] - fit) * (samples[n] - fit);
  }
  double amplitude = std::hypot(x[0], x[1]);
  // A sine's mean power is half its squared amplitude; times the sample count it compares with the
  // summed residual. A ratio of 1e-6 gives -60 dB.
  double sinePower = amplitude * amplitude / 2.0 * double(samples.size() - first);
  return SineFit{amplitude, 10.0 * std::log10(std::max(residual, 1e-30) / sinePower)};
}

}  // namespace sim::testing
