// A 3D voice under an EAX 2.0 listener feeds the environment: its distance, direction and environment
// block reach its send node, and the engine's reverb sounds at the output.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/engine/fx_graph.h"
#include "driver/engine/fx_property_handler.h"
#include "driver/engine/fx_render_node.h"
#include "driver/voice3d/fx_env_reverb.h"
#include "driver/voice3d/fx_environment_makers.h"
#include "driver/voice3d/fx_environment_presets.h"
#include "driver/voice3d/fx_listener_params.h"
#include "driver/voice3d/fx_voice_send_node.h"
#include "driver/voice3d/tests/reverb_decay.h"
#include "driver/voice3d/tests/voice_test_support.h"
#include "platform/portcls/ks_constants.h"

namespace fxvoice {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr ULONG kSourceRate = 22050;

ULONG FixedSeed() { return 7; }
const FxReverbRandomSeam kNoJitter = {&FixedSeed, true};

class VoiceEnvironmentTest : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    FxRegisterEnvironment();
    SetFxReverbRandomSeam(&kNoJitter);
  }
  void TearDown() override {
    VoiceTest::TearDown();
    SetFxReverbRandomSeam(nullptr);
  }

  // A running mono 3D voice on a 48 kHz stereo engine with an EAX 2.0 listener.
  void Open() {
    ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
    ASSERT_EQ(Graph().UseEax2Environment(), S_OK);
    voice = MakeVoice(Pcm(1, kSourceRate, 16), 1);
    ASSERT_NE(voice, nullptr);
    streams.back()->signal = [](ULONG frame, ULONG) {
      return 8000.0 * std::sin(2.0 * kPi * 1000.0 * frame / kSourceRate);
    };
    ASSERT_EQ(voice->Run(), S_OK);
    ASSERT_NE(voice->SendNode(), nullptr);
    send = static_cast<CFxVoiceSendNode*>(voice->SendNode()->VoiceNode());
    block = voice->EnvironmentBlock();
    ASSERT_NE(block, nullptr);
  }
  HRESULT Position(float x, float y, float z) {
    const float p[3] = {x, y, z};
    KSNODEPROPERTY request{{FXPROPSETID_Buffer3D, 1, KSPROPERTY_TYPE_SET}, 0, 0};
    return voice->PropertyInterface()->SetProperty(&request, p, sizeof p);
  }
  // RMS of the engine's output (both channels) over `periods`, after a few to settle.
  double OutputRms(int periods = 20) {
    for (int i = 0; i < 6; ++i) RunOnePeriod();
    double sum = 0;
    size_t count = 0;
    for (int p = 0; p < periods; ++p) {
      RunOnePeriod();
      const auto* samples = reinterpret_cast<const int16_t*>(host.sink->staging.data());
      for (ULONG i = 0; i < 2 * FxPeriodFramesForRate(48000); ++i, ++count) sum += double(samples[i]) * samples[i];
    }
    return std::sqrt(sum / double(count));
  }

  CFxPcmVoice* voice = nullptr;
  CFxVoiceSendNode* send = nullptr;
  CFxVoiceEnvParamsEax2* block = nullptr;
};

// The listener's model decides which voices keep an environment block and send: 3D voices under the 3D
// models, the other voices under the driver's global reverb; a block is never reset to a lower model.
TEST_F(VoiceEnvironmentTest, BlockAndSendFollowTheListenersModel) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  struct Case {
    ULONG model, flags3D, blockModel;
  } cases[] = {{kFxModelEax1, 1, kFxModelEax1},  {kFxModelI3dl2, 1, kFxModelI3dl2}, {kFxModelGlobal, 1, 0},
               {kFxModelGlobal, 0, kFxModelI3dl2}, {kFxModelEax2, 1, kFxModelEax2},  {kFxModelEax2, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(Graph().SetEnvironmentModel(c.model), S_OK);
    CFxPcmVoice* made = MakeVoice(Pcm(1, kSourceRate, 16), c.flags3D);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->Run(), S_OK);
    const CFxVoiceEnvParamsEax2* madeBlock = made->EnvironmentBlock();
    EXPECT_EQ(madeBlock ? madeBlock->Model() : 0, c.blockModel) << c.model << " " << c.flags3D;
    EXPECT_EQ(made->SendNode() != nullptr, c.blockModel != 0) << c.model << " " << c.flags3D;
    if (madeBlock) {
      EXPECT_EQ(madeBlock->Node(), made->SendNode()->VoiceNode());
    }
    DropVoices();
  }
  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelEax2), S_OK);
  CFxPcmVoice* made = MakeVoice(Pcm(1, kSourceRate, 16), 1);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->Run(), S_OK);
  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelEax1), S_OK);
  ASSERT_NE(made->EnvironmentBlock(), nullptr);
  EXPECT_EQ(made->EnvironmentBlock()->Model(), kFxModelEax2);
  EXPECT_NE(made->SendNode(), nullptr);
}

