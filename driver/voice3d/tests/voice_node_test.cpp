// The voice node's plain path as a voice drives it: gains, the one-unit rule, the jump after a start,
// the cross-fades at every rate, the unity scale and the channel routing of wider voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "driver/voice3d/tests/voice_test_support.h"

namespace fxvoice {
namespace {

constexpr double kDc = 16384.0;

class VoiceNodeTest : public VoiceTest {
 protected:
  // A running 16-bit stereo voice of constant kDc, mixed at `rate`.
  CFxPcmVoice* RunningDc(ULONG rate) {
    CFxPcmVoice* voice = MakeVoice(Pcm(2, rate, 16));
    EXPECT_NE(voice, nullptr);
    streams.back()->signal = [](ULONG, ULONG) { return kDc; };
    EXPECT_EQ(voice->Run(), S_OK);
    return voice;
  }
  void SetFront(CFxPcmVoice* voice, LONG gain) {
    const LONG pair[2] = {gain, gain};
    voice->SetVolumes(pair);
  }

  std::vector<float> left, right;
};

TEST_F(VoiceNodeTest, FirstBlockAfterStartJumpsToTheGains) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxPcmVoice* voice = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_NE(voice, nullptr);
  streams.back()->signal = [](ULONG, ULONG) { return kDc; };
  SetFront(voice, 0x8000);
  ASSERT_EQ(voice->Run(), S_OK);
  PullPair(voice, left, right, 256);
  for (ULONG i = 0; i < 256; ++i) {
    ASSERT_EQ(left[i], float(kDc / 2)) << i;
    ASSERT_EQ(right[i], float(kDc / 2)) << i;
  }
}

TEST_F(VoiceNodeTest, ChangesOfOneUnitAreIgnoredAndAFallToZeroIsNot) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxPcmVoice* voice = RunningDc(48000);
  CFxVoice3DNode* node = NodeOf(voice);
  PullPair(voice, left, right, 256);

  SetFront(voice, 0xFFFE);
  EXPECT_EQ(node->RequestedGain(0), 0xFFFFu);
  PullPair(voice, left, right, 256);
  EXPECT_EQ(left[0], float(kDc));

  // The LFE gain alone waits for another change.
  voice->SetChannelVolume(-1, 0xFFFF);
  node->SetChannelVolume(5, 0x1000);
  EXPECT_EQ(node->RequestedGain(5), 0u);

  SetFront(voice, 1);
  EXPECT_EQ(node->RequestedGain(0), 1u);
  SetFront(voice, 0);
  EXPECT_EQ(node->RequestedGain(0), 0u) << "non-zero to zero is applied";
  EXPECT_EQ(node->RequestedGain(5), 0x1000u) << "taken along with the front pair";
}

// Every fade runs from the old gain to the new one over its whole ramp: half a block up to 44.1 kHz,
// rate / 375 above, never reading past the 128-step tables.
TEST_F(VoiceNodeTest, CrossFadesRunTheWholeRampAtEveryRate) {
  engineInterface->Initialize(65, 65, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30);
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  struct Case {
    ULONG rate, block, ramp;
  } cases[] = {{22050, 64, 32}, {44100, 128, 64}, {48000, 256, 128}, {96000, 512, 256}, {192000, 1024, 512}};
  RunOnePeriod();  // the stages fill their fade tables in their first period
  for (const Case& c : cases) {
    CFxPcmVoice* voice = RunningDc(c.rate);
    ASSERT_EQ(voice->MixingRate(), c.rate);
    CFxVoice3DNode* node = NodeOf(voice);
    ASSERT_EQ(node->BlockFrames(), c.block);
    ASSERT_EQ(node->RampFrames(), c.ramp);
    PullPair(voice, left, right, c.block);
    SetFront(voice, 0x4000);
    PullPair(voice, left, right, c.block);
    const float from = float(kDc);
    const float to = float(kDc / 4);
    EXPECT_EQ(left[0], from) << c.rate;
    for (ULONG i = 1; i < c.ramp; ++i) {
      ASSERT_LE(left[i], left[i - 1]) << c.rate << " at " << i;
      ASSERT_GT(left[i], to) << c.rate << " at " << i;
    }
    EXPECT_NEAR(left[c.ramp / 2], (from + to) / 2, 1.0) << c.rate;
    EXPECT_NEAR(left[c.ramp - 1], to, 1.01 * (from - to) / std::min(c.ramp, kFxFadeTableFrames)) << c.rate;
    for (ULONG i = c.ramp; i < c.block; ++i) ASSERT_EQ(left[i], to) << c.rate << " at " << i;
  }
}

TEST_F(VoiceNodeTest, WithoutTheUnityScaleFullGainIsTwoThirds) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  engine->voiceUnityScale = 0;
  CFxPcmVoice* voice = RunningDc(48000);
  PullPair(voice, left, right, 256);
  EXPECT_FLOAT_EQ(left[10], float(kDc * 0xFFFF / 98304.0));
  EXPECT_NEAR(FxVoiceGain(0xFFFF, 0), 0.6667, 1e-4);
}

