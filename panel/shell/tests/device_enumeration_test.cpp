// Device enumeration over the tests' configuration DLL: validation and capability words, roles and the
// current device, the feature rules, counting and the ASIO section.
#include <memory>
#include <string>
#include <vector>

#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/endpoint_names.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/win32/module.h"

namespace {

constexpr char16_t kDllPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";
// Seven non-empty fields, the count a device needs to be listed. It is the answer for all devices
// until a test gives one device its own.
constexpr char16_t kFeatures[] = u"1,0,0,0,2,0,5";

// Cuts each unit to one byte, which is enough for the ASCII names printed in failure messages.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

using SetAnswerFn = void (*)(const char16_t*, const char16_t*, int);
using SetDeviceAnswerFn = void (*)(uint32_t, const char16_t*, const char16_t*, int);
using SetStateFn = void (*)(uint32_t, uint32_t);
using JournalFn = const char* (*)();
using ClearJournalFn = void (*)(int);

// Fixture devices: render Speaker 10, HeadPhone 11, HDMI 12; capture MicIn 20, LineIn 21, S/PDIF in 22,
// AuxIn 23 (not present).
class DeviceEnumerationTest : public shell_test::ShellTest {
 protected:
  // The order matters: the settings are registered and the DLL is installed before the instance is
  // created, and the answers come last because they are set through functions exported by the
  // loaded module.
  void SetUp() override {
    ShellTest::SetUp();
    settings_ = std::make_unique<CAppSettings>();
    // The welcome message off, as after its first run; its own tests turn it on.
    settings_->WelcomeMsg = 0;
    SetAppSettings(settings_.get());
    shell_test::InstallFile(kDllPath, RV_SETWRIGHT_FIXTURE);
    instance_ = CDriverInstance::GetInstance();
    // A fatal failure here keeps the test body from running, where the fixture calls would look up
    // exports in a null module.
    ASSERT_NE(instance_->Module(), nullptr);
    Answer(u"GetSupportFeature", kFeatures);
    Answer(u"GetDeviceID", u"hdaudio\\func_01&ven_fa17&dev_0210&subsys_fa17a001");
    Answer(u"DefaultDeviceControl", u"0");
    Answer(u"GetDeviceFriendlyName", u"Speakers (Card)");
  }
  // The instance goes first, while the settings it may use still exist. The global pointer is then
  // cleared before the object is destroyed, so it does not dangle. Peek is used because a test may
  // have left no instance.
  void TearDown() override {
    if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
    SetAppSettings(nullptr);
    settings_.reset();
    ShellTest::TearDown();
  }
  template <typename F>
  F Fixture(const char* name) {
    // The cast is unchecked: F has to match the signature of the named export, so a change in the
    // fixture DLL needs the same change in the aliases above.
    return reinterpret_cast<F>(GetProcAddress(instance_->Module(), name));
  }
  // Sets the answer for all devices, while DeviceAnswer sets it for one device number. A result
  // other than 0 stands for a failed call, such as the 3 used for missing external power.
  void Answer(const char16_t* name, const char16_t* text, int result = 0) {
    Fixture<SetAnswerFn>("Fixture_SetAnswer")(name, text, result);
  }
  void DeviceAnswer(uint32_t number, const char16_t* name, const char16_t* text, int result = 0) {
    Fixture<SetDeviceAnswerFn>("Fixture_SetDeviceAnswer")(number, name, text, result);
  }
  // The tests use 1 for an active device and 8 for an unplugged one.
  void State(uint32_t number, uint32_t state) { Fixture<SetStateFn>("Fixture_SetState")(number, state); }
  std::string Journal() { return Fixture<JournalFn>("Fixture_Journal")(); }
  void ClearJournal() { Fixture<ClearJournalFn>("Fixture_ClearJournal")(1); }
  // The result follows the order of the probe list below, not that of enumeration, so expected
  // lists must be written in this order. Any non-zero state counts as present, including that of a
  // device that is listed but not active.
  std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (int code : {1, 7, 4, 9, 10, 3, 1004, 8, 5})
      if (instance_->IsEndpointPresent(EndpointNameOfCode(code))) codes.push_back(code);
    return codes;
  }

