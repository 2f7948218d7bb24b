// The microphone-effect setting over a double of the engine's voice-effect module.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/effect_setting.h"
#include "driver/core/feature_record.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/wave_environment_tables.h"
#include "driver/engine/fx_voice_effect_control.h"
#include "platform/kernel/pool.h"

namespace {

constexpr LONG kKey = 3;
constexpr ULONG kEcho = RvEffectMicEffect;
constexpr ULONG kVoiceChanger = RvEffectMicEffectFlag;

// Logs each engine call as text such as "SetMode(1)" and reports success, so a test can compare
// which calls came, in what order and with which argument. It is a member of the fixture, so
// Release just counts down and deletes nothing.
class VoiceEffectDouble final : public IFxVoiceEffectControl {
 public:
  HRESULT QueryInterface(REFIID, void** result) override {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ULONG(++references); }
  ULONG Release() override { return ULONG(--references); }
  HRESULT Enable(ULONG on) override { return Log("Enable", on); }
  HRESULT SetEchoSwitch(ULONG on) override { return Log("SetEchoSwitch", on); }
  HRESULT SetEchoLevel(LONG level) override { return Log("SetEchoLevel", level); }
  HRESULT SetEchoRecord(const FxI3dl2ListenerRecord* record) override {
    // The record is copied so that it can be compared after the call; the log entry carries a
    // fixed 0 in its place.
    echoRecord = *record;
    return Log("SetEchoRecord", 0);
  }
  HRESULT SetPitchSwitch(ULONG on) override { return Log("SetPitchSwitch", on); }
  HRESULT SetPitch(LONG semitones) override { return Log("SetPitch", semitones); }
  HRESULT ProcessPlanar16(SHORT*, SHORT*, ULONG) override { return Log("ProcessPlanar16", 0); }
  HRESULT ProcessInterleaved32(LONG*, ULONG, ULONG) override { return Log("ProcessInterleaved32", 0); }
  HRESULT ProcessInterleaved16(SHORT*, ULONG frames, ULONG reverb) override {
    // Both arguments are packed into one number: 4 frames with reverb 1 are logged as 41.
    return Log("ProcessInterleaved16", LONG(frames * 10 + reverb));
  }
  HRESULT SetMode(ULONG mode) override { return Log("SetMode", mode); }
  HRESULT SelectPreset(ULONG preset) override { return Log("SelectPreset", preset); }

  HRESULT Log(const char* name, LONG value) {
    calls.push_back(std::string(name) + "(" + std::to_string(value) + ")");
    return S_OK;
  }
  // The count starts with the fixture's own reference, so a setting that holds the module shows up
  // as 2.
  int references = 1;
  std::vector<std::string> calls;
  FxI3dl2ListenerRecord echoRecord{};
};

class MicEffectSettingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(machine_.BootStatus(), STATUS_SUCCESS); }
  // Creates a setting for a board with the given feature bits. The caller owns the result and must
  // release it. Settings made in the same test share the machine and the key, which is what lets a
  // second one find the values of the first.
  IEffectSetting* Make(ULONG features) {
    const EffectSettingContext context{machine_.Fdo(), kKey, nullptr, features};
    IEffectSetting* setting = nullptr;
    EXPECT_EQ(CreateMicEffectSetting(context, &module_, &setting), STATUS_SUCCESS);
    return setting;
  }
  static NTSTATUS Set(IEffectSetting* setting, LONG selector, LONG value) {
    LONG request[2] = {selector, value};
    return setting->Set(request, sizeof request);
  }
  static NTSTATUS Get(IEffectSetting* setting, LONG selector, LONG* value) {
    LONG request[2] = {selector, 0};
    // The value is handed back whatever the status is, so a caller has to check the status before
    // it trusts the number.
    const NTSTATUS status = setting->Get(request, sizeof request);
    *value = request[1];
    return status;
  }

  core_test::CoreMachine machine_;
  VoiceEffectDouble module_;
};

