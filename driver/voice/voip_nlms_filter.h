// The normalised-LMS canceller of the beamformers, the echo cancellers and the noise cancellation: it
// removes from a primary signal whatever of a reference signal leaks into it, adapting sample by sample
// under a per-sample mask (0 freezes it, 1 adapts at the full step).
#pragma once

#include "driver/voice/voip_adaptive_fir.h"
#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

class CNlmsFilter {
 public:
  // Filter length and mask length (one frame) in milliseconds at `rate`; the filter has at most
  // CAdaptiveFir::kMaxTaps taps. Starts reset, adapting on every second sample with step 0.58 / taps.
  CNlmsFilter(LONG rate, float lengthMs, float frameMs, float fullScale);
  CNlmsFilter(const CNlmsFilter&) = delete;
  CNlmsFilter& operator=(const CNlmsFilter&) = delete;

  bool IsValid() const { return fir_.IsValid() && mask_.Data() != nullptr; }

  // Step = numerator / taps (at most 0.01); the normaliser is errorWeight x error power + reference
  // power; adapts on every interval-th sample of a block.
  void SetAdaptation(float stepNumerator, float errorWeight, LONG interval);
  // Clears the filter, sets both powers to the floor, the update count to 0 and the mask to 1.
  void Reset();
  // The first n values of the mask (at most one frame).
  void SetMask(const float* mask, LONG n);
  // n samples (at most one frame): estimate = the filter's output for the reference, error = primary -
  // estimate (after an update both are those of the updated taps).
  void Process(const float* reference, const float* primary, float* error, float* estimate, LONG n);
  // Once the update count has reached `threshold`: a diverged filter is reset and the count starts
  // again from 0, otherwise the count is set to `reload`.
  void CheckDivergence(LONG threshold, LONG reload);

  LONG TapCount() const { return taps_; }
  LONG MaskLength() const { return LONG(mask_.Count()); }
  float Step() const { return step_; }
  float PowerSmoothing() const { return alpha_; }
  LONG UpdateCount() const { return updateCount_; }
  CAdaptiveFir& Fir() { return fir_; }

 protected:
  LONG rate_;
  LONG taps_;
  float fullScale_;
  float powerFloor_;
  float step_;
  float errorWeight_;
  LONG interval_;
  float alpha_;
  float referencePower_ = 0.0f, errorPower_ = 0.0f;
  LONG updateCount_ = 0;  // two per update
  CVoipArray<float> mask_;
  CAdaptiveFir fir_;
};
