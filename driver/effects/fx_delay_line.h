// Fixed delay for blocks of up to `block` samples: after a push of n samples the first n samples of the
// buffer are the pushed ones of `delay` samples earlier.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxDelayLine {
 public:
  FX_ALLOCATED_CLASS

  // Null when an allocation failed or a size is negative; the line starts silent.
  static CFxDelayLine* Create(LONG delay, LONG block);
  ~CFxDelayLine();
  CFxDelayLine(const CFxDelayLine&) = delete;
  CFxDelayLine& operator=(const CFxDelayLine&) = delete;

  // Answers n, or 0 (and changes nothing) when n is negative or above the block.
  LONG Push(const float* samples, LONG n);
  void Clear();

  const float* Data() const { return buffer_; }
  LONG Delay() const { return delay_; }
  LONG Block() const { return block_; }

 private:
  CFxDelayLine(LONG delay, LONG block, float* buffer) : block_(block), delay_(delay), buffer_(buffer) {}

  LONG block_;
  LONG delay_;
  LONG lastPush_ = 0;  // where the newest `delay` samples start, pushes may differ in length
  float* buffer_;      // delay + block samples
};
