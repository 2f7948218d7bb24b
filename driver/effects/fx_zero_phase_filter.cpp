/*
 * Runs each block through the first section, reverses it together with the carried history, runs
 * the second section over that stretch and reads the result backwards, so the two phase shifts
 * cancel. The newest `history` samples serve only as run-up for the backward pass and come out
 * with later blocks.
 */
#include "driver/effects/fx_zero_phase_filter.h"

#include "platform/dsp/vector_ops.h"

CFxZeroPhaseFilter* CFxZeroPhaseFilter::Create(LONG history) {
  if (history < 0) return nullptr;
  auto* buffers = static_cast<float*>(FxAlloc(sizeof(float) * 3 * size_t(history + kMaxBlock)));
  if (!buffers) return nullptr;
  auto* filter = new CFxZeroPhaseFilter(history, buffers);
  if (!filter) {
    // The filter does not own the buffers yet; once it is built, deleting it frees them.
    FxFree(buffers);
    return nullptr;
  }
  if (!filter->forward_.Create(nullptr, 0, nullptr, 0) || !filter->backward_.Create(nullptr, 0, nullptr, 0)) {
    delete filter;
    return nullptr;
  }
  filter->Reset();
  return filter;
}

CFxZeroPhaseFilter::CFxZeroPhaseFilter(LONG history, float* buffers)
    : capacity_(history + kMaxBlock),
      history_(history),
      x_(buffers),
      y_(buffers + capacity_),
      z_(buffers + 2 * capacity_) {}

CFxZeroPhaseFilter::~CFxZeroPhaseFilter() { FxFree(x_); }

bool CFxZeroPhaseFilter::SetCoefficients(const float* numerator, LONG nb, const float* denominator, LONG na) {
  bool made =
      forward_.Create(numerator, nb, denominator, na) && backward_.Create(numerator, nb, denominator, na);
  // One section may already hold the new filter when the other failed, so both go back to passing
  // through.
  if (!made) {
    forward_.Create(nullptr, 0, nullptr, 0);
    backward_.Create(nullptr, 0, nullptr, 0);
  }
  return made;
}

void CFxZeroPhaseFilter::ReplaceCoefficients(const float* numerator, LONG nb, const float* denominator,
                                             LONG na) {
  forward_.SetCoefficients(numerator, nb, denominator, na);
  backward_.SetCoefficients(numerator, nb, denominator, na);
  Reset();
}

void CFxZeroPhaseFilter::Reset() {
  dsp::Zero(x_, size_t(3 * capacity_));
  forward_.Reset();
  backward_.Reset();
}

void CFxZeroPhaseFilter::Process(float* out, const float* in, LONG n) {
  if (n <= 0) return;
  if (n > kMaxBlock) n = kMaxBlock;
  const LONG span = history_ + n;
  forward_.Process(x_ + history_, in, n);
  for (LONG k = 0; k < span; ++k) y_[k] = x_[span - 1 - k];
  // The backward section carries its state over from the previous block rather than starting afresh.
  backward_.Process(z_, y_, span);
  // With history 256 and n 128, span is 384 and out[0] is z[383], the filtered x[0], which went in
  // 256 samples earlier.
  for (LONG k = 0; k < n; ++k) out[k] = z_[span - 1 - k];
  // The two ranges overlap when n is smaller than the history.
  dsp::Move(x_ + n, x_, size_t(history_));
}
