// Mode 0 of the voice engine: echo cancellation with beamforming. One echo canceller per microphone
// removes the echo of the playback reference, an end-fire or broadside beamformer combines the two
// echo-free signals, and a spectral stage takes the smaller of a residual-echo gain (estimated on the
// left channel) and a beam post-filter gain for each bin of the beamformed signal.
#pragma once

#include "driver/voice/voip_beam_postfilter.h"
#include "driver/voice/voip_broadside_beamformer.h"
#include "driver/voice/voip_components.h"
#include "driver/voice/voip_echo_canceller.h"
#include "driver/voice/voip_endfire_beamformer.h"
#include "driver/voice/voip_gain_estimator.h"
#include "driver/voice/voip_mode_processor.h"
#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

class CAecArrayProcessor : public CVoipModeProcessor {
 public:
  // endFire 1: the end-fire beamformer at `spacingMm`, 0: the broadside beamformer. Never at half rate.
  CAecArrayProcessor(LONG endFire, LONG aecMode, LONG rate, float windowMs, float frameMs, float filterMs,
                     float spacingMm, LONG halfRate, float fullScale);
  ~CAecArrayProcessor() override;

  bool SetAecMode(LONG mode) override;
  bool SetAecControl(LONG value) override;
  bool GetAecLevel(float* level) override;
  bool SetBeamCriteria(LONG criterion) override;
  bool SetMicMatchingEnable(LONG enable) override;
  bool ForwardParameter(LONG flag) override;
  bool SetSecondStageEnable(LONG enable) override;

  CEchoCanceller& LeftCanceller() { return *left_; }
  CEchoCanceller& RightCanceller() { return *right_; }
  CEndFireBeamformer* EndFire() { return endFire_; }
  CBroadsideBeamformer* Broadside() { return broadside_; }
  const CBeamPostFilter& PostFilter() const { return postFilter_; }
  bool EstimationActive() const { return estimationActive_ != 0; }
  const CSampleDelay* DelayLine() const { return delayLine_; }
  // The left output's power spectrum of the last frame, as the residual-echo estimator took it.
  const float* LeftPower() const { return leftPower_; }

 protected:
  // Input 0 the reference, 1 the left microphone, 2 the right one.
  void ProcessFrame(float* out, float* reference, float* left, float* right) override;

 private:
  CBeamformerBase& Beamformer();
  // Thresholds (and, with the broadside beamformer, smoothing and mode) of the beamformer's own
  // post-filter for its current criterion.
  void TakePostFilterSettings();
  const float* BeamReferenceSpectrum() const;
  // Returns true when the frame was handled (the estimation's frames).
  bool RunDelayEstimation(float* out, float* reference, float* left, float* right);
  // The spectral stage in two halves, after the beamformer: the residual-echo gain from the left channel,
  // then the beam post-filter gain and both applied to the beamformed frame.
  void EstimateEchoGain();
  void ApplySpectralGains(float* out);

  CEchoCanceller* left_ = nullptr;
  CEchoCanceller* right_ = nullptr;
  CEndFireBeamformer* endFire_ = nullptr;  // exactly one of the two
  CBroadsideBeamformer* broadside_ = nullptr;
  CMcraEchoNoiseEstimator residualEstimator_;
  CBeamPostFilter postFilter_;
  LONG aecMode_;
  CVoipArray<float> work_;
  float *leftOutput_ = nullptr, *rightOutput_ = nullptr, *referenceCopy_ = nullptr;
  float *echoHistory_ = nullptr, *leftHistory_ = nullptr, *beamHistory_ = nullptr, *tail_ = nullptr;
  float *leftPower_ = nullptr, *echoPower_ = nullptr, *beamPower_ = nullptr, *beamGain_ = nullptr;
  float *echoGain_ = nullptr, *taper_ = nullptr, *re_ = nullptr, *im_ = nullptr;
  float spacingMm_;
  LONG endFireFlag_;
  LONG estimationActive_ = 0;
  CSampleDelay* delayLine_ = nullptr;
};
