// Adaptive beamformer for a broadside pair: two microphones side by side facing
// the talker, so that the talker reaches both at the same time. The primary is
// microphone 0 delayed; the reference is the pre-emphasised difference of the
// microphones, which cancels the frontal talker. The canceller adapts only
// while the estimated inter-microphone delay lies outside the frontal beam,
// with a step that shrinks as the noise field becomes coherent. A level stage
// attenuates frames in which the output is much weaker than a single
// microphone.
#pragma once

#include "driver/voice/voip_beam_postfilter.h"
#include "driver/voice/voip_beamformer_base.h"
#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

inline constexpr ULONG kTdbsTag = sim::PoolTagFromString("TDBS");  // broadside beamformer arrays

class CBroadsideBeamformer : public CBeamformerBase {
 public:
  // The engine passes (rate, 6.0, 32.0, 16.0, half rate, full scale).
  CBroadsideBeamformer(LONG rate, float cancellerMs, float windowMs, float frameMs, LONG halfRate,
                       float fullScale);

  // The estimated delay counts as frontal when -BeamHalfWidth() < delay <
  // BeamHalfWidth().
  float BeamHalfWidth() const { return beamHalfWidth_; }
  LONG PrimaryDelay() const { return primaryDelay_; }
  // From 1 (diffuse field) to 13 (one coherent source); the canceller's step is
  // divided by it.
  float CoherenceExcess() const { return coherenceExcess_; }
  bool LevelStageEnabled() const { return levelStageEnable_ != 0; }
  float LevelGain() const { return levelGain_; }
  BeamPostFilterThresholds PostFilterThresholds() const { return postFilter_.PostFilter().Thresholds(); }
  LONG PostFilterMode() const { return postFilter_.PostFilter().Mode(); }
  const CBeamPostFilter& PostFilterEstimator() const { return postFilter_.PostFilter(); }

  // One step of the level gain from the ratio r of output to single-microphone
  // power in 700-3000 Hz.
  void StepLevelGain(float ratio, float coherenceExcess);
  // When the level stage is on: steps the level gain from this frame's output
  // power spectrum and scales the n output samples by it. Public, as are the
  // spectra, for an owner that runs its own post-filter on this output.
  void ApplyLevelStage(float* out, const float* outputPower, LONG n);
  // This frame's |X0 - X1|^2, the post-filter's reference spectrum.
  const float* DifferenceSpectrum() const { return differencePower_.Data(); }

 protected:
  void FormPrimary(float* mic0, float* mic1, LONG n) override;
  void FormReference(float* mic0, float* mic1, LONG n) override;
  void ControlAdaptation(float* mic0, float* mic1, LONG n) override;
  void SetParameter(LONG flag) override;
  void SetCriterion(LONG criterion) override;
  void PostFilter(float* out, const float* estimate, const float* reference, LONG n) override;


 private:
  struct LevelParameters {
    float attenuation, slowRelease, ratioCeiling, coherenceLimit;
  };

  LONG primaryDelay_;
  CVoipArray<float> primaryLine_;  // primary delay history, then the frame
  float preEmphasisState_ = 0.0f;
  float beamHalfWidth_ = 0.0f;
  float coherenceExcess_ = 1.0f;
  CVoipArray<float> cosines_;  // per bin from the 500 Hz bin up to the 3000 Hz bin
  LONG bandEdges_[4];          // 500, 700, 1000 and 3000 Hz
  CVoipArray<float> differencePower_, singleMicPower_;
  LONG levelStageEnable_ = 1;
  float levelGain_ = 0.01f;
  LevelParameters level_{0.15f, 0.985f, 0.316227764f, 1.1f};
  float activityThreshold_;
  CBeamPostFilterStage postFilter_;
};
