/*
 * Computes the rate converters' kernels once, on the first call, and hands every caller the same
 * read-only tables. Both polyphase tables sample one prototype; the run table is copied last, from
 * the finished up table.
 */
#include "driver/engine/fx_rate_tables.h"

#include "platform/dsp/filter_design.h"

namespace {

constexpr double kKaiserBeta = 10.0;
constexpr double kHalfBandSpan = 17.5;
constexpr int kPrototypeCentre = 1600;
constexpr double kPrototypeCutoff = 0.00321875;  // of 7056000 Hz

double Kaiser(double t) { return dsp::KaiserWindow(t, kKaiserBeta); }

double Prototype(int n) {
  // The down table reads past the prototype's end: its last tap starts at 147 x 23 = 3381, beyond
  // 3200, and must be 0.
  if (n < 0 || n > 2 * kPrototypeCentre) return 0.0;
  double offset = double(n - kPrototypeCentre);
  return 2.0 * kPrototypeCutoff * dsp::Sinc(2.0 * kPrototypeCutoff * offset) *
         Kaiser(offset / kPrototypeCentre);
}

FxRateTables Build() {
  FxRateTables tables;
  for (int m = 0; m < kFxHalfBandTaps; ++m) {
    double x = kHalfBandSpan - m;
    tables.halfBand[m] = float(dsp::Sinc(x) * Kaiser(x / kHalfBandSpan));
  }
  for (int phase = 0; phase < kFxUpPhases; ++phase) {
    for (int k = 0; k < kFxUpTaps; ++k)
      tables.up[phase][k] = float(kFxUpPhases * Prototype(kFxUpPhases * k + phase));
  }
  for (int phase = 0; phase < kFxDownPhases; ++phase) {
    for (int k = 0; k < kFxDownTaps; ++k)
      tables.down[phase][k] = float(kFxDownPhases * Prototype(kFxDownPhases * k + phase));
  }
  for (int phase = 0; phase < kFxUpPhases; ++phase) {
    for (int k = 0; k < kFxUpTaps; ++k) {
      // Each output frame moves the phase on by 147 modulo 160: from phase 100 the four are 100,
      // 87, 74 and 61.
      for (int j = 0; j < kFxUpRunFrames; ++j)
        tables.upRun[phase][k][j] = tables.up[(phase + kFxDownPhases * j) % kFxUpPhases][k];
    }
  }
  return tables;
}

}  // namespace

const FxRateTables& FxGetRateTables() {
  static const FxRateTables tables = Build();
  return tables;
}
