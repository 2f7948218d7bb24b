// Angles on the horizontal circle (degrees) and the pair of speakers that encloses a direction, shared by
// the virtual-speaker panner and the bass manager's re-pan.
#pragma once

#include "platform/base/types.h"

// Below this a span of degrees counts as none.
inline constexpr float kFxAngleEpsilon = 1.1920929e-7f;

// Into (-180, 180]: 190 gives -170, -540 gives 180.
float FxWrapAngle(float degrees);
// Into [0, 360).
float FxWrapTurn(float degrees);

struct FxSpeakerPair {
  ULONG lower;     // the nearest speaker at or below the direction (going clockwise down)
  ULONG upper;     // the nearest speaker at or above it
  float fraction;  // how far the direction lies from the lower towards the upper speaker, 0..1
  bool single;     // the span between them is none: everything goes to the lower speaker
};

// Of `count` speakers at `speakerAngles`, a later speaker must be strictly nearer to replace an earlier one.
FxSpeakerPair FxFindSpeakerPair(float angle, const float* speakerAngles, ULONG count);
