// The engine's decibel-to-gain conversion for output ceilings and channel levels (not the render
// stream's volume curve).
#pragma once

#include "platform/base/types.h"

inline constexpr LONG kFxUnityGain = 1024;

// Gain in units of 1/1024 for a level in decibels (16.16): 0 at or below -100 dB, 14464 at or above
// +23 dB, else interpolated in 1/256-dB steps between whole-decibel table entries.
LONG FxDecibelToGain(LONG levelDb);

// The table entry for d whole decibels (-100..23): round(10^(d / 20) x 262144), 0 for -100.
LONG FxDecibelTableEntry(int decibels);
