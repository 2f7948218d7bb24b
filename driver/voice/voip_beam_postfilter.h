// Spectral post-filter behind the adaptive beamformers. Per bin it compares the transient power at the
// beamformer output with that in the reference (blocking) signal: a transient at the output only is speech
// from the look direction, one in both is interference. From that it forms the speech presence
// probability, a noise estimate of the output and the presence-weighted log-spectral-amplitude gain.
#pragma once

#include "driver/voice/voip_gain_estimator.h"
#include "driver/voice/voip_pool.h"
#include "driver/voice/voip_transforms.h"
#include "platform/base/types.h"

inline constexpr ULONG kBrrcTag = sim::PoolTagFromString("BRRC");  // beam post-filter arrays

// Speech-presence decision thresholds: transient ratios Omega low and high, and the mean presence below
// which a frame holds no speech.
struct BeamPostFilterThresholds {
  float omegaLow, omegaHigh, presence;
};

// Local speech presence of one bin from the smoothed powers S and noise floors M of the output (y) and
// the reference (u): 0 without a transient at the output, 1 with one at the output only, else from the
// transient ratio, linear between Omega low and high.
float BeamLocalPresence(float sy, float my, float su, float mu, const BeamPostFilterThresholds& thresholds);
// Speech absence of one bin of a frame that holds speech, from its posterior SNR against the output's
// noise floor; mode 1 never takes speech as certain.
float BeamSpeechAbsence(float gamma, float localPresence, LONG mode);

class CBeamPostFilter : public CSpectralGainEstimator {
 public:
  CBeamPostFilter(float windowMs, float frameMs, LONG rate);

  // ProcessSpectrum(output power, reference power) of the base drives it.
  void GetGains(float* out) override;
  void Reset() override;

  void SetThresholds(float omegaLow, float omegaHigh, float presence);
  void SetSmoothing(LONG halfWidth, float base, float presenceSmoothing);
  void SetMode(LONG mode) { mode_ = mode; }

  BeamPostFilterThresholds Thresholds() const { return thresholds_; }
  LONG Mode() const { return mode_; }
  const float* Presence() const { return presence_; }
  const float* LocalPresence() const { return localPresence_; }
  const CMcraNoiseEstimator& BeamEstimator() const { return beam_; }
  const CMcraNoiseEstimator& ReferenceEstimator() const { return reference_; }

 protected:
  void UpdateNoise(const float* output, const float* reference) override;

 private:
  void SetDefaults();

  CMcraNoiseEstimator beam_, reference_;
  BeamPostFilterThresholds thresholds_{};
  LONG mode_ = 0;
  LONG band500_, band3000_;
  CVoipArray<float> arrays_;
  float *localPresence_ = nullptr, *presence_ = nullptr, *gainWork_ = nullptr, *smoothedGain_ = nullptr;
};

// The beamformers' spectral stage around the post-filter: analyses each output frame against the previous
// one, scales its bins by the post-filter's gains and overlap-adds the result, one hop later.
class CBeamPostFilterStage {
 public:
  // Frames of `hop` samples in windows of twice that (windowMs at `rate`).
  CBeamPostFilterStage(float windowMs, float frameMs, LONG rate, LONG hop);
  CBeamPostFilterStage(const CBeamPostFilterStage&) = delete;
  CBeamPostFilterStage& operator=(const CBeamPostFilterStage&) = delete;

  bool IsValid() const { return valid_; }

  // The hop samples of x in place; `referencePower` is this frame's reference spectrum.
  void Process(CVoipWorkspace& workspace, float* x, const float* referencePower);

  CBeamPostFilter& PostFilter() { return postFilter_; }
  const CBeamPostFilter& PostFilter() const { return postFilter_; }
  // |X|^2 of the last analysed output frame.
  const float* OutputPower() const { return power_; }

 private:
  CBeamPostFilter postFilter_;
  LONG hop_, length_;
  bool valid_ = false;
  CVoipArray<float> arrays_;
  float *taper_ = nullptr, *re_ = nullptr, *im_ = nullptr, *previous_ = nullptr, *tail_ = nullptr;
  float *power_ = nullptr, *gains_ = nullptr;
};
