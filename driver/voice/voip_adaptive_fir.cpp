#include "driver/voice/voip_adaptive_fir.h"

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

float CAdaptiveFir::Output() {
  output_ = dsp::DotProduct(Window(), taps_, std::size_t(tapCount_));
  return output_;
}

float CAdaptiveFir::Update(float step) {
  dsp::AddScaled(Window(), step, taps_, std::size_t(tapCount_));
  output_ += step * windowEnergy_;
  return output_;
}

void CAdaptiveFir::Advance() {
  ++windowStart_;
  if (windowStart_ < compactionLimit_) return;
  // Back to the start, with the sample before the window that the next Push takes out of the energy.
  const LONG distance = windowStart_ - 1;
  dsp::Move(line_.Data() + distance, line_.Data(), std::size_t(tapCount_) + 1);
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
