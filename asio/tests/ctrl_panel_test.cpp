// The driver's settings dialog on the partner board, opened by a host through "Asiolink.dll": what its
// lists show, what OK and Cancel send to the adapter driver, and how it follows the device while open.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contracts/asio_ioctl.h"
#include "outside/asiohost/asio_device_setting.h"
#include "outside/asiohost/asio_host.h"
#include "outside/asiohost/sound_card_boot.h"
#include "platform/gui/control_look.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialog.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/gdi/drawn_layout.h"
#include "platform/gui/input.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/tests/gui_test_support.h"
#include "platform/gui/window.h"
#include "platform/kernel/object.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/testing/image_probes.h"
#include "platform/win32/com.h"
#include "platform/win32/device_io.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

constexpr WORD kBitDepthList = 1001;
constexpr WORD kLatencyList = 1002;
const std::vector<std::u16string> kLatencyTexts = {u" 2 ms", u" 4 ms", u" 6 ms", u" 8 ms", u"10 ms",
                                                   u"20 ms", u"30 ms", u"40 ms", u"50 ms"};

std::u16string BitDepthText(uint32_t type) {
  switch (type) {
    case 16: return u"16/16 Bits";
    case 17: return u"24/24 Bits";
    case 18: return u"32/32 Bits";
    case 24: return u"32/16 Bits";
    case 25: return u"32/18 Bits";
    case 26: return u"32/20 Bits";
    case 27: return u"32/24 Bits";
    default: return u"";
  }
}

// A host's user-interface thread: its main window, active, and the driver's control panel opened from it.
struct PanelHost {
  CLSID clsid{};
  void (*showAsioPanel)(GUID) = nullptr;  // the configuration DLL's, when the panel opens it that way
  HWND owner = nullptr;
  IASIO* driver = nullptr;
  std::atomic<bool> returned{false};
  ASIOError result = ASE_NotPresent;

  static DWORD Main(LPVOID parameter) {
    auto* host = static_cast<PanelHost*>(parameter);
    CoInitialize(nullptr);
    gui_test::RegisterTestClass(u"HostWindow");
    host->owner = gui_test::MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {40, 40, 640, 480}, nullptr, u"HostWindow");
    SetActiveWindow(host->owner);
    if (host->showAsioPanel) {
      host->showAsioPanel(host->clsid);
      host->result = ASE_OK;
    } else {
      host->driver = CreateAsioDriverInstance(host->clsid);
      if (host->driver && host->driver->init(host->owner)) host->result = host->driver->controlPanel();
    }
    host->returned = true;
    if (host->driver) host->driver->Release();
    DestroyWindow(host->owner);
    CoUninitialize();
    return 0;
  }
};

// A music program's host in a process of its own that takes the device by setting a rate of its own, and
// lets go when told.
struct MusicHost {
  CLSID clsid;
  HANDLE taken = nullptr, released = nullptr;
  bool owns = false;

  static DWORD Main(LPVOID parameter) {
    auto& self = *static_cast<MusicHost*>(parameter);
    CoInitialize(nullptr);
    if (IASIO* driver = CreateAsioDriverInstance(self.clsid)) {
      ASIOSampleRate rate = 0;
      self.owns = driver->init(nullptr) && driver->getSampleRate(&rate) == ASE_OK &&
                  driver->setSampleRate(rate == 48000 ? 44100 : 48000) == ASE_OK;
      SetEvent(self.taken);
      WaitForSingleObject(self.released, INFINITE);
      driver->Release();
    }
    SetEvent(self.taken);
    CoFreeUnusedLibraries();
    CoUninitialize();
    return 0;
  }
};

// A second session on the device that only listens: the driver sets its event on every change of the
// ASIO settings or of the device's owner, so a SET request the dialog sends shows here.
class SettingWatch {
 public:
  SettingWatch() {
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const std::u16string path = FindAsioInterfacePath();
    device_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD bytes = 0;
    armed_ = device_ != INVALID_HANDLE_VALUE &&
             DeviceIoControl(device_, IOCTL_ASIO_SET_NOTIFY_EVENT, &event_, sizeof event_, nullptr, 0, &bytes, nullptr);
  }
  ~SettingWatch() {
    DWORD bytes = 0;
    if (device_ != INVALID_HANDLE_VALUE) {
      DeviceIoControl(device_, IOCTL_ASIO_CLEAR_NOTIFY_EVENT, nullptr, 0, nullptr, 0, &bytes, nullptr);
      CloseHandle(device_);
    }
    CloseHandle(event_);
  }
  bool Armed() const { return armed_; }
  // Whether a change came since the last call.
  bool Changed() { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }
  uint32_t CurrentLatency() {
    AsioLatencyList list{};
    DWORD bytes = 0;
    DeviceIoControl(device_, IOCTL_ASIO_GET_LATENCY_LIST, nullptr, 0, &list, sizeof list, &bytes, nullptr);
    return list.current;
  }
  // The current type first, then the listed ones.
  std::vector<uint32_t> SampleTypes() {
    std::vector<uint32_t> words(18, 0);
    DWORD bytes = 0;
    if (!DeviceIoControl(device_, IOCTL_ASIO_GET_SAMPLE_TYPES, nullptr, 0, words.data(), DWORD(words.size() * 4),
                         &bytes, nullptr))
      return {};
    std::vector<uint32_t> out{words[0]};
    out.insert(out.end(), words.begin() + 2, words.begin() + 2 + words[1]);
    return out;
  }

