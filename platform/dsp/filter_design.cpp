#include "platform/dsp/filter_design.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Two doubles multiplied and added lane by lane, exactly as two scalars would be.
typedef double Pair __attribute__((vector_size(16)));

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

  // The grid as columns: a point's gain, weight, share and pinned flag, and its row of `terms` basis values.
  std::vector<double> gains, weights, shares, basis;
  std::vector<char> pinned;
  auto addPoint = [&](double f, double gain, double weight, bool isPinned) {
    gains.push_back(gain);
    weights.push_back(weight);
    shares.push_back(1.0);
    pinned.push_back(isPinned);
    for (std::size_t k = 0; k < terms; ++k)
      basis.push_back(std::cos(2.0 * std::numbers::pi * f * (odd ? double(k) : double(k) + 0.5)));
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
  const std::size_t points = gains.size();
  std::size_t freePoints = 0;
  for (std::size_t p = 0; p < points; ++p) freePoints += pinned[p] ? 0 : 1;
  for (std::size_t p = 0; p < points; ++p)
    if (!pinned[p]) shares[p] = 1.0 / double(freePoints);

  // The normal equations' sums run over the points in grid order whatever the tiling, so the result is the
  // same to the bit as one point at a time. Tiles of 4 x 4 sums stay in registers; the basis rows are
  // padded with zeros to a multiple of 4.
  constexpr std::size_t kTile = 4;
  const std::size_t stride = (terms + kTile - 1) / kTile * kTile;
  std::vector<double> padded(points * stride, 0.0);
  for (std::size_t p = 0; p < points; ++p)
    std::copy_n(&basis[p * terms], terms, &padded[p * stride]);
  std::vector<double> normal(terms * terms), c(terms), scale(points);
  for (int pass = 0; pass <= refinements; ++pass) {
    std::fill(c.begin(), c.end(), 0.0);
    for (std::size_t p = 0; p < points; ++p) scale[p] = weights[p] * weights[p] * shares[p];
    for (std::size_t p = 0; p < points; ++p)
      for (std::size_t j = 0; j < terms; ++j) c[j] += scale[p] * basis[p * terms + j] * gains[p];
    for (std::size_t j0 = 0; j0 < stride; j0 += kTile) {
      for (std::size_t k0 = j0; k0 < stride; k0 += kTile) {
        Pair sums[kTile][2] = {};
        for (std::size_t p = 0; p < points; ++p) {
          const double* row = &padded[p * stride];
          Pair low, high;
          std::memcpy(&low, row + k0, sizeof low);
          std::memcpy(&high, row + k0 + 2, sizeof high);
          for (std::size_t r = 0; r < kTile; ++r) {
            const double weighted = scale[p] * row[j0 + r];
            const Pair both = {weighted, weighted};
            sums[r][0] += both * low;
            sums[r][1] += both * high;
          }
        }
        // Only the upper half is kept; the lower is its mirror.
        for (std::size_t r = 0; r < kTile && j0 + r < terms; ++r)
          for (std::size_t q = 0; q < kTile && k0 + q < terms; ++q)
            if (k0 + q >= j0 + r) normal[(j0 + r) * terms + k0 + q] = sums[r][q / 2][q % 2];
      }
    }
    for (std::size_t j = 0; j < terms; ++j)
      for (std::size_t k = 0; k < j; ++k) normal[j * terms + k] = normal[k * terms + j];
    if (!Solve(normal, c, terms)) return false;
    if (pass == refinements) break;
    double shareSum = 0.0;
    for (std::size_t p = 0; p < points; ++p) {
      if (pinned[p]) continue;
      const double* row = &basis[p * terms];
      double amplitude = 0.0;
      for (std::size_t k = 0; k < terms; ++k) amplitude += c[k] * row[k];
      shares[p] *= weights[p] * std::fabs(amplitude - gains[p]) + 1e-30;
      shareSum += shares[p];
    }
    for (std::size_t p = 0; p < points; ++p)
      if (!pinned[p]) shares[p] /= shareSum;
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
