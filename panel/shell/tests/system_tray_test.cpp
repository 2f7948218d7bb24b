// The tray icon over the installed skin with a programmed driver instance: the icon follows the SystemTray
// setting and the exit, a left click opens the volume pop-up against the icon at each taskbar edge, a
// double click brings the main window back, the pop-up's mute and slider act on the three outputs, the
// menu's items do what they name, and the icon's rectangle is found through the taskbar's accessible tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/shell/system_tray.h"
#include "panel/shell/system_tray_handler.h"
#include "panel/shell/tests/fake_driver_instance.h"
#include "panel/shell/tests/shell_dialog_fixture.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_menu.h"
#include "panel/ui/controls/skin_menu_item.h"
#include "panel/ui/controls/intelli_tip.h"
#include "panel/ui/controls/skin_slider.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/input.h"
#include "platform/gui/shell/taskbar.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/window.h"
#include "platform/win32/shell.h"
#include "platform/win32/system_info.h"

namespace {

using shell_dialog_test::FindByName;
using shell_dialog_test::Settle;
using sim::gui::TaskbarEdge;

// The codes by which the driver instance addresses the three outputs; the fake keeps its values
// under the same codes.
constexpr int kSpeaker = 1;
constexpr int kHeadPhone = 7;
constexpr int kSpdifOut = 4;
// The order matters: the volume cases index their before and after arrays, and their unreadable
// output, by position here. Index 1 is the headphone.
constexpr int kOutputs[] = {kSpeaker, kHeadPhone, kSpdifOut};

// Names parameterised cases by position, Case0, Case1 and so on, for parameter types without a
// readable text of their own.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return "Case" + std::to_string(info.index);
  }
};

// Integer division rounds an odd size down, which still lands inside the rectangle: from 10 to 15
// the centre is 12.
POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The main window's commands, as they arrive.
std::vector<WPARAM> g_commands;
// The window procedure that RecordMainCommands replaced; the recorder hands every message on to
// it.
WNDPROC g_mainProc = nullptr;
// Notes the command number from the low word of wParam and then lets the window act as usual, so
// recording does not change what the program does.
LRESULT RecordCommands(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) g_commands.push_back(LOWORD(wParam));
  return CallWindowProcW(g_mainProc, window, message, wParam, lParam);
}

