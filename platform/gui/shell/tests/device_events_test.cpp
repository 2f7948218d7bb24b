// What windows hear of devices: interface arrivals and removals as WM_DEVICECHANGE broadcasts, and the
// mixer's control changes.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/gui/device_notification.h"
#include "platform/gui/mixer.h"
#include "platform/gui/tests/gui_test_support.h"
#include "platform/kernel/device_changes.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"

namespace {

using gui_test::MakeWindow;

// {3b4d22e7-cc10-4b58-a738-4478e2644723}
constexpr GUID kOtherClass = {0x3b4d22e7, 0xcc10, 0x4b58, {0xa7, 0x38, 0x44, 0x78, 0xe2, 0x64, 0x47, 0x23}};

// Checks device broadcasts and mixer notices from registration to delivery, against a physical
// device that has no driver behind it. The fixture's message handler copies each WM_DEVICECHANGE
// into a list of these records, while mixer messages are read from the window's trace. Tests
// switch interfaces on or off or report a control change, then pump before they count, since
// delivery happens in the pump and not in the changing call. Both the list and the trace
// accumulate over a test, so later counts include earlier messages.
struct Heard {
  WPARAM event;
  DWORD size;
  DWORD type;
  GUID classGuid;
  std::u16string name;
};

// Gives each test a window, a recording handler and a physical device with no interfaces yet;
// tests add those through Interface. The device's ids carry the vendor and device numbers that the
// mixer test expects back.
class DeviceEventsTest : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    window_ = MakeWindow(WS_POPUP, 0, RECT{0, 0, 100, 100});
    gui_test::CurrentHandler() = [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
      if (message != WM_DEVICECHANGE) return std::nullopt;
      const auto* b = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
      // The record is copied, name included, because the broadcast's memory need not outlive the
      // message.
      heard_.push_back(Heard{wParam, b->dbcc_size, b->dbcc_devicetype, b->dbcc_classguid, b->dbcc_name});
      return TRUE;
    };
    sim::PhysicalDeviceSettings settings;
    settings.instanceId = u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0C4D\\4&1&0&0001";
    settings.hardwareIds = {u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0C4D&SUBSYS_00000001", u"HDAUDIO\\FUNC_01"};
    ASSERT_EQ(sim::CreatePhysicalDevice(settings, &pdo_), STATUS_SUCCESS);
  }
  void TearDown() override {
    for (UNICODE_STRING& link : links_) RtlFreeUnicodeString(&link);
    // A test that deletes the device itself sets pdo_ to null, so it is not deleted twice here.
    if (pdo_) sim::DeletePhysicalDevice(pdo_);
    DestroyWindow(window_);
    GuiTest::TearDown();
  }

  // Registers an interface of the device, still disabled, and returns its symbolic link, which the
  // fixture frees in TearDown. UNICODE_STRING lengths count bytes, so "SPKWave" with 7 characters
  // gives 14.
  UNICODE_STRING* Interface(const GUID& category, const char16_t* reference) {
    std::u16string text = reference;
    UNICODE_STRING ref{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
    // A deque leaves its elements in place when it grows at the end, so pointers returned by
    // earlier calls stay valid.
    links_.emplace_back();
    EXPECT_EQ(IoRegisterDeviceInterface(pdo_, &category, &ref, &links_.back()), STATUS_SUCCESS);
    return &links_.back();
  }

  // Turns a kernel link into the path a user-mode program sees by replacing its first four
  // characters. Length is in bytes, hence the halving before the 4 is taken off. The link must be
  // at least four characters long.
  static std::u16string PathOf(const UNICODE_STRING* link) {
    return u"\\\\?\\" + std::u16string(link->Buffer + 4, link->Length / 2 - 4);
  }

  // The registration belongs to the process that is current at the call, which the ownership test
  // relies on.
  HDEVNOTIFY RegisterAudio(HWND window) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = KSCATEGORY_AUDIO;
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }

  HWND window_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  std::deque<UNICODE_STRING> links_;
  std::vector<Heard> heard_;
};

