/*
 * Forms the two inputs of the adaptive canceller from the microphone pair, decides per frame
 * whether it may adapt, and post-filters the result. FormReference produces a rear-facing and a
 * front-facing difference signal. ControlAdaptation compares their smoothed spectra in three bands
 * and fills the update mask. It also leaves the reference's power spectrum for PostFilter, so the
 * steps have to run in that order within a frame. Delay lines and analysis tails carry history
 * from one frame to the next.
 */
#include "driver/voice/voip_endfire_beamformer.h"

#include <cmath>

#include "driver/voice/voip_transforms.h"
#include "platform/dsp/vector_ops.h"

namespace {

constexpr float kSpeedOfSound = 342.0f;  // m/s
constexpr float kFractionalMismatch = 0.15f;
constexpr LONG kFractionalOrder = 20;
constexpr float kBandHz[4] = {500.0f, 1500.0f, 2500.0f, 3500.0f};

// For example, 50 mm at 16000 Hz is 2.34 samples. The nearest whole number misses that by 0.34, so
// fractional mode is chosen; 43 mm at 8000 Hz is 1.006 and is not.
float AcousticDelayFor(LONG innerRate, float spacingMm) {
  return float(innerRate) * spacingMm / 1000.0f / kSpeedOfSound;
}

// Half the canceller's span at 8000 Hz, a quarter otherwise: 8 ms gives 32 samples both at 8000
// and at 16000.
LONG PrimaryDelayFor(LONG innerRate, float cancellerMs) {
  if (innerRate == 8000) return LONG(cancellerMs * 8000.0f / 1000.0f * 0.5f);
  return LONG(float(innerRate) * cancellerMs / 1000.0f * 0.25f);
}

}  // namespace

// The initialisers build on each other: tau_ gives integerDelay_, both give fractional_, and that
// sets the filter order. Members are initialised in declaration order, so the header must keep
// this sequence.
CEndFireBeamformer::CEndFireBeamformer(LONG rate, float cancellerMs, float windowMs, float frameMs,
                                       LONG halfRate, float spacingMm, float fullScale)
    : CBeamformerBase(rate, cancellerMs, windowMs, frameMs, halfRate, fullScale),
      spacingMm_(spacingMm),
      tau_(AcousticDelayFor(innerRate_, spacingMm)),
      integerDelay_(LONG(tau_ + 0.5f)),
      fractional_(std::fabs(tau_ - float(integerDelay_)) > kFractionalMismatch),
      primaryDelay_(PrimaryDelayFor(innerRate_, cancellerMs)),
      differentialDelay_(integerDelay_),
      // Built only in fractional mode: order 0 builds nothing.
      fractionalDelays_{{tau_ - std::floor(tau_), innerHop_, fractional_ ? kFractionalOrder : 0, false},
                        {tau_ - std::floor(tau_), innerHop_, fractional_ ? kFractionalOrder : 0, false}},
      postFilter_(windowMs, frameMs, innerRate_, innerHop_) {
  if (!IsValid()) return;
  const LONG h = innerHop_;
  if (fractional_) {
    // Each filter lags its input by about M/2 - fraction; the other microphone
    // is held back by that lag plus the whole travel time, so the subtraction
    // is aligned on the talker's axis at every spacing.
    if (!fractionalDelays_[0].IsValid() || !fractionalDelays_[1].IsValid()) {
      Invalidate();
      return;
    }
    // With tau_ 2.34 and order 20 the filter lags by about 9.66, so the history is 12 samples.
    differentialDelay_ = LONG(std::lround(fractionalDelays_[0].OutputDelay() + tau_));
  }
  const std::size_t bins = std::size_t(bins_);
  // The window must be exactly the kept tail plus one hop, as the analysis joins those two.
  const bool valid =
      window_ == overlap_ + h && primaryLine_.Allocate(std::size_t(primaryDelay_ + h), kTdefTag) &&
      differentialLine_[0].Allocate(std::size_t(differentialDelay_ + h), kTdefTag) &&
      differentialLine_[1].Allocate(std::size_t(differentialDelay_ + h), kTdefTag) &&
      front_.Allocate(std::size_t(h), kTdefTag) && referenceTail_.Allocate(std::size_t(overlap_), kTdefTag) &&
      frontTail_.Allocate(std::size_t(overlap_), kTdefTag) &&
      taper_.Allocate(std::size_t(window_), kTdefTag) && referencePower_.Allocate(bins, kTdefTag) &&
      frontPower_.Allocate(bins, kTdefTag) && smoothedReference_.Allocate(bins, kTdefTag) &&
      smoothedFront_.Allocate(bins, kTdefTag) && Workspace().PrepareScratch(window_) && postFilter_.IsValid();
  if (!valid) {
    Invalidate();
    return;
  }
  Canceller().SetAdaptation(0.2f, 1.0f, 1);
  postFilter_.PostFilter().SetThresholds(0.8f, 1.5f, 0.04f);
  postFilter_.PostFilter().SetSmoothing(1, 64.0f, 0.1f);
  VoipTaperWindow(taper_.Data(), overlap_, window_);
  // A 512-sample window at 16000 Hz puts the edges at bins 16, 48, 80 and 112.
  for (int i = 0; i < 4; ++i) bandEdges_[i] = LONG(float(window_) * kBandHz[i] / float(innerRate_) + 0.5f);
  SetParameter(0);
}

