/*
 * Filters a signal one hop at a time by windowed overlap-add. Create checks the sizes and puts the
 * work arrays into a single block of floats; Process then runs Analyse on each input, gets gains
 * from the estimator and hands them to Synthesise. Input histories, the overlap tail and the
 * estimator's state carry over between hops, so hops must come in order.
 */
#include "driver/effects/fx_spectral_frame.h"

#include <algorithm>
#include <cmath>

#include "driver/effects/fx_spectral_fft.h"
#include "driver/effects/fx_vector_ops.h"
#include "platform/dsp/vector_ops.h"

namespace {

constexpr float kLowestDepthDb = 6.0f;
constexpr float kTwoInputDepthDb = 20.0f;

// Must equal the sum of the constructor's take() counts. For a transform of 512, window 384 and
// hop 256, the overlap is 128 and there are 257 bins: 384 + 2048 + 514 + 384 = 3330 floats.
LONG BlockFloats(LONG fftSize, LONG window, LONG hop) {
  const LONG overlap = window - hop;
  const LONG bins = fftSize / 2 + 1;
  return 3 * overlap + 4 * fftSize + 2 * bins + window;
}

}  // namespace

CFxSpectralFrame* CFxSpectralFrame::Create(LONG kind, LONG rate, LONG fftSize, LONG window, LONG hop,
                                           float fullScale) {
  // An overlap no longer than the hop puts a sample in at most two frames, meets FxMakeWindow's 2r
  // ≤ T and keeps Synthesise's middle count from going negative.
  if ((kind != kSingleInput && kind != kTwoInputs) || fftSize < 8 || (fftSize & (fftSize - 1)) != 0 ||
      window > fftSize || hop <= 0 || window <= hop || window - hop > hop)
    return nullptr;
  const LONG estimatorKind =
      kind == kTwoInputs ? CFxSpectralGain::kCentreExtractor : CFxSpectralGain::kNoiseSuppressor;
  CFxSpectralGain* estimator = CFxSpectralGain::Create(estimatorKind, fftSize, hop, rate, fullScale);
  if (!estimator) return nullptr;
  auto* block = static_cast<float*>(FxAlloc(sizeof(float) * size_t(BlockFloats(fftSize, window, hop))));
  if (!block) {
    delete estimator;
    return nullptr;
  }
  auto* frame = new CFxSpectralFrame(kind, fftSize, window, hop, estimator, block);
  // Until the frame exists nothing else owns the block and the estimator, so this exit releases
  // both.
  if (!frame) {
    FxFree(block);
    delete estimator;
    return nullptr;
  }
  frame->estimator_->SetFloor(frame->depthGain_);
  if (kind == kTwoInputs) frame->SetDepth(kTwoInputDepthDb);
  // Reset is what writes the window shape, so no hop can be processed before it.
  frame->Reset();
  return frame;
}

CFxSpectralFrame::CFxSpectralFrame(LONG kind, LONG fftSize, LONG window, LONG hop, CFxSpectralGain* estimator,
                                   float* block)
    : kind_(kind),
      fftSize_(fftSize),
      window_(window),
      hop_(hop),
      bins_(fftSize / 2 + 1),
      overlap_(window - hop),
      estimator_(estimator),
      block_(block) {
  float* next = block;
  auto take = [&next](LONG count) {
    float* part = next;
    next += count;
    return part;
  };
  power1_ = take(bins_);
  power2_ = take(bins_);
  windowShape_ = take(window_);
  re1_ = take(fftSize_);
  im1_ = take(fftSize_);
  re2_ = take(fftSize_);
  im2_ = take(fftSize_);
  tail_ = take(overlap_);
  history1_ = take(overlap_);
  history2_ = take(overlap_);
}

CFxSpectralFrame::~CFxSpectralFrame() {
  delete estimator_;
  FxFree(block_);
}

void CFxSpectralFrame::SetDepth(float depthDb) {
  depthGain_ = float(std::pow(10.0, -std::max(depthDb, kLowestDepthDb) / 20.0));
  estimator_->SetFloor(depthGain_);
}

void CFxSpectralFrame::Reset() {
  // This also wipes the window shape, which lies in the same block, so it has to be rebuilt
  // afterwards.
  dsp::Zero(block_, size_t(BlockFloats(fftSize_, window_, hop_)));
  // The rise covers the overlap with the previous frame, the fall the overlap with the next.
  FxMakeWindow(windowShape_, overlap_, window_);
  estimator_->Reset();
}

void CFxSpectralFrame::Analyse(const float* in, float* history, float* re, float* im, float* power) {
  dsp::Copy(history, re, size_t(overlap_));
  dsp::Copy(in, re + overlap_, size_t(hop_));
  dsp::Zero(re + window_, size_t(fftSize_ - window_));
  // Saved before windowing, because the next frame needs these samples unweighted.
  dsp::Copy(re + hop_, history, size_t(overlap_));
  dsp::MultiplyInPlace(windowShape_, re, size_t(window_));
  FxFftForward(re, im, fftSize_);
  FxPower(re, im, power, bins_);
}

void CFxSpectralFrame::Synthesise(float* out, const float* gain) {
  float* re = re1_;
  float* im = im1_;
  dsp::MultiplyInPlace(gain, re, size_t(bins_));
  dsp::MultiplyInPlace(gain, im, size_t(bins_));
  // A real signal's spectrum: the upper half mirrors the lower, conjugated.
  for (LONG k = bins_; k < fftSize_; ++k) {
    // With 8 points, bins 5, 6 and 7 take the conjugates of 3, 2 and 1.
    re[k] = re[fftSize_ - k];
    im[k] = -im[fftSize_ - k];
  }
  FxFftInverse(re, im, fftSize_);
  dsp::MultiplyInPlace(windowShape_, re, size_t(window_));
  dsp::Add(re, tail_, out, size_t(overlap_));
  // Copies nothing when the overlap equals the hop.
  dsp::Copy(re + overlap_, out + overlap_, size_t(hop_ - overlap_));
  // The old tail has been added to the output by now and may be overwritten.
  dsp::Copy(re + hop_, tail_, size_t(overlap_));
}

void CFxSpectralFrame::Process(float* out, const float* in1, const float* in2) {
  Analyse(in1, history1_, re1_, im1_, power1_);
  if (kind_ == kTwoInputs) Analyse(in2, history2_, re2_, im2_, power2_);
  Synthesise(out, estimator_->Analyse(power1_, power2_));
}

// The estimator is not called, so its smoothed state stands still during such hops.
void CFxSpectralFrame::ProcessWithGain(float* out, const float* in1, const float* in2, const float* gain) {
  Analyse(in1, history1_, re1_, im1_, power1_);
  if (kind_ == kTwoInputs) Analyse(in2, history2_, re2_, im2_, power2_);
  Synthesise(out, gain);
}
