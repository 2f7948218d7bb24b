// Adaptive beamformer for an end-fire pair: two microphones on the line toward
// the talker, microphone 0 in front. The primary is microphone 0 delayed; the
// reference is a rear-facing first-order differential signal (microphone 0
// subtracted from microphone 1 after the acoustic travel time between them),
// which has a null on the talker's axis. The canceller adapts only while a
// front-facing differential signal does not dominate the rear-facing one, so it
// never learns to cancel the talker.
#pragma once

#include "driver/voice/voip_beam_postfilter.h"
#include "driver/voice/voip_beamformer_base.h"
#include "driver/voice/voip_components.h"
#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

inline constexpr ULONG kTdefTag = sim::PoolTagFromString("TDEF");  // end-fire beamformer arrays

class CEndFireBeamformer : public CBeamformerBase {
 public:
  // The engine passes (rate, 8.0, 32.0, 16.0, half rate, spacing, full scale).
  CEndFireBeamformer(LONG rate, float cancellerMs, float windowMs, float frameMs, LONG halfRate,
                     float spacingMm, float fullScale);

  // Travel time from microphone 0 to microphone 1 in inner-rate samples, and
  // its nearest whole number.
  float AcousticDelay() const { return tau_; }
  LONG IntegerDelay() const { return integerDelay_; }
  // Set when the whole-sample delay misses the travel time by more than 0.15
  // sample: the subtracted microphone then goes through fractional-delay
  // filters.
  bool FractionalMode() const { return fractional_; }
  float AdaptationThreshold() const { return threshold_; }
  BeamPostFilterThresholds PostFilterThresholds() const { return postFilter_.PostFilter().Thresholds(); }
  const CBeamPostFilter& PostFilterEstimator() const { return postFilter_.PostFilter(); }
  // This frame's unsmoothed power spectrum of the reference, for the
  // post-filter (also an owner's).
  const float* ReferenceSpectrum() const { return referencePower_.Data(); }

 protected:
  void FormPrimary(float* mic0, float* mic1, LONG n) override;
  void FormReference(float* mic0, float* mic1, LONG n) override;
  void ControlAdaptation(float* mic0, float* mic1, LONG n) override;
  void SetParameter(LONG flag) override;
  void SetCriterion(LONG criterion) override;
  void PostFilter(float* out, const float* estimate, const float* reference, LONG n) override;


 private:
  // Windowed transform of the tail followed by the n new samples; keeps the new
  // tail; |X|^2 into `power`.
  void AnalysePower(const float* signal, float* tail, float* power, LONG n);
  float BandSum(const float* spectrum, LONG first, LONG last) const;

  float spacingMm_;
  float tau_;
  LONG integerDelay_;
  bool fractional_;
  LONG primaryDelay_;
  LONG differentialDelay_;  // whole samples of history behind each microphone's
                            // subtracted copy
  CFractionalDelay fractionalDelays_[2];
  CVoipArray<float> primaryLine_;          // primary delay history, then the frame
  CVoipArray<float> differentialLine_[2];  // per microphone: history, then the frame
  CVoipArray<float> front_;
  CVoipArray<float> referenceTail_, frontTail_;
  CVoipArray<float> taper_;
  CVoipArray<float> referencePower_, frontPower_, smoothedReference_, smoothedFront_;
  LONG bandEdges_[4];
  float smoothing_ = 0.7f;
  float threshold_ = 2.0f;
  CBeamPostFilterStage postFilter_;
};
