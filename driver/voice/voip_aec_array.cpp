/*
 * Turns one frame of playback reference and two microphone signals into one output frame: two echo
 * cancellers, then a beamformer, then, if enabled, a spectral gain on the beamformed signal. While
 * a delay estimation is active, RunDelayEstimation sees the frame first and either produces the
 * output itself or lets the normal path go on, possibly with a delayed reference. EstimateEchoGain
 * has to run before ApplySpectralGains, because the two share the spectrum buffers re_ and im_ and
 * the second reads the echoGain_ that the first leaves behind.
 */
#include "driver/voice/voip_aec_array.h"

#include <algorithm>
#include <cstddef>

#include "platform/dsp/vector_ops.h"

CAecArrayProcessor::CAecArrayProcessor(LONG endFire, LONG aecMode, LONG rate, float windowMs, float frameMs,
                                       float filterMs, float spacingMm, LONG, float fullScale)
    : CVoipModeProcessor(rate, 3, windowMs, frameMs, 0, fullScale),
      residualEstimator_(windowMs, frameMs, innerRate_),
      postFilter_(windowMs, frameMs, innerRate_),
      aecMode_(aecMode),
      spacingMm_(spacingMm),
      endFireFlag_(endFire) {
  if (!IsValid()) return;
  // Its parts carry its own tag.
  left_ =
      CreateTagged<CEchoCanceller>(kAecTag, aecMode, innerRate_, windowMs, frameMs, filterMs, 0, fullScale);
  right_ =
      CreateTagged<CEchoCanceller>(kAecTag, aecMode, innerRate_, windowMs, frameMs, filterMs, 0, fullScale);
  if (endFire)
    endFire_ = CreateTagged<CEndFireBeamformer>(kAecTag, innerRate_, 8.0f, windowMs, frameMs, 0, spacingMm,
                                                fullScale);
  else
    broadside_ =
        CreateTagged<CBroadsideBeamformer>(kAecTag, innerRate_, 8.0f, windowMs, frameMs, 0, fullScale);
  const LONG h = innerHop_, o = overlap_, k = bins_, w = window_;
  // Validity is settled here because the condition below calls Beamformer(), which dereferences
  // broadside_ whenever endFire_ is null; the order of its || chain keeps that call behind this
  // result.
  const bool beamformer = endFire_ ? endFire_->IsValid() : broadside_ && broadside_->IsValid();
  if (!left_ || !left_->IsValid() || !right_ || !right_->IsValid() || !beamformer ||
      Beamformer().InnerHop() != h || Beamformer().Window() != w || !residualEstimator_.IsValid() ||
      residualEstimator_.Bins() != k || !postFilter_.IsValid() || postFilter_.Bins() != k ||
      !CVoipWorkspace::IsTransformSize(w) ||
      !work_.Allocate(std::size_t(3 * h + 4 * o + 5 * k + 3 * w), kAecTag)) {
    Invalidate();
    return;
  }
  // The slices must add up to the Allocate count above: three of h, four of o, five of k and three
  // of w. With h and o 128, k 129 and w 256 that is 384 + 512 + 645 + 768 = 2309 floats.
  CVoipArrayCursor<float> cursor(work_);
  leftOutput_ = cursor.Take(h);
  rightOutput_ = cursor.Take(h);
  referenceCopy_ = cursor.Take(h);
  echoHistory_ = cursor.Take(o);
  leftHistory_ = cursor.Take(o);
  beamHistory_ = cursor.Take(o);
  tail_ = cursor.Take(o);
  leftPower_ = cursor.Take(k);
  echoPower_ = cursor.Take(k);
  beamPower_ = cursor.Take(k);
  beamGain_ = cursor.Take(k);
  echoGain_ = cursor.Take(k);
  taper_ = cursor.Take(w);
  re_ = cursor.Take(w);
  im_ = cursor.Take(w);
  VoipTaperWindow(taper_, o, w);

  // Inside the cancellers only the canceller stage runs; the spectral stage here replaces their
  // suppressors and the beamformer's own post-filter.
  for (CEchoCanceller* canceller : {left_, right_}) {
    canceller->SetAecOption(0);
    canceller->SetSecondStageEnable(0);
    canceller->SetAecControl(0);
  }
  Beamformer().SetSecondStageEnable(0);
  Beamformer().SetPreFilterEnable(0);
  if (broadside_) broadside_->SetBeamCriteria(1);
  TakePostFilterSettings();
}

CAecArrayProcessor::~CAecArrayProcessor() {
  DestroyTagged(left_, kAecTag);
  DestroyTagged(right_, kAecTag);
  DestroyTagged(endFire_, kAecTag);
  DestroyTagged(broadside_, kAecTag);
  DestroyTagged(delayLine_, kAecTag);
}

CBeamformerBase& CAecArrayProcessor::Beamformer() {
  if (endFire_) return *endFire_;
  return *broadside_;
}

const float* CAecArrayProcessor::BeamReferenceSpectrum() const {
  return endFire_ ? endFire_->ReferenceSpectrum() : broadside_->DifferenceSpectrum();
}

bool CAecArrayProcessor::SetAecMode(LONG mode) {
  aecMode_ = mode;
  left_->SetAecMode(mode);
  right_->SetAecMode(mode);
  return true;
}

// A nonzero value sends each frame through RunDelayEstimation first. The flag stays set while a
// found delay is in use, since only that path feeds delayLine_, so zero also ends the delay
// compensation. Only the left canceller estimates; the right one gets the same delayed reference.
bool CAecArrayProcessor::SetAecControl(LONG value) {
  estimationActive_ = value;
  // A new estimation starts from scratch, as the single canceller's does.
  left_->RestartDelayEstimation();
  return true;
}

bool CAecArrayProcessor::GetAecLevel(float* level) { return left_->GetAecLevel(level); }

