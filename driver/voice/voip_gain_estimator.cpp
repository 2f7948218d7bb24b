/*
 * Turns one power spectrum per frame into suppression gains per bin, in two layers. The base seeds
 * its noise from the first frame after a reset; on later frames it forms the SNRs against the
 * noise left by the frame before, then the gain, and runs the noise update last. The derived
 * estimator keeps that order but supplies the noise step, driven by minima of the smoothed power,
 * and blends gain and floor by speech presence on output. Both layers share one scratch block, so
 * its contents last only until the next step that writes there.
 */
#include "driver/voice/voip_gain_estimator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "driver/voice/voip_fast_math.h"
#include "platform/dsp/lanes.h"
#include "platform/dsp/setup.h"
#include "platform/dsp/vector_math.h"
#include "platform/dsp/vector_ops.h"

namespace {

// Lower limit applied before a logarithm is taken, which would not be finite at zero.
constexpr float kSmallestArgument = 1e-5f;
constexpr float kNoiseFloor = 1e-5f;

LONG LengthOf(float windowMs, LONG rate) { return LONG(float(rate) * windowMs / 1000.0f + 0.5f); }

// Bin of a frequency for a window of windowMs.
LONG BinOf(float hertz, float windowMs) { return LONG(hertz * windowMs / 1000.0f + 0.5f); }

// Per-bin loops whose choices between computed values the compiler would keep as branches: `body` runs
// on eight bins at a time in a vector type, then on the rest one by one, with the same expressions.
using dsp::Lanes8;
using dsp::LoadLanes;
using dsp::StoreLanes;

template <class Body>
void InVectors(LONG n, const Body& body) {
  dsp::RunWidest([&] {
    LONG k = 0;
    // The bound keeps vector loads inside the arrays: 161 bins take 20 vector steps and one scalar
    // step. Bodies must not depend on neighbouring bins, as eight are loaded before any is stored.
    for (; k + 8 <= n; k += 8) body.template operator()<Lanes8>(k);
    for (; k < n; ++k) body.template operator()<float>(k);
  });
}

}  // namespace

void SpectralExpIntegral(const float* v, float* e1, float* scratch, LONG n) {
  constexpr float kLog10OfE = 0.434294482f, kLnOf10 = 2.30258509f;
  float* logarithm = scratch;
  dsp::RunWidest([&] {
    for (LONG k = 0; k < n; ++k) logarithm[k] = std::max(v[k], kSmallestArgument);
  });
  VoipLnInPlace(logarithm, n);
  InVectors(n, [&]<class T>(LONG k) {
    T value, l;
    LoadLanes(value, v + k);
    LoadLanes(l, logarithm + k);
    // From the natural to the decimal logarithm, in which the two lower formulas are written.
    l *= kLog10OfE;
    // Above 1 the value is the power of ten of this exponent, taken below.
    const T power = -0.52f * value - 0.26f;
    // The test l < -1 is v < 0.1. For v = 0.01, l is -2 and the result 4.62 - 0.6 = 4.02.
    const T below = l < -1.0f ? -2.31f * l - 0.6f : 0.166f - 1.544f * l;
    StoreLanes(e1 + k, value > 1.0f ? power : below);
    // Bins at or below 1 get exponent 0, so the exponential can run over the whole array; the last
    // pass ignores the 1 it gives them. For v = 2 the exponent is -1.3 and the result about 0.05.
    StoreLanes(logarithm + k, value > 1.0f ? power * kLnOf10 : 0.0f);
  });
  VoipExpInPlace(logarithm, n);
  InVectors(n, [&]<class T>(LONG k) {
    T value, exponential, e;
    LoadLanes(value, v + k);
    LoadLanes(exponential, logarithm + k);
    LoadLanes(e, e1 + k);
    StoreLanes(e1 + k, value > 1.0f ? exponential : e);
  });
}

// CSpectralGainEstimator.

CSpectralGainEstimator::CSpectralGainEstimator(float windowMs, LONG rate)
    : length_(LengthOf(windowMs, rate)), bins_(length_ / 2 + 1) {
  // Seven arrays of bins: four of state and three of scratch. On failure valid_ stays false and
  // ProcessSpectrum does nothing.
  if (length_ < 2 || !arrays_.Allocate(std::size_t(7 * bins_), kGausTag)) return;
  CVoipArrayCursor<float> cursor(arrays_);
  cursor.Take(bins_, {&posteriorSnr_, &priorSnr_, &gain_, &noise_});
  scratch_ = cursor.Take(3 * bins_);
  valid_ = true;
  CSpectralGainEstimator::Reset();
}

