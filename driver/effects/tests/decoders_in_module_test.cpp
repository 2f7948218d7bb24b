// The decoders inside the graph's matrix decoder module: the surround and back delays of the Pl2x modes,
// the rear-pair form of instance 1, and both decoders steering at 48 and 96 kHz processing rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "driver/effects/fx_matrix_decoders.h"
#include "driver/effects/fx_neo_decoder.h"
#include "driver/effects/fx_pl2x_decoder.h"
#include "driver/effects/tests/pink_noise.h"
#include "driver/engine/tests/graph_test_support.h"

namespace fxgraph {
namespace {

class DecodersInModuleTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    FxRegisterMatrixDecoders();
  }

  // Pl2x in `pl2xMode`, or Neo in mode 1 when `pl2xMode` is 0.
  CFxMatrixDecoderModule* MakeModule(ULONG speakerMode, ULONG rate, ULONG instance, ULONG pl2xMode) {
    Params().speakerMode = LONG(speakerMode);
    Pl2xParam pl2x = {pl2xMode ? 1u : 0u, pl2xMode, 7, 3, 0};
    Params().WritePl2x(&pl2x);
    const NeoParam neo = {pl2xMode ? 0u : 1u, 1, 1.0f, 7};
    Params().WriteNeo(&neo);
    source = new TestProducer;
    static_cast<CFxUnknown*>(source)->AddRef();
    producers.push_back(source);
    auto* module = new CFxMatrixDecoderModule;
    static_cast<CFxUnknown*>(module)->AddRef();
    EXPECT_EQ(module->Setup(engine, static_cast<IFxPull*>(source), speakerMode, rate, 8, instance), S_OK);
    static_cast<CFxUnknown*>(module)->Release();
    return module;
  }

  // The module's eight lines over `periods` periods.
  static std::vector<std::vector<float>> Collect(CFxMatrixDecoderModule* module, int periods) {
    std::vector<std::vector<float>> lines(8);
    for (int p = 0; p < periods; ++p) {
      module->Process();
      for (int k = 0; k < 8; ++k)
        lines[k].insert(lines[k].end(), module->Line(k), module->Line(k) + module->BlockFrames());
    }
    return lines;
  }

  TestProducer* source = nullptr;
};

long FirstSound(const std::vector<float>& line) {
  for (size_t t = 0; t < line.size(); ++t)
    if (std::fabs(line[t]) > 0.01f) return long(t);
  return -1;
}

// A click on the left input reaches the front 5 ms late (the look-ahead), the surround and back lines
// later still by the delays of the mode.
TEST_F(DecodersInModuleTest, ModesDelayTheSurroundAndBackLines) {
  struct Case {
    ULONG mode;
    long surround, back;
  } cases[] = {{2, 0, 480}, {3, 480, 960}, {7, 480, 0}};
  for (const Case& c : cases) {
    CFxMatrixDecoderModule* module = MakeModule(7, 48000, 0, c.mode);
    source->signal = [](ULONG n) { return n == 0 ? 20000.0f : 0.0f; };
    source->rightScale = 0.0f;
    const auto lines = Collect(module, 12);
    EXPECT_EQ(FirstSound(lines[0]), 240) << "mode " << c.mode << " front left";
    EXPECT_EQ(FirstSound(lines[4]), 240) << "mode " << c.mode << " centre";
    EXPECT_EQ(FirstSound(lines[2]), 240 + c.surround) << "mode " << c.mode << " surround left";
    EXPECT_EQ(FirstSound(lines[6]), 240 + c.back) << "mode " << c.mode << " back left";
    for (ULONG t = 0; t < lines[5].size(); ++t) ASSERT_EQ(lines[5][t], t % 128 ? 0.0f : 1e-12f) << t;
  }
}

// Instance 1 decodes the rear pair at the delayed-start pointers: its left and right outputs replace
// the rear pair there, its surround outputs add to the side pair the module took 3 dB down.
TEST_F(DecodersInModuleTest, SecondInstanceAddsIntoTheSideLinesAtTheDelayedPointers) {
  CFxMatrixDecoderModule* module = MakeModule(7, 48000, 1, 2);
  source->backValue = 3000.0f;
  source->sideValue = 500.0f;
  float out[8][128];
  for (int p = 0; p < 20; ++p) {
    module->Process();
    ULONG flags[4] = {};
    module->PullEight(out[0], out[1], &flags[0], out[4], out[5], &flags[1], out[2], out[3], &flags[2],
                      out[6], out[7], &flags[3], 128, 0);
  }
  auto* decoder = static_cast<CFxPl2xDecoder*>(module->Pl2xDecoder());
  ASSERT_NE(decoder, nullptr);
  for (int i = 1; i < 128; ++i) {
    EXPECT_FLOAT_EQ(out[2][i], float(32768 * decoder->Output(0)[i])) << i;
    EXPECT_FLOAT_EQ(out[3][i], float(32768 * decoder->Output(2)[i])) << i;
    EXPECT_NEAR(out[6][i], 0.70794576f * 500 + 32768 * decoder->Output(3)[i], 1e-3) << i;
    EXPECT_NEAR(out[7][i], 0.70794576f * 500 + 32768 * decoder->Output(4)[i], 1e-3) << i;
  }
  EXPECT_GT(std::fabs(out[2][64]), 1000.0f);
}

