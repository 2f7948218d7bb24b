// The main window's status panel and device list over the configuration DLL stand-in on the booted card:
// an effect written by a page or by another program shows on its indicator, a pulled jack or a disabled
// endpoint shows its panel disabled, an endpoint the board lacks has none, and a click on a default mark
// makes that endpoint the system's default device.
#include <gtest/gtest.h>

#include <string>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "outside/setwright/setwright_test_hooks.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/status_panel_handler.h"
#include "panel/shell/tests/main_window_fixture.h"
#include "panel/shell/tests/shell_test_support.h"
#include "platform/gui/gdi/display.h"
#include "platform/hw/codec_description.h"
#include "platform/kernel/hal.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/endpoint_states.h"

namespace {

using shell_dialog_test::Settle;

constexpr char16_t kDllPath[] = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";
// Lies within the pins 0x10 to 0x1F that SetUpCard plugs, so the headphone starts out present and
// a test can pull it.
constexpr UCHAR kHeadphonePin = 0x18;

// A test first calls Boot with a board, then Open. Boot stores the board name before it runs the
// base preparation, because MakeMachine, which overrides a step of the base fixture, builds the
// card's codec file path from that name.
class PanelOnCardTest : public main_window_test::MainWindowTest {
 protected:
  void Boot(const char* board) {
    board_ = board;
    SetUpCard();
  }
  void MakeMachine() override {
    core_test::MachineSetup setup;
    setup.codecFile = sim::hw::CodecDescriptionPath(board_);
    card_ = wave_test::BootWithRecordedFilters(setup);
    // A fatal assertion leaves just this function, not the test, so SetUpCard has to check for the
    // failure itself.
    ASSERT_NE(card_, nullptr);
  }
  void SetUp() override {}  // each test boots its board
  void SetUpCard() {
    MainWindowTest::SetUp();
    // Without this return a failed boot would go on to dereference a null card below.
    if (HasFatalFailure()) return;
    // Every jack plugged, and the system watching them.
    for (UCHAR pin = 0x10; pin < 0x20; ++pin) card_->Codec().SetJackPresence(pin, true);
    // The system keeps a pointer into the card from here on, which is why TearDown clears it
    // before the card is destroyed.
    sim::SetJackSenseSource(&card_->Hardware());
    // The DLL has to be in place before the instance is created, and the devices are enumerated
    // before the application gets the instance, so that the window opened later finds them.
    shell_test::InstallFile(kDllPath, RV_SETWRIGHT_DLL);
    instance_ = CDriverInstance::GetInstance();
    ASSERT_NE(instance_->Module(), nullptr);
    instance_->EnumerateDevices();
    app_->m_pDriverInstance = instance_;
  }
  void TearDown() override {
    // A test whose boot failed has no card, and the steps below dereference it.
    if (!card_) return;
    MainWindowTest::TearDown();
    sim::SetCurrentMachineDirectory(&card_->Directory());
    // Must come before the reset, or the system would be left with a pointer to destroyed
    // hardware.
    sim::SetJackSenseSource(nullptr);
    card_.reset();
    // The recorded filters are kept outside the fixture, so they are cleared here, both for the
    // next test and so that they are gone before the leak check.
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    // Comes last, since anything still held by the window, the card or the filters would be
    // reported as a leak.
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  // Releases the instance and drops both remaining pointers to it, the fixture's and the
  // application's, so that neither can be used afterwards.
  void BeforeProcessEnds() override {
    if (CDriverInstance* instance = CDriverInstance::PeekInstance()) instance->Release();
    instance_ = nullptr;
    app_->m_pDriverInstance = nullptr;
  }

  // Null when the element is missing, is not a skin control, or has a handler of another type; a
  // cast from null stays null, so one check is enough. Tests assert on the result before using it.
  CPanelStatusHandler* Status() {
    auto* control = dynamic_cast<CxSkinCtrl*>(Element(u"PanelStatus"));
    return control ? dynamic_cast<CPanelStatusHandler*>(control->GetHandler()) : nullptr;
  }
  // A missing element counts as not visible, so a false result does not prove that the element
  // exists. Tests that expect something to disappear first assert that it was there.
  bool Visible(const std::u16string& name) {
    CLayerWnd* element = Element(name);
    return element && element->IsVisible();
  }
  // A missing element counts as disabled here too, which is why the jack test also checks that the
  // disabled panel is still visible.
  bool Enabled(const std::u16string& name) {
    CLayerWnd* element = Element(name);
    return element && element->IsEnabled(FALSE);
  }
  // The colour at the middle of an element in the window as shown.
  uint32_t ShownAt(const std::u16string& name, int dx = 0) {
    // The window is repainted and settled first; otherwise the image could still show the state
    // before the last change.
    window_->GetRoot().Invalidate(TRUE);
    Settle();
    const sim::gui::Image shown = sim::gui::WindowImage(window_->m_hWnd);
    RECT r{};
    Element(name)->GetHostRect(&r);
    // The offset moves the sample sideways from the centre: for an element from 10 to 30 and an
    // offset of -8, the pixel is taken at 12.
    return shown.At((r.left + r.right) / 2 + dx, (r.top + r.bottom) / 2);
  }
  // Another program's write of a switch, through the stand-in.
  void ExternalSet(int code, const char16_t* key, int32_t value) {
    using ExternalSetFn = int (*)(SetwrightDeviceId, const WCHAR*, const void*, const void*);
    // The function is looked up in the loaded DLL, so the write goes past the driver instance and
    // the panel is not told about it directly.
    auto set = reinterpret_cast<ExternalSetFn>(GetProcAddress(instance_->Module(), "SetwrightTest_ExternalSet"));
    ASSERT_NE(set, nullptr);
    DeviceId id{};
    instance_->GetDeviceIdOfEndpoint(code, &id);
    // Copies the fields one by one from the panel's own identifier type into the one that the
    // DLL's interface declares.
    SetwrightDeviceId target{id.DeviceNumber, id.EndpointCode, id.DataFlow, id.State};
    ASSERT_EQ(set(target, key, &value, nullptr), 0);
  }
  // Advances simulated time until the condition holds, and gives false if the limit passes first.
  bool WaitFor(const std::function<bool()>& done, int ms) { return sim::RunUntil(done, sim::Ms(ms)); }

  const char* board_ = "ref_a_codec_a";
  std::unique_ptr<core_test::CoreMachine> card_;
  CDriverInstance* instance_ = nullptr;
};

TEST_F(PanelOnCardTest, AnEqualiserSwitchFromAPageOrAnotherProgramReachesItsIndicator) {
  Boot("ref_a_codec_a");
  Open();
  // The stand-in's first look, against which it finds another program's changes.
  sim::RunFor(sim::Ms(600));
  ASSERT_NE(Status(), nullptr);
  ASSERT_TRUE(Visible(u"EQ"));
  ASSERT_FALSE(Enabled(u"EQ"));
  // Taken while the indicator is disabled, as the reference that the enabled colour must differ
  // from.
  const uint32_t off = ShownAt(u"EQ", -8);

  const int32_t on = 1;
  ASSERT_EQ(instance_->SetPropertyOnEndpoint(1, u"Enable_EQ_GFX", &on, kValueSwitch, 4, nullptr, 0, 0), 0);
  // The write alone is not what tells the window: the page's report is made by hand here, and the
  // indicator follows at once, with no time having to pass.
  window_->GetMainHandler()->OnPropertyChanged(u"Enable_EQ_GFX", TRUE);
  EXPECT_TRUE(Enabled(u"EQ"));
  EXPECT_NE(ShownAt(u"EQ", -8), off);
  EXPECT_FALSE(Status()->IsStale());

  ExternalSet(1, u"Enable_EQ_GFX", 0);
  EXPECT_TRUE(Status()->IsStale());
  // Right after the foreign write the panel knows it is stale but still shows the old state; the
  // indicator changes with the later refresh.
  EXPECT_TRUE(Enabled(u"EQ"));
  // The stand-in notices within 500 ms; the window's next 500 ms check refreshes the panel.
  EXPECT_TRUE(WaitFor([&] { return !Enabled(u"EQ"); }, 1000));
  EXPECT_FALSE(Status()->IsStale());
}

TEST_F(PanelOnCardTest, APulledJackOrADisabledEndpointShowsItsPanelDisabled) {
  Boot("ref_a_codec_a");
  Open();
  ASSERT_TRUE(Visible(u"PanelHeadPhone"));
  ASSERT_TRUE(Enabled(u"PanelHeadPhone"));
  const uint32_t plugged = ShownAt(u"MenuHeadPhone");

  // A pulled jack disables the panel but does not hide it, and the menu button is drawn in another
  // colour. Plugging it in again must bring back exactly the first colour.
  card_->Codec().SetJackPresence(kHeadphonePin, false);
  EXPECT_TRUE(WaitFor([&] { return !Enabled(u"PanelHeadPhone"); }, 1000));
  EXPECT_TRUE(Visible(u"PanelHeadPhone"));
  EXPECT_NE(ShownAt(u"MenuHeadPhone"), plugged);

  card_->Codec().SetJackPresence(kHeadphonePin, true);
  EXPECT_TRUE(WaitFor([&] { return Enabled(u"PanelHeadPhone"); }, 1000));
  EXPECT_EQ(ShownAt(u"MenuHeadPhone"), plugged);

  sim::SystemEndpoint headphone;
  // Looks the endpoint up by kind 7, the same kind the system reports as its default after the
  // click on DefaultHeadPhone in the last test.
  for (const sim::SystemEndpoint& e : sim::ListSystemEndpoints(false))
    if (e.kind == 7) headphone = e;
  // The jack is plugged again at this point, so the disabled endpoint alone accounts for the
  // change.
  sim::SetSystemEndpointDisabled(headphone.deviceId, true);
  EXPECT_TRUE(WaitFor([&] { return !Enabled(u"PanelHeadPhone"); }, 1000));
  EXPECT_TRUE(Visible(u"PanelHeadPhone"));
  sim::SetSystemEndpointDisabled(headphone.deviceId, false);
  EXPECT_TRUE(WaitFor([&] { return Enabled(u"PanelHeadPhone"); }, 1000));
}

TEST_F(PanelOnCardTest, AnEndpointTheBoardLacksHasNoPanel) {
  Boot("headset_codec_c");
  Open();
  // The visible speaker panel shows that the list was built, so the missing line-in panel is not
  // merely the result of an empty list.
  EXPECT_TRUE(Visible(u"PanelSpeaker"));
  EXPECT_FALSE(Visible(u"PanelLineIn"));
}

TEST_F(PanelOnCardTest, TheHeadphoneMarkMakesItTheSystemsDefaultAndOpensItsPage) {
  Boot("ref_a_codec_a");
  // The page must exist before the click, since the test expects it to become the current page.
  // The file name is "apo" followed by the page name.
  PutSkinFile(u"apoHeadPhoneVol.rvl",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Canvas Name=\"HeadPhoneVol\" Width=\"200\" Height=\"100\"/>");
  Open();
  ClickElement(u"DefaultHeadPhone");
  sim::SystemEndpoint chosen;
  // Asks the system rather than the panel, so the click is shown to have taken effect outside the
  // window's own state.
  ASSERT_TRUE(sim::DefaultSystemEndpoint(false, &chosen));
  EXPECT_EQ(chosen.kind, 7u);
  EXPECT_TRUE(Button(u"MenuHeadPhone")->GetCheck());
  EXPECT_TRUE(Button(u"DefaultHeadPhone")->GetCheck());
  EXPECT_FALSE(Button(u"DefaultSpeakers")->GetCheck());
  EXPECT_EQ(window_->GetMainHandler()->GetCurrentPageName(), u"HeadPhoneVol");
  auto* method = dynamic_cast<CxSkinCtrl*>(Element(u"Render_Method"));
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->GetText(), u"HeadPhone");
}

}  // namespace
