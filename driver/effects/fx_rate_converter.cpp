/*
 * Create accepts a pair of rates and builds one low-pass per direction, both from the same
 * coefficient row. Decimate filters into the scratch buffer and then picks samples, while
 * Interpolate spreads samples in the scratch buffer and then filters. With equal rates there are
 * no filters and both just copy.
 */
#include "driver/effects/fx_rate_converter.h"

#include "driver/effects/fx_butterworth_rows.h"
#include "platform/dsp/vector_ops.h"

namespace {

CFxZeroPhaseFilter* MakeLowPass(const FxThirdOrderRow& row) {
  CFxZeroPhaseFilter* filter = CFxZeroPhaseFilter::Create(CFxRateConverter::kHistory);
  if (filter && !filter->SetCoefficients(row.numerator, 4, row.denominator, 4)) {
    delete filter;
    return nullptr;
  }
  return filter;
}

}  // namespace

CFxRateConverter* CFxRateConverter::Create(LONG sourceRate, LONG targetRate) {
  if (sourceRate <= 0 || targetRate <= 0) return nullptr;
  const LONG larger = sourceRate > targetRate ? sourceRate : targetRate;
  const LONG smaller = sourceRate > targetRate ? targetRate : sourceRate;
  const LONG mode = sourceRate > targetRate ? 1 : sourceRate < targetRate ? -1 : 0;
  const LONG ratio = larger / smaller;
  const FxThirdOrderRow* row = FxButterworthLowPass(ratio);
  // The remainder test is needed because the division truncates: 48000 over 44100 gives ratio 1.
  // Equal rates need no row.
  if (mode != 0 && (larger % smaller != 0 || !row)) return nullptr;

  auto* converter = new CFxRateConverter(mode, ratio);
  if (!converter) return nullptr;
  bool made = (converter->scratch_ = static_cast<float*>(FxAlloc(sizeof(float) * kScratch))) != nullptr;
  if (made && mode != 0)
    made = (converter->down_ = MakeLowPass(*row)) && (converter->up_ = MakeLowPass(*row));
  if (!made) {
    // The destructor also handles a half-built converter, since its pointers start null.
    delete converter;
    return nullptr;
  }
  return converter;
}

CFxRateConverter::~CFxRateConverter() {
  delete down_;
  delete up_;
  FxFree(scratch_);
}

void CFxRateConverter::Decimate(float* destination, const float* source, LONG n) {
  if (!down_) {
    dsp::Copy(source, destination, size_t(n));
    return;
  }
  if (n > CFxZeroPhaseFilter::kMaxBlock) n = CFxZeroPhaseFilter::kMaxBlock;
  down_->Process(scratch_, source, n);
  // Picking restarts at sample 0 on each call, so n should be a multiple of the ratio. With n 100
  // and ratio 3, samples 0 to 96 give 33 outputs and the next call starts 4 samples on.
  for (LONG i = 0; i < n / ratio_; ++i) destination[i] = scratch_[i * ratio_];
}

void CFxRateConverter::Interpolate(float* destination, const float* source, LONG count) {
  if (!up_) {
    dsp::Copy(source, destination, size_t(count));
    return;
  }
  if (count * ratio_ > CFxZeroPhaseFilter::kMaxBlock) count = CFxZeroPhaseFilter::kMaxBlock / ratio_;
  const LONG n = count * ratio_;
  dsp::Zero(scratch_, size_t(n));
  for (LONG i = 0; i < count; ++i) scratch_[i * ratio_] = source[i];
  up_->Process(destination, scratch_, n);
  // Only one in ratio_ samples was non-zero, so a constant 1 at ratio 4 averages 0.25 before this.
  dsp::Scale(destination, float(ratio_), destination, size_t(n));
}

void CFxRateConverter::Reset() {
  if (down_) down_->Reset();
  if (up_) up_->Reset();
}