// Runs the real main dialog modally on a thread of its own against a fake driver. The test's
// thread plays the user: it injects clicks or posts commands, calls Settle so the dialog can work
// through them, and then looks at icon, pop-up, menu and driver. Settings and driver values that
// the start should see must be set before Open.
class SystemTrayTest : public shell_dialog_test::ShellDialogTest {
 protected:
  void SetUp() override {
    ShellDialogTest::SetUp();
    app_->m_pDriverInstance = &driver_;
    // The bottom edge is the default; a test that wants another one moves the taskbar afterwards.
    sim::gui::ShowTaskbar(TaskbarEdge::Bottom);
    g_commands.clear();
  }
  void TearDown() override {
    // Tests that ended the program themselves have no window left here. For the others the exit
    // command ends the modal loop, so that the thread can finish.
    if (ui_ && window_ && window_->m_hWnd) {
      ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExit, 0);
      Settle();
    }
    ui_.Stop();
    // The application points at the fixture's own window again before the dialog is freed, so it
    // is not left with a pointer to a deleted object.
    app_->m_pMainDlg = &mainWindow_;
    window_.reset();
    sim::gui::RemoveTaskbar();
    // The refusal is simulator state and would otherwise keep the icon from later tests.
    sim::gui::SetNotifyIconRefusal(false);
    ShellDialogTest::TearDown();
  }

  // The application learns of the dialog before its thread starts, because code running inside
  // DoModal looks the main window up there. DoModal blocks that thread until the program exits.
  void Open() {
    window_ = std::make_unique<CSungladeDlg>();
    app_->m_pMainDlg = window_.get();
    StartUi([this] { result_ = window_->DoModal(); });
    Settle();
  }
  CSystemTray* Tray() { return window_->GetSystemTray(); }
  // Each caller expects exactly one icon. With none, the check fails and an empty rectangle is
  // returned, so the test carries on without reading past the list.
  RECT IconButton() {
    const auto icons = sim::gui::NotifyIcons();
    EXPECT_EQ(icons.size(), 1u);
    return icons.empty() ? RECT{} : icons[0].button;
  }
  void ClickIcon(sim::gui::MouseButton button = sim::gui::MouseButton::Left) {
    const POINT p = Centre(IconButton());
    sim::gui::InjectClick(p.x, p.y, button);
    Settle();
  }
  // A left click on the icon and the pop-up's delay.
  CxSkinDialog* OpenPopup() {
    ClickIcon();
    // The pop-up waits for its delay so that a second click can still turn the first into a double
    // click; 50 ms are added to be past it.
    sim::RunFor(sim::Ms(kTrayPopupDelayMs + 50));
    // Null when no pop-up came up, which the test with missing markup relies on.
    return Tray() ? Tray()->GetPopup() : nullptr;
  }
  // The menu opens on the right click itself, so no delay is waited for here.
  CxSkinMenu* OpenMenu() {
    ClickIcon(sim::gui::MouseButton::Right);
    return Tray() ? Tray()->GetMenu() : nullptr;
  }
  // Clicks the item with the mouse instead of calling its handler, so the menu's own hit testing
  // takes part. The menu may be gone afterwards, and the function returns without touching it
  // again.
  void ChooseItem(CxSkinMenu* menu, const std::u16string& name) {
    for (int i = 0; i < menu->GetItemCount(); ++i)
      if (menu->Item(i)->GetName() == name) {
        RECT item{}, window{};
        menu->Item(i)->GetRect(&item);
        ::GetWindowRect(menu->m_hWnd, &window);
        // The item's rectangle is relative to the menu window. An item from (0, 20) to (100, 40)
        // in a menu at (500, 300) is clicked at (550, 330).
        const POINT p = Centre(item);
        sim::gui::InjectClick(window.left + p.x, window.top + p.y);
        Settle();
        return;
      }
    ADD_FAILURE() << "no item " << std::string(name.begin(), name.end());
  }
  // Needs an open main window. It puts the recorder in front of the window's procedure and keeps
  // the old one for passing messages on.
  void RecordMainCommands() {
    g_mainProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window_->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordCommands)));
  }
  static bool Has(const std::vector<WPARAM>& commands, WPARAM command) {
    for (WPARAM c : commands)
      if (c == command) return true;
    return false;
  }

  shell_test::FakeDriverInstance driver_;
  std::unique_ptr<CSungladeDlg> window_;
  INT_PTR result_ = 0;
};

// Turning the setting off removes the icon and turning it on brings it back with the same tip; the
// program's exit removes it for good.
TEST_F(SystemTrayTest, TheIconFollowsTheSettingAndGoesAtTheExit) {
  // Written straight into the field, so that the start finds the setting and nothing reacts to a
  // change.
  settings_->SystemTray = 1;
  Open();
  auto icons = sim::gui::NotifyIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].id, kTrayIconId);
  EXPECT_EQ(icons[0].tip, u"Orlo Tessary");
  // The callback number comes from a registered message, so it is looked up by its name and not
  // compared with a constant.
  EXPECT_EQ(icons[0].callbackMessage, RegisterWindowMessageW(u"Sunglade tray notification"));
  ASSERT_NE(window_->GetTrayImage(), nullptr);
  EXPECT_TRUE(window_->GetTrayImage()->module.empty()) << "the skin's icon file, not the program's resource";
  EXPECT_EQ(icons[0].image.width, window_->GetTrayImage()->width);
  EXPECT_EQ(icons[0].image.argb, window_->GetTrayImage()->argb);

  settings_->SetSystemTray(FALSE);
  EXPECT_TRUE(sim::gui::NotifyIcons().empty());
  EXPECT_TRUE(Tray()->IsHidden());
  settings_->SetSystemTray(TRUE);
  ASSERT_EQ(sim::gui::NotifyIcons().size(), 1u);
  EXPECT_EQ(sim::gui::NotifyIcons()[0].tip, u"Orlo Tessary");

  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdExit, 0);
  Settle();
  // Waits for the dialog's thread to end, so the check below sees the state after the whole stop.
  JoinUi();
  EXPECT_TRUE(sim::gui::NotifyIcons().empty());
}