 private:
  HANDLE event_ = nullptr;
  HANDLE device_ = INVALID_HANDLE_VALUE;
  bool armed_ = false;
};

std::vector<std::u16string> Items(HWND combo) {
  std::vector<std::u16string> items;
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    WCHAR text[64] = {};
    SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
    items.emplace_back(text);
  }
  return items;
}

POINT CentreOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void Click(HWND window) {
  const POINT p = CentreOf(window);
  sim::gui::InjectClick(p.x, p.y);
  sim::RunFor(sim::Ms(20));
}

class CtrlPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::gui::InstallControlLook();
    machine_ = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(machine_.get());
    sim::AddModuleDirectory(RV_ASIOLINK_DIR);
    std::string error;
    card_ = BootedSoundCard::Start("partner_codec_b", &error);
    ASSERT_TRUE(card_) << error;
    threadsBefore_ = sim::LiveThreadCount();
    process_ = sim::CreateUserProcess("host");
    sim::SetCurrentProcess(process_);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_TRUE(sim::InstallFile(RV_ASIOLINK_DIR "/Asiolink.dll", u"C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll"));
    ASSERT_EQ(sim::RegisterServer(u"C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll"), S_OK);
    std::u16string name;
    ASSERT_TRUE(FindAsioDriver(&name, &host_.clsid));
    handlesBefore_ = sim::ObHandleCount(process_);
  }
  void TearDown() override {
    // The dialog, its thread and its events are gone with the host's driver object.
    if (thread_) {
      // A test that stopped early leaves the dialog open.
      if (HWND dialog = FindWindowW(u"#32770", u"ASIO Control Panel")) PostMessageW(dialog, WM_CLOSE, 0, 0);
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    CoFreeUnusedLibraries();
    EXPECT_EQ(sim::LoadedServerCount(), 0u);
    EXPECT_EQ(sim::ObHandleCount(process_), handlesBefore_);
    EXPECT_EQ(sim::LiveThreadCount(), threadsBefore_);
    CoUninitialize();
    sim::SetCurrentProcess(nullptr);
    sim::EndUserProcess(process_);
    card_.reset();
    sim::ClearModuleDirectories();
    sim::UnloadRegistry();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // Opens the dialog from the host's thread; the dialog window, or null when none came.
  HWND Open() {
    host_.returned = false;
    thread_ = CreateThread(nullptr, 0, &PanelHost::Main, &host_, 0, nullptr);
    sim::RunFor(sim::Ms(50));
    dialog_ = FindWindowW(u"#32770", u"ASIO Control Panel");
    return dialog_;
  }
  // Waits for the host's thread once the dialog ended.
  void Finish() {
    sim::RunFor(sim::Ms(50));
    ASSERT_TRUE(host_.returned);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
    EXPECT_EQ(host_.result, ASE_OK);
  }
  HWND List(WORD id) { return GetDlgItem(dialog_, id); }
  // The next entry of the latency list, chosen with the mouse and the keyboard.
  void ChooseNextLatency() {
    Click(List(kLatencyList));  // opens the list and takes the focus
    Click(List(kLatencyList));  // closes it again
    sim::gui::InjectKeyStroke(VK_DOWN);
    sim::RunFor(sim::Ms(20));
  }

  std::unique_ptr<sim::MachineDirectory> machine_;
  std::unique_ptr<BootedSoundCard> card_;
  PEPROCESS process_ = nullptr;
  PanelHost host_;
  HANDLE thread_ = nullptr;
  HWND dialog_ = nullptr;
  size_t handlesBefore_ = 0;
  int threadsBefore_ = 0;
};

TEST_F(CtrlPanelTest, TheDialogOwnedByTheActiveWindowShowsTheDriversListsWithTheCurrentEntriesSelected) {
  SettingWatch watch;
  ASSERT_TRUE(watch.Armed());
  const std::vector<uint32_t> types = watch.SampleTypes();
  ASSERT_GE(types.size(), 2u);
  // Another listed type than the driver's default made current first, so that the selection follows it.
  uint32_t current = types[0];
  for (size_t i = 1; i < types.size(); ++i)
    if (types[i] != types[0] && !BitDepthText(types[i]).empty()) current = types[i];
  ASSERT_NE(current, types[0]) << "the board lists one type only";
  ASSERT_TRUE(SetAsioDeviceSetting(IOCTL_ASIO_SET_SAMPLE_TYPE, current));
  watch.Changed();

  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(GetWindow(dialog_, GW_OWNER), host_.owner);
  EXPECT_FALSE(IsWindowEnabled(host_.owner));
  EXPECT_FALSE(host_.returned) << "the dialog is modal";

  std::vector<std::u16string> expected;
  int selected = -1;
  for (size_t i = 1; i < types.size(); ++i) {
    if (BitDepthText(types[i]).empty()) continue;
    if (types[i] == current) selected = int(expected.size());
    expected.push_back(BitDepthText(types[i]));
  }
  EXPECT_EQ(Items(List(kBitDepthList)), expected);
  EXPECT_EQ(SendMessageW(List(kBitDepthList), CB_GETCURSEL, 0, 0), selected);
  EXPECT_EQ(Items(List(kLatencyList)), kLatencyTexts);
  EXPECT_EQ(SendMessageW(List(kLatencyList), CB_GETCURSEL, 0, 0), LRESULT(watch.CurrentLatency()));
  EXPECT_TRUE(IsWindowEnabled(List(kBitDepthList)));
  EXPECT_TRUE(IsWindowEnabled(List(kLatencyList)));

  // The picture at the top, at its own size, with the white letters on the blue ground.
  sim::RunFor(sim::Ms(50));
  RECT window{};
  GetWindowRect(dialog_, &window);
  const sim::gui::Image shot = sim::gui::Crop(sim::gui::DesktopSnapshot(), window);
  std::filesystem::create_directories(RV_PANEL_SHOT_DIR);
  EXPECT_TRUE(sim::gui::WritePng(shot, RV_PANEL_SHOT_DIR "/asio-panel.png"));
  HWND picture = nullptr;
  for (HWND child = GetWindow(dialog_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    WCHAR name[16] = {};
    GetClassNameW(child, name, 16);
    if (std::u16string(name) == u"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP)
      picture = child;
  }
  ASSERT_NE(picture, nullptr);
  RECT place{};
  GetWindowRect(picture, &place);
  EXPECT_EQ(place.right - place.left, 78);
  EXPECT_EQ(place.bottom - place.top, 29);
  const sim::gui::Image image = sim::gui::Crop(sim::gui::DesktopSnapshot(), place);
  ASSERT_EQ(image.width, 78);
  EXPECT_EQ(image.At(5, 15) & 0xFFFFFF, 0xFFFFFFu) << "the A's left stroke";
  EXPECT_NE(image.At(3, 15) & 0xFFFFFF, 0xFFFFFFu);

  Click(GetDlgItem(dialog_, IDCANCEL));
  Finish();
  EXPECT_FALSE(IsWindow(dialog_));
  EXPECT_FALSE(watch.Changed());
}

// The template's font sizes the controls, so each entry of the lists fits its field.
TEST_F(CtrlPanelTest, EveryEntryShownInTheListsFitsItsField) {
  sim::gui::drawn::Start();
  ASSERT_NE(Open(), nullptr);
  for (WORD id : {kBitDepthList, kLatencyList}) {
    const LRESULT count = SendMessageW(List(id), CB_GETCOUNT, 0, 0);
    ASSERT_GT(count, 0);
    for (LRESULT i = 0; i < count; ++i) {
      SendMessageW(List(id), CB_SETCURSEL, WPARAM(i), 0);
      InvalidateRect(List(id), nullptr, TRUE);
      sim::RunFor(sim::Ms(20));
      EXPECT_TRUE(sim::testing::LaysOutCleanly(dialog_)) << "entry " << i << " of list " << id;
    }
  }
  sim::gui::drawn::Stop();
  Click(GetDlgItem(dialog_, IDCANCEL));
  Finish();
}

// Each way of closing the dialog, and what reaches the driver: only a changed choice after OK.
TEST_F(CtrlPanelTest, OnlyOkAfterAChangeSendsTheLatencyWhichTheDriverSaves) {
  SettingWatch watch;
  ASSERT_TRUE(watch.Armed());
  const struct {
    const char* name;
    bool change;
    int button;
    bool sent;
  } kCases[] = {{"OK unchanged", false, IDOK, false},
                {"Cancel after a change", true, IDCANCEL, false},
                {"OK after a change", true, IDOK, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const uint32_t before = watch.CurrentLatency();
    ASSERT_LT(before, 8u);
    const std::vector<unsigned char> savedBefore = card_->SavedSetting(u"ASIOMLDataLatency");
    ASSERT_NE(Open(), nullptr);
    if (c.change) {
      ChooseNextLatency();
      EXPECT_EQ(SendMessageW(List(kLatencyList), CB_GETCURSEL, 0, 0), LRESULT(before + 1));
    }
    Click(GetDlgItem(dialog_, c.button));
    Finish();
    EXPECT_EQ(watch.Changed(), c.sent);
    EXPECT_EQ(watch.CurrentLatency(), c.sent ? before + 1 : before);
    const std::vector<unsigned char> saved = card_->SavedSetting(u"ASIOMLDataLatency");
    if (c.sent) {
      uint32_t index = 0xFFFF;
      ASSERT_EQ(saved.size(), 4u);
      std::memcpy(&index, saved.data(), 4);
      EXPECT_EQ(index, before + 1);
    } else {
      EXPECT_EQ(saved, savedBefore);
    }
  }
}

TEST_F(CtrlPanelTest, AHostTakingTheDeviceDisablesBothListsAndOkThenSendsNothing) {
  SettingWatch watch;
  ASSERT_TRUE(watch.Armed());
  ASSERT_NE(Open(), nullptr);
  ChooseNextLatency();
  const uint32_t before = watch.CurrentLatency();

  // Another program's host takes the device: a rate of its own makes it the owner.
  PEPROCESS music = sim::CreateUserProcess("music");
  HANDLE thread = nullptr;
  MusicHost host{host_.clsid};
  {
    sim::ProcessScope scope(music);
    host.taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    host.released = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, &MusicHost::Main, &host, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(host.taken, INFINITE);
  }
  ASSERT_TRUE(host.owns);
  sim::RunFor(sim::Ms(100));
  EXPECT_FALSE(IsWindowEnabled(List(kBitDepthList)));
  EXPECT_FALSE(IsWindowEnabled(List(kLatencyList)));
  watch.Changed();

  Click(GetDlgItem(dialog_, IDOK));
  Finish();
  EXPECT_FALSE(watch.Changed());
  EXPECT_EQ(watch.CurrentLatency(), before);
  {
    sim::ProcessScope scope(music);
    SetEvent(host.released);
    WaitForSingleObject(thread, INFINITE);
    for (HANDLE handle : {thread, host.taken, host.released}) CloseHandle(handle);
  }
  sim::EndUserProcess(music);
}

TEST_F(CtrlPanelTest, ASecondControlPanelReturnsAtOnceAndTheOpenDialogGoesOnWorking) {
  SettingWatch watch;
  ASSERT_TRUE(watch.Armed());
  ASSERT_NE(Open(), nullptr);
  const uint32_t before = watch.CurrentLatency();
  IASIO* second = CreateAsioDriverInstance(host_.clsid);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->init(nullptr), ASIOTrue);
  const LONGLONG start = sim::Now();
  EXPECT_EQ(second->controlPanel(), ASE_OK);
  EXPECT_EQ(sim::Now(), start);
  EXPECT_EQ(FindWindowW(u"#32770", u"ASIO Control Panel"), dialog_);
  EXPECT_EQ(second->Release(), 0u);

  ChooseNextLatency();
  Click(GetDlgItem(dialog_, IDOK));
  Finish();
  EXPECT_TRUE(watch.Changed());
  EXPECT_EQ(watch.CurrentLatency(), before + 1);
}

// The control panel's way in: the configuration DLL creates the driver object through COM on the
// caller's thread and runs its dialog there.
TEST_F(CtrlPanelTest, TheConfigurationDllOpensTheDialogOnTheCallersThread) {
  sim::AddModuleDirectory(RV_SETWRIGHT_DIR);
  HMODULE setwright = LoadLibraryW(u"Setwright.dll");
  ASSERT_NE(setwright, nullptr);
  host_.showAsioPanel = reinterpret_cast<void (*)(GUID)>(GetProcAddress(setwright, "ShowAsioPanel"));
  ASSERT_NE(host_.showAsioPanel, nullptr);
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(GetWindow(dialog_, GW_OWNER), host_.owner);
  EXPECT_EQ(Items(List(kLatencyList)), kLatencyTexts);
  EXPECT_FALSE(host_.returned);
  Click(GetDlgItem(dialog_, IDCANCEL));
  Finish();
  EXPECT_FALSE(IsWindow(dialog_));
  FreeLibrary(setwright);
}

TEST_F(CtrlPanelTest, TakingTheCardOutClosesTheDialog) {
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(card_->TakeOut());
  sim::RunFor(sim::Ms(100));
  EXPECT_FALSE(IsWindow(dialog_));
  Finish();
  EXPECT_TRUE(IsWindowEnabled(host_.owner) || !IsWindow(host_.owner));
}

}  // namespace
