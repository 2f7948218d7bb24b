/*
 * Runs the common frame of a two-microphone adaptive beamformer and matches the microphones'
 * gains. ProcessFrame calls the derived class's stages in a fixed order around the canceller: they
 * fill the primary, reference and mask buffers, the canceller subtracts, and the post-filter works
 * on the result. Matching happens only if a derived stage calls MatchMicGains, which gathers
 * energy until Decide picks a microphone and a gain, and from then on scales that microphone's
 * frames in place.
 */
#include "driver/voice/voip_beamformer_base.h"

#include <cmath>

#include "platform/dsp/vector_math.h"
#include "platform/dsp/vector_ops.h"

namespace {

// Low-passes for measuring the microphones' match where speech dominates: the first set is for an inner
// rate of 8000 Hz, the second for any other.
constexpr float kMatching8kB[] = {0.107391164f,  -0.0768406764f, 0.0939584896f,
                                  0.0939584896f, -0.0768406764f, 0.107391164f};
constexpr float kMatching8kA[] = {1.0f,         -2.19377255f, 2.41255164f,
                                  -1.35770655f, 0.430424094f, -0.0424788408f};
constexpr float kMatchingB[] = {0.0653128847f, -0.150787085f, 0.0919322073f,
                                0.0919322073f, -0.150787085f, 0.0653128847f};
constexpr float kMatchingA[] = {1.0f, -3.60410094f, 5.35062265f, -4.04851103f, 1.55433595f, -0.239430755f};
constexpr LONG kMatchingCoefficients = 6;

// Matching is decided after this much active signal, and a ratio of amplitudes outside these bounds is
// taken for something other than a sensitivity mismatch.
constexpr LONG kMatchingSeconds = 3;
constexpr float kMatchingRatioMax = 1.6f, kMatchingRatioMin = 0.63f;

// At 8000 Hz a request for 5 ms becomes 8 ms, or 64 samples; at other rates it passes unchanged.
float CancellerMsFor(LONG innerRate, float ms) { return innerRate == 8000 && ms < 8.0f ? 8.0f : ms; }

}  // namespace

CBeamformerBase::CBeamformerBase(LONG rate, float cancellerMs, float windowMs, float frameMs, LONG halfRate,
                                 float fullScale)
    : CVoipModeProcessor(rate, 2, windowMs, frameMs, halfRate, fullScale),
      cancellerMs_(CancellerMsFor(innerRate_, cancellerMs)),
      delayEstimator_(innerRate_, fullScale, Workspace()),
      canceller_(innerRate_, cancellerMs_, frameMs, fullScale),
      energyThreshold_(fullScale * fullScale * 1e-5f) {
  secondStageEnable_ = 1;
  const std::size_t h = std::size_t(innerHop_);
  // EstimateDelay passes no length and the mask is handed over as innerHop_ values, so an
  // estimator hop or a mask length that differs from the frame makes the object invalid.
  const bool valid = IsValid() && delayEstimator_.IsValid() && delayEstimator_.Hop() == innerHop_ &&
                     canceller_.IsValid() && canceller_.MaskLength() == innerHop_ &&
                     primary_.Allocate(h, kTdmaTag) && estimate_.Allocate(h, kTdmaTag) &&
                     updateMask_.Allocate(h, kTdmaTag) && reference_.Allocate(h, kTdmaTag) &&
                     matchingScratch_[0].Allocate(h, kTdmaTag) && matchingScratch_[1].Allocate(h, kTdmaTag);
  if (!valid) {
    Invalidate();
    return;
  }
  for (CVoipIirFilter& filter : matchingFilters_) {
    if (!InitMatchingFilter(filter, innerRate_)) {
      Invalidate();
      return;
    }
  }
  dsp::Set(1.0f, updateMask_.Data(), h);
}