  std::unique_ptr<CAppSettings> settings_;
  CDriverInstance* instance_ = nullptr;
};

// Seven fixture devices less the two refused leave five entries, and the aux input that is not
// present brings the active count down to four.
TEST_F(DeviceEnumerationTest, ValidatedDevicesMakeTheListWithTheirRolesAndCapabilityWords) {
  DeviceAnswer(11, u"DefaultDeviceControl", u"1");
  DeviceAnswer(21, u"DefaultDeviceControl", u"1");
  DeviceAnswer(12, u"GetSupportFeature", u"1,0,0,0,2,0");            // six fields
  // Empty pieces do not count: this text splits into seven pieces but holds six values, so the
  // microphone is refused just like HDMI with its six fields.
  DeviceAnswer(20, u"GetSupportFeature", u"4,0,,0,2,0,5");           // seven with an empty one
  // Nine commas, yet seven values remain once the empty pieces are dropped (7,1,2,3,8,4,9), so the
  // Speaker is accepted and its words are picked by position among those.
  DeviceAnswer(10, u"GetSupportFeature", u",,7,1,2,3,8,4,9,");       // leading and trailing commas
  instance_->EnumerateDevices();
  // HDMI and the microphone are refused; the aux input that is not present is listed.
  EXPECT_EQ(instance_->GetDeviceEntryCount(), 5);
  EXPECT_EQ(instance_->GetActiveDeviceCount(), 4);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{1, 7, 3, 1004, 5}));
  // The answer is the device's state and not a plain yes, so callers must test it against zero
  // rather than against 1.
  EXPECT_EQ(instance_->IsEndpointPresent(u"AuxIn"), 4);
  EXPECT_EQ(instance_->IsEndpointPresent(u"HDMI"), 0);
  EXPECT_EQ(instance_->GetDefaultRenderName(), u"HeadPhone");
  EXPECT_EQ(instance_->GetDefaultCaptureName(), u"LineIn");
  EXPECT_EQ(instance_->GetMainRenderName(), u"Speaker");
  // The current device is a separate notion from the system's default: the headphone is the
  // default here, yet the Speaker is current.
  EXPECT_EQ(instance_->GetCurrentEndpointName(), u"Speaker");
  EXPECT_EQ(settings_->AudioDevice, u"Speakers (Card)");
  // Pieces 0, 4 and 6 of the non-empty ones: 7, 8 and 9.
  EXPECT_TRUE(instance_->IsFeatureSupported(u"SpeakerVirtual"));  // 7: bits 0x1, 0x2, 0x4
  EXPECT_TRUE(instance_->IsFeatureSupported(u"SpeakerEM"));
  EXPECT_TRUE(instance_->IsFeatureSupported(u"SpeakerEX"));  // Caps2 9
  EXPECT_FALSE(instance_->IsFeatureSupported(u"SpeakerSoundRadar"));
  EXPECT_FALSE(instance_->IsFeatureSupported(u"SpeakerDolbyHPVS"));  // Caps1 8
  // S/PDIF in is listed as 1004 in the capture flow.
  DeviceId id{};
  instance_->GetDeviceIdOfEndpoint(1004, &id);
  EXPECT_EQ(id.DeviceNumber, 22u);
  EXPECT_EQ(id.DataFlow, 1u);

  // Returns 0 when the defaults are as already known and 1 when one has moved. Below, the render
  // default moves from device 11 to device 10 while the capture default stays.
  EXPECT_EQ(instance_->RefreshDefaultDevices(), 0);
  DeviceAnswer(11, u"DefaultDeviceControl", u"0");
  DeviceAnswer(10, u"DefaultDeviceControl", u"1");
  EXPECT_EQ(instance_->RefreshDefaultDevices(), 1);
  EXPECT_EQ(instance_->GetDefaultRenderName(), u"Speaker");
  EXPECT_EQ(instance_->GetDefaultCaptureName(), u"LineIn");  // unchanged, kept
}

