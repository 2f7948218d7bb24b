// The voice-effect module the engine makes for the microphone effects.
#include "driver/engine/fx_voice_effect_module.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/engine/tests/engine_test_support.h"

namespace {

class VoiceEffectModuleTest : public fxtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    void* made = nullptr;
    ASSERT_EQ(engineInterface->CreateVoiceEffect(&made), S_OK);
    control = static_cast<IFxVoiceEffectControl*>(made);
    module = static_cast<CFxVoiceEffectModule*>(control);
  }
  void TearDown() override {
    if (control) control->Release();
    EngineTest::TearDown();
  }
  IFxVoiceEffectControl* control = nullptr;
  CFxVoiceEffectModule* module = nullptr;
};

TEST_F(VoiceEffectModuleTest, AnActiveModuleHandsEveryFrameBackOneBlockLate) {
  std::vector<SHORT> frames(2 * 600);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = SHORT(i + 1);
  std::vector<SHORT> passed = frames;
  ASSERT_EQ(control->ProcessInterleaved16(passed.data(), 300, 1), S_OK);
  EXPECT_EQ(passed, frames) << "inactive: untouched";

  ASSERT_EQ(control->Enable(1), S_OK);
  std::vector<SHORT> out = frames;
  ASSERT_EQ(control->ProcessInterleaved16(out.data(), 300, 1), S_OK);
  EXPECT_EQ(module->FillPosition(), 44u);
  ASSERT_EQ(control->ProcessInterleaved16(out.data() + 600, 300, 1), S_OK);
  for (size_t f = 0; f < 600; ++f) {
    const SHORT expectedLeft = f < 128 ? SHORT(0) : frames[2 * (f - 128)];
    ASSERT_EQ(out[2 * f], expectedLeft) << f;
    ASSERT_EQ(out[2 * f + 1], f < 128 ? SHORT(0) : frames[2 * (f - 128) + 1]) << f;
  }
}

TEST_F(VoiceEffectModuleTest, PitchIsClampedAndOutOfRangeChoicesAreRefused) {
  ASSERT_EQ(control->SetPitch(13), S_OK);
  EXPECT_EQ(module->Pitch(), 12);
  ASSERT_EQ(control->SetPitch(-20), S_OK);
  EXPECT_EQ(module->Pitch(), -12);
  ASSERT_EQ(control->SelectPreset(2), S_OK);
  EXPECT_EQ(module->Pitch(), 10);
  EXPECT_EQ(control->SelectPreset(5), E_INVALIDARG);
  EXPECT_EQ(module->Preset(), 2);
  EXPECT_EQ(module->Pitch(), 10);
  EXPECT_EQ(control->SetMode(2), E_INVALIDARG);
  EXPECT_EQ(module->Mode(), -1);
  ASSERT_EQ(control->SetEchoLevel(0), S_OK);
  EXPECT_EQ(module->EchoLevel(), 16384u) << "0 dB is unity";
}

}  // namespace