// With the unity scale, 0xFFFF and above pass the samples as they are; below it the gain is gain / 65536.
TEST_F(VoiceNodeTest, WithTheUnityScaleFullGainIsUnity) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  engine->voiceUnityScale = 1;
  CFxPcmVoice* voice = RunningDc(48000);
  PullPair(voice, left, right, 256);
  EXPECT_EQ(left[10], float(kDc));
  EXPECT_EQ(right[10], float(kDc));
  const struct {
    ULONG gain;
    float scale;
  } cases[] = {{0xFFFF, 1.0f}, {0x18000, 1.0f}, {0xFFFE, 65534.0f / 65536.0f}, {0x8000, 0.5f}};
  for (const auto& c : cases) EXPECT_EQ(FxVoiceGain(c.gain, 1), c.scale) << std::hex << c.gain;
}

// Wave-order 5.1 lands on the node's lines with its volumes; channels beyond the node's outputs are
// dropped.
TEST_F(VoiceNodeTest, SixChannelVolumesFollowTheirSpeakers) {
  engineInterface->SetOutputChannels(6);
  ASSERT_EQ(engineInterface->Start(48000, 6, 0), S_OK);
  CFxPcmVoice* voice = MakeVoice(Extensible(6, 48000, 16, 0x3F).Format);
  ASSERT_NE(voice, nullptr);
  streams.back()->signal = [](ULONG, ULONG channel) { return 1000.0 * (channel + 1); };
  CFxVoice3DNode* node = NodeOf(voice);
  ASSERT_EQ(node->OutputChannels(), 6u);
  ASSERT_EQ(voice->SetChannelVolume(2, 0x8000), S_OK);  // centre
  ASSERT_EQ(voice->SetChannelVolume(3, 0x4000), S_OK);  // LFE
  EXPECT_EQ(node->TargetGain(4), 0x8000u);
  EXPECT_EQ(node->TargetGain(5), 0x4000u);
  EXPECT_EQ(node->TargetGain(2), 0xFFFFu);
  ASSERT_EQ(voice->Run(), S_OK);

  std::vector<std::vector<float>> lines(6, std::vector<float>(256, 0.0f));
  ULONG words[3] = {};
  node->PullInterface()->PullSix(lines[0].data(), lines[1].data(), &words[0], lines[4].data(), lines[5].data(),
                                 &words[2], lines[2].data(), lines[3].data(), &words[1], 256, 0);
  EXPECT_EQ(lines[0][8], 1000.0f);
  EXPECT_EQ(lines[1][8], 2000.0f);
  EXPECT_EQ(lines[4][8], 1500.0f) << "centre at half";
  EXPECT_EQ(lines[5][8], 1000.0f) << "LFE at a quarter";
  EXPECT_EQ(lines[2][8], 5000.0f);
  EXPECT_EQ(lines[3][8], 6000.0f);
  EXPECT_EQ(words[0] + words[1] + words[2], 3u);

  // The same voice on a stereo node keeps only its front pair.
  ULONG word = 0;
  std::vector<float> l(256), r(256);
  node->PullInterface()->PullStereo(l.data(), r.data(), &word, 256, 0);
  EXPECT_EQ(l[8], 1000.0f);
  EXPECT_EQ(r[8], 2000.0f);
}

// A pair that holds nothing yet is overwritten, one that holds data is added to, whatever the front
// pair's word says.
TEST_F(VoiceNodeTest, EachPairFollowsItsOwnDataWord) {
  engineInterface->SetOutputChannels(6);
  ASSERT_EQ(engineInterface->Start(48000, 6, 0), S_OK);
  CFxPcmVoice* voice = MakeVoice(Pcm(4, 48000, 16));
  ASSERT_NE(voice, nullptr);
  streams.back()->signal = [](ULONG, ULONG) { return 100.0; };
  ASSERT_EQ(voice->Run(), S_OK);
  std::vector<float> fl(256, 7.0f), fr(256, 7.0f), bl(256, 7.0f), br(256, 7.0f);
  ULONG front = 1, back = 0;
  NodeOf(voice)->PullInterface()->PullQuad(fl.data(), fr.data(), &front, bl.data(), br.data(), &back, 256, 0);
  EXPECT_EQ(fl[3], 7.0f + 100.0f);
  EXPECT_EQ(bl[3], 100.0f) << "stale samples of an empty pair must not survive";
  EXPECT_EQ(back, 1u);
}

