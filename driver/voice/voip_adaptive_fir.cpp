#include "driver/voice/voip_adaptive_fir.h"

#include <cmath>

#include "platform/dsp/setup.h"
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

// Eight floats, one AVX register in the wide form, two SSE registers in the baseline form: lane by lane
// the same operations, so the same bits.
typedef float Lanes8 __attribute__((vector_size(32)));
typedef float UnalignedLanes8 __attribute__((vector_size(32), aligned(4), may_alias));

// taps += step x pending (when there is one), then the product of each window with the new taps. Each
// product runs 32 sums side by side (four independent chains of eight lanes, so that an addition need not
// wait for the one before) over the whole groups of 32, the first eight of them on over the further groups
// of eight, and the rest in a sum of its own.
template <int Windows, bool withPending>
[[gnu::always_inline]] inline void TapPassOf(float* taps, const float* pending, float step,
                                             const float* const* windows, float* outputs, LONG count) {
  const float* window[Windows];
  for (int w = 0; w < Windows; ++w) window[w] = windows[w];
  const Lanes8 factor = {step, step, step, step, step, step, step, step};
  const auto group = [&](LONG at, Lanes8(&sums)[Windows]) [[gnu::always_inline]] {
    Lanes8 t = *reinterpret_cast<const UnalignedLanes8*>(taps + at);
    if constexpr (withPending) {
      t = t + *reinterpret_cast<const UnalignedLanes8*>(pending + at) * factor;
      *reinterpret_cast<UnalignedLanes8*>(taps + at) = t;
    }
#pragma GCC unroll 2
    for (int w = 0; w < Windows; ++w)
      sums[w] = sums[w] + *reinterpret_cast<const UnalignedLanes8*>(window[w] + at) * t;
  };
  Lanes8 chain0[Windows] = {}, chain1[Windows] = {}, chain2[Windows] = {}, chain3[Windows] = {};
  LONG i = 0;
  for (; i + 32 <= count; i += 32) {
    group(i, chain0);
    group(i + 8, chain1);
    group(i + 16, chain2);
    group(i + 24, chain3);
  }
  for (; i + 8 <= count; i += 8) group(i, chain0);
  float tails[Windows] = {};
  for (; i < count; ++i) {
    float t = taps[i];
    if constexpr (withPending) {
      t += pending[i] * step;
      taps[i] = t;
    }
    for (int w = 0; w < Windows; ++w) tails[w] += window[w][i] * t;
  }
  // The chains in pairs, then lane j with lane j + 4, then the four pairwise, then the rest.
  for (int w = 0; w < Windows; ++w) {
    const Lanes8 v = (chain0[w] + chain1[w]) + (chain2[w] + chain3[w]);
    outputs[w] = (((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]))) + tails[w];
  }
}

template <int Windows>
void TapPass(float* taps, const float* pending, float step, const float* const* windows, float* outputs,
             LONG count) {
  dsp::RunWidest([&] {
    if (pending)
      TapPassOf<Windows, true>(taps, pending, step, windows, outputs, count);
    else
      TapPassOf<Windows, false>(taps, pending, step, windows, outputs, count);
  });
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
