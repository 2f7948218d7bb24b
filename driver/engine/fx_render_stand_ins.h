// Pass-through stand-ins for the built-in stages of the render chain whose algorithms come later: the
// ten-band equaliser, the headphone room stage, smart volume, the two FFT virtualisers and the surround
// chain's settings sync.
// Each keeps the interface through which the render node drives its stage and leaves the audio as it
// is; a stage's own file replaces its part here when the stage lands.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxCoefficientReader;
class CFxEffectHandle;
class CFxEngine;
class CFxHeadphoneVirtualizer;
class CFxParams;
class CFxSpeakerVirtualizer;

inline constexpr int kFxStageChannels = 8;

// Ten resonators per channel with band meters.
class CFxEqualizerStage {
 public:
  FX_ALLOCATED_CLASS
  void Init(float* const* lines, ULONG channels, CFxEngine* engine) {}
  void ResetMeters() {}
  // In place over the work lines given to Init.
  void Process(ULONG frames) {}
};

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

// Per-channel output volume with the peak limiter or the loudness leveller.
class CFxSmartVolume {
 public:
  FX_ALLOCATED_CLASS
  CFxSmartVolume(ULONG channels, ULONG blockFrames, CFxParams* params, ULONG vectorFlag)
      : blockFrames_(blockFrames) {}
  // Once, for the output rate: 1, or 0 when its buffers cannot be had.
  LONG Init(ULONG rate);
  void SetMode(LONG mode) { mode_ = mode; }
  // One linear volume per channel.
  void SetVolumes(const float* volumes);
  // In place over the channels it was made for.
  void Process(float* const* lines, ULONG frames) {}
  void Free() {}

  ULONG BlockFrames() const { return blockFrames_; }
  ULONG Rate() const { return rate_; }
  LONG Mode() const { return mode_; }
  const float* Volumes() const { return volumes_; }

 private:
  ULONG blockFrames_;
  ULONG rate_ = 0;
  LONG mode_ = 0;
  float volumes_[kFxStageChannels] = {1, 1, 1, 1, 1, 1, 1, 1};
};

// The FFT virtualisers of the headphone and the stereo-speaker modes, in place on the work lines.
void FxRunHeadphoneVirtualizer(CFxHeadphoneVirtualizer* virtualizer, float* const* lines, ULONG frames);
void FxRunSpeakerVirtualizer(CFxSpeakerVirtualizer* virtualizer, float* const* lines, ULONG frames);

// Brings the surround chain's own settings in step with the parameter block's surround-effect values.
void FxSyncSurroundChain(CFxEffectHandle* chain, const CFxParams& params);