// The line holds primaryDelay_ old samples followed by the new ones; its first n are the delayed
// output and its last primaryDelay_ become the next history. n must not exceed innerHop_, for
// which the line was sized.
void CEndFireBeamformer::FormPrimary(float* mic0, float*, LONG n) {
  float* line = primaryLine_.Data();
  const std::size_t k = std::size_t(primaryDelay_);
  dsp::Copy(mic0, line + k, std::size_t(n));
  dsp::Copy(line, Primary(), std::size_t(n));
  dsp::Move(line + n, line, k);
}

void CEndFireBeamformer::FormReference(float* mic0, float* mic1, LONG n) {
  // Levels are matched before subtracting, since a gain difference would leave some of the talker
  // in the reference.
  MatchMicGains(mic0, mic1, n, false);
  const std::size_t k = std::size_t(differentialDelay_);
  float* line0 = differentialLine_[0].Data();
  float* line1 = differentialLine_[1].Data();
  dsp::Copy(mic0, line0 + k, std::size_t(n));
  dsp::Copy(mic1, line1 + k, std::size_t(n));
  const float* lead0 = mic0;
  const float* lead1 = mic1;
  if (fractional_) {
    fractionalDelays_[0].Process(mic0, n);
    fractionalDelays_[1].Process(mic1, n);
    lead0 = fractionalDelays_[0].Output();
    lead1 = fractionalDelays_[1].Output();
  }
  // line[n] is the microphone `k` samples back.
  float* reference = Reference();
  float* front = front_.Data();
  for (LONG i = 0; i < n; ++i) {
    // Sound from the front reaches microphone 1 later by the travel time, when line0 delivers the
    // same sample, and cancels. The front signal swaps the roles and cancels sound from the rear.
    reference[i] = lead1[i] - line0[i];
    front[i] = lead0[i] - line1[i];
  }
  dsp::Move(line0 + n, line0, k);
  dsp::Move(line1 + n, line1, k);
}

void CEndFireBeamformer::AnalysePower(const float* signal, float* tail, float* power, LONG n) {
  float* re = Workspace().Scratch(window_);
  VoipAnalyseFrame(Workspace(), taper_.Data(), tail, signal, n, window_, re, re + window_, power);
}

// Both ends are included.
float CEndFireBeamformer::BandSum(const float* spectrum, LONG first, LONG last) const {
  float sum = 0.0f;
  for (LONG k = first; k <= last; ++k) sum += spectrum[k];
  return sum;
}

void CEndFireBeamformer::ControlAdaptation(float*, float*, LONG n) {
  AnalysePower(Reference(), referenceTail_.Data(), referencePower_.Data(), n);
  AnalysePower(front_.Data(), frontTail_.Data(), frontPower_.Data(), n);
  float* r = smoothedReference_.Data();
  float* f = smoothedFront_.Data();
  const float* pr = referencePower_.Data();
  const float* pf = frontPower_.Data();
  for (LONG k = 0; k < bins_; ++k) {
    r[k] = smoothing_ * r[k] + (1.0f - smoothing_) * pr[k];
    f[k] = smoothing_ * f[k] + (1.0f - smoothing_) * pf[k];
  }
  // The front-facing signal dominates in some band when the talker is active:
  // freeze the canceller.
  const float floor = fullScale_ * fullScale_ * 1e-5f;
  float largest = 0.0f;
  // The + 1 stops neighbouring bands from sharing their edge bin.
  const LONG firsts[3] = {bandEdges_[0], bandEdges_[1] + 1, bandEdges_[2] + 1};
  for (int band = 0; band < 3; ++band) {
    const float front = BandSum(f, firsts[band], bandEdges_[band + 1]);
    const float reference = std::fmax(BandSum(r, firsts[band], bandEdges_[band + 1]), floor);
    largest = std::fmax(largest, front / reference);
  }
  // One decision covers the whole frame. A ratio equal to the threshold already freezes
  // adaptation.
  dsp::Set(threshold_ > largest ? 1.0f : 0.0f, UpdateMask(), std::size_t(n));
}

void CEndFireBeamformer::SetParameter(LONG flag) { threshold_ = flag ? 4.0f : 2.0f; }

// Values other than 0 and 2 select the middle set, the same one the constructor installs.
void CEndFireBeamformer::SetCriterion(LONG criterion) {
  CBeamPostFilter& postFilter = postFilter_.PostFilter();
  if (criterion == 0)
    postFilter.SetThresholds(0.5f, 1.2f, 0.03f);
  else if (criterion == 2)
    postFilter.SetThresholds(1.0f, 2.0f, 0.05f);
  else
    postFilter.SetThresholds(0.8f, 1.5f, 0.04f);
}

// Uses the spectrum ControlAdaptation computed for this frame, not the reference passed in.
void CEndFireBeamformer::PostFilter(float* out, const float*, const float*, LONG) {
  postFilter_.Process(Workspace(), out, referencePower_.Data());
}
