// The enhancement processors at work in the engine: registered with it, they run in a mix node and in
// the render pass.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "driver/effects/fx_adaptive_volume.h"
#include "driver/effects/fx_engine_processors.h"
#include "driver/effects/tests/processor_test_support.h"
#include "driver/engine/fx_mix_node.h"
#include "driver/engine/tests/graph_test_support.h"
#include "driver/engine/tests/render_test_support.h"

namespace {

double Rms(const std::vector<float>& x, size_t first, size_t count) {
  double sum = 0;
  for (size_t i = first; i < first + count; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(count));
}

double Decibels(double ratio) { return 20 * std::log10(ratio); }

}  // namespace

namespace fxgraph {
namespace {

constexpr ULONG kMatrixPeriod = kFxMixClear | kFxMixClosing;

class EnhancedMixTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    FxRegisterEnhancementProcessors();
  }
  void TearDown() override {
    DropProducers();
    if (mix) static_cast<CFxUnknown*>(mix)->Release();
    GraphTest::TearDown();
  }
  CFxMixNode* mix = nullptr;
  CollectingConsumer* consumer = nullptr;
};

// Brilliance on a stereo voice mix: a 5 kHz tone gains its 10 kHz harmonic once the dry periods are over.
TEST_F(EnhancedMixTest, BrillianceAddsTrebleToTheVoiceMix) {
  mix = new CFxMixNode;
  ASSERT_EQ(mix->Setup(engine, 48000, 2, kFxRoleMatrix1), S_OK);
  consumer = new CollectingConsumer(mix);
  mix->Connect(consumer);
  TestProducer* source = Connect(mix, 48000, 0, kFxConnectionFlag);
  source->signal = [](ULONG n) { return float(8000.0 * std::sin(2.0 * std::numbers::pi * 5000.0 * n / 48000.0)); };
  Params().brillianceEnable = 1;
  Params().brillianceLevel = 7;
  for (int period = 0; period < 400; ++period) mix->RunPeriod(kMatrixPeriod, 128);
  const std::vector<float>& out = consumer->left;
  ASSERT_EQ(out.size(), 400u * 128);
  const double early = fxrender::ToneAmplitude(out, 0, 480, 10000.0 / 48000);
  const double late = fxrender::ToneAmplitude(out, 48000, 4800, 10000.0 / 48000);
  EXPECT_LT(early, 1.0) << "dry while switching on";
  EXPECT_GT(late, 200.0);
}

}  // namespace
}  // namespace fxgraph

namespace fxrender {
namespace {

class EnhancedRenderTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    FxRegisterEnhancementProcessors();
  }
  // The left output of `periods` periods.
  std::vector<float> Left(int periods) {
    std::vector<float> left;
    for (int p = 0; p < periods; ++p) {
      const std::vector<float> frames = RenderFloat();
      for (size_t i = 0; i < frames.size(); i += 2) left.push_back(frames[i]);
    }
    return left;
  }
};

// Virtual bass on a 60 Hz tone: its 120 and 180 Hz harmonics reach the output.
TEST_F(EnhancedRenderTest, VirtualBassAddsHarmonicsInTheRenderPass) {
  Make({.mode = 1});
  mix->signal = [](int channel, ULONG n) { return channel <= 1 ? Sine(4000, 60, 48000, n) : 0.0f; };
  Params().virtualBassValue1 = 0;
  Params().virtualBassValue2 = 10;
  Params().virtualBassValue3 = 100;
  engine->SetVirtualBassEnable(1);
  const std::vector<float> left = Left(400);  // about 1 s
  for (double harmonic : {120.0, 180.0})
    EXPECT_GT(ToneAmplitude(left, 24000, 24000, harmonic / 48000), 10.0) << harmonic;
}

// Adaptive volume on speech-like content whose level in the processor's own measure is -43 dB: after
// 3 s it comes out by the gentle curve's +9.57 dB louder (within the 1 dB dead band).
TEST_F(EnhancedRenderTest, AdaptiveVolumeLiftsQuietSpeech) {
  const std::vector<float> speech = fxtest::CalibratedSyllables(-43, 8 * 48000);
  Make({.mode = 1});
  mix->signal = [&](int channel, ULONG n) { return channel <= 1 ? speech[n % speech.size()] : 0.0f; };
  // The setting record's target (70, the curve's own -23 dB), not the parameter block's 100.
  Params().adaptiveVolumeValue2 = 70;
  engine->SetAdaptiveVolumeEnable(1);
  const std::vector<float> left = Left(3000);  // 8 s
  for (double seconds : {3.5, 7.0}) {
    const size_t at = size_t(seconds * 48000);
    const double lift = Decibels(Rms(left, at, 24000) / Rms(speech, at - 1696, 24000));
    EXPECT_NEAR(lift, 9.57, 1.05) << seconds << " s";
  }
}

}  // namespace
}  // namespace fxrender