double LevelDb(const std::vector<float>& x, size_t first) {
  double sum = 0;
  for (size_t t = first; t < x.size(); ++t) sum += double(x[t]) * x[t];
  return 10 * std::log10(sum / double(x.size() - first) + 1e-30);
}

// At a 96 kHz processing rate the module block is 256 frames: the decoder runs on its two halves with
// delay lines sized for the rate, and steers as it does at 48 kHz.
TEST_F(DecodersInModuleTest, SteersAtNinetySixKilohertz) {
  const std::vector<float> noise = fxtest::PinkNoise(96000, 3276.8, 11);
  struct Case {
    const char* name;
    float rightScale;
  } cases[] = {{"L = R", 1.0f}, {"L = -R", -1.0f}, {"L only", 0.0f}};
  for (const Case& c : cases) {
    CFxMatrixDecoderModule* module = MakeModule(6, 96000, 0, 3);
    ASSERT_EQ(module->BlockFrames(), 256u);
    source->signal = [&noise](ULONG n) { return noise[n % noise.size()]; };
    source->rightScale = c.rightScale;
    const auto lines = Collect(module, 375);
    double db[8];
    for (int k = 0; k < 8; ++k) db[k] = LevelDb(lines[k], 48000);
    // Lines: 0 front left, 1 front right, 2 surround left, 3 surround right, 4 centre.
    if (c.rightScale > 0) {
      EXPECT_GE(db[4] - db[2], 10.0) << c.name;
      EXPECT_GE(db[4] - db[3], 10.0) << c.name;
    } else if (c.rightScale < 0) {
      EXPECT_GE(db[2] - db[4], 10.0) << c.name;
      EXPECT_GE(db[3] - db[4], 10.0) << c.name;
    } else {
      EXPECT_GE(db[0] - db[4], 10.0) << c.name;
      EXPECT_GE(db[0] - db[1], 10.0) << c.name;
      EXPECT_GE(db[0] - db[3], 10.0) << c.name;
    }
  }
}

// Neo on a 7.1 layout: each input segment lands on its speakers, at both rates.
TEST_F(DecodersInModuleTest, NeoSteersTheSegmentsToTheirSpeakers) {
  for (ULONG rate : {48000u, 96000u}) {
    const std::vector<float> noise = fxtest::PinkNoise(rate, 3276.8, 13);
    for (float rightScale : {1.0f, -1.0f, 0.0f}) {
      CFxMatrixDecoderModule* module = MakeModule(7, rate, 0, 0);
      source->signal = [&noise](ULONG n) { return noise[n % noise.size()]; };
      source->rightScale = rightScale;
      const auto lines = Collect(module, int(rate / module->BlockFrames()));
      ASSERT_NE(module->NeoDecoder(), nullptr);
      double db[8];
      for (int k = 0; k < 8; ++k) db[k] = LevelDb(lines[k], rate / 2);
      const double rears = std::max(db[2], db[3]), sides = std::max(db[6], db[7]);
      if (rightScale > 0) {
        EXPECT_GE(db[4] - rears, 10.0) << rate;
        EXPECT_GE(db[4] - sides, 10.0) << rate;
      } else if (rightScale < 0) {
        EXPECT_GE(db[6] - db[4], 10.0) << rate;
        EXPECT_GE(db[7] - db[4], 10.0) << rate;
        EXPECT_GE(db[6] - db[0], 10.0) << rate;
      } else {
        EXPECT_GE(db[0] - db[4], 10.0) << rate;
        EXPECT_GE(db[0] - db[1], 10.0) << rate;
        EXPECT_GE(db[0] - rears, 10.0) << rate;
        EXPECT_GE(db[0] - sides, 10.0) << rate;
      }
      std::printf("Neo at %u Hz, right = %+.0f x left: FL %.1f FR %.1f RL %.1f RR %.1f C %.1f SL %.1f SR %.1f dB\n",
                  unsigned(rate), rightScale, db[0], db[1], db[2], db[3], db[4], db[6], db[7]);
    }
  }
}

// The decoder follows the engine's eight output channels whatever the speaker mode: on quad and
// stereo-surround modes Neo still makes seven outputs and steers a centred input to the centre line.
TEST_F(DecodersInModuleTest, NeoDecodesEightChannelsOnEverySpeakerMode) {
  const std::vector<float> noise = fxtest::PinkNoise(48000, 3276.8, 17);
  for (ULONG speakerMode : {3u, 6u}) {
    CFxMatrixDecoderModule* module = MakeModule(speakerMode, 48000, 0, 0);
    source->signal = [&noise](ULONG n) { return noise[n % noise.size()]; };
    source->rightScale = 1.0f;
    const auto lines = Collect(module, 375);
    auto* neo = static_cast<CFxNeoDecoder*>(module->NeoDecoder());
    ASSERT_NE(neo, nullptr) << "speaker mode " << speakerMode;
    EXPECT_EQ(neo->Outputs(), 7u) << "speaker mode " << speakerMode;
    const double centre = LevelDb(lines[4], 24000);
    EXPECT_GT(centre, 40.0) << "speaker mode " << speakerMode;
    for (int k : {2, 3, 6, 7}) EXPECT_GE(centre - LevelDb(lines[k], 24000), 10.0) << speakerMode << " line " << k;
  }
}

}  // namespace
}  // namespace fxgraph