TEST_F(DeviceEnumerationTest, TheLastPageChoosesTheCurrentDeviceAndTheNoPowerAnswerRaisesTheFlag) {
  // Enumeration reports missing power on the application object, so one has to exist while it
  // runs.
  CSungladeApp app;
  struct Case {
    const char16_t* lastPage;
    uint32_t lineInState;
    const char16_t* current;
  };
  // A page name starts with its endpoint's name: "LineInEQ" leads to LineIn, provided that device
  // is active. A name that matches no endpoint falls back like an empty one.
  const Case cases[] = {
      {u"LineInEQ", 1, u"LineIn"},
      {u"LineInEQ", 8, u"Speaker"},   // line in listed but unplugged: the first active device
      {u"", 1, u"Speaker"},
      {u"HDMIVol", 1, u"HDMI"},
      {u"Nothing", 1, u"Speaker"},
  };
  for (const Case& c : cases) {
    settings_->LastAPOName = c.lastPage;
    State(21, c.lineInState);
    instance_->EnumerateDevices();
    EXPECT_EQ(instance_->GetCurrentEndpointName(), c.current) << Narrow(c.lastPage);
  }
  State(21, 1);
  EXPECT_EQ(app.m_noExternalPowerFlag, 0u);
  EXPECT_EQ(instance_->GetDeviceCountNow(), 7 - 1);  // every active device; aux in is not present
  // Result 3 for all devices empties the list and the current name, and raises the flag.
  Answer(u"GetSupportFeature", u"", 3);
  instance_->EnumerateDevices();
  EXPECT_EQ(app.m_noExternalPowerFlag, 1u);
  EXPECT_EQ(instance_->GetDeviceEntryCount(), 0);
  EXPECT_EQ(instance_->GetCurrentEndpointName(), u"");
  EXPECT_FALSE(instance_->IsReady());
  Answer(u"GetSupportFeature", kFeatures);
  // Readiness is asked of the DLL afresh: it turns true as soon as the answer is good again, while
  // the list stays empty until the next enumeration, which also lowers the flag.
  EXPECT_TRUE(instance_->IsReady());
  // Counting leaves the list alone.
  EXPECT_EQ(instance_->GetDeviceEntryCount(), 0);
  instance_->EnumerateDevices();
  EXPECT_EQ(app.m_noExternalPowerFlag, 0u);
  EXPECT_EQ(instance_->GetDeviceEntryCount(), 7);
}

