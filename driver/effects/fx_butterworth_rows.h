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

// Butterworth low-pass or high-pass of order 1 to 8 at `corner` Hz for `rate` (bilinear transform, unity
// gain in the pass band): order + 1 numerator and denominator values, denominator[0] = 1. False for an
// order or corner outside the range.
bool FxDesignButterworth(int order, double corner, double rate, bool highPass, float* numerator,
                         float* denominator);
