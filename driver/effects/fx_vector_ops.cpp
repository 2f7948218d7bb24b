#include "driver/effects/fx_vector_ops.h"

#include "platform/dsp/vector_ops.h"

void FxWeightedSum(const float* a, float ka, const float* b, float kb, float* out, LONG count) {
  for (LONG i = 0; i < count; ++i) out[i] = ka * a[i] + kb * b[i];
}

void FxScaledAdd(const float* a, float k, const float* b, float* out, LONG count) {
  for (LONG i = 0; i < count; ++i) out[i] = k * a[i] + b[i];
}

void FxPower(const float* re, const float* im, float* out, LONG count) {
  for (LONG i = 0; i < count; ++i) out[i] = re[i] * re[i] + im[i] * im[i];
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
