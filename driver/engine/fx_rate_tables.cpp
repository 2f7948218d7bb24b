#include "driver/engine/fx_rate_tables.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kKaiserBeta = 10.0;
constexpr double kHalfBandSpan = 17.5;
constexpr int kPrototypeCentre = 1600;
constexpr double kPrototypeCutoff = 0.00321875;  // of 7056000 Hz

// Modified Bessel function of the first kind, order 0, by its power series.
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

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

// Kaiser window at t in [-1, 1].
double Kaiser(double t) { return BesselI0(kKaiserBeta * std::sqrt(1.0 - t * t)) / BesselI0(kKaiserBeta); }

double Prototype(int n) {
  if (n < 0 || n > 2 * kPrototypeCentre) return 0.0;
  double offset = double(n - kPrototypeCentre);
  return 2.0 * kPrototypeCutoff * Sinc(2.0 * kPrototypeCutoff * offset) * Kaiser(offset / kPrototypeCentre);
}

FxRateTables Build() {
  FxRateTables tables;
  for (int m = 0; m < kFxHalfBandTaps; ++m) {
    double x = kHalfBandSpan - m;
    tables.halfBand[m] = float(Sinc(x) * Kaiser(x / kHalfBandSpan));
  }
  for (int phase = 0; phase < kFxUpPhases; ++phase) {
    for (int k = 0; k < kFxUpTaps; ++k)
      tables.up[phase][k] = float(kFxUpPhases * Prototype(kFxUpPhases * k + phase));
  }
  for (int phase = 0; phase < kFxDownPhases; ++phase) {
    for (int k = 0; k < kFxDownTaps; ++k)
      tables.down[phase][k] = float(kFxDownPhases * Prototype(kFxDownPhases * k + phase));
  }
  return tables;
}

}  // namespace

const FxRateTables& FxGetRateTables() {
  static const FxRateTables tables = Build();
  return tables;
}