// A refused icon must not end the program. The tray object exists but counts as not added, and a
// later change of the setting does not try to add it again.
TEST_F(SystemTrayTest, WhenTheShellRefusesTheIconTheProgramRunsWithoutOne) {
  sim::gui::SetNotifyIconRefusal(true);
  settings_->SystemTray = 1;
  Open();
  ASSERT_TRUE(::IsWindow(window_->m_hWnd));
  ASSERT_NE(Tray(), nullptr);
  EXPECT_FALSE(Tray()->IsAdded());
  sim::gui::SetNotifyIconRefusal(false);
  settings_->SetSystemTray(FALSE);
  settings_->SetSystemTray(TRUE);
  EXPECT_TRUE(sim::gui::NotifyIcons().empty()) << "hide and show do nothing for an icon never added";
  EXPECT_TRUE(::IsWindowVisible(window_->m_hWnd));
}

struct PlacementCase {
  // The taskbar's real edge is set in the simulator; expectedEdge is what the tray reports for it.
  TaskbarEdge edge;
  int expectedEdge;
  int held;  // -1 left edge held at 1, 1 right edge held at the screen width minus 1, 0 centred on the icon
};
struct EdgeName {
  std::string operator()(const ::testing::TestParamInfo<PlacementCase>& info) const {
    // Read by the position of the case, so this list must keep the order of the cases in the
    // instantiation below.
    static const char* names[] = {"Bottom", "Top", "Left", "Right"};
    return names[info.index];
  }
};
class SystemTrayPlacementTest : public SystemTrayTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(SystemTrayPlacementTest, ThePopupOpensAfterItsDelayAgainstTheIconInsideTheScreen) {
  const PlacementCase& c = GetParam();
  // Moved before Open, so the tray starts with the taskbar already at its final edge.
  sim::gui::ShowTaskbar(c.edge);
  Open();
  ClickIcon();
  // Checked on both sides of the delay: nothing 200 ms after the click, the pop-up there another
  // 150 ms later.
  sim::RunFor(sim::Ms(200));
  EXPECT_EQ(Tray()->GetPopup(), nullptr) << "not before its delay";
  sim::RunFor(sim::Ms(150));
  CxSkinDialog* popup = Tray()->GetPopup();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(::IsWindowVisible(popup->m_hWnd));
  EXPECT_EQ(Tray()->GetEdge(), c.expectedEdge);

  const RECT icon = IconButton();
  RECT r{};
  ::GetWindowRect(popup->m_hWnd, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  const int screen = ::GetSystemMetrics(SM_CXSCREEN);
  // Centred on the icon: with an icon from 1000 to 1024 and a pop-up 200 wide, left is 1012 - 100
  // = 912.
  const int centred = (icon.left + icon.right) / 2 - width / 2;
  // At the side edges a centred pop-up would leave the screen, so it is held one pixel inside. On
  // a screen 1024 wide, a pop-up of 200 held at the right starts at 1024 - 1 - 200 = 823.
  EXPECT_EQ(r.left, c.held < 0 ? 1 : c.held > 0 ? screen - 1 - width : centred);
  // A gap of two pixels separates pop-up and icon. The pop-up hangs below the icon with the
  // taskbar at the top and stands above it in the other three cases.
  if (c.edge == TaskbarEdge::Top)
    EXPECT_EQ(r.top, icon.bottom + 2);
  else
    EXPECT_EQ(r.top, icon.top - 2 - height);
}

INSTANTIATE_TEST_SUITE_P(Edges, SystemTrayPlacementTest,
                         ::testing::Values(PlacementCase{TaskbarEdge::Bottom, kTrayEdgeBottom, 0},
                                           PlacementCase{TaskbarEdge::Top, kTrayEdgeTop, 0},
                                           PlacementCase{TaskbarEdge::Left, kTrayEdgeLeft, -1},
                                           PlacementCase{TaskbarEdge::Right, kTrayEdgeRight, 1}),
                         EdgeName());

// The first click of the pair must not leave a pending pop-up behind, so the test waits past the
// delay before it looks.
TEST_F(SystemTrayTest, ADoubleClickOpensNoPopupAndBringsTheMainWindowBack) {
  Open();
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdHideToTray, 0);
  Settle();
  // Makes sure the window was really hidden; otherwise its being visible later would prove
  // nothing.
  ASSERT_FALSE(::IsWindowVisible(window_->m_hWnd));
  const POINT p = Centre(IconButton());
  sim::gui::InjectDoubleClick(p.x, p.y);
  sim::RunFor(sim::Ms(kTrayPopupDelayMs + 100));
  EXPECT_EQ(Tray()->GetPopup(), nullptr);
  EXPECT_TRUE(::IsWindowVisible(window_->m_hWnd));
  EXPECT_EQ(::GetForegroundWindow(), window_->m_hWnd);
}

