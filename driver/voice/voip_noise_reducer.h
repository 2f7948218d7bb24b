// Mode 3 of the voice engine: single-channel noise suppression of the left microphone. Each 16 ms hop is
// analysed in 32 ms square-root-Hann frames, every bin is scaled by the presence-weighted log-spectral
// gain of a minima-controlled noise estimate, and the frames are overlap-added back. The stage adds one
// hop of delay to the frame processor's own.
#pragma once

#include "driver/voice/voip_gain_estimator.h"
#include "driver/voice/voip_mode_processor.h"
#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

class CNoiseReducer : public CVoipModeProcessor {
 public:
  CNoiseReducer(LONG rate, float windowMs, float frameMs, LONG halfRate, float fullScale);

  const CMcraNoiseEstimator& Estimator() const { return estimator_; }
  // The gains applied to the last frame, Bins() values.
  const float* Gains() const { return gains_; }
  LONG Bins() const { return bins_; }

 protected:
  void ProcessFrame(float* out, float* in0, float* in1, float* in2) override;

 private:
  CMcraNoiseEstimator estimator_;
  CVoipArray<float> buffers_;
  float *taper_ = nullptr, *re_ = nullptr, *im_ = nullptr;
  float *analysisTail_ = nullptr, *synthesisTail_ = nullptr, *power_ = nullptr, *gains_ = nullptr;
};
