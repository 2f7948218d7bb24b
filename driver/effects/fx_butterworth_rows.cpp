/*
 * Supplies Butterworth coefficients in two ways: fixed third-order rows picked by conversion
 * ratio, and a routine that computes a filter of order 1 to 8 for a given corner. The lookups
 * return pointers into constant tables, so the caller must not free them. The design writes to the
 * caller's arrays and leaves them untouched when it refuses the arguments.
 */
#include "driver/effects/fx_butterworth_rows.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr FxThirdOrderRow kLowPass[] = {
    {{0.16666667f, 0.5f, 0.5f, 0.16666667f}, {1.0f, 0.0f, 0.33333334f, 0.0f}},
    {{0.063855924f, 0.19156778f, 0.19156778f, 0.063855924f}, {1.0f, -0.9657797f, 0.58264416f, -0.10601705f}},
    {{0.031689342f, 0.09506803f, 0.09506803f, 0.031689342f}, {1.0f, -1.4590291f, 0.910369f, -0.1978252f}},
};

constexpr FxThirdOrderRow kHighPass[] = {
    {{0.16666667f, -0.5f, 0.5f, -0.16666667f}, {1.0f, 0.0f, 0.33333334f, 0.0f}},
    {{0.3318051f, -0.99541533f, 0.99541533f, -0.3318051f}, {1.0f, -0.9657797f, 0.58264416f, -0.10601705f}},
    {{0.4459029f, -1.3377087f, 1.3377087f, -0.4459029f}, {1.0f, -1.4590291f, 0.910369f, -0.1978252f}},
};

}  // namespace

const FxThirdOrderRow* FxButterworthLowPass(LONG ratio) {
  return ratio >= 2 && ratio <= 4 ? &kLowPass[ratio - 2] : nullptr;
}

const FxThirdOrderRow* FxButterworthHighPass(LONG ratio) {
  return ratio >= 2 && ratio <= 4 ? &kHighPass[ratio - 2] : nullptr;
}

bool FxDesignButterworth(int order, double corner, double rate, bool highPass, float* numerator,
                         float* denominator) {
  constexpr int kMaxOrder = 8;
  // The negated comparisons also turn away NaN.
  if (order < 1 || order > kMaxOrder || !(corner > 0.0) || !(corner < rate / 2)) return false;
  const double pi = std::numbers::pi;
  // Prewarped so that the corner survives the bilinear transform: a quarter of the rate gives
  // tan(45 degrees) = 1.
  const double warped = std::tan(pi * corner / rate);
  // Digital poles from the analogue prototype's, through the bilinear transform; zeros at z = -1 (low-pass)
  // or z = +1 (high-pass).
  std::complex<double> a[kMaxOrder + 1] = {1.0};
  double b[kMaxOrder + 1] = {1.0};
  for (int k = 0; k < order; ++k) {
    // Order 3 gives angles of 120, 180 and 240 degrees, in the left half of the unit circle.
    const std::complex<double> s = std::polar(1.0, pi * (2.0 * k + order + 1) / (2.0 * order));
    const std::complex<double> pole = highPass ? (s + warped) / (s - warped) : (1.0 + warped * s) / (1.0 - warped * s);
    const double zero = highPass ? 1.0 : -1.0;
    // Multiplies in one root; j runs downwards so that a[j - 1] still belongs to the previous
    // product.
    for (int j = k + 1; j > 0; --j) {
      a[j] -= pole * a[j - 1];
      b[j] -= zero * b[j - 1];
    }
  }
  // Unity at DC (low-pass) or Nyquist (high-pass).
  const double z = highPass ? -1.0 : 1.0;
  double num = 0, den = 0, power = 1;
  for (int j = 0; j <= order; ++j) {
    num += b[j] * power;
    // The poles are real or in conjugate pairs, so the imaginary parts cancel up to rounding.
    den += a[j].real() * power;
    power *= z;
  }
  const double gain = den / num;
  for (int j = 0; j <= order; ++j) {
    numerator[j] = float(b[j] * gain);
    denominator[j] = float(a[j].real());
  }
  return true;
}
