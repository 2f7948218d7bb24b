#include "driver/engine/fx_dither.h"

#include "platform/kernel/crt.h"

namespace {
constexpr float kLimit = 1.0e9f;
}  // namespace

void CFxDither::Process(float* samples) {
  for (ULONG i = 0; i < kSamples; ++i) {
    const LONG r1 = kcrt::rand();
    const LONG r2 = kcrt::rand();
    const LONG noise = (r1 + r2 - kcrt::kRandMax) >> 8;  // triangular, -128..127
    // Far beyond the 24-bit range the value only has to stay a number the conversion can take.
    float scaled = 256.0f * samples[i];
    scaled = scaled > kLimit ? kLimit : scaled > -kLimit ? scaled : -kLimit;  // NaN becomes -kLimit
    const LONG value = LONG(scaled) - error_;
    const LONG quantised = (value + noise) & ~LONG(0xFF);
    error_ = quantised - value;
    LONG clamped = quantised < -8388608 ? -8388608 : quantised > 8388607 ? 8388607 : quantised;
    samples[i] = float(clamped >> 8);
  }
}
