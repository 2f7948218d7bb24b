// Parameters written by a request thread while the audio period reads them. Each place is driven two ways:
// on the virtual clock with the writer preempted at every hand-over point (a period runs in the middle of
// each write, deterministically), and with a real second thread writing 10,000 times while ten seconds of
// periods run (the ThreadSanitizer tree watches that one). The period checks each time that what it plays
// is one whole set the writer wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "driver/engine/fx_engine_event.h"
#include "driver/engine/fx_smart_volume.h"
#include "driver/engine/fx_virtual_speaker_panner.h"
#include "driver/engine/fx_voice_effect_module.h"
#include "driver/engine/tests/engine_test_support.h"
#include "driver/engine/tests/module_test_support.h"
#include "driver/voice3d/fx_env_reverb.h"
#include "driver/voice3d/fx_environment_makers.h"
#include "driver/voice3d/fx_pcm_converter.h"
#include "driver/voice3d/fx_voice3d_node.h"
#include "platform/kernel/scheduler.h"
#include "platform/testing/preempted_writes.h"

namespace {

using fxtest::RecordingReverb;

// One place: `write(i)` writes set i % 2 from the request side; `period()` runs one period and answers
// whether what it played was a whole set.
struct Place {
  std::function<void(int)> write;
  std::function<bool()> period;
};

constexpr int kStressWrites = 10000;
constexpr int kStressPeriods = 10 * 48000 / 128;  // ten seconds of 128-frame periods at 48 kHz

class HandOverTest : public fxtest::EngineTest {
 protected:
  void TearDown() override {
    sim::SetHandOverPreemption(0);
    owned.clear();
    if (control) control->Release();
    SetFxModuleReverbMaker(nullptr);
    SetFxEnvironmentMakers(nullptr);
    EngineTest::TearDown();
  }

  // Periods on the virtual clock while the writer, preempted at every hand-over point, writes 200
  // times. Answers how many periods found a torn set; periods must have run inside the writes.
  static int TornUnderPreemption(const Place& place) {
    const sim::testing::PreemptedRun run = sim::testing::RunPreemptedWrites(place.period, place.write, 200);
    EXPECT_GT(run.duringWrites, 100) << "periods ran inside the writes";
    return run.torn;
  }

