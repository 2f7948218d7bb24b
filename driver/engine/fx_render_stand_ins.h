// Pass-through stand-ins for the built-in stages of the render chain whose algorithms come later: the
// headphone room stage and the two FFT virtualisers.
// Each keeps the interface through which the render node drives its stage and leaves the audio as it
// is; a stage's own file replaces its part here when the stage lands.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxCoefficientReader;
class CFxEngine;
class CFxHeadphoneVirtualizer;
class CFxParams;
class CFxSpeakerVirtualizer;


// The headphone and virtual-speaker room renderer from the coefficient file's rooms.
class CFxDolbyHeadphoneStage {
 public:
  FX_ALLOCATED_CLASS
  CFxDolbyHeadphoneStage(CFxCoefficientReader* reader, CFxEngine* engine) {}
  LONG CreateTransform() { return 1; }
  void DestroyTransform() {}
  // 1 when the coefficient records are usable.
  LONG Reset() { return 1; }
  LONG RequestRoom(ULONG room, ULONG rate);
  // Five channels in, the stereo pair out (in place when both arrays are the same).
  void Process(float* const* input, float* const* output, ULONG frames);

  ULONG Room() const { return room_; }

 private:
  ULONG room_ = 0;
};

// The FFT virtualisers of the headphone and the stereo-speaker modes, in place on the work lines.
void FxRunHeadphoneVirtualizer(CFxHeadphoneVirtualizer* virtualizer, float* const* lines, ULONG frames);
void FxRunSpeakerVirtualizer(CFxSpeakerVirtualizer* virtualizer, float* const* lines, ULONG frames);
