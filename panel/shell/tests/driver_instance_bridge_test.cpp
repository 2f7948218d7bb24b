// The driver instance over the configuration DLL stand-in on the booted card: settings written by name
// reach the driver and the jack, and another program's change comes back as the DLL's notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_filter_properties.h"
#include "outside/setwright/setwright_test_hooks.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/property_cache.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/device_io.h"
#include "platform/win32/process.h"
#include "platform/win32/thread.h"

std::vector<std::string> g_setwrightFixtureNotes;

namespace {

constexpr char16_t kDllPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";
constexpr UCHAR kFrontConverter = 0x02;
constexpr ULONG kEqualizerId = 5;

struct Notification {
  int32_t event;
  uint32_t flags;
  DWORD thread;
};
std::vector<Notification> g_notifications;
CRITICAL_SECTION g_notificationLock;

void OnConfLibNotify(uintptr_t, uintptr_t, int32_t event, uint32_t flags) {
  EnterCriticalSection(&g_notificationLock);
  g_notifications.push_back({event, flags, GetCurrentThreadId()});
  LeaveCriticalSection(&g_notificationLock);
}

size_t NotificationCount() {
  EnterCriticalSection(&g_notificationLock);
  const size_t n = g_notifications.size();
  LeaveCriticalSection(&g_notificationLock);
  return n;
}

int CountOf(int32_t event) {
  EnterCriticalSection(&g_notificationLock);
  int n = 0;
  for (const Notification& note : g_notifications) n += note.event == event;
  LeaveCriticalSection(&g_notificationLock);
  return n;
}

class DriverInstanceBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeCriticalSection(&g_notificationLock);
    g_notifications.clear();
  }
  void TearDown() override {
    if (panel_) {
      {
        sim::ProcessScope scope(panel_);
        if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
      }
      sim::EndUserProcess(panel_);
    }
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    DeleteCriticalSection(&g_notificationLock);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The card on `board`, and the panel's process with the DLL installed under its module folder and the
  // DLL's devices in the instance's list.
  void Boot(const char* board) {
    core_test::MachineSetup setup;
    setup.codecFile = sim::hw::CodecDescriptionPath(board);
    machine_ = wave_test::BootWithRecordedFilters(setup);
    panel_ = sim::CreateUserProcess("Tessary", false);
    sim::ProcessScope scope(panel_);
    shell_test::InstallFile(kDllPath, RV_SETWRIGHT_DLL);
    instance_ = CDriverInstance::GetInstance();
    ASSERT_NE(instance_->Module(), nullptr);
    for (int flow = 0; flow < 2; ++flow)
      for (int index = 0; instance_->AppendDeviceFromDll(flow, index); ++index) {
      }
  }

  double ToneLevel(const std::u16string& reference, double hertz, int ms) {
    return wave_test::ToneLevelAtJack(*machine_, reference, kFrontConverter, hertz, ms);
  }

  std::u16string WavePath(int code, bool capture) {
    for (const sim::SystemEndpoint& e : sim::ListSystemEndpoints(capture))
      if (static_cast<int>(e.kind) == code) return e.wavePath;
    return {};
  }

  // A private-set request on a wave filter from a process of its own, as any other program sends it.
  std::vector<LONG> OtherProgram(const std::u16string& path, ULONG id, ULONG flags, std::vector<LONG> words) {
    PEPROCESS other = sim::CreateUserProcess("other", false);
    {
      sim::ProcessScope scope(other);
      HANDLE filter = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(filter, INVALID_HANDLE_VALUE);
      KSPROPERTY request{KSPROPSETID_RvPrivate, id, flags};
      DWORD returned = 0;
      EXPECT_TRUE(DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, words.data(),
                                  ULONG(words.size() * 4), &returned, nullptr));
      CloseHandle(filter);
    }
    sim::EndUserProcess(other);
    return words;
  }
  // The driver's own value of an equaliser band: the band announced, then read.
  LONG DriverBand(ULONG band) {
    const std::u16string path = WavePath(1, false);
    OtherProgram(path, kEqualizerId, KSPROPERTY_TYPE_SET, {LONG(band | 0x80000000u), 0});
    return OtherProgram(path, kEqualizerId, KSPROPERTY_TYPE_GET, {LONG(band), 0})[1];
  }

  int Write(int code, const char16_t* name, int32_t value) {
    sim::ProcessScope scope(panel_);
    return instance_->SetPropertyOnEndpoint(code, name, &value, kValueInteger, 0, nullptr, 0, 0);
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS panel_ = nullptr;
  CDriverInstance* instance_ = nullptr;
};

