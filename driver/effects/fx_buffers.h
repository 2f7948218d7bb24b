// Pool blocks and owned objects of the enhancement processors: made zeroed, released to null.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"
#include "platform/dsp/vector_ops.h"

// count zeroed floats from FxAlloc, or null.
inline float* FxZeroedFloats(LONG count) {
  auto* block = static_cast<float*>(FxAlloc(sizeof(float) * size_t(count)));
  if (block) dsp::Zero(block, size_t(count));
  return block;
}

inline void FxReleaseFloats(float*& block) {
  FxFree(block);
  block = nullptr;
}

template <class T>
void FxRelease(T*& object) {
  delete object;
  object = nullptr;
}
