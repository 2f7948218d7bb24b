// The main window on the booted card, with the configuration DLL stand-in and the driver behind it: its
// quick buttons, master slider and mute reach the driver's settings and are heard at the jack, and another
// program's change comes back to the buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_filter_properties.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/shell/system_tray.h"
#include "panel/shell/tests/booted_panel_fixture.h"
#include "panel/shell/tests/shell_dialog_fixture.h"
#include "panel/shell/tests/shell_test_support.h"
#include "panel/ui/controls/skin_menu.h"
#include "panel/ui/controls/skin_menu_item.h"
#include "panel/ui/controls/skin_slider.h"
#include "platform/gui/shell/taskbar.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/version.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/device_io.h"
#include "platform/win32/module.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"
#include "platform/win32/endpoint_states.h"

// The registration tool's call (platform/win32/com.h, whose user-mode COM types clash with the kernel's
// that the driver's headers bring in).
namespace sim {
HRESULT RegisterServer(LPCWSTR modulePath);
}  // namespace sim

namespace {

using shell_dialog_test::DragThumbTo;
using shell_dialog_test::FindByName;
using shell_dialog_test::ScreenCentreOf;
using shell_dialog_test::Settle;

constexpr UCHAR kFrontConverter = 0x02;
constexpr UCHAR kHeadPhoneConverter = 0x03;
constexpr ULONG kSmartVolumeSetting = 8;
constexpr ULONG kGameAudioSetting = 3000;
constexpr int kOutputs[] = {1, 7, 4};

class MainWindowJackTest : public booted_panel_test::BootedPanelTest {
 protected:
  void CloseUi() override {
    if (window_ && ::IsWindow(window_->m_hWnd)) {
      ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExit, 0);
      Settle();
    }
  }
  void BeforeAppEnds() override { window_.reset(); }

  void Open() {
    window_ = std::make_unique<CSungladeDlg>();
    app_->m_pMainDlg = window_.get();
    ui_.Start([this] { window_->DoModal(); });
    sim::RunFor(sim::Ms(300));
    ASSERT_TRUE(::IsWindow(window_->m_hWnd));
  }

  CLayerWnd* Element(const std::u16string& name) { return FindByName(&window_->GetRoot(), name); }
  CxSkinButton* Button(const std::u16string& name) { return dynamic_cast<CxSkinButton*>(Element(name)); }
  POINT ScreenPoint(CLayerWnd* element) { return ScreenCentreOf(window_->m_hWnd, element); }
  void Click(const std::u16string& name) {
    CLayerWnd* element = Element(name);
    ASSERT_NE(element, nullptr);
    const POINT p = ScreenPoint(element);
    sim::gui::InjectClick(p.x, p.y);
    Settle();
  }

  int32_t ReadSwitch(int code, const char16_t* key) {
    int32_t value = -1;
    void* buffer = &value;
    EXPECT_EQ(instance_->GetPropertyOnEndpoint(code, key, &buffer, kValueSwitch, 4, nullptr, 0, 0, 0, 0), kResultOk);
    return value;
  }
  float ReadVolume(int code) {
    float value = -1;
    void* buffer = &value;
    int32_t channel = -1;
    void* args = &channel;
    EXPECT_EQ(instance_->GetPropertyOnEndpoint(code, u"VolumeScalarControl", &buffer, kValueFloat, 4, &args,
                                               kValueInteger, 4, 0, 0),
              kResultOk);
    return value;
  }
  float ReadFloat(int code, const char16_t* key) {
    float value = -1;
    void* buffer = &value;
    int32_t channel = -1;
    void* args = &channel;
    EXPECT_EQ(instance_->GetPropertyOnEndpoint(code, key, &buffer, kValueFloat, 4, &args, kValueInteger, 4, 0, 0),
              kResultOk);
    return value;
  }
  // The endpoint's level in dB, and where the configuration DLL's taper (linear in dB over the range) puts
  // a scalar.
  double ReadDb(int code) { return ReadFloat(code, u"VolumeControl"); }
  double DbOfScalar(int code, double scalar) {
    const double minDb = ReadFloat(code, u"GetMinVol"), maxDb = ReadFloat(code, u"GetMaxVol");
    return minDb + scalar * (maxDb - minDb);
  }
  double RangeDb(int code) { return ReadFloat(code, u"GetMaxVol") - ReadFloat(code, u"GetMinVol"); }
  void WriteVolume(int code, float volume) {
    int32_t channel = -1;
    ASSERT_EQ(instance_->SetPropertyOnEndpoint(code, u"VolumeScalarControl", &volume, kValueFloat, 4, &channel,
                                               kValueInteger, 4),
              kResultOk);
  }
  void WriteMute(int code, int32_t muted) {
    ASSERT_EQ(instance_->SetPropertyOnEndpoint(code, u"MuteControl", &muted, kValueInteger, 4, nullptr, 0, 0),
              kResultOk);
  }

