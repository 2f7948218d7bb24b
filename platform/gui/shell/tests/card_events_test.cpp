// A booted card as windows hear of it: its audio interfaces come and go with its start and removal, and
// a client's volume set reaches the window of an open mixer.
#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/device_notification.h"
#include "platform/gui/mixer.h"
#include "platform/gui/tests/gui_test_support.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/tests/test_driver.h"

namespace {

using gui_test::MakeWindow;

// Boots a simulated audio card beside a traced window and checks which messages reach that window.
// Each test registers the window or opens a mixer on it, changes the card, then pumps, because the
// notices are read from the window's trace after queued messages have run. The fixture creates the
// window before the machine and destroys the machine first.
class CardEventsTest : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    window_ = MakeWindow(WS_POPUP, 0, RECT{0, 0, 100, 100});
    machine_ = std::make_unique<pctest::Machine>();
  }
  void TearDown() override {
    // The machine must be gone before the pool report, or memory it still holds would count as a
    // leak.
    machine_.reset();
    DestroyWindow(window_);
    EXPECT_EQ(sim::PoolLeakReport(), "");
    GuiTest::TearDown();
  }
  HWND window_ = nullptr;
  std::unique_ptr<pctest::Machine> machine_;
};

TEST_F(CardEventsTest, StartAndRemovalOfTheCardAreHeardOncePerAudioInterface) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = KSCATEGORY_AUDIO;
  HDEVNOTIFY registration = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_TRUE(registration);
  ASSERT_EQ(machine_->Node().Boot(), STATUS_SUCCESS);
  sim::gui::Pump();
  EXPECT_EQ(gui_test::Traced(window_, {WM_DEVICECHANGE}).size(), 2u) << "the wave and the topology filter";
  ASSERT_EQ(machine_->Node().Remove(), STATUS_SUCCESS);
  sim::gui::Pump();
  // The trace keeps growing, so this holds the two arrivals from the boot followed by the two
  // removals.
  const auto heard = gui_test::Traced(window_, {WM_DEVICECHANGE});
  ASSERT_EQ(heard.size(), 4u);
  for (size_t i = 0; i < heard.size(); ++i)
    EXPECT_EQ(heard[i].wParam, i < 2 ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE) << i;
  EXPECT_TRUE(UnregisterDeviceNotification(registration));
}

TEST_F(CardEventsTest, AClientsVolumeSetReachesTheMixersWindow) {
  ASSERT_EQ(machine_->Node().Boot(), STATUS_SUCCESS);
  ASSERT_EQ(mixerGetNumDevs(), 1u);
  HMIXER mixer = nullptr;
  ASSERT_EQ(mixerOpen(&mixer, 0, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  {
    pctest::UserClient client;
    HANDLE filter = client.OpenFilter(KSCATEGORY_RENDER, u"Wave");
    ASSERT_TRUE(filter);
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    // The topology flag marks the request as addressed to a node in the filter, which NodeId then
    // names.
    request.NodeProperty.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                     KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeProperty.NodeId = pctest::kVolumeNode;
    // Volume levels count in 1/65536 dB, so -0x60000 is -6 dB.
    LONG level = -0x60000;
    ASSERT_EQ(client.Property(filter, &request, sizeof request, &level, sizeof level), STATUS_SUCCESS);
    client.Close(filter);
  }
  sim::gui::Pump();
  const auto changes = gui_test::Traced(window_, {MM_MIXM_CONTROL_CHANGE});
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].wParam, reinterpret_cast<WPARAM>(mixer));
  // The control's id in the message is the number of the volume node that was set.
  EXPECT_EQ(changes[0].lParam, LPARAM(pctest::kVolumeNode));
  EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
  ASSERT_EQ(machine_->Node().Remove(), STATUS_SUCCESS);
  EXPECT_EQ(mixerGetNumDevs(), 0u);
}

}  // namespace
