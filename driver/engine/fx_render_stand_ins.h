// Pass-through stand-ins for the built-in stages of the render chain whose algorithms come later: the
// two FFT virtualisers.
// Each keeps the interface through which the render node drives its stage and leaves the audio as it
// is; a stage's own file replaces its part here when the stage lands.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxHeadphoneVirtualizer;
class CFxSpeakerVirtualizer;


// The FFT virtualisers of the headphone and the stereo-speaker modes, in place on the work lines.
void FxRunHeadphoneVirtualizer(CFxHeadphoneVirtualizer* virtualizer, float* const* lines, ULONG frames);
void FxRunSpeakerVirtualizer(CFxSpeakerVirtualizer* virtualizer, float* const* lines, ULONG frames);
