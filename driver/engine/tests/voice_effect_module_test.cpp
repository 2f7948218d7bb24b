// The voice-effect module the engine makes for the microphone effects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/engine/fx_engine_event.h"
#include "driver/engine/fx_voice_effect_module.h"
#include "driver/engine/tests/engine_test_support.h"
#include "driver/engine/tests/module_test_support.h"
#include "driver/voice3d/fx_environment_makers.h"
#include "platform/kernel/object.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"

namespace {

using fxtest::RecordingReverb;

// Gives each test a fresh voice-effect module, seen through its control interface and as the
// concrete class for reading its state. The recording reverb keeps its script and live count in
// static members, so SetUp clears the script and TearDown checks that no reverb is left.
class VoiceEffectModuleTest : public fxtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RecordingReverb::script = {};
    FxRegisterEnvironment();
    void* made = nullptr;
    ASSERT_EQ(engineInterface->CreateVoiceEffect(&made), S_OK);
    // The void pointer holds the interface, so it is cast back to that type first and only then
    // down to the class; a direct cast could give a wrong address.
    control = static_cast<IFxVoiceEffectControl*>(made);
    module = static_cast<CFxVoiceEffectModule*>(control);
  }
  void TearDown() override {
    // The module has to go before the live count is checked, and the makers are taken out so that
    // later tests do not inherit them.
    if (control) control->Release();
    SetFxModuleReverbMaker(nullptr);
    SetFxEnvironmentMakers(nullptr);
    EXPECT_EQ(RecordingReverb::live, 0);
    EngineTest::TearDown();
  }
  IFxVoiceEffectControl* control = nullptr;
  CFxVoiceEffectModule* module = nullptr;
};

// With both stages off the block comes back unprocessed, so the framing shows: every output frame is
// the input frame one block earlier, silence before the first block completes.
TEST_F(VoiceEffectModuleTest, InterleavedFormsHandEveryFrameBackExactlyOneBlockLate) {
  ASSERT_EQ(control->SetEchoSwitch(0), S_OK);
  ASSERT_EQ(control->SetPitchSwitch(0), S_OK);
  std::vector<SHORT> frames(2 * 600);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = SHORT(i + 1);

  std::vector<SHORT> passed = frames;
  ASSERT_EQ(control->ProcessInterleaved16(passed.data(), 300, 1), S_OK);
  EXPECT_EQ(passed, frames) << "inactive: untouched";

  ASSERT_EQ(control->Enable(1), S_OK);
  std::vector<SHORT> out16 = frames;
  std::vector<LONG> out32(frames.size());
  // The 32-bit form carries the 16-bit sample in its upper half. The added 0x1234 must be gone
  // from the output, whose low half is zero.
  for (size_t i = 0; i < frames.size(); ++i) out32[i] = LONG(frames[i]) * 65536 + 0x1234;  // low bits drop
  ASSERT_EQ(control->ProcessInterleaved16(out16.data(), 300, 1), S_OK);
  // 300 frames complete two blocks of 128 and leave 300 - 256 = 44 in the third.
  EXPECT_EQ(module->FillPosition(), 44u) << "300 frames from fill 0";
  ASSERT_EQ(control->ProcessInterleaved16(out16.data() + 600, 300, 1), S_OK);
  // Switching off and on discards the partly filled block, so the 32-bit run starts with 128
  // silent frames as the 16-bit run did.
  ASSERT_EQ(control->Enable(0), S_OK);
  ASSERT_EQ(control->Enable(1), S_OK);
  EXPECT_EQ(module->FillPosition(), 0u);
  // Calls of 150 frames end at fill positions 22, 44, 66 and 88, so block borders fall at a
  // different place in each call.
  for (size_t offset = 0; offset < 600; offset += 150) {  // uneven calls frame the same way
    ASSERT_EQ(control->ProcessInterleaved32(out32.data() + 2 * offset, 150, 1), S_OK);
  }
  for (size_t f = 0; f < 600; ++f) {
    for (size_t side = 0; side < 2; ++side) {
      // Frame 128 of the output is frame 0 of the input, the samples 1 and 2.
      const SHORT expected = f < 128 ? SHORT(0) : frames[2 * (f - 128) + side];
      ASSERT_EQ(out16[2 * f + side], expected) << "16-bit frame " << f;
      ASSERT_EQ(out32[2 * f + side], LONG(expected) * 65536) << "32-bit frame " << f;
    }
  }
}