// The window is restored between the two halves so that the second minimise is a real change
// again.
TEST_F(SystemTrayTest, MinimisingTheMainWindowClosesPopupAndMenu) {
  Open();
  ASSERT_NE(OpenPopup(), nullptr);
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdMinimize, 0);
  Settle();
  EXPECT_EQ(Tray()->GetPopup(), nullptr);
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdRestore, 0);
  Settle();
  ASSERT_NE(OpenMenu(), nullptr);
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdMinimize, 0);
  Settle();
  EXPECT_EQ(Tray()->GetMenu(), nullptr);
}

// Volumes run from 0 to 1 in the order of kOutputs; the slider shows the same range as 0 to 100.
struct VolumeCase {
  float before[3];
  int unreadable;  // index into the outputs, or -1
  float after[3];
};
class SystemTrayVolumeTest : public SystemTrayTest, public ::testing::WithParamInterface<VolumeCase> {};

// The slider stands at the loudest output, 0.8 giving 80. Dragging it to 100 adds 0.2 to every
// readable output, so 0.8, 0.5 and 0.2 become 1.0, 0.7 and 0.4.
TEST_P(SystemTrayVolumeTest, TheSliderMovesTheOutputsTogetherKeepingTheirDifferences) {
  const VolumeCase& c = GetParam();
  // Set before Open, so that the first reading already finds these values.
  for (int i = 0; i < 3; ++i) driver_.SetFloat(kOutputs[i], u"VolumeScalarControl", c.before[i]);
  if (c.unreadable >= 0) driver_.FailReads(kOutputs[c.unreadable], u"VolumeScalarControl");
  Open();
  CxSkinDialog* popup = OpenPopup();
  ASSERT_NE(popup, nullptr);
  auto* slider = dynamic_cast<CxSkinSlider*>(FindByName(&popup->GetRoot(), u"SpeakerVol"));
  ASSERT_NE(slider, nullptr);
  EXPECT_NEAR(slider->GetPos(), 80.0f, 0.01f);
  shell_dialog_test::DragThumbTo(popup->m_hWnd, slider, 100.0f, 80);
  // The expected volumes hold just for a full drag to 100, so a drag that fell short stops the
  // test here.
  ASSERT_NEAR(slider->GetPos(), 100.0f, 0.01f);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(driver_.GetFloat(kOutputs[i], u"VolumeScalarControl"), c.after[i], 1e-4) << kOutputs[i];
  // The main window's volume slider, not the speaker volume page of the same name.
  auto* mainSlider = shell_dialog_test::FindByNameAs<CxSkinSlider>(&window_->GetRoot(), u"SpeakerVol");
  ASSERT_NE(mainSlider, nullptr);
  EXPECT_NEAR(mainSlider->GetPos(), 100.0f, 0.01f) << "the main window follows";
}

INSTANTIATE_TEST_SUITE_P(Drags, SystemTrayVolumeTest,
                         ::testing::Values(VolumeCase{{0.8f, 0.5f, 0.2f}, -1, {1.0f, 0.7f, 0.4f}},
                                           // an output whose volume cannot be read is not written
                                           VolumeCase{{0.8f, 0.5f, 0.2f}, 1, {1.0f, 0.5f, 0.4f}}),
                         CaseName());

// The speaker's mute before the click, whether the button then looks pressed, and the value all
// outputs should have after the click.
struct MuteCase {
  int speaker;
  bool shownChecked;
  int after;
};
class SystemTrayMuteTest : public SystemTrayTest, public ::testing::WithParamInterface<MuteCase> {};