TEST_F(DriverInstanceBridgeTest, AnEqualiserBandWrittenByNameReachesTheDriverAndTheJack) {
  Boot("ref_a_codec_a");
  const double before = ToneLevel(u"SPKOut00Wave", 250, 600);
  ASSERT_EQ(Write(1, u"Enable_EQ_GFX", 1), 0);
  ASSERT_EQ(Write(1, u"EQ_Slider4", -6), 0);
  EXPECT_EQ(DriverBand(3), -6 * 65536);
  // The driver's band at its centre cuts less deep than its gain; through the panel it must cut as the
  // same record sent by any program does.
  const double cut = ToneLevel(u"SPKOut00Wave", 250, 600);
  EXPECT_LT(cut - before, -2.0);
  {
    sim::ProcessScope scope(panel_);
    int32_t value = 0;
    void* buffer = &value;
    ASSERT_EQ(instance_->GetPropertyOnEndpoint(1, u"EQ_Slider4", &buffer, kValueInteger, 0, nullptr, 0, 0, 1, 0), 0);
    EXPECT_EQ(value, -6);
    std::u16string cached;
    EXPECT_TRUE(CPropertyCache::GetInstance()->Find(u"Speaker.EQ_Slider4", &cached));
    EXPECT_EQ(cached, u"-6");
  }
  ASSERT_EQ(Write(1, u"EQ_Slider4", 0), 0);
  EXPECT_NEAR(ToneLevel(u"SPKOut00Wave", 250, 600), before, 0.1);
  OtherProgram(WavePath(1, false), kEqualizerId, KSPROPERTY_TYPE_SET, {3, -6 * 65536});
  EXPECT_NEAR(ToneLevel(u"SPKOut00Wave", 250, 600), cut, 0.1);
}

// Also on the board whose line out mixes the analog inputs in: the master is the stream's own level, not
// one of the analog mix's inputs.
class ScalarVolumeAndMuteTest : public DriverInstanceBridgeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ScalarVolumeAndMuteTest, ByNameReachTheSpeakerJack) {
  Boot(GetParam());
  const int32_t master = -1;
  const float half = 0.5f, top = 1.0f;
  float minDb = 0, maxDb = 0;
  {
    sim::ProcessScope scope(panel_);
    for (auto [key, out] : {std::pair{u"GetMinVol", &minDb}, {u"GetMaxVol", &maxDb}}) {
      void* buffer = out;
      ASSERT_EQ(instance_->GetPropertyOnEndpoint(1, key, &buffer, kValueFloat, 0, nullptr, 0, 0, 0, 0), 0);
    }
    ASSERT_EQ(instance_->SetPropertyOnEndpoint(1, u"VolumeScalarControl", &top, kValueFloat, 0, &master, 0, 0), 0);
  }
  const double before = ToneLevel(u"SPKOut00Wave", 1000, 400);
  {
    sim::ProcessScope scope(panel_);
    ASSERT_EQ(instance_->SetPropertyOnEndpoint(1, u"VolumeScalarControl", &half, kValueFloat, 0, &master, 0, 0), 0);
    float level = 0;
    void* buffer = &level;
    int32_t channel = master;
    void* args = &channel;
    ASSERT_EQ(instance_->GetPropertyOnEndpoint(1, u"VolumeScalarControl", &buffer, kValueFloat, 0, &args, 0, 0, 1, 0), 0);
    // Linear in dB over the range: within half a node step (0.75 dB) of the middle.
    EXPECT_NEAR(level, 0.5, 0.375 / (maxDb - minDb));
  }
  EXPECT_NEAR(ToneLevel(u"SPKOut00Wave", 1000, 400) - before, -(maxDb - minDb) / 2, 0.375);
  ASSERT_EQ(Write(1, u"MuteControl", 1), 0);
  EXPECT_LT(ToneLevel(u"SPKOut00Wave", 1000, 400), -120.0);
}

INSTANTIATE_TEST_SUITE_P(Boards, ScalarVolumeAndMuteTest, ::testing::Values("headset_codec_c", "ref_a_codec_a"));

// The default render endpoint set by name becomes the system's, and the feature words come as the
// comma-separated text the device validation reads; without external power the DLL's 3 is handed on.
TEST_F(DriverInstanceBridgeTest, DefaultDeviceAndFeatureWordsByName) {
  Boot("headset_codec_c");
  sim::ProcessScope scope(panel_);
  const int32_t on = 1, zero = 0;
  ASSERT_EQ(instance_->SetPropertyOnEndpoint(7, u"DefaultDeviceControl", &on, kValueSwitch, 0, &zero, kValueSwitch, 0), 0);
  sim::SystemEndpoint chosen;
  ASSERT_TRUE(sim::DefaultSystemEndpoint(false, &chosen));
  EXPECT_EQ(chosen.kind, 7u);
  std::u16string cached;
  EXPECT_TRUE(CPropertyCache::GetInstance()->Find(u"Render.DefaultDeviceControl", &cached));
  EXPECT_EQ(cached, u"1");

  char16_t words[256] = {};
  void* buffer = words;
  ASSERT_EQ(instance_->GetPropertyOnEndpoint(1, u"GetSupportFeature", &buffer, kValueText, sizeof words, nullptr, 0, 0, 1, 0), 0);
  EXPECT_EQ(std::count(words, words + 256, u','), 7);
  machine_->Codec().SetGpiData(0);
  EXPECT_EQ(instance_->GetPropertyOnEndpoint(1, u"GetSupportFeature", &buffer, kValueText, sizeof words, nullptr, 0, 0, 1, 0), 3);
}

