// Keeps a signal below a threshold without clipping: the signal is delayed by a 1 ms look-ahead, an
// envelope follows the largest magnitude still to come out of the delay (1 ms attack, 10 ms release) and
// each delayed sample is scaled by threshold / envelope. The envelope never falls below the threshold, so
// the gain never exceeds 1, and it has covered 99 % of a peak's rise by the time the peak comes out.
#pragma once

#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

class CPeakLimiter {
 public:
  // Threshold 0.85 x level.
  CPeakLimiter(LONG rate, float level);
  CPeakLimiter(const CPeakLimiter&) = delete;
  CPeakLimiter& operator=(const CPeakLimiter&) = delete;

  bool IsValid() const { return ring_.Data() != nullptr; }

  // n samples in place; the output lags the input by Lookahead() samples (zeros at first).
  void Process(float* samples, LONG n);

  float Threshold() const { return threshold_; }
  LONG Lookahead() const { return lookahead_; }
  float Envelope() const { return envelope_; }

 private:
  static constexpr LONG kRingLength = 1024;  // a power of two, so that positions wrap with a mask
  static constexpr float kAttackMs = 1.0f, kReleaseMs = 10.0f;

  float threshold_;
  LONG lookahead_;  // also how long a peak holds the envelope up
  float attack_, release_;
  float envelope_;
  LONG position_ = 0;
  CVoipArray<float> ring_;
};
