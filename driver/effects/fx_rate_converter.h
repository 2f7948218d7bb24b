// Conversion by a whole factor of 2, 3 or 4 between a source (stream) rate and a target (processing)
// rate, through zero-phase third-order Butterworth low-passes: one for every conversion down, one for
// every conversion up. Each filter delays by 64 samples at the higher rate.
#pragma once

#include "driver/effects/fx_zero_phase_filter.h"
#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxRateConverter {
 public:
  FX_ALLOCATED_CLASS

  static constexpr LONG kHistory = 64;
  static constexpr LONG kScratch = 4096;

  // Null when an allocation failed or the rates are not equal or a factor of 2, 3 or 4 apart.
  static CFxRateConverter* Create(LONG sourceRate, LONG targetRate);
  ~CFxRateConverter();
  CFxRateConverter(const CFxRateConverter&) = delete;
  CFxRateConverter& operator=(const CFxRateConverter&) = delete;

  // Filters n samples (at most 1024) at the higher rate and keeps every ratio-th: n / ratio samples.
  void Decimate(float* destination, const float* source, LONG n);
  // Spreads count samples ratio apart with zeros between, filters them and restores the level:
  // count × ratio samples at the higher rate (at most 1024).
  void Interpolate(float* destination, const float* source, LONG count);
  void Reset();
  // The delay of one filter, at the higher rate; 0 for equal rates.
  LONG GetDelay() const { return down_ ? down_->History() : 0; }

  LONG Mode() const { return mode_; }
  LONG Ratio() const { return ratio_; }

 private:
  CFxRateConverter(LONG mode, LONG ratio) : mode_(mode), ratio_(ratio) {}

  LONG mode_;   // +1 source above target, -1 below, 0 equal
  LONG ratio_;  // the larger rate over the smaller
  CFxZeroPhaseFilter* down_ = nullptr;
  CFxZeroPhaseFilter* up_ = nullptr;
  float* scratch_ = nullptr;
};