TEST_F(MicEffectSettingTest, LoadsIntoTheModuleAndKeepsItsValuesAcrossARestart) {
  IEffectSetting* setting = Make(kEcho | kVoiceChanger);
  // Creation alone pushes the complete state into the module. Enable comes last, after the mode,
  // preset and echo values are in place.
  EXPECT_EQ(module_.calls, (std::vector<std::string>{"SetMode(0)", "SelectPreset(1)", "SetEchoLevel(0)",
                                                     "SetEchoRecord(0)", "Enable(0)"}));
  EXPECT_EQ(std::memcmp(&module_.echoRecord, &EnvironmentRecord(1, 27), sizeof module_.echoRecord), 0);
  // One reference belongs to the fixture and one to the setting, which gives it back when it is
  // released below.
  EXPECT_EQ(module_.references, 2);

  // Nothing enabled yet: the main switch stays off and the module with it.
  module_.calls.clear();
  EXPECT_EQ(Set(setting, 0, 1), STATUS_SUCCESS);
  EXPECT_EQ(module_.calls, std::vector<std::string>{"Enable(0)"});
  LONG value = -1;
  EXPECT_EQ(Get(setting, 0, &value), STATUS_SUCCESS);
  // The comparison covers just the low byte of the answer.
  EXPECT_EQ(value & 0xFF, 0);

  ASSERT_EQ(Set(setting, 5, 1), STATUS_SUCCESS);
  ASSERT_EQ(Set(setting, 4, 3), STATUS_SUCCESS);
  // -0x60000 is -393216, the number that SetEchoLevel must receive after the reload below.
  ASSERT_EQ(Set(setting, 3, -0x60000), STATUS_SUCCESS);
  ASSERT_EQ(Set(setting, 1, 1), STATUS_SUCCESS);
  module_.calls.clear();
  ASSERT_EQ(Set(setting, 0, 1), STATUS_SUCCESS);
  // The same request that gave Enable(0) before gives Enable(1) now that the voice changer is
  // switched on and mode 1 is chosen.
  EXPECT_EQ(module_.calls, std::vector<std::string>{"Enable(1)"});
  SHORT samples[8] = {};
  // Eight samples are four stereo frames, logged as 4 * 10 + 1 = 41, so the setting asks for
  // reverb with the block.
  EXPECT_EQ(setting->Process(samples, 4), STATUS_SUCCESS);
  EXPECT_EQ(module_.calls.back(), "ProcessInterleaved16(41)");
  setting->Release();
  EXPECT_EQ(module_.references, 1);

  module_.calls.clear();
  // The first setting is gone, so mode 1, preset 3 and the level can come only from what it
  // stored. A setting that fell back to its defaults would log SetMode(0) and SelectPreset(1) as
  // at the start.
  setting = Make(kEcho | kVoiceChanger);
  EXPECT_EQ(module_.calls, (std::vector<std::string>{"SetMode(1)", "SelectPreset(3)", "SetEchoLevel(-393216)",
                                                     "SetEchoRecord(0)", "Enable(1)"}));
  EXPECT_EQ(Get(setting, 4, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 3);
  setting->Release();
}

TEST_F(MicEffectSettingTest, FeaturesTheBoardLacksAreRefused) {
  IEffectSetting* echoOnly = Make(kEcho);
  LONG value = 0;
  EXPECT_EQ(Set(echoOnly, 1, 1), STATUS_UNSUCCESSFUL);  // no voice changer
  // The refused write must leave the old mode readable.
  EXPECT_EQ(Get(echoOnly, 1, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(Set(echoOnly, 5, 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Get(echoOnly, 4, &value), STATUS_UNSUCCESSFUL);
  // An unknown selector or a value outside its range is an invalid parameter, while a valid
  // request for a feature the board lacks is unsuccessful. Mode 1 above and mode 7 below show the
  // two answers for one selector.
  EXPECT_EQ(Set(echoOnly, 9, 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Set(echoOnly, 1, 7), STATUS_INVALID_PARAMETER);
  LONG shortRequest = 0;
  // Four bytes can't hold the pair of selector and value.
  EXPECT_EQ(echoOnly->Set(&shortRequest, 4), STATUS_UNSUCCESSFUL);
  echoOnly->Release();

  IEffectSetting* voiceOnly = Make(kVoiceChanger);
  EXPECT_EQ(Get(voiceOnly, 1, &value), STATUS_UNSUCCESSFUL);  // the mode exists, echo does not
  // The voice changer is present here, so the refusal is about the value: preset 3 was accepted in
  // the first test, preset 5 is out of range.
  EXPECT_EQ(Set(voiceOnly, 4, 5), STATUS_INVALID_PARAMETER);
  voiceOnly->Release();
}

TEST_F(MicEffectSettingTest, AnnouncedReadGivesTheAnnouncedSelector) {
  IEffectSetting* setting = Make(kEcho);
  ASSERT_EQ(Set(setting, 3, 0x20000), STATUS_SUCCESS);
  // The top bit marks the announcement and the low bits name selector 3. The second number carries
  // no value to store, and the read below shows that the stored level survived.
  LONG announce[2] = {LONG(0x80000003), 0};
  ASSERT_EQ(setting->Set(announce, sizeof announce), STATUS_SUCCESS);
  // The read asks for selector 0, but the earlier announcement wins: the answer names selector 3
  // and carries its value.
  LONG request[2] = {0, 0};
  ASSERT_EQ(setting->Get(request, sizeof request), STATUS_SUCCESS);
  EXPECT_EQ(request[0], 3);
  EXPECT_EQ(request[1], 0x20000);
  setting->Release();
}

}  // namespace
