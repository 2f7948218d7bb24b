/*
 * Each hop becomes a spectrum, its bins are scaled by gains the estimator draws from their power,
 * and the result is turned back into samples. The two tails carry the overlap between calls, so
 * frames must arrive in order.
 */
#include "driver/voice/voip_noise_reducer.h"

#include <cstddef>

CNoiseReducer::CNoiseReducer(LONG rate, float windowMs, float frameMs, LONG halfRate, float fullScale)
    : CVoipModeProcessor(rate, 1, windowMs, frameMs, halfRate, fullScale),
      estimator_(0, windowMs, frameMs, innerRate_) {
  if (!IsValid()) return;
  const LONG n = window_, o = overlap_, b = bins_;
  // The element count must equal the sum of the Take calls below, which check no bounds: n = 512,
  // o = 256, b = 257 needs 2562.
  if (!estimator_.IsValid() || estimator_.Bins() != b || !CVoipWorkspace::IsTransformSize(n) ||
      !buffers_.Allocate(std::size_t(3 * n + 2 * o + 2 * b), kSpxeTag)) {
    Invalidate();
    return;
  }
  CVoipArrayCursor<float> cursor(buffers_);
  taper_ = cursor.Take(n);
  re_ = cursor.Take(n);
  im_ = cursor.Take(n);
  analysisTail_ = cursor.Take(o);
  synthesisTail_ = cursor.Take(o);
  power_ = cursor.Take(b);
  gains_ = cursor.Take(b);
  VoipTaperWindow(taper_, o, n);
  estimator_.SetSmoothing(3, 128.0f, 0.3f);
  if (!estimator_.IsValid()) Invalidate();
}

void CNoiseReducer::ProcessFrame(float* out, float* in0, float*, float*) {
  const LONG n = window_, h = innerHop_;
  VoipAnalyseFrame(Workspace(), taper_, analysisTail_, in0, h, n, re_, im_, power_);
  estimator_.ProcessSpectrum(power_, nullptr);
  estimator_.GetGains(gains_);
  // Real gains leave phase unchanged, and the synthesis rebuilds the upper half from these bins.
  for (LONG k = 0; k < bins_; ++k) {
    re_[k] *= gains_[k];
    im_[k] *= gains_[k];
  }
  VoipSynthesiseFrame(Workspace(), taper_, re_, im_, h, n, synthesisTail_, out);
}
