#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_engine.h"
#include "driver/voice/voip_engine_interface.h"
#include "driver/voice/voip_noise_reducer.h"
#include "driver/voice/voip_transforms.h"
#include "platform/hw/mic_scene.h"

namespace {

using NoiseReducerTest = voip_test::PoolTest;

constexpr LONG kRate = 16000;

std::unique_ptr<CNoiseReducer> MakeReducer() {
  return std::unique_ptr<CNoiseReducer>(new CNoiseReducer(kRate, 32.0f, 16.0f, 0, 32768.0f));
}

// The `hz` component of x over [from, from + count) at `rate`.
std::complex<double> Component(const std::vector<float>& x, double hz, std::size_t from, std::size_t count,
                               double rate = kRate) {
  std::complex<double> sum = 0.0;
  for (std::size_t i = from; i < from + count; ++i)
    sum += double(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(i) / rate);
  return 2.0 * sum / double(count);
}

TEST_F(NoiseReducerTest, AnalysisAndSynthesisAloneReturnTheInputOneHopLate) {
  constexpr LONG kHop = 256, kN = 512;
  CVoipWorkspace workspace;
  ASSERT_TRUE(workspace.PrepareTransform(kN));
  std::vector<float> taper(kN), re(kN), im(kN), power(kN / 2 + 1), history(kHop), tail(kHop);
  VoipTaperWindow(taper.data(), kHop, kN);
  const std::vector<float> input = voip_test::WhiteNoise(10 * kHop, 3000.0, 7);
  std::vector<float> output(input.size());
  for (std::size_t at = 0; at < input.size(); at += kHop) {
    VoipAnalyseFrame(workspace, taper.data(), history.data(), input.data() + at, kHop, kN, re.data(),
                     im.data(), power.data());
    VoipSynthesiseFrame(workspace, taper.data(), re.data(), im.data(), kHop, kN, tail.data(),
                        output.data() + at);
  }
  for (LONG i = 0; i < kHop; ++i) ASSERT_NEAR(output[std::size_t(i)], 0.0f, 1e-3f);
  for (std::size_t i = kHop; i < input.size(); ++i) ASSERT_NEAR(output[i], input[i - kHop], 0.05f) << i;
}

TEST_F(NoiseReducerTest, SizesAndTheFirstFrames) {
  auto reducer = MakeReducer();
  ASSERT_TRUE(reducer && reducer->IsValid());
  EXPECT_EQ(reducer->InnerHop(), 256);
  EXPECT_EQ(reducer->Window(), 512);
  EXPECT_EQ(reducer->Bins(), 257);
  EXPECT_FLOAT_EQ(reducer->Estimator().PowerSmoothing(), 0.875f);

  std::vector<float> x = voip_test::WhiteNoise(3 * 256, 2000.0, 3), out(x.size());
  reducer->Process(LONG(x.size()), out.data(), x.data(), nullptr, nullptr);
  // One hop of the frame processor, then the first frame's output is zero: nothing but zeros for two hops.
  for (std::size_t i = 0; i < 512; ++i) ASSERT_NEAR(out[i], 0.0f, 1e-3f) << i;
  EXPECT_GT(voip_test::Energy(out, 512, 768), 0.0);
}

TEST_F(NoiseReducerTest, FirstFrameGainsAreOne) {
  auto reducer = MakeReducer();
  std::vector<float> x = voip_test::WhiteNoise(256, 2000.0, 3), out(x.size());
  reducer->Process(256, out.data(), x.data(), nullptr, nullptr);
  for (LONG k = 0; k < reducer->Bins(); ++k) ASSERT_EQ(reducer->Gains()[k], 1.0f) << k;
}

// White noise for 3 s with a 1 kHz tone from 2.5 s on. Without the pre-filter the tone's phase shows the
// two hops of delay.
TEST_F(NoiseReducerTest, StationaryNoiseFallsAndALaterTonePasses) {
  auto reducer = MakeReducer();
  reducer->SetPreFilterEnable(0);
  const std::size_t onset = std::size_t(2.5 * kRate), length = 3 * kRate, delay = 512;
  std::vector<float> x = voip_test::WhiteNoise(length, 1000.0, 11);
  const double amplitude = 8000.0;
  for (std::size_t i = onset; i < length; ++i)
    x[i] += float(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / kRate));
  std::vector<float> out(length);
  for (std::size_t at = 0; at < length; at += 32)
    reducer->Process(32, out.data() + at, x.data() + at, nullptr, nullptr);

  // The noise over the second half-second before 2 s, against the input's.
  const std::size_t from = std::size_t(1.5 * kRate), to = std::size_t(2.0 * kRate);
  const double reduction =
      voip_test::Db(voip_test::Energy(out, from + delay, to + delay) / voip_test::Energy(x, from, to));
  EXPECT_LT(reduction, -15.0);

