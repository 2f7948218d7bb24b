// The matrix decoder module on a test source: channel copy, the delays of instance 1, silent periods, the
// copy-or-add rule of its pulls and the choice and configuration of the decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/engine/fx_decoder_module.h"
#include "driver/engine/tests/graph_test_support.h"
#include "platform/testing/bit_hash.h"

namespace fxgraph {
namespace {

constexpr float kGuard = 1e-12f;

class DecoderModuleTest : public GraphTest {
 protected:
  // A module fed by a new producer (which holds it, as a mix node does).
  CFxMatrixDecoderModule* MakeModule(ULONG mode, ULONG rate, ULONG channels, ULONG instance) {
    Params().speakerMode = LONG(mode);
    source = new TestProducer;
    static_cast<CFxUnknown*>(source)->AddRef();
    producers.push_back(source);
    auto* module = new CFxMatrixDecoderModule;
    static_cast<CFxUnknown*>(module)->AddRef();
    EXPECT_EQ(module->Setup(engine, static_cast<IFxPull*>(source), mode, rate, channels, instance), S_OK);
    static_cast<CFxUnknown*>(module)->Release();
    return module;
  }

  // Eight caller lines of one block, all holding `fill`.
  struct Lines {
    explicit Lines(float fill) {
      for (auto& line : data) std::fill(std::begin(line), std::end(line), fill);
    }
    float data[8][128];
  };

  static void PullAll(CFxMatrixDecoderModule* module, Lines& out, ULONG flags[4]) {
    auto& d = out.data;
    module->PullEight(d[0], d[1], &flags[0], d[4], d[5], &flags[1], d[2], d[3], &flags[2], d[6], d[7],
                      &flags[3], 128, 0);
  }

