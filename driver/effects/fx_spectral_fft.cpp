#include "driver/effects/fx_spectral_fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace {

bool IsTransformSize(LONG n) { return n >= 2 && (n & (n - 1)) == 0; }

// The twiddle of group g in the stage of half-length h is the same single-precision value in every
// transform; for the sizes the processors use they are computed once, at load, at index h + g.
constexpr LONG kTabledSize = 4096;
struct TwiddleTable {
  TwiddleTable() {
    for (LONG h = 1; h < kTabledSize; h <<= 1) {
      for (LONG g = 0; g < h; ++g) {
        const float theta = std::numbers::pi_v<float> * float(g) / float(h);
        cosine[h + g] = std::cos(theta);
        sine[h + g] = std::sin(theta);
      }
    }
  }
  float cosine[kTabledSize];
  float sine[kTabledSize];
};
const TwiddleTable kTwiddles;

}  // namespace

void FxFftCore(float* a, float* b, LONG n) {
  if (!IsTransformSize(n)) return;
  // j counts in bit-reversed order alongside i.
  LONG j = 0;
  for (LONG i = 1; i < n; ++i) {
    LONG k = n >> 1;
    while (j & k) {
      j ^= k;
      k >>= 1;
    }
    j |= k;
    if (i < j) {
      std::swap(a[i], a[j]);
      std::swap(b[i], b[j]);
    }
  }
  for (LONG h = 1; h < n; h <<= 1) {
    for (LONG g = 0; g < h; ++g) {
      float c, s;
      if (h < kTabledSize) {
        c = kTwiddles.cosine[h + g];
        s = kTwiddles.sine[h + g];
      } else {
        const float theta = std::numbers::pi_v<float> * float(g) / float(h);
        c = std::cos(theta);
        s = std::sin(theta);
      }
      for (LONG i = g; i < n; i += 2 * h) {
        const float ta = a[i + h] * c - b[i + h] * s;
        const float tb = a[i + h] * s + b[i + h] * c;
        a[i + h] = a[i] - ta;
        b[i + h] = b[i] - tb;
        a[i] += ta;
        b[i] += tb;
      }
    }
  }
}

void FxFftForward(float* re, float* im, LONG n) {
  if (!IsTransformSize(n)) return;
  for (LONG i = 0; i < n; ++i) im[i] = 0.0f;
  FxFftCore(re, im, n);
  for (LONG i = 0; i < n; ++i) im[i] = -im[i];
}

void FxFftInverse(float* re, float* im, LONG n) {
  if (!IsTransformSize(n)) return;
  // With the parts exchanged the core's positive kernel gives the negative one; the reversal below turns
  // that into the inverse.
  FxFftCore(im, re, n);
  const float scale = 1.0f / float(n);
  for (LONG i = 0; i < n; ++i) {
    re[i] *= scale;
    im[i] *= -scale;
  }
  for (LONG m = 1; m < n / 2; ++m) std::swap(re[m], re[n - m]);
}

void FxMakeWindow(float* w, LONG r, LONG T) {
  if (r <= 0 || T < 2 * r) return;
  const double pi = std::numbers::pi;
  for (LONG i = 0; i < r; ++i) w[i] = float(std::sqrt((1.0 - std::cos((i + 1) * pi / r)) / 2.0));
  for (LONG i = r; i < T - r; ++i) w[i] = 1.0f;
  for (LONG j = T - r; j < T; ++j) w[j] = float(std::sqrt((1.0 - std::cos((T - 1 - j) * pi / r)) / 2.0));
}