// The noise is left as it is, because the next frame goes through InitFrame, which overwrites it.
// Until a later frame updates the gain it stays 1.
void CSpectralGainEstimator::Reset() {
  if (!arrays_.Data()) return;
  const std::size_t b = std::size_t(bins_);
  dsp::Set(1.0f, posteriorSnr_, b);
  dsp::Zero(priorSnr_, b);
  dsp::Set(1.0f, gain_, b);
  framesToInitialise_ = 1;
  alpha_ = 0.92f;
  gainFloor_ = 0.1f;
}

void CSpectralGainEstimator::ProcessSpectrum(const float* power, const float* auxiliary) {
  if (!valid_) return;
  if (framesToInitialise_ >= 1) {
    InitFrame(power, auxiliary);
    --framesToInitialise_;
    return;
  }
  // The SNRs need the previous frame's gain and noise, so they come before both updates; the gain
  // in turn needs the new SNRs.
  UpdateSnr(power, auxiliary);
  UpdateGain();
  UpdateNoise(power, auxiliary);
}

void CSpectralGainEstimator::InitFrame(const float* power, const float*) {
  dsp::Copy(power, noise_, std::size_t(bins_));
}

void CSpectralGainEstimator::UpdateSnr(const float* power, const float*) {
  dsp::RunWidest([&] {
    for (LONG k = 0; k < bins_; ++k) {
      const float gamma = power[k] / std::max(noise_[k], kNoiseFloor);
      // posteriorSnr_ still holds the previous frame's value here and is replaced only afterwards.
      // With gain 0.5, previous posterior 4 and gamma 3 the result is 0.92 x 0.25 x 4 + 0.08 x 2 =
      // 1.08.
      priorSnr_[k] =
          alpha_ * gain_[k] * gain_[k] * posteriorSnr_[k] + (1.0f - alpha_) * std::max(gamma - 1.0f, 0.0f);
      posteriorSnr_[k] = gamma;
    }
  });
}

void CSpectralGainEstimator::UpdateGain() {
  const std::size_t b = std::size_t(bins_);
  float* v = scratch_;
  float* rho = scratch_ + bins_;
  dsp::RunWidest([&] {
    for (LONG k = 0; k < bins_; ++k) {
      rho[k] = priorSnr_[k] / (1.0f + priorSnr_[k]);
      v[k] = rho[k] * posteriorSnr_[k];
    }
  });
  // gain_ first holds the integral, then its halved exponential, and becomes the gain with the
  // product by rho. Prior 1 and posterior 4 give rho 0.5, v 2 and a gain of 0.5 x exp(0.025),
  // about 0.51.
  SpectralExpIntegral(v, gain_, scratch_ + 2 * bins_, bins_);
  dsp::Scale(gain_, 0.5f, gain_, b);
  VoipExpInPlace(gain_, bins_);
  dsp::MultiplyInPlace(rho, gain_, b);
}

// The floor applies to the copy handed out only; the next UpdateSnr works with the unfloored gain.
void CSpectralGainEstimator::GetGains(float* out) {
  for (LONG k = 0; k < bins_; ++k) out[k] = std::max(gain_[k], gainFloor_);
}

// CMcraNoiseEstimator.

CMcraNoiseEstimator::CMcraNoiseEstimator(LONG estimatorOnly, float windowMs, float frameMs, LONG rate)
    : CSpectralGainEstimator(windowMs, rate),
      estimatorOnly_(estimatorOnly),
      windowMs_(windowMs),
      frameMs_(frameMs),
      powerSmoothing_(std::max(1.0f - frameMs / 64.0f, 0.2f)),
      subWindowFrames_(std::max(LONG(192.0f / frameMs), LONG(1))) {
  if (!IsValid()) return;
  // This arrays_ is separate from the base's private one. Of its twelve arrays, the last eight are
  // the sub-window minima, addressed from subWindowMinima_ in steps of bins_.
  if (!arrays_.Allocate(std::size_t((4 + kSubWindows) * bins_), kConfTag)) {
    Invalidate();
    return;
  }
  CVoipArrayCursor<float> cursor(arrays_);
  cursor.Take(bins_, {&smoothed_, &minimum_, &presence_, &threshold_, &subWindowMinima_});
  if (!BuildKernel()) {
    Invalidate();
    return;
  }
  CMcraNoiseEstimator::Reset();
}