TEST_F(VoiceNodeTest, StoppedNodesAndOtherPassesWriteNothing) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxPcmVoice* voice = MakeVoice(Pcm(2, 48000, 16));
  ASSERT_NE(voice, nullptr);
  streams.back()->signal = [](ULONG, ULONG) { return kDc; };
  ULONG word = 0;
  std::vector<float> l(256, 0.0f), r(256, 0.0f);
  NodeOf(voice)->PullInterface()->PullStereo(l.data(), r.data(), &word, 256, 0);
  EXPECT_EQ(word, 0u);
  ASSERT_EQ(voice->Run(), S_OK);
  NodeOf(voice)->PullInterface()->PullStereo(l.data(), r.data(), &word, 256, 1);
  EXPECT_EQ(word, 0u) << "a plain node stays out of the spatial pass";
  EXPECT_EQ(streams.back()->framesRead, 0u);
}

}  // namespace
}  // namespace fxvoice

namespace fxvoice {
namespace {

// A 3D voice plans its node's pan: the far ear lags by the interaural delay, and with the pan switch
// the azimuth splits the gains between left and right.
TEST_F(VoiceNodeTest, SpatialVoicesPlanDelaysAndThePanLaw) {
  Params().fixedSwitch = 1;
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxPcmVoice* voice = MakeVoice(Pcm(1, 44100, 16), 1);
  ASSERT_NE(voice, nullptr);
  ASSERT_EQ(voice->Run(), S_OK) << "a 3D voice takes its node at Run";
  CFxVoice3DNode* node = NodeOf(voice);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->OutputChannels(), 4u) << "panning by azimuth adds the rear pair";
  voice->State3D().frontWeight = 0x10000;
  struct Case {
    LONG azimuth;
    ULONG delayLeft, delayRight, left, right;
  } cases[] = {
      {0, 0, 0, 0x7FFF, 0x7FFF},     {90, 29, 0, 0, 0xFFFF},     {-90, 0, 29, 0xFFFF, 0},
      {180, 0, 0, 0x7FFF, 0x7FFF},   {44, 14, 0, 727, 64805},     {135, 17, 0, 0, 65534},
  };
  for (const Case& c : cases) {
    voice->State3D().quantAzimuth = c.azimuth;
    voice->PlanConverter();
    EXPECT_EQ(node->TargetDelayLeft(), c.delayLeft) << c.azimuth;
    EXPECT_EQ(node->TargetDelayRight(), c.delayRight) << c.azimuth;
    EXPECT_NEAR(double(node->TargetGain(0)), double(c.left), 1.0) << c.azimuth;
    EXPECT_NEAR(double(node->TargetGain(1)), double(c.right), 1.0) << c.azimuth;
  }
  // With 3D processing off the voice pans straight ahead with full front and rear weights.
  voice->State3D().applied.mode = 2;
  voice->PlanConverter();
  EXPECT_EQ(node->TargetDelayLeft(), 0u);
  EXPECT_EQ(node->TargetGain(0), 0x7FFFu);
  EXPECT_EQ(node->TargetGain(2), 0x7FFFu);
}

// A deferred 3D voice takes its node at Run; refused there, it reports so in its play status.
TEST_F(VoiceNodeTest, RefusedSpatialRunReportsTheRefusal) {
  engineInterface->Initialize(4, 1, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30);
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  engine->voiceSlotPolicy = 1;
  CFxPcmVoice* first = MakeVoice(Pcm(1, 22050, 16), 1);
  CFxPcmVoice* second = MakeVoice(Pcm(1, 22050, 16), 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->IsConnected(), 0u);
  ASSERT_EQ(first->Run(), S_OK);
  EXPECT_EQ(first->IsConnected(), 1u);
  engine->voiceSlotPolicy = 0;
  EXPECT_EQ(second->Run(), FX_E_UNSUPPORTED);
  EXPECT_EQ(second->PlayStatus(), kFxVoiceRefused);

  // By priority, full gain against full gain is no reason to steal (the margin must not wrap).
  engine->voiceSlotPolicy = 1;
  EXPECT_EQ(second->Run(), FX_E_UNSUPPORTED);
  EXPECT_EQ(first->PlayStatus(), kFxVoicePlaying);

  // Taken by the engine, a voice is suspended and answers no position.
  first->State3D().gain16 = 0x100;
  EXPECT_EQ(second->Run(), S_OK);
  EXPECT_EQ(first->PlayStatus(), kFxVoiceSuspended);
  ULONG position = 7;
  EXPECT_EQ(first->GetPosition(&position), E_NOTIMPL);
  EXPECT_EQ(position, 0u);
}

}  // namespace
}  // namespace fxvoice

namespace fxvoice {
namespace {

// Past the point (about 2 s) where a 32-bit product of position and rate would wrap.
TEST_F(VoiceNodeTest, PositionAfterAMinuteAt48k) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  CFxPcmVoice* voice = RunningDc(48000);
  for (ULONG block = 0; block < 60 * 48000 / 256; ++block) PullPair(voice, left, right, 256);
  ULONG position = 0;
  ASSERT_EQ(voice->GetPosition(&position), S_OK);
  EXPECT_NEAR(double(position), 60.0 * 48000 * 4, 256.0 * 4);
}

}  // namespace
}  // namespace fxvoice
