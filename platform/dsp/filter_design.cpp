#include "platform/dsp/filter_design.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace dsp {

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  double quarterSquare = x * x / 4.0;
  for (int k = 1; k < 100 && term > sum * 1e-17; ++k) {
    term *= quarterSquare / (double(k) * double(k));
    sum += term;
  }
  return sum;
}

double KaiserWindow(double t, double beta) {
  if (t < -1.0 || t > 1.0) return 0.0;
  return BesselI0(beta * std::sqrt(1.0 - t * t)) / BesselI0(beta);
}

namespace {

constexpr std::size_t kMaxDesignTaps = 512;
constexpr int kGridPointsPerTap = 8;

// Gaussian elimination with partial pivoting on the n x n system a x = b (a row-major); false when singular.
bool Solve(std::vector<double>& a, std::vector<double>& b, std::size_t n) {
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t row = col + 1; row < n; ++row)
      if (std::fabs(a[row * n + col]) > std::fabs(a[pivot * n + col])) pivot = row;
    if (std::fabs(a[pivot * n + col]) < 1e-300) return false;
    if (pivot != col) {
      for (std::size_t k = 0; k < n; ++k) std::swap(a[col * n + k], a[pivot * n + k]);
      std::swap(b[col], b[pivot]);
    }
    for (std::size_t row = col + 1; row < n; ++row) {
      double factor = a[row * n + col] / a[col * n + col];
      if (factor == 0.0) continue;
      for (std::size_t k = col; k < n; ++k) a[row * n + k] -= factor * a[col * n + k];
      b[row] -= factor * b[col];
    }
  }
  for (std::size_t row = n; row-- > 0;) {
    double sum = b[row];
    for (std::size_t k = row + 1; k < n; ++k) sum -= a[row * n + k] * b[k];
    b[row] = sum / a[row * n + row];
  }
  return true;
}

}  // namespace

// The amplitude of symmetric taps of length N is A(f) = sum over k < ceil(N/2) of c[k] cos(2 pi f d[k]),
// with d[k] the distance of tap pair k from the centre. Least squares over a grid of the bands gives the
// normal equations for c; each refinement multiplies every grid weight by that point's error (Lawson), which
// moves the result toward the smallest largest weighted error. Single points keep their weight.
bool DesignLinearPhaseFir(const FirBand* bands, std::size_t bandCount, std::size_t tapCount, int refinements,
                          double* taps) {
  if (tapCount < 2 || tapCount > kMaxDesignTaps || bands == nullptr || bandCount == 0) return false;
  for (std::size_t i = 0; i < bandCount; ++i) {
    const FirBand& band = bands[i];
    if (band.begin < 0.0 || band.end > 0.5 || band.begin > band.end || band.weight <= 0.0) return false;
  }
  const std::size_t terms = (tapCount + 1) / 2;
  const bool odd = (tapCount % 2) == 1;

  struct GridPoint {
    double gain;
    double weight;  // of the error
    double share;   // of the points' refined shares, which sum to 1 over the free points
    bool pinned;
    std::vector<double> basis;
  };
  std::vector<GridPoint> grid;
  auto addPoint = [&](double f, double gain, double weight, bool pinned) {
    GridPoint point{gain, weight, 1.0, pinned, std::vector<double>(terms)};
    for (std::size_t k = 0; k < terms; ++k)
      point.basis[k] = std::cos(2.0 * std::numbers::pi * f * (odd ? double(k) : double(k) + 0.5));
    grid.push_back(std::move(point));
  };
  const double step = 0.5 / double(kGridPointsPerTap * tapCount);
  for (std::size_t i = 0; i < bandCount; ++i) {
    const FirBand& band = bands[i];
    if (band.end == band.begin) {
      addPoint(band.begin, band.gain, band.weight, true);
      continue;
    }
    std::size_t intervals = std::size_t((band.end - band.begin) / step) + 1;
    for (std::size_t p = 0; p <= intervals; ++p)
      addPoint(band.begin + (band.end - band.begin) * double(p) / double(intervals), band.gain, band.weight,
               false);
  }
  std::size_t freePoints = 0;
  for (const GridPoint& point : grid) freePoints += point.pinned ? 0 : 1;
  for (GridPoint& point : grid)
    if (!point.pinned) point.share = 1.0 / double(freePoints);

  std::vector<double> normal(terms * terms), c(terms);
  for (int pass = 0; pass <= refinements; ++pass) {
    std::fill(normal.begin(), normal.end(), 0.0);
    std::fill(c.begin(), c.end(), 0.0);
    for (const GridPoint& point : grid) {
      for (std::size_t j = 0; j < terms; ++j) {
        double weighted = point.weight * point.weight * point.share * point.basis[j];
        c[j] += weighted * point.gain;
        for (std::size_t k = j; k < terms; ++k) normal[j * terms + k] += weighted * point.basis[k];
      }
    }
    for (std::size_t j = 0; j < terms; ++j)
      for (std::size_t k = 0; k < j; ++k) normal[j * terms + k] = normal[k * terms + j];
    if (!Solve(normal, c, terms)) return false;
    if (pass == refinements) break;
    double shares = 0.0;
    for (GridPoint& point : grid) {
      if (point.pinned) continue;
      double amplitude = 0.0;
      for (std::size_t k = 0; k < terms; ++k) amplitude += c[k] * point.basis[k];
      point.share *= point.weight * std::fabs(amplitude - point.gain) + 1e-30;
      shares += point.share;
    }
    for (GridPoint& point : grid)
      if (!point.pinned) point.share /= shares;
  }

  const std::size_t centre = tapCount / 2;  // first tap of the upper half
  for (std::size_t k = 0; k < terms; ++k) {
    double value = (odd && k == 0) ? c[0] : c[k] / 2.0;
    taps[centre + k] = value;
    taps[odd ? centre - k : centre - 1 - k] = value;
  }
  return true;
}

double FirMagnitude(const double* taps, std::size_t count, double frequency) {
  double re = 0.0, im = 0.0;
  for (std::size_t n = 0; n < count; ++n) {
    double angle = 2.0 * std::numbers::pi * frequency * double(n);
    re += taps[n] * std::cos(angle);
    im -= taps[n] * std::sin(angle);
  }
  return std::hypot(re, im);
}

}  // namespace dsp