  // The level (dB) of a 1 kHz tone of `amplitude` through the Speaker endpoint at its jack, over the last
  // `tailMs` of `ms`.
  double SpeakerLevel(double amplitude, int ms, int tailMs) {
    return JackLevel(u"SPKOut00Wave", kFrontConverter, amplitude, ms, tailMs);
  }
  double HeadPhoneLevel() { return JackLevel(u"HPOut00Wave", kHeadPhoneConverter, 0.1, 400, 200); }
  double JackLevel(const std::u16string& reference, UCHAR converter, double amplitude, int ms, int tailMs) {
    sim::AudioClientOptions options;
    options.referenceString = reference;
    options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2);
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    if (!client) return -300;
    auto recorder = wave_test::RecordConverter(*machine_, converter);
    sim::hw::ToneSource tone(1000, amplitude);
    EXPECT_EQ(client->StartRender(&tone), STATUS_SUCCESS);
    sim::RunFor(sim::Ms(ms));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    const std::vector<float> left = wave_test::LeftChannel(recorder->Format(), recorder->Data());
    const size_t tail = std::min(left.size(), size_t(48) * tailMs);
    double sum = 0;
    for (size_t i = left.size() - tail; i < left.size(); ++i) sum += double(left[i]) * left[i];
    return tail ? 10.0 * std::log10(sum / double(tail) + 1e-30) : -300.0;
  }

  // The custom button and the template of user profile buttons, without factory profiles.
  void InstallProfileButtons() {
    for (const char* file : {"UserDefine.rvl", "UserDefineFormwork.rvl"})
      shell_test::InstallFile(app_->m_factoryProfileFolder + std::u16string(file, file + std::strlen(file)),
                              (std::string(RV_PANEL_STAGE_DIR "/profile/") + file).c_str());
  }
  // "Add" on the profile strip, the name typed into the dialog and its "Yes" clicked.
  void AddProfile(const std::u16string& name) {
    Click(u"AddProfile");
    const auto& open = window_->GetChildDialogs();
    ASSERT_FALSE(open.empty());
    CUIDialog* adding = open.back();
    ASSERT_EQ(adding->GetDialogName(), u"Dialog_AddProFile");
    sim::gui::InjectText(name);
    Settle();
    const POINT p = ScreenCentreOf(adding->m_hWnd, FindByName(&adding->GetRoot(), u"AddProFileBtnYes"));
    sim::gui::InjectClick(p.x, p.y);
    Settle();
    ASSERT_TRUE(window_->GetChildDialogs().empty());
  }

  // A private-set request (or get) on the wave filter of every output of `kinds` from a program of its own.
  void OtherProgramAsks(ULONG id, ULONG flags, std::vector<LONG>* words, std::vector<ULONG> kinds = {1, 7, 4}) {
    std::vector<std::u16string> paths;
    for (const sim::SystemEndpoint& e : sim::ListSystemEndpoints(false))
      if (std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) paths.push_back(e.wavePath);
    PEPROCESS other = sim::CreateUserProcess("other", false);
    for (const std::u16string& path : paths) {
      sim::ProcessScope scope(other);
      HANDLE filter = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(filter, INVALID_HANDLE_VALUE);
      KSPROPERTY request{KSPROPSETID_RvPrivate, id, flags};
      DWORD returned = 0;
      EXPECT_TRUE(DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, words->data(),
                                  ULONG(words->size() * 4), &returned, nullptr));
      CloseHandle(filter);
    }
    sim::EndUserProcess(other);
  }
  void OtherProgramSets(ULONG id, std::vector<LONG> words) { OtherProgramAsks(id, KSPROPERTY_TYPE_SET, &words); }
  // The driver's own game-audio focus switch on the Speaker endpoint.
  LONG GameAudioFocus() {
    std::vector<LONG> record(6, -1);
    OtherProgramAsks(kGameAudioSetting, KSPROPERTY_TYPE_GET, &record, {1});
    return record[1];
  }
  // The hook's switch for the games started from now on, as it reads it (absent: -1, which it takes as on).
  static LONG HookServesGames() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Ravone\\Hook", 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD value = 0, size = sizeof value;
    const bool read =
        RegQueryValueExW(key, u"EnableEX", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return read ? LONG(value) : -1;
  }

  // Every mute switch of every output's topology filter set to `on`, from a program of its own, as a mixer
  // program does.
  void OtherProgramSetsTheOutputsMute(LONG on) {
    PEPROCESS other = sim::CreateUserProcess("other", false);
    for (const sim::SystemEndpoint& e : sim::ListSystemEndpoints(false)) {
      if ((e.kind != 1 && e.kind != 7 && e.kind != 4) || e.topologyPath.empty()) continue;
      sim::ProcessScope scope(other);
      HANDLE filter =
          CreateFileW(e.topologyPath.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(filter, INVALID_HANDLE_VALUE);
      for (ULONG node = 0; node < 48; ++node)
        for (LONG channel : {0, 1}) {
          KSNODEPROPERTY_AUDIO_CHANNEL request{};
          request.NodeProperty.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
                                           KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY};
          request.NodeProperty.NodeId = node;
          request.Channel = channel;
          DWORD returned = 0;
          DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, &on, sizeof on, &returned, nullptr);
        }
      CloseHandle(filter);
    }
    sim::EndUserProcess(other);
  }

  std::unique_ptr<CSungladeDlg> window_;
};

