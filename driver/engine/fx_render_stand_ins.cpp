/*
 * Both functions return at once, leaving the caller's lines unchanged.
 */
#include "driver/engine/fx_render_stand_ins.h"

#include <algorithm>
#include <cstring>

void FxRunHeadphoneVirtualizer(CFxHeadphoneVirtualizer*, float* const*, ULONG) {}

void FxRunSpeakerVirtualizer(CFxSpeakerVirtualizer*, float* const*, ULONG) {}
