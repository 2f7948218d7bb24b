/*
 * Follows the noise floor of each spectrum bin, fed one power spectrum per Update. The power is
 * smoothed, twice that value feeds the running minimum of the current sub-window, and the floor
 * comes from the lowest minimum over a ring of sub-windows. The ratio of smoothed power to floor,
 * computed last, sets the smoothing of the next frame, so frames must come in order. Bins below
 * the first estimated one are left out.
 */
#include "driver/effects/fx_noise_floor.h"

#include <xmmintrin.h>

#include <algorithm>

#include "driver/effects/fx_four_lanes.h"
#include "platform/dsp/vector_ops.h"

namespace {

// Stands for no value yet; real powers are expected to lie far below it.
constexpr float kNoMinimum = 1e32f;
constexpr float kSmoothingMax = 0.98f;
constexpr float kSmoothingMin = 0.3f;
constexpr float kMinimumBias = 2.0f;
constexpr float kLocalMinimumSpan = 1.2f;
constexpr double kSubWindowMs = 192.0;
// Five single arrays (smoothed power, ratio, minimum, update marks, local-minimum marks) and one
// minimum array per sub-window, all in one block.
constexpr LONG kArrays = 5 + CFxNoiseFloorTracker::kSubWindows;

}  // namespace

CFxNoiseFloorTracker* CFxNoiseFloorTracker::Create(LONG count, LONG hop, LONG rate, float powerFloor) {
  if (count <= kFxFirstEstimatedBin || hop <= 0 || rate <= 0) return nullptr;
  // 192 ms in frames, computed without rounding the frame duration first (36 at 48 kHz with 256-sample hops).
  const LONG frames = std::max(LONG(kSubWindowMs * rate / (1000.0 * hop)), LONG(1));
  auto* block = static_cast<float*>(FxAlloc(sizeof(float) * size_t(kArrays) * size_t(count)));
  if (!block) return nullptr;
  auto* tracker = new CFxNoiseFloorTracker(count, frames, powerFloor, block);
  // Without an object no destructor will release the block.
  if (!tracker) FxFree(block);
  return tracker;
}

CFxNoiseFloorTracker::CFxNoiseFloorTracker(LONG count, LONG subWindowFrames, float powerFloor, float* block)
    : count_(count),
      subWindowFrames_(subWindowFrames),
      powerFloor_(powerFloor),
      frameInSubWindow_(subWindowFrames),
      smoothed_(block),
      ratio_(block + count),
      minimum_(block + 2 * count),
      subWindowMinima_(block + 3 * count),
      updated_(subWindowMinima_ + kSubWindows * count),
      localMinimum_(updated_ + count) {
  dsp::Zero(block, size_t(kArrays) * size_t(count));
  dsp::Set(kNoMinimum, subWindowMinima_, size_t(kSubWindows) * size_t(count));
}

// smoothed_ is the start of the shared block, so this frees all the arrays.
CFxNoiseFloorTracker::~CFxNoiseFloorTracker() { FxFree(smoothed_); }

