/*
 * Tests what the broadside beamformer adds to the shared base: a beam width measured in samples of
 * lag, an update mask that follows the estimated lag and coherence, a level stage, and the
 * settings that a criterion selects. Scenes of a 70 mm pair are rendered and scaled to 16-bit
 * range. They then go through ProcessFrame, after which the mask of that frame can be read, or
 * through Process in a single call. The level gain is stepped directly with a ratio and a
 * coherence excess, which makes its recursive path predictable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_broadside_beamformer.h"
#include "platform/hw/mic_scene.h"

namespace {

using BroadsideBeamformerTest = voip_test::PoolTest;

constexpr LONG kRate = 16000;
constexpr float kFullScale = 32768.0f;

// Makes the mask and the level stage callable from the tests without changing what they do; the
// canceller is 6 ms long, the frame 32 ms and the hop 16 ms.
class ProbedBroadside : public CBroadsideBeamformer {
 public:
  explicit ProbedBroadside(LONG halfRate)
      : CBroadsideBeamformer(kRate, 6.0f, 32.0f, 16.0f, halfRate, kFullScale) {}
  using CBeamformerBase::UpdateMask;
  using CBroadsideBeamformer::ApplyLevelStage;
};

std::unique_ptr<ProbedBroadside> MakeBroadside(LONG halfRate = 0) {
  auto beamformer = std::unique_ptr<ProbedBroadside>(new ProbedBroadside(halfRate));
  EXPECT_TRUE(beamformer && beamformer->IsValid());
  return beamformer;
}

void RenderScene(const sim::hw::MicSceneConfig& config, double seconds, std::vector<float>& mic0,
                 std::vector<float>& mic1) {
  sim::hw::MicScene scene(config);
  const std::size_t frames = std::size_t(seconds * config.sampleRate);
  mic0.resize(frames);
  mic1.resize(frames);
  scene.Render(mic0.data(), mic1.data(), frames);
  for (std::size_t i = 0; i < frames; ++i) {
    mic0[i] *= kFullScale;
    mic1[i] *= kFullScale;
  }
}

// Whole frames straight to the beamformer. Per frame the mask must be 0 while
// the estimated lag is in the beam and 1 / coherence excess outside it; returns
// the frames' mask values.
std::vector<float> FrameMasks(ProbedBroadside& beamformer, std::vector<float>& mic0,
                              std::vector<float>& mic1) {
  const LONG h = beamformer.InnerHop();
  std::vector<float> out(static_cast<std::size_t>(h)), masks;
  // A remainder shorter than one hop is left out.
  for (std::size_t start = 0; start + std::size_t(h) <= mic0.size(); start += std::size_t(h)) {
    beamformer.ProcessFrame(out.data(), mic0.data() + start, mic1.data() + start, nullptr);
    // The lag and the mask describe the frame just processed, so both have to be read before the
    // next ProcessFrame.
    const float lag = beamformer.DelayEstimator().LastLag();
    const bool inBeam = std::fabs(lag) < beamformer.BeamHalfWidth();
    const float expected = inBeam ? 0.0f : 1.0f / beamformer.CoherenceExcess();
    const float* mask = beamformer.UpdateMask();
    for (LONG i = 0; i < h; ++i) EXPECT_EQ(mask[i], expected) << "frame at " << start << ", lag " << lag;
    // One value is enough for the frame, since the loop above has compared each sample's mask with
    // the same expected value.
    masks.push_back(mask[0]);
  }
  return masks;
}

// The half widths are lags in samples, so half the rate halves them, 1.143 to 0.571, and the flag
// narrows them to two thirds, 1.143 x 2 / 3 = 0.762. The primary delay does not halve: 24 and 16
// are a quarter of the 96 and 64 taps that a 6 ms request yields at the two rates.
TEST_F(BroadsideBeamformerTest, BeamAndPrimaryDelayFollowTheInnerRate) {
  struct Case {
    LONG halfRate, flag;
    float halfWidth;
    LONG primaryDelay;
  } const cases[] = {{0, 0, 1.143f, 24}, {0, 1, 0.762f, 24}, {1, 0, 0.571f, 16}, {1, 1, 0.381f, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "half rate " << c.halfRate << ", flag " << c.flag);
    auto beamformer = MakeBroadside(c.halfRate);
    beamformer->ForwardParameter(c.flag);
    EXPECT_NEAR(beamformer->BeamHalfWidth(), c.halfWidth, 0.001f);
    EXPECT_EQ(beamformer->PrimaryDelay(), c.primaryDelay);
  }
}

TEST_F(BroadsideBeamformerTest, MaskFollowsTheDirectionAndCoherenceOfTheField) {
  struct Case {
    const char* name;
    std::vector<sim::hw::SceneSource> sources;
    float expectedMask;
    double minimumShare;  // of the frames after the first half second
  } const cases[] = {
      // Speech is coherent (excess 13) but in the beam.
      {"talker ahead", {{sim::hw::SceneSignal::kSpeech, 0.0, -20.0}}, 0.0f, 1.0},
      // Outside the beam, a wave's coherence falls below the beam edge's:
      // excess 1, full step.
      {"side interferer", {{sim::hw::SceneSignal::kPinkNoise, 60.0, -20.0}}, 1.0f, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::hw::MicSceneConfig config;
    config.sampleRate = kRate;
    config.array = sim::hw::MicArray::kBroadside;
    // At about 343 m/s, 70 mm are some 3.3 samples at 16 kHz. A source at 60 degrees therefore
    // reaches the microphones 3.3 x sin 60 = 2.8 samples apart, well outside the half width of
    // 1.143, while one straight ahead has a lag near 0.
    config.spacingMm = 70.0;
    config.sources = c.sources;
    std::vector<float> mic0, mic1;
    RenderScene(config, 2.0, mic0, mic1);
    auto beamformer = MakeBroadside();
    const std::vector<float> masks = FrameMasks(*beamformer, mic0, mic1);
    int matching = 0, counted = 0;
    // 31 frames of 256 samples are 7936, about half a second, in which the estimates can settle.
    // The remaining 94 of the 125 frames are counted, and a share of 1.0 allows no exception among
    // them.
    for (std::size_t i = 31; i < masks.size(); ++i, ++counted) matching += masks[i] == c.expectedMask;
    EXPECT_GE(double(matching) / counted, c.minimumShare);
  }
}

TEST_F(BroadsideBeamformerTest, LevelGainReleasesInDiffuseNoiseAndJumpsOnRecovery) {
  auto beamformer = MakeBroadside();
  EXPECT_EQ(beamformer->LevelGain(), 0.01f);
  // Output 20 dB below the microphone in a diffuse field: toward 0.15 x 0.01
  // with release 0.8.
  float expected = 0.01f;
  for (int frame = 0; frame < 60; ++frame) {
    beamformer->StepLevelGain(0.01f, 1.0f);
    // The first step gives 0.2 x 0.0015 + 0.8 x 0.01 = 0.0083.
    expected = 0.2f * 0.0015f + 0.8f * expected;
    ASSERT_NEAR(beamformer->LevelGain(), expected, 1e-7f) << frame;
  }
  // 0.8 to the power of 60 is about 1.5e-6, so practically nothing of the starting gain is left.
  EXPECT_NEAR(beamformer->LevelGain(), 0.0015f, 1e-6f);
  // Above the ratio ceiling in a coherent field the gain jumps at once.
  beamformer->StepLevelGain(0.32f, 13.0f);
  EXPECT_EQ(beamformer->LevelGain(), 1.05f);
}

TEST_F(BroadsideBeamformerTest, CriterionSetsTheLevelStageAndPostFilter) {
  struct Case {
    LONG criterion;
    bool levelStage;
    BeamPostFilterThresholds thresholds;
    LONG mode;
    float gainAfterRatio035;  // coherent field, from the gain 0.01: 1.05 above
                              // the ceiling
  } const cases[] = {
      {0, false, {0.6f, 1.8f, 0.03f}, 0, 1.05f},
      {2, true, {1.0f, 2.0f, 0.04f}, 1, 0.35f},
      {1, true, {1.0f, 2.0f, 0.04f}, 0, 1.05f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.criterion);
    auto beamformer = MakeBroadside();
    beamformer->SetBeamCriteria(c.criterion);
    EXPECT_EQ(beamformer->LevelStageEnabled(), c.levelStage);
    const BeamPostFilterThresholds t = beamformer->PostFilterThresholds();
    EXPECT_EQ(t.omegaLow, c.thresholds.omegaLow);
    EXPECT_EQ(t.omegaHigh, c.thresholds.omegaHigh);
    EXPECT_EQ(t.presence, c.thresholds.presence);
    EXPECT_EQ(beamformer->PostFilterMode(), c.mode);
    std::vector<float> out(256, 100.0f), power(257, 0.0f);
    beamformer->ApplyLevelStage(out.data(), power.data(), 256);
    // The gain has to be read before the step below moves it; with the stage off the samples must
    // pass unchanged.
    EXPECT_EQ(out[0], c.levelStage ? 100.0f * beamformer->LevelGain() : 100.0f);
    // A ratio of 0.35 separates the ceilings: it lies above that of criteria 0 and 1, which jump
    // to 1.05, while under criterion 2 the gain becomes the ratio itself. Criterion 0 also shows
    // that the step works with the level stage off.
    beamformer->StepLevelGain(0.35f, 13.0f);
    EXPECT_FLOAT_EQ(beamformer->LevelGain(), c.gainAfterRatio035);
  }
}

TEST_F(BroadsideBeamformerTest, HalfRateBuildRunsAtEightKilohertz) {
  auto beamformer = MakeBroadside(1);
  EXPECT_EQ(beamformer->InnerRate(), 8000);
  EXPECT_EQ(beamformer->InnerHop(), 128);
  sim::hw::MicSceneConfig config;
  config.sampleRate = kRate;
  config.array = sim::hw::MicArray::kBroadside;
  config.spacingMm = 70.0;
  config.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, -20.0}};
  config.diffuseNoiseDbfs = -30.0;
  std::vector<float> mic0, mic1;
  RenderScene(config, 1.0, mic0, mic1);
  std::vector<float> out(mic0.size());
  // 16000 samples become 8000 at the inner rate, which is 62.5 hops of 128, so 62 whole frames run
  // and the return value counts them.
  EXPECT_EQ(beamformer->Process(LONG(mic0.size()), out.data(), mic0.data(), mic1.data(), nullptr), 62);
  double energy = 0.0;
  // Silence would pass the finite check too, so the energy is summed as well to show that a signal
  // comes out.
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    energy += double(v) * v;
  }
  EXPECT_GT(energy, 0.0);
}

}  // namespace
