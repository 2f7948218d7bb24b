/*
 * Folds a block of channel lines to the speaker layout of the current mode, writing the result
 * over the input. FxFoldDown first offers the plain and cross-mixed folds to PlainLines, which
 * works through whole lines at a time; if that declines, or for the other two folds, each frame
 * goes through a Frame view to Plain, Normalised or HalfGain. An active virtualiser is tested
 * before the speaker mode, and a mode without a branch changes nothing. As the folds add to or
 * scale their own input, a block must pass through only once.
 */
#include "driver/engine/fx_fold_downs.h"

#include <initializer_list>

#include "platform/dsp/setup.h"

namespace {

constexpr int kL = 0, kR = 1, kBL = 2, kBR = 3, kC = 4, kLfe = 5, kSL = 6, kSR = 7;

constexpr float k = kFxFoldCentreGain;
// The squares of the two weights add to about 0.998 (0.7586 + 0.2399), so a channel split over
// both speakers keeps nearly all its power.
constexpr float kNear = 0.87096f;  // a back or side channel into the speaker on its own side
constexpr float kFar = 0.48978f;   // and into the one on the other side

// One frame's channels, with the side pair as silence when the mix has none.
struct Frame {
  float* const* lines;
  ULONG i;
  bool sides;
  float& operator[](int channel) const { return lines[channel][i]; }
  float SL() const { return sides ? lines[kSL][i] : 0.0f; }
  float SR() const { return sides ? lines[kSR][i] : 0.0f; }
};

bool IsStereo(ULONG mode) { return mode == 1 || mode == 4; }
bool IsQuad(ULONG mode) { return mode == 3 || mode == 5; }

// BL += SL, BR += SR (plain) or the cross-mixed form.
void FoldSidesOntoBacks(const Frame& f, float near, float far) {
  if (!f.sides) return;
  // Both sides are read before either back is written, so the first write cannot change a value
  // the second one needs. With kNear and kFar, SL = 1 and SR = 0 add 0.87096 to BL and 0.48978 to
  // BR.
  const float sl = f.SL(), sr = f.SR();
  f[kBL] += near * sl + far * sr;
  f[kBR] += far * sl + near * sr;
}

void Plain(const FxFoldLayout& layout, const Frame& f, bool crossMixed) {
  const ULONG mode = layout.speakerMode;
  if (layout.virtualizerActive || mode == 6) {
    if (crossMixed) {
      FoldSidesOntoBacks(f, kNear, kFar);
    } else {
      FoldSidesOntoBacks(f, 1.0f, 0.0f);
    }
  } else if (IsStereo(mode)) {
    const float c = (f[kC] + f[kLfe]) * k;
    const float bl = f[kBL], br = f[kBR], sl = f.SL(), sr = f.SR();
    if (crossMixed) {
      f[kL] += c + kNear * bl + kFar * br + kNear * sl + kFar * sr;
      f[kR] += c + kFar * bl + kNear * br + kFar * sl + kNear * sr;
    } else {
      f[kL] += bl + c + sl;
      f[kR] += br + c + sr;
    }
  } else if (IsQuad(mode)) {
    const float c = (f[kC] + f[kLfe]) * k;
    f[kL] += c;
    f[kR] += c;
    FoldSidesOntoBacks(f, 1.0f, 0.0f);
  } else if (mode == 19) {
    const float c = f[kC] * k;
    f[kL] += c;
    f[kR] += c;
    // Mode 19 still has six output channels, so a centre left here would be passed on beside its
    // share in the fronts. The LFE keeps its own line and is not folded.
    f[kC] = 0.0f;
    FoldSidesOntoBacks(f, 1.0f, 0.0f);
  } else if (mode == 20) {
    const float c = f[kC] * k;
    // Cross-mixing lowers the pairs here but sends nothing to the opposite front: BL = 0.5 and SL
    // = 0.3 add 0.8 to L when plain and about 0.566 when cross-mixed.
    const float pairGain = crossMixed ? k : 1.0f;
    f[kL] += pairGain * (f[kBL] + f.SL()) + c;
    f[kR] += pairGain * (f[kBR] + f.SR()) + c;
    f[kBL] = f[kBR] = f[kC] = 0.0f;
  }
}

void Normalised(const FxFoldLayout& layout, const Frame& f) {
  const ULONG mode = layout.speakerMode;
  const float sl = f.SL(), sr = f.SR();
  if (layout.virtualizerActive || mode == 6) {
    const float bl = f[kBL], br = f[kBR];
    // The backs are scaled even when the sides are silent. The three weights add to 1.001064, so
    // equal full-scale inputs come out at about full scale.
    f[kBL] = 0.424f * bl + 0.369304f * sl + 0.20776f * sr;
    f[kBR] = 0.424f * br + 0.20776f * sl + 0.369304f * sr;
  } else if (IsStereo(mode)) {
    const float l = f[kL], r = f[kR], bl = f[kBL], br = f[kBR], c = f[kC];
    // The surrounds enter the left with a minus and the right with a plus, so they are in opposite
    // phase in the two fronts: BL = 1 alone gives L = -0.1389 and R = 0.0781. The LFE is not read.
    f[kL] =
        0.376f * l - 0.1388583f * bl - 0.07811776f * br + 0.265832f * c - 0.15922329f * sl - 0.13608114f * sr;
    f[kR] =
        0.376f * r + 0.07811776f * bl + 0.1388583f * br + 0.265832f * c + 0.13608114f * sl + 0.15922329f * sr;
  } else if (IsQuad(mode)) {
    const float c = f[kC], bl = f[kBL], br = f[kBR];
    f[kL] = 0.586f * f[kL] + 0.414302f * c;
    f[kR] = 0.586f * f[kR] + 0.414302f * c;
    f[kBL] = 0.248464f * bl + 0.21641214f * sl + 0.12174736f * sr;
    f[kBR] = 0.248464f * br + 0.12174736f * sl + 0.21641214f * sr;
    f[kLfe] *= 0.586f;
  }
}

void HalfGain(const FxFoldLayout& layout, const Frame& f) {
  const ULONG mode = layout.speakerMode;
  if (layout.virtualizerActive) {
    FoldSidesOntoBacks(f, 0.871f, 0.49f);
  } else if (IsStereo(mode) || mode == 20) {
    // The LFE goes in at full weight and only the centre is lowered. With L = 0.4, BL = 0.2, C =
    // 0.2 and the rest silent, c is 0.1414 and the left becomes 0.3707.
    const float c = 0.707107f * f[kC] + f[kLfe];
    const float sl = f.SL(), sr = f.SR();
    f[kL] = (f[kL] + f[kBL] + c + 0.871f * sl + 0.49f * sr) * 0.5f;
    f[kR] = (f[kR] + f[kBR] + c + 0.49f * sl + 0.871f * sr) * 0.5f;
  }
}

// The plain and cross-mixed folds a line at a time, with the frame form's arithmetic per sample, for the
// vectoriser. Only for lines that are all distinct (the frame form reads and writes them in its own order);
// false where it does not apply.
bool Distinct(std::initializer_list<const float*> lines) {
  for (auto a = lines.begin(); a != lines.end(); ++a)
    for (auto b = a + 1; b != lines.end(); ++b)
      if (*a == *b) return false;
  return true;
}

void SidesOntoBacksLines(float* __restrict bl, float* __restrict br, const float* __restrict sl,
                         const float* __restrict sr, float near, float far, ULONG frames) {
  for (ULONG i = 0; i < frames; ++i) {
    const float l = sl[i], r = sr[i];
    bl[i] += near * l + far * r;
    br[i] += far * l + near * r;
  }
}

// Both choices are template arguments, so neither needs a run-time test per sample, and without
// kSides the side pointers are not read and may be null.
template <bool kSides, bool kCrossMixed>
void StereoLines(float* __restrict l, float* __restrict r, const float* __restrict centre,
                 const float* __restrict lfe, const float* __restrict bl, const float* __restrict br,
                 const float* __restrict sl, const float* __restrict sr, ULONG frames) {
  for (ULONG i = 0; i < frames; ++i) {
    const float c = (centre[i] + lfe[i]) * k;
    const float b0 = bl[i], b1 = br[i];
    const float s0 = kSides ? sl[i] : 0.0f, s1 = kSides ? sr[i] : 0.0f;
    if (kCrossMixed) {
      // The terms stand in the same order as in Plain, because the rounding of a float sum depends
      // on its order.
      l[i] += c + kNear * b0 + kFar * b1 + kNear * s0 + kFar * s1;
      r[i] += c + kFar * b0 + kNear * b1 + kFar * s0 + kNear * s1;
    } else {
      l[i] += b0 + c + s0;
      r[i] += b1 + c + s1;
    }
  }
}

// True means the fold is finished, also when there was nothing to add. False must come before any
// write: the caller then runs the frame form, which would add a second time to lines already
// changed.
bool PlainLines(const FxFoldLayout& layout, float* const* lines, ULONG frames, bool crossMixed) {
  const ULONG mode = layout.speakerMode;
  const bool sides = layout.sidePair;
  if (layout.virtualizerActive || mode == 6) {
    if (!sides) return true;
    if (!Distinct({lines[kBL], lines[kBR], lines[kSL], lines[kSR]})) return false;
    SidesOntoBacksLines(lines[kBL], lines[kBR], lines[kSL], lines[kSR], crossMixed ? kNear : 1.0f,
                        crossMixed ? kFar : 0.0f, frames);
    return true;
  }
  if (IsStereo(mode)) {
    if (!Distinct({lines[kL], lines[kR], lines[kC], lines[kLfe], lines[kBL], lines[kBR]}) ||
        (sides && !Distinct({lines[kL], lines[kR], lines[kC], lines[kLfe], lines[kBL], lines[kBR], lines[kSL],
                             lines[kSR]})))
      return false;
    const float* sl = sides ? lines[kSL] : nullptr;
    const float* sr = sides ? lines[kSR] : nullptr;
    // The lambda captures by reference, so it has to run before this function returns. The
    // template form is picked once per block.
    dsp::RunWidest([&] {
      float* const* at = lines;
      if (sides) {
        crossMixed ? StereoLines<true, true>(at[kL], at[kR], at[kC], at[kLfe], at[kBL], at[kBR], sl, sr, frames)
                   : StereoLines<true, false>(at[kL], at[kR], at[kC], at[kLfe], at[kBL], at[kBR], sl, sr, frames);
      } else {
        crossMixed ? StereoLines<false, true>(at[kL], at[kR], at[kC], at[kLfe], at[kBL], at[kBR], sl, sr, frames)
                   : StereoLines<false, false>(at[kL], at[kR], at[kC], at[kLfe], at[kBL], at[kBR], sl, sr, frames);
      }
    });
    return true;
  }
  // The quad and front-centre forms stay frame by frame; every other mode folds nothing.
  return !IsQuad(mode) && mode != 19 && mode != 20;
}

}  // namespace

void FxFoldDown(FxFold fold, const FxFoldLayout& layout, float* const* lines, ULONG frames) {
  if ((fold == FxFold::kPlain || fold == FxFold::kCrossMixed) &&
      PlainLines(layout, lines, frames, fold == FxFold::kCrossMixed))
    return;
  for (ULONG i = 0; i < frames; ++i) {
    const Frame f{lines, i, layout.sidePair};
    switch (fold) {
      case FxFold::kPlain:
        Plain(layout, f, false);
        break;
      case FxFold::kCrossMixed:
        Plain(layout, f, true);
        break;
      case FxFold::kNormalised:
        Normalised(layout, f);
        break;
      case FxFold::kHalfGain:
        HalfGain(layout, f);
        break;
    }
  }
}