TEST_F(VoiceEffectModuleTest, PitchIsClampedAndOutOfRangeChoicesChangeNothing) {
  ASSERT_EQ(control->SetPitch(13), S_OK);
  EXPECT_EQ(module->Pitch(), 12);
  ASSERT_EQ(control->SetPitch(-20), S_OK);
  EXPECT_EQ(module->Pitch(), -12);
  ASSERT_EQ(control->SelectPreset(2), S_OK);
  EXPECT_EQ(module->Pitch(), 10);
  // Read before the refused call, to show that an invalid preset leaves the level of preset 2 in
  // place.
  const ULONG presetLevel = module->EchoLevel();
  EXPECT_EQ(control->SelectPreset(5), E_INVALIDARG);
  EXPECT_EQ(module->Preset(), 2);
  EXPECT_EQ(module->Pitch(), 10);
  EXPECT_EQ(module->EchoLevel(), presetLevel);
  EXPECT_EQ(control->SetMode(2), E_INVALIDARG);
  // No mode has been accepted yet, and -1 stands for that.
  EXPECT_EQ(module->Mode(), -1);
  ASSERT_EQ(control->SetEchoLevel(0), S_OK);
  EXPECT_EQ(module->EchoLevel(), 16384u) << "0 dB is unity";
  // 13 dB is a factor of about 4.47, and 4.47 times 16384 is more than 65535, so the level stops
  // there.
  ASSERT_EQ(control->SetEchoLevel(fxtest::Db(13)), S_OK);
  EXPECT_EQ(module->EchoLevel(), 65535u) << "above the Q10 range";
}

TEST_F(VoiceEffectModuleTest, ModesSetTheSwitchesAndTheLevelsAtEnable) {
  // Enable makes the reverb, so the maker has to be installed before it.
  SetFxModuleReverbMaker(&RecordingReverb::Make);
  ASSERT_EQ(control->SelectPreset(1), S_OK);
  ASSERT_EQ(control->SetMode(1), S_OK);
  EXPECT_EQ(module->EchoSwitch(), 1u);
  EXPECT_EQ(module->PitchSwitch(), 1u);
  ASSERT_EQ(control->Enable(1), S_OK);
  ASSERT_NE(RecordingReverb::last, nullptr);
  EXPECT_EQ(RecordingReverb::last->levels.back(), LONG(FxModuleLevel(fxtest::Db(-96))));
  EXPECT_EQ(module->Pitch(), -6);

  ASSERT_EQ(control->SetMode(0), S_OK);
  ASSERT_EQ(control->SetEchoLevel(fxtest::Db(-6)), S_OK);
  EXPECT_EQ(module->PitchSwitch(), 0u);
  // A change while on reaches the stages at the next block.
  std::vector<SHORT> planar(2 * 128);
  // The planar form takes left and right as separate runs of 128 samples, here the two halves of
  // one vector. One full block is enough to pass the new level on.
  ASSERT_EQ(control->ProcessPlanar16(planar.data(), planar.data() + 128, 0), S_OK);
  EXPECT_EQ(RecordingReverb::last->levels.back(), LONG(FxModuleLevel(fxtest::Db(-6))));
  // A record sent while off reaches the reverb of the next switch-on.
  ASSERT_EQ(control->Enable(0), S_OK);
  const FxI3dl2ListenerRecord record = FxModuleReverbRow(1);
  ASSERT_EQ(control->SetEchoRecord(&record), S_OK);
  ASSERT_EQ(control->Enable(1), S_OK);
  // Enable made a new reverb, so its lists start empty and hold what this switch-on sent: one
  // record, and the level chosen before the module was switched off.
  ASSERT_EQ(RecordingReverb::last->presets.size(), 1u);
  EXPECT_EQ(RecordingReverb::last->presets[0].decayTime, record.decayTime);
  EXPECT_EQ(RecordingReverb::last->levels.back(), LONG(FxModuleLevel(fxtest::Db(-6))));
  std::vector<SHORT> block(2 * 128);
  ASSERT_EQ(control->ProcessInterleaved16(block.data(), 128, 1), S_OK);
  // This reverb has seen a single block, so the list holds exactly the 1 passed in the line above.
  EXPECT_EQ(RecordingReverb::last->mixFlags, std::vector<ULONG>{1}) << "the reverb argument is the mix flag";
}

