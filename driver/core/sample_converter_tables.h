// Coefficient tables of the sample-format converter's resampling stages: low-pass filters for the lower rate
// of each pair, designed to their masks at build time (sample_converter_design.h) and kept as 32-bit floats.
//
// - 2x: 66 symmetric taps summing to 1.001; -3 dB at 0.25 of the higher rate, within 0.1 dB up to 0.233,
//   at least 60 dB down from 0.28 (weighted least squares, refined toward equal ripple).
// - 4x: 132 symmetric taps, the same at half the frequencies (0.125, 0.117, 0.14).
// - 44.1 -> 48 kHz: a 3200-tap prototype at 7056000 Hz (160 x 44100 = 147 x 48000), a Kaiser-windowed sinc
//   cut at 22050 Hz (-6 dB there, below -100 dB from 30 kHz), as 160 phases of 20 taps: phase p, tap k is
//   prototype tap p + 160 k. Its zeros fall on the input samples, so phase 0 is the unit impulse at tap 10.
// - 48 -> 44.1 kHz: a 3528-tap prototype, flat to 16 kHz, -3.5 dB at 20 kHz, -11 dB at 22050 Hz, below
//   -100 dB from 30 kHz, as 147 phases of 24 taps.
// Every phase of the two polyphase tables sums to 1.
#pragma once

inline constexpr int kHalfRateTaps = 66;
inline constexpr int kQuarterRateTaps = 132;
inline constexpr int kUpPhases = 160;
inline constexpr int kUpPhaseTaps = 20;
inline constexpr int kDownPhases = 147;
inline constexpr int kDownPhaseTaps = 24;

struct ConverterTables {
  float halfRate[kHalfRateTaps];
  float quarterRate[kQuarterRateTaps];
  float up[kUpPhases][kUpPhaseTaps];
  float down[kDownPhases][kDownPhaseTaps];
};

// Constant data of the driver; safe from any thread.
const ConverterTables& GetConverterTables();
