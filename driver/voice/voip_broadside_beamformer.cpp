/*
 * Runs a two-microphone beamformer as a set of hooks: they build the canceller's two inputs, set
 * its adaptation mask, and finish its output with a post-filter and a level gain.
 * ControlAdaptation must run before PostFilter in a frame, because it leaves the difference and
 * single-microphone spectra that the post-filter and the level stage read. The coherence measure
 * it smooths also has two uses, scaling the step and choosing how the level gain falls.
 * SetParameter and SetCriterion change the beam width and the post-filter settings between frames
 * without touching the signal history.
 */
#include "driver/voice/voip_broadside_beamformer.h"

#include <cmath>
#include <numbers>

#include "platform/dsp/vector_ops.h"

namespace {

constexpr float kBandHz[4] = {500.0f, 700.0f, 1000.0f, 3000.0f};
// Frequency whose half wavelength the beam and the coherence reference are
// scaled to.
constexpr float kBeamHz = 7000.0f;
constexpr float kCoherenceExcessMax = 13.0f;

}  // namespace

CBroadsideBeamformer::CBroadsideBeamformer(LONG rate, float cancellerMs, float windowMs, float frameMs,
                                           LONG halfRate, float fullScale)
    : CBeamformerBase(rate, cancellerMs, windowMs, frameMs, halfRate, fullScale),
      primaryDelay_(LONG(float(innerRate_) * cancellerMs_ / 1000.0f * 0.25f)),
      activityThreshold_(fullScale * fullScale * 5e-5f),
      postFilter_(windowMs, frameMs, innerRate_, innerHop_) {
  if (!IsValid()) return;
  // Rounded to the nearest bin: with a 512-sample window at 16 kHz the edges are bins 16, 22, 32
  // and 96.
  for (int i = 0; i < 4; ++i) bandEdges_[i] = LONG(float(window_) * kBandHz[i] / float(innerRate_) + 0.5f);
  const std::size_t bins = std::size_t(bins_);
  // Later loops index the estimator's spectra and the arrays here by the same bin number, so the
  // bin counts must agree and the top edge must not pass the end.
  const bool valid = bandEdges_[3] <= bins_ && DelayEstimator().Bins() == bins_ &&
                     primaryLine_.Allocate(std::size_t(primaryDelay_ + innerHop_), kTdbsTag) &&
                     cosines_.Allocate(bins, kTdbsTag) && differencePower_.Allocate(bins, kTdbsTag) &&
                     singleMicPower_.Allocate(bins, kTdbsTag) && postFilter_.IsValid();
  if (!valid) {
    Invalidate();
    return;
  }
  Canceller().SetAdaptation(0.5f, 4.0f, 1);
  // With the field initialisers, these settings equal what SetCriterion(1) sets up.
  postFilter_.PostFilter().SetSmoothing(1, 32.0f, 0.1f);
  postFilter_.PostFilter().SetThresholds(1.0f, 2.0f, 0.04f);
  postFilter_.PostFilter().SetMode(0);
  // Entries outside the band stay unset, and ControlAdaptation reads the same range. Bin 32 of 512
  // at 16 kHz is 1000 Hz and gives cos(pi / 7), about 0.90.
  for (LONG k = bandEdges_[0]; k < bandEdges_[3]; ++k) {
    const float hz = float(k) * float(innerRate_) / float(window_);
    cosines_[std::size_t(k)] = std::cos(std::numbers::pi_v<float> * hz / kBeamHz);
  }
  SetParameter(0);
}

void CBroadsideBeamformer::FormPrimary(float* mic0, float* mic1, LONG n) {
  MatchMicGains(mic0, mic1, n, true);
  float* line = primaryLine_.Data();
  // The line holds k old samples, then the frame, so its first n samples are the input k samples
  // late; n must not exceed innerHop_. At 16 kHz and 6 ms, k is 96 / 4 = 24.
  const std::size_t k = std::size_t(primaryDelay_);
  dsp::Copy(mic0, line + k, std::size_t(n));
  dsp::Copy(line, Primary(), std::size_t(n));
  dsp::Move(line + n, line, k);
}

void CBroadsideBeamformer::FormReference(float* mic0, float* mic1, LONG n) {
  float* reference = Reference();
  // The last difference carries over between frames, so the filter has no seam. Differences 2, 2,
  // 0 from a zero state give 2, 1, -1.
  float previous = preEmphasisState_;
  for (LONG i = 0; i < n; ++i) {
    const float d = mic0[i] - mic1[i];
    reference[i] = d - 0.5f * previous;
    previous = d;
  }
  preEmphasisState_ = previous;
}

