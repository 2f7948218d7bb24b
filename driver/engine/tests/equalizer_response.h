// The equaliser's response evaluated in double precision from its band sections, for tests that measure
// the stage alone or the whole driver path.
#pragma once

#include <cmath>
#include <complex>
#include <numbers>

#include "driver/engine/fx_equalizer_stage.h"

namespace fxtest {

inline constexpr double kEqualizerBandCentres[10] = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// The gains the sections get for band gains set on every band (16.16 dB): less their mean, truncated toward
// zero, when that mean is positive.
inline void AppliedBandGains(const LONG* bandGains, LONG* applied) {
  long long sum = 0;
  for (int k = 0; k < 10; ++k) sum += bandGains[k];
  const long long mean = sum / 10;
  for (int k = 0; k < 10; ++k) applied[k] = static_cast<LONG>(mean > 0 ? bandGains[k] - mean : bandGains[k]);
}

// |1 + sum of (10^(G/20) - 1) scale (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2)| in dB, all in double.
inline double ExpectedResponseDb(const CFxEqualizerStage::Section* sections, const LONG* appliedGains, double hertz,
                                 double rate) {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hertz / rate);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> h = 1.0;
  for (int k = 0; k < 10; ++k) {
    const double weight = std::pow(10.0, double(appliedGains[k]) / 65536.0 / 20.0) - 1.0;
    h += weight * double(sections[k].scale) * (1.0 - z2) /
         (1.0 + double(sections[k].a1) * z1 + double(sections[k].a2) * z2);
  }
  return 20 * std::log10(std::abs(h));
}

}  // namespace fxtest
