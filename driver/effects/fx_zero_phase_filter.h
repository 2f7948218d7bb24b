// Forward-backward filtering of blocks with carried history: each block is filtered forwards behind the
// last `history` forward-filtered samples of the previous block, and that stretch is then filtered
// backwards. The output is the block filtered with |H|² and no phase shift, delayed by `history` samples.
#pragma once

#include "driver/effects/fx_iir_section.h"
#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxZeroPhaseFilter {
 public:
  FX_ALLOCATED_CLASS

  static constexpr LONG kMaxBlock = 1024;

  // Null when an allocation failed. Until SetCoefficients the sections pass the signal on.
  static CFxZeroPhaseFilter* Create(LONG history);
  ~CFxZeroPhaseFilter();
  CFxZeroPhaseFilter(const CFxZeroPhaseFilter&) = delete;
  CFxZeroPhaseFilter& operator=(const CFxZeroPhaseFilter&) = delete;

  // Replaces both sections (clearing their state); false when that failed, and the filter then passes the
  // signal on unfiltered.
  bool SetCoefficients(const float* numerator, LONG nb, const float* denominator, LONG na);
  // New coefficients of the lengths already set, without allocating; both sections restart from silence.
  void ReplaceCoefficients(const float* numerator, LONG nb, const float* denominator, LONG na);
  void Reset();
  // n is at most kMaxBlock (more is cut to that); out may be in.
  void Process(float* out, const float* in, LONG n);

  LONG History() const { return history_; }

 private:
  CFxZeroPhaseFilter(LONG history, float* buffers);

  LONG capacity_;
  LONG history_;
  CFxIirSection forward_;
  CFxIirSection backward_;
  // One block of three buffers of `capacity_` floats: x (history, then the forward-filtered block), y (x
  // reversed) and z (y after the backward section).
  float* x_;
  float* y_;
  float* z_;
};