TEST_F(VoiceEffectModuleTest, AReverbThatCannotBeInitialisedFailsTheSwitchOn) {
  struct Case {
    FxModuleReverbMaker maker;
    HRESULT init;
  } cases[] = {{nullptr, S_OK}, {&RecordingReverb::Make, E_OUTOFMEMORY}};
  for (const Case& c : cases) {
    SetFxModuleReverbMaker(c.maker);
    RecordingReverb::script.initResult = c.init;
    // Both causes are reported as E_FAIL; the reverb's own E_OUTOFMEMORY is not passed on.
    EXPECT_EQ(control->Enable(1), E_FAIL);
    EXPECT_FALSE(module->Active());
    EXPECT_EQ(RecordingReverb::live, 0) << "what was made is freed";
  }
}

// Shared by the two threads and kept on the test's stack, so both must have finished before the
// test returns.
struct OffRun {
  IFxVoiceEffectControl* control;
  std::vector<std::string>* trace;
};

void ProcessOneBlock(PVOID context) {
  std::vector<SHORT> block(2 * 128);
  static_cast<OffRun*>(context)->control->ProcessInterleaved16(block.data(), 128, 1);
}

void SwitchOff(PVOID context) {
  auto* run = static_cast<OffRun*>(context);
  run->control->Enable(0);
  // Recorded only after Enable has returned, so its place in the trace shows how long the call
  // waited.
  run->trace->push_back("off");
}

void StartThread(PKSTART_ROUTINE routine, OffRun* run) {
  HANDLE handle;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, run), STATUS_SUCCESS);
  // Closing the handle does not end the thread, which goes on by itself.
  ZwClose(handle);
}

// Switching off frees the stages only after the block that is being processed has left them.
TEST_F(VoiceEffectModuleTest, SwitchingOffWaitsForTheBlockBeingProcessed) {
  SetFxModuleReverbMaker(&RecordingReverb::Make);
  KEVENT gate;
  // The event starts unset, which holds the reverb inside its block. As a notification event it
  // stays set once signalled.
  KeInitializeEvent(&gate, NotificationEvent, FALSE);
  std::vector<std::string> trace;
  RecordingReverb::script.gate = &gate;
  RecordingReverb::script.trace = &trace;
  ASSERT_EQ(control->SetMode(0), S_OK);
  ASSERT_EQ(control->Enable(1), S_OK);
  OffRun run{control, &trace};

  StartThread(&ProcessOneBlock, &run);
  // Lets the first thread run until it waits at the gate, so the switch-off is sure to meet a
  // block in progress.
  sim::RunPending();
  StartThread(&SwitchOff, &run);
  sim::RunPending();
  // The second thread has begun switching off but is still waiting: the module already counts as
  // inactive, yet nothing has been freed and Enable has not returned.
  EXPECT_EQ(trace, std::vector<std::string>{"inside"});
  EXPECT_FALSE(engine->events->IsSet(CFxEngineEvent::kModule));
  EXPECT_FALSE(module->Active());

  KeSetEvent(&gate, IO_NO_INCREMENT, FALSE);
  sim::RunPending();
  // The block leaves first, then the reverb is freed, and only then does Enable return.
  EXPECT_EQ(trace, (std::vector<std::string>{"inside", "left", "freed", "off"}));
  EXPECT_TRUE(engine->events->IsSet(CFxEngineEvent::kModule));
  // The script points to gate and trace, which end with this test body, while the module is
  // released later in TearDown.
  RecordingReverb::script = {};
}

}  // namespace