bool CAecArrayProcessor::SetBeamCriteria(LONG criterion) {
  Beamformer().SetBeamCriteria(criterion);
  TakePostFilterSettings();
  return true;
}

void CAecArrayProcessor::TakePostFilterSettings() {
  // The spectral stage decides as the beamformer's own post-filter would for the same criterion.
  const CBeamPostFilter& own = endFire_ ? endFire_->PostFilterEstimator() : broadside_->PostFilterEstimator();
  // The thresholds are a copy, so a criterion set directly on the beamformer does not reach
  // postFilter_; SetBeamCriteria of this class refreshes them.
  const BeamPostFilterThresholds t = own.Thresholds();
  postFilter_.SetThresholds(t.omegaLow, t.omegaHigh, t.presence);
  if (broadside_) {
    postFilter_.SetSmoothing(1, 32.0f, 0.1f);
    postFilter_.SetMode(own.Mode());
  }
}

bool CAecArrayProcessor::SetMicMatchingEnable(LONG enable) {
  return Beamformer().SetMicMatchingEnable(enable);
}

bool CAecArrayProcessor::ForwardParameter(LONG flag) { return Beamformer().ForwardParameter(flag); }

bool CAecArrayProcessor::SetSecondStageEnable(LONG enable) {
  secondStageEnable_ = enable;
  return true;
}

bool CAecArrayProcessor::RunDelayEstimation(float* out, float* reference, float* left, float* right) {
  const LONG h = innerHop_;
  switch (left_->State()) {
    // The delayed samples replace the reference in place, and false lets ProcessFrame carry on
    // with them. The flag is kept so that the next frame is delayed too.
    case CEchoCanceller::kDelayRunning:
      if (delayLine_) {
        delayLine_->Push(reference, h);
        dsp::Copy(delayLine_->Output(), reference, std::size_t(h));
        return false;
      }
      break;
    case CEchoCanceller::kEstimating:
      // Until a delay is known the output is the plain beamformer with its own post-filter.
      left_->UpdateDelay(reference, left);
      Beamformer().SetSecondStageEnable(1);
      Beamformer().ProcessFrame(out, left, right, nullptr);
      return true;
    default:
      if (left_->DelaySamples() <= 0) break;
      // A repeated estimation replaces the line of the previous one; without memory for the new line the
      // cancellers run on without delay compensation.
      DestroyTagged(delayLine_, kAecTag);
      delayLine_ = CreateDelayLine(left_->DelaySamples(), h, kAecTag);
      if (!delayLine_) break;
      delayLine_->Push(reference, h);
      left_->TakeDelayLine();
      // Anything the cancellers have learned belongs to the former timing of the reference and
      // would not fit the delayed one.
      left_->Canceller().Reset();
      right_->Canceller().Reset();
      Beamformer().ProcessFrame(out, left, right, nullptr);
      Beamformer().SetSecondStageEnable(0);
      return true;
  }
  // Reached when there is no delay line to use: the flag drops and this same frame takes the
  // normal path with its reference unchanged.
  estimationActive_ = 0;
  return false;
}

void CAecArrayProcessor::ProcessFrame(float* out, float* reference, float* left, float* right) {
  const LONG h = innerHop_;
  if (estimationActive_ && RunDelayEstimation(out, reference, left, right)) return;
  // An estimation that ended without a delay line may have left the beamformer's post-filter on.
  Beamformer().SetSecondStageEnable(0);
  // The left canceller gets the reference as a writable buffer, so the right one works from a copy
  // taken beforehand. Copying after RunDelayEstimation makes it hold the delayed samples.
  dsp::Copy(reference, referenceCopy_, std::size_t(h));
  left_->ProcessFrame(leftOutput_, reference, left, nullptr);
  right_->ProcessFrame(rightOutput_, referenceCopy_, right, nullptr);
  // The beamformer matches the microphones in place, so the left output the spectral stage analyses
  // carries the matching gain.
  Beamformer().ProcessFrame(out, leftOutput_, rightOutput_, nullptr);
  if (secondStageEnable_) {
    EstimateEchoGain();
    ApplySpectralGains(out);
  }
}

void CAecArrayProcessor::EstimateEchoGain() {
  const LONG h = innerHop_, w = window_;
  // Only the powers of these two analyses are kept, as the second overwrites re_ and im_. Each
  // signal needs its own history, because a window reaches back over earlier samples.
  VoipAnalyseFrame(Workspace(), taper_, echoHistory_, left_->EchoEstimate(), h, w, re_, im_, echoPower_);
  VoipAnalyseFrame(Workspace(), taper_, leftHistory_, leftOutput_, h, w, re_, im_, leftPower_);
  residualEstimator_.ProcessSpectrum(leftPower_, echoPower_);
  residualEstimator_.GetGains(echoGain_);
}

void CAecArrayProcessor::ApplySpectralGains(float* out) {
  const LONG h = innerHop_, w = window_;
  VoipAnalyseFrame(Workspace(), taper_, beamHistory_, out, h, w, re_, im_, beamPower_);
  postFilter_.ProcessSpectrum(beamPower_, BeamReferenceSpectrum());
  postFilter_.GetGains(beamGain_);
  for (LONG k = 0; k < bins_; ++k) {
    // The smaller gain is taken, not the product, so a bin that both estimators reduce is not
    // attenuated twice: 0.5 and 0.2 give 0.2 rather than 0.1.
    const float gain = std::min(beamGain_[k], echoGain_[k]);
    re_[k] *= gain;
    im_[k] *= gain;
  }
  VoipSynthesiseFrame(Workspace(), taper_, re_, im_, h, w, tail_, out);
  if (broadside_) broadside_->ApplyLevelStage(out, beamPower_, h);
}
