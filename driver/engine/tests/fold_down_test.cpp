// The fold-downs per speaker mode: where a unit signal on one internal channel ends up.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver/engine/fx_fold_downs.h"

namespace {

enum Channel { L, R, BL, BR, C, LFE, SL, SR };
using Channels = std::array<float, 8>;

constexpr float k = kFxFoldCentreGain;

struct Case {
  FxFold fold;
  ULONG mode;
  bool virtualizer;
  bool sides;
  Channel input;
  Channels expected;  // every channel after the fold of a 1 on `input`
};

// clang-format off
const Case kCases[] = {
    // plain
    {FxFold::kPlain, 1, false, true, L, {1, 0, 0, 0, 0, 0, 0, 0}},
    {FxFold::kPlain, 4, false, true, R, {0, 1, 0, 0, 0, 0, 0, 0}},
    {FxFold::kPlain, 4, false, true, C, {k, k, 0, 0, 1, 0, 0, 0}},
    {FxFold::kPlain, 1, false, true, LFE, {k, k, 0, 0, 0, 1, 0, 0}},
    {FxFold::kPlain, 1, false, true, BL, {1, 0, 1, 0, 0, 0, 0, 0}},
    {FxFold::kPlain, 1, false, true, SR, {0, 1, 0, 0, 0, 0, 0, 1}},
    {FxFold::kPlain, 1, false, false, SR, {0, 0, 0, 0, 0, 0, 0, 1}},
    {FxFold::kPlain, 1, true, true, SL, {0, 0, 1, 0, 0, 0, 1, 0}},
    {FxFold::kPlain, 3, false, true, C, {k, k, 0, 0, 1, 0, 0, 0}},
    {FxFold::kPlain, 5, false, true, SR, {0, 0, 0, 1, 0, 0, 0, 1}},
    {FxFold::kPlain, 19, false, true, C, {k, k, 0, 0, 0, 0, 0, 0}},
    {FxFold::kPlain, 19, false, true, LFE, {0, 0, 0, 0, 0, 1, 0, 0}},
    {FxFold::kPlain, 20, false, true, BL, {1, 0, 0, 0, 0, 0, 0, 0}},
    {FxFold::kPlain, 20, false, true, C, {k, k, 0, 0, 0, 0, 0, 0}},
    {FxFold::kPlain, 6, false, true, SL, {0, 0, 1, 0, 0, 0, 1, 0}},
    {FxFold::kPlain, 7, false, true, SL, {0, 0, 0, 0, 0, 0, 1, 0}},
    // cross-mixed
    {FxFold::kCrossMixed, 4, false, true, BL, {0.87096f, 0.48978f, 1, 0, 0, 0, 0, 0}},
    {FxFold::kCrossMixed, 1, false, true, SR, {0.48978f, 0.87096f, 0, 0, 0, 0, 0, 1}},
    {FxFold::kCrossMixed, 20, false, true, SL, {k, 0, 0, 0, 0, 0, 1, 0}},
    {FxFold::kCrossMixed, 6, false, true, SL, {0, 0, 0.87096f, 0.48978f, 0, 0, 1, 0}},
    {FxFold::kCrossMixed, 3, false, true, C, {k, k, 0, 0, 1, 0, 0, 0}},
    // normalised
    {FxFold::kNormalised, 1, false, true, L, {0.376f, 0, 0, 0, 0, 0, 0, 0}},
    {FxFold::kNormalised, 4, false, true, BL, {-0.1388583f, 0.07811776f, 1, 0, 0, 0, 0, 0}},
    {FxFold::kNormalised, 4, false, true, SR, {-0.13608114f, 0.15922329f, 0, 0, 0, 0, 0, 1}},
    {FxFold::kNormalised, 1, false, true, C, {0.265832f, 0.265832f, 0, 0, 1, 0, 0, 0}},
    {FxFold::kNormalised, 1, false, true, LFE, {0, 0, 0, 0, 0, 1, 0, 0}},
    {FxFold::kNormalised, 3, false, true, C, {0.414302f, 0.414302f, 0, 0, 1, 0, 0, 0}},
    {FxFold::kNormalised, 5, false, true, SL, {0, 0, 0.21641214f, 0.12174736f, 0, 0, 1, 0}},
    {FxFold::kNormalised, 3, false, true, LFE, {0, 0, 0, 0, 0, 0.586f, 0, 0}},
    {FxFold::kNormalised, 6, false, true, SR, {0, 0, 0.20776f, 0.369304f, 0, 0, 0, 1}},
    {FxFold::kNormalised, 4, true, true, BR, {0, 0, 0, 0.424f, 0, 0, 0, 0}},
    // half-gain
    {FxFold::kHalfGain, 1, false, true, LFE, {0.5f, 0.5f, 0, 0, 0, 1, 0, 0}},
    {FxFold::kHalfGain, 20, false, true, C, {0.3535535f, 0.3535535f, 0, 0, 1, 0, 0, 0}},
    {FxFold::kHalfGain, 4, false, true, SL, {0.4355f, 0.245f, 0, 0, 0, 0, 1, 0}},
    {FxFold::kHalfGain, 1, true, true, SL, {0, 0, 0.871f, 0.49f, 0, 0, 1, 0}},
    {FxFold::kHalfGain, 3, false, true, C, {0, 0, 0, 0, 1, 0, 0, 0}},
};
// clang-format on

TEST(FoldDownTest, EachChannelLandsWhereTheFoldPutsIt) {
  constexpr ULONG kFrames = 4;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "fold " << int(c.fold) << ", mode " << c.mode << ", virtualiser "
                                    << c.virtualizer << ", sides " << c.sides << ", input " << c.input);
    std::vector<std::vector<float>> lines(8, std::vector<float>(kFrames, 0.0f));
    for (float& s : lines[c.input]) s = 1.0f;
    float* pointers[8];
    for (int ch = 0; ch < 8; ++ch) pointers[ch] = lines[ch].data();
    FxFoldDown(c.fold, FxFoldLayout{c.mode, c.virtualizer, c.sides}, pointers, kFrames);
    for (int ch = 0; ch < 8; ++ch) {
      for (ULONG i = 0; i < kFrames; ++i)
        EXPECT_NEAR(lines[ch][i], c.expected[ch], 1e-6f) << "channel " << ch;
    }
  }
}

}  // namespace