bool CMcraNoiseEstimator::BuildKernel() {
  const LONG taps = halfWidth_ > 0 ? 2 * halfWidth_ + 1 : 1;
  // A kernel that shrinks reuses the larger array, so Count may exceed the taps in use.
  if (kernel_.Count() < std::size_t(taps) && !kernel_.Allocate(std::size_t(taps), kConfTag)) return false;
  if (halfWidth_ <= 0) {
    kernel_[0] = 1.0f;
    return true;
  }
  float sum = 0.0f;
  for (LONG j = 1; j <= taps; ++j) {
    // A raised cosine without its zero end points: half width 1 gives 0.5, 1, 0.5, which the
    // scaling to unit sum turns into 0.25, 0.5, 0.25.
    const float weight = float((1.0 - std::cos(std::numbers::pi * j / (halfWidth_ + 1))) / 2.0);
    kernel_[std::size_t(j - 1)] = weight;
    sum += weight;
  }
  dsp::Scale(kernel_.Data(), 1.0f / sum, kernel_.Data(), std::size_t(taps));
  return true;
}

void CMcraNoiseEstimator::SetSmoothing(LONG halfWidth, float base, float presenceSmoothing) {
  powerSmoothing_ = std::max(1.0f - frameMs_ / base, 0.2f);
  presenceSmoothing_ = presenceSmoothing;
  // The kernel depends on the half width alone, so other changes need no rebuild.
  if (halfWidth == halfWidth_) return;
  halfWidth_ = halfWidth;
  if (!BuildKernel()) Invalidate();
}

void CMcraNoiseEstimator::Reset() {
  if (!arrays_.Data() || !BuildKernel()) return;
  const LONG k1000 = BinOf(1000.0f, windowMs_), k3000 = BinOf(3000.0f, windowMs_);
  for (LONG k = 0; k < bins_; ++k) {
    // With a 20 ms window the ramp runs from bin 20 to bin 60, and bin 40 gets 2 + 3 x 20 / 40 =
    // 3.5.
    threshold_[k] = k < k1000   ? 2.0f
                    : k < k3000 ? 2.0f + 3.0f * float(k - k1000) / float(k3000 - k1000)
                                : 5.0f;
  }
  frameCounter_ = 0;
  subWindow_ = 0;
  // Full presence makes GetGains return the gain itself until the first noise update.
  dsp::Set(1.0f, presence_, std::size_t(bins_));
  CSpectralGainEstimator::Reset();
}

void CMcraNoiseEstimator::SmoothOverFrequency(const float* power, float* out) const {
  const LONG w = std::max(halfWidth_, LONG(0));
  const float* kernel = kernel_.Data();
  // Too few bins for even one full kernel: the spectrum passes unsmoothed, as the w bins at each
  // edge do below.
  if (bins_ <= 2 * w) {
    dsp::Copy(power, out, std::size_t(bins_));
    return;
  }
  for (LONG k = 0; k < w; ++k) {
    out[k] = power[k];
    out[bins_ - 1 - k] = power[bins_ - 1 - k];
  }
  // Tap by tap over all bins, each bin's sum still taken in tap order: the loops run in vectors.
  dsp::RunWidest([&] {
    for (LONG k = w; k < bins_ - w; ++k) out[k] = 0.0f;
    for (LONG j = 0; j <= 2 * w; ++j)
      for (LONG k = w; k < bins_ - w; ++k) out[k] += kernel[j] * power[k - w + j];
  });
}

void CMcraNoiseEstimator::InitFrame(const float* power, const float* auxiliary) {
  const std::size_t b = std::size_t(bins_);
  SmoothOverFrequency(power, smoothed_);
  dsp::Copy(smoothed_, minimum_, b);
  // Seeds the first sub-window only; each other one is set to kUnfilledMinimum when its turn
  // comes.
  dsp::Copy(smoothed_, subWindowMinima_, b);
  frameCounter_ = 1;
  subWindow_ = 0;
  CSpectralGainEstimator::InitFrame(power, auxiliary);
}

