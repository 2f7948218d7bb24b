/*
 * Computes a gain per frequency bin that keeps speech from the beam's direction and lowers the
 * rest. UpdateNoise compares smoothed power with noise floor in output and reference, turns that
 * into speech absence and then presence, and lets the noise estimate follow the output more slowly
 * the likelier speech is. GetGains weights the base class's gain by that presence, so it has to
 * follow ProcessSpectrum in each frame. CBeamPostFilterStage wraps both between windowed analysis
 * and overlap-add.
 */
#include "driver/voice/voip_beam_postfilter.h"

#include <algorithm>
#include <cmath>

#include "platform/dsp/vector_math.h"
#include "platform/dsp/vector_ops.h"

namespace {

constexpr float kOutputTransient = 1.67f;     // S_y / M_y above it: a transient at the output
constexpr float kReferenceTransient = 1.81f;  // S_u / M_u above it: a transient in the reference
constexpr float kCertainSpeechSnr = 4.6f;     // posterior SNR above which speech is certain (mode 0)
constexpr float kNoiseOverestimation = 1.47f;
constexpr float kNoiseSmoothing = 0.85f;
constexpr float kFloor = 1e-5f;
constexpr BeamPostFilterThresholds kDefaultThresholds{0.3f, 1.2f, 0.03f};

// Bins lie 1000 / windowMs Hz apart and the 0.5 rounds to the nearest one: in a 16 ms window 500
// Hz is bin 8 and 3000 Hz bin 48.
LONG BinOf(float hertz, float windowMs) { return LONG(windowMs * hertz / 1000.0f + 0.5f); }

}  // namespace

float BeamLocalPresence(float sy, float my, float su, float mu, const BeamPostFilterThresholds& t) {
  if (sy <= kOutputTransient * my) return 0.0f;
  if (su <= kReferenceTransient * mu) return 1.0f;
  // The test above leaves su greater than mu, so the divisor is positive. With sy 3, my 1, su 4
  // and mu 1, omega is 2/3, which the default limits 0.3 and 1.2 map to about 0.41.
  const float omega = (sy - my) / (su - mu);
  if (omega > t.omegaHigh) return 1.0f;
  if (omega < t.omegaLow) return 0.0f;
  return (omega - t.omegaLow) / (t.omegaHigh - t.omegaLow);
}

float BeamSpeechAbsence(float gamma, float localPresence, LONG mode) {
  if (gamma <= 1.0f) return 1.0f;
  if (mode == 0 && gamma > kCertainSpeechSnr) return 0.0f;
  // In mode 1 a gamma above 4.6 makes the first term negative, and the local presence alone
  // decides. For gamma 2.8 and presence 0.4 the terms are 0.5 and 0.6, so the absence is 0.6.
  return std::max((kCertainSpeechSnr - gamma) / (kCertainSpeechSnr - 1.0f), 1.0f - localPresence);
}

// CBeamPostFilter.

CBeamPostFilter::CBeamPostFilter(float windowMs, float frameMs, LONG rate)
    : CSpectralGainEstimator(windowMs, rate),
      beam_(1, windowMs, frameMs, rate),
      reference_(1, windowMs, frameMs, rate),
      band500_(BinOf(500.0f, windowMs)),
      band3000_(std::min(BinOf(3000.0f, windowMs), bins_)) {
  if (!IsValid() || !beam_.IsValid() || !reference_.IsValid() ||
      !arrays_.Allocate(std::size_t(4 * bins_), kBrrcTag)) {
    Invalidate();
    return;
  }
  CVoipArrayCursor<float> cursor(arrays_);
  cursor.Take(bins_, {&localPresence_, &presence_, &gainWork_, &smoothedGain_});
  dsp::Set(1.0f, smoothedGain_, std::size_t(bins_));
  dsp::Set(1.0f, gainWork_, std::size_t(bins_));
  SetDefaults();
}

void CBeamPostFilter::SetDefaults() {
  thresholds_ = kDefaultThresholds;
  mode_ = 0;
  dsp::Set(1.0f, presence_, std::size_t(bins_));
}

void CBeamPostFilter::Reset() {
  if (presence_) SetDefaults();
  CSpectralGainEstimator::Reset();
}

void CBeamPostFilter::SetThresholds(float omegaLow, float omegaHigh, float presence) {
  thresholds_ = {omegaLow, omegaHigh, presence};
}

void CBeamPostFilter::SetSmoothing(LONG halfWidth, float base, float presenceSmoothing) {
  beam_.SetSmoothing(halfWidth, base, presenceSmoothing);
  reference_.SetSmoothing(halfWidth, base, presenceSmoothing);
  if (!beam_.IsValid() || !reference_.IsValid()) Invalidate();
}

