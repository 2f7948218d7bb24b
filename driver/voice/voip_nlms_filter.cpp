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

// A block at a time: each sample's output is the block's product corrected for the updates made earlier
// in the block, which gives the output of the taps as every earlier update left them. What does not wait
// on the previous sample's update (the reference power, whether a sample adapts) is worked out first.
void CNlmsFilter::Process(const float* __restrict reference, const float* __restrict primary,
                          float* __restrict error, float* __restrict estimate, LONG n) {
  constexpr LONG kBlock = CAdaptiveFir::kBlock;
  const float* mask = mask_.Data();
  n = std::min(n, MaskLength());
  float referencePower = referencePower_, errorPower = errorPower_;
  LONG phase = 0;  // i modulo the update interval
  for (LONG i = 0; i < n; i += kBlock) {
    const LONG count = std::min(kBlock, n - i);
    float referencePowers[kBlock], gains[kBlock] = {};
    for (LONG j = 0; j < count; ++j) {
      const float x = reference[i + j];
      referencePower = alpha_ * referencePower + (1.0f - alpha_) * x * x;
      referencePowers[j] = referencePower;
      if (mask[i + j] > 1e-5f && phase == 0) gains[j] = step_ * mask[i + j];
      if (++phase == interval_) phase = 0;
    }
    const CAdaptiveFir::Block& block = fir_.BeginBlock(reference + i, count);
    float steps[kBlock] = {};
    for (LONG j = 0; j < count; ++j) {
      float y = block.outputs[j];
      for (LONG p = 0; p < j; ++p) y += steps[p] * block.lags[j][j - p];
      const float e = primary[i + j] - y;
      errorPower = alpha_ * errorPower + (1.0f - alpha_) * e * e;
      if (gains[j] != 0.0f) {
        const float normaliser = std::max(errorWeight_ * errorPower + referencePowers[j], powerFloor_);
        steps[j] = gains[j] * e / normaliser;
        y += steps[j] * block.energies[j];
        updateCount_ += 2;
      }
      estimate[i + j] = y;
      error[i + j] = primary[i + j] - y;
    }
    fir_.EndBlock(steps);
  }
  referencePower_ = referencePower;
  errorPower_ = errorPower;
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
