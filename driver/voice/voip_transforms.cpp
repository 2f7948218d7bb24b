/*
 * Carries frames of samples to spectra and back through a workspace owned by the caller. Sizes are
 * prepared first, and the transforms then look up their plan by order and share one work buffer.
 * Analysis keeps raw samples in its history while synthesis keeps windowed output in its tail, so
 * each stream needs its own pair and its frames in order.
 */
#include "driver/voice/voip_transforms.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace {

int OrderOf(LONG n) {
  // Rounds up to the next power of two; callers pass checked sizes, so 512 gives exactly 9.
  int order = 0;
  while ((LONG(1) << order) < n) ++order;
  return order;
}

}  // namespace

void VoipHannWindow(float* w, LONG n) {
  // Dividing by n + 1 keeps the end points above zero: n = 3 gives 0.5, 1, 0.5.
  for (LONG i = 0; i < n; ++i) w[i] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 1) / (n + 1)));
}

void VoipTaperWindow(float* w, LONG overlap, LONG n) {
  // A quarter turn spans the overlap, so the fall at k equals the cosine of the rise at k, which
  // makes their squares sum to 1.
  const double step = std::numbers::pi / (2.0 * overlap);
  for (LONG i = 0; i < overlap; ++i) w[i] = float(std::sin(step * (i + 1)));
  for (LONG i = overlap; i < n - overlap; ++i) w[i] = 1.0f;
  for (LONG k = 0; k < overlap; ++k) w[n - overlap + k] = float(std::sin(step * (overlap - 1 - k)));
}

CVoipWorkspace::~CVoipWorkspace() {
  for (dsp::ComplexFft* fft : transforms_) dsp::DestroyComplexFft(fft);
}

bool CVoipWorkspace::IsTransformSize(LONG n) {
  return n >= (LONG(1) << dsp::kFftMinOrder) && n <= (LONG(1) << dsp::kFftMaxOrder) && (n & (n - 1)) == 0;
}

bool CVoipWorkspace::PrepareTransform(LONG n) {
  if (!IsTransformSize(n)) return false;
  const int order = OrderOf(n);
  dsp::ComplexFft*& fft = transforms_[order - dsp::kFftMinOrder];
  if (!fft) fft = dsp::CreateComplexFft(order);
  if (!fft) return false;
  // The buffer only grows, to fit the largest size prepared; nothing in it has to survive between
  // transforms.
  if (transformWork_.Count() < dsp::FftWorkLength(fft))
    return transformWork_.Allocate(dsp::FftWorkLength(fft), kVoipTag);
  return true;
}

bool CVoipWorkspace::PrepareScratch(LONG n) {
  if (n <= scratchLength_) return true;
  // Cleared first so that a failed allocation leaves the getters returning null for positive
  // lengths.
  scratchLength_ = 0;
  if (!scratch_.Allocate(3 * std::size_t(n), kVoipTag) ||
      !indexScratch_.Allocate(3 * std::size_t(n), kIppfTag))
    return false;
  scratchLength_ = n;
  return true;
}

float* CVoipWorkspace::Scratch(LONG n) { return n <= scratchLength_ ? scratch_.Data() : nullptr; }

ULONG* CVoipWorkspace::IndexScratch(LONG n) { return n <= scratchLength_ ? indexScratch_.Data() : nullptr; }

const dsp::ComplexFft* CVoipWorkspace::Find(LONG n) const {
  return IsTransformSize(n) ? transforms_[OrderOf(n) - dsp::kFftMinOrder] : nullptr;
}

void CVoipWorkspace::ForwardTransform(float* re, float* im, LONG n) {
  const dsp::ComplexFft* fft = Find(n);
  if (!fft) return;
  for (LONG i = 0; i < n; ++i) im[i] = 0.0f;
  dsp::ForwardFft(fft, re, im, re, im, transformWork_.Data());
  // For real input, conjugating the result turns the kernel's negative exponent into the positive
  // one used here.
  for (LONG i = 0; i < n; ++i) im[i] = -im[i];
}

void CVoipWorkspace::InverseTransform(float* re, float* im, LONG n) {
  const dsp::ComplexFft* fft = Find(n);
  if (!fft) return;
  // With the parts exchanged on the way in and out the forward kernel runs conjugated; reversing the
  // order of the results then gives the inverse kernel.
  dsp::ForwardFft(fft, im, re, im, re, transformWork_.Data());
  const float scale = 1.0f / float(n);
  for (LONG i = 0; i < n; ++i) {
    re[i] *= scale;
    im[i] *= -scale;
  }
  // Index 0 is its own mirror and stays put. Only the real part is reordered, so the imaginary
  // part is not usable output.
  for (LONG i = 1, j = n - 1; i < j; ++i, --j) std::swap(re[i], re[j]);
}

void VoipAnalyseFrame(CVoipWorkspace& workspace, const float* taper, float* history, const float* samples,
                      LONG hop, LONG n, float* re, float* im, float* power) {
  const LONG overlap = n - hop;
  std::copy(history, history + overlap, re);
  std::copy(samples, samples + hop, re + overlap);
  // Saved before the taper is applied, because the next frame windows these samples afresh at
  // another position.
  std::copy(re + hop, re + n, history);
  for (LONG i = 0; i < n; ++i) re[i] *= taper[i];
  workspace.ForwardTransform(re, im, n);
  for (LONG k = 0; k <= n / 2; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
}

void VoipSynthesiseFrame(CVoipWorkspace& workspace, const float* taper, float* re, float* im, LONG hop,
                         LONG n, float* tail, float* out) {
  const LONG overlap = n - hop;
  // Conjugate symmetry makes the inverse real, so callers need to change only bins 0 to n/2.
  for (LONG k = n / 2 + 1; k < n; ++k) {
    re[k] = re[n - k];
    im[k] = -im[n - k];
  }
  workspace.InverseTransform(re, im, n);
  for (LONG i = 0; i < n; ++i) re[i] *= taper[i];
  for (LONG i = 0; i < overlap && i < hop; ++i) out[i] = re[i] + tail[i];
  for (LONG i = overlap; i < hop; ++i) out[i] = re[i];
  // Stored last, since the sums above still need the previous frame's tail.
  std::copy(re + hop, re + n, tail);
}
