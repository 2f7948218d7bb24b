// The driver instance over the configuration DLL stand-in on each board of the simulated card: the
// enumerated endpoints, readiness, the ASIO section, and the speaker test sound at the jacks.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/endpoint_names.h"
#include "panel/shell/speaker_test_player.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/hal.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/endpoint_states.h"
#include "platform/win32/process.h"
#include "platform/win32/thread.h"

std::vector<std::string> g_setwrightFixtureNotes;

namespace {

constexpr char16_t kDllPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";

std::vector<std::pair<int32_t, LONGLONG>> g_events;  // event, machine time
std::vector<std::pair<int32_t, uint32_t>> g_flags;    // event, flags
CRITICAL_SECTION g_eventLock;

void OnNotify(uintptr_t, uintptr_t, int32_t event, uint32_t flags) {
  EnterCriticalSection(&g_eventLock);
  g_events.push_back({event, sim::Now()});
  g_flags.push_back({event, flags});
  LeaveCriticalSection(&g_eventLock);
}

std::vector<LONGLONG> TimesOf(int32_t event) {
  EnterCriticalSection(&g_eventLock);
  std::vector<LONGLONG> times;
  for (auto [e, t] : g_events)
    if (e == event) times.push_back(t);
  LeaveCriticalSection(&g_eventLock);
  return times;
}

uint32_t LastFlags(int32_t event) {
  EnterCriticalSection(&g_eventLock);
  uint32_t flags = ~0u;
  for (auto [e, f] : g_flags)
    if (e == event) flags = f;
  LeaveCriticalSection(&g_eventLock);
  return flags;
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class BoardDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeCriticalSection(&g_eventLock);
    g_events.clear();
    g_flags.clear();
  }
  void TearDown() override {
    if (panel_) {
      {
        sim::ProcessScope scope(panel_);
        player_.reset();
        if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
        SetAppSettings(nullptr);
        settings_.reset();
      }
      sim::EndUserProcess(panel_);
    }
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    DeleteCriticalSection(&g_eventLock);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The card on `board`; the panel's process with the DLL and the panel's data files under its module
  // folder, its devices enumerated.
  void Boot(const char* board, const std::u16string& lastPage = u"") {
    core_test::MachineSetup setup;
    setup.codecFile = sim::hw::CodecDescriptionPath(board);
    machine_ = wave_test::BootWithRecordedFilters(setup);
    panel_ = sim::CreateUserProcess("Tessary", false);
    sim::ProcessScope scope(panel_);
    settings_ = std::make_unique<CAppSettings>();
    // The welcome message off, as after its first run; its own tests turn it on.
    settings_->WelcomeMsg = 0;
    settings_->LastAPOName = lastPage;
    SetAppSettings(settings_.get());
    shell_test::InstallFile(kDllPath, RV_SETWRIGHT_DLL);
    shell_test::InstallFile(u"C:\\Program Files\\ASIO.ini", RV_PANEL_FILES_DIR "/ASIO.ini");
    SHCreateDirectoryExW(nullptr, u"C:\\Program Files\\sound", nullptr);
    for (const auto& file : std::filesystem::directory_iterator(RV_PANEL_FILES_DIR "/sound")) {
      const std::string name = "C:\\Program Files\\sound\\" + file.path().filename().string();
      shell_test::InstallFile(std::u16string(name.begin(), name.end()), file.path().c_str());
    }
    instance_ = CDriverInstance::GetInstance();
    ASSERT_NE(instance_->Module(), nullptr);
    instance_->RegisterCallback(&OnNotify);
    instance_->EnumerateDevices();
  }
  std::string Listed() {
    std::string listed;
    for (int code : {1, 7, 4, 9, 10, 3, 1004, 8, 5}) {
      const int state = instance_->IsEndpointPresent(EndpointNameOfCode(code));
      if (state) listed += Narrow(EndpointNameOfCode(code)) + "=" + std::to_string(state) + " ";
    }
    return listed;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS panel_ = nullptr;
  std::unique_ptr<CAppSettings> settings_;
  CDriverInstance* instance_ = nullptr;
  std::unique_ptr<CSpeakerTestPlayer> player_;
};

struct BoardCase {
  const char* board;
  const char16_t* mainRender;
  const char16_t* current;  // with "LineInEQ" shown last: line in where the board has one
};

class EachBoard : public BoardDevicesTest, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(EachBoard, ListsItsEndpointsWithTheirRolesAndIsReady) {
  const BoardCase& c = GetParam();
  Boot(c.board, u"LineInEQ");
  sim::ProcessScope scope(panel_);
  const std::string listed = Listed();
  EXPECT_GT(instance_->GetActiveDeviceCount(), 1) << listed;
  EXPECT_EQ(instance_->GetDeviceEntryCount(), instance_->GetActiveDeviceCount()) << listed;
  EXPECT_EQ(instance_->GetMainRenderName(), c.mainRender) << listed;
  // Without line in the first active device, which leads the list.
  EXPECT_EQ(instance_->GetCurrentEndpointName(), c.current) << listed;
  EXPECT_FALSE(settings_->AudioDevice.empty());
  EXPECT_TRUE(instance_->IsReady());
}

INSTANTIATE_TEST_SUITE_P(Boards, EachBoard,
                         ::testing::Values(BoardCase{"ref_a_codec_a", u"Speaker", u"LineIn"},
                                           BoardCase{"partner_codec_b", u"Speaker", u"LineIn"},
                                           BoardCase{"board_d_codec_c", u"HeadPhone", u"HeadPhone"},
                                           BoardCase{"headset_codec_c", u"Speaker", u"Speaker"}),
                         [](const ::testing::TestParamInfo<BoardCase>& info) { return std::string(info.param.board); });

TEST_F(BoardDevicesTest, WithoutExternalPowerTheHeadsetBoardIsNotReady) {
  Boot("headset_codec_c");
  sim::ProcessScope scope(panel_);
  ASSERT_TRUE(instance_->IsReady());
  machine_->Codec().SetGpiData(0);
  EXPECT_FALSE(instance_->IsReady());
  // Every device's capabilities are refused: nothing is listed, and the device-missing box asks for the
  // external power.
  CSungladeApp app;
  app.InitFolders();
  shell_test::InstallFile(u"C:\\Program Files\\lang\\en-US\\common.xaml", RV_ENGLISH_TEXTS);
  ASSERT_TRUE(app.LoadLanguage(u"en-US"));
  instance_->EnumerateDevices();
  EXPECT_EQ(instance_->GetDeviceEntryCount(), 0);
  EXPECT_NE(app.m_noExternalPowerFlag, 0u);
  app.ShowDeviceMissingMessage();
  EXPECT_EQ(app.GetLanguageString(u"ml_Message_Text"), app.GetLanguageString(u"ml_Main_ExternalPowerNotPresent"));
  EXPECT_FALSE(app.GetLanguageString(u"ml_Message_Text").empty());
}

TEST_F(BoardDevicesTest, ThePartnerBoardsAsioSectionNamesTheAsioDriver) {
  Boot("partner_codec_b");
  sim::ProcessScope scope(panel_);
  // The ASIO driver's class id, as its COM server registers it.
  EXPECT_EQ(instance_->AsioGuidText(), u"E76AB7C1-855F-48FF-8B92-A4EDFEDCAE83");
}

// With the Speaker at 8 channels, the back-left test sound comes out of the rear jack's left channel only,
// and its end is reported when it has played.
TEST_F(BoardDevicesTest, TheBackLeftTestSoundReachesOnlyTheRearJacksLeftChannel) {
  Boot("ref_a_codec_a");
  std::vector<std::shared_ptr<sim::hw::MemoryRecorder>> recorders;
  for (UCHAR converter : {0x02, 0x03, 0x04, 0x05}) recorders.push_back(wave_test::RecordConverter(*machine_, converter));
  LONGLONG started = 0;
  {
    sim::ProcessScope scope(panel_);
    const int16_t channels = 8;
    ASSERT_EQ(instance_->SetPropertyOnEndpoint(1, u"DevChannelNumControl", &channels, kValueInteger, 2, nullptr, 0, 0), 0);
    player_ = std::make_unique<CSpeakerTestPlayer>();
    started = sim::Now();
    ASSERT_EQ(player_->SelectChannel(2), 1);
  }
  ASSERT_TRUE(sim::RunUntil([] { return !TimesOf(8).empty(); }, sim::Seconds(2)));
  const LONGLONG played = TimesOf(8).front() - started;
  EXPECT_GE(played, sim::Ms(1000));
  EXPECT_LE(played, sim::Ms(1100));
  // Energy per jack channel: front, centre/LFE, rear, side; left then right.
  std::vector<double> energy;
  for (const auto& recorder : recorders) {
    const std::vector<BYTE> data = recorder->Data();
    const size_t frames = data.size() / 4;
    double left = 0, right = 0;
    for (size_t i = 0; i < frames; ++i) {
      int16_t l, r;
      std::memcpy(&l, &data[i * 4], 2);
      std::memcpy(&r, &data[i * 4 + 2], 2);
      left += double(l) * l;
      right += double(r) * r;
    }
    energy.push_back(left + 1e-9);
    energy.push_back(right + 1e-9);
  }
  ASSERT_GT(energy[4], 1e6) << "the rear jack's left channel is silent";
  for (size_t i = 0; i < energy.size(); ++i)
    if (i != 4) {
      EXPECT_LT(10 * std::log10(energy[i] / energy[4]), -40.0) << "jack channel " << i;
    }
}

// Pulling the headphone jack makes the HeadPhone endpoint unplugged and is reported as a device event;
// putting it back makes it active again, under the same device number.
TEST_F(BoardDevicesTest, AnUnpluggedHeadphoneJackIsReportedAndListedAsUnplugged) {
  Boot("ref_a_codec_a");
  constexpr UCHAR kHeadphonePin = 0x18;
  // Every jack plugged, and the system watching them.
  for (UCHAR pin = 0x10; pin < 0x20; ++pin) machine_->Codec().SetJackPresence(pin, true);
  sim::SetJackSenseSource(&machine_->Hardware());
  {
    sim::ProcessScope scope(panel_);
    instance_->EnumerateDevices();
  }
  DeviceId before{};
  int active = 0;
  {
    sim::ProcessScope scope(panel_);
    ASSERT_EQ(instance_->IsEndpointPresent(u"HeadPhone"), 1);
    instance_->GetDeviceIdOfEndpoint(7, &before);
    active = instance_->GetActiveDeviceCount();
  }
  sim::RunFor(sim::Ms(300));
  ASSERT_TRUE(TimesOf(20).empty());
  for (bool plugged : {false, true}) {
    SCOPED_TRACE(plugged ? "plugged back" : "pulled");
    const size_t reported = TimesOf(20).size();
    machine_->Codec().SetJackPresence(kHeadphonePin, plugged);
    const LONGLONG changed = sim::Now();
    ASSERT_TRUE(sim::RunUntil([&] { return TimesOf(20).size() > reported; }, sim::Ms(100)));
    EXPECT_LE(TimesOf(20).back() - changed, sim::Ms(100));
    EXPECT_EQ(LastFlags(20), plugged ? 1u : 2u);
    sim::ProcessScope scope(panel_);
    instance_->EnumerateDevices();
    EXPECT_EQ(instance_->IsEndpointPresent(u"HeadPhone"), plugged ? 1 : 8);
    EXPECT_EQ(instance_->GetActiveDeviceCount(), plugged ? active : active - 1);
    DeviceId now{};
    if (plugged) {
      instance_->GetDeviceIdOfEndpoint(7, &now);
      EXPECT_EQ(now.DeviceNumber, before.DeviceNumber);
    }
  }
  // Disabled by the user, the endpoint is listed with state 2, reported like a pulled jack.
  sim::SystemEndpoint headphone;
  for (const sim::SystemEndpoint& e : sim::ListSystemEndpoints(false))
    if (e.kind == 7) headphone = e;
  const size_t reported = TimesOf(20).size();
  sim::SetSystemEndpointDisabled(headphone.deviceId, true);
  ASSERT_TRUE(sim::RunUntil([&] { return TimesOf(20).size() > reported; }, sim::Ms(100)));
  EXPECT_EQ(LastFlags(20), 2u);
  sim::ProcessScope scope(panel_);
  instance_->EnumerateDevices();
  EXPECT_EQ(instance_->IsEndpointPresent(u"HeadPhone"), 2);
  sim::SetSystemEndpointDisabled(headphone.deviceId, false);
}

// The amplitude of `hertz` in the left channel of interleaved 16-bit stereo at 48 kHz, full scale 1.0.
double ToneAmplitude(const std::vector<BYTE>& data, double hertz) {
  const std::vector<float> left = wave_test::LeftChannel16(data);
  double s = 0, c = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    const double phase = 2 * M_PI * hertz * double(i) / 48000.0;
    s += left[i] * std::sin(phase);
    c += left[i] * std::cos(phase);
  }
  return left.empty() ? 0 : 2 * std::sqrt(s * s + c * c) / double(left.size());
}

// A microphone listened to is heard at the Speaker jack until listening stops; the listen settings start
// the inputs whose setting is on.
TEST_F(BoardDevicesTest, AListenedMicrophoneIsHeardAtTheSpeakerJack) {
  Boot("ref_a_codec_a");
  auto tone = std::make_shared<sim::hw::ToneSource>(1000, 0.3);
  for (UCHAR pin : {0x1a, 0x1b, 0x1c}) machine_->Codec().SetSource(pin, tone);
  auto recorder = wave_test::RecordConverter(*machine_, 0x02);
  auto heard = [&](int ms) {
    recorder->Clear();
    sim::RunFor(sim::Ms(ms));
    return ToneAmplitude(recorder->Data(), 1000);
  };
  auto listen = [&](int code, int on) {
    sim::ProcessScope scope(panel_);
    return instance_->SetListen(code, on);
  };
  EXPECT_LT(heard(300), 1e-3);
  ASSERT_EQ(listen(10, 1), 1);
  sim::RunFor(sim::Ms(100));
  const double on = heard(400);
  EXPECT_GT(on, 0.01);
  ASSERT_EQ(listen(10, 0), 1);
  sim::RunFor(sim::Ms(100));
  EXPECT_LT(heard(300), on / 100);

  // Line in monitored, then asked again: stopped and started anew, still heard.
  ASSERT_EQ(listen(3, 1), 1);
  ASSERT_EQ(listen(3, 1), 1);
  sim::RunFor(sim::Ms(100));
  EXPECT_GT(heard(400), 0.01);
  {
    sim::ProcessScope scope(panel_);
    instance_->StopAllListen();
    settings_->MicInListenToDevice = 1;
    instance_->ApplyListenSettings();
  }
  sim::RunFor(sim::Ms(100));
  EXPECT_GT(heard(400), 0.01);
}

}  // namespace