// An answer that fills the whole buffer without a terminator ends at unit 511 for the caller.
TEST_F(DriverInstanceBridgeTest, AnUnterminatedAnswerEndsInsideTheBuffer) {
  Boot("ref_a_codec_a");
  sim::ProcessScope scope(panel_);
  using ScriptFn = int (*)(const WCHAR*, const WCHAR*, const WCHAR*);
  auto script = reinterpret_cast<ScriptFn>(GetProcAddress(instance_->Module(), "SetwrightTest_Script"));
  ASSERT_NE(script, nullptr);
  script(u"Speaker", u"Unterminated.GetDeviceFriendlyName", u"1");
  std::vector<char16_t> text(512, u'#');
  void* buffer = text.data();
  ASSERT_EQ(instance_->GetPropertyOnEndpoint(1, u"GetDeviceFriendlyName", &buffer, kValueText, 1024, nullptr, 0, 0, 1, 0), 0);
  EXPECT_NE(text[510], u'\0');
  EXPECT_EQ(text[511], u'\0');
}

// The test tone's channel index reaches the DLL as the speaker position bit of that channel.
TEST_F(DriverInstanceBridgeTest, TheTestToneChannelReachesTheDllAsItsMask) {
  Boot("ref_a_codec_a");
  sim::ProcessScope scope(panel_);
  using CountFn = int (*)();
  using EntryFn = int (*)(int, SetwrightJournalEntry*);
  using ClearFn = void (*)();
  auto count = reinterpret_cast<CountFn>(GetProcAddress(instance_->Module(), "SetwrightTest_JournalCount"));
  auto entry = reinterpret_cast<EntryFn>(GetProcAddress(instance_->Module(), "SetwrightTest_JournalEntry"));
  auto clear = reinterpret_cast<ClearFn>(GetProcAddress(instance_->Module(), "SetwrightTest_ClearJournal"));
  ASSERT_TRUE(count && entry && clear);
  shell_test::WriteBytes(u"C:\\Program Files\\tone.wav", "RIFF");
  const uint32_t masks[] = {0x1, 0x2, 0x10, 0x20, 0x4, 0x8, 0x200, 0x400, 0x1, 0x1};
  for (int channel = 0; channel < 10; ++channel) {
    clear();
    instance_->PlayTestTone(u"C:\\Program Files\\tone.wav", channel);
    ASSERT_EQ(count(), 1);
    SetwrightJournalEntry recorded{};
    ASSERT_EQ(entry(0, &recorded), 0);
    EXPECT_EQ(std::u16string(recorded.call), u"PlayTestSound");
    EXPECT_EQ(recorded.mask, masks[channel]) << channel;
    EXPECT_EQ(recorded.id.EndpointCode, 1u);
  }
}

// Another program's change of a setting comes as event 12 on the DLL's own thread within 500 ms of machine
// time; the panel's own writes bring none, and nothing comes once the instance has released the DLL.
TEST_F(DriverInstanceBridgeTest, AnotherProgramsChangeIsNotifiedAndThePanelsOwnIsNot) {
  Boot("ref_a_codec_a");
  {
    sim::ProcessScope scope(panel_);
    instance_->RegisterCallback(&OnConfLibNotify);
  }
  sim::RunFor(sim::Ms(600));
  const int settled = CountOf(12);
  ASSERT_EQ(Write(1, u"EQ_Slider2", -4), 0);
  sim::RunFor(sim::Ms(600));
  EXPECT_EQ(CountOf(12), settled) << "the panel's own write";

  OtherProgram(WavePath(1, false), kEqualizerId, KSPROPERTY_TYPE_SET, {2, -9 * 65536});
  const LONGLONG sent = sim::Now();
  ASSERT_TRUE(sim::RunUntil([&] { return CountOf(12) > settled; }, sim::Ms(500)));
  EXPECT_LE(sim::Now() - sent, sim::Ms(500));
  EnterCriticalSection(&g_notificationLock);
  EXPECT_NE(g_notifications.back().thread, GetCurrentThreadId());
  LeaveCriticalSection(&g_notificationLock);

  {
    sim::ProcessScope scope(panel_);
    instance_->Release();
    instance_ = nullptr;
  }
  const size_t atRelease = NotificationCount();
  OtherProgram(WavePath(1, false), kEqualizerId, KSPROPERTY_TYPE_SET, {2, -3 * 65536});
  sim::RunFor(sim::Seconds(1));
  EXPECT_EQ(NotificationCount(), atRelease);
}

}  // namespace