TEST_F(DeviceEnumerationTest, FeatureWordsFollowTheirRules) {
  DeviceAnswer(10, u"GetSupportFeature", u"1,0,0,0,2,0,5");
  DeviceAnswer(11, u"GetSupportFeature", u"16399,0,0,0,0,0,0");  // 0x400F
  // Both capture words carry 0x20000, and the microphone's adds 0x8000 (0x20000 + 0x8000 =
  // 163840). The cases below expect Karaoke on MicIn and not on LineIn.
  DeviceAnswer(20, u"GetSupportFeature", u"163840,0,0,0,0,0,0");  // 0x28000
  DeviceAnswer(21, u"GetSupportFeature", u"131072,0,0,0,0,0,0");  // 0x20000
  DeviceAnswer(10, u"IsSupportFormat", u"0");
  DeviceAnswer(11, u"IsSupportFormat", u"0");
  // The same boost answer goes to all devices, yet only the microphone is expected to offer Boost:
  // the endpoint matters as well as the answer.
  Answer(u"BoostControl", u"0.5");
  // A failing call makes the feature unsupported, which the SpeakerAAVolumeControl case checks.
  Answer(u"AAVolumeControl", u"", 5);
  instance_->EnumerateDevices();
  struct Case {
    const char16_t* name;
    int supported;
  };
  // HeadPhoneFlexBass is the telling case: 0x400F contains bit 0x8, yet the answer is no because
  // of the endpoint. "Speaker" alone names no feature and is refused. AuxInVol is supported
  // although the device is not present, since it is listed.
  const Case cases[] = {
      {u"SpeakerVirtual", 1},     {u"SpeakerDolbyHPVS", 1},    {u"SpeakerEX", 1},
      {u"SpeakerSoundRadar", 1},  {u"SpeakerEM", 0},           {u"SpeakerVol", 1},
      {u"HeadPhoneSamplingRate", 1}, {u"HeadPhoneFlexBass", 0}, {u"HeadPhoneKaraoke", 1},
      {u"HeadPhoneVexoMelvex", 1}, {u"SpeakerKaraoke", 0},     {u"SpeakerVexoMelvex", 0},
      {u"MicInKaraoke", 1},       {u"MicInVexoMagicVoice", 1}, {u"LineInKaraoke", 0},
      {u"SpeakerSetting", 0},     {u"HeadPhoneSetting", 1},    {u"SpeakerDTSSS", 0},
      {u"SpeakerDTSNeoPC", 0},    {u"MicInBoost", 1},          {u"LineInBoost", 0},
      {u"SpeakerAAVolumeControl", 0}, {u"SpeakerNoSuchWord", 0}, {u"Speaker", 0},
      {u"AuxInVol", 1},           {u"HDMIVol", 1},             {u"SPDIFOutVol", 0},
      {u"Virtual", 1},  // no endpoint name: the current device (the Speaker)
  };
  // Both sides are reduced to true or false, so a non-zero value other than 1 also counts as
  // supported.
  for (const Case& c : cases)
    EXPECT_EQ(instance_->IsFeatureSupported(c.name) != 0, c.supported != 0)
        << Narrow(c.name);
  // FlexBass needs the Speaker's code: give it bit 0x8.
  DeviceAnswer(10, u"GetSupportFeature", u"8,0,0,0,0,0,0");
  // The words are kept from enumeration, so a new DLL answer has no effect on them until they are
  // read again for that endpoint.
  instance_->RefreshCapabilities(u"Speaker");
  EXPECT_TRUE(instance_->IsFeatureSupported(u"SpeakerFlexBass"));
  // Takes the feature word without an endpoint name and looks over the listed devices.
  EXPECT_TRUE(instance_->IsFeatureOnAnyDevice(u"FlexBass"));
  EXPECT_FALSE(instance_->IsFeatureOnAnyDevice(u"SVN"));
  // Eight channels make the speaker settings page available; the count is probed once.
  DeviceAnswer(10, u"IsSupportFormat", u"1");
  EXPECT_TRUE(instance_->IsFeatureSupported(u"SpeakerSetting"));
  EXPECT_EQ(instance_->GetMaxChannels(1), 8);
}

TEST_F(DeviceEnumerationTest, TheAsioSectionComesFromTheLowerCaseMarkers) {
  // The section name is the vendor and device numbers run together: ven_fa17 with dev_0210 gives
  // FA170210. For a USB id, vid_ and pid_ supply the two halves.
  shell_test::WriteBytes(u"C:\\Program Files\\ASIO.ini",
                         "[FA170210]\r\nGUID=E76AB7C1-855F-48FF-8B92-A4EDFEDCAE83\r\n[FA170220]\r\nGUID=other\r\n");
  struct Case {
    const char16_t* id;
    const char16_t* guid;
  };
  // The empty results cover upper-case markers, a device number cut short, a vendor without a
  // device, and a well-formed id whose section is not in the file.
  const Case cases[] = {
      {u"hdaudio\\func_01&ven_fa17&dev_0210&subsys_fa17a001", u"E76AB7C1-855F-48FF-8B92-A4EDFEDCAE83"},
      {u"usb\\vid_fa17&pid_0220", u"other"},
      {u"HDAUDIO\\FUNC_01&VEN_FA17&DEV_0210", u""},
      {u"hdaudio\\func_01&ven_fa17&dev_02", u""},
      {u"hdaudio\\func_01&ven_12", u""},
      {u"hdaudio\\func_01&ven_fa17&dev_0230", u""},
  };
  for (const Case& c : cases) {
    Answer(u"GetDeviceID", c.id);
    // One instance runs through all cases, so an empty result after "other" also shows that a GUID
    // found earlier is dropped by the next enumeration.
    instance_->EnumerateDevices();
    EXPECT_EQ(instance_->AsioGuidText(), c.guid);
  }
}

}  // namespace
