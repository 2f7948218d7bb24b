// Float vector operations of the enhancement processors that the signal kit does not have; add, scale and
// multiply are dsp::Add, dsp::Scale and dsp::Multiply (platform/dsp/vector_ops.h). An output may be one of
// the inputs exactly.
#pragma once

#include "platform/base/types.h"

void FxWeightedSum(const float* a, float ka, const float* b, float kb, float* out,
                   LONG count);                                                     // ka a + kb b
void FxScaledAdd(const float* a, float k, const float* b, float* out, LONG count);  // k a + b
void FxPower(const float* re, const float* im, float* out, LONG count);             // re² + im²

// For every output channel: a copy of the same-numbered input channel when it is another buffer, silence
// when the input has no such channel.
void FxChannelCopy(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
                   LONG frames);