void CFxNoiseFloorTracker::Update(const float* power) {
  const LONG first = kFxFirstEstimatedBin;
  if (firstFrame_) {
    firstFrame_ = false;
    for (LONG k = first; k < count_; ++k) {
      ratio_[k] = 1.0f;
      smoothed_[k] = minimum_[k] = power[k];
    }
    return;
  }

  // A whole-spectrum correction lowers the smoothing when the smoothed power lags far behind the input.
  float smoothedSum = 0.0f, powerSum = 0.0f;
  for (LONG k = first; k < count_; ++k) {
    smoothedSum += smoothed_[k];
    powerSum += power[k];
  }
  // Equal sums give a lag of 0 and a target of 1; a smoothed sum twice the input gives 0.5, which
  // is raised to 0.7. The power floor keeps silence from dividing by zero.
  const float lag = smoothedSum / std::max(powerSum, powerFloor_) - 1.0f;
  correction_ = 0.7f * correction_ + 0.3f * std::max(1.0f / (lag * lag + 1.0f), 0.7f);

  float* current = subWindowMinima_ + subWindow_ * count_;
  // Four bins at a time where they fill a register, each with the scalar form's operations in its order.
  const LONG vectorEnd = first + (count_ - first) / 4 * 4;
  const __m128 one = _mm_set1_ps(1.0f), bias = _mm_set1_ps(kMinimumBias);
  const __m128 correctedMax = _mm_set1_ps(kSmoothingMax * correction_);
  for (LONG k = first; k < vectorEnd; k += 4) {
    // With a correction of 1, a bin at its floor (ratio 1) is smoothed by 0.98, ratio 2 gives
    // 0.49, and ratio 3 would give 0.196 but is held at 0.3. Strong changes thus pass quickly.
    const __m128 offFloor = _mm_sub_ps(_mm_loadu_ps(ratio_ + k), one);
    const __m128 alpha = fx_lanes::MaxOf(_mm_div_ps(correctedMax, _mm_add_ps(_mm_mul_ps(offFloor, offFloor), one)),
                                         _mm_set1_ps(kSmoothingMin));
    const __m128 smoothed = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, alpha), _mm_loadu_ps(power + k)),
                                       _mm_mul_ps(alpha, _mm_loadu_ps(smoothed_ + k)));
    _mm_storeu_ps(smoothed_ + k, smoothed);
    const __m128 biased = _mm_mul_ps(bias, smoothed);
    const __m128 held = _mm_loadu_ps(current + k);
    const __m128 lower = _mm_cmpgt_ps(held, biased);
    _mm_storeu_ps(current + k, fx_lanes::Select(lower, biased, held));
    // The mask and the bits of 1.0 give 1.0 where the minimum fell and 0.0 elsewhere.
    _mm_storeu_ps(updated_ + k, _mm_and_ps(lower, one));
  }
  for (LONG k = vectorEnd; k < count_; ++k) {
    const float offFloor = ratio_[k] - 1.0f;
    const float alpha = std::max(kSmoothingMax * correction_ / (offFloor * offFloor + 1.0f), kSmoothingMin);
    smoothed_[k] = (1.0f - alpha) * power[k] + alpha * smoothed_[k];
    const bool lower = current[k] > kMinimumBias * smoothed_[k];
    if (lower) current[k] = kMinimumBias * smoothed_[k];
    updated_[k] = lower ? 1.0f : 0.0f;
  }

  // The counter starts full, so the second frame closes a sub-window at once and the ring minimum
  // is available early.
  if (frameInSubWindow_ == subWindowFrames_) {
    for (LONG k = first; k < count_; ++k) {
      // A bin still falling in the closing frame has not shown a local minimum.
      if (updated_[k] != 0.0f) localMinimum_[k] = 0.0f;
      float smallest = subWindowMinima_[k];
      for (LONG u = 1; u < kSubWindows; ++u) smallest = std::min(smallest, subWindowMinima_[u * count_ + k]);
      // A minimum that kept falling through the closing sub-window is taken when it is near the floor.
      if (localMinimum_[k] != 0.0f && current[k] > smallest && current[k] < kLocalMinimumSpan * smallest)
        smallest = current[k];
      minimum_[k] = smallest;
      localMinimum_[k] = 0.0f;
    }
    // The next slot holds the oldest sub-window, which drops out of the search when it is reset.
    subWindow_ = (subWindow_ + 1) % kSubWindows;
    frameInSubWindow_ = 1;
    dsp::Set(kNoMinimum, subWindowMinima_ + subWindow_ * count_ + first, size_t(count_ - first));
  } else {
    // In a sub-window's first frame any value beats the reset minimum, so an update there says
    // nothing about a local minimum.
    if (frameInSubWindow_ > 1) {
      for (LONG k = first; k < count_; ++k) {
        if (updated_[k] != 0.0f) localMinimum_[k] = 1.0f;
        minimum_[k] = std::min(minimum_[k], current[k]);
      }
    }
    ++frameInSubWindow_;
  }

  const __m128 powerFloor = _mm_set1_ps(powerFloor_);
  for (LONG k = first; k < vectorEnd; k += 4) {
    const __m128 smoothed = _mm_loadu_ps(smoothed_ + k);
    // The stored minima are doubled and can exceed the present smoothed power, so the floor is
    // capped by it.
    const __m128 minimum = fx_lanes::MinOf(_mm_loadu_ps(minimum_ + k), smoothed);
    _mm_storeu_ps(minimum_ + k, minimum);
    _mm_storeu_ps(ratio_ + k,
                  fx_lanes::Clamp(_mm_div_ps(smoothed, fx_lanes::MaxOf(minimum, powerFloor)), 0.01f, 100.0f));
  }
  for (LONG k = vectorEnd; k < count_; ++k) {
    minimum_[k] = std::min(minimum_[k], smoothed_[k]);
    ratio_[k] = std::clamp(smoothed_[k] / std::max(minimum_[k], powerFloor_), 0.01f, 100.0f);
  }
}