struct BoardCase {
  const char* board;
  std::vector<std::u16string> shown;
};
class MainWindowBoardTest : public MainWindowJackTest, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(MainWindowBoardTest, ComesUpWithTheQuickButtonsTheBoardSupports) {
  Boot(GetParam().board);
  settings_->UITransparent = 5;
  Open();
  WCHAR title[64] = {};
  ::GetWindowTextW(window_->m_hWnd, title, 64);
  EXPECT_EQ(std::u16string(title), u"Orlo Tessary");
  EXPECT_EQ(window_->GetTransparency(), 5);
  for (const char16_t* name : {u"EnableSmartVol", u"EnableZU", u"EnableSoundRadar"}) {
    const bool expected = std::find(GetParam().shown.begin(), GetParam().shown.end(), name) != GetParam().shown.end();
    ASSERT_NE(Element(name), nullptr);
    EXPECT_EQ(Element(name)->IsVisible() != FALSE, expected) << std::string(name, name + 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, MainWindowBoardTest,
                         ::testing::Values(BoardCase{"headset_codec_c", {u"EnableSmartVol", u"EnableZU",
                                                                         u"EnableSoundRadar"}},
                                           BoardCase{"ref_a_codec_a", {u"EnableZU"}}),
                         [](const auto& info) { return std::string(info.index ? "RefA" : "Headset"); });

TEST_F(MainWindowJackTest, SmartVolumeFromTheButtonRaisesAQuietToneAtTheJack) {
  Boot("headset_codec_c");
  Open();
  const double before = SpeakerLevel(0.0316, 400, 200);  // -30 dBFS
  Click(u"EnableSmartVol");
  for (int code : kOutputs) EXPECT_EQ(ReadSwitch(code, u"Enable_SMART_VOLUME_GFX"), 1) << code;
  EXPECT_TRUE(Button(u"EnableSmartVol")->GetCheck());
  const double raised = SpeakerLevel(0.0316, 10000, 500);
  EXPECT_GE(raised - before, 6.0);
  Click(u"EnableSmartVol");
  for (int code : kOutputs) EXPECT_EQ(ReadSwitch(code, u"Enable_SMART_VOLUME_GFX"), 0) << code;
  EXPECT_FALSE(Button(u"EnableSmartVol")->GetCheck());
}

TEST_F(MainWindowJackTest, AUserProfileSavedWithSmartVolumeRestoresItAtTheJack) {
  Boot("headset_codec_c");
  InstallProfileButtons();
  Open();
  Click(u"PanelSwitchButton");
  sim::RunFor(sim::Ms(1000));
  const double before = SpeakerLevel(0.0316, 400, 200);
  Click(u"EnableSmartVol");
  ASSERT_EQ(ReadSwitch(1, u"Enable_SMART_VOLUME_GFX"), 1);
  const double raised = SpeakerLevel(0.0316, 10000, 500);
  ASSERT_GE(raised - before, 6.0);
  AddProfile(u"Loud");
  const std::string saved = shell_test::ReadBytes(app_->m_dataFolder + u"Profile\\Speaker\\Loud.profile");
  EXPECT_NE(saved.find("<ApoEffect Name=\"SpeakerVol\">"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Name=\"Enable_SMART_VOLUME_GFX\" Value=\"1\""), std::string::npos) << saved;

  Click(u"EnableSmartVol");
  ASSERT_EQ(ReadSwitch(1, u"Enable_SMART_VOLUME_GFX"), 0);
  ASSERT_NE(Element(u"Speaker_Loud"), nullptr);
  Click(u"Speaker_Loud");
  sim::RunFor(sim::Ms(300));  // the profile waits a moment between switching off and applying
  EXPECT_EQ(ReadSwitch(1, u"Enable_SMART_VOLUME_GFX"), 1);
  EXPECT_TRUE(Button(u"EnableSmartVol")->GetCheck());
  EXPECT_NEAR(SpeakerLevel(0.0316, 10000, 500), raised, 1.0);
}

struct QuickSwitchProfileCase {
  const char16_t* icon;
  const char16_t* endpoint;
  int code;
};
class QuickSwitchProfileTest : public MainWindowJackTest,
                               public ::testing::WithParamInterface<QuickSwitchProfileCase> {};

// The quick switches are the volume rows a user profile holds; saved from each output endpoint made the
// default in the device list, they come back when its profile is clicked.
TEST_P(QuickSwitchProfileTest, AUserProfileSavesAndRestoresTheQuickSwitchesOfItsEndpoint) {
  const QuickSwitchProfileCase& c = GetParam();
  const char16_t* switches[] = {u"Enable_SMART_VOLUME_GFX", u"EXControl", u"SoundRadarControl"};
  Boot("headset_codec_c");
  InstallProfileButtons();
  Open();
  Click(u"PanelSwitchButton");
  Click(c.icon);
  ASSERT_EQ(instance_->GetDefaultRenderName(), c.endpoint);
  Click(u"EnableSmartVol");
  Click(u"EnableSoundRadar");  // the radar needs the game audio and switches it on
  for (const char16_t* key : switches) ASSERT_EQ(ReadSwitch(c.code, key), 1);
  AddProfile(u"Night");

  const std::u16string endpoint = c.endpoint;
  const std::string saved =
      shell_test::ReadBytes(app_->m_dataFolder + u"Profile\\" + endpoint + u"\\Night.profile");
  const std::string open = "<ApoEffect Name=\"" + std::string(endpoint.begin(), endpoint.end()) + "Vol\">";
  const size_t begin = saved.find(open);
  ASSERT_NE(begin, std::string::npos) << saved;
  const std::string section = saved.substr(begin, saved.find("</ApoEffect>", begin) - begin);
  for (const char16_t* key : switches) {
    const std::u16string name = key;
    EXPECT_NE(section.find("Name=\"" + std::string(name.begin(), name.end()) + "\" Value=\"1\""), std::string::npos)
        << section;
  }
  EXPECT_EQ(saved.find("VolumeControl"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("MuteControl"), std::string::npos) << saved;

  Click(u"EnableZU");  // the game audio off takes the radar with it
  Click(u"EnableSmartVol");
  for (const char16_t* key : switches) ASSERT_EQ(ReadSwitch(c.code, key), 0);
  Click(endpoint + u"_Night");
  sim::RunFor(sim::Ms(300));  // the profile waits a moment between switching off and applying
  for (const char16_t* key : switches) EXPECT_EQ(ReadSwitch(c.code, key), 1);
  for (const char16_t* button : {u"EnableSmartVol", u"EnableZU", u"EnableSoundRadar"})
    EXPECT_TRUE(Button(button)->GetCheck());
}

INSTANTIATE_TEST_SUITE_P(Outputs, QuickSwitchProfileTest,
                         ::testing::Values(QuickSwitchProfileCase{u"MenuSpeakers", u"Speaker", 1},
                                           QuickSwitchProfileCase{u"MenuHeadPhone", u"HeadPhone", 7},
                                           QuickSwitchProfileCase{u"MenuSPDIFOut", u"SPDIFOut", 4}),
                         [](const auto& info) {
                           const std::u16string name = info.param.endpoint;
                           return std::string(name.begin(), name.end());
                         });

class GameAudioButtonTest : public MainWindowJackTest, public ::testing::WithParamInterface<const char*> {};

// Where the card runs in game-audio mode without the driver's game-audio setting, the game-audio button is
// the hook's serving of games: on as the hook starts, and each click turns it over for the games to come.
TEST_P(GameAudioButtonTest, TurnsTheHooksServingOfGamesOverForTheGamesToCome) {
  Boot(GetParam());
  Open();
  ASSERT_TRUE(Element(u"EnableZU")->IsVisible());
  EXPECT_TRUE(Button(u"EnableZU")->GetCheck());
  EXPECT_NE(HookServesGames(), 0);
  for (const LONG wanted : {0, 1}) {
    Click(u"EnableZU");
    EXPECT_EQ(HookServesGames(), wanted);
    EXPECT_EQ(ReadSwitch(1, u"EXControl"), wanted);
    EXPECT_EQ(Button(u"EnableZU")->GetCheck() != FALSE, wanted == 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, GameAudioButtonTest, ::testing::Values("ref_a_codec_a", "partner_codec_b"),
                         [](const auto& info) { return std::string(info.index ? "PartnerB" : "RefA"); });

// The sound radar is the driver's game-audio focus; it brings game audio with it and goes with it.
TEST_F(MainWindowJackTest, TheSoundRadarIsTheDriversGameAudioFocus) {
  Boot("headset_codec_c");
  Open();
  ASSERT_EQ(GameAudioFocus(), 0);
  Click(u"EnableZU");
  ASSERT_EQ(HookServesGames(), 0);
  Click(u"EnableSoundRadar");
  EXPECT_EQ(GameAudioFocus(), 1);
  EXPECT_EQ(HookServesGames(), 1);
  EXPECT_TRUE(Button(u"EnableSoundRadar")->GetCheck());
  EXPECT_TRUE(Button(u"EnableZU")->GetCheck());
  Click(u"EnableZU");
  EXPECT_EQ(GameAudioFocus(), 0);
  EXPECT_EQ(HookServesGames(), 0);
  EXPECT_FALSE(Button(u"EnableSoundRadar")->GetCheck());
}

TEST_F(MainWindowJackTest, AnotherProgramsChangeUnchecksTheButtonWithinASecond) {
  Boot("headset_codec_c");
  Open();
  Click(u"EnableSmartVol");
  ASSERT_TRUE(Button(u"EnableSmartVol")->GetCheck());
  OtherProgramSets(kSmartVolumeSetting, {0});
  sim::RunFor(sim::Ms(1000));
  EXPECT_FALSE(Button(u"EnableSmartVol")->GetCheck());
}

TEST_F(MainWindowJackTest, BeforeVistaAMixerProgramsMuteShowsOnTheMuteButtonAtOnce) {
  Boot("headset_codec_c");
  struct KeepVersion {
    ULONG version = sim::OsVersion();
    ~KeepVersion() { sim::SetOsVersion(version); }
  } keep;
  sim::SetOsVersion(NTDDI_WINXP);
  app_->InitFolders();
  ASSERT_FALSE(app_->IsVistaOrLater());
  Open();
  ASSERT_FALSE(Button(u"SpeakerMute")->GetCheck());
  OtherProgramSetsTheOutputsMute(1);
  // The mixer's notice, well before the configuration DLL's next look.
  Settle();
  EXPECT_TRUE(Button(u"SpeakerMute")->GetCheck());
  EXPECT_LT(SpeakerLevel(0.1, 400, 200), -120.0);
}

TEST_F(MainWindowJackTest, TheMasterSliderAndMuteAreHeardAtTheJack) {
  Boot("headset_codec_c");
  const float volumes[3] = {0.5f, 0.7f, 0.9f};
  for (int i = 0; i < 3; ++i) WriteVolume(kOutputs[i], volumes[i]);
  WriteMute(1, 1);
  WriteMute(7, 0);
  WriteMute(4, 0);
  Open();
  // Only the speaker muted: the button shows unmuted, and a click mutes all three.
  EXPECT_FALSE(Button(u"SpeakerMute")->GetCheck());
  const double headphone = HeadPhoneLevel();
  EXPECT_GT(headphone, -60.0);
  Click(u"SpeakerMute");
  EXPECT_TRUE(Button(u"SpeakerMute")->GetCheck());
  EXPECT_LT(SpeakerLevel(0.1, 400, 200), -120.0);
  EXPECT_LT(HeadPhoneLevel(), -120.0);
  // A second click brings the tone back at its level.
  Click(u"SpeakerMute");
  EXPECT_NEAR(HeadPhoneLevel(), headphone, 0.1);
  const double at90 = SpeakerLevel(0.1, 400, 200);
  EXPECT_GT(at90, -60.0);

  auto* slider = shell_dialog_test::FindByNameAs<CxSkinSlider>(&window_->GetRoot(), u"SpeakerVol");
  ASSERT_NE(slider, nullptr);
  ASSERT_NEAR(slider->GetPos(), 90.0f, 0.5f);
  DragThumbTo(window_->m_hWnd, slider, 80.0f, 60);
  ASSERT_NEAR(slider->GetPos(), 80.0f, 0.01f);
  const float after[3] = {0.4f, 0.6f, 0.8f};
  // Within one step of the volume node (0.75 dB).
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(ReadDb(kOutputs[i]), DbOfScalar(kOutputs[i], after[i]), 0.75) << kOutputs[i];
  EXPECT_NEAR(SpeakerLevel(0.1, 400, 200) - at90, -0.1 * RangeDb(1), 0.75);
}

// The tray icon's pop-up and menu over the same card, opened from the taskbar's icon.
class TrayJackTest : public MainWindowJackTest {
 protected:
  void TearDown() override {
    if (ui_ && window_ && ::IsWindow(window_->m_hWnd)) {
      ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExit, 0);
      Settle();
    }
    sim::gui::RemoveTaskbar();
    MainWindowJackTest::TearDown();
  }
  void OpenWithTaskbar() {
    sim::gui::ShowTaskbar(sim::gui::TaskbarEdge::Bottom);
    Open();
  }
  POINT IconPoint() {
    const auto icons = sim::gui::NotifyIcons();
    EXPECT_EQ(icons.size(), 1u);
    const RECT r = icons.empty() ? RECT{} : icons[0].button;
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  CxSkinDialog* OpenPopup() {
    const POINT p = IconPoint();
    sim::gui::InjectClick(p.x, p.y);
    sim::RunFor(sim::Ms(kTrayPopupDelayMs + 50));
    return window_->GetSystemTray() ? window_->GetSystemTray()->GetPopup() : nullptr;
  }
  CxSkinMenu* OpenMenu() {
    const POINT p = IconPoint();
    sim::gui::InjectClick(p.x, p.y, sim::gui::MouseButton::Right);
    Settle();
    return window_->GetSystemTray() ? window_->GetSystemTray()->GetMenu() : nullptr;
  }
  static POINT PopupPoint(CxSkinDialog* popup, CLayerWnd* control) { return ScreenCentreOf(popup->m_hWnd, control); }
  void ChooseItem(CxSkinMenu* menu, const std::u16string& name) {
    for (int i = 0; i < menu->GetItemCount(); ++i)
      if (menu->Item(i)->GetName() == name) {
        RECT item{}, frame{};
        menu->Item(i)->GetRect(&item);
        ::GetWindowRect(menu->m_hWnd, &frame);
        sim::gui::InjectClick(frame.left + (item.left + item.right) / 2, frame.top + (item.top + item.bottom) / 2);
        Settle();
        return;
      }
    ADD_FAILURE() << "no item " << std::string(name.begin(), name.end());
  }
  double HeadphoneLevel() {
    return wave_test::ToneLevelAtJack(*machine_, u"HPOut00Wave", kHeadphoneConverter, 1000, 400);
  }
  static constexpr UCHAR kHeadphoneConverter = 0x03;
};

TEST_F(TrayJackTest, ThePopupsSliderAt100RaisesTheOutputsTogetherAndTheHeadphoneToneFollows) {
  Boot("headset_codec_c");
  const float volumes[3] = {0.8f, 0.5f, 0.2f};
  for (int i = 0; i < 3; ++i) WriteVolume(kOutputs[i], volumes[i]);
  const double before = HeadphoneLevel();
  ASSERT_GT(before, -60.0) << "the tone reaches the headphone jack";
  OpenWithTaskbar();
  CxSkinDialog* popup = OpenPopup();
  ASSERT_NE(popup, nullptr);
  auto* slider = dynamic_cast<CxSkinSlider*>(FindByName(&popup->GetRoot(), u"SpeakerVol"));
  ASSERT_NE(slider, nullptr);
  // The loudest output, as the volume node keeps it (within one of its steps).
  ASSERT_NEAR(slider->GetPos(), 80.0f, 75.0 / RangeDb(kOutputs[0]));
  // A slow drag, a slider position at a time: every write lands on the volume node's nearest step, and the
  // drag must still reach the end of the range.
  DragThumbTo(popup->m_hWnd, slider, 100.0f, 120);
  ASSERT_NEAR(slider->GetPos(), 100.0f, 0.01f);
  const float after[3] = {1.0f, 0.7f, 0.4f};
  // Within one step of the volume node (0.75 dB).
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(ReadDb(kOutputs[i]), DbOfScalar(kOutputs[i], after[i]), 0.75) << kOutputs[i];
  EXPECT_NEAR(HeadphoneLevel() - before, 0.2 * RangeDb(7), 0.75);
}

// On the 7.1 board: the speaker's master at -6.75 dB, then the tray's slider from 100 % down to 45 %. The
// loudest output follows the slider and the others move by the same 0.55 of the scalar, which the
// configuration DLL's taper turns into 0.55 of the range in dB: the speaker ends near -42.6 dB (the node
// step of -42.75 dB), and a -6 dBFS tone at the jack near -48.75 dBFS, not silenced.
TEST_F(TrayJackTest, OnTheSevenPointOneBoardTheTrayStepMovesTheSpeakerByItsShareOfTheRangeInDecibels) {
  Boot("ref_a_codec_a");
  const double range = RangeDb(1);
  ASSERT_NEAR(range, 65.25, 1e-3);
  ASSERT_NEAR(ReadFloat(1, u"GetMaxVol"), 0.0, 1e-3);
  // What the speaker page's Master writes at the position that shows -6.75 dB.
  WriteVolume(1, float(1.0 - 6.75 / range));
  ASSERT_NEAR(ReadDb(1), -6.75, 1e-3);
  for (int code : {7, 4}) WriteVolume(code, 1.0f);
  OpenWithTaskbar();
  CxSkinDialog* popup = OpenPopup();
  ASSERT_NE(popup, nullptr);
  auto* slider = dynamic_cast<CxSkinSlider*>(FindByName(&popup->GetRoot(), u"SpeakerVol"));
  ASSERT_NE(slider, nullptr);
  ASSERT_NEAR(slider->GetPos(), 100.0f, 0.01f);
  DragThumbTo(popup->m_hWnd, slider, 45.0f, 200);
  ASSERT_NEAR(slider->GetPos(), 45.0f, 0.01f);
  const double expected = -6.75 - 0.55 * range;  // -42.64 dB
  EXPECT_NEAR(ReadDb(1), expected, 0.75);
  EXPECT_NEAR(ReadDb(1), -42.75, 1e-3) << "the node step nearest the taper's level";
  EXPECT_NEAR(ReadDb(7), DbOfScalar(7, 0.45), 0.75);
  // RMS of the jack's left channel plus 3.01 dB: the tone's level in dB full scale.
  const double toneDbfs = SpeakerLevel(0.5, 400, 200) + 10 * std::log10(2.0);
  EXPECT_NEAR(toneDbfs, -6.0 + ReadDb(1), 0.1);
}

TEST_F(TrayJackTest, WithoutHeadphoneAndSpdifOutThePopupsMuteShowsTheSpeakerAlone) {
  Boot("partner_codec_b");
  bool found = false;
  sim::SystemEndpoint headphone;
  for (const sim::SystemEndpoint& e : sim::ListSystemEndpoints(false))
    if (e.kind == 7) {
      headphone = e;
      found = true;
    }
  ASSERT_TRUE(found);
  sim::SetSystemEndpointDisabled(headphone.deviceId, true);
  instance_->EnumerateDevices();
  ASSERT_NE(instance_->IsEndpointPresent(u"HeadPhone"), 1);
  ASSERT_NE(instance_->IsEndpointPresent(u"SPDIFOut"), 1);
  WriteMute(1, 0);
  OpenWithTaskbar();
  for (bool speakerMutedAfter : {true, false}) {
    CxSkinDialog* popup = OpenPopup();
    ASSERT_NE(popup, nullptr);
    auto* mute = dynamic_cast<CxSkinButton*>(FindByName(&popup->GetRoot(), u"SpeakerMute"));
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(mute->GetCheck() != FALSE, !speakerMutedAfter) << "the Speaker's state alone";
    const POINT p = PopupPoint(popup, mute);
    sim::gui::InjectClick(p.x, p.y);
    Settle();
    EXPECT_EQ(ReadSwitch(1, u"MuteControl"), speakerMutedAfter ? 1 : 0);
    EXPECT_EQ(Button(u"SpeakerMute")->GetCheck() != FALSE, speakerMutedAfter) << "the main window follows";
  }
  sim::SetSystemEndpointDisabled(headphone.deviceId, false);
}

struct AsioMenuCase {
  const char* board;
  bool asio;
};
class TrayAsioMenuTest : public TrayJackTest, public ::testing::WithParamInterface<AsioMenuCase> {};

TEST_P(TrayAsioMenuTest, TheMenuOffersAsioOnlyOnTheBoardWithAnAsioDriver) {
  Boot(GetParam().board);
  OpenWithTaskbar();
  CxSkinMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  bool asio = false;
  for (int i = 0; i < menu->GetItemCount(); ++i) asio = asio || menu->Item(i)->GetName() == u"ASIO";
  EXPECT_EQ(asio, GetParam().asio);
  EXPECT_EQ(menu->GetItemCount(), GetParam().asio ? 8 : 7);
}

INSTANTIATE_TEST_SUITE_P(Boards, TrayAsioMenuTest,
                         ::testing::Values(AsioMenuCase{"ref_a_codec_a", false}, AsioMenuCase{"partner_codec_b", true}),
                         [](const auto& info) { return std::string(info.index ? "PartnerB" : "RefA"); });

TEST_F(TrayJackTest, TheAsioItemOpensTheDriversOwnDialogOwnedByTheMainWindow) {
  sim::AddModuleDirectory(RV_ASIOLINK_DIR);
  Boot("partner_codec_b");
  // Installed and registered as the installation does.
  constexpr char16_t kAsioPath[] = u"C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll";
  shell_test::InstallFile(kAsioPath, RV_ASIOLINK_DIR "/Asiolink.dll");
  ASSERT_EQ(sim::RegisterServer(kAsioPath), S_OK);
  // The driver instance finds the ASIO driver's class id through the installation's "ASIO.ini".
  shell_test::InstallFile(app_->m_moduleFolder + u"ASIO.ini", RV_PANEL_FILES_DIR "/ASIO.ini");
  instance_->EnumerateDevices();
  OpenWithTaskbar();
  CxSkinMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  ChooseItem(menu, u"ASIO");
  HWND dialog = nullptr;
  ASSERT_TRUE(sim::RunUntil([&] { return (dialog = FindWindowW(u"#32770", u"ASIO Control Panel")) != nullptr; },
                            sim::Seconds(2)));
  EXPECT_EQ(::GetWindow(dialog, GW_OWNER), window_->m_hWnd);
  ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(sim::RunUntil([&] { return !::IsWindow(dialog); }, sim::Seconds(2)));
  sim::ClearModuleDirectories();
}

}  // namespace