bool CBeamformerBase::InitMatchingFilter(CVoipIirFilter& filter, LONG innerRate) {
  if (innerRate == 8000)
    return filter.Init(kMatching8kB, kMatchingCoefficients, kMatching8kA, kMatchingCoefficients);
  return filter.Init(kMatchingB, kMatchingCoefficients, kMatchingA, kMatchingCoefficients);
}

void CBeamformerBase::ProcessFrame(float* out, float* mic0, float* mic1, float*) {
  const LONG h = innerHop_;
  FormPrimary(mic0, mic1, h);
  FormReference(mic0, mic1, h);
  ControlAdaptation(mic0, mic1, h);
  // The mask must be set before Process so that it steers the adaptation of this frame and not of
  // the next one.
  canceller_.SetMask(updateMask_.Data(), h);
  canceller_.Process(reference_.Data(), primary_.Data(), out, estimate_.Data(), h);
  if (secondStageEnable_) PostFilter(out, estimate_.Data(), reference_.Data(), h);
}

bool CBeamformerBase::ForwardParameter(LONG flag) {
  SetParameter(flag);
  return true;
}

bool CBeamformerBase::SetBeamCriteria(LONG criterion) {
  SetCriterion(criterion);
  return true;
}

bool CBeamformerBase::SetMicMatchingEnable(LONG enable) {
  matchingEnable_ = enable;
  return true;
}

bool CBeamformerBase::SetSecondStageEnable(LONG enable) {
  secondStageEnable_ = enable;
  return true;
}

void CBeamformerBase::MatchMicGains(float* mic0, float* mic1, LONG n, bool filtered) {
  if (!matchingEnable_) return;
  const std::size_t count = std::size_t(n);
  if (matchingState_ != kMeasuring) {
    float* quieter = matchingState_ == kScalingMic0 ? mic0 : mic1;
    dsp::Scale(quieter, matchingGain_, quieter, count);
    return;
  }
  const float* measured0 = mic0;
  const float* measured1 = mic1;
  if (filtered) {
    matchingFilters_[0].Filter(mic0, n, matchingScratch_[0].Data());
    matchingFilters_[1].Filter(mic1, n, matchingScratch_[1].Data());
    measured0 = matchingScratch_[0].Data();
    measured1 = matchingScratch_[1].Data();
  }
  const float energy0 = dsp::Energy(measured0, count);
  // Microphone 0 alone decides whether a frame counts, so both sums cover the same frames. The
  // limit is per sample: at full scale 1 a frame of 160 samples needs an energy above 0.0016.
  if (energy0 > float(n) * energyThreshold_) {
    matchingEnergy_[0] += energy0;
    matchingEnergy_[1] += dsp::Energy(measured1, count);
    activeSamples_ += n;
  }
  // At 16000 Hz this takes 48000 samples, or 300 active frames of 160. The gain is first applied
  // on the next call.
  if (activeSamples_ >= kMatchingSeconds * innerRate_) Decide();
}

void CBeamformerBase::Decide() {
  const float ratio = std::sqrt(matchingEnergy_[0] / matchingEnergy_[1]);
  // The negated range also refuses a NaN, and the infinite ratio of a silent microphone 1 falls
  // outside it. A refusal clears the sums, and measuring starts over.
  if (!(ratio <= kMatchingRatioMax && ratio >= kMatchingRatioMin)) {
    matchingEnergy_[0] = matchingEnergy_[1] = 0.0f;
    activeSamples_ = 0;
    return;
  }
  // The gain comes out at 1 or more, so the quieter microphone is raised: energies 4 and 9 give a
  // ratio of 0.667 and microphone 0 a gain of 1.5.
  if (matchingEnergy_[1] > matchingEnergy_[0]) {
    matchingState_ = kScalingMic0;
    matchingGain_ = 1.0f / ratio;
  } else {
    matchingState_ = kScalingMic1;
    matchingGain_ = ratio;
  }
}

float CBeamformerBase::EstimateDelay(const float* mic0, const float* mic1) {
  return delayEstimator_.Estimate(mic0, mic1);
}
