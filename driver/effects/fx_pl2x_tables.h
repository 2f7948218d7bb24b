// Constant tables of the Pl2x decoder: the four sets of seven correction matrices, the two rate records,
// the centre-width gains and the dimension rotations.
#pragma once

#include "platform/base/types.h"

inline constexpr int kPl2xTableSets = 4;
inline constexpr int kPl2xTablesPerSet = 7;
inline constexpr int kPl2xMatrixValues = 10;  // L, C, R, Ls, Rs outputs, each from input left and right

// [set][table T0..T6][m0..m9]
extern const double kPl2xMatrices[kPl2xTableSets][kPl2xTablesPerSet][kPl2xMatrixValues];

struct FxPl2xBiquad {
  double a1, a2, b0, b1, b2;
};

struct FxPl2xRateRecord {
  FxPl2xBiquad lowPass;        // O: 7 kHz low-pass of the mono surround
  FxPl2xBiquad detectorLow;    // P1: low-pass with DC gain 0.5
  FxPl2xBiquad detectorHigh;   // P2: high-pass with a zero at DC
  double shelf[3];             // N0..N2: treble-cut shelf
  double envelope[2];          // N3, N4
  double control[2];           // N5, N6
  double balanceStep;          // N7
  ULONG holdSteps;             // H
  USHORT lookAheadValues;      // M, interleaved left/right values
};

// Index 0: 44100 Hz; index 1: every other rate.
extern const FxPl2xRateRecord kPl2xRateRecords[2];

extern const double kPl2xCentreWidth[8];
extern const double kPl2xDimensionCos[7];
extern const double kPl2xDimensionSin[7];