  // From five frames after the onset (at the output, two hops late) the tone is within 3 dB and in phase.
  const std::size_t start = onset + delay + 5 * 256, count = 4000;
  const std::complex<double> in = Component(x, 1000.0, start - delay, count),
                             passed = Component(out, 1000.0, start, count);
  EXPECT_NEAR(voip_test::Db(std::norm(passed) / (amplitude * amplitude)), 0.0, 3.0);
  EXPECT_LT(std::abs(passed / std::abs(passed) - in / std::abs(in)), 0.1);
}

TEST_F(NoiseReducerTest, AnExhaustedPoolLeavesTheReducerInvalid) {
  for (ULONG tag : {kSpxeTag, kGausTag, kConfTag}) {
    sim::PoolFailAllocation(tag, 1);
    auto reducer = MakeReducer();
    ASSERT_TRUE(reducer);
    EXPECT_FALSE(reducer->IsValid());
    sim::PoolResetInjection();
  }
}

std::vector<float> RenderMic0(const sim::hw::MicSceneConfig& config, std::size_t frames) {
  sim::hw::MicScene scene(config);
  std::vector<float> mic0(frames), mic1(frames);
  scene.Render(mic0.data(), mic1.data(), frames);
  return mic0;
}

// Through the engine at 48 kHz: a talker straight ahead of an end-fire pair in diffuse noise 5 dB below it.
// The right channel carries the reduced left microphone. After 3 s the noise in the troughs between the
// talker's syllables is measured against the same blocks of the unprocessed microphone, the talker's level
// where the talker alone is loud against the talker alone.
TEST_F(NoiseReducerTest, TheEngineInModeThreeHoldsDownNoiseBetweenSyllablesAndKeepsTheTalker) {
  constexpr std::size_t kFrames = 6 * 48000, kBlock = 480;
  sim::hw::MicSceneConfig talker;
  talker.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, -20.0}};
  sim::hw::MicSceneConfig noise;
  noise.diffuseNoiseDbfs = -25.0;
  noise.seed = 2;
  const std::vector<float> speech = RenderMic0(talker, kFrames), diffuse = RenderMic0(noise, kFrames);
  std::vector<SHORT> frames(2 * kFrames);
  for (std::size_t i = 0; i < kFrames; ++i)
    frames[2 * i] = frames[2 * i + 1] =
        SHORT(std::clamp((speech[i] + diffuse[i]) * 32768.0f, -32768.0f, 32767.0f));
  const std::vector<SHORT> input = frames;

  CVoipEngineBase* engine = nullptr;
  ASSERT_EQ(CreateVoipEngine(&engine, nullptr), STATUS_SUCCESS);
  engine->SetNoiseReductionEnable(1);
  for (std::size_t at = 0; at < kFrames; at += 96)
    engine->ProcessInPlace(frames.data() + 2 * at, nullptr, 96);
  EXPECT_NE(static_cast<CVoipEngine*>(engine)->Processor(VoipProcessorKind::kNoiseReducer), nullptr);
  engine->Release();

  // 70 frames in the resamplers, two 16 ms hops in the reducer.
  constexpr std::size_t kDelay = 70 + 2 * 768;
  const auto channelEnergy = [](const std::vector<SHORT>& f, int channel, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + kBlock; ++i) {
      const double x = f[2 * i + std::size_t(channel)];
      sum += x * x;
    }
    return sum;
  };
  const double scale = 32768.0 * 32768.0;
  const double meanSpeech = voip_test::Energy(speech, 0, kFrames) / double(kFrames / kBlock);
  double troughIn = 0.0, troughOut = 0.0, loudIn = 0.0, loudOut = 0.0;
  for (std::size_t block = 3 * 48000 / kBlock; block + 4 < kFrames / kBlock; ++block) {
    const double e = voip_test::Energy(speech, block * kBlock, (block + 1) * kBlock);
    const double out = channelEnergy(frames, 1, block * kBlock + kDelay);
    if (e < meanSpeech * 0.01) {
      troughIn += channelEnergy(input, 0, block * kBlock);
      troughOut += out;
    } else if (e > meanSpeech * 2.0) {
      loudIn += e * scale;
      loudOut += out;
    }
  }
  ASSERT_GT(troughIn, 0.0);
  ASSERT_GT(loudIn, 0.0);
  const double noiseDb = voip_test::Db(troughOut / troughIn), talkerDb = voip_test::Db(loudOut / loudIn);
  RecordProperty("noise_between_syllables_db", std::to_string(noiseDb));
  RecordProperty("talker_db", std::to_string(talkerDb));
  EXPECT_LT(noiseDb, -12.0);
  EXPECT_NEAR(talkerDb, 0.0, 3.0);
}

}  // namespace
