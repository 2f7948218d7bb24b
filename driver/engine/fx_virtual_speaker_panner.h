// CFxVirtualSpeakerPanner: places every work channel at a listener-chosen angle and re-pans it, with a
// constant-power law, between the two output speakers that enclose that angle. The LFE only gets a gain;
// in the layouts that fold to the fronts it is added to both front channels instead. A change of angle
// or gain cross-fades linearly over the next block.
//
// Panner input n is work line n for n <= 4 and line n + 1 above, so the LFE line (5) is never panned;
// output speaker k goes to work line k, or k + 1 above 4. Parameter indexes follow the virtual-speaker
// order: 0..4 front pair, back pair, centre; 5 and 6 the side pair; 7 the LFE.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_hand_over.h"
#include "platform/base/types.h"

class CFxVirtualSpeakerPanner {
 public:
  FX_ALLOCATED_CLASS
  static constexpr ULONG kMaxFrames = 128;
  static constexpr ULONG kLfeIndex = 7;

  struct Pan {
    ULONG lower, upper;
    float lowerGain, upperGain;
  };

  // For 2..8 work channels and speaker mode 1, 3 to 7, 19 or 20; null otherwise or without memory.
  static CFxVirtualSpeakerPanner* Create(ULONG channels, ULONG speakerMode);
  ~CFxVirtualSpeakerPanner() { Free(); }
  // Copies of the input lines, speaker angles and the default channel angles: 1, or 0 without memory.
  LONG Init();
  // Parameter index 0..7, angle in degrees (wrapped into (-180, 180]), linear gain. 1, or 0 (nothing
  // changed) for an index above 7, a non-finite value or an angle beyond a hundred turns. Any thread: the
  // next block takes the change whole.
  LONG SetChannel(ULONG index, FLOAT angle, FLOAT gain);
  // In place; 0 (untouched) above 128 frames or before Init, else 1.
  LONG Process(float* const* lines, ULONG frames);
  void Free();

  ULONG Inputs() const { return inputs_; }
  ULONG Speakers() const { return speakers_; }
  bool Folds() const { return fold_ != 0; }
  FLOAT SpeakerAngle(ULONG k) const { return speakerAngles_[k]; }
  FLOAT ChannelAngle(ULONG index) const { return targets_.Latest().angles[index]; }
  // The pan of a parameter index that the next block fades to.
  const Pan& NewPan(ULONG index) const { return targets_.Latest().pan[index]; }
  FLOAT LfeGain() const { return targets_.Latest().lfe; }

 private:
  CFxVirtualSpeakerPanner(ULONG inputs, ULONG speakers, ULONG fold);
  static ULONG LineOf(ULONG n) { return n <= 4 ? n : n + 1; }

  ULONG inputs_;
  ULONG speakers_;
  ULONG fold_;
  float speakerAngles_[8] = {};
  // What the setters ask for; the period fades from old_ to what it took last.
  struct Targets {
    float angles[8];
    Pan pan[8];
    float lfe;
  };
  CFxHandOver<Targets> targets_;
  Pan old_[8];
  float lfeOld_ = 0.0f;
  ULONG changed_ = 0;
  float* copies_ = nullptr;  // kMaxFrames per input, then the LFE's
};
