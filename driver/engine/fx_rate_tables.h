// The fixed kernels of the mix stages' rate converters, computed once from their design formulas.
//
// Half-band kernel: 18 taps, outermost first, H[m] = sinc(x) * kaiser(x) with x = 17.5 - m and a Kaiser
// window of beta 10 over +-17.5 half-samples; twice their sum is 1. Doubling interpolates the half-way
// samples with it, halving uses it as the odd taps of a half-band low-pass (centre tap 1/2).
//
// Polyphase tables: one low-pass prototype at 7056000 Hz (160 x 44100 = 147 x 48000),
// h(n) = 2 fc sinc(2 fc (n - 1600)) * kaiser((n - 1600) / 1600) for 0 <= n <= 3200 with fc = 0.00321875
// (22711.5 Hz), sampled per phase: P160[phase][k] = 160 h(160 k + phase) for 44.1 -> 48 kHz (20 taps),
// P147[phase][k] = 147 h(147 k + phase) for 48 -> 44.1 kHz (24 taps, 0 past n = 3200). Every phase sums
// to 1 within 2e-5.
#pragma once

inline constexpr int kFxHalfBandTaps = 18;
inline constexpr int kFxUpPhases = 160;
inline constexpr int kFxUpTaps = 20;
inline constexpr int kFxDownPhases = 147;
inline constexpr int kFxDownTaps = 24;

inline constexpr int kFxUpRunFrames = 4;

struct FxRateTables {
  float halfBand[kFxHalfBandTaps];
  float up[kFxUpPhases][kFxUpTaps];
  float down[kFxDownPhases][kFxDownTaps];
  // The 44.1 -> 48 kHz taps of four consecutive output frames side by side: upRun[p][k][j] is
  // up[(p + 147 j) mod 160][k], so a converter can form the four sums at once.
  float upRun[kFxUpPhases][kFxUpTaps][kFxUpRunFrames];
};

// Built on first use; safe to call from any thread.
const FxRateTables& FxGetRateTables();