  TestProducer* source = nullptr;
};

TEST_F(DecoderModuleTest, ChannelCopySpreadsTheFrontPair) {
  struct Case {
    ULONG balance, centre;
    float front, middle, rear;
  } cases[] = {
      {14, 7, 1.0f, 0.0f, 0.0f},   {7, 3, 0.59761f, 0.53452f, 0.50056f},
      {0, 7, 0.0f, 0.0f, 0.7079f}, {14, 0, 0.70711f, 1.0f, 0.0f},
      {20, 9, 1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const FxChannelCopyParam record = {1, c.balance, c.centre};
    ASSERT_EQ(engineInterface->SetChannelCopyParams(&record), S_OK);
    CFxMatrixDecoderModule* module = MakeModule(7, 48000, 8, 0);
    EXPECT_NEAR(module->FrontGain(), c.front, 1e-4f) << c.balance << "/" << c.centre;
    EXPECT_NEAR(module->CentreGain(), c.middle, 1e-4f) << c.balance << "/" << c.centre;
    EXPECT_NEAR(module->RearGain(), c.rear, 1e-4f) << c.balance << "/" << c.centre;

    source->signal = [](ULONG) { return 1000.0f; };
    source->rightScale = 0.5f;
    module->Process();
    const float expected[8] = {c.front * 1000, c.front * 500, c.rear * 1000, c.rear * 500, c.middle * 1500, 0,
                               c.rear * 1000,  c.rear * 500};
    for (int line = 0; line < 8; ++line)
      EXPECT_NEAR(module->Line(line)[10], expected[line], 0.05f)
          << c.balance << "/" << c.centre << " line " << line;
  }
}

// The main mix pulls only its own pairs (front, back, centre, side for 2, 4, 6, 8 channels): each of them
// is handed the channel copy's lines at every channel count.
TEST_F(DecoderModuleTest, ChannelCopyHandsEveryPairTheMixPulls) {
  const FxChannelCopyParam record = {1, 7, 3};
  ASSERT_EQ(engineInterface->SetChannelCopyParams(&record), S_OK);
  for (ULONG channels : {2u, 4u, 6u, 8u}) {
    CFxMatrixDecoderModule* module = MakeModule(7, 48000, channels, 0);
    source->signal = [](ULONG i) { return 1000.0f + float(i); };
    source->rightScale = 0.5f;
    module->Process();
    Lines out(-1.0f);
    ULONG flags[4] = {};
    PullAll(module, out, flags);
    const float front = module->FrontGain(), rear = module->RearGain(), middle = module->CentreGain();
    for (ULONG i : {1u, 77u, 127u}) {
      const float left = 1000.0f + float(i), right = 0.5f * left;
      const float expected[8] = {left * front, right * front, rear * left,  rear * right,
                                 middle * (left + right), 0, rear * left, rear * right};
      for (ULONG line = 0; line < channels; ++line)
        EXPECT_EQ(out.data[line][i], expected[line]) << channels << " channels, line " << line << " frame " << i;
    }
  }
}

// The copy feeds only the lines of the speaker mode's own channels (the render node's fold-down would add
// the others back into them); every other line goes out silent, whatever an earlier decoder left there.
// On two speakers the front pair passes as it is; instance 1 spreads the rear pair in the 7.1 layout only.
TEST_F(DecoderModuleTest, ChannelCopyFeedsOnlyTheLinesOfTheSpeakerMode) {
  const FxChannelCopyParam record = {1, 7, 3};
  ASSERT_EQ(engineInterface->SetChannelCopyParams(&record), S_OK);
  const float f = 0.597614f, c = 0.534522f * 1500, r = 0.500561f, s = 0.7079f;
  const struct {
    ULONG mode, instance;
    float lines[8];
  } cases[] = {
      {4, 0, {1000, 500, 0, 0, 0, 0, 0, 0}},
      {3, 0, {f * 1000, f * 500, r * 1000, r * 500, 0, 0, 0, 0}},
      {6, 0, {f * 1000, f * 500, r * 1000, r * 500, c, 0, 0, 0}},
      {7, 0, {f * 1000, f * 500, r * 1000, r * 500, c, 0, r * 1000, r * 500}},
      {3, 1, {1000, 500, -7, -7, 3, 3, 11, 11}},
      {6, 1, {1000, 500, -7, -7, 3, 3, 11, 11}},
      {7, 1, {1000, 500, -7 * s, -7 * s, 3, 3, 11 - 7 * s, 11 - 7 * s}},
  };
  for (const auto& k : cases) {
    CFxMatrixDecoderModule* module = MakeModule(k.mode, 48000, 8, k.instance);
    for (int line = 0; line < 8; ++line) std::fill(module->Line(line), module->Line(line) + 128, 99.0f);
    source->signal = [](ULONG) { return 1000.0f; };
    source->rightScale = 0.5f;
    source->centreValue = 3.0f;
    source->backValue = -7.0f;
    source->sideValue = 11.0f;
    module->Process();
    Lines out(-1.0f);
    ULONG flags[4] = {};
    PullAll(module, out, flags);
    for (int line = 0; line < 8; ++line)
      EXPECT_NEAR(out.data[line][10], k.lines[line], 0.01f)
          << "mode " << k.mode << ", instance " << k.instance << ", line " << line;
  }
}

// Instance 1 in the 7.1 layout delays every line by 5 ms (a multiple of four frames) while the rear-pair
// decoder runs, and takes the pairs it leaves 3 dB down.
TEST_F(DecoderModuleTest, SecondInstanceDelaysItsLinesInTheSevenOneLayout) {
  SetFxMatrixDecoderMakers(&kDecoderDoubles);
  Pl2xParam pl2x = {1, 2, 7, 3, 0};
  Params().WritePl2x(&pl2x);
  struct Case {
    ULONG instance, mode, rate, delay;
  } cases[] = {{1, 7, 44100, 220}, {1, 7, 48000, 240}, {1, 6, 48000, 0}, {0, 7, 48000, 0}};
  for (const Case& c : cases) {
    CFxMatrixDecoderModule* module = MakeModule(c.mode, c.rate, 8, c.instance);
    EXPECT_EQ(module->DelayFrames(), c.delay) << c.instance << ", mode " << c.mode << ", " << c.rate;
  }

  CFxMatrixDecoderModule* module = MakeModule(7, 48000, 8, 1);
  source->signal = [](ULONG n) { return n == 0 ? 1000.0f : 0.0f; };
  source->sideValue = 0.0f;
  std::vector<float> front;
  for (int period = 0; period < 3; ++period) {
    module->Process();
    Lines out(0.0f);
    ULONG flags[4] = {};
    PullAll(module, out, flags);
    front.insert(front.end(), out.data[0], out.data[0] + 128);
  }
  EXPECT_EQ(decoderLog.pl2xLayout, 6u);
  EXPECT_GE(decoderLog.pl2xDecodes, 3);
  for (size_t n = 0; n < front.size(); ++n) EXPECT_NEAR(front[n], n == 240 ? 707.94576f : 0.0f, 1e-6f) << n;
}

// Instance 1's delayed lines over a run of periods with and without source data (runs of silence shorter
// and longer than the delay), every handed line hashed: the bits they had before any rewrite.
TEST_F(DecoderModuleTest, SecondInstanceDelayedLinesKeepTheirBitsThroughSilence) {
  SetFxMatrixDecoderMakers(&kDecoderDoubles);
  Pl2xParam pl2x = {1, 2, 7, 3, 0};
  Params().WritePl2x(&pl2x);
  const char* const delivering = "1101100011100001111100000011000000001";
  const struct {
    ULONG rate;
    std::uint64_t hash;
  } cases[] = {
      {44100, 7113510667782887157ull}, {48000, 3164927514472866433ull}, {96000, 11564117144730554445ull}};
  for (const auto& c : cases) {
    CFxMatrixDecoderModule* module = MakeModule(7, c.rate, 8, 1);
    source->signal = [](ULONG n) { return float(int(n * 37 % 1001) - 500); };
    source->rightScale = -0.25f;
    source->centreValue = 3.0f;
    source->backValue = -7.0f;
    source->sideValue = 11.0f;
    sim::testing::BitHash hash;
    const ULONG frames = module->BlockFrames();
    std::vector<float> out(8 * frames);
    for (ULONG period = 0; period < 3 * std::strlen(delivering); ++period) {
      source->delivers = delivering[period % std::strlen(delivering)] == '1';
      module->Process();
      float* d[8];
      for (int k = 0; k < 8; ++k) d[k] = out.data() + k * frames;
      ULONG flags[4] = {};
      module->PullEight(d[0], d[1], &flags[0], d[4], d[5], &flags[1], d[2], d[3], &flags[2], d[6], d[7],
                        &flags[3], frames, 0);
      hash.Add(out.data(), out.size() * sizeof(float));
    }
    EXPECT_EQ(hash.Value(), c.hash) << c.rate;
  }
}

// A period without data from the source hands on silence (first samples kept off denormals); a caller's
// flags are all set after any pull.
TEST_F(DecoderModuleTest, PeriodWithoutSourceDataHandsOnSilence) {
  for (ULONG instance : {0u, 1u}) {
    CFxMatrixDecoderModule* module = MakeModule(7, 48000, 8, instance);
    source->delivers = false;
    module->Process();
    Lines out(5.0f);
    ULONG flags[4] = {};
    PullAll(module, out, flags);
    for (int line = 0; line < 8; ++line) {
      EXPECT_EQ(out.data[line][0], kGuard) << "instance " << instance << " line " << line;
      EXPECT_EQ(out.data[line][64], 0.0f) << "instance " << instance << " line " << line;
    }
    for (ULONG flag : flags) EXPECT_EQ(flag, 1u);
  }
}

// The caller's flags are read nested (front, then back, then centre, then side): a pair is added only
// while every flag so far is set, else copied.
TEST_F(DecoderModuleTest, PullsCopyOrAddByTheNestedFlags) {
  struct Case {
    bool eight;
    ULONG front, centre, back, side;
    bool addFront, addCentre, addBack, addSide;
  } cases[] = {
      {true, 0, 1, 1, 1, false, false, false, false}, {true, 1, 1, 0, 1, true, false, false, false},
      {true, 1, 0, 1, 1, true, false, true, false},   {true, 1, 1, 1, 0, true, true, true, false},
      {true, 1, 1, 1, 1, true, true, true, true},     {false, 0, 1, 1, 0, false, false, false, false},
      {false, 1, 1, 0, 0, true, false, false, false}, {false, 1, 0, 1, 0, true, false, true, false},
      {false, 1, 1, 1, 0, true, true, true, false},
  };
  CFxMatrixDecoderModule* module = MakeModule(7, 48000, 8, 0);
  for (int line = 0; line < 8; ++line) std::fill(module->Line(line), module->Line(line) + 128, 10.0f + line);
  for (const Case& c : cases) {
    Lines out(1.0f);
    ULONG flags[4] = {c.front, c.centre, c.back, c.side};
    auto& d = out.data;
    if (c.eight) {
      PullAll(module, out, flags);
    } else {
      module->PullSix(d[0], d[1], &flags[0], d[4], d[5], &flags[1], d[2], d[3], &flags[2], 128, 0);
    }
    const bool add[8] = {c.addFront,  c.addFront,  c.addBack, c.addBack,
                         c.addCentre, c.addCentre, c.addSide, c.addSide};
    const int lines = c.eight ? 8 : 6;
    for (int line = 0; line < lines; ++line)
      EXPECT_EQ(d[line][7], (add[line] ? 1.0f : 0.0f) + 10.0f + line)
          << (c.eight ? "eight" : "six") << " flags " << c.front << c.centre << c.back << c.side << " line "
          << line;
    for (int k = 0; k < (c.eight ? 4 : 3); ++k) EXPECT_EQ(flags[k], 1u);
  }
}

TEST_F(DecoderModuleTest, DecodersAreMadeForTheirLayoutAndPl2xWinsOverNeo) {
  SetFxMatrixDecoderMakers(&kDecoderDoubles);
  Pl2xParam pl2x = {1, 2, 7, 3, 0};
  Params().WritePl2x(&pl2x);
  const NeoParam neo = {1, 1, 0.25f, 9};
  Params().WriteNeo(&neo);
  // The layout follows the engine's output channels, whatever the speaker mode.
  struct Case {
    ULONG speakerMode, channels;
    ULONG pl2xLayout, neoOutputs;
  } cases[] = {{7, 8, 9, 7}, {6, 8, 9, 7}, {19, 8, 9, 7}, {3, 8, 9, 7}, {2, 8, 9, 7}, {6, 6, 7, 5}, {3, 4, 9, 0}};
  for (const Case& c : cases) {
    decoderLog = DecoderLog{};
    CFxMatrixDecoderModule* module = MakeModule(c.speakerMode, 48000, c.channels, 0);
    source->signal = [](ULONG) { return 100.0f; };
    module->Process();
    EXPECT_EQ(decoderLog.pl2xLayout, c.pl2xLayout) << c.speakerMode;
    EXPECT_EQ(decoderLog.neoOutputs, c.neoOutputs) << c.speakerMode;
    EXPECT_EQ(decoderLog.neoMade, c.neoOutputs ? 1 : 0) << c.speakerMode;
    EXPECT_EQ(decoderLog.pl2xDecodes, 1) << c.speakerMode;
    EXPECT_EQ(decoderLog.neoDecodes, 0) << c.speakerMode;
    if (c.neoOutputs) {
      EXPECT_FLOAT_EQ(decoderLog.neoCentreLevel, 0.25f);
      EXPECT_EQ(decoderLog.neoDimension, 9u);
    }
    EXPECT_FLOAT_EQ(module->Line(4)[10], 100.0f) << "the decoder's centre";
  }
  // Above 48 kHz the module block is longer; the decoders run on 128-frame pieces of it.
  for (ULONG rate : {96000u, 192000u}) {
    decoderLog = DecoderLog{};
    CFxMatrixDecoderModule* module = MakeModule(7, rate, 8, 0);
    source->signal = [](ULONG) { return 100.0f; };
    module->Process();
    EXPECT_EQ(decoderLog.pl2xMade, 1) << rate;
    EXPECT_EQ(ULONG(decoderLog.pl2xDecodes), module->BlockFrames() / 128) << rate;
    EXPECT_FLOAT_EQ(module->Line(4)[module->BlockFrames() - 1], 100.0f) << rate;
  }
}

TEST_F(DecoderModuleTest, Pl2xModeChoosesControlsAndOptions) {
  SetFxMatrixDecoderMakers(&kDecoderDoubles);
  struct Case {
    ULONG pl2xMode, instance, speakerMode;
    ULONG controls[3];
    bool options;
    ULONG expectedOptions[4];
  } cases[] = {
      {2, 0, 7, {5, 2, 1}, true, {0, 1, 1, 0}}, {2, 1, 7, {3, 3, 0}, true, {1, 0, 0, 0}},
      {3, 0, 7, {3, 0, 0}, true, {0, 0, 0, 1}}, {3, 1, 7, {3, 0, 0}, true, {1, 0, 0, 0}},
      {6, 0, 4, {3, 0, 0}, true, {1, 0, 1, 0}}, {6, 0, 1, {3, 0, 0}, true, {1, 0, 0, 0}},
      {6, 0, 7, {3, 0, 0}, false, {}},
  };
  for (const Case& c : cases) {
    decoderLog = DecoderLog{};
    Pl2xParam record = {1, c.pl2xMode, 5, 2, 1};
    Params().WritePl2x(&record);
    MakeModule(c.speakerMode, 48000, 8, c.instance)->Process();
    SCOPED_TRACE(testing::Message() << "mode " << c.pl2xMode << ", instance " << c.instance << ", speakers "
                                    << c.speakerMode);
    ASSERT_EQ(decoderLog.pl2xMade, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(decoderLog.controls[i], c.controls[i]) << i;
    EXPECT_EQ(decoderLog.optionsSet, c.options);
    if (c.options) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(decoderLog.options[i], c.expectedOptions[i]) << i;
    }
  }
}

}  // namespace
}  // namespace fxgraph