void CMcraNoiseEstimator::UpdateSnr(const float* power, const float* auxiliary) {
  if (!estimatorOnly_) CSpectralGainEstimator::UpdateSnr(power, auxiliary);
}

void CMcraNoiseEstimator::UpdateGain() {
  if (!estimatorOnly_) CSpectralGainEstimator::UpdateGain();
}

void CMcraNoiseEstimator::UpdateNoise(const float* power, const float* auxiliary) {
  const std::size_t b = std::size_t(bins_);
  // The base's v and rho lie here too, but UpdateGain has finished with them by now.
  float* local = Scratch();
  SmoothOverFrequency(power, local);
  const float as = powerSmoothing_;
  float* current = subWindowMinima_ + subWindow_ * bins_;
  dsp::RunWidest([&] {
    for (LONG k = 0; k < bins_; ++k) {
      smoothed_[k] = as * smoothed_[k] + (1.0f - as) * local[k];
      minimum_[k] = std::min(minimum_[k], smoothed_[k]);
      current[k] = std::min(current[k], smoothed_[k]);
    }
  });

  ++frameCounter_;
  // With 10 ms frames a sub-window is 19 frames, and the initialising frame counts as the first.
  if (frameCounter_ % subWindowFrames_ == 0) {
    ++subWindow_;
    // Until every sub-window has been filled once only the filled ones take part.
    const LONG filled = frameCounter_ > kSubWindows * subWindowFrames_ ? kSubWindows : subWindow_;
    // Rebuilding from the sub-windows lets the minimum rise again, since the running minimum above
    // can only fall.
    dsp::Copy(subWindowMinima_, minimum_, b);
    for (LONG u = 1; u < filled; ++u) dsp::Minimum(minimum_, subWindowMinima_ + u * bins_, minimum_, b);
    if (subWindow_ >= kSubWindows) subWindow_ = 0;
    // This must follow the merge, because it discards the oldest sub-window's minima. The huge
    // value makes the next frame's smoothed power the first minimum.
    dsp::Set(kUnfilledMinimum, subWindowMinima_ + subWindow_ * bins_, b);
  }

  const float ap = presenceSmoothing_, ad = noiseSmoothing_;
  InVectors(bins_, [&]<class T>(LONG k) {
    T minimum, smoothed, threshold, presence, noise, input;
    LoadLanes(minimum, minimum_ + k);
    LoadLanes(smoothed, smoothed_ + k);
    LoadLanes(threshold, threshold_ + k);
    LoadLanes(presence, presence_ + k);
    LoadLanes(noise, noise_ + k);
    LoadLanes(input, power + k);
    const T floored = minimum < kNoiseFloor ? kNoiseFloor : minimum;  // std::max's choice
    // Presence slows the noise update: after one speech frame from presence 0 it is 0.7, so a =
    // 0.85 + 0.15 x 0.7 = 0.955, and at presence 1 the noise holds still.
    const T speech = smoothed / floored > threshold ? 1.0f : 0.0f;
    presence = (1.0f - ap) * speech + ap * presence;
    StoreLanes(presence_ + k, presence);
    const T a = ad + (1.0f - ad) * presence;
    StoreLanes(noise_ + k, a * noise + (1.0f - a) * input);
  });
  // The share goes into the stored noise, so the next frame's recursion starts from it.
  if (auxiliary && auxiliaryShare_ != 0.0f) dsp::AddScaled(auxiliary, auxiliaryShare_, noise_, b);
}

void CMcraNoiseEstimator::GetGains(float* out) {
  const std::size_t b = std::size_t(bins_);
  // (gain / floor) ^ presence x floor, the power through the logarithm (the gains are not negative).
  dsp::Scale(Gain(), 1.0f / gainFloor_, out, b);
  // Gain 0.4, floor 0.1 and presence 0.5 give 4^0.5 x 0.1 = 0.2. Presence 0 gives the floor; at
  // presence 1 a gain under the floor passes through, unlike in the base.
  for (LONG k = 0; k < bins_; ++k) out[k] = std::max(out[k], kSmallestArgument);
  VoipLnInPlace(out, bins_);
  dsp::MultiplyInPlace(presence_, out, b);
  VoipExpInPlace(out, bins_);
  dsp::Scale(out, gainFloor_, out, b);
}
