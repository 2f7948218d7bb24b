/*
 * Checks how the end-fire beamformer tells sound from the front, which must not adapt it, from
 * rear and diffuse noise, which must. A probe subclass exposes the reference signal and the update
 * mask, and Feed runs two microphone signals through it frame by frame while collecting both. The
 * signals are either white noise with an exact delay or rendered microphone scenes. Further tests
 * cover the delay derived from the microphone spacing and the thresholds set by parameter and
 * criterion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_endfire_beamformer.h"
#include "driver/voice/voip_transforms.h"
#include "platform/hw/mic_scene.h"

namespace {

using voip_test::Db;
using EndFireBeamformerTest = voip_test::PoolTest;

constexpr LONG kRate = 16000;
constexpr LONG kHop = 256;
constexpr float kFullScale = 32768.0f;

// The using-declarations make Reference and UpdateMask callable from the tests. The constructor
// leaves only half rate and spacing open.
class ProbedEndFire : public CEndFireBeamformer {
 public:
  ProbedEndFire(LONG halfRate, float spacingMm)
      : CEndFireBeamformer(kRate, 8.0f, 32.0f, 16.0f, halfRate, spacingMm, kFullScale) {}
  using CBeamformerBase::Reference;
  using CBeamformerBase::UpdateMask;
};

std::unique_ptr<ProbedEndFire> MakeEndFire(float spacingMm, LONG halfRate = 0) {
  auto beamformer = std::unique_ptr<ProbedEndFire>(new ProbedEndFire(halfRate, spacingMm));
  // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns void.
  // A failed construction is recorded and the pointer is still returned.
  EXPECT_TRUE(beamformer && beamformer->IsValid());
  return beamformer;
}

// Feeds whole frames straight to the beamformer (no pre-filter) and collects
// microphone 0, the reference and, per frame, whether the mask was 0 or 1 on
// every sample (else -1).
struct FedFrames {
  std::vector<float> mic0, reference;
  std::vector<int> masks;
};

FedFrames Feed(ProbedEndFire& beamformer, const std::vector<float>& mic0, const std::vector<float>& mic1) {
  FedFrames run;
  std::vector<float> in0(kHop), in1(kHop), out(kHop);
  // Samples after the last whole frame are dropped: 16000 samples give 62 frames and leave 128
  // unused. Callers pass full-rate beamformers, for which kHop is the frame length.
  for (std::size_t start = 0; start + kHop <= mic0.size(); start += kHop) {
    in0.assign(mic0.begin() + long(start), mic0.begin() + long(start + kHop));
    in1.assign(mic1.begin() + long(start), mic1.begin() + long(start + kHop));
    // Stored before the call, which receives the buffers through non-const pointers.
    run.mic0.insert(run.mic0.end(), in0.begin(), in0.end());
    beamformer.ProcessFrame(out.data(), in0.data(), in1.data(), nullptr);
    run.reference.insert(run.reference.end(), beamformer.Reference(), beamformer.Reference() + kHop);
    const float* mask = beamformer.UpdateMask();
    // A uniform mask of another value, such as 0.5, also yields -1, so a partly open mask can
    // never pass for frozen or adapting.
    int value = mask[0] == 0.0f ? 0 : mask[0] == 1.0f ? 1 : -1;
    for (LONG i = 1; i < kHop; ++i)
      if (mask[i] != mask[0]) value = -1;
    run.masks.push_back(value);
  }
  return run;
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

// Energy of x in 500-3500 Hz from `from` on, from Hann-windowed 512-point
// transforms.
double BandEnergy(const std::vector<float>& x, std::size_t from) {
  constexpr LONG n = 512;
  CVoipWorkspace workspace;
  EXPECT_TRUE(workspace.PrepareTransform(n));
  std::vector<float> window(n), re(n), im(n);
  VoipHannWindow(window.data(), n);
  // Bins are 16000 / 512 = 31.25 Hz apart, so the band runs from bin 16 to bin 112. The sum is not
  // normalised and is only meaningful as a ratio between signals of equal length.
  const LONG first = 500 * n / kRate, last = 3500 * n / kRate;
  double sum = 0.0;
  for (std::size_t start = from; start + n <= x.size(); start += n / 2) {
    for (LONG i = 0; i < n; ++i) re[std::size_t(i)] = x[start + std::size_t(i)] * window[std::size_t(i)];
    workspace.ForwardTransform(re.data(), im.data(), n);
    for (LONG k = first; k <= last; ++k) sum += double(re[k]) * re[k] + double(im[k]) * im[k];
  }
  return sum;
}

// The expected times match spacing over 342 m/s, in samples of the inner rate: 0.040 / 342 * 16000
// = 1.871, and half that at half rate. The integer delay is the nearest whole number. Times close
// to one, such as 1.871 or 0.982, use it alone, while 1.404 and 0.468 need the fractional mode.
TEST_F(EndFireBeamformerTest, TravelTimeSetsTheDelayAndMode) {
  struct Case {
    float spacingMm;
    LONG halfRate;
    float tau;
    LONG delay;
    bool fractional;
  } const cases[] = {
      {40.0f, 0, 1.871f, 2, false}, {21.0f, 0, 0.982f, 1, false}, {30.0f, 0, 1.404f, 1, true},
      {40.0f, 1, 0.936f, 1, false}, {20.0f, 1, 0.468f, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spacingMm << " mm, half rate " << c.halfRate);
    auto beamformer = MakeEndFire(c.spacingMm, c.halfRate);
    EXPECT_NEAR(beamformer->AcousticDelay(), c.tau, 0.001f);
    EXPECT_EQ(beamformer->IntegerDelay(), c.delay);
    EXPECT_EQ(beamformer->FractionalMode(), c.fractional);
  }
}

TEST_F(EndFireBeamformerTest, WholeSampleFrontWaveZeroesTheReferenceAndFreezesAdaptation) {
  for (float spacing : {40.0f, 21.0f}) {
    SCOPED_TRACE(spacing);
    auto beamformer = MakeEndFire(spacing);
    const LONG d = beamformer->IntegerDelay();
    const std::vector<float> mic0 = voip_test::WhiteNoise(kHop * 20, 3000.0, 7);
    std::vector<float> mic1(mic0.size(), 0.0f);
    // Microphone 1 is microphone 0 exactly d samples late, with zeros before that, so the
    // reference can be compared with exact zero from the first sample on.
    for (std::size_t i = std::size_t(d); i < mic0.size(); ++i) mic1[i] = mic0[i - std::size_t(d)];
    const FedFrames run = Feed(*beamformer, mic0, mic1);
    for (std::size_t i = 0; i < run.reference.size(); ++i) ASSERT_EQ(run.reference[i], 0.0f) << i;
    for (int mask : run.masks) EXPECT_EQ(mask, 0);
  }
}

TEST_F(EndFireBeamformerTest, PhysicalFrontWaveIsNulledAtEverySpacing) {
  for (int mm = 20; mm <= 42; ++mm) {
    SCOPED_TRACE(testing::Message() << mm << " mm");
    sim::hw::MicSceneConfig config;
    config.sampleRate = kRate;
    config.spacingMm = mm;
    config.sources = {{sim::hw::SceneSignal::kPinkNoise, 0.0, -20.0}};
    std::vector<float> mic0, mic1;
    RenderScene(config, 1.0, mic0, mic1);
    auto beamformer = MakeEndFire(float(mm));
    const FedFrames run = Feed(*beamformer, mic0, mic1);
    // Both energies skip the first two frames, which hold the start-up.
    const double rejectionDb = Db(BandEnergy(run.mic0, kHop * 2) / BandEnergy(run.reference, kHop * 2));
    // The whole-sample mode is held to a lower bound because it leaves the rest of the travel time
    // uncorrected, for example 0.129 samples at 40 mm.
    EXPECT_GE(rejectionDb, beamformer->FractionalMode() ? 40.0 : 12.0);
    for (int mask : run.masks) EXPECT_EQ(mask, 0);
  }
}

TEST_F(EndFireBeamformerTest, RearAndDiffuseNoiseAdapt) {
  struct Case {
    const char* name;
    bool rear;
    double minimumAdaptingShare;
  } const cases[] = {{"rear", true, 1.0}, {"diffuse", false, 0.9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::hw::MicSceneConfig config;
    config.sampleRate = kRate;
    config.spacingMm = 40.0;
    if (c.rear)
      config.sources = {{sim::hw::SceneSignal::kPinkNoise, 180.0, -20.0}};
    else
      config.diffuseNoiseDbfs = -20.0;
    std::vector<float> mic0, mic1;
    RenderScene(config, 2.0, mic0, mic1);
    auto beamformer = MakeEndFire(40.0f);
    const FedFrames run = Feed(*beamformer, mic0, mic1);
    int adapting = 0;
    // The first two frames are left out as start-up. Two seconds give 125 frames, so 123 are
    // judged, and a share of 0.9 asks for at least 111 adapting ones.
    for (std::size_t i = 2; i < run.masks.size(); ++i) adapting += run.masks[i] == 1;
    EXPECT_GE(double(adapting) / double(run.masks.size() - 2), c.minimumAdaptingShare);
  }
}

// Parameter 1 doubles the adaptation threshold and 0 brings it back. After criterion 7, which has
// no thresholds of its own in the table, those of criterion 1 are expected.
TEST_F(EndFireBeamformerTest, ParameterAndCriterionSetThresholds) {
  auto beamformer = MakeEndFire(40.0f);
  EXPECT_EQ(beamformer->AdaptationThreshold(), 2.0f);
  beamformer->ForwardParameter(1);
  EXPECT_EQ(beamformer->AdaptationThreshold(), 4.0f);
  beamformer->ForwardParameter(0);
  EXPECT_EQ(beamformer->AdaptationThreshold(), 2.0f);
  struct Case {
    LONG criterion;
    BeamPostFilterThresholds expected;
  } const cases[] = {
      {0, {0.5f, 1.2f, 0.03f}}, {2, {1.0f, 2.0f, 0.05f}}, {1, {0.8f, 1.5f, 0.04f}}, {7, {0.8f, 1.5f, 0.04f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.criterion);
    beamformer->SetBeamCriteria(c.criterion);
    const BeamPostFilterThresholds t = beamformer->PostFilterThresholds();
    EXPECT_EQ(t.omegaLow, c.expected.omegaLow);
    EXPECT_EQ(t.omegaHigh, c.expected.omegaHigh);
    EXPECT_EQ(t.presence, c.expected.presence);
  }
}

}  // namespace
