#include "driver/effects/fx_vector_ops.h"

#include <xmmintrin.h>

#include "platform/dsp/vector_ops.h"

namespace {
// Four at a time gives the element-by-element results unless the output runs partly over an input.
bool FourAtATime(const float* out, const float* in, LONG count) {
  return out == in || out + count <= in || in + count <= out;
}
}  // namespace

// These loops go four at a time by hand: the compiler cannot tell that the arrays do not overlap.
void FxWeightedSum(const float* a, float ka, const float* b, float kb, float* out, LONG count) {
  const __m128 wa = _mm_set1_ps(ka), wb = _mm_set1_ps(kb);
  const bool four = FourAtATime(out, a, count) && FourAtATime(out, b, count);
  LONG i = 0;
  for (; four && i + 4 <= count; i += 4)
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(wa, _mm_loadu_ps(a + i)), _mm_mul_ps(wb, _mm_loadu_ps(b + i))));
  for (; i < count; ++i) out[i] = ka * a[i] + kb * b[i];
}

void FxScaledAdd(const float* a, float k, const float* b, float* out, LONG count) {
  for (LONG i = 0; i < count; ++i) out[i] = k * a[i] + b[i];
}

void FxPower(const float* re, const float* im, float* out, LONG count) {
  const bool four = FourAtATime(out, re, count) && FourAtATime(out, im, count);
  LONG i = 0;
  for (; four && i + 4 <= count; i += 4) {
    const __m128 r = _mm_loadu_ps(re + i), m = _mm_loadu_ps(im + i);
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(r, r), _mm_mul_ps(m, m)));
  }
  for (; i < count; ++i) out[i] = re[i] * re[i] + im[i] * im[i];
}

void FxChannelCopy(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
                   LONG frames) {
  if (frames <= 0) return;
  for (LONG c = 0; c < outputCount; ++c) {
    if (c >= inputCount)
      dsp::Zero(outputs[c], size_t(frames));
    else if (outputs[c] != inputs[c])
      dsp::Copy(inputs[c], outputs[c], size_t(frames));
  }
}
