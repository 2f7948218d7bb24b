// The engine's effect module: its creation, its types and the EAX 2.0 listener interface it forwards.
#include <gtest/gtest.h>

#include <vector>

#include "driver/engine/fx_module.h"
#include "driver/engine/tests/engine_test_support.h"
#include "driver/engine/tests/module_test_support.h"
#include "driver/voice3d/fx_environment_makers.h"

namespace {

using fxtest::RecordingReverb;

// Replaces the module's reverb with a recording one, so that tests can read what the module sent
// to it. Create fills the four pointers, which are views of one module and its reverb, and only
// the reference behind control belongs to the test.
class EffectModuleTest : public fxtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The script is static and would otherwise carry a failure set by one test into the next.
    RecordingReverb::script = {};
    SetFxModuleReverbMaker(&RecordingReverb::Make);
  }
  void TearDown() override {
    // The caller's reference goes first, then the base TearDown deals with the engine. The live
    // count is read after that, because the engine holds a reference of its own to the module.
    if (control) control->Release();
    SetFxModuleReverbMaker(nullptr);
    EngineTest::TearDown();
    EXPECT_EQ(RecordingReverb::live, 0);
  }
  void Create() {
    void* made = nullptr;
    ASSERT_EQ(engineInterface->CreateModule(&made), S_OK);
    // A cast from void* does not adjust the address, so it must name the interface CreateModule
    // handed out. The class and its other interface are then reached by casts that do adjust it.
    control = static_cast<IFxModuleControl*>(made);
    module = static_cast<CFxModule*>(control);
    listener = static_cast<IFxModuleEaxListener*>(module);
    reverb = RecordingReverb::last;
  }
  IFxModuleControl* control = nullptr;
  CFxModule* module = nullptr;
  IFxModuleEaxListener* listener = nullptr;
  RecordingReverb* reverb = nullptr;
};

TEST_F(EffectModuleTest, TheEngineKeepsTheListenerInterfaceOfTheModuleItMakes) {
  Create();
  EXPECT_EQ(module->Type(), kFxModuleLevelReverbType);
  // The listener side has its own IFxUnknown base, so the cast states which of the module's base
  // addresses the engine must hold.
  EXPECT_EQ(engine->moduleInterface, static_cast<IFxUnknown*>(listener));
  void* asked = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_IFxModuleEaxListener, &asked), S_OK);
  EXPECT_EQ(asked, static_cast<void*>(listener));
  // Each successful QueryInterface adds a reference. Releasing it at once keeps the final count at
  // 2.
  listener->Release();
  // Asking either interface for IFxUnknown must lead to one address, here that of control, as COM
  // identity requires.
  ASSERT_EQ(listener->QueryInterface(IID_IFxUnknown, &asked), S_OK);
  EXPECT_EQ(asked, static_cast<void*>(control));
  control->Release();
  EXPECT_EQ(module->ReferenceCount(), 2u) << "the caller's and the engine's";
}

TEST_F(EffectModuleTest, AReverbThatCannotBeInitialisedFailsTheCreation) {
  // The first case has no maker at all, the second makes a reverb whose initialisation fails. Both
  // end in E_FAIL, so the caller does not see the inner E_OUTOFMEMORY.
  struct Case {
    FxModuleReverbMaker maker;
    HRESULT init;
  } cases[] = {{nullptr, S_OK}, {&RecordingReverb::Make, E_OUTOFMEMORY}};
  for (const Case& c : cases) {
    SetFxModuleReverbMaker(c.maker);
    RecordingReverb::script.initResult = c.init;
    // A non-null start value shows that a failed creation writes null to the caller's pointer.
    void* made = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(engineInterface->CreateModule(&made), E_FAIL);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(engine->moduleInterface, nullptr);
    EXPECT_EQ(RecordingReverb::live, 0);
  }
}

// Listener values are stored in every type; only the environment type hands them to the listener block.
TEST_F(EffectModuleTest, ListenerWritesReachTheReverbOnlyInTheEnvironmentType) {
  Create();
  for (ULONG type : {kFxModuleEnvironmentType, kFxModulePresetType, kFxModuleLevelType}) {
    ASSERT_EQ(control->SetType(type), S_OK);
    // Cleared after SetType, because entering a type can itself write to the reverb, and those
    // writes are not the ones counted here.
    reverb->writes.clear();
    reverb->commits = reverb->applies = 0;
    ASSERT_EQ(listener->SetRoom(-500), S_OK);
    ASSERT_EQ(listener->SetDecayTime(2.5f), S_OK);
    ASSERT_EQ(listener->CommitDeferredSettings(), S_OK);
    ASSERT_EQ(listener->Apply(), S_OK);
    // The stored word is checked in every type: property 2 is the room value, kept as the unsigned
    // form of -500.
    EXPECT_EQ(module->ListenerWord(2), ULONG(-500));
    const bool forwarded = type == kFxModuleEnvironmentType;
    ASSERT_EQ(reverb->writes.size(), forwarded ? 2u : 0u) << "type " << type;
    EXPECT_EQ(reverb->commits, forwarded ? 1 : 0);
    EXPECT_EQ(reverb->applies, forwarded ? 1 : 0);
    if (forwarded) {
      EXPECT_EQ(reverb->writes[0].property, 2u);
      EXPECT_EQ(reverb->writes[0].word, ULONG(-500));
      EXPECT_EQ(reverb->writes[1].property, 5u);
    }
  }
}

