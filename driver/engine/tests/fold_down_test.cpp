// The fold-downs per speaker mode: where a unit signal on one internal channel ends up.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "driver/engine/fx_fold_downs.h"

namespace {

// Puts known samples on eight channel lines, folds them in place with FxFoldDown and compares
// every line afterwards, not just the ones that were written to. The first test walks a table of
// single-channel inputs and checks the resulting gains within a small tolerance. The second feeds
// repeatable pseudo-random samples both to FxFoldDown and to a frame-by-frame reference kept here,
// and demands identical bits. The channel order of the enum indexes the lines, the table's
// expected values and the reference alike, so it has to agree with the order FxFoldDown uses.
enum Channel { L, R, BL, BR, C, LFE, SL, SR };
using Channels = std::array<float, 8>;

// The reference multiplies by the same constant as the table expects, so a change of the centre
// gain moves both together.
constexpr float k = kFxFoldCentreGain;

struct Case {
  FxFold fold;
  ULONG mode;
  bool virtualizer;
  // With false the side pair is not folded: the plain mode 1 row for SR then keeps its 1 on SR and
  // adds nothing to R.
  bool sides;
  Channel input;
  // The input's own line counts too: plain mode 4 leaves the 1 on C beside the two k, while mode
  // 19 clears it.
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
      // The tolerance takes up the rounding of the decimals in the table, such as 0.3535535.
      for (ULONG i = 0; i < kFrames; ++i)
        EXPECT_NEAR(lines[ch][i], c.expected[ch], 1e-6f) << "channel " << ch;
    }
  }
}

// The plain and cross-mixed folds frame by frame, as the fold has always computed them: the line form must
// give the same bits.
void ReferencePlainFrame(const FxFoldLayout& layout, float* const* x, ULONG i, bool cross) {
  constexpr float kNear = 0.87096f, kFar = 0.48978f;
  const bool sides = layout.sidePair;
  // A missing side pair is added as +0 rather than skipped in modes 1 and 4. That shows in the
  // bits, since -0 + +0 gives +0.
  const float sl = sides ? x[SL][i] : 0.0f, sr = sides ? x[SR][i] : 0.0f;
  const ULONG mode = layout.speakerMode;
  if (layout.virtualizerActive || mode == 6) {
    // Here the back lines must stay untouched; adding zeros instead would turn a -0 sample into
    // +0.
    if (!sides) return;
    // The plain form is the same sum with gains 1 and 0, so a side channel reaches only the back
    // channel of its own side.
    const float near = cross ? kNear : 1.0f, far = cross ? kFar : 0.0f;
    x[BL][i] += near * sl + far * sr;
    x[BR][i] += far * sl + near * sr;
  } else if (mode == 1 || mode == 4) {
    // C and LFE are added before the multiplication; scaling each one first could round
    // differently.
    const float c = (x[C][i] + x[LFE][i]) * k;
    const float bl = x[BL][i], br = x[BR][i];
    if (cross) {
      // The order of the terms is part of the result, because float addition is not associative:
      // this form starts with c, the plain one with the back channel. The right-hand side is
      // summed completely before it is added to the front sample.
      x[L][i] += c + kNear * bl + kFar * br + kNear * sl + kFar * sr;
      x[R][i] += c + kFar * bl + kNear * br + kFar * sl + kNear * sr;
    } else {
      x[L][i] += bl + c + sl;
      x[R][i] += br + c + sr;
    }
  }
}

TEST(FoldDownTest, LineFormKeepsTheFrameFormsBits) {
  constexpr ULONG kFrames = 1037;  // not a multiple of any vector width
  uint32_t seed = 12345;
  auto next = [&] {
    // The unsigned product wraps modulo 2^32, so the sequence is the same on each run. The top
    // four bits pick the kind of sample: from 12345 the first seed is 87628868, whose top bits are
    // 0, and the first sample is -0.
    seed = seed * 1664525u + 1013904223u;
    switch (seed >> 28) {
      case 0: return -0.0f;
      case 1: return 0.0f;
      // Up to 255 times the smallest denormal, so a line form that flushes denormals to zero is
      // caught.
      case 2: return std::numeric_limits<float>::denorm_min() * float(seed & 0xFF);
      default: return float(int32_t(seed)) / 65536.0f;
    }
  };
  // ReferencePlainFrame models only these two folds.
  for (FxFold fold : {FxFold::kPlain, FxFold::kCrossMixed}) {
    for (ULONG mode : {1u, 4u, 6u, 7u}) {
      for (int form = 0; form < 4; ++form) {
        // Bit 0 of form switches the virtualiser and bit 1 the side pair: form 2 is no virtualiser
        // with sides present.
        const FxFoldLayout layout{mode, (form & 1) != 0, (form & 2) != 0};
        SCOPED_TRACE(testing::Message() << "fold " << int(fold) << ", mode " << mode << ", form " << form);
        std::vector<std::vector<float>> lines(8, std::vector<float>(kFrames)), expected;
        for (auto& line : lines)
          for (float& s : line) s = next();
        // The copy is made before either fold runs, as both work in place, and before the pointers
        // are taken, as the assignment allocates the storage they point to.
        expected = lines;
        float* pointers[8];
        float* reference[8];
        for (int ch = 0; ch < 8; ++ch) {
          pointers[ch] = lines[ch].data();
          reference[ch] = expected[ch].data();
        }
        FxFoldDown(fold, layout, pointers, kFrames);
        for (ULONG i = 0; i < kFrames; ++i) ReferencePlainFrame(layout, reference, i, fold == FxFold::kCrossMixed);
        // Comparing bytes tells -0 from +0, which a float comparison would treat as equal.
        for (int ch = 0; ch < 8; ++ch)
          EXPECT_EQ(std::memcmp(lines[ch].data(), expected[ch].data(), kFrames * sizeof(float)), 0) << "channel " << ch;
      }
    }
  }
}

}  // namespace
