#include "driver/voice/voip_adaptive_fir.h"

#include <immintrin.h>

#include <cmath>

#include "platform/dsp/vector_math.h"
#include "platform/dsp/vector_ops.h"

CAdaptiveFir::CAdaptiveFir(LONG taps, ULONG poolTag) : tapCount_(taps) {
  if (taps < 1 || taps > kMaxTaps || !line_.Allocate(5 * std::size_t(taps), poolTag)) return;
  taps_ = line_.Data() + 4 * taps;
  compactionLimit_ = 3 * taps - 4;
  Reset();
}

void CAdaptiveFir::Reset() {
  pendingStart_ = nextStart_ = -1;
  dsp::Zero(line_.Data(), line_.Count());
  windowStart_ = 1;
  write_ = tapCount_;
  windowEnergy_ = 0.0f;
  output_ = 0.0f;
}

void CAdaptiveFir::Push(float x) {
  float* line = line_.Data();
  line[write_++] = x;
  // The sample just before the window left it at the last Advance.
  const float left = line[write_ - tapCount_ - 1];
  windowEnergy_ += x * x - left * left;
}

namespace {

// taps += step x pending (when there is one), then the product of each window with the new taps, each
// summed exactly as dsp::DotProduct sums: eight running sums side by side over the whole groups of
// eight, the rest in its own sum, which then takes the eight in order.
template <int Windows, bool withPending>
void TapPassOf(float* taps, const float* pending, float step, const float* const* windows, float* outputs,
               LONG count) {
  __m128 low[Windows], high[Windows];
  for (int w = 0; w < Windows; ++w) low[w] = high[w] = _mm_setzero_ps();
  const __m128 factor = _mm_set1_ps(step);
  LONG i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128 t0 = _mm_loadu_ps(taps + i), t1 = _mm_loadu_ps(taps + i + 4);
    if constexpr (withPending) {
      t0 = _mm_add_ps(t0, _mm_mul_ps(_mm_loadu_ps(pending + i), factor));
      t1 = _mm_add_ps(t1, _mm_mul_ps(_mm_loadu_ps(pending + i + 4), factor));
      _mm_storeu_ps(taps + i, t0);
      _mm_storeu_ps(taps + i + 4, t1);
    }
    for (int w = 0; w < Windows; ++w) {
      low[w] = _mm_add_ps(low[w], _mm_mul_ps(_mm_loadu_ps(windows[w] + i), t0));
      high[w] = _mm_add_ps(high[w], _mm_mul_ps(_mm_loadu_ps(windows[w] + i + 4), t1));
    }
  }
  float tails[Windows] = {};
  for (; i < count; ++i) {
    float t = taps[i];
    if constexpr (withPending) {
      t += pending[i] * step;
      taps[i] = t;
    }
    for (int w = 0; w < Windows; ++w) tails[w] += windows[w][i] * t;
  }
  for (int w = 0; w < Windows; ++w) {
    alignas(16) float lanes[8];
    _mm_store_ps(lanes, low[w]);
    _mm_store_ps(lanes + 4, high[w]);
    float sum = tails[w];
    for (float lane : lanes) sum += lane;
    outputs[w] = sum;
  }
}

template <int Windows>
void TapPass(float* taps, const float* pending, float step, const float* const* windows, float* outputs,
             LONG count) {
  if (pending)
    TapPassOf<Windows, true>(taps, pending, step, windows, outputs, count);
  else
    TapPassOf<Windows, false>(taps, pending, step, windows, outputs, count);
}

}  // namespace

float CAdaptiveFir::Output() {
  if (nextStart_ == windowStart_) {
    nextStart_ = -1;
    output_ = nextOutput_;
    return output_;
  }
  const float* windows[1] = {Window()};
  const float* pending = pendingStart_ >= 0 ? line_.Data() + pendingStart_ : nullptr;
  TapPass<1>(taps_, pending, pendingStep_, windows, &output_, tapCount_);
  pendingStart_ = -1;
  return output_;
}

float CAdaptiveFir::OutputWithNext(float next) {
  if (nextStart_ == windowStart_) return Output();
  // The next Push writes the same sample to the same place, just past the window.
  line_.Data()[write_] = next;
  const float* windows[2] = {Window(), Window() + 1};
  const float* pending = pendingStart_ >= 0 ? line_.Data() + pendingStart_ : nullptr;
  float outputs[2];
  TapPass<2>(taps_, pending, pendingStep_, windows, outputs, tapCount_);
  pendingStart_ = -1;
  output_ = outputs[0];
  nextOutput_ = outputs[1];
  nextStart_ = windowStart_ + 1;
  return output_;
}

// Left for the pass of the next sample, whose window is this one moved on by a sample.
float CAdaptiveFir::UpdateLater(float step) {
  Settle();
  nextStart_ = -1;
  pendingStep_ = step;
  pendingStart_ = windowStart_;
  output_ += step * windowEnergy_;
  return output_;
}

void CAdaptiveFir::Settle() {
  if (pendingStart_ < 0) return;
  dsp::AddScaled(line_.Data() + pendingStart_, pendingStep_, taps_, std::size_t(tapCount_));
  pendingStart_ = -1;
}

float CAdaptiveFir::Update(float step) {
  Settle();
  nextStart_ = -1;
  dsp::AddScaled(Window(), step, taps_, std::size_t(tapCount_));
  output_ += step * windowEnergy_;
  return output_;
}

void CAdaptiveFir::Advance() {
  ++windowStart_;
  if (windowStart_ < compactionLimit_) return;
  // Back to the start, with the sample before the window that the next Push takes out of the energy.
  const LONG distance = windowStart_ - 1;
  // That sample is also the window of an update left for later at this sample.
  if (pendingStart_ >= 0 && pendingStart_ < distance) Settle();
  dsp::Move(line_.Data() + distance, line_.Data(), std::size_t(tapCount_) + 1);
  if (pendingStart_ >= 0) pendingStart_ -= distance;
  if (nextStart_ >= 0) nextStart_ -= distance;
  windowStart_ = 1;
  write_ -= distance;
}

bool CAdaptiveFir::IsDiverging() const {
  const LONG half = tapCount_ / 2;
  float older = 0.0f, newer = 0.0f;
  for (LONG k = 0; k < half; ++k) {
    older += std::fabs(taps_[k]);
    newer += std::fabs(taps_[half + k]);
  }
  return older > 0.5f * newer;
}