TEST_F(VoiceEnvironmentTest, SendNodeFollowsTheVoiceAndItsBlock) {
  Open();
  EXPECT_EQ(block->Model(), kFxModelEax2);
  EXPECT_EQ(block->Node(), send);
  // The send pans with the source in the listener's frame, at the room level of the block (0 mB).
  struct Case {
    float x, z;
    bool rightLouder;
  } cases[] = {{3, 0, true}, {-3, 0, false}, {2, 2, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(Position(c.x, 0, c.z), S_OK);
    for (int i = 0; i < 3; ++i) RunOnePeriod();
    EXPECT_GT(send->Gain(0) + send->Gain(1), 0.0f) << c.x;
    EXPECT_EQ(send->Gain(1) > send->Gain(0), c.rightLouder) << c.x;
    const float length = std::sqrt(c.x * c.x + c.z * c.z);
    const float x = 0.5f * c.x / length;
    EXPECT_NEAR(send->Gain(1) / send->Gain(0), (1 + x) / (1 - x), 1e-3) << c.x;
  }
  // The block's room level is the send gain; its direct level scales the voice's 3D gain.
  ASSERT_EQ(block->SetRoom(-2000), S_OK);
  ASSERT_EQ(block->SetDirect(-600), S_OK);
  const float before = send->Gain(0);
  block->CommitEax2();
  voice->State3D().Changed();
  for (int i = 0; i < 3; ++i) RunOnePeriod();
  EXPECT_NEAR(send->Gain(0) / before, 0.1, 1e-3);
  const double expected = voice->State3D().finalGain * 65535.0 * std::pow(10.0, -600 / 2000.0);
  EXPECT_NEAR(double(voice->State3D().gain16), expected, 1.0);
  // A cone turned away with an outside HF level lowers both filters' HF levels.
  const ULONG angles[2] = {90, 180};
  KSNODEPROPERTY cone{{FXPROPSETID_Buffer3D, 3, KSPROPERTY_TYPE_SET}, 0, 0};
  ASSERT_EQ(voice->PropertyInterface()->SetProperty(&cone, angles, sizeof angles), S_OK);
  const float away[3] = {1, 0, 0};
  KSNODEPROPERTY orientation{{FXPROPSETID_Buffer3D, 4, KSPROPERTY_TYPE_SET}, 0, 0};
  ASSERT_EQ(voice->PropertyInterface()->SetProperty(&orientation, away, sizeof away), S_OK);
  ASSERT_EQ(block->SetOutsideVolumeHF(-3000), S_OK);
  block->CommitEax2();
  voice->State3D().Changed();
  RunOnePeriod();
  EXPECT_EQ(block->DirectHFLevel(), -3000);
  EXPECT_EQ(block->RoomHFLevel(), -3000);
  EXPECT_EQ(send->DirectFilter().mode, send->SendFilter().mode);
  EXPECT_LT(send->SendFilter().pole, 1.0f);
  EXPECT_GT(send->SendFilter().pole, 0.0f);
}

// Under the voice-manager mode Start sets, a 3D voice gets its node and send only at Run. What a game sets
// before Play, on buffers made before the environment came on, is kept and applies to them: the position
// pans the node and the send, the EAX room level scales the send and the direct level the node, against a
// voice played without them.
TEST_F(VoiceEnvironmentTest, SettingsBeforeRunApplyToTheNodeTakenAtRun) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  ASSERT_NE(engine->voiceSlotPolicy, 0u);
  CFxPcmVoice* plain = MakeVoice(Pcm(1, kSourceRate, 16), 1);
  voice = MakeVoice(Pcm(1, kSourceRate, 16), 1);
  ASSERT_TRUE(plain && voice);
  // As a game's first EAX request does, after its buffers exist.
  ASSERT_EQ(Graph().UseEax2Environment(), S_OK);
  EXPECT_EQ(voice->IsConnected(), 0u);
  EXPECT_EQ(voice->SendNode(), nullptr);
  ASSERT_NE(voice->EnvironmentBlock(), nullptr) << "the block holds what is set before Play";
  auto set = [](CFxPcmVoice* target, const GUID& set, ULONG id, const void* value, ULONG size) {
    KSNODEPROPERTY request{{set, id, KSPROPERTY_TYPE_SET}, 0, 0};
    return target->PropertyInterface()->SetProperty(&request, value, size);
  };
  const float right[3] = {3, 0, 0};
  const LONG room = -2000, direct = -600;
  for (CFxPcmVoice* v : {plain, voice}) ASSERT_EQ(set(v, FXPROPSETID_Buffer3D, 1, right, sizeof right), S_OK);
  ASSERT_EQ(set(voice, DSPROPSETID_EAX20_BufferProperties, 4, &room, sizeof room), S_OK);
  ASSERT_EQ(set(voice, DSPROPSETID_EAX20_BufferProperties, 2, &direct, sizeof direct), S_OK);

  ASSERT_EQ(plain->Run(), S_OK);
  ASSERT_EQ(voice->Run(), S_OK);
  ASSERT_EQ(voice->IsConnected(), 1u);
  ASSERT_TRUE(voice->SendNode() && plain->SendNode());
  EXPECT_EQ(voice->EnvironmentBlock()->Node(), voice->SendNode()->VoiceNode());
  for (int i = 0; i < 6; ++i) RunOnePeriod();
  const auto* sent = static_cast<CFxVoiceSendNode*>(voice->SendNode()->VoiceNode());
  const auto* plainSent = static_cast<CFxVoiceSendNode*>(plain->SendNode()->VoiceNode());
  EXPECT_NEAR(sent->Gain(1) / sent->Gain(0), 3.0, 1e-3) << "the send pans to the right";
  for (ULONG c = 0; c < 2; ++c) EXPECT_NEAR(sent->Gain(c) / plainSent->Gain(c), 0.1, 1e-3) << "room -2000";
  const CFxVoice3DNode* node = NodeOf(voice);
  const CFxVoice3DNode* plainNode = NodeOf(plain);
  EXPECT_GT(node->TargetGain(1), node->TargetGain(0)) << "the node pans to the right";
  EXPECT_NEAR(double(node->TargetGain(1)) / plainNode->TargetGain(1), std::pow(10.0, -600 / 2000.0), 2e-3)
      << "direct -600";
}

