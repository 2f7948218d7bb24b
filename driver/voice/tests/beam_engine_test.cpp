#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_engine.h"
#include "driver/voice/voip_engine_interface.h"
#include "platform/hw/mic_scene.h"

namespace {

using BeamEngineTest = voip_test::PoolTest;

constexpr std::size_t kFrames = 6 * 48000, kBlock = 480;

struct Rendered {
  std::vector<float> mic0, mic1;
};

Rendered Render(const sim::hw::MicSceneConfig& config) {
  sim::hw::MicScene scene(config);
  Rendered r{std::vector<float>(kFrames), std::vector<float>(kFrames)};
  scene.Render(r.mic0.data(), r.mic1.data(), kFrames);
  return r;
}

// Mode 2 through the engine at 48 kHz: a talker straight ahead and noise, rendered apart so that the
// talker's syllable troughs are known. After 3 s the noise relative to the talker at the output (troughs
// against loud blocks) is compared with that at the raw microphone 0, and the talker's level in the loud
// blocks with the talker alone.
TEST_F(BeamEngineTest, ModeTwoHoldsDownNoiseRelativeToTheTalker) {
  const struct {
    const char* name;
    sim::hw::MicArray array;
    LONG arrayType;
    double spacingMm;
    std::vector<sim::hw::SceneSource> noise;
    std::optional<double> diffuseDbfs;
    double gainDb;  // at least this much less noise relative to the talker
  } cases[] = {
      {"end-fire, noise from behind", sim::hw::MicArray::kEndFire, 0, 40.0,
       {{sim::hw::SceneSignal::kPinkNoise, 180.0, -25.0}}, std::nullopt, 10.0},
      {"broadside, noise from 60 degrees", sim::hw::MicArray::kBroadside, 1, 70.0,
       {{sim::hw::SceneSignal::kPinkNoise, 60.0, -25.0}}, std::nullopt, 10.0},
      {"end-fire, diffuse noise", sim::hw::MicArray::kEndFire, 0, 40.0, {}, -25.0, 3.0},
      {"broadside, diffuse noise", sim::hw::MicArray::kBroadside, 1, 70.0, {}, -25.0, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::hw::MicSceneConfig talker;
    talker.array = c.array;
    talker.spacingMm = c.spacingMm;
    talker.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, -20.0}};
    sim::hw::MicSceneConfig noise = talker;
    noise.sources = c.noise;
    noise.diffuseNoiseDbfs = c.diffuseDbfs;
    noise.seed = 2;
    const Rendered speech = Render(talker), interference = Render(noise);
    std::vector<SHORT> frames(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
      frames[2 * i] =
          SHORT(std::clamp((speech.mic0[i] + interference.mic0[i]) * 32768.0f, -32768.0f, 32767.0f));
      frames[2 * i + 1] =
          SHORT(std::clamp((speech.mic1[i] + interference.mic1[i]) * 32768.0f, -32768.0f, 32767.0f));
    }
    const std::vector<SHORT> input = frames;

    CVoipEngineBase* engine = nullptr;
    ASSERT_EQ(CreateVoipEngine(&engine, nullptr), STATUS_SUCCESS);
    engine->SetArrayType(c.arrayType);
    engine->SetMicSpacing(float(c.spacingMm));
    engine->SetBeamFormingEnable(1);
    for (std::size_t at = 0; at < kFrames; at += 96)
      engine->ProcessInPlace(frames.data() + 2 * at, nullptr, 96);
    EXPECT_NE(static_cast<CVoipEngine*>(engine)->Processor(c.arrayType == 1 ? VoipProcessorKind::kBroadside
                                                                            : VoipProcessorKind::kEndFire),
              nullptr);
    engine->Release();

    const auto energy = [](const std::vector<SHORT>& f, int channel, std::size_t from) {
      double sum = 0.0;
      for (std::size_t i = from; i < from + kBlock; ++i) {
        const double x = f[2 * i + std::size_t(channel)];
        sum += x * x;
      }
      return sum;
    };
    const double meanSpeech = voip_test::Energy(speech.mic0, 0, kFrames) / double(kFrames / kBlock);
    double troughIn = 0.0, troughOut = 0.0, loudIn = 0.0, loudOut = 0.0, talkerAlone = 0.0;
    // 70 frames in the resamplers, a hop each in the frame processor and the post-filter, and the primary's
    // delay (32 or 24 samples at 16 kHz).
    const std::size_t delay = 70 + 2 * 768 + 3 * (c.arrayType == 1 ? 24 : 32);
    for (std::size_t block = 3 * 48000 / kBlock; block + 8 < kFrames / kBlock; ++block) {
      const double e = voip_test::Energy(speech.mic0, block * kBlock, (block + 1) * kBlock);
      const double in = energy(input, 0, block * kBlock), out = energy(frames, 1, block * kBlock + delay);
      if (e < meanSpeech * 0.01) {
        troughIn += in;
        troughOut += out;
      } else if (e > meanSpeech * 2.0) {
        loudIn += in;
        loudOut += out;
        talkerAlone += e * 32768.0 * 32768.0;
      }
    }
    const double gain = voip_test::Db((troughIn / loudIn) / (troughOut / loudOut));
    const double talkerDb = voip_test::Db(loudOut / talkerAlone);
    RecordProperty(std::string(c.name) + " noise_lower_db", std::to_string(gain));
    RecordProperty(std::string(c.name) + " talker_db", std::to_string(talkerDb));
    EXPECT_GT(gain, c.gainDb);
    EXPECT_NEAR(talkerDb, 0.0, 3.0);
  }
}

}  // namespace