// With the other two unreadable, the button follows the speaker. A click writes the opposite of
// what is shown to all three, so speaker 0 ends as 1, 1, 1. Unlike the volume, mute is also
// written to outputs that could not be read.
TEST_P(SystemTrayMuteTest, WithoutHeadphoneAndSpdifTheMuteButtonShowsTheSpeakerAlone) {
  const MuteCase& c = GetParam();
  driver_.Set(kSpeaker, u"MuteControl", c.speaker);
  driver_.FailReads(kHeadPhone, u"MuteControl");
  driver_.FailReads(kSpdifOut, u"MuteControl");
  Open();
  CxSkinDialog* popup = OpenPopup();
  ASSERT_NE(popup, nullptr);
  auto* mute = dynamic_cast<CxSkinButton*>(FindByName(&popup->GetRoot(), u"SpeakerMute"));
  ASSERT_NE(mute, nullptr);
  EXPECT_EQ(mute->GetCheck() != FALSE, c.shownChecked);
  RECT r{};
  // The button's rectangle is in the pop-up's client coordinates, while injected clicks take
  // screen coordinates.
  mute->GetHostRect(&r);
  POINT p = Centre(r);
  ::ClientToScreen(popup->m_hWnd, &p);
  sim::gui::InjectClick(p.x, p.y);
  Settle();
  for (int code : kOutputs) EXPECT_EQ(driver_.Get(code, u"MuteControl"), c.after) << code;
  auto* mainMute = dynamic_cast<CxSkinButton*>(FindByName(&window_->GetRoot(), u"SpeakerMute"));
  ASSERT_NE(mainMute, nullptr);
  EXPECT_EQ(mainMute->GetCheck() != FALSE, c.after == 1) << "the main window follows";
}

INSTANTIATE_TEST_SUITE_P(Speaker, SystemTrayMuteTest,
                         ::testing::Values(MuteCase{0, false, 1}, MuteCase{1, true, 0}), CaseName());

// Both rounds use the same running program, so the menu must ask for ASIO support each time it
// opens and not once at the start.
TEST_F(SystemTrayTest, TheAsioItemIsOnlyThereWhenTheDeviceHasAsio) {
  for (int asio : {0, 1}) {
    driver_.asioSupported = asio;
    if (!window_) Open();
    CxSkinMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    std::vector<std::u16string> names;
    for (int i = 0; i < menu->GetItemCount(); ++i) names.push_back(menu->Item(i)->GetName());
    std::vector<std::u16string> expected = {u"OpenMainWnd", u"VolumeControl", u"WindowMediaPlayer",
                                            u"SoundRecorder", u"MultimediaProperties"};
    // The item's place is between the multimedia properties and the settings; the list is compared
    // as a whole, so order counts too.
    if (asio) expected.push_back(u"ASIO");
    expected.insert(expected.end(), {u"Settings", u"AppClose"});
    EXPECT_EQ(names, expected) << asio;
    if (asio) {
      ChooseItem(menu, u"ASIO");
      EXPECT_EQ(driver_.asioPanels.load(), 1);
    }
  }
}

// The value tip sits partly above the pop-up's top edge; the screen shows all of it, not a sliver.
TEST_F(SystemTrayTest, TheValueTipOfADragShowsWholeAboveThePopup) {
  // All outputs at one half put the thumb in the middle, with room to drag it to the right.
  for (int output : kOutputs) driver_.SetFloat(output, u"VolumeScalarControl", 0.5f);
  Open();
  CxSkinDialog* popup = OpenPopup();
  ASSERT_NE(popup, nullptr);
  auto* slider = dynamic_cast<CxSkinSlider*>(FindByName(&popup->GetRoot(), u"SpeakerVol"));
  ASSERT_NE(slider, nullptr);
  POINT p = layer_test::ThumbScreenCentreOf(popup->m_hWnd, slider);
  sim::gui::InjectMouseMove(p.x, p.y);
  // The button stays down through all the checks, because the tip belongs to a drag in progress.
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
  // Small single steps, as a hand would make them, move the thumb ten pixels to the right.
  for (int step = 0; step < 10; ++step) sim::gui::InjectMouseMove(++p.x, p.y);
  Settle();
  ASSERT_NE(slider->GetValueTip(), nullptr);
  const HWND tip = slider->GetValueTip()->m_hWnd;
  ASSERT_TRUE(::IsWindowVisible(tip));
  RECT tipRect{}, popupRect{};
  ::GetWindowRect(tip, &tipRect);
  ::GetWindowRect(popup->m_hWnd, &popupRect);
  // These two make sure the tip really crosses the pop-up's upper edge; a tip wholly above or
  // inside would not test the overlap.
  ASSERT_LT(tipRect.top, popupRect.top);
  ASSERT_GT(tipRect.bottom, popupRect.top);
  const sim::gui::Image shown = sim::gui::Crop(sim::gui::DesktopSnapshot(), tipRect);
  // The piece of the screen under the tip must equal the tip's own picture, so nothing may cover
  // or clip any part of it.
  EXPECT_EQ(shown.argb, sim::gui::WindowImage(tip).argb);
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
  Settle();
}

