// The render pass's rate stages, which bring a channel from the processing rate (44.1 or 48 kHz) to the
// endpoint's rate, one engine period (128 frames) at a time. Samples are float in 16-bit scale.
//
//   2x (88.2 and 96 kHz): the mix stages' 36-tap half-band kernel on the render node's work line, whose
//      36 samples of history stand in front of the period's 128.
//   4x (176.4 and 192 kHz): a four-phase FIR of 32 taps per phase; the signal comes out 16 input samples
//      late.
//   1/6 (8 kHz): a 72-tap low-pass at one sixth of the band, taking every sixth output; the cadence runs
//      on across periods, so 128 inputs give 21 or 22 outputs (64 per three periods).
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

inline constexpr ULONG kFxRenderFrames = 128;
inline constexpr ULONG kFxUpsample2xHistory = 36;

// Doubles one channel: `line` holds 128 new samples with 36 of history in front of it; writes 256
// samples and moves the last 36 inputs into the history.
void FxUpsample2x(float* line, float* output);

class CFxInterpolator4x {
 public:
  FX_ALLOCATED_CLASS
  static constexpr int kTaps = 32;
  static constexpr int kHistory = kTaps - 1;

  // Zeroed state; null when no memory.
  static CFxInterpolator4x* Create() { return new CFxInterpolator4x; }
  // 128 inputs, 512 outputs.
  void Process(const float* input, float* output);

 private:
  CFxInterpolator4x() = default;
  float window_[kHistory + kFxRenderFrames] = {};
};

class CFxDecimator6 {
 public:
  FX_ALLOCATED_CLASS
  static constexpr int kTaps = 72;
  static constexpr ULONG kFactor = 6;

  static CFxDecimator6* Create() { return new CFxDecimator6; }
  // Answers the number of outputs written: one for every sixth input counted across calls.
  ULONG Process(const float* input, float* output, ULONG count);

 private:
  CFxDecimator6() = default;
  float ring_[256] = {};
  ULONG counter_ = 0;
  UCHAR index_ = 0;  // wraps at 256 with the ring
};
