// Natural logarithm and exponential over arrays for the spectral gain rules, which take them per bin and
// frame: polynomials on the float's exponent and mantissa, eight lanes at a time, within a few units in
// the last place of the library functions and the same bits in every vector width.
#pragma once

#include "platform/base/types.h"

// ln(x) for positive finite x (smaller values count as the smallest normal float).
void VoipLnInPlace(float* x, LONG n);
// e^x; below -87 (the smallest normal float) it stays at e^-87, above 88 at e^88.
void VoipExpInPlace(float* x, LONG n);
