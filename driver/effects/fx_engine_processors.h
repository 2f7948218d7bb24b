// The effect algorithms behind the engine's seams: the mix node's voice clarity and brilliance, the render
// pass's virtual bass and adaptive volume, its surround chain and its two FFT virtualisers. The engine's lines are in its internal channel
// order (L, R, back L, back R, C, LFE, side L, side R); the processors take wave order (L, R, C, LFE,
// back L, back R, side L, side R).
#pragma once

#include "driver/engine/fx_cross_fade.h"
#include "driver/engine/fx_mix_node.h"
#include "platform/base/types.h"

// Registers every maker with the engine.
void FxRegisterEnhancementProcessors();
// Registers only the surround chain's and the virtualisers' makers.
void FxRegisterRenderEffects();

// The makers themselves (null when the processor could not be allocated).
IFxMixProcessor* FxMakeVoiceClarityMixProcessor(ULONG rate, ULONG channels);
IFxMixProcessor* FxMakeBrillianceMixProcessor(ULONG rate, ULONG channels);
IFxVirtualBass* FxMakeVirtualBass(ULONG rate, ULONG channels);
IFxAdaptiveVolume* FxMakeAdaptiveVolume(ULONG rate, ULONG channels);

// The engine's lines in wave order: six and eight channels move the centre and LFE ahead of the back pair.
void FxToWaveOrder(float* const* lines, ULONG channels, float** waveOrder);