// The main window's transparency setting is the main window's: the tray's pop-up and menu stay opaque.
TEST_F(SystemTrayTest, ThePopupAndTheMenuTakeNoTransparencySetting) {
  settings_->UITransparent = 50;
  Open();
  // Shows that the setting did reach the main window; without this the zeros below would prove
  // nothing.
  ASSERT_EQ(window_->GetTransparency(), 50);
  CxSkinDialog* popup = OpenPopup();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->GetTransparency(), 0);
  CxSkinMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->GetTransparency(), 0);
}

TEST_F(SystemTrayTest, MenuItemsOpenTheSettingsDialogAndTheVolumeTool) {
  // The version is fixed because the choice of the volume tool may not depend on the machine's
  // default; on this one it is sndvol.exe.
  sim::SetWindowsNtVersion(NTDDI_WIN7);
  Open();
  RecordMainCommands();
  ChooseItem(OpenMenu(), u"Settings");
  EXPECT_TRUE(Has(g_commands, kCmdOpenSettings));
  Settle();
  // The main window opens its settings dialog, once.
  ASSERT_EQ(window_->GetChildDialogs().size(), 1u);
  CUIDialog* settings = window_->GetChildDialogs().back();
  EXPECT_EQ(settings->GetDialogName(), u"Dialog_AppSetting");
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdOpenSettings, 0);
  Settle();
  EXPECT_EQ(window_->GetChildDialogs().size(), 1u) << "an open settings dialog is not opened again";
  ::PostMessageW(settings->m_hWnd, WM_COMMAND, IDCANCEL, 0);
  Settle();
  ASSERT_TRUE(window_->GetChildDialogs().empty());
  // Another dialog open: it is closed, and the settings open on the retry.
  CLayerWnd* info = FindByName(&window_->GetRoot(), u"BtnInfo");
  ASSERT_NE(info, nullptr);
  RECT r{};
  info->GetHostRect(&r);
  POINT p = Centre(r);
  ::ClientToScreen(window_->m_hWnd, &p);
  sim::gui::InjectClick(p.x, p.y);
  Settle();
  ASSERT_EQ(window_->GetChildDialogs().size(), 1u);
  // The dialog in the way must be a different one, or the menu item would merely find the settings
  // already open.
  ASSERT_NE(window_->GetChildDialogs().back()->GetDialogName(), u"Dialog_AppSetting");
  ChooseItem(OpenMenu(), u"Settings");
  // One more round of messages gives the retry time to open the settings after the other dialog
  // has closed.
  Settle();
  ASSERT_EQ(window_->GetChildDialogs().size(), 1u);
  settings = window_->GetChildDialogs().back();
  EXPECT_EQ(settings->GetDialogName(), u"Dialog_AppSetting");
  ::PostMessageW(settings->m_hWnd, WM_COMMAND, IDCANCEL, 0);
  Settle();
  sim::ClearShellExecuteCalls();
  // ShellExecute reports success with a value above 32, so 42 stands for a tool that started and a
  // single call is expected.
  sim::ScriptShellExecuteAnswers({42});
  ChooseItem(OpenMenu(), u"VolumeControl");
  const auto calls = sim::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, u"sndvol.exe");
}

