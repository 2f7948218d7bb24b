#include "driver/voice/voip_resampler.h"

namespace {

// Taps 0..35; the rest mirror them.
constexpr float kHalf[36] = {
    -0.000289139658f, -0.000412017223f, 0.0f, 0.000733814435f, 0.000938346609f, 0.0f,
    -0.00145006587f,  -0.00176403834f,  0.0f, 0.00252713892f,  0.00298483297f,  0.0f,
    -0.00407730369f,  -0.00472381711f,  0.0f, 0.00625330815f,  0.00715434598f,  0.0f,
    -0.00928815454f,  -0.010552817f,    0.0f, 0.0135903833f,   0.0154289585f,   0.0f,
    -0.0199996959f,   -0.0228949208f,   0.0f, 0.0306213666f,   0.0359865166f,   0.0f,
    -0.0526655465f,   -0.066929169f,    0.0f, 0.136829972f,    0.27516222f,     0.333333343f,
};

constexpr std::array<float, kResampler3Taps> Mirrored() {
  std::array<float, kResampler3Taps> h{};
  for (int k = 0; k < kResampler3Taps; ++k) h[k] = kHalf[k <= 35 ? k : kResampler3Taps - 1 - k];
  return h;
}

constexpr std::array<float, kResampler3Taps> kTaps = Mirrored();

// The decimator skips the zero taps: adding their zero products would not change a bit of the sum.
struct NonZeroTaps {
  int index[kResampler3Taps];
  int count;
};

constexpr NonZeroTaps FindNonZeroTaps() {
  NonZeroTaps taps{};
  for (int k = 0; k < kResampler3Taps; ++k)
    if (kTaps[k] != 0.0f) taps.index[taps.count++] = k;
  return taps;
}

constexpr NonZeroTaps kNonZero = FindNonZeroTaps();
constexpr int kPhaseTaps = kResampler3Taps / 3;  // 23; taps 69 and 70 belong to no phase

}  // namespace

const std::array<float, kResampler3Taps>& Resampler3Coefficients() { return kTaps; }

void CResampler3::Reset() {
  for (float& x : ring_) x = 0.0f;
  pending_ = 0;
}

LONG CResampler3::Decimate(const float* in, float* out, LONG length) {
  LONG written = 0;
  for (LONG i = 0; i < length; ++i) {
    Push(in[i]);
    if (++pending_ < 3) continue;
    pending_ = 0;
    float y = 0.0f;
    for (int t = 0; t < kNonZero.count; ++t) y += kTaps[kNonZero.index[t]] * Back(kNonZero.index[t]);
    out[written++] = y;
  }
  return written;
}

void CResampler3::Interpolate(const float* in, float* out, LONG count) {
  for (LONG i = 0; i < count; ++i) {
    Push(in[i]);
    for (int phase = 0; phase < 3; ++phase) {
      float y = 0.0f;
      for (int k = 0; k < kPhaseTaps; ++k) y += kTaps[3 * k + phase] * Back(k);
      *out++ = 3.0f * y;
    }
  }
}
