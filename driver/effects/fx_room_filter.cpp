/*
 * Filters stereo in 768-sample blocks through a symmetric pair of 256-tap filters. The work is
 * done on sum and difference signals, so two spectral products replace the four convolutions a
 * direct crossfeed needs. SetPreset only records a table and raises a flag; UpdateParams later
 * turns that table into the two filter spectra, which ProcessBlock applies to each block. The last
 * 256 samples of each signal carry over between blocks, and a failed allocation or transform sets
 * errorState_, which makes ProcessBlock return 0.
 */
#include "driver/effects/fx_room_filter.h"

#include <algorithm>
#include <cstring>

#include "driver/effects/fx_surround_tables.h"

// ---- CFxBlockConvolver

CFxBlockConvolver::CFxBlockConvolver() : CFxBlockEffect(kBlock) {
  const bool spectra = sumFilter_.Resize(kBins) && differenceFilter_.Resize(kBins) && work_[0].Resize(kBins) &&
                       work_[1].Resize(kBins) && work_[2].Resize(kBins);
  history_[0] = static_cast<float*>(FxAlloc(kFilterLength * sizeof(float)));
  history_[1] = static_cast<float*>(FxAlloc(kFilterLength * sizeof(float)));
  frame_ = static_cast<float*>(FxAlloc(2 * kN * sizeof(float)));
  built_ = spectra && history_[0] && history_[1] && frame_ && transform_.Init(kN);
  if (!built_) {
    errorState_ = -1;
    return;
  }
  sumFilter_.Zero();
  differenceFilter_.Zero();
  ZeroState();
}

CFxBlockConvolver::~CFxBlockConvolver() {
  FxFree(history_[0]);
  FxFree(history_[1]);
  FxFree(frame_);
}

void CFxBlockConvolver::ZeroState() {
  if (!built_) return;
  std::memset(history_[0], 0, kFilterLength * sizeof(float));
  std::memset(history_[1], 0, kFilterLength * sizeof(float));
  for (CFxComplexBuffer& w : work_) w.Zero();
}

LONG CFxBlockConvolver::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  if (!TakeFormat(format)) return -1;
  ZeroState();
  return 0;
}

// Clears the history too, so samples heard under the old filter do not ring through the new one.
void CFxBlockConvolver::LoadFilter(const float* table, LONG length) {
  if (!built_ || !table || length <= 0) return;
  const LONG taps = std::min(length, kFilterLength);
  std::memset(history_[0], 0, kFilterLength * sizeof(float));
  std::memset(history_[1], 0, kFilterLength * sizeof(float));
  const float* hA = table;
  // The offset is the full length, not the clamped taps, so hB is found even when a table holds
  // more than 256 taps per filter.
  const float* hB = table + length;
  for (int f = 0; f < 2; ++f) {
    std::memset(frame_, 0, 2 * kN * sizeof(float));
    // Halving here lets ProcessBlock use plain sums: with hA = 1 and hB = 0 both filters are 0.5,
    // and 0.5(L + R) + 0.5(L - R) gives back L.
    for (LONG n = 0; n < taps; ++n) frame_[n] = (f == 0 ? hA[n] + hB[n] : hA[n] - hB[n]) / 2;
    if (!transform_.Forward(toolkit_, frame_, f == 0 ? sumFilter_ : differenceFilter_)) {
      errorState_ = -1;
      return;
    }
  }
  changeFlags_ |= 1;
}

// Overwrites the input buffers with sum and difference. Returns 768 frames, or 0 when nothing was
// produced.
LONG CFxBlockConvolver::ProcessBlock(float* const* input, float* const* output) {
  if (errorState_ || formatState_) return 0;
  UpdateParams();
  if (inputFormat_.Format.nChannels == 6) DownmixSixToStereoInPlace(input, ULONG(kBlock));
  for (LONG i = 0; i < kBlock; ++i) {
    const float l = input[0][i], r = input[1][i];
    input[1][i] = l - r;
    input[0][i] = l + r;
  }
  // Mid through the sum filter, side through the difference filter.
  const CFxComplexBuffer* filters[2] = {&sumFilter_, &differenceFilter_};
  for (int c = 0; c < 2; ++c) {
    std::memcpy(frame_, history_[c], kFilterLength * sizeof(float));
    std::memcpy(frame_ + kFilterLength, input[c], kBlock * sizeof(float));
    std::memcpy(history_[c], input[c] + kBlock - kFilterLength, kFilterLength * sizeof(float));
    if (!transform_.Forward(toolkit_, frame_, work_[c])) {
      errorState_ = -1;
      return 0;
    }
    SpectrumMultiply(work_[2], *filters[c], work_[c], kBins);
    if (!transform_.Inverse(toolkit_, work_[2], frame_)) {
      errorState_ = -1;
      return 0;
    }
    // The first 256 results are wrapped around by the circular convolution and dropped; from index
    // 256 on, tap 255 reaches back no further than index 1.
    std::memcpy(output[c], frame_ + kFilterLength, kBlock * sizeof(float));
  }
  for (LONG i = 0; i < kBlock; ++i) {
    const float mid = output[0][i], side = output[1][i];
    output[0][i] = mid + side;
    output[1][i] = mid - side;
  }
  return kBlock;
}

// ---- CFxRoomFilter

LONG CFxRoomFilter::UpdateParams() {
  LONG result = (changeFlags_ & 1) ? 1 : 0;
  if (changeFlags_ & kTableChanged) {
    // Out-of-range presets such as -1 or 7 fall to entry 4, so the lookup stays within the tables.
    const LONG index = table_ >= 0 && table_ <= 3 ? table_ : 4;
    convolver_.LoadFilter(kFxRoomTables[index].taps, kFxRoomTaps);
    result = 1;
  }
  changeFlags_ = 0;
  return result;
}

void CFxRoomFilter::SetPreset(LONG table) {
  table_ = table;
  changeFlags_ |= kTableChanged;
}

CFxRoomFilterHandle::CFxRoomFilterHandle() : CFxOwningEffectHandle(new CFxRoomFilter) {}

void CFxRoomFilterHandle::SelectTable(LONG table) {
  if (RoomFilter()) RoomFilter()->SetPreset(table);
}
