// Base of the two-microphone adaptive beamformers, shaped as a generalised sidelobe canceller. Per frame
// the derived class forms a primary signal (the target path) and a reference signal (the target
// cancelled) and sets how fast the canceller may adapt at each sample; the base's NLMS canceller removes
// from the primary whatever of the reference leaks into it, and the derived class's post-filter may then
// clean the result. Before that the base can equalise the two microphones' sensitivities once per
// lifetime, from their first three seconds of active signal.
#pragma once

#include "driver/voice/voip_delay_estimator.h"
#include "driver/voice/voip_iir_filter.h"
#include "driver/voice/voip_mode_processor.h"
#include "driver/voice/voip_nlms_filter.h"
#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

class CBeamformerBase : public CVoipModeProcessor {
 public:
  enum MatchingState : LONG {
    kMeasuring = 0,
    kScalingMic0 = 1,  // microphone 0 was the quieter one
    kScalingMic1 = 2,
  };

  // Two channels; the canceller is cancellerMs long (at least 8 ms at an inner rate of 8 kHz) and its
  // mask one frame.
  CBeamformerBase(LONG rate, float cancellerMs, float windowMs, float frameMs, LONG halfRate,
                  float fullScale);

  // One frame of inner-hop samples: FormPrimary, FormReference and ControlAdaptation, then the canceller
  // (its error signal goes to `out`), then PostFilter when the second stage is on. Public so that an
  // owner that embeds a beamformer can run it on its own frames.
  void ProcessFrame(float* out, float* mic0, float* mic1, float* unused) override;

  // Engine slots: ForwardParameter reaches SetParameter, SetBeamCriteria reaches SetCriterion.
  bool ForwardParameter(LONG flag) override;
  bool SetBeamCriteria(LONG criterion) override;
  bool SetMicMatchingEnable(LONG enable) override;
  bool SetSecondStageEnable(LONG enable) override;

  // The fifth-order low-pass that matching measures through when filtered, for the inner rate: flat to
  // 800 Hz, -6.5 dB (8 kHz) or -7.2 dB (16 kHz) at 1 kHz, at least 20 dB down from 1.5 kHz.
  static bool InitMatchingFilter(CVoipIirFilter& filter, LONG innerRate);

  LONG MatchingState() const { return matchingState_; }
  float MatchingGain() const { return matchingGain_; }
  CNlmsFilter& Canceller() { return canceller_; }
  CGccDelayEstimator& DelayEstimator() { return delayEstimator_; }

 protected:
  // The stages of a frame; the base's do nothing. Microphone frames may be changed in place.
  virtual void FormPrimary(float* mic0, float* mic1, LONG n) {}
  virtual void FormReference(float* mic0, float* mic1, LONG n) {}
  virtual void ControlAdaptation(float* mic0, float* mic1, LONG n) {}
  virtual void PostFilter(float* out, const float* estimate, const float* reference, LONG n) {}
  virtual void SetParameter(LONG flag) {}
  virtual void SetCriterion(LONG criterion) {}

  // For FormPrimary or FormReference: while measuring, adds the frame to the three-second measurement
  // (taken on the low-passed signals when `filtered`); once decided, scales the quieter microphone.
  void MatchMicGains(float* mic0, float* mic1, LONG n, bool filtered);
  // Lag of microphone 1 behind microphone 0 in samples, from this frame.
  float EstimateDelay(const float* mic0, const float* mic1);

  // One inner hop each, filled by the stages: the primary and the reference, and the canceller's step
  // mask (1 until set). The canceller's estimate of the leak is there for PostFilter.
  float* Primary() { return primary_.Data(); }
  float* Reference() { return reference_.Data(); }
  float* UpdateMask() { return updateMask_.Data(); }
  const float* CancellerEstimate() const { return estimate_.Data(); }

  float cancellerMs_;

 private:
  void Decide();

  CGccDelayEstimator delayEstimator_;
  CVoipArray<float> primary_, estimate_, updateMask_, reference_;
  CNlmsFilter canceller_;
  CVoipIirFilter matchingFilters_[2];
  CVoipArray<float> matchingScratch_[2];
  LONG matchingEnable_ = 1;
  float matchingGain_ = 1.0f;
  LONG matchingState_ = kMeasuring;
  float matchingEnergy_[2] = {0.0f, 0.0f};
  LONG activeSamples_ = 0;
  float energyThreshold_;
};
