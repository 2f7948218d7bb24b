// The numbers a mixer voice plans its node and converter with: mixing rate, conversion buffer size, the
// bounds of the pitch factor and the interaural delay of a 3D voice.
#pragma once

#include "platform/base/types.h"

// The node rate for a source rate. 3D voices and voices that send to the environment mix at 44.1 kHz at
// most; above 48 kHz the engine's rate class (4 or below: 48 kHz only, 5: up to 96 kHz) decides.
ULONG FxChooseMixingRate(ULONG sourceRate, bool capsAt44k, ULONG rateClass);
// Frames of the conversion buffer: ten periods at the fastest step, or the frames of a period at the
// engine's maximum source rate when that is less, plus room for the interpolation tail.
ULONG FxConversionBufferFrames(ULONG mixingRate, ULONG maxSourceRate);
// Keeps sourceRate × stepBase / 65536 within 100..100000 Hz.
ULONG FxClampStepBase(ULONG stepBase, ULONG sourceRate);
// Samples by which the far ear lags for an azimuth in whole degrees (-180..180) at a 3D mixing rate
// (11025, 22050 or 44100 Hz; other rates use the 44.1 kHz table).
ULONG FxInterauralDelay(ULONG mixingRate, LONG azimuth);