// With the direct path silenced only the reverb reaches the output; a room level of -10000 silences it.
TEST_F(VoiceEnvironmentTest, ReverbOfTheSendSoundsAtTheOutput) {
  Open();
  ASSERT_EQ(Position(0, 0, 2), S_OK);
  ASSERT_EQ(block->SetDirect(-10000), S_OK);
  block->CommitEax2();
  voice->State3D().Changed();
  EXPECT_EQ(voice->State3D().gain16, 0u);
  EXPECT_GT(OutputRms(), 300.0) << "the generic environment's reverb of the tone";
  ASSERT_EQ(block->SetRoom(-10000), S_OK);
  block->CommitEax2();
  voice->State3D().Changed();
  for (int i = 0; i < 1200; ++i) RunOnePeriod();  // the tail of 1.49 s dies out
  EXPECT_LT(OutputRms(), 1.0);
}

// A click from a 3D voice ahead, its direct path silenced, on a 44.1 kHz quad engine: each output shows
// its two early reflections at their tap delays, eight in all, and the late tail decays over the decay
// time of the listener's environment.
TEST_F(VoiceEnvironmentTest, ClickGivesTheEnvironmentsReflectionsAndTail) {
  constexpr ULONG kRate = 44100;
  constexpr ULONG kClickAt = 4410;
  // The taps of each output in 11025 Hz units: the left input's on outputs 0 and 2, the right's on 1 and 3.
  const ULONG taps[4][2] = {{37, 70}, {41, 83}, {131, 175}, {109, 146}};
  for (ULONG environment : {0u, 5u}) {
    SCOPED_TRACE(environment);
    const CFxReverbParams& row = FxEax2EnvironmentRow(environment);
    Params().sampleType = kFxSampleFloat;
    ASSERT_EQ(engineInterface->Start(kRate, 3, 0), S_OK);
    ASSERT_EQ(Graph().UseEax2Environment(), S_OK);
    auto* listener = dynamic_cast<CFxListenerParamsEax2*>(Graph().Listener());
    ASSERT_NE(listener, nullptr);
    listener->SetEnvironment(environment);
    listener->CommitDeferred();
    listener->Apply();
    voice = MakeVoice(Pcm(1, kRate, 16), 1);
    ASSERT_NE(voice, nullptr);
    streams.back()->signal = [](ULONG frame, ULONG) { return frame == kClickAt ? 32767.0 : 0.0; };
    ASSERT_EQ(voice->Run(), S_OK);
    ASSERT_EQ(Position(0, 0, 2), S_OK);
    block = voice->EnvironmentBlock();
    ASSERT_EQ(block->SetDirect(-10000), S_OK);
    block->CommitEax2();
    voice->State3D().Changed();

    const ULONG channels = host.lastFormat.nChannels;
    ASSERT_EQ(channels, 4u);
    std::vector<std::vector<float>> out(channels);
    const ULONG frames = FxPeriodFramesForRate(kRate);
    const ULONG periods = ULONG((1.5 * row.decayTime + 0.5) * kRate / frames) + 40;
    for (ULONG p = 0; p < periods; ++p) {
      RunOnePeriod();
      const auto* samples = reinterpret_cast<const float*>(host.sink->staging.data());
      for (ULONG f = 0; f < frames; ++f)
        for (ULONG c = 0; c < channels; ++c) out[c].push_back(samples[channels * f + c]);
    }

    // Tap delays as the reverb reads them: on multiples of 16 back from the write position.
    const ULONG n = 44032;
    const ULONG d = ULONG(kRate * row.reflectionsDelay);
    const auto tapDelay = [&](ULONG at11025) { return n - ((n - (4 * at11025 + d)) & ~15u); };
    std::vector<ULONG> first(channels), second(channels);
    for (ULONG c = 0; c < channels; ++c) {
      std::vector<ULONG> found;
      for (ULONG s = 0; s < out[c].size() && found.size() < 2; ++s)
        if (std::fabs(out[c][s]) > 1e-7f) found.push_back(s);
      ASSERT_EQ(found.size(), 2u) << c;
      first[c] = found[0];
      second[c] = found[1];
    }
    // One delay of the engine's pipeline for all outputs.
    const ULONG latency = first[0] - kClickAt - tapDelay(taps[0][0]);
    EXPECT_LT(latency, 256u);
    for (ULONG c = 0; c < channels; ++c) {
      EXPECT_EQ(first[c], kClickAt + latency + tapDelay(taps[c][0])) << c;
      EXPECT_EQ(second[c], kClickAt + latency + tapDelay(taps[c][1])) << c;
      // The later tap of each output is the weaker, by the taps' fixed weights.
      const double span = c % 2 ? 105.0 : 138.0;
      const double base = c % 2 ? 41.0 : 37.0;
      const double ratio = (1.0 - (taps[c][1] - base) * 0.5 / span) / (1.0 - (taps[c][0] - base) * 0.5 / span);
      EXPECT_NEAR(out[c][second[c]] / out[c][first[c]], ratio, 1e-3) << c;
    }
    for (auto& line : out) line.erase(line.begin(), line.begin() + kClickAt);
    EXPECT_NEAR(fxreverb::SchroederT60(out, kRate), row.decayTime, 0.1 * row.decayTime);

    DropVoices();
    engineInterface->Stop();
  }
}

}  // namespace
// The listener's rolloff is the 3D listener's rolloff factor: a source at distance 4 with a room rolloff
// factor of 1 loses LR x rolloff of its room level (LR = 1204 mB at distance 4), while its direct path keeps
// the 3D distance law. The EAX 2.0 listener's air absorption takes its distance off the HF levels.
TEST_F(VoiceEnvironmentTest, ListenerRolloffAndAirAbsorptionReachTheSourcesLevels) {
  Open();
  ASSERT_EQ(Position(0, 0, 4), S_OK);
  ASSERT_EQ(block->SetRoomRolloffFactor(1.0f), S_OK);
  block->CommitEax2();
  auto listenerRolloff = [&](float rolloff) {
    KSNODEPROPERTY request{{FXPROPSETID_Listener3D, 5, KSPROPERTY_TYPE_SET}, 0, 0};
    ASSERT_EQ(voice->PropertyInterface()->SetProperty(&request, &rolloff, sizeof rolloff), S_OK);
    for (int i = 0; i < 3; ++i) RunOnePeriod();
  };
  listenerRolloff(0.0f);
  const LONG flat = block->RoomLevel();
  listenerRolloff(1.0f);
  EXPECT_EQ(flat - block->RoomLevel(), 1204);
  listenerRolloff(2.0f);
  EXPECT_EQ(flat - block->RoomLevel(), 2408);
  EXPECT_NEAR(20 * std::log10(voice->State3D().finalGain), -16.90, 0.01);

  ASSERT_EQ(block->SetAirAbsorptionFactor(1.0f), S_OK);
  block->CommitEax2();
  voice->State3D().Changed();
  RunOnePeriod();
  const LONG directHF = block->DirectHFLevel(), roomHF = block->RoomHFLevel();
  const float airAbsorption = -50.0f;
  KSNODEPROPERTY air{{DSPROPSETID_EAX20_ListenerProperties, 14, KSPROPERTY_TYPE_SET}, 0, 0};
  ASSERT_EQ(voice->PropertyInterface()->SetProperty(&air, &airAbsorption, sizeof airAbsorption), S_OK);
  for (int i = 0; i < 3; ++i) RunOnePeriod();
  EXPECT_EQ(directHF - block->DirectHFLevel(), 200) << "-50 mB per metre over 4 m";
  EXPECT_EQ(roomHF - block->RoomHFLevel(), 200);
}

}  // namespace fxvoice
