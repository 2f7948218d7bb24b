#include "driver/voice/voip_adaptive_fir.h"

#include <cmath>

#include "platform/dsp/lanes.h"
#include "platform/dsp/setup.h"
#include "platform/dsp/vector_math.h"
#include "platform/dsp/vector_ops.h"

namespace {

// The line's length: room for the window to slide 3N + 1 samples and a block's further inputs, and the
// kBlock samples kept before it; the taps follow at a multiple of eight floats.
LONG LineLength(LONG taps) { return 4 * taps + 2 * CAdaptiveFir::kBlock; }
LONG TapsOffset(LONG taps) { return (LineLength(taps) + 7) & ~7; }

}  // namespace

CAdaptiveFir::CAdaptiveFir(LONG taps, ULONG poolTag) : tapCount_(taps) {
  if (taps < 1 || taps > kMaxTaps || !line_.Allocate(std::size_t(TapsOffset(taps) + taps), poolTag)) return;
  taps_ = line_.Data() + TapsOffset(taps);
  compactionLimit_ = 3 * taps + kBlock + 1;
  Reset();
}

void CAdaptiveFir::Reset() {
  dsp::Zero(line_.Data(), line_.Count());
  windowStart_ = kBlock;
  write_ = kBlock + tapCount_ - 1;
  windowEnergy_ = 0.0f;
  output_ = 0.0f;
  for (double& lag : lags_) lag = 0.0;
  lagsCurrent_ = true;
  for (float& step : updateSteps_) step = 0.0f;
  updatesPending_ = false;
}

void CAdaptiveFir::Push(float x) {
  Settle();
  float* line = line_.Data();
  line[write_++] = x;
  // The sample just before the window left it at the last Advance.
  const float left = line[write_ - tapCount_ - 1];
  windowEnergy_ += x * x - left * left;
  lagsCurrent_ = false;
}

namespace {

using dsp::Lanes8;
using dsp::UnalignedLanes8;

// The product of one window with the taps: 32 sums side by side (four independent chains of eight lanes,
// so that an addition need not wait for the one before) over the whole groups of 32, the first eight of
// them on over the further groups of eight, and the rest in a sum of its own.
[[gnu::always_inline]] inline float ProductOf(const float* taps, const float* window, LONG count) {
  Lanes8 chains[4] = {};
  LONG i = 0;
  for (; i + 32 <= count; i += 32)
    for (int c = 0; c < 4; ++c)
      chains[c] = chains[c] + *reinterpret_cast<const UnalignedLanes8*>(window + i + 8 * c) *
                                  *reinterpret_cast<const UnalignedLanes8*>(taps + i + 8 * c);
  for (; i + 8 <= count; i += 8)
    chains[0] = chains[0] + *reinterpret_cast<const UnalignedLanes8*>(window + i) *
                                *reinterpret_cast<const UnalignedLanes8*>(taps + i);
  float tail = 0.0f;
  for (; i < count; ++i) tail += window[i] * taps[i];
  // The chains in pairs, then lane j with lane j + 4, then the four pairwise, then the rest.
  const Lanes8 v = (chains[0] + chains[1]) + (chains[2] + chains[3]);
  return (((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]))) + tail;
}

// taps += the sum over p of steps[p] x the window at updated + p (a zero step adds nothing; the four
// increments summed pairwise, so that the additions need not wait on each other); then the product of
// each of `Windows` consecutive windows from `first` with the new taps, one chain of eight lanes each.
template <bool withUpdates, int Windows>
[[gnu::always_inline]] inline void BlockPassOf(float* taps, const float* updated, const float* steps,
                                               const float* first, float* outputs, LONG count) {
  static_assert(CAdaptiveFir::kBlock == 4);
  const Lanes8 factor[4] = {Lanes8{} + steps[0], Lanes8{} + steps[1], Lanes8{} + steps[2], Lanes8{} + steps[3]};
  const auto window = [](const float* at) -> const UnalignedLanes8& {
    return *reinterpret_cast<const UnalignedLanes8*>(at);
  };
  Lanes8 sums[Windows > 0 ? Windows : 1] = {};
  LONG i = 0;
  for (; i + 8 <= count; i += 8) {
    Lanes8 t = window(taps + i);
    if constexpr (withUpdates) {
      t = t + ((window(updated + i) * factor[0] + window(updated + 1 + i) * factor[1]) +
               (window(updated + 2 + i) * factor[2] + window(updated + 3 + i) * factor[3]));
      *reinterpret_cast<UnalignedLanes8*>(taps + i) = t;
    }
#pragma GCC unroll 4
    for (int w = 0; w < Windows; ++w) sums[w] = sums[w] + window(first + w + i) * t;
  }
  float tails[Windows > 0 ? Windows : 1] = {};
  for (; i < count; ++i) {
    float t = taps[i];
    if constexpr (withUpdates) {
      t = t + ((updated[i] * steps[0] + updated[1 + i] * steps[1]) +
               (updated[2 + i] * steps[2] + updated[3 + i] * steps[3]));
      taps[i] = t;
    }
    for (int w = 0; w < Windows; ++w) tails[w] += first[w + i] * t;
  }
  for (int w = 0; w < Windows; ++w) {
    const Lanes8 v = sums[w];
    outputs[w] = (((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]))) + tails[w];
  }
}

}  // namespace

