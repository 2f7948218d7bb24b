#include "driver/engine/fx_fold_downs.h"

namespace {

constexpr int kL = 0, kR = 1, kBL = 2, kBR = 3, kC = 4, kLfe = 5, kSL = 6, kSR = 7;

constexpr float k = kFxFoldCentreGain;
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
    f[kC] = 0.0f;
    FoldSidesOntoBacks(f, 1.0f, 0.0f);
  } else if (mode == 20) {
    const float c = f[kC] * k;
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
    f[kBL] = 0.424f * bl + 0.369304f * sl + 0.20776f * sr;
    f[kBR] = 0.424f * br + 0.20776f * sl + 0.369304f * sr;
  } else if (IsStereo(mode)) {
    const float l = f[kL], r = f[kR], bl = f[kBL], br = f[kBR], c = f[kC];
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
    const float c = 0.707107f * f[kC] + f[kLfe];
    const float sl = f.SL(), sr = f.SR();
    f[kL] = (f[kL] + f[kBL] + c + 0.871f * sl + 0.49f * sr) * 0.5f;
    f[kR] = (f[kR] + f[kBR] + c + 0.49f * sl + 0.871f * sr) * 0.5f;
  }
}

}  // namespace

void FxFoldDown(FxFold fold, const FxFoldLayout& layout, float* const* lines, ULONG frames) {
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
