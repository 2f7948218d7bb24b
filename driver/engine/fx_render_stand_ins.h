// Pass-through stand-ins for the built-in stages of the render chain whose algorithms come later: the
// virtual-speaker panner, the ten-band equaliser, the karaoke pitch shifter, the bass manager, the
// headphone room stage, smart volume and the two FFT virtualisers.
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

// Re-pans every work channel between the two speakers enclosing its angle.
class CFxVirtualSpeakerPanner {
 public:
  FX_ALLOCATED_CLASS
  // Null when no memory.
  static CFxVirtualSpeakerPanner* Create(ULONG channels, ULONG speakerMode);
  // 1, or 0 when its buffers cannot be had.
  LONG Init() { return 1; }
  // Parameter index 0..7, angle in degrees, linear gain; 1.
  LONG SetChannel(ULONG index, FLOAT angle, FLOAT gain) { return 1; }
  // In place; 0 (untouched) above 128 frames, else 1.
  LONG Process(float* const* lines, ULONG frames) { return frames > 128 ? 0 : 1; }
  void Free() {}

 private:
  CFxVirtualSpeakerPanner() = default;
};

// Ten resonators per channel with band meters.
class CFxEqualizerStage {
 public:
  FX_ALLOCATED_CLASS
  void Init(float* const* lines, ULONG channels, CFxEngine* engine) {}
  void ResetMeters() {}
  // In place over the work lines given to Init.
  void Process(ULONG frames) {}
};

// Karaoke pitch shift of -12..12 semitones.
class CFxPitchShifter {
 public:
  FX_ALLOCATED_CLASS
  // 1, or 0 for a channel count other than 2, 4, 6 or 8.
  LONG Init(ULONG channels, ULONG blockFrames, ULONG longRange);
  // Clamped to -12..12; taken at the next call.
  void SetLevel(LONG semitones);
  // In place; the frame count.
  ULONG Process(float* const* lines, ULONG frames) { return frames; }
  void Free() {}

  LONG Level() const { return level_; }

 private:
  LONG level_ = 0;
};

// Crossover of the small speakers' bass to the LFE or the large speakers, with distance compensation.
class CFxBassManager {
 public:
  FX_ALLOCATED_CLASS
  CFxBassManager(CFxParams* params, ULONG layout, ULONG lowFrequency, double corner, ULONG rate,
                 LONG fullRange, LONG largeKeep)
      : layout_(layout) {}
  // 1, or 0 (after freeing everything) for a layout other than 2, 4, 5, 7 main channels.
  LONG Init();
  // In place; 0 (untouched) above 128 frames, else 1.
  LONG Process(float* const* lines, ULONG frames) { return frames > 128 ? 0 : 1; }
  void Free() {}

 private:
  ULONG layout_;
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