float CAdaptiveFir::Output() {
  Settle();
  const float* taps = taps_;
  const float* window = Window();
  const LONG count = tapCount_;
  dsp::RunWidest([&] { output_ = ProductOf(taps, window, count); });
  return output_;
}

// The lagged products of the last window, which the samples pushed one at a time left behind.
void CAdaptiveFir::RecomputeLags() {
  const float* window = line_.Data() + windowStart_ - 1;
  for (LONG d = 1; d < kBlock; ++d) {
    double sum = 0.0;
    for (LONG k = 0; k < tapCount_; ++k) sum += double(window[k]) * window[k - d];
    lags_[d] = sum;
  }
  lagsCurrent_ = true;
}

const CAdaptiveFir::Block& CAdaptiveFir::BeginBlock(const float* next, LONG count) {
  if (!lagsCurrent_) RecomputeLags();
  float* line = line_.Data();
  for (LONG j = 0; j < count; ++j) {
    const LONG at = write_++;
    const float x = next[j], left = line[at - tapCount_];
    line[at] = x;
    windowEnergy_ += x * x - left * left;
    block_.energies[j] = windowEnergy_;
    for (LONG d = 1; d < kBlock; ++d) {
      lags_[d] += double(x) * line[at - d] - double(left) * line[at - tapCount_ - d];
      block_.lags[j][d] = float(lags_[d]);
    }
  }
  blockCount_ = count;
  float* taps = taps_;
  const float* updated = updatesPending_ ? line + updateBase_ : nullptr;
  const float* steps = updateSteps_;
  const float* first = Window();
  float* outputs = block_.outputs;
  const LONG n = tapCount_;
  dsp::RunWidest([&] {
    if (updated)
      BlockPassOf<true, kBlock>(taps, updated, steps, first, outputs, n);
    else
      BlockPassOf<false, kBlock>(taps, updated, steps, first, outputs, n);
  });
  updatesPending_ = false;
  return block_;
}

void CAdaptiveFir::EndBlock(const float* steps) {
  updateBase_ = windowStart_;
  for (LONG p = 0; p < kBlock; ++p) {
    updateSteps_[p] = p < blockCount_ ? steps[p] : 0.0f;
    updatesPending_ |= updateSteps_[p] != 0.0f;
  }
  windowStart_ += blockCount_ - 1;
  Advance();
}

void CAdaptiveFir::Settle() {
  if (!updatesPending_) return;
  float* taps = taps_;
  const float* updated = line_.Data() + updateBase_;
  const float* steps = updateSteps_;
  const LONG n = tapCount_;
  dsp::RunWidest([&] { BlockPassOf<true, 0>(taps, updated, steps, nullptr, nullptr, n); });
  updatesPending_ = false;
}

float CAdaptiveFir::Update(float step) {
  Settle();
  dsp::AddScaled(Window(), step, taps_, std::size_t(tapCount_));
  output_ += step * windowEnergy_;
  return output_;
}

void CAdaptiveFir::Advance() {
  ++windowStart_;
  if (windowStart_ < compactionLimit_) return;
  // Back to the start with the kBlock samples before the window (the lagged products and the updates
  // left for later reach that far back). A block's end may come up to kBlock - 1 samples past the limit.
  const LONG distance = windowStart_ - kBlock;
  dsp::Move(line_.Data() + distance, line_.Data(), std::size_t(write_ - distance));
  updateBase_ -= distance;
  windowStart_ = kBlock;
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
