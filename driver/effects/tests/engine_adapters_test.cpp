// The adapters behind the engine's seams: the channel order they hand on, the settings they map, and the
// processors at work through them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/effects/fx_engine_processors.h"
#include "driver/effects/tests/effects_test_support.h"
#include "driver/effects/tests/processor_test_support.h"

namespace {

using fxtest::Audio;

constexpr ULONG kL = 0, kR = 1, kBL = 2, kBR = 3, kC = 4, kLfe = 5;

double Rms(const std::vector<float>& x, size_t first, size_t count) {
  double sum = 0;
  for (size_t i = first; i < first + count; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(count));
}

class AdapterTest : public fxtest::PoolCheckedTest {};

TEST_F(AdapterTest, SixAndEightChannelsGoToWaveOrder) {
  float lines[8][1];
  float* engine[8];
  for (int c = 0; c < 8; ++c) engine[c] = lines[c];
  struct Case {
    ULONG channels;
    int wave[8];  // the engine line each wave channel reads
  } cases[] = {{2, {0, 1}}, {4, {0, 1, 2, 3}}, {6, {0, 1, 4, 5, 2, 3}}, {8, {0, 1, 4, 5, 2, 3, 6, 7}}};
  for (const Case& c : cases) {
    float* wave[8] = {};
    FxToWaveOrder(engine, c.channels, wave);
    for (ULONG w = 0; w < c.channels; ++w) EXPECT_EQ(wave[w], engine[c.wave[w]]) << c.channels << ": " << w;
  }
}

TEST_F(AdapterTest, MixProcessorsMapTheirSettings) {
  IFxMixProcessor* clarity = FxMakeVoiceClarityMixProcessor(48000, 2);
  IFxMixProcessor* brilliance = FxMakeBrillianceMixProcessor(48000, 2);
  ASSERT_NE(clarity, nullptr);
  ASSERT_NE(brilliance, nullptr);
  EXPECT_EQ(clarity->GetSetting(0), 5);
  EXPECT_EQ(clarity->GetSetting(1), 0);
  EXPECT_EQ(brilliance->GetSetting(0), 5);
  clarity->SetSetting(0, 8);
  clarity->SetSetting(1, 12);
  brilliance->SetSetting(0, 3);
  EXPECT_EQ(clarity->GetSetting(0), 8);
  EXPECT_EQ(clarity->GetSetting(1), 12);
  EXPECT_EQ(brilliance->GetSetting(0), 3);
  clarity->Destroy();
  brilliance->Destroy();
}

// Six engine lines carrying the same noise: voice clarity changes only the centre, which is engine
// line 4; every other line comes back as the same delayed copy.
TEST_F(AdapterTest, VoiceClarityChangesTheEngineCentreLine) {
  IFxMixProcessor* clarity = FxMakeVoiceClarityMixProcessor(48000, 6);
  ASSERT_NE(clarity, nullptr);
  clarity->SetSetting(0, 10);
  const std::vector<float> noise = fxtest::Noise(8 * 1024, 3000, 7);
  Audio audio(6, noise);
  for (size_t at = 0; at < noise.size(); at += 128) {
    std::vector<float*> lines;
    for (auto& line : audio) lines.push_back(line.data() + at);
    clarity->Process(lines.data(), 6, 128);
  }
  clarity->Destroy();
  for (ULONG c : {kR, kBL, kBR, kLfe}) EXPECT_EQ(audio[c], audio[kL]) << c;
  double difference = 0;
  for (size_t i = 0; i < noise.size(); ++i) difference += std::fabs(audio[kC][i] - audio[kL][i]);
  EXPECT_GT(difference / double(noise.size()), 10.0);
}

// The adaptive volume measures the engine's centre line but not its LFE line: a loud LFE alone leaves the
// gain at 1, as near-silence does (it holds still like music), a loud centre alone turns it down.
TEST_F(AdapterTest, AdaptiveVolumeMeasuresTheCentreAndNotTheLfe) {
  for (ULONG loud : {kLfe, kC}) {
    SCOPED_TRACE(loud);
    IFxAdaptiveVolume* volume = FxMakeAdaptiveVolume(48000, 6);
    ASSERT_NE(volume, nullptr);
    Audio audio(6, std::vector<float>(4 * 48000, 0.0f));
    audio[loud] = fxtest::Noise(audio[loud].size(), 10000, 9);
    const std::vector<float> in = audio[loud];
    for (size_t at = 0; at < in.size(); at += 128) {
      std::vector<float*> lines;
      for (auto& line : audio) lines.push_back(line.data() + at);
      volume->Process(lines.data(), 6, lines.data(), 6, 128);
    }
    volume->Destroy();
    const size_t last = in.size() - 24000;
    const double gainDb = fxtest::Db(Rms(audio[loud], last, 20000) / Rms(in, last - 256 - 1440, 20000));
    if (loud == kLfe) {
      EXPECT_NEAR(gainDb, 0.0, 0.01);
    } else {
      EXPECT_LT(gainDb, -3.0);
    }
  }
}

// Virtual bass through the render stage's interface: the bass reaches the front pair only.
TEST_F(AdapterTest, VirtualBassAddsToTheFrontPairOnly) {
  IFxVirtualBass* bass = FxMakeVirtualBass(48000, 6);
  ASSERT_NE(bass, nullptr);
  EXPECT_EQ(bass->GetCutoff(), 150);
  bass->SetCutoff(100);
  bass->SetLevel(10);
  Audio audio(6, fxtest::Sine(60, 48000, 4000, 2 * 48000));
  const std::vector<float> tone = audio[0];
  for (size_t at = 0; at < tone.size(); at += 128) {
    std::vector<float*> lines;
    for (auto& line : audio) lines.push_back(line.data() + at);
    bass->Process(lines.data(), 6, lines.data(), 6, 128);
  }
  bass->Destroy();
  for (ULONG c : {kL, kR, kBL, kBR, kC, kLfe}) {
    const double harmonic = std::abs(fxtest::Tone(audio[c], 48000, 48000, 120, 48000));
    if (c <= kR) {
      EXPECT_GT(harmonic, 10.0) << c;
    } else {
      EXPECT_LT(harmonic, 0.1) << c;
    }
  }
}

TEST_F(AdapterTest, MakersAnswerNullWhenTheProcessorCannotBeMade) {
  sim::PoolFailNthAllocation(1);
  EXPECT_EQ(FxMakeBrillianceMixProcessor(48000, 2), nullptr);
  sim::PoolFailNthAllocation(1);
  EXPECT_EQ(FxMakeVoiceClarityMixProcessor(48000, 2), nullptr);
  sim::PoolFailNthAllocation(1);
  EXPECT_EQ(FxMakeVirtualBass(48000, 2), nullptr);
  sim::PoolFailNthAllocation(1);
  EXPECT_EQ(FxMakeAdaptiveVolume(48000, 2), nullptr);
  EXPECT_EQ(FxMakeAdaptiveVolume(48000, 9), nullptr);
}

}  // namespace

