// Minimum-statistics noise floor of a power spectrum: the spectrum is smoothed over frames with a factor
// that drops where the power moves away from the floor, and the floor is the smallest smoothed power
// (doubled, against the bias of a minimum) over the last eight sub-windows of 192 ms each, so that a
// rising noise is followed within about 1.5 s while speech pauses of that length are enough to find it.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

// Bins 0 and 1 carry DC and the window's leakage of it: no estimator looks at them.
inline constexpr LONG kFxFirstEstimatedBin = 2;

class CFxNoiseFloorTracker {
 public:
  FX_ALLOCATED_CLASS

  static constexpr LONG kSubWindows = 8;

  // For bins [kFxFirstEstimatedBin, count) of frames every hop samples at rate; null when count leaves
  // no bin, the hop or rate is not positive, or the allocation failed.
  static CFxNoiseFloorTracker* Create(LONG count, LONG hop, LONG rate, float powerFloor);
  ~CFxNoiseFloorTracker();
  CFxNoiseFloorTracker(const CFxNoiseFloorTracker&) = delete;
  CFxNoiseFloorTracker& operator=(const CFxNoiseFloorTracker&) = delete;

  // One frame of power values, indexed like the bins.
  void Update(const float* power);

  // Per bin: the noise floor, and the smoothed power over it (limited to [0.01, 100]).
  const float* Minimum() const { return minimum_; }
  const float* Ratio() const { return ratio_; }
  LONG SubWindowFrames() const { return subWindowFrames_; }

 private:
  CFxNoiseFloorTracker(LONG count, LONG subWindowFrames, float powerFloor, float* block);

  LONG count_;
  LONG subWindowFrames_;
  float powerFloor_;
  bool firstFrame_ = true;
  LONG subWindow_ = 0;     // which of the sub-window minima is being collected
  LONG frameInSubWindow_;  // starts at the end, so the first frame after the first one closes a window
  float correction_ = 0.98f;
  float* smoothed_;
  float* ratio_;
  float* minimum_;
  float* subWindowMinima_;  // kSubWindows rows of count values
  float* updated_;          // 1 where this frame lowered the current sub-window minimum
  float* localMinimum_;     // 1 where the current sub-window's minimum fell after its first frame
};