void CBroadsideBeamformer::ControlAdaptation(float* mic0, float* mic1, LONG n) {
  // This comes first because the spectra read below are those of the estimator's latest estimate.
  const float delay = EstimateDelay(mic0, mic1);
  const CGccDelayEstimator& estimator = DelayEstimator();

  // How far the field's coherence exceeds that of an isotropic field bounded at
  // the beam frequency.
  float energy = 0.0f;
  for (LONG i = 0; i < n; ++i) energy += mic0[i] * mic0[i];
  float excess = 0.0f;
  if (energy > float(n) * activityThreshold_) {
    const float* rho = estimator.KeptCrossSpectrum();
    for (LONG k = bandEdges_[0]; k < bandEdges_[3]; ++k)
      excess += std::fmax(rho[k] - cosines_[std::size_t(k)], 0.0f);
  }
  // A band sum of 6 becomes 5, while a quiet frame, whose sum stays 0, ends at 1.
  excess -= 1.0f;
  if (!(excess > 0.0f)) excess = 1.0f;
  excess = std::fmin(excess, kCoherenceExcessMax);
  // Rises at once and falls by 5 % of the gap: from 13 toward 1 the next value is 0.05 + 12.35 =
  // 12.4.
  coherenceExcess_ = excess >= coherenceExcess_ ? excess : 0.05f * excess + 0.95f * coherenceExcess_;

  const bool inBeam = -beamHalfWidth_ < delay && delay < beamHalfWidth_;
  // A zero mask holds the filter while the talker is in the beam, so that it does not learn to
  // cancel speech. Outside it, an excess of 5 gives 0.2.
  dsp::Set(inBeam ? 0.0f : 1.0f / coherenceExcess_, UpdateMask(), std::size_t(n));

  const float *re0 = estimator.Real1(), *im0 = estimator.Imag1();
  const float *re1 = estimator.Real2(), *im1 = estimator.Imag2();
  const bool useMic1 = MatchingState() == kScalingMic0;
  for (LONG k = 0; k < bins_; ++k) {
    const float dr = re0[k] - re1[k], di = im0[k] - im1[k];
    differencePower_[std::size_t(k)] = dr * dr + di * di;
    singleMicPower_[std::size_t(k)] =
        useMic1 ? re1[k] * re1[k] + im1[k] * im1[k] : re0[k] * re0[k] + im0[k] * im0[k];
  }
}

void CBroadsideBeamformer::ApplyLevelStage(float* out, const float* outputPower, LONG n) {
  if (!levelStageEnable_) return;
  // Both sums start from this floor, so a silent frame yields a ratio of 1 and not 0 / 0.
  const float floor = fullScale_ * fullScale_ * 1e-5f;
  float single = floor, output = floor;
  for (LONG k = bandEdges_[1]; k < bandEdges_[3]; ++k) {
    single += singleMicPower_[std::size_t(k)];
    output += outputPower[k];
  }
  StepLevelGain(output / single, coherenceExcess_);
  for (LONG i = 0; i < n; ++i) out[i] *= levelGain_;
}

// With the default parameters, a ratio of 0.5 at coherence 5 exceeds the ceiling and sets the gain
// to 1.05 at once. A following ratio of 0.1 at coherence 1 gives r = 0.015 and a gain of 0.2 *
// 0.015 + 0.8 * 1.05 = 0.843.
void CBroadsideBeamformer::StepLevelGain(float ratio, float coherenceExcess) {
  float r = ratio > level_.ratioCeiling ? 1.05f : ratio;
  float release = level_.slowRelease;
  if (level_.coherenceLimit >= coherenceExcess) {
    // A diffuse field: the output is weak because the beamformer removed noise,
    // so attenuate faster.
    r *= level_.attenuation;
    release = 0.8f;
  }
  levelGain_ = r < levelGain_ ? (1.0f - release) * r + release * levelGain_ : r;
}

void CBroadsideBeamformer::SetParameter(LONG flag) {
  const float x = float(innerRate_) / kBeamHz;
  // In samples of delay: at 16 kHz about 1.14 for flag 0 and 0.76 otherwise.
  beamHalfWidth_ = flag ? x / 3.0f : x * 0.5f;
}

void CBroadsideBeamformer::SetCriterion(LONG criterion) {
  CBeamPostFilter& postFilter = postFilter_.PostFilter();
  postFilter.SetSmoothing(1, 32.0f, 0.1f);
  // Criterion 0 leaves level_ and levelGain_ as they are, so the gain resumes from its last value
  // when the stage is turned on again.
  if (criterion == 0) {
    levelStageEnable_ = 0;
    postFilter.SetThresholds(0.6f, 1.8f, 0.03f);
    postFilter.SetMode(0);
    return;
  }
  levelStageEnable_ = 1;
  postFilter.SetThresholds(1.0f, 2.0f, 0.04f);
  if (criterion == 2) {
    postFilter.SetMode(1);
    level_ = {0.1f, 0.97f, 0.398107171f, 1.4f};
  } else {
    postFilter.SetMode(0);
    level_ = {0.15f, 0.985f, 0.316227764f, 1.1f};
  }
}

void CBroadsideBeamformer::PostFilter(float* out, const float*, const float*, LONG n) {
  postFilter_.Process(Workspace(), out, differencePower_.Data());
  // Has to follow Process, whose output power for this frame feeds the level ratio.
  ApplyLevelStage(out, postFilter_.OutputPower(), n);
}