// Follows one interface through on, off, on and device removal, with an interface of another class
// switched on beside it to prove the class filter.
TEST_F(DeviceEventsTest, ARegisteredWindowHearsArrivalAndRemovalOfItsClassOnlyAfterTheChange) {
  UNICODE_STRING* wave = Interface(KSCATEGORY_AUDIO, u"SPKWave");
  UNICODE_STRING* other = Interface(kOtherClass, u"Private");
  HDEVNOTIFY registration = RegisterAudio(window_);
  ASSERT_TRUE(registration);

  ASSERT_EQ(IoSetDeviceInterfaceState(wave, TRUE), STATUS_SUCCESS);
  ASSERT_EQ(IoSetDeviceInterfaceState(other, TRUE), STATUS_SUCCESS);
  // Checked before the pump, to show that the state change only queues the broadcast.
  EXPECT_TRUE(heard_.empty()) << "never inside the thread that changes the device";
  sim::gui::Pump();
  ASSERT_EQ(heard_.size(), 1u) << "the other class is not heard";
  const std::u16string path = PathOf(wave);
  EXPECT_EQ(heard_[0].event, DBT_DEVICEARRIVAL);
  EXPECT_EQ(heard_[0].type, DBT_DEVTYP_DEVICEINTERFACE);
  EXPECT_EQ(heard_[0].classGuid, KSCATEGORY_AUDIO);
  EXPECT_EQ(heard_[0].name, path);
  // The size covers the fixed part, the name and its terminator in bytes. The name starts at
  // offset 28, so a path of 50 characters would give 28 + 51 * 2 = 130.
  EXPECT_EQ(heard_[0].size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * 2);

  ASSERT_EQ(IoSetDeviceInterfaceState(wave, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(IoSetDeviceInterfaceState(wave, FALSE), STATUS_OBJECT_NAME_NOT_FOUND);  // no second removal
  // Switched on again so that deleting the device has an enabled interface to take away. The four
  // events are then arrival, removal, arrival, removal; the refused second switch-off adds none.
  ASSERT_EQ(IoSetDeviceInterfaceState(wave, TRUE), STATUS_SUCCESS);
  sim::DeletePhysicalDevice(pdo_);  // the card taken out: its enabled interfaces go
  pdo_ = nullptr;
  sim::gui::Pump();
  ASSERT_EQ(heard_.size(), 4u);
  EXPECT_EQ(heard_[1].event, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(heard_[2].event, DBT_DEVICEARRIVAL);
  EXPECT_EQ(heard_[3].event, DBT_DEVICEREMOVECOMPLETE);
  // The device is already deleted when this broadcast is delivered, yet it still carries the full
  // path.
  EXPECT_EQ(heard_[3].name, path);

  EXPECT_TRUE(UnregisterDeviceNotification(registration));
  EXPECT_FALSE(UnregisterDeviceNotification(registration));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceEventsTest, AllClassesAndUnregisteringChangeWhatIsHeard) {
  UNICODE_STRING* other = Interface(kOtherClass, u"Private");
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // The flag makes the registration cover every interface class, so the filter's class is left
  // unset.
  HDEVNOTIFY all = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  ASSERT_TRUE(all);
  ASSERT_EQ(IoSetDeviceInterfaceState(other, TRUE), STATUS_SUCCESS);
  sim::gui::Pump();
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].classGuid, kOtherClass);
  ASSERT_TRUE(UnregisterDeviceNotification(all));
  // Shows that unregistering stops the notices, and also leaves the interface off, so that
  // switching it on below is a real change.
  ASSERT_EQ(IoSetDeviceInterfaceState(other, FALSE), STATUS_SUCCESS);
  sim::gui::Pump();
  EXPECT_EQ(heard_.size(), 1u);

  // A window destroyed with a broadcast on its way does not get it.
  HWND gone = MakeWindow(WS_POPUP, 0, RECT{0, 0, 10, 10});
  HDEVNOTIFY stale = RegisterDeviceNotificationW(gone, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  ASSERT_TRUE(stale);
  ASSERT_EQ(IoSetDeviceInterfaceState(other, TRUE), STATUS_SUCCESS);
  // The order matters: the broadcast is raised while the window exists, and the window goes before
  // the pump can deliver it.
  DestroyWindow(gone);
  sim::gui::Pump();
  EXPECT_EQ(heard_.size(), 1u);
  // A registration outlives its window and still has to be released by its handle.
  EXPECT_TRUE(UnregisterDeviceNotification(stale));
}

// Each row spoils one thing in an otherwise good call, so the expected error can come from that
// one alone.
TEST_F(DeviceEventsTest, RegistrationRefusesWhatItCannotServe) {
  DEV_BROADCAST_DEVICEINTERFACE_W good{};
  good.dbcc_size = sizeof good;
  good.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  DEV_BROADCAST_DEVICEINTERFACE_W shortRecord = good;
  // Claims the size of the common header only, which leaves no room for the class and name.
  shortRecord.dbcc_size = sizeof(DEV_BROADCAST_HDR);
  DEV_BROADCAST_DEVICEINTERFACE_W volume = good;
  volume.dbcc_devicetype = 2;
  struct Case {
    const char* what;
    HANDLE recipient;
    void* filter;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"no filter", window_, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"a short filter", window_, &shortRecord, 0, ERROR_INVALID_PARAMETER},
      {"another type", window_, &volume, 0, ERROR_INVALID_PARAMETER},
      {"no window", reinterpret_cast<HANDLE>(0x1234), &good, 0, ERROR_INVALID_WINDOW_HANDLE},
      {"a service", window_, &good, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_NOT_SUPPORTED},
      {"unknown flags", window_, &good, 0x10, ERROR_INVALID_FLAGS},
  };
  for (const Case& c : cases) {
    // Clears the error first, so a code left by the row before cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(RegisterDeviceNotificationW(c.recipient, c.filter, c.flags)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST_F(DeviceEventsTest, AMixerPerCardReportsItsVolumeAndMuteChangesToItsWindow) {
  EXPECT_EQ(mixerGetNumDevs(), 0u) << "no interface present yet";
  HMIXER mixer = nullptr;
  // With no audio interface enabled there is no mixer, so even index 0 is out of range.
  EXPECT_EQ(mixerOpen(&mixer, 0, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
  ASSERT_EQ(IoSetDeviceInterfaceState(Interface(KSCATEGORY_AUDIO, u"SPKWave"), TRUE), STATUS_SUCCESS);
  ASSERT_EQ(IoSetDeviceInterfaceState(Interface(KSCATEGORY_AUDIO, u"SPKTopo"), TRUE), STATUS_SUCCESS);
  // Mixers are counted per device and not per interface, so two enabled interfaces of one device
  // still make one.
  EXPECT_EQ(mixerGetNumDevs(), 1u) << "both filters are one card's";

  MIXERCAPSW caps{};
  ASSERT_EQ(mixerGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  // The maker and product ids come from the VEN_1A2B and DEV_0C4D parts of the device's ids, read
  // as hexadecimal.
  EXPECT_EQ(caps.wMid, 0x1A2B);
  EXPECT_EQ(caps.wPid, 0x0C4D);
  EXPECT_EQ(caps.cDestinations, 2u);
  // The name field holds 32 characters with its terminator, so the longer hardware id is cut to
  // 31.
  EXPECT_EQ(std::u16string(caps.szPname), std::u16string(u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0C4D&SUBSYS_00000001").substr(0, 31));

  ASSERT_EQ(mixerOpen(&mixer, 0, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  MIXERCAPSW byHandle{};
  // The first argument may be an open mixer's handle as well as an index. Four bytes cover just
  // the two 16-bit ids, so the later fields keep their zeros.
  ASSERT_EQ(mixerGetDevCapsW(reinterpret_cast<UINT_PTR>(mixer), &byHandle, 4), MMSYSERR_NOERROR);
  EXPECT_EQ(byHandle.wMid, 0x1A2B);
  EXPECT_EQ(byHandle.cDestinations, 0u) << "only the bytes asked for";

  // The number reported by the device arrives unchanged as lParam, with the mixer's handle as
  // wParam.
  sim::IoReportControlChange(pdo_, 5);
  sim::gui::Pump();
  auto changes = gui_test::Traced(window_, {MM_MIXM_CONTROL_CHANGE});
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].wParam, reinterpret_cast<WPARAM>(mixer));
  EXPECT_EQ(changes[0].lParam, 5);

  EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
  sim::IoReportControlChange(pdo_, 6);
  sim::gui::Pump();
  // The one message is the earlier change to control 5; the report for 6 found no open mixer.
  EXPECT_EQ(gui_test::Traced(window_, {MM_MIXM_CONTROL_CHANGE}).size(), 1u) << "nothing after the close";
}

// One interface is enabled, so index 0 is the sole valid mixer and index 1 is the first past the
// end.
TEST_F(DeviceEventsTest, MixerCallsCheckTheirArguments) {
  ASSERT_EQ(IoSetDeviceInterfaceState(Interface(KSCATEGORY_AUDIO, u"SPKWave"), TRUE), STATUS_SUCCESS);
  HMIXER mixer = nullptr;
  const auto window = reinterpret_cast<DWORD_PTR>(window_);
  struct Case {
    const char* what;
    LPHMIXER out;
    UINT id;
    DWORD_PTR callback;
    DWORD flags;
    MMRESULT expected;
  } cases[] = {
      {"no handle out", nullptr, 0, window, CALLBACK_WINDOW, MMSYSERR_INVALPARAM},
      {"no window", &mixer, 0, 0x1234, CALLBACK_WINDOW, MMSYSERR_INVALPARAM},
      {"a function callback", &mixer, 0, window, 0x00030000, MMSYSERR_INVALFLAG},
      {"a device past the last", &mixer, 1, window, CALLBACK_WINDOW, MMSYSERR_BADDEVICEID},
  };
  for (const Case& c : cases) EXPECT_EQ(mixerOpen(c.out, c.id, c.callback, 0, c.flags), c.expected) << c.what;
  // With CALLBACK_NULL no window is needed, so a zero callback is accepted here.
  ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  MIXERCAPSW caps{};
  EXPECT_EQ(mixerGetDevCapsW(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
  EXPECT_EQ(mixerGetDevCapsW(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  // A small number past the last index is a bad device id, while a large one that matches no open
  // mixer is a bad handle.
  EXPECT_EQ(mixerGetDevCapsW(0x7654321, &caps, sizeof caps), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
  // Closing makes the handle invalid at once, so a second close is refused.
  EXPECT_EQ(mixerClose(mixer), MMSYSERR_INVALHANDLE);
}

// Both processes aim at the same window, so the message counts tell whose registrations and mixers
// are still alive.
TEST_F(DeviceEventsTest, RegistrationsAndMixersBelongToTheirProcessAndGoWithIt) {
  UNICODE_STRING* wave = Interface(KSCATEGORY_AUDIO, u"SPKWave");
  ASSERT_EQ(IoSetDeviceInterfaceState(wave, TRUE), STATUS_SUCCESS);
  HDEVNOTIFY ours = RegisterAudio(window_);
  HMIXER ourMixer = nullptr;
  ASSERT_EQ(mixerOpen(&ourMixer, 0, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  PEPROCESS other = sim::CreateUserProcess("other");
  {
    sim::ProcessScope scope(other);
    // Handles are looked up for the current process, so another process can neither unregister nor
    // close ours, and the failed tries leave them working.
    EXPECT_FALSE(UnregisterDeviceNotification(ours));
    EXPECT_EQ(mixerClose(ourMixer), MMSYSERR_INVALHANDLE);
    HMIXER theirs = nullptr;
    ASSERT_TRUE(RegisterAudio(window_));
    ASSERT_EQ(mixerOpen(&theirs, 0, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  }
  sim::EndUserProcess(other);  // its registration and mixer go
  // The interface was switched on before anyone registered, so this removal is the single
  // broadcast to hear. If the ended process's registration had survived, the window would hear it
  // twice.
  ASSERT_EQ(IoSetDeviceInterfaceState(wave, FALSE), STATUS_SUCCESS);
  sim::IoReportControlChange(pdo_, 1);
  sim::gui::Pump();
  EXPECT_EQ(heard_.size(), 1u) << "only our own registration is left";
  EXPECT_EQ(gui_test::Traced(window_, {MM_MIXM_CONTROL_CHANGE}).size(), 1u) << "only our own mixer is left";
  EXPECT_TRUE(UnregisterDeviceNotification(ours));
  EXPECT_EQ(mixerClose(ourMixer), MMSYSERR_NOERROR);
}

}  // namespace