  // A host thread writes 10,000 times while this one runs ten seconds of periods, then runs on until
  // the writer is done. Answers how many periods found a torn set.
  static int TornUnderStress(const Place& place) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; i < kStressWrites; ++i) place.write(i);
      done = true;
    });
    int torn = 0;
    for (int p = 0; p < kStressPeriods || !done; ++p) torn += place.period() ? 0 : 1;
    writer.join();
    torn += place.period() ? 0 : 1;
    return torn;
  }

  Place Panner() {
    auto* panner = CFxVirtualSpeakerPanner::Create(8, 7);
    owned.emplace_back(panner, [](void* p) { delete static_cast<CFxVirtualSpeakerPanner*>(p); });
    EXPECT_EQ(panner->Init(), 1);
    auto lines = std::make_shared<std::vector<std::vector<float>>>(8, std::vector<float>(128));
    return Place{
        // Set 0: the front-left input all on the front-left speaker; set 1: half of it on front right.
        [panner](int i) { panner->SetChannel(0, i % 2 ? 45.0f : -45.0f, i % 2 ? 0.5f : 1.0f); },
        [panner, lines] {
          float* pointers[8];
          for (int c = 0; c < 8; ++c) {
            std::fill((*lines)[c].begin(), (*lines)[c].end(), c == 0 ? 1.0f : 0.0f);
            pointers[c] = (*lines)[c].data();
          }
          panner->Process(pointers, 128);
          const float left = (*lines)[0][127], right = (*lines)[1][127];
          const bool first = std::fabs(left - 1.0f) < 0.02f && std::fabs(right) < 0.02f;
          const bool second = std::fabs(left) < 0.02f && std::fabs(right - 0.5f) < 0.02f;
          return first || second;
        }};
  }

  Place VoiceEffectModule() {
    RecordingReverb::script = {};
    FxRegisterEnvironment();
    SetFxModuleReverbMaker(&RecordingReverb::Make);
    void* made = nullptr;
    EXPECT_EQ(engineInterface->CreateVoiceEffect(&made), S_OK);
    control = static_cast<IFxVoiceEffectControl*>(made);
    EXPECT_EQ(control->SetEchoSwitch(1), S_OK);
    EXPECT_EQ(control->Enable(1), S_OK);
    auto block = std::make_shared<std::vector<SHORT>>(2 * 128);
    IFxVoiceEffectControl* c = control;
    return Place{[c](int i) {
                   const FxI3dl2ListenerRecord& record = FxModuleReverbRow(i % 2 ? 2 : 1);
                   c->SetEchoRecord(&record);
                 },
                 [c, block] {
                   c->ProcessPlanar16(block->data(), block->data() + 128, 0);
                   const auto& presets = RecordingReverb::last->presets;
                   if (presets.empty()) return true;
                   const FxI3dl2ListenerRecord& played = presets.back();
                   return std::memcmp(&played, &FxModuleReverbRow(1), sizeof played) == 0 ||
                          std::memcmp(&played, &FxModuleReverbRow(2), sizeof played) == 0;
                 }};
  }

  Place VoiceNode() {
    auto* node = new CFxVoice3DNode;
    static_cast<CFxUnknown*>(node)->AddRef();
    owned.emplace_back(node, [](void* p) { static_cast<CFxUnknown*>(static_cast<CFxVoice3DNode*>(p))->Release(); });
    node->Start();
    return Place{[node](int i) {
                   const LONG gain = i % 2 ? 0x4000 : 0xC000;
                   const LONG gains[2] = {gain, gain};
                   node->SetVolumes(gains);
                 },
                 [node] {
                   CFxVoice3DMixNode::Requested requested;
                   if (!node->TakeRequested(requested)) return true;
                   return requested.gainsQ16[0] == requested.gainsQ16[1];
                 }};
  }

  Place ReverbUpdate() {
    struct Recording final : CFxReverbBase {
      LONG Init(ULONG, ULONG, ULONG) override { return 0; }
      void Update(const CFxReverbParams* applied, ULONG* changed) override {
        last = *applied;
        *changed = 0;
      }
      CFxReverbParams last{};
    };
    auto* reverb = new Recording;
    owned.emplace_back(reverb, [](void* p) { delete static_cast<Recording*>(p); });
    // Set 0 is the all-zero record the recorder starts from.
    auto records = std::make_shared<std::vector<CFxReverbParams>>(2);
    std::memset(records->data(), 0, 2 * sizeof(CFxReverbParams));
    CFxReverbParams& loud = (*records)[1];
    loud.room = -2000;
    loud.decayTime = 7.0f;
    loud.reflections = -3000;
    loud.reverbDelay = 0.09f;
    return Place{[reverb, records](int i) {
                   ULONG changed = 0xFFFF;
                   reverb->Offer((*records)[i % 2], &changed);
                 },
                 [reverb, records] {
                   reverb->TakeOffered();
                   return std::memcmp(&reverb->last, &(*records)[0], sizeof reverb->last) == 0 ||
                          std::memcmp(&reverb->last, &(*records)[1], sizeof reverb->last) == 0;
                 }};
  }

  Place ConverterRates() {
    auto* converter = new CFxPcmConverter;
    owned.emplace_back(converter, [](void* p) { delete static_cast<CFxPcmConverter*>(p); });
    auto steps = std::make_shared<std::vector<ULONG>>();
    auto lines = std::make_shared<std::vector<float>>(3 * 16);
    const auto set = [](CFxPcmConverter& c, int i) {
      if (i % 2)
        c.SetRates(44100, 44100, 192000);
      else
        c.SetRates(22050, 48000, 96000);
    };
    for (int k = 0; k < 2; ++k) {
      CFxPcmConverter alone;
      set(alone, k);
      alone.PullStereo(nullptr, lines->data(), lines->data() + 16, lines->data() + 32, 16);
      steps->push_back(alone.Step());
    }
    EXPECT_NE((*steps)[0], (*steps)[1]);
    set(*converter, 0);
    return Place{[converter, set](int i) { set(*converter, i); },
                 [converter, steps, lines] {
                   converter->PullStereo(nullptr, lines->data(), lines->data() + 16, lines->data() + 32, 16);
                   return converter->Step() == (*steps)[0] || converter->Step() == (*steps)[1];
                 }};
  }

  // The mode is one word, but taking it resets the stage's start-up state, which the blocks use: only
  // the real thread (and ThreadSanitizer) can show a fault here.
  Place SmartVolumeMode() {
    auto* volume = new CFxSmartVolume(2, 128, engine->params, 1);
    owned.emplace_back(volume, [](void* p) { delete static_cast<CFxSmartVolume*>(p); });
    EXPECT_EQ(volume->Init(48000), 1);
    auto lines = std::make_shared<std::vector<float>>(2 * 128);
    return Place{[volume](int i) { volume->RequestMode(i % 2); },
                 [volume, lines] {
                   for (size_t n = 0; n < lines->size(); ++n) (*lines)[n] = 0.5f * std::sin(0.01f * float(n));
                   float* pointers[2] = {lines->data(), lines->data() + 128};
                   volume->Process(pointers, 128);
                   return std::isfinite((*lines)[127]) && std::isfinite((*lines)[255]);
                 }};
  }

  std::vector<std::unique_ptr<void, void (*)(void*)>> owned;
  IFxVoiceEffectControl* control = nullptr;
};

