// The effects the render pass holds but the effect algorithms make: the surround chain behind an effect
// handle and the two block-FFT virtualisers. The algorithms register their makers here; without a maker,
// switching the effect on answers E_OUTOFMEMORY, as when the effect could not get its memory.
#pragma once

#include "platform/base/types.h"
#include "platform/base/wave_format.h"

class CFxEffectHandle;
class CFxEngine;
class CFxParams;

// A virtualiser of the render pass; `frames` must divide its 512-sample block.
class IFxVirtualizer {
 public:
  // The render pass passes its buffer array as both arguments.
  virtual void Process(float* const* input, float* const* output, ULONG frames) = 0;
  virtual void Destroy() = 0;

 protected:
  ~IFxVirtualizer() = default;
};

struct FxRenderEffectMakers {
  // A handle owning a new surround chain; null when either could not be allocated.
  CFxEffectHandle* (*surroundChain)();
  // Switches the chain on at `rate` with the parameter block's surround selector, type and mode.
  void (*switchOnSurroundChain)(CFxEffectHandle* chain, const CFxParams& params, ULONG rate);
  // Brings the chain's settings in step with the parameter block's surround values, once a period.
  void (*syncSurroundChain)(CFxEffectHandle* chain, const CFxParams& params);
  // A virtualiser made and reset; null when it could not get its memory.
  IFxVirtualizer* (*headphoneVirtualizer)(CFxEngine* engine);
  IFxVirtualizer* (*speakerVirtualizer)(CFxEngine* engine);
};

void SetFxRenderEffectMakers(const FxRenderEffectMakers& makers);
const FxRenderEffectMakers& FxRenderEffects();

// The surround chain's input format at a rate: six 16-bit channels (the 5.1 mask), as the engine hands
// it over.
WAVEFORMATEXTENSIBLE FxSurroundChainFormat(ULONG rate);