TEST_F(EffectModuleTest, TypesDriveTheStagesFromTheirOwnSwitches) {
  Create();
  // Environment: the stored environment is committed and applied at unity; the switch gates the reverb.
  ASSERT_EQ(listener->SetEnvironment(7), S_OK);
  ASSERT_EQ(control->SetEnvironmentSwitch(1), S_OK);
  EXPECT_FALSE(module->ReverbActive()) << "the environment switch waits for its type";
  ASSERT_EQ(control->SetType(kFxModuleEnvironmentType), S_OK);
  // The switch was stored while another type was active and takes effect once its type is
  // selected, without being set again.
  EXPECT_TRUE(module->ReverbActive());
  EXPECT_FALSE(module->PitchActive());
  EXPECT_EQ(reverb->clears, 1);
  ASSERT_FALSE(reverb->writes.empty());
  EXPECT_EQ(reverb->writes.back().property, kFxEax2ListenerEnvironment);
  EXPECT_EQ(reverb->writes.back().word, 7u);
  EXPECT_EQ(reverb->levels.back(), LONG(kFxModuleUnityLevel));
  ASSERT_EQ(control->SetEnvironmentSwitch(0), S_OK);
  EXPECT_FALSE(module->ReverbActive());

  // Preset reverb with pitch: rows past the table use its last row; the pitch table is not overrun.
  ASSERT_EQ(control->SetType(kFxModulePresetType), S_OK);
  ASSERT_EQ(control->SetReverbPresetSwitch(1), S_OK);
  ASSERT_EQ(control->SelectReverbPreset(7), S_OK);
  // Index 7 is beyond the table and falls back to row 3, whereas the pitch selector refuses index
  // 5 with an error.
  EXPECT_EQ(reverb->presets.back().decayTime, FxModuleReverbRow(3).decayTime);
  ASSERT_EQ(control->SelectReverbPreset(1), S_OK);
  EXPECT_EQ(reverb->presets.back().decayTime, 4.5f);
  EXPECT_EQ(control->SelectPitchPreset(5), E_INVALIDARG);
  ASSERT_EQ(control->SetPitchSwitch(1), S_OK);
  EXPECT_TRUE(module->ReverbActive());
  EXPECT_TRUE(module->PitchActive());

  // Level reverb: the last row at the converted level.
  ASSERT_EQ(control->SetType(kFxModuleLevelReverbType), S_OK);
  EXPECT_FALSE(module->PitchActive());
  // The preset type's reverb and pitch switches are still on, but this type has a switch of its
  // own, which has not been set yet.
  EXPECT_FALSE(module->ReverbActive());
  ASSERT_EQ(control->SetLevelReverbSwitch(1), S_OK);
  ASSERT_EQ(control->SetLevel(fxtest::Db(-6)), S_OK);
  EXPECT_TRUE(module->ReverbActive());
  EXPECT_EQ(reverb->levels.back(), LONG(FxModuleLevel(fxtest::Db(-6))));
  EXPECT_EQ(reverb->presets.back().reflections, FxModuleReverbRow(3).reflections);

  // Only the interleaved forms frame; the planar form takes one whole block.
  std::vector<float> left(128), right(128);
  // A planar call must bring exactly one block of 128 frames, so 100 are refused and leave no
  // entry in the flags checked below.
  EXPECT_EQ(control->ProcessPlanarFloat(left.data(), right.data(), 100, 1), E_INVALIDARG);
  ASSERT_EQ(control->ProcessPlanarFloat(left.data(), right.data(), 128, 0), S_OK);
  std::vector<SHORT> frames(2 * 300);
  ASSERT_EQ(control->ProcessInterleaved16(frames.data(), 300, 1), S_OK);
  // 300 frames are two blocks of 128 with 44 left over, which wait for the next call.
  EXPECT_EQ(module->FillPosition(), 44u);
  // One entry per processed block: 0 from the planar call, then 1 twice from the interleaved one.
  EXPECT_EQ(reverb->mixFlags, (std::vector<ULONG>{0, 1, 1}));
}

// With the renderer's echo reverb: a preset-reverb module turns a click into reverberation, one block late.
TEST_F(EffectModuleTest, APresetReverbModuleReverberatesAClick) {
  // Has to run before Create, because it puts another reverb maker in place of the recording one
  // from SetUp. This test therefore looks at the samples alone.
  FxRegisterEnvironment();
  Create();
  ASSERT_EQ(control->SetType(kFxModulePresetType), S_OK);
  ASSERT_EQ(control->SelectReverbPreset(1), S_OK);  // the long row
  ASSERT_EQ(control->SetReverbPresetSwitch(1), S_OK);
  std::vector<SHORT> frames(2 * 48000);
  // Frame 256 is the first of the third block, and both of its channels get the click.
  frames[2 * 256] = frames[2 * 256 + 1] = 20000;
  // Calls of 96 frames do not line up with blocks of 128, so blocks are filled across call
  // borders. 48000 / 96 gives 500 whole calls.
  for (size_t at = 0; at < frames.size(); at += 2 * 96)
    ASSERT_EQ(control->ProcessInterleaved16(&frames[at], 96, 0), S_OK);
  // Squares are summed on each side of frame 384, which is the click plus one block of delay.
  // Before it the output must be exactly zero.
  double beforeClick = 0.0, tail = 0.0;
  for (size_t f = 0; f < frames.size() / 2; ++f)
    (f < 256 + 128 ? beforeClick : tail) += double(frames[2 * f]) * frames[2 * f];
  EXPECT_EQ(beforeClick, 0.0);
  EXPECT_GT(tail, 1e5);
  // The makers are global, so they are taken out again before the next test.
  SetFxModuleReverbMaker(nullptr);
  SetFxEnvironmentMakers(nullptr);
}

}  // namespace
