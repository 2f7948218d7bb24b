#include "driver/voice/voip_peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace {

// The envelope covers 99 % of a step in `ms`.
float SmoothingFor(LONG rate, float ms) { return std::pow(0.01f, 1000.0f / (float(rate) * ms)); }

}  // namespace

CPeakLimiter::CPeakLimiter(LONG rate, float level)
    : threshold_(0.85f * level),
      lookahead_(std::clamp(LONG(float(rate) * 0.001f * kAttackMs), LONG(0), kRingLength - 1)),
      attack_(SmoothingFor(rate, kAttackMs)),
      release_(SmoothingFor(rate, kReleaseMs)),
      envelope_(threshold_) {
  ring_.Allocate(kRingLength, kHssTag);
}

void CPeakLimiter::Process(float* samples, LONG n) {
  constexpr LONG kMask = kRingLength - 1;
  float* ring = ring_.Data();
  for (LONG i = 0; i < n; ++i) {
    const float x = samples[i];
    ring[position_] = x;
    // The peak is the largest of the samples still to come out, this one included, so the envelope
    // starts its release only once the last of them has left.
    float peak = threshold_;
    for (LONG k = 0; k <= lookahead_; ++k) peak = std::max(peak, std::fabs(ring[(position_ - k) & kMask]));
    envelope_ = peak + (envelope_ - peak) * (peak > envelope_ ? attack_ : release_);
    samples[i] = ring[(position_ - lookahead_) & kMask] * (threshold_ / envelope_);  // exactly 1 at rest
    position_ = (position_ + 1) & kMask;
  }
}
