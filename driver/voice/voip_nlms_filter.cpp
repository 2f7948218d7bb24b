#include "driver/voice/voip_nlms_filter.h"

#include <algorithm>
#include <cmath>

#include "platform/dsp/vector_ops.h"

namespace {

LONG TapsFor(LONG rate, float lengthMs) {
  return std::min(LONG(float(rate) * lengthMs / 1000.0f + 0.5f), CAdaptiveFir::kMaxTaps);
}

}  // namespace

CNlmsFilter::CNlmsFilter(LONG rate, float lengthMs, float frameMs, float fullScale)
    : rate_(rate),
      taps_(TapsFor(rate, lengthMs)),
      fullScale_(fullScale),
      powerFloor_(fullScale * fullScale * 1e-5f),
      fir_(taps_, kTdbnTag) {
  mask_.Allocate(std::size_t(float(rate) * frameMs / 1000.0f + 0.5f), kTdbnTag);
  SetAdaptation(0.58f, 0.1f, 2);
  if (IsValid()) Reset();
}

void CNlmsFilter::SetAdaptation(float stepNumerator, float errorWeight, LONG interval) {
  step_ = std::min(stepNumerator / float(taps_), 0.01f);
  errorWeight_ = errorWeight;
  interval_ = std::max<LONG>(interval, 1);
  // Power smoothing over the filter's own length, kept between 20 and 64 ms.
  const float ms = std::clamp(float(taps_) * 1000.0f / float(rate_), 20.0f, 64.0f);
  alpha_ = std::exp(-1000.0f / (float(rate_) * ms));
}

void CNlmsFilter::Reset() {
  fir_.Reset();
  referencePower_ = errorPower_ = powerFloor_;
  updateCount_ = 0;
  dsp::Set(1.0f, mask_.Data(), mask_.Count());
}

void CNlmsFilter::SetMask(const float* mask, LONG n) {
  dsp::Copy(mask, mask_.Data(), std::min(std::size_t(n), mask_.Count()));
}

void CNlmsFilter::Process(const float* reference, const float* primary, float* error, float* estimate,
                          LONG n) {
  const float* mask = mask_.Data();
  n = std::min(n, MaskLength());
  const auto updates = [&](LONG i) { return mask[i] > 1e-5f && i % interval_ == 0; };
  for (LONG i = 0; i < n; ++i) {
    const float x = reference[i];
    fir_.Push(x);
    const bool update = updates(i);
    // A sample that does not adapt leaves the taps as the next one meets them: both outputs in one pass.
    float y = !update && i + 1 < n ? fir_.OutputWithNext(reference[i + 1]) : fir_.Output();
    const float e = primary[i] - y;
    referencePower_ = alpha_ * referencePower_ + (1.0f - alpha_) * x * x;
    errorPower_ = alpha_ * errorPower_ + (1.0f - alpha_) * e * e;
    if (update) {
      const float normaliser = std::max(errorWeight_ * errorPower_ + referencePower_, powerFloor_);
      y = fir_.UpdateLater(step_ * mask[i] * e / normaliser);
      updateCount_ += 2;
    }
    estimate[i] = y;
    error[i] = primary[i] - y;
    fir_.Advance();
  }
  fir_.Settle();
}

void CNlmsFilter::CheckDivergence(LONG threshold, LONG reload) {
  if (updateCount_ < threshold) return;
  if (fir_.IsDiverging()) {
    fir_.Reset();
    updateCount_ = 0;
  } else {
    updateCount_ = reload;
  }
}
