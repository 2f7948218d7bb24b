// The applied environment record that the listener hands to the environment
// reverb, and its change word.
#pragma once

#include "platform/base/types.h"

struct CFxReverbParams {
  LONG room;
  LONG roomHF;
  FLOAT roomRolloffFactor;
  FLOAT decayTime;
  FLOAT decayHFRatio;
  FLOAT decayLimit;
  LONG reflections;
  FLOAT reflectionsDelay;
  LONG reverb;
  FLOAT reverbDelay;
  FLOAT size;
  FLOAT diffusion;
  FLOAT airAbsorptionHF;
  FLOAT hfReference;
  FLOAT presetWord14;
  FLOAT presetWord15;
  ULONG eaxFlags;
};
static_assert(sizeof(CFxReverbParams) == 68);

// One change bit per word of the record, in word order, and two without a word.
namespace fx_reverb_bits {
inline constexpr ULONG kRoom = 0x1;
inline constexpr ULONG kRoomHF = 0x2;
inline constexpr ULONG kRoomRolloff = 0x4;
inline constexpr ULONG kDecayTime = 0x8;
inline constexpr ULONG kDecayHFRatio = 0x10;
inline constexpr ULONG kDecayLimit = 0x20;
inline constexpr ULONG kReflections = 0x40;
inline constexpr ULONG kReflectionsDelay = 0x80;
inline constexpr ULONG kReverb = 0x100;
inline constexpr ULONG kReverbDelay = 0x200;
inline constexpr ULONG kSize = 0x400;
inline constexpr ULONG kDiffusion = 0x800;
inline constexpr ULONG kAirAbsorption = 0x1000;
inline constexpr ULONG kHfReference = 0x2000;
inline constexpr ULONG kPresetWord14 = 0x4000;
inline constexpr ULONG kPresetWord15 = 0x8000;
inline constexpr ULONG kEaxFlags = 0x10000;
inline constexpr ULONG kEveryWord = 0x1FFFF;
inline constexpr ULONG kRestart = 0x100000;
inline constexpr ULONG kRenormalise = 0x200000;
inline constexpr ULONG kEverything = kEveryWord | kRestart | kRenormalise;
}  // namespace fx_reverb_bits
