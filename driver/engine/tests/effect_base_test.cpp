/*
 * Checks the base effect class on its own and through small derived classes, with a pool leak
 * check after each test. A new effect carries a stereo 16-bit format on both sides, SetFormat
 * replaces both, and the channel counts held there decide what PassThrough copies or zeroes. The
 * six-to-two downmix is compared with its formula and then with its in-place form. The last test
 * builds a parent with two children, where setters raise change flags and UpdateAll turns them
 * into a count and clears them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver/engine/fx_effect.h"
#include "platform/kernel/pool.h"

namespace {

class EffectTest : public testing::Test {
 protected:
  // Runs after the test body has returned, so effects on its stack are already destroyed and
  // whatever is still allocated makes the report non-empty.
  void TearDown() override { EXPECT_EQ(sim::PoolLeakReport(), ""); }
};

WAVEFORMATEXTENSIBLE SixChannelFormat() {
  WAVEFORMATEXTENSIBLE format{};
  // The fields must agree with each other: 6 channels of 2 bytes give a block of 12, 48000 x 12
  // gives 576000 bytes per second, and 22 is the size of the part that follows the 18-byte header.
  format.Format = {WAVE_FORMAT_EXTENSIBLE, 6, 48000, 576000, 12, 16, 22};
  format.Samples.wValidBitsPerSample = 16;
  format.dwChannelMask = 0x3F;
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}

TEST_F(EffectTest, StartsWithDefaultsAndTakesAFormatForBothSides) {
  CFxEffect* effect = new CFxEffect;
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->GetMaxFrames(), 128u);
  EXPECT_EQ(effect->GetEnable(), 2);
  EXPECT_EQ(effect->FormatState(), -1);
  EXPECT_EQ(effect->ErrorState(), 0);
  EXPECT_EQ(effect->ChangeFlags(), 0u);
  for (const WAVEFORMATEXTENSIBLE* format : {effect->GetInputFormat(), effect->GetOutputFormat()}) {
    const WAVEFORMATEX& f = format->Format;
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
    const std::array<unsigned char, 22> zeros{};
    // The extension starts at byte 18, right after the packed WAVEFORMATEX, and is 22 bytes long.
    // With cbSize 0 it carries no meaning, yet it has to be zero.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const unsigned char*>(format) + 18, zeros.data(), zeros.size()),
              0);
  }

  effect->SetMaxFrames(512);
  effect->SetEnable(0);
  EXPECT_EQ(effect->GetMaxFrames(), 512u);
  EXPECT_EQ(effect->GetEnable(), 0);

  const WAVEFORMATEXTENSIBLE six = SixChannelFormat();
  // One call sets both sides, so the input and the output format must each match all 40 bytes, and
  // the format state goes from -1 to 0.
  EXPECT_EQ(effect->SetFormat(&six), 0);
  EXPECT_EQ(effect->FormatState(), 0);
  EXPECT_EQ(std::memcmp(effect->GetInputFormat(), &six, sizeof six), 0);
  EXPECT_EQ(std::memcmp(effect->GetOutputFormat(), &six, sizeof six), 0);
  EXPECT_EQ(effect->UpdateParams(), 0);
  delete effect;
}

TEST_F(EffectTest, BaseProcessBeforeAnyFormatDoesNothing) {
  CFxEffect effect;
  // The output starts at 7 and the input at 1, so a stray copy, a mix or a zero fill would each be
  // visible. A return of 0 frames means nothing was produced.
  std::vector<float> in(16, 1.0f), out(16, 7.0f);
  float* input[] = {in.data()};
  float* output[] = {out.data()};
  EXPECT_EQ(effect.Process(input, output, 16), 0u);
  EXPECT_EQ(effect.ProcessInPlace(input, 16), 0u);
  EXPECT_EQ(out, std::vector<float>(16, 7.0f));
  EXPECT_EQ(in, std::vector<float>(16, 1.0f));
}

struct SixChannels {
  explicit SixChannels(ULONG frames) {
    for (ULONG c = 0; c < 6; ++c) {
      data[c].resize(frames);
      // Each channel gets its own thousand and a ripple of 0 to 100 on top: channel 0 starts at
      // -2000, channel 2 at 0, channel 5 at 3000. Swapped channels or frames therefore change the
      // expected sum.
      for (ULONG i = 0; i < frames; ++i)
        data[c][i] = static_cast<float>((c + 1) * 1000 + i * 37 % 101) - 3000.0f;
      // The pointer is taken after the resize and stays good only while the vector is neither
      // resized nor moved. A copy of this struct would still point into the original.
      pointers[c] = data[c].data();
    }
  }
  std::vector<float> data[6];
  float* pointers[6];
};

// Frame counts below and around the four-frame step.
const ULONG kDownmixFrames[] = {1, 2, 3, 4, 5, 7, 128, 131};

TEST_F(EffectTest, DownmixWeighsCentreAndLfeAndGivesTheSameInPlace) {
  CFxEffect effect;
  // 1 to 3 frames never fill a step of four, 4 fills one exactly, 5 and 7 leave a remainder, and
  // 131 is 32 steps and 3 frames over.
  for (ULONG frames : kDownmixFrames) {
    SCOPED_TRACE(frames);
    SixChannels in(frames);
    std::vector<float> left(frames), right(frames);
    float* out[] = {left.data(), right.data()};
    EXPECT_EQ(effect.DownmixSixToStereo(in.pointers, out, frames), frames);
    for (ULONG i = 0; i < frames; ++i) {
      const double fl = in.data[0][i], fr = in.data[1][i], c = in.data[2][i], lfe = in.data[3][i];
      const double sl = in.data[4][i], sr = in.data[5][i];
      // At frame 0 the channels are -2000, -1000, 0, 1000, 2000 and 3000. The left sum is 707,
      // which scales to about 369.3; the right sum is 2707, which scales to 1414.
      const double scale = 1.414 / 2.707;
      EXPECT_NEAR(left[i], (0.707 * c + fl + 0.707 * lfe + sl) * scale, 2e-3) << i;
      EXPECT_NEAR(right[i], (0.707 * c + fr + 0.707 * lfe + sr) * scale, 2e-3) << i;
    }

    // This has to come last in the pass, because it overwrites channels 0 and 1, which the loop
    // above still reads as sources. The results must equal the separate-buffer ones exactly, not
    // just within the tolerance.
    EXPECT_EQ(effect.DownmixSixToStereoInPlace(in.pointers, frames), frames);
    EXPECT_EQ(in.data[0], left);
    EXPECT_EQ(in.data[1], right);
  }
}

TEST_F(EffectTest, DownmixOfOneChannelUsesTheStatedFactors) {
  CFxEffect effect;
  struct Case {
    int channel;
    float left, right;
  };
  const float scale = 1.414f / 2.707f;
  const Case cases[] = {{0, scale, 0.0f},
                        {1, 0.0f, scale},
                        {2, 0.707f * scale, 0.707f * scale},
                        {3, 0.707f * scale, 0.707f * scale},
                        {4, scale, 0.0f},
                        {5, 0.0f, scale}};
  for (const Case& c : cases) {
    float channels[6] = {};
    // One channel at 1 and the others at 0 makes the output equal to that channel's weight, for
    // example 0.707 x 0.52235 = 0.3693 on both sides for channel 2.
    channels[c.channel] = 1.0f;
    float* in[6];
    for (int i = 0; i < 6; ++i) in[i] = &channels[i];
    // Starting at -1 shows that a side with weight 0 is written as 0 and not skipped.
    float left = -1.0f, right = -1.0f;
    float* out[] = {&left, &right};
    effect.DownmixSixToStereo(in, out, 1);
    EXPECT_FLOAT_EQ(left, c.left) << "channel " << c.channel;
    EXPECT_FLOAT_EQ(right, c.right) << "channel " << c.channel;
  }
}

// An effect that maps one format onto another, as a derived SetFormat would.
class FormatChangingEffect : public CFxEffect {
 public:
  // Changes the two channel counts alone. The rest of both formats keeps its defaults, and
  // SetFormat is not involved, since the base version would make both sides equal.
  void SetChannels(WORD in, WORD out) {
    inputFormat_.Format.nChannels = in;
    outputFormat_.Format.nChannels = out;
  }
};

TEST_F(EffectTest, PassThroughCopiesCommonChannelsAndZeroesTheRest) {
  struct Case {
    WORD in, out;
  };
  // With 2 to 6, channels 0 and 1 are copied and 2 to 5 are zeroed. With 6 to 2, only 0 and 1 are
  // written. With 2 to 2 there is nothing to zero.
  for (const Case& c : {Case{2, 6}, Case{6, 2}, Case{2, 2}}) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
    FormatChangingEffect effect;
    effect.SetChannels(c.in, c.out);
    std::vector<std::vector<float>> in(6, std::vector<float>(5)), out(6, std::vector<float>(5, 9.0f));
    float* input[6];
    float* output[6];
    for (int i = 0; i < 6; ++i) {
      for (int f = 0; f < 5; ++f) in[i][f] = static_cast<float>(i * 10 + f);
      input[i] = in[i].data();
      output[i] = out[i].data();
    }
    EXPECT_EQ(effect.PassThrough(input, output, 5), 5u);
    for (int i = 0; i < 6; ++i) {
      // The output count is tested first: in the 6 to 2 case channel 3 is also a valid input, but
      // it must stay untouched at 9.
      if (i >= c.out) {
        EXPECT_EQ(out[i], std::vector<float>(5, 9.0f)) << "channel " << i << " is not an output";
      } else if (i < c.in) {
        EXPECT_EQ(out[i], in[i]) << "channel " << i;
      } else {
        EXPECT_EQ(out[i], std::vector<float>(5, 0.0f)) << "channel " << i;
      }
    }
    // Same buffers in and out: left as they are.
    EXPECT_EQ(effect.PassThrough(input, input, 5), 5u);
    // Channel 1 is common to all three cases, so its last frame must still be 1 x 10 + 4.
    EXPECT_EQ(in[1][4], 14.0f);
  }
}

// A leaf with a setter, and a parent that owns two of them through handles.
class Leaf : public CFxEffect {
 public:
  void SetValue() { changeFlags_ |= 0x2; }
  // Answers 1 for any number of raised bits and clears them, so a second call without a setter in
  // between answers 0.
  LONG UpdateParams() override {
    const LONG changed = changeFlags_ != 0 ? 1 : 0;
    changeFlags_ = 0;
    return changed;
  }
  LONG UpdateAll() override { return UpdateParams(); }
};

class Parent : public CFxEffect {
 public:
  Parent() : first_(new Leaf), second_(new Leaf) {}
  // The result is null if the leaf could not be allocated, which is why the test asserts both
  // pointers before using them.
  Leaf* First() { return static_cast<Leaf*>(first_.Implementation()); }
  Leaf* Second() { return static_cast<Leaf*>(second_.Implementation()); }
  void SetValue() { changeFlags_ |= 0x1; }
  LONG UpdateParams() override {
    const LONG changed = changeFlags_ != 0 ? 1 : 0;
    changeFlags_ = 0;
    return changed;
  }
  // Each term is 0 or 1, so the sum lies between 0 and 3. The order of the three calls does not
  // matter, as each touches only its own flags.
  LONG UpdateAll() override { return UpdateParams() + first_.UpdateAll() + second_.UpdateAll(); }

 private:
  CFxOwningEffectHandle first_;
  CFxOwningEffectHandle second_;
};

TEST_F(EffectTest, UpdateAllCountsTheEffectsOfTheTreeThatHadChanges) {
  Parent parent;
  ASSERT_NE(parent.First(), nullptr);
  ASSERT_NE(parent.Second(), nullptr);
  parent.First()->SetValue();
  parent.Second()->SetValue();
  EXPECT_EQ(parent.UpdateAll(), 2);
  EXPECT_EQ(parent.First()->ChangeFlags(), 0u);
  EXPECT_EQ(parent.Second()->ChangeFlags(), 0u);
  EXPECT_EQ(parent.UpdateAll(), 0);
  parent.SetValue();
  parent.Second()->SetValue();
  // The parent and the second leaf give 1 + 0 + 1; the first leaf was cleared by the earlier
  // calls.
  EXPECT_EQ(parent.UpdateAll(), 2);
}

}  // namespace