void CBeamPostFilter::UpdateNoise(const float* output, const float* reference) {
  beam_.ProcessSpectrum(output, nullptr);
  reference_.ProcessSpectrum(reference, nullptr);
  const float *sy = beam_.Smoothed(), *my = beam_.Noise();
  const float *su = reference_.Smoothed(), *mu = reference_.Noise();
  for (LONG k = 0; k < bins_; ++k)
    localPresence_[k] = BeamLocalPresence(sy[k], my[k], su[k], mu[k], thresholds_);

  // The frame holds speech when enough of the speech band shows it; q is the speech absence.
  float* q = presence_;
  const float meanPresence =
      band3000_ > band500_ ? dsp::Mean(localPresence_ + band500_, std::size_t(band3000_ - band500_)) : 0.0f;
  if (meanPresence <= thresholds_.presence) {
    dsp::Set(1.0f, q, std::size_t(bins_));
  } else {
    for (LONG k = 0; k < bins_; ++k)
      q[k] = BeamSpeechAbsence(output[k] / std::max(my[k], kFloor), localPresence_[k], mode_);
  }

  // Speech presence from the absence and this frame's SNRs, then the noise held while speech is present.
  const float *xi = PriorSnr(), *gamma = PosteriorSnr();
  float* v = gainWork_;
  for (LONG k = 0; k < bins_; ++k) v[k] = -xi[k] * gamma[k] / (1.0f + xi[k]);
  dsp::ExpInPlace(v, std::size_t(bins_));
  for (LONG k = 0; k < bins_; ++k) {
    const float absence = q[k];
    // The array changes meaning here from absence to presence, which is what GetGains reads.
    // Absence 1 gives 0 and absence 0 gives 1; the floor prevents 0 / 0 when v underflows.
    q[k] = (1.0f - absence) / std::max((1.0f + xi[k]) * absence * v[k] + (1.0f - absence), kFloor);
    // Presence 1 makes a equal 1 and freezes the noise; presence 0 makes it 0.85, so 0.15 of 1.47
    // times the output power comes in.
    const float a = kNoiseSmoothing + (1.0f - kNoiseSmoothing) * q[k];
    noise_[k] = a * noise_[k] + (1.0f - a) * kNoiseOverestimation * output[k];
  }
}

void CBeamPostFilter::GetGains(float* out) {
  const std::size_t b = std::size_t(bins_);
  // Forms gainFloor_ * (G / gainFloor_)^p, which is G at full presence and the floor at none. With
  // G 0.4, floor 0.1 and p 0.5 that is 0.2, and averaging with a previous 1 gives 0.6. Each call
  // advances that average, so one call per frame is expected.
  dsp::Scale(Gain(), 1.0f / gainFloor_, gainWork_, b);
  dsp::PowerInPlace(presence_, gainWork_, b);
  for (LONG k = 0; k < bins_; ++k) {
    smoothedGain_[k] = (gainFloor_ * gainWork_[k] + smoothedGain_[k]) * 0.5f;
    out[k] = smoothedGain_[k];
  }
}

// CBeamPostFilterStage.

CBeamPostFilterStage::CBeamPostFilterStage(float windowMs, float frameMs, LONG rate, LONG hop)
    : postFilter_(windowMs, frameMs, rate), hop_(hop), length_(2 * hop) {
  const LONG bins = length_ / 2 + 1;
  // Process indexes bins 0 to length_ / 2, so the post-filter must have hop + 1 of them, 129 for a
  // hop of 128. After a failure the buffers stay null, and Process may run only if IsValid is
  // true.
  if (!postFilter_.IsValid() || postFilter_.Bins() != bins ||
      !arrays_.Allocate(std::size_t(3 * length_ + 2 * hop_ + 2 * bins), kBrrcTag))
    return;
  CVoipArrayCursor<float> cursor(arrays_);
  taper_ = cursor.Take(length_);
  re_ = cursor.Take(length_);
  im_ = cursor.Take(length_);
  previous_ = cursor.Take(hop_);
  tail_ = cursor.Take(hop_);
  power_ = cursor.Take(bins);
  gains_ = cursor.Take(bins);
  VoipTaperWindow(taper_, hop_, length_);
  valid_ = true;
}

void CBeamPostFilterStage::Process(CVoipWorkspace& workspace, float* x, const float* referencePower) {
  VoipAnalyseFrame(workspace, taper_, previous_, x, hop_, length_, re_, im_, power_);
  postFilter_.ProcessSpectrum(power_, referencePower);
  postFilter_.GetGains(gains_);
  for (LONG k = 0; k <= length_ / 2; ++k) {
    re_[k] *= gains_[k];
    im_[k] *= gains_[k];
  }
  VoipSynthesiseFrame(workspace, taper_, re_, im_, hop_, length_, tail_, x);
}
