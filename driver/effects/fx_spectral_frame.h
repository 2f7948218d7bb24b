// Weighted overlap-add around a spectral gain: every hop the newest window of input is windowed,
// transformed, each bin multiplied by the estimator's gain, transformed back, windowed again and
// overlap-added. The window's overlapping halves have squares that sum to 1, so with unit gains the
// output is the input, late by window − hop samples. The single-input kind suppresses noise; the
// two-input kind extracts from its first input (a mid signal) what its second (the side) does not hold.
#pragma once

#include "driver/effects/fx_spectral_gain.h"
#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxSpectralFrame {
 public:
  FX_ALLOCATED_CLASS

  static constexpr LONG kSingleInput = 0;
  static constexpr LONG kTwoInputs = 1;

  // Null for another kind, a transform size that is not a power of two, a window longer than it, an
  // overlap (window − hop) that is empty or longer than the hop, or a failed allocation. The two-input kind
  // starts at a depth of 20 dB, the single-input kind with a floor of 10^(−1.5).
  static CFxSpectralFrame* Create(LONG kind, LONG rate, LONG fftSize, LONG window, LONG hop, float fullScale);
  ~CFxSpectralFrame();
  CFxSpectralFrame(const CFxSpectralFrame&) = delete;
  CFxSpectralFrame& operator=(const CFxSpectralFrame&) = delete;

  // The estimator's floor becomes 10^(−depth / 20), with depths below 6 dB taken as 6 dB and floors below
  // 0.01 as 0.01.
  void SetDepth(float depthDb);
  // Silence in, silence out: clears the histories and the overlap tail and forgets the estimates.
  void Reset();
  // One hop of input (in2 only for the two-input kind) into out, which may be in1.
  void Process(float* out, const float* in1, const float* in2);
  // As Process, with the given gain per bin (Bins() values) in place of the estimator's.
  void ProcessWithGain(float* out, const float* in1, const float* in2, const float* gain);

  LONG Delay() const { return overlap_; }
  LONG Bins() const { return bins_; }
  float DepthGain() const { return depthGain_; }
  const CFxSpectralGain& Estimator() const { return *estimator_; }

 private:
  CFxSpectralFrame(LONG kind, LONG fftSize, LONG window, LONG hop, CFxSpectralGain* estimator, float* block);

  // The newest window of input into the work arrays, its history kept, and its power spectrum.
  void Analyse(const float* in, float* history, float* re, float* im, float* power);
  void Synthesise(float* out, const float* gain);

  LONG kind_;
  LONG fftSize_;
  LONG window_;
  LONG hop_;
  LONG bins_;
  LONG overlap_;
  float depthGain_ = 0.031622777f;  // 10^(−1.5)
  CFxSpectralGain* estimator_;
  float* block_;
  float* power1_;
  float* power2_;
  float* windowShape_;
  float* re1_;
  float* im1_;
  float* re2_;
  float* im2_;
  float* tail_;
  float* history1_;
  float* history2_;
};