TEST_F(HandOverTest, PannerChannelsArriveWhole) {
  const Place place = Panner();
  EXPECT_EQ(TornUnderPreemption(place), 0);
  EXPECT_EQ(TornUnderStress(place), 0);
}

TEST_F(HandOverTest, MicrophoneEchoRecordsArriveWhole) {
  const Place place = VoiceEffectModule();
  EXPECT_EQ(TornUnderPreemption(place), 0);
  EXPECT_EQ(TornUnderStress(place), 0);
}

TEST_F(HandOverTest, VoiceNodeGainsArriveWhole) {
  const Place place = VoiceNode();
  EXPECT_EQ(TornUnderPreemption(place), 0);
  EXPECT_EQ(TornUnderStress(place), 0);
}

TEST_F(HandOverTest, ListenerRecordsReachTheReverbWhole) {
  const Place place = ReverbUpdate();
  EXPECT_EQ(TornUnderPreemption(place), 0);
  EXPECT_EQ(TornUnderStress(place), 0);
}

TEST_F(HandOverTest, VoiceRatesReachTheConverterWhole) {
  const Place place = ConverterRates();
  EXPECT_EQ(TornUnderPreemption(place), 0);
  EXPECT_EQ(TornUnderStress(place), 0);
}

TEST_F(HandOverTest, SmartVolumeModesReachTheBlocks) { EXPECT_EQ(TornUnderStress(SmartVolumeMode()), 0); }

// Two modules on two threads share the module event: it is set only when neither is processing, so
// switching one off never frees stages the other is still inside.
TEST_F(HandOverTest, TheModuleEventWaitsForTheLastModule) {
  CFxEngineEvent& events = *engine->events;
  events.EnterModuleProcessing();
  events.EnterModuleProcessing();
  events.LeaveModuleProcessing();
  EXPECT_FALSE(events.IsSet(CFxEngineEvent::kModule));
  events.LeaveModuleProcessing();
  EXPECT_TRUE(events.IsSet(CFxEngineEvent::kModule));
}

}  // namespace
