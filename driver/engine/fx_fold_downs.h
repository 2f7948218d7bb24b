// The render node's fold-downs: they bring the eight internal channel positions (front pair, back pair,
// centre, LFE, side pair) to the speaker layout of the speaker mode, in place on the work lines.
//
//   plain        the standard fold: centre (and on stereo the LFE) at -3 dB into the fronts, the back and
//                side pairs onto the pairs the layout has;
//   cross-mixed  as plain, but the back and side pairs reach both sides of a stereo pair (or the side
//                pair both back speakers) with the 0.87 / 0.49 weights of a wide surround image;
//   normalised   fixed matrices that keep the sum of the weights of each output at unity (the surround
//                processing path);
//   half-gain    a stereo fold at half gain that keeps the LFE (speaker mode 1 with surround flag 3, and
//                the virtual surround's input).
// With an active virtualiser every fold only brings the side pair onto the back pair: the virtualiser
// renders the 5.1 layout itself.
#pragma once

#include "platform/base/types.h"

enum class FxFold { kPlain, kCrossMixed, kNormalised, kHalfGain };

struct FxFoldLayout {
  ULONG speakerMode;  // as the render node keeps it (2 becomes 4)
  bool virtualizerActive;
  bool sidePair;  // the mix delivers side left and side right (8 channels); else they count as silence
};

// The fold gain of the centre (and LFE) into a front pair: -3 dB.
inline constexpr float kFxFoldCentreGain = 0.70795f;

void FxFoldDown(FxFold fold, const FxFoldLayout& layout, float* const* lines, ULONG frames);
