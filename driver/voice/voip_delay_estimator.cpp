/*
 * Estimates the delay between two signals from overlapping frames, one new hop per call. Each call
 * updates the input histories and the smoothed spectra, so a hop must be passed once and in order.
 * The weighted cross-spectrum is built in the arrays that the inverse transform then overwrites
 * with the correlation, whose peak is the lag.
 */
#include "driver/voice/voip_delay_estimator.h"

#include <algorithm>
#include <cmath>

#include "platform/dsp/vector_ops.h"

namespace {

constexpr float kFrameMs = 32.0f;
constexpr float kBandLowHz = 500.0f, kBandHighHz = 3000.0f;
constexpr float kOldWeight = 0.45f;  // of the smoothed spectra, per estimate

LONG BinOf(LONG n, float hz, LONG rate) { return LONG(float(n) * hz / float(rate) + 0.5f); }

}  // namespace

CGccDelayEstimator::CGccDelayEstimator(LONG rate, float fullScale, CVoipWorkspace& workspace)
    : workspace_(workspace),
      n_(LONG(float(rate) * kFrameMs / 1000.0f + 0.5f)),
      bins_(n_ / 2 + 1),
      bandLow_(BinOf(n_, kBandLowHz, rate)),
      bandHigh_(std::min(BinOf(n_, kBandHighHz, rate), bins_)),
      floor_(fullScale * fullScale * 1e-5f) {
  if (!workspace_.PrepareTransform(n_)) return;
  const std::size_t n = std::size_t(n_), k = std::size_t(bins_);
  // The cursor below hands out exactly this block: nine arrays of n values and four of k.
  if (!block_.Allocate(9 * n + 4 * k, kGccTag) || !kept_.Allocate(k, kGccTag)) return;
  CVoipArrayCursor<float> cursor(block_);
  cursor.Take(n, {&weightedRe_, &weightedIm_, &frame1_, &frame2_, &imag1_, &imag2_, &window_, &history1_,
                  &history2_});
  cursor.Take(k, {&s11_, &s22_, &s12Re_, &s12Im_});
  VoipTaperWindow(window_, n_ / 2, n_);
  valid_ = true;
}

float CGccDelayEstimator::Estimate(const float* x1, const float* x2) {
  const LONG n = n_, hop = n_ / 2;
  dsp::Copy(x1, history1_ + hop, std::size_t(hop));
  dsp::Copy(x2, history2_ + hop, std::size_t(hop));
  dsp::Multiply(history1_, window_, frame1_, std::size_t(n));
  dsp::Multiply(history2_, window_, frame2_, std::size_t(n));
  workspace_.ForwardTransform(frame1_, imag1_, n);
  workspace_.ForwardTransform(frame2_, imag2_, n);

  // Only the band counts: everything else of the weighted spectrum is zero.
  dsp::Zero(weightedRe_, std::size_t(n));
  dsp::Zero(weightedIm_, std::size_t(n));
  constexpr float kNewWeight = 1.0f - kOldWeight;
  for (LONG k = bandLow_; k < bandHigh_; ++k) {
    const float re1 = frame1_[k], im1 = imag1_[k], re2 = frame2_[k], im2 = imag2_[k];
    s11_[k] = kOldWeight * s11_[k] + kNewWeight * (re1 * re1 + im1 * im1);
    s22_[k] = kOldWeight * s22_[k] + kNewWeight * (re2 * re2 + im2 * im2);
    s12Re_[k] = kOldWeight * s12Re_[k] + kNewWeight * (re1 * re2 + im1 * im2);
    // This is the conjugate of input 1 times input 2, so a late input 2 peaks at a positive lag.
    s12Im_[k] = kOldWeight * s12Im_[k] + kNewWeight * (re1 * im2 - im1 * re2);
    // The floor avoids division by zero and draws the weight of near-silent bins toward 0.
    const float d = std::max(std::sqrt(s11_[k] * s22_[k]), floor_);
    weightedRe_[k] = s12Re_[k] / d;
    weightedIm_[k] = s12Im_[k] / d;
    // Saved now, because the inverse transform runs in place over weightedRe_.
    kept_[k] = weightedRe_[k];
  }
  dsp::Copy(history1_ + hop, history1_, std::size_t(hop));
  dsp::Copy(history2_ + hop, history2_, std::size_t(hop));

  // The conjugate-symmetric rest, so that the correlation comes back real: r[m] at circular lag m.
  for (LONG i = bins_; i < n; ++i) {
    weightedRe_[i] = weightedRe_[n - i];
    weightedIm_[i] = -weightedIm_[n - i];
  }
  workspace_.InverseTransform(weightedRe_, weightedIm_, n);
  const float* r = weightedRe_;
  const LONG b = LONG(std::max_element(r, r + n) - r);  // the first of equal peaks
  // The upper half of the circular lags is negative: for n = 512, 255 stays 255, 256 becomes -256
  // and 511 becomes -1.
  float lag = float(b < bins_ - 1 ? b : b - n);
  const float a = r[b], c = r[b == 0 ? n - 1 : b - 1], e = r[b == n - 1 ? 0 : b + 1];
  const float den = e + c - 2.0f * a;
  // Moves toward the larger neighbour: c = 0.5, a = 1, e = 0.7 gives 0.5 * -0.2 / -0.8 = 0.125. A
  // flat top, as in silence, has no usable curvature and keeps the whole lag.
  if (std::fabs(den) > 1e-5f) lag += 0.5f * (c - e) / den;
  lastLag_ = lag;
  return lag;
}