// The window is hidden first, so that restoring it before the exit request is a visible part of
// the sequence.
TEST_F(SystemTrayTest, AppCloseRestoresTheWindowStopsListeningAndEndsTheProgram) {
  Open();
  RecordMainCommands();
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdHideToTray, 0);
  Settle();
  ChooseItem(OpenMenu(), u"AppClose");
  sim::RunFor(sim::Ms(200));
  EXPECT_TRUE(Has(g_commands, kCmdRestore));
  EXPECT_TRUE(Has(g_commands, kCmdExitRequest));
  EXPECT_GE(driver_.listenStops.load(), 1);
  // The handle is the dialog thread's, signalled once DoModal has returned; the limit keeps a
  // program that fails to end from blocking the test.
  EXPECT_EQ(WaitForSingleObject(ui_.Handle(), 2000), WAIT_OBJECT_0) << "the modal run ended";
  EXPECT_TRUE(sim::gui::NotifyIcons().empty());
}

// The taskbar moves while the program is running, so the edge has to be found anew for each menu.
// One pixel of overlap with the icon is allowed.
TEST_F(SystemTrayTest, WithTheTaskbarAtTheTopTheMenuOpensBelowTheIcon) {
  for (TaskbarEdge edge : {TaskbarEdge::Top, TaskbarEdge::Bottom}) {
    sim::gui::ShowTaskbar(edge);
    if (!window_) Open();
    CxSkinMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    const RECT icon = IconButton();
    RECT r{};
    ::GetWindowRect(menu->m_hWnd, &r);
    EXPECT_TRUE(::IsWindowVisible(menu->m_hWnd));
    if (edge == TaskbarEdge::Top) {
      EXPECT_EQ(menu->GetTrackingAlign(), 2);
      EXPECT_GE(r.top, icon.bottom - 1);
    } else {
      EXPECT_EQ(menu->GetTrackingAlign(), 1);
      EXPECT_LE(r.bottom, icon.top + 1);
    }
    ::PostMessageW(Tray()->m_hWnd, kMsgCloseTrayPopups, 0, 0);
    Settle();
  }
}

// The markup is deleted after the start, since pop-up and menu load theirs when they open. Both
// then stay closed and the main window is unaffected.
TEST_F(SystemTrayTest, AMissingMarkupShowsNothing) {
  Open();
  for (const char16_t* file : {u"SystemTrayRClick.rvl", u"SystemTrayLClick.rvl"})
    ASSERT_TRUE(DeleteFileW((app_->m_skinFolder + file).c_str()));
  EXPECT_EQ(OpenMenu(), nullptr);
  EXPECT_EQ(OpenPopup(), nullptr);
  EXPECT_TRUE(::IsWindowVisible(window_->m_hWnd));
}

// Three outcomes: the icon's button is found, it is missing and a box at the cursor stands in, or
// there is no taskbar and the call fails.
TEST_F(SystemTrayTest, TheIconRectangleComesFromTheTaskbarsAccessibleTree) {
  Open();
  const RECT button = IconButton();
  RECT r{};
  int edge = -1;
  ASSERT_TRUE(CSystemTray::GetTrayIconRect(&r, &edge));
  EXPECT_EQ(r.left, button.left);
  EXPECT_EQ(r.top, button.top);
  EXPECT_EQ(r.right, button.right);
  EXPECT_EQ(r.bottom, button.bottom);
  EXPECT_EQ(edge, kTrayEdgeBottom);

  // No button of the product's name: the small box around the cursor.
  settings_->SetSystemTray(FALSE);
  ASSERT_TRUE(sim::gui::NotifyIcons().empty());
  // With the cursor at (300, 200) the substitute box is two pixels wide and high, from (300, 199)
  // to (302, 201), and the call still succeeds.
  sim::gui::InjectMouseMove(300, 200);
  Settle();
  ASSERT_TRUE(CSystemTray::GetTrayIconRect(&r, &edge));
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 199);
  EXPECT_EQ(r.right, 302);
  EXPECT_EQ(r.bottom, 201);

  // No taskbar: FALSE, the previous rectangle kept.
  sim::gui::RemoveTaskbar();
  // Recognisable values, so that any write by the failing call would show.
  const RECT kept{7, 8, 9, 10};
  r = kept;
  edge = 1;
  EXPECT_FALSE(CSystemTray::GetTrayIconRect(&r, &edge));
  EXPECT_EQ(r.left, 7);
  EXPECT_EQ(r.bottom, 10);
  EXPECT_EQ(edge, 1);
}

}  // namespace

