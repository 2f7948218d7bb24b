/*
 * Checks the beam post-filter from its parts up to whole runs: first the two free functions that
 * turn spectral ratios into speech presence and absence, then the settings, then the filter fed
 * frame by frame. The runs pass flat power spectra of the beam output and the reference to
 * ProcessSpectrum and read GetGains after it. Bin 50 is enough to look at, since the bins carry
 * equal power. The number of frames matters, because the first one only sets up state and later
 * gains build on earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_beam_postfilter.h"

namespace {

using BeamPostFilterTest = voip_test::PoolTest;

// 32 ms at 16 kHz are 512 samples, whose spectrum has 512 / 2 + 1 = 257 bins.
constexpr LONG kBins = 257;
constexpr BeamPostFilterThresholds kThresholds{0.3f, 1.2f, 0.03f};

// Omega is the output's transient over the reference's. With S_u = 4 the divisor is 3, so S_y = 1
// + 0.75 x 3 gives omega 0.75 and presence (0.75 - 0.3) / (1.2 - 0.3) = 0.5. The second row's
// omega would be 0.68 / 0.81 = 0.84, yet its presence is 1: a reference at 1.81 counts as having
// no transient.
TEST_F(BeamPostFilterTest, LocalPresenceIsContinuousAtBothThresholds) {
  // M_y = M_u = 1: the output's transient S_y - 1 against the reference's S_u - 1.
  const struct {
    const char* name;
    float sy, su, presence;
  } cases[] = {{"no transient at the output", 1.67f, 10.0f, 0.0f},
               {"a transient at the output only", 1.68f, 1.81f, 1.0f},
               {"omega at the low threshold", 1.0f + 0.3f * 3.0f, 4.0f, 0.0f},
               {"omega halfway", 1.0f + 0.75f * 3.0f, 4.0f, 0.5f},
               {"omega at the high threshold", 1.0f + 1.2f * 3.0f, 4.0f, 1.0f},
               {"omega above the high threshold", 1.0f + 1.21f * 3.0f, 4.0f, 1.0f},
               {"omega below the low threshold", 1.0f + 0.29f * 3.0f, 4.0f, 0.0f}};
  for (const auto& c : cases)
    EXPECT_NEAR(BeamLocalPresence(c.sy, 1.0f, c.su, 1.0f, kThresholds), c.presence, 1e-5f) << c.name;
}

// The rows fit the larger of (4.6 - gamma) / 3.6 and 1 - localPresence: gamma 2.8 with presence
// 0.7 gives max(0.5, 0.3) = 0.5. The mode matters above 4.6, where mode 0 drops the absence to 0
// and mode 1 keeps 1 - 0.2 = 0.8.
TEST_F(BeamPostFilterTest, SpeechAbsenceByPosteriorSnrAndMode) {
  const struct {
    float gamma, localPresence;
    LONG mode;
    float absence;
  } cases[] = {{1.0f, 1.0f, 0, 1.0f},  {5.0f, 0.2f, 0, 0.0f},        {5.0f, 0.2f, 1, 0.8f},
               {2.8f, 0.0f, 0, 1.0f},  {2.8f, 1.0f, 0, 0.5f},        {2.8f, 0.7f, 1, 0.5f},
               {4.6f, 0.4f, 0, 0.6f}};
  for (const auto& c : cases)
    EXPECT_NEAR(BeamSpeechAbsence(c.gamma, c.localPresence, c.mode), c.absence, 1e-5f)
        << c.gamma << " " << c.localPresence << " " << c.mode;
}

TEST_F(BeamPostFilterTest, DefaultsAndSettings) {
  CBeamPostFilter postFilter(32.0f, 16.0f, 16000);
  ASSERT_TRUE(postFilter.IsValid());
  EXPECT_EQ(postFilter.Bins(), kBins);
  BeamPostFilterThresholds t = postFilter.Thresholds();
  EXPECT_EQ(t.omegaLow, 0.3f);
  EXPECT_EQ(t.omegaHigh, 1.2f);
  EXPECT_EQ(t.presence, 0.03f);
  postFilter.SetThresholds(0.8f, 1.5f, 0.04f);
  postFilter.SetMode(1);
  postFilter.SetSmoothing(1, 64.0f, 0.1f);
  // With the 16 ms hop, 64 ms of smoothing gives 1 - 16 / 64 = 0.75, and one call must reach both
  // estimators.
  EXPECT_FLOAT_EQ(postFilter.BeamEstimator().PowerSmoothing(), 0.75f);
  EXPECT_FLOAT_EQ(postFilter.ReferenceEstimator().PowerSmoothing(), 0.75f);
  postFilter.Reset();
  t = postFilter.Thresholds();
  EXPECT_EQ(t.omegaLow, 0.3f);
  EXPECT_EQ(postFilter.Mode(), 0);
}

// Flat spectra for a while, then a step in the output only (speech in the look direction) or a larger one
// in the reference (interference, which the blocking signal carries more strongly).
TEST_F(BeamPostFilterTest, SpeechInTheLookDirectionPassesAndInterferenceFalls) {
  const struct {
    const char* name;
    float outputStep, referenceStep;
    bool speech;
  } cases[] = {{"steady", 1.0f, 1.0f, false}, {"look direction", 30.0f, 1.0f, true},
               {"interference, stronger in the reference", 30.0f, 120.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBeamPostFilter postFilter(32.0f, 16.0f, 16000);
    std::vector<float> output(kBins, 1000.0f), reference(kBins, 1000.0f), gains(kBins);
    postFilter.ProcessSpectrum(output.data(), reference.data());
    postFilter.GetGains(gains.data());
    EXPECT_EQ(gains[50], 1.0f);  // the first frame only initialises
    for (int frame = 0; frame < 60; ++frame) {
      postFilter.ProcessSpectrum(output.data(), reference.data());
      postFilter.GetGains(gains.data());
    }
    EXPECT_NEAR(gains[50], 0.1f, 0.01f);  // no speech: the floor

    // For the interference, omega is about 29 / 119 = 0.24, under the low threshold of 0.3, so the
    // frames count as noise although the output rose 30 times.
    for (float& p : output) p *= c.outputStep;
    for (float& p : reference) p *= c.referenceStep;
    for (int frame = 0; frame < 3; ++frame) {
      postFilter.ProcessSpectrum(output.data(), reference.data());
      postFilter.GetGains(gains.data());
    }
    if (c.speech) {
      EXPECT_GT(postFilter.Presence()[50], 0.99f);
      EXPECT_GT(gains[50], 0.7f);
    } else {
      EXPECT_LT(postFilter.Presence()[50], 0.01f);
      EXPECT_LT(gains[50], 0.2f);
    }
  }
}

TEST_F(BeamPostFilterTest, ANoSpeechFrameAveragesTheFloorWithThePreviousGain) {
  CBeamPostFilter postFilter(32.0f, 16.0f, 16000);
  std::vector<float> output(kBins, 1000.0f), reference(kBins, 1000.0f), gains(kBins);
  postFilter.ProcessSpectrum(output.data(), reference.data());
  postFilter.GetGains(gains.data());
  postFilter.ProcessSpectrum(output.data(), reference.data());  // the estimators initialise: no transient
  postFilter.GetGains(gains.data());
  EXPECT_EQ(postFilter.Presence()[50], 0.0f);
  EXPECT_NEAR(gains[50], (0.1f + 1.0f) / 2.0f, 1e-4f);
  postFilter.ProcessSpectrum(output.data(), reference.data());
  postFilter.GetGains(gains.data());
  // The average is recursive: it starts from the 0.55 of the frame before and gives 0.325.
  EXPECT_NEAR(gains[50], (0.1f + 0.55f) / 2.0f, 1e-4f);
}

TEST_F(BeamPostFilterTest, AnExhaustedPoolLeavesItInvalid) {
  for (ULONG tag : {kBrrcTag, kGausTag, kConfTag}) {
    // Fails the first allocation under this tag; the injection is cleared within the loop so that
    // it cannot carry over to the next tag.
    sim::PoolFailAllocation(tag, 1);
    CBeamPostFilterStage stage(32.0f, 16.0f, 16000, 256);
    EXPECT_FALSE(stage.IsValid());
    sim::PoolResetInjection();
  }
}

}  // namespace
