// Third-order Butterworth sections (bilinear transform) for the whole conversion factors 2, 3 and 4: the
// corner lies at 1/ratio of the higher rate's Nyquist frequency. The low-pass rows feed the rate
// converters, the high-pass rows (same denominators) the upper band of a band split.
#pragma once

#include "platform/base/types.h"

struct FxThirdOrderRow {
  float numerator[4];
  float denominator[4];  // denominator[0] is 1
};

// Null for a ratio that has no row.
const FxThirdOrderRow* FxButterworthLowPass(LONG ratio);
const FxThirdOrderRow* FxButterworthHighPass(LONG ratio);
