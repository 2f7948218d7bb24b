// Small parts shared by the echo cancellers and the end-fire beamformer: a block delay line, a Lagrange
// fractional delay, a signal-activity detector with hysteresis, and an automatic gain control that ends
// in the peak limiter.
#pragma once

#include <cmath>

#include "driver/voice/voip_peak_limiter.h"
#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

// Delays blocks of up to the constructed block length by a whole number of samples.
class CSampleDelay {
 public:
  CSampleDelay(LONG delay, LONG blockLength);
  CSampleDelay(const CSampleDelay&) = delete;
  CSampleDelay& operator=(const CSampleDelay&) = delete;

  bool IsValid() const { return buffer_.Data() != nullptr; }

  // Returns the count taken (n, at most the block length); Output() then holds the input delayed.
  LONG Push(const float* input, LONG n);
  const float* Output() const { return buffer_.Data(); }

 private:
  LONG delay_, capacity_, blockLength_;
  CVoipArray<float> buffer_;  // the delay's history, then the last block
};

// Delays by a fractional number of samples with an order-M Lagrange interpolator over the history. The
// output lags by HistoryLength() - M/2 - fraction (10 - fraction for M = 20 and an integer part up to 10);
// the optional integer copy lags by (M + 1)/2 + the integer part, so the two differ by the delay asked
// for.
class CFractionalDelay {
 public:
  // Nothing is built (and the delay is invalid) for a negative delay or an order below 1.
  CFractionalDelay(float delay, LONG blockLength, LONG order, bool integerCopy);
  CFractionalDelay(const CFractionalDelay&) = delete;
  CFractionalDelay& operator=(const CFractionalDelay&) = delete;

  bool IsValid() const { return valid_; }

  // (M + 1)/2 + 1 for a built delay, else the history length.
  LONG Length() const { return valid_ ? right_ + 1 : historyLength_; }
  // Lag of Output() behind the input, in samples.
  float OutputDelay() const { return float(historyLength_ - left_) - fraction_; }
  LONG IntegerCopyDelay() const { return right_ + integer_; }

  // Returns the count taken (n, at most the block length) and fills Output() and IntegerCopy().
  LONG Process(const float* input, LONG n);
  const float* Output() const { return output_.Data(); }
  const float* IntegerCopy() const { return integerCopy_.Data(); }  // null without the copy

 private:
  LONG right_, left_;  // half-widths of the interpolator: newer and older nodes around the centre
  LONG integer_;
  float fraction_;
  LONG historyLength_;
  LONG capacity_;
  LONG blockLength_;
  bool valid_ = false;
  CVoipArray<float> coefficients_, history_, output_, integerCopy_;
};

// Signal activity, sample by sample: a fast and a slow peak follower over a floor that follows the slow
// one down at once and up slowly. Active once the fast level exceeds twice the floor plus an offset, idle
// again once it falls below 1.414 times the floor plus the offset.
class CLevelDetector {
 public:
  CLevelDetector(LONG rate, float fullScale);

  // The state after x: 1 active, 0 idle. Inline, since it runs once a sample.
  LONG Update(float x) {
    x = std::fabs(x);
    fast_ = fast_ > x ? fastRelease_ * (fast_ - x) + x : x;
    slow_ = slow_ > x ? slowRelease_ * (slow_ - x) + x : x;
    floor_ = slow_ < floor_ ? slow_ : floorRise_ * (floor_ - slow_) + slow_;
    if (fast_ > 2.0f * floor_ + offset_)
      state_ = 1;
    else if (fast_ < 1.414f * floor_ + offset_)
      state_ = 0;
    return state_;
  }

  LONG State() const { return state_; }
  float FastLevel() const { return fast_; }
  float SlowLevel() const { return slow_; }
  float Floor() const { return floor_; }
  float Offset() const { return offset_; }

 private:
  float fastRelease_, slowRelease_, floorRise_;
  float offset_;
  float fast_ = 0.0f, slow_, floor_;
  LONG state_ = 0;
};

// Drives the level of 4 ms sub-blocks toward a target, by 1.5 % of the remaining gain difference per
// sub-block; below 40 dB under full scale a gain above 1 falls back by 10 % per sub-block. The block then
// runs through the peak limiter, so it comes out delayed by the limiter's look-ahead.
class CVoiceAgc {
 public:
  CVoiceAgc(LONG rate, float blockMs, float targetDbfs, float fullScale);
  CVoiceAgc(const CVoiceAgc&) = delete;
  CVoiceAgc& operator=(const CVoiceAgc&) = delete;

  bool IsValid() const { return limiter_.IsValid(); }

  // One block of BlockLength() samples; output may be the input.
  void Process(const float* input, float* output);

  LONG BlockLength() const { return blockLength_; }
  LONG SubBlockLength() const { return subBlockLength_; }
  float Gain() const { return gain_; }

 private:
  float targetLevel_, floorLevel_;  // decibels of mean square
  LONG blockLength_, subBlockLength_;
  float gain_ = 1.0f;
  float power_ = 0.0f;
  CPeakLimiter limiter_;
};
