/*
 * Wraps angles into one turn and finds the speakers on either side of a direction by comparing
 * wrapped distances, so the seam at 360 degrees needs no special case.
 */
#include "driver/engine/fx_speaker_pan.h"

#include <cmath>

float FxWrapAngle(float degrees) {
  float r = std::fmod(degrees, 360.0f);
  if (r > 180.0f) r -= 360.0f;
  if (r <= -180.0f) r += 360.0f;
  return r;
}

float FxWrapTurn(float degrees) {
  float r = std::fmod(degrees, 360.0f);
  if (r < 0.0f) r += 360.0f;
  if (r >= 360.0f) r -= 360.0f;  // a tiny negative that rounded up to a whole turn
  return r;
}

FxSpeakerPair FxFindSpeakerPair(float angle, const float* speakerAngles, ULONG count) {
  FxSpeakerPair pair{0, 0, 0.0f, true};
  float below = 1e38f, above = 1e38f;
  for (ULONG k = 0; k < count; ++k) {
    const float down = FxWrapTurn(angle - speakerAngles[k]);
    const float up = FxWrapTurn(speakerAngles[k] - angle);
    if (down < below) below = down, pair.lower = k;
    if (up < above) above = up, pair.upper = k;
  }
  if (count == 0) return pair;
  // Speakers at -30 and 30 with angle 10 give below 40, span 60 and fraction 2/3. A lone speaker's
  // distances sum to a full turn, which wraps to about zero.
  const float span = FxWrapTurn(below + (speakerAngles[pair.upper] - angle));
  if (span <= kFxAngleEpsilon) return pair;
  pair.single = false;
  pair.fraction = below / span;
  return pair;
}
