// The main window over the installed skin with a programmed driver instance: it comes up from its markup,
// its quick buttons, mute and master volume act on the three outputs, it follows a change made by another
// program, and a missing or broken markup ends the program without a crash.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "panel/profiles/profile_dialog_handlers.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/device_list_handler.h"
#include "panel/shell/status_panel_handler.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/shell/tests/main_window_fixture.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/controls/skin_slider.h"
#include "platform/d3d9/d3d9.h"
#include "platform/gui/shell/taskbar.h"
#include "platform/gui/window.h"
#include "platform/gui/x11/viewer.h"
#include "platform/testing/private_xvfb.h"
#include "platform/win32/shell.h"

namespace {

using shell_dialog_test::FindByName;

using main_window_test::CaseName;
using shell_dialog_test::Settle;

using main_window_test::MainWindowTest;

// These codes name an output both to the driver instance and in the wParam of the page messages
// posted further down.
constexpr int kSpeaker = 1;
constexpr int kHeadPhone = 7;
constexpr int kSpdifOut = 4;
// The order matters to the slider cases, which pair their volumes with these entries by index; the
// third must stay kSpdifOut, the output that thirdUnreadable makes fail.
constexpr int kOutputs[] = {kSpeaker, kHeadPhone, kSpdifOut};

// Driver features to declare, and the buttons that must then be visible. A button missing from the
// second set must be hidden, so declaring only SpeakerEX shows EnableZU and neither of the other
// two.
struct QuickCase {
  std::set<std::u16string> features;
  std::set<std::u16string> shown;
};
class MainWindowQuickButtonsTest : public MainWindowTest, public ::testing::WithParamInterface<QuickCase> {
 protected:
  void SetUp() override {
    // Set ahead of the base SetUp so that it is in place while the fixture prepares itself; the
    // test body then declares just the features of its case.
    supportAll_ = false;
    MainWindowTest::SetUp();
  }
};

TEST_P(MainWindowQuickButtonsTest, ComesUpTitledFromItsMarkupWithTheSupportedQuickButtons) {
  const QuickCase& c = GetParam();
  {
    // Features and settings go in before Open(), because the test checks what the window makes of
    // them while it comes up.
    for (const std::u16string& f : c.features) driver_.Support(f);
    settings_->UITransparent = 7;
    Open();
    ASSERT_TRUE(::IsWindow(window_->m_hWnd));
    EXPECT_EQ(Title(), u"Orlo Tessary");
    EXPECT_EQ(window_->GetTransparency(), 7);
    for (const char16_t* name : {u"EnableSmartVol", u"EnableZU", u"EnableSoundRadar"}) {
      CLayerWnd* button = Element(name);
      ASSERT_NE(button, nullptr);
      // IsVisible() gives a BOOL, so it is turned into a bool before the comparison. The failure
      // label takes the first eight characters, which is the whole length of the shortest name,
      // EnableZU, and still tells the three apart.
      EXPECT_EQ(button->IsVisible() != FALSE, c.shown.count(name) == 1) << std::string(name, name + 8);
    }
    // The button must exist in the markup and yet stay hidden in both cases, so its absence would
    // fail separately from its being shown.
    CLayerWnd* asio = Element(u"BtnASIO");
    ASSERT_NE(asio, nullptr);
    EXPECT_FALSE(asio->IsVisible());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Features, MainWindowQuickButtonsTest,
    ::testing::Values(QuickCase{{u"SpeakerSVN", u"SpeakerEX", u"SpeakerSoundRadar"},
                                {u"EnableSmartVol", u"EnableZU", u"EnableSoundRadar"}},
                      QuickCase{{u"SpeakerEX"}, {u"EnableZU"}}),
    CaseName());

TEST_F(MainWindowTest, TheWindowCarriesTheApplicationIconAndTheTrayImageOfTheSkin) {
  Open();
  // Its taskbar button has a window menu with a minimise entry.
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(window_->m_hWnd, GWL_STYLE));
  // Comparing the masked style with the whole mask needs both bits; a plain non-zero test would
  // pass with one of them.
  EXPECT_EQ(style & (WS_SYSMENU | WS_MINIMIZEBOX), WS_SYSMENU | WS_MINIMIZEBOX);
  HICON icon = window_->GetAppIcon();
  ASSERT_NE(icon, nullptr);
  // The large icon, the small one and the answer to the drag-icon query must all be the very same
  // handle, not merely equal pictures.
  EXPECT_EQ(window_->GetIcon(TRUE), icon);
  EXPECT_EQ(window_->GetIcon(FALSE), icon);
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(window_->m_hWnd, WM_QUERYDRAGICON, 0, 0)), icon);
  // The skin's icon file, at its own size.
  HICON tray = window_->GetTrayImage();
  ASSERT_NE(tray, nullptr);
  EXPECT_NE(tray, icon);
  EXPECT_EQ(tray->width, 16);
}

// Each click is checked twice: in the values that reached the driver for every output, and in the
// check mark of the button. The second click proves that it is a toggle and not a one-way switch.
TEST_F(MainWindowTest, SmartVolumeTurnsOnAndOffOnAllThreeOutputs) {
  Open();
  ClickElement(u"EnableSmartVol");
  for (int code : kOutputs) EXPECT_EQ(driver_.Get(code, u"Enable_SMART_VOLUME_GFX"), 1) << code;
  EXPECT_TRUE(Button(u"EnableSmartVol")->GetCheck());
  ClickElement(u"EnableSmartVol");
  for (int code : kOutputs) EXPECT_EQ(driver_.Get(code, u"Enable_SMART_VOLUME_GFX"), 0) << code;
  EXPECT_FALSE(Button(u"EnableSmartVol")->GetCheck());
}

// The two values every output starts with, the button clicked, and the two values expected on
// every output afterwards.
struct RadarCase {
  int ex, radar;
  const char16_t* click;
  int exAfter, radarAfter;
};
class MainWindowRadarTest : public MainWindowTest, public ::testing::WithParamInterface<RadarCase> {};

// The dependency runs one way: radar on needs the game effect, so turning the radar on brings the
// effect with it and turning the effect off takes the radar away. The opposite two clicks change
// only their own key.
TEST_P(MainWindowRadarTest, SoundRadarAndTheGameEffectDependOnEachOtherOneWay) {
  const RadarCase& c = GetParam();
  {
    // The start values are written straight to the driver, which also allows 0 and 1, radar on
    // without the effect, a state these two buttons do not produce in the cases below.
    for (int code : kOutputs) {
      driver_.Set(code, u"EXControl", c.ex);
      driver_.Set(code, u"SoundRadarControl", c.radar);
    }
    Open();
    ClickElement(c.click);
    for (int code : kOutputs) {
      EXPECT_EQ(driver_.Get(code, u"EXControl"), c.exAfter) << code;
      EXPECT_EQ(driver_.Get(code, u"SoundRadarControl"), c.radarAfter) << code;
    }
    // The buttons must follow the dependent key too, not just the one clicked: after a radar click
    // from 0, 0 both are checked.
    EXPECT_EQ(Button(u"EnableZU")->GetCheck() != FALSE, c.exAfter == 1);
    EXPECT_EQ(Button(u"EnableSoundRadar")->GetCheck() != FALSE, c.radarAfter == 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Clicks, MainWindowRadarTest,
                         ::testing::Values(RadarCase{0, 0, u"EnableSoundRadar", 1, 1},  // radar on: game effect on
                                           RadarCase{1, 1, u"EnableZU", 0, 0},  // game effect off: radar off
                                           RadarCase{0, 1, u"EnableZU", 1, 1},  // game effect on leaves the radar
                                           RadarCase{1, 1, u"EnableSoundRadar", 1, 0}),  // radar off leaves it
                         CaseName());

TEST_F(MainWindowTest, AQuickKeyThatCannotBeReadIsSwitchedOffOnTheOutputs) {
  for (int code : kOutputs) driver_.Set(code, u"EXControl", 1);
  // Only the speaker's read fails, yet all three outputs must end at 0. FailReads affects what the
  // program reads; Get() still returns the stored value, which is how the write can be seen on the
  // speaker as well.
  driver_.FailReads(kSpeaker, u"EXControl");
  Open();
  for (int code : kOutputs) EXPECT_EQ(driver_.Get(code, u"EXControl"), 0) << code;
  EXPECT_FALSE(Button(u"EnableZU")->GetCheck());
}

// The three start values, whether reading them fails, the check mark before the click, and the
// value all three outputs must hold after it.
struct MuteCase {
  int speaker, headphone, spdif;
  bool unreadable;
  bool shownChecked;
  int after;
};
class MainWindowMuteTest : public MainWindowTest, public ::testing::WithParamInterface<MuteCase> {};

// The button is checked only if all three outputs count as muted, and a click writes the opposite
// of what the button shows to all of them. From 1, 0, 0 it comes up unchecked, so the click writes
// 1 everywhere instead of flipping each output by itself.
TEST_P(MainWindowMuteTest, MuteShowsAllThreeAndTogglesThemTogether) {
  const MuteCase& c = GetParam();
  {
    driver_.Set(kSpeaker, u"MuteControl", c.speaker);
    driver_.Set(kHeadPhone, u"MuteControl", c.headphone);
    driver_.Set(kSpdifOut, u"MuteControl", c.spdif);
    // With every read failing the stored values are 0 but the button comes up checked. The click
    // then writes 0, which the driver values alone could not reveal; the change of the check mark
    // below does.
    if (c.unreadable)
      for (int code : kOutputs) driver_.FailReads(code, u"MuteControl");
    Open();
    EXPECT_EQ(Button(u"SpeakerMute")->GetCheck() != FALSE, c.shownChecked);
    ClickElement(u"SpeakerMute");
    for (int code : kOutputs) EXPECT_EQ(driver_.Get(code, u"MuteControl"), c.after) << code;
    EXPECT_EQ(Button(u"SpeakerMute")->GetCheck() != FALSE, c.after == 1);
  }
}

INSTANTIATE_TEST_SUITE_P(States, MainWindowMuteTest,
                         ::testing::Values(MuteCase{1, 0, 0, false, false, 1},  // only the speaker: a click mutes all
                                           MuteCase{1, 1, 1, false, true, 0},
                                           MuteCase{0, 0, 0, true, true, 0}),  // unreadable counts as muted
                         CaseName());

TEST_F(MainWindowTest, AnInactiveMainRenderDeviceDisablesVolumeAndMute) {
  // Set before Open(), so this checks the state at start-up and not the reaction to a later
  // change.
  driver_.mainRenderActive = FALSE;
  Open();
  EXPECT_FALSE(VolumeSlider()->IsEnabled(TRUE));
  EXPECT_FALSE(Element(u"SpeakerMute")->IsEnabled(TRUE));
}

// Volumes are scalars from 0 to 1 while the target is a slider position from 0 to 100, so a slider
// step of 10 is a volume step of 0.1.
struct SliderCase {
  float volumes[3];
  bool thirdUnreadable;
  float target;
  float after[3];
};
class MainWindowSliderTest : public MainWindowTest, public ::testing::WithParamInterface<SliderCase> {};

// The slider stands at the loudest readable output, and the distance it is dragged is added to
// each readable one. With 0.5, 0.7 and 0.9 it starts at 90; dragged to 80 it takes 0.1 off each,
// giving 0.4, 0.6 and 0.8. With 0.5 and 0.95 readable it starts at 95, and 100 adds 0.05 to both.
TEST_P(MainWindowSliderTest, TheMasterSliderMovesEveryOutputByTheSameStep) {
  const SliderCase& c = GetParam();
  for (int i = 0; i < 3; ++i) driver_.SetFloat(kOutputs[i], u"VolumeScalarControl", c.volumes[i]);
  if (c.thirdUnreadable) driver_.FailReads(kSpdifOut, u"VolumeScalarControl");
  Open();
  auto* slider = VolumeSlider();
  ASSERT_NE(slider, nullptr);
  shell_dialog_test::DragThumbTo(window_->m_hWnd, slider, c.target, 60);
  // The expected volumes hold only for this exact end position, so a drag that lands elsewhere
  // stops the test here. The tolerance of 0.01 on the slider is the 1e-4 allowed on the scalar
  // volumes below.
  ASSERT_NEAR(slider->GetPos(), c.target, 0.01f);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(driver_.GetFloat(kOutputs[i], u"VolumeScalarControl"), c.after[i], 1e-4) << kOutputs[i];
}

INSTANTIATE_TEST_SUITE_P(Drags, MainWindowSliderTest,
                         ::testing::Values(SliderCase{{0.5f, 0.7f, 0.9f}, false, 80.0f, {0.4f, 0.6f, 0.8f}},
                                           // an output whose volume cannot be read is left alone
                                           SliderCase{{0.5f, 0.95f, 0.3f}, true, 100.0f, {0.55f, 1.0f, 0.3f}}),
                         CaseName());

TEST_F(MainWindowTest, AChangeByAnotherProgramUnchecksTheButtonWithinASecond) {
  for (int code : kOutputs) driver_.Set(code, u"Enable_SMART_VOLUME_GFX", 1);
  Open();
  ASSERT_TRUE(Button(u"EnableSmartVol")->GetCheck());
  // The driver's values change without the window being told; it hears of the change only through
  // the callback called next.
  for (int code : kOutputs) driver_.Set(code, u"Enable_SMART_VOLUME_GFX", 0);
  ConfLibCallback callback = driver_.Callback();
  ASSERT_NE(callback, nullptr);
  // Event 12 without flags is one of those the notification table further down turns into message
  // 1130.
  callback(0, 0, 12, 0);
  sim::RunFor(sim::Ms(1000));
  EXPECT_FALSE(Button(u"EnableSmartVol")->GetCheck());
}

TEST_F(MainWindowTest, TheLogoOpensItsTagWithTheShell) {
  Open();
  // Clearing after Open() leaves only what the click causes, so the count of one below is exact.
  sim::ClearShellExecuteCalls();
  ClickElement(u"BtnMainLogo");
  const auto calls = sim::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, u"open");
  // The expected target is read from the element's own tag, so a new address in the skin does not
  // break the test. The tag comes from CxSkinCtrl, hence the cast from the plain layer element.
  EXPECT_EQ(calls[0].file, dynamic_cast<CxSkinCtrl*>(Element(u"BtnMainLogo"))->GetTag());
  // Without this an empty tag would match an empty file name and the comparison above would pass.
  EXPECT_FALSE(calls[0].file.empty());
}

// The parameter is the content of the markup file; nullptr means that the file is deleted instead
// of replaced.
class MainWindowMarkupTest : public MainWindowTest, public ::testing::WithParamInterface<const char*> {};

// The second case breaks off in the middle of an attribute, so the file is there and can be read
// but cannot be parsed. Both failures must end the same way.
TEST_P(MainWindowMarkupTest, AMissingOrBrokenMarkupEndsTheRunWithoutACrash) {
  const char* bytes = GetParam();
  {
    if (bytes)
      PutSkinFile(u"MainWindow.rvl", bytes);
    else
      ::DeleteFileW((app_->m_skinFolder + u"MainWindow.rvl").c_str());
    Open();
    sim::RunFor(sim::Ms(200));
    // The handle is looked at only after the window's own run has been joined, so the check does
    // not race with the closing. The window object outlives its window, which is why m_hWnd can
    // still be read.
    JoinUi();
    EXPECT_FALSE(::IsWindow(window_->m_hWnd));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MainWindowMarkupTest,
                         ::testing::Values(nullptr, "<Window Name=\"MainWindow\" Title="),
                         CaseName());

TEST_F(MainWindowTest, CloseWithoutTheTrayEndsTheModalRun) {
  // With the tray on the window can be hidden and live on, as the activation test further down
  // shows; with it off, closing has to end the run.
  settings_->SystemTray = 0;
  Open();
  ClickElement(u"BtnClose");
  sim::RunFor(sim::Ms(200));
  JoinUi();
  EXPECT_FALSE(::IsWindow(window_->m_hWnd));
}

}  // namespace

namespace {

// Calls the configuration DLL's callback on a thread of its own, as the DLL does.
void CallBackFromAnotherThread(ConfLibCallback callback, int32_t event, uint32_t flags, int times = 1) {
  // A thread procedure takes a single pointer, so the arguments travel in one struct. It lives on
  // this function's stack, which is sound only because the function waits for the thread before it
  // returns.
  struct Call {
    ConfLibCallback callback;
    int32_t event;
    uint32_t flags;
    int times;
  } call{callback, event, flags, times};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* c = static_cast<Call*>(p);
        // All the calls come back to back from one thread, so a large count arrives as a burst.
        for (int i = 0; i < c->times; ++i) c->callback(0, 0, c->event, c->flags);
        return 0;
      },
      &call, 0, nullptr);
  // The wait keeps the struct alive and also means that every callback has returned when the
  // helper does, so a Settle() after it covers whatever the callbacks posted.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// Adds one for each traced message with this number. The trace runs on from the last
// ClearMessageTrace(), so tests that count from a certain moment clear it first.
int TraceCount(HWND window, UINT message) {
  int n = 0;
  for (const sim::gui::TracedMessage& m : sim::gui::MessageTrace(window)) n += m.message == message;
  return n;
}

// One call of the callback and the message it must turn into; a message of 0 means that none may
// be posted.
struct NotifyCase {
  int32_t event;
  uint32_t flags;
  UINT message;
};
class MainWindowNotifyTest : public MainWindowTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(MainWindowNotifyTest, EachNotificationBecomesItsPrivateMessage) {
  const NotifyCase& c = GetParam();
  Open();
  // Drops the messages of the start-up, which would otherwise be counted along with the one under
  // test.
  sim::gui::ClearMessageTrace(window_->m_hWnd);
  CallBackFromAnotherThread(driver_.Callback(), c.event, c.flags);
  Settle();
  if (c.message) {
    EXPECT_EQ(TraceCount(window_->m_hWnd, c.message), 1) << c.event << " " << c.flags;
  } else {
    // For an ignored notification the whole private range is searched, so being turned into the
    // wrong message fails as surely as being turned into an expected one.
    for (UINT m = kMsgFirstPrivate; m <= kMsgLastPrivate; ++m) EXPECT_EQ(TraceCount(window_->m_hWnd, m), 0) << m;
  }
}

// Events other than 3 are told apart by their number: event 1 gives 1131 even with flags 5. Event
// 3 is told apart by its flags, which must match as a whole value: 2 gives 1127, but 3, which
// contains that bit, gives nothing. Flags of 0 have a message of their own, 1140, and 4096 has
// none.
INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowNotifyTest,
    ::testing::Values(NotifyCase{0, 0, 1131}, NotifyCase{1, 5, 1131}, NotifyCase{2, 0, 1131}, NotifyCase{8, 0, 1134},
                      NotifyCase{12, 0, 1130}, NotifyCase{13, 0, 1130}, NotifyCase{3, 0, 1140},
                      NotifyCase{-1, 1, 1128}, NotifyCase{3, 16, 1128}, NotifyCase{3, 2, 1127},
                      NotifyCase{3, 4, 1127}, NotifyCase{3, 8, 1127}, NotifyCase{3, 32, 1127},
                      NotifyCase{3, 64, 1129}, NotifyCase{3, 128, 1130}, NotifyCase{3, 256, 1139},
                      NotifyCase{3, 512, 1137}, NotifyCase{3, 1024, 1138}, NotifyCase{3, 2048, 1143},
                      NotifyCase{3, 3, 0}, NotifyCase{3, 4096, 0}),
    CaseName());

TEST_F(MainWindowTest, AStormOfVolumeEventsCollapsesIntoFewRefreshesAndEndsInOne) {
  driver_.SetFloat(kSpeaker, u"VolumeScalarControl", 0.2f);
  Open();
  sim::gui::ClearMessageTrace(window_->m_hWnd);
  // The last volume is set before the storm; the refresh after it must show it.
  driver_.SetFloat(kSpeaker, u"VolumeScalarControl", 0.6f);
  // A thousand callbacks with event 0 ask for a volume refresh each, faster than the window needs
  // to show them.
  CallBackFromAnotherThread(driver_.Callback(), 0, 0, 1000);
  Settle();
  const int relays = TraceCount(window_->m_hWnd, kMsgRelayNotify);
  const int refreshes = TraceCount(window_->m_hWnd, kMsgRefreshVolume);
  // Every callback is relayed to the window; the merging happens after that, between the relay and
  // the refresh. The lower bound matters as much as the upper one, since dropping all refreshes
  // would leave an old volume on the slider.
  EXPECT_EQ(relays, 1000);
  EXPECT_GE(refreshes, 1);
  EXPECT_LT(refreshes, 1000);
  // The scalar 0.6 stands at 60 on the slider. A refresh that ran only at the beginning of the
  // storm, or not at all, would be caught by the value set since Open().
  EXPECT_NEAR(VolumeSlider()->GetPos(), 60.0f, 0.01f);
}

TEST_F(MainWindowTest, NothingIsPostedOnceTheExitBegan) {
  Open();
  HWND window = window_->m_hWnd;
  ::PostMessageW(window, WM_COMMAND, kCmdExit, 0);
  Settle();
  // The size of the trace is a valid starting point only once the exit has begun and its own
  // messages have been handled.
  ASSERT_TRUE(window_->IsClosing());
  const size_t before = sim::gui::MessageTrace(window).size();
  // Flags 128 and event 0 would give messages 1130 and 1131 in normal running. Comparing the total
  // size of the trace, not one message number, also rules out a relay that is posted and then
  // ignored.
  CallBackFromAnotherThread(driver_.Callback(), 3, 128);
  CallBackFromAnotherThread(driver_.Callback(), 0, 0);
  Settle();
  EXPECT_EQ(sim::gui::MessageTrace(window).size(), before);
}

TEST_F(MainWindowTest, SelfActivationBringsToTheFrontHidesOrReportsTheMissingDevice) {
  Open();
  // The number is taken from the application object, so the test posts the same message that the
  // window compares against.
  const UINT activation = app_->m_selfActivationMessage;
  // 66: "/p" from a second instance: only to the front.
  ::ShowWindow(window_->m_hWnd, SW_MINIMIZE);
  // Each step is settled before the next, because every one starts from the window state the last
  // one left: minimised, then in front, then hidden.
  Settle();
  ::PostMessageW(window_->m_hWnd, activation, 66, 0);
  Settle();
  EXPECT_TRUE(::IsWindowVisible(window_->m_hWnd));
  EXPECT_FALSE(::IsIconic(window_->m_hWnd));
  EXPECT_EQ(::GetForegroundWindow(), window_->m_hWnd);
  // 3: "/d" from a second instance: hidden into the tray (the tray is on).
  ::PostMessageW(window_->m_hWnd, activation, 3, 0);
  Settle();
  EXPECT_FALSE(::IsWindowVisible(window_->m_hWnd));
  // 0 with no active device: the device-missing box.
  driver_.deviceCount = 0;
  ::PostMessageW(window_->m_hWnd, activation, 0, 0);
  Settle();
  const auto& open = window_->GetChildDialogs();
  // An assertion and not an expectation, because back() on an empty list is undefined.
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open.back()->GetDialogName(), u"DialogMessageBox");
}

}  // namespace

namespace {

// The main handler on its own, with the keys it reports to the panels.
class RecordingMainHandler final : public CMainHandler {
 public:
  // Records the key and does not call the base, so the handler can run here without a window or
  // panels.
  void OnPropertyChanged(const std::u16string& key, BOOL bRefreshStatus) override { notified.push_back(key); }
  std::vector<std::u16string> notified;
};

// The code passed to OnNotify, the speaker values set before it, the keys whose reads fail, the
// values to check afterwards, and the exact list of keys reported.
struct RuleCase {
  int code;
  std::vector<std::pair<std::u16string, int32_t>> values;
  std::vector<std::u16string> unreadable;
  std::vector<std::pair<std::u16string, int32_t>> after;
  std::vector<std::u16string> notified;
};
class MainHandlerRulesTest : public MainWindowTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(MainHandlerRulesTest, TheRulesSwitchOffWhatTheChannelsOrTheDolbyModeExclude) {
  const RuleCase& c = GetParam();
  for (const auto& [key, value] : c.values) driver_.Set(kSpeaker, key, value);
  for (const std::u16string& key : c.unreadable) driver_.FailReads(kSpeaker, key);
  // The window is never opened here: the handler is called directly on the test's thread and works
  // on the driver instance alone.
  RecordingMainHandler handler;
  handler.OnNotify(c.code);
  for (const auto& [key, value] : c.after) EXPECT_EQ(driver_.Get(kSpeaker, key), value) << std::string(key.begin(), key.end());
  // Comparing whole vectors checks the order and the number of reports, so an additional
  // notification fails the case too.
  EXPECT_EQ(handler.notified, c.notified);
}

const std::u16string kVexo = u"Enable_TERVIS_HPSPK_LFX";
const std::u16string kUltra = u"Enable_UltraPCIIPlus";
const std::u16string kCopy = u"Enable_Channel_COPY_LFX";
const std::u16string kChannels = u"DevChannelNumControl";
const std::u16string kLive = u"DolbyDigitalLiveControl";
const std::u16string kDolby = u"DolbyPCEEv4Control";

// The codes are the numbers used as flags of event 3 in the notification table. In the row for 256
// the channel count is two, yet kUltra goes because kLive is on. When the Dolby mode is on, kCopy
// is reported although the row never sets it, and kDolby itself comes last.
INSTANTIATE_TEST_SUITE_P(
    Table, MainHandlerRulesTest,
    ::testing::Values(
        // Two channels: the surround keeps its channel copy; without it the copy goes.
        RuleCase{128, {{kChannels, 2}, {kVexo, 1}, {kCopy, 1}}, {}, {{kCopy, 1}, {kVexo, 1}}, {}},
        RuleCase{128, {{kChannels, 2}, {kCopy, 1}}, {}, {{kCopy, 0}}, {kCopy}},
        RuleCase{256, {{kChannels, 2}, {kLive, 1}, {kUltra, 1}}, {}, {{kUltra, 0}}, {kUltra}},
        // Six channels: both surround effects go, each with its notification.
        RuleCase{128, {{kChannels, 6}, {kVexo, 1}, {kUltra, 1}}, {}, {{kVexo, 0}, {kUltra, 0}}, {kVexo, kUltra}},
        // An unreadable channel count counts as more than two: both surround effects go, the copy stays.
        RuleCase{128, {{kVexo, 1}, {kUltra, 1}, {kCopy, 1}}, {kChannels}, {{kVexo, 0}, {kUltra, 0}, {kCopy, 1}},
                 {kVexo, kUltra}},
        // The Dolby mode: unreadable says nothing; off only reports itself; on takes the surround effects off.
        RuleCase{1024, {{kVexo, 1}}, {kDolby}, {{kVexo, 1}}, {}},
        RuleCase{1024, {{kDolby, 0}, {kVexo, 1}}, {}, {{kVexo, 1}}, {kDolby}},
        RuleCase{1024, {{kDolby, 1}, {kVexo, 1}, {kUltra, 1}}, {}, {{kVexo, 0}, {kUltra, 0}},
                 {kVexo, kCopy, kUltra, kDolby}},
        RuleCase{2048, {}, {}, {}, {u"DolbyPCEEv4Profile"}}),
    CaseName());

}  // namespace

namespace {

TEST_F(MainWindowTest, HiddenWithoutTheTrayStartsMinimisedAndInitialisesAtTheRestore) {
  settings_->SystemTray = 0;
  // Has to be in place before Open(), since it describes how the program was started.
  app_->m_switchFlags = kSwitchHidden;
  for (int code : kOutputs) driver_.Set(code, u"Enable_SMART_VOLUME_GFX", 1);
  Open();
  EXPECT_TRUE(::IsIconic(window_->m_hWnd));
  // The outputs already hold 1, so an unchecked button shows that the window has not read them
  // yet. The same button turns checked after the restore with no further change in the driver.
  EXPECT_FALSE(Button(u"EnableSmartVol")->GetCheck()) << "no initialisation at start-up";
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdRestore, 0);
  Settle();
  EXPECT_FALSE(::IsIconic(window_->m_hWnd));
  EXPECT_TRUE(Button(u"EnableSmartVol")->GetCheck());
}

TEST_F(MainWindowTest, TakingTheCardOutHidesTheWindowAndTwoRemovalsEnumerateOnce) {
  Open();
  // Coming up may enumerate as well, so only the difference from here on is compared.
  const int before = driver_.enumerations;
  driver_.deviceCount = 0;
  ::PostMessageW(window_->m_hWnd, 1127, 0, 0);
  Settle();
  ::PostMessageW(window_->m_hWnd, 1127, 0, 0);
  Settle();
  // The first removal is settled before the second is posted, so the two cannot have been merged
  // in the queue: the second is handled and finds nothing left to enumerate for.
  EXPECT_EQ(driver_.enumerations - before, 1);
  EXPECT_FALSE(::IsWindowVisible(window_->m_hWnd));
}

}  // namespace

namespace {

// A page handler that keeps its page and counts what the main handler asks of it.
class KeptPageProbe final : public CBaseHandler {
 public:
  KeptPageProbe() : CBaseHandler(u"KeptPageProbe") {}
  // Makes the main handler hide the page and keep it in its cache on a switch, where another page
  // would be destroyed.
  BOOL IsPageKept() override { return TRUE; }
  void OnInitialize() override { ++initialized; }
  void OnDestroy() override { ++destroyed; }
  // The counters are raised on the UI thread and read from the test's thread, hence the atomics.
  std::atomic<int> initialized{0};
  std::atomic<int> destroyed{0};
};

using shell_dialog_test::RunOnUi;

// A printf format with two places, both filled with the page name: the canvas name and the visible
// text.
constexpr char kPageMarkup[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Canvas Name=\"%s\" Width=\"200\" Height=\"100\">"
    "<TextBlock Name=\"PageText\" Left=\"4\" Top=\"4\" Width=\"100\" Height=\"20\" Text=\"%s\"/></Canvas>";

class MainWindowPagesTest : public MainWindowTest {
 protected:
  void PutPage(const std::string& name) {
    char bytes[512];
    // The fixed markup takes less than 200 of the 512 bytes, so short page names fit twice. A very
    // long one would be cut off by snprintf and leave markup that cannot be parsed.
    std::snprintf(bytes, sizeof bytes, kPageMarkup, name.c_str(), name.c_str());
    // The file name is the page name between apo and .rvl. Widening it character by character
    // works for plain ASCII names only.
    PutSkinFile(u"apo" + std::u16string(name.begin(), name.end()) + u".rvl", bytes);
  }
  CMainHandler* Main() { return window_->GetMainHandler(); }
};

TEST_F(MainWindowPagesTest, AnUnsupportedLastPageStartsWithTheDefaultRenderEndpointsPage) {
  PutPage("SpeakerVol");
  settings_->LastAPOName = u"SpeakerGone";
  Open();
  ASSERT_NE(Main(), nullptr);
  EXPECT_EQ(Main()->GetCurrentPageName(), u"SpeakerVol");
  EXPECT_NE(Main()->GetCurrentPage(), nullptr);
  // The setting is overwritten with the page that was really opened, so the next start no longer
  // asks for the unsupported one.
  EXPECT_EQ(settings_->LastAPOName, u"SpeakerVol");
}

TEST_F(MainWindowPagesTest, AKeptPageComesBackWithoutAParseAndAForcedSwitchRebuildsIt) {
  PutPage("SpeakerSetting");
  PutPage("SpeakerSamplingRate");
  driver_.Support(u"SpeakerSetting");
  settings_->LastAPOName = u"SpeakerSetting";
  Open();
  ASSERT_EQ(Main()->GetCurrentPageName(), u"SpeakerSetting");
  CLayerWnd* kept = Main()->GetCurrentPage();
  ASSERT_NE(kept, nullptr);
  auto* probe = new KeptPageProbe;
  // The page belongs to the UI thread, so its handler is exchanged there and not from the test's
  // thread.
  RunOnUi(window_->m_hWnd, [&] { CxSkinObject::OfElement(kept)->SetHandler(probe); });
  // To the sampling-rate page and back: the setting page waited in the cache.
  ::PostMessageW(window_->m_hWnd, kMsgOpenSamplingRatePage, kSpeaker, 0);
  Settle();
  EXPECT_EQ(Main()->GetCurrentPageName(), u"SpeakerSamplingRate");
  // Only the setting page is cached; the page being shown does not count.
  EXPECT_EQ(Main()->GetCachedPageCount(), 1u);
  EXPECT_FALSE(kept->IsVisible());
  // The file may go: a kept page is never parsed again.
  ::DeleteFileW((app_->m_skinFolder + u"apoSpeakerSetting.rvl").c_str());
  ::PostMessageW(window_->m_hWnd, kMsgOpenSettingPage, kSpeaker, 0);
  Settle();
  // The same pointer proves that it is the old element and not a new one with the same name.
  EXPECT_EQ(Main()->GetCurrentPage(), kept);
  EXPECT_TRUE(kept->IsVisible());
  // One initialisation in total since the probe was set, although the page has been left and
  // reopened in between.
  EXPECT_EQ(probe->initialized, 1);
  EXPECT_EQ(settings_->LastAPOName, u"SpeakerSetting");
  // Forced: destroyed and built again from its file, and its cache entry goes with it.
  PutPage("SpeakerSetting");
  // The probe is read before the switch and not touched after it, because the page it was set on
  // is destroyed there. TRUE forces the rebuild although this page is already the current one.
  RunOnUi(window_->m_hWnd, [&] {
    EXPECT_EQ(probe->destroyed, 0);
    Main()->SwitchPage(u"SpeakerSetting", TRUE);
  });
  EXPECT_EQ(Main()->GetCurrentPageName(), u"SpeakerSetting");
  EXPECT_NE(Main()->GetCurrentPage(), nullptr);
  EXPECT_EQ(Main()->GetCachedPageCount(), 0u);
}

TEST_F(MainWindowPagesTest, APageThatFailsAfterAKeptOneLeavesTheKeptOneReachable) {
  PutPage("SpeakerSetting");
  driver_.Support(u"SpeakerSetting");
  settings_->LastAPOName = u"SpeakerSetting";
  Open();
  CLayerWnd* kept = Main()->GetCurrentPage();
  ASSERT_NE(kept, nullptr);
  RunOnUi(window_->m_hWnd, [&] { CxSkinObject::OfElement(kept)->SetHandler(new KeptPageProbe); });
  // No file for the sampling-rate page.
  ::DeleteFileW((app_->m_skinFolder + u"apoSpeakerSamplingRate.rvl").c_str());
  ::PostMessageW(window_->m_hWnd, kMsgOpenSamplingRatePage, kSpeaker, 0);
  Settle();
  // A page that cannot be loaded leaves no current page at all. The cached setting page is then
  // not the current one, and opening it again must still find it.
  EXPECT_EQ(Main()->GetCurrentPage(), nullptr);
  ::PostMessageW(window_->m_hWnd, kMsgOpenSettingPage, kSpeaker, 0);
  Settle();
  EXPECT_EQ(Main()->GetCurrentPage(), kept);
  EXPECT_TRUE(kept->IsVisible());
}

}  // namespace

namespace {

TEST_F(MainWindowTest, TheSwitchButtonFlipsBetweenTheStatusAndTheProfilePanel) {
  Open();
  CLayerWnd* status = Element(u"PanelStatus");
  CLayerWnd* profile = Element(u"PanelProfile");
  ASSERT_NE(status, nullptr);
  ASSERT_NE(profile, nullptr);
  EXPECT_TRUE(status->IsVisible());
  EXPECT_FALSE(profile->IsVisible());
  // The handler numbers the panels: 1 is the status panel and 2 the profile panel.
  EXPECT_EQ(window_->GetMainHandler()->GetShownPanel(), 1);
  ClickElement(u"PanelSwitchButton");
  // Gives the change of panels time to finish before the visibility of both is checked.
  sim::RunFor(sim::Ms(1000));
  EXPECT_FALSE(status->IsVisible());
  EXPECT_TRUE(profile->IsVisible());
  EXPECT_EQ(window_->GetMainHandler()->GetShownPanel(), 2);
  ClickElement(u"PanelSwitchButton");
  sim::RunFor(sim::Ms(1000));
  EXPECT_TRUE(status->IsVisible());
  EXPECT_FALSE(profile->IsVisible());
}

}  // namespace

namespace {

// A profile panel that asks for the 3D flip gets it where the device can draw, and the plain switch where
// it cannot; either way the panels end flipped and the 3D device's objects are all released.
class MainWindowFlipTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    // The hiding applies to the whole process, so it is undone here, where it also happens after a
    // failed assertion; otherwise the next test would start without the device.
    sim::d3d9::SetModuleHidden(false);
    MainWindowTest::TearDown();
  }
};

TEST_P(MainWindowFlipTest, TheFlipEndsWithThePanelsSwappedWithOrWithoutTheDevice) {
  // Done before Open(), so the module is already hidden or present when the window comes up. The
  // parameter means hidden, which is why true is named Without3D below.
  sim::d3d9::SetModuleHidden(GetParam());
  Open();
  auto* profilePanel = dynamic_cast<IxSkinPanel*>(Element(u"PanelProfile"));
  ASSERT_NE(profilePanel, nullptr);
  // Style 2 is the 3D flip. It is set on the profile panel alone, yet the way back to the status
  // panel is run and checked as well.
  RunOnUi(window_->m_hWnd, [&] { profilePanel->SetAnimateStyle(2); });
  ClickElement(u"PanelSwitchButton");
  sim::RunFor(sim::Ms(1000));
  EXPECT_FALSE(Element(u"PanelStatus")->IsVisible());
  EXPECT_TRUE(Element(u"PanelProfile")->IsVisible());
  // Counted after each flip and not just at the end, so a failure tells which direction left
  // objects behind.
  EXPECT_EQ(sim::d3d9::LiveObjects(), 0);
  ClickElement(u"PanelSwitchButton");
  sim::RunFor(sim::Ms(1000));
  EXPECT_TRUE(Element(u"PanelStatus")->IsVisible());
  EXPECT_FALSE(Element(u"PanelProfile")->IsVisible());
  EXPECT_EQ(sim::d3d9::LiveObjects(), 0);
}

INSTANTIATE_TEST_SUITE_P(Device, MainWindowFlipTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Without3D" : "With3D"); });

TEST_F(MainWindowTest, TheWindowMenusCloseWithABoxOpenClosesOnlyTheBox) {
  driver_.deviceCount = 0;
  Open();
  ::PostMessageW(window_->m_hWnd, app_->m_selfActivationMessage, 0, 0);
  Settle();
  // Confirms that the box is really open; with none, the close command that follows would be a
  // test of the window itself.
  ASSERT_EQ(window_->GetChildDialogs().size(), 1u);
  ::PostMessageW(window_->m_hWnd, WM_SYSCOMMAND, 0xF060, 0);
  // The posted command 0xF060 is SC_CLOSE, what the window menu sends for its close entry.
  Settle();
  EXPECT_TRUE(window_->GetChildDialogs().empty());
  EXPECT_TRUE(::IsWindowVisible(window_->m_hWnd)) << "the window itself neither hides nor closes";
  EXPECT_FALSE(window_->IsClosing());
}

TEST_F(MainWindowTest, ADisplayChangeDuringAFullScreenApplicationReshowsOnlyWhenItEnds) {
  Open();
  sim::gui::ClearMessageTrace(window_->m_hWnd);
  sim::gui::NotifyFullScreenApp(true);
  // The full-screen state must have arrived before the display mode changes, or the change would
  // be handled as an ordinary one.
  Settle();
  sim::gui::ChangeDisplayMode(1024, 768, 32);
  Settle();
  // Message 1135 is the reshow. It is held back, not dropped: the same count must be one after the
  // full-screen application has ended.
  EXPECT_EQ(TraceCount(window_->m_hWnd, 1135), 0);
  sim::gui::NotifyFullScreenApp(false);
  Settle();
  EXPECT_EQ(TraceCount(window_->m_hWnd, 1135), 1);
  EXPECT_TRUE(::IsWindowVisible(window_->m_hWnd));
}

}  // namespace

namespace {

// Spies in place of the panels' handlers: what the main handler asks of them, in order.
std::vector<std::string> g_panelCalls;

// The overrides record the call without passing it to the base class, so none of the real panel
// work runs and the list holds only what the main handler asked for.
class StatusPanelSpy final : public CPanelStatusHandler {
 public:
  void OnInitialize() override { g_panelCalls.push_back("status init"); }
  void OnPropertyChanged(const std::u16string& key) override {
    g_panelCalls.push_back("status " + std::string(key.begin(), key.end()));
  }
};

class ProfilePanelSpy final : public CPanelProfileHandler {
 public:
  explicit ProfilePanelSpy(CSungladeDlg* window) : window_(window) {}
  void OnInitialize() override { Log("profile init"); }
  void ClearSelection() override { Log("profile clear"); }
  void RefreshSelection(BOOL bRedraw) override { Log(bRedraw ? "profile refresh redraw" : "profile refresh"); }
  void ResetSelection() override { Log("profile reset"); }
  // Reports success, as the deletion below does, so the caller sees nothing that would stop it
  // from going on with its next step.
  BOOL LoadFactoryDefault() override {
    Log("factory default");
    return TRUE;
  }
  void ApplyDolbyStaticKeys() override { Log("dolby keys"); }
  BOOL DeleteAllUserProfiles(BOOL bRelayout) override {
    Log("delete user profiles");
    return TRUE;
  }
  BOOL OnPropertyChanged(const std::u16string& key) override {
    Log("profile " + std::string(key.begin(), key.end()));
    return TRUE;
  }

 private:
  void Log(const std::string& call) {
    // A call made once the exit has begun gets a suffix, so it no longer matches the expected
    // text. This lets a plain comparison of the list also check that the work came before the
    // exit.
    g_panelCalls.push_back(window_->IsClosing() ? call + " after exit" : call);
  }
  CSungladeDlg* window_;
};

class MainWindowPanelsTest : public MainWindowTest {
 protected:
  // Opens the window and puts the spies on the two panels.
  void OpenWithSpies() {
    // The panels exist only once the markup has been loaded, so the spies cannot be set any
    // earlier.
    Open();
    RunOnUi(window_->m_hWnd, [this] {
      CxSkinObject::OfElement(Element(u"PanelStatus"))->SetHandler(new StatusPanelSpy);
      CxSkinObject::OfElement(Element(u"PanelProfile"))->SetHandler(new ProfilePanelSpy(window_.get()));
    });
    // Setting the handlers may itself cause calls; the tests start from an empty list.
    g_panelCalls.clear();
  }
  // Switches to panel 2 and then empties the list, so a test sees only the calls that follow the
  // switch.
  void ShowProfilePanel() {
    RunOnUi(window_->m_hWnd, [this] { window_->GetMainHandler()->SwitchStatusProfile(2, FALSE); });
    g_panelCalls.clear();
  }
  CMainHandler* Main() { return window_->GetMainHandler(); }
};

// Which panel is shown, the key and refresh request passed to the main handler, and the exact
// calls the spies must record.
struct RoutingCase {
  bool profileShown;
  std::u16string key;
  BOOL refreshStatus;
  std::vector<std::string> calls;
};
class MainWindowRoutingTest : public MainWindowPanelsTest, public ::testing::WithParamInterface<RoutingCase> {};

// Only the shown panel may be called. Since both spies write to the same list, a call to the
// hidden panel would make the comparison fail.
TEST_P(MainWindowRoutingTest, APropertyChangeReachesTheShownPanel) {
  const RoutingCase& c = GetParam();
  OpenWithSpies();
  if (c.profileShown) ShowProfilePanel();
  RunOnUi(window_->m_hWnd, [&] { Main()->OnPropertyChanged(c.key, c.refreshStatus); });
  EXPECT_EQ(g_panelCalls, c.calls);
}

// The key is fitted to its receiver: Speaker.EXControl loses its endpoint for the status panel,
// while Enable_UltraPCIIPlus gains Speaker. for the profile panel. An empty key initialises the
// whole status panel, but reaches the profile panel empty and without a prefix, which the spy
// records as its label and a trailing space.
INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowRoutingTest,
    ::testing::Values(
        // The status panel gets the key without its endpoint, and only when asked to refresh.
        RoutingCase{false, u"Speaker.EXControl", TRUE, {"status EXControl"}},
        RoutingCase{false, u"EXControl", FALSE, {}},
        RoutingCase{false, u"", TRUE, {"status init"}},
        // The profile panel gets the key with its endpoint whether asked to refresh or not.
        RoutingCase{true, u"Speaker.EXControl", FALSE, {"profile Speaker.EXControl", "profile refresh redraw"}},
        RoutingCase{true, u"Enable_UltraPCIIPlus", TRUE,
                    {"profile Speaker.Enable_UltraPCIIPlus", "profile refresh redraw"}},
        RoutingCase{true, u"", TRUE, {"profile ", "profile refresh redraw"}}),
    CaseName());

TEST_F(MainWindowPanelsTest, TheProfileSwitchesRunInOrderBeforeTheExit) {
  OpenWithSpies();
  RunOnUi(window_->m_hWnd, [this] {
    // All the switches come in one mask, so their order in this expression means nothing. The
    // handling sets the order: user profiles are deleted first although their switch is written
    // last.
    window_->ApplySwitches(kSwitchQuiet | kSwitchFactoryProfile | kSwitchStaticKeys | kSwitchUserProfiles);
  });
  sim::RunFor(sim::Ms(200));
  JoinUi();
  EXPECT_FALSE(::IsWindow(window_->m_hWnd));
  // The factory default refreshes the shown status panel; the exit comes only after every switch.
  EXPECT_EQ(g_panelCalls, (std::vector<std::string>{"delete user profiles", "factory default", "status init",
                                                    "dolby keys"}));
}

TEST_F(MainWindowPanelsTest, ARestoreReinitialisesTheShownProfilePanel) {
  OpenWithSpies();
  ShowProfilePanel();
  ::PostMessageW(window_->m_hWnd, WM_COMMAND, kCmdRestore, 0);
  Settle();
  // The return of the window clears the selection before it is refreshed, and the hidden status
  // panel is left out.
  EXPECT_EQ(g_panelCalls, (std::vector<std::string>{"profile clear", "profile refresh redraw"}));
}

TEST_F(MainWindowPanelsTest, StartedWithoutACardTheFirstArrivalOpensTheStartPageInTheFrame) {
  char bytes[512];
  std::snprintf(bytes, sizeof bytes, kPageMarkup, "SpeakerVol", "SpeakerVol");
  PutSkinFile(u"apoSpeakerVol.rvl", bytes);
  driver_.SetDeviceCount(0);
  // The switches describe a start without a driver, and with no card present the window stays
  // hidden and opens no page.
  app_->m_switchFlags = kSwitchDriverless | kFlagNoDriver;
  Open();
  EXPECT_EQ(Main()->GetCurrentPage(), nullptr);
  EXPECT_FALSE(::IsWindowVisible(window_->m_hWnd));
  driver_.deviceCount = 1;
  ::PostMessageW(window_->m_hWnd, 1128, 0, 0);
  // Message 1128 is what the notification table gives for an arrival such as flags 16. The start
  // page is awaited over a second of running and not just until the queue is empty.
  sim::RunFor(sim::Ms(1000));
  Settle();
  // Stops the test on a missing page, whose rectangle is read below through the same pointer.
  ASSERT_NE(Main()->GetCurrentPage(), nullptr);
  EXPECT_EQ(Main()->GetCurrentPageName(), u"SpeakerVol");
  // Where the frame's Embed stands in the markup.
  const RECT r = Main()->GetCurrentPage()->GetRect();
  EXPECT_EQ(r.left, 164);
  EXPECT_EQ(r.top, 118);
}

LRESULT PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// Both popups have the same class, style and owner and differ only in their titles, so it is the
// title that decides which of them is closed.
TEST_F(MainWindowPanelsTest, TheLastRemovalClosesTheOwnedAsioWindowsOnly) {
  Open();
  HWND asio = nullptr;
  HWND other = nullptr;
  // A window belongs to the thread that creates it, so the popups are made on the UI thread, where
  // the main window's message loop also serves them.
  RunOnUi(window_->m_hWnd, [&] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.lpszClassName = u"OwnedPanel";
    RegisterClassExW(&windowClass);
    // For a popup the parent argument names the owner, so this is an owned top-level window and
    // not a child.
    asio = CreateWindowExW(0, u"OwnedPanel", u"Card ASIO Control Panel", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                           window_->m_hWnd, nullptr, nullptr, nullptr);
    other = CreateWindowExW(0, u"OwnedPanel", u"Card Settings", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                            window_->m_hWnd, nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(::IsWindow(asio));
  driver_.deviceCount = 0;
  ::PostMessageW(window_->m_hWnd, 1127, 0, 0);
  Settle();
  EXPECT_FALSE(::IsWindow(asio));
  EXPECT_TRUE(::IsWindow(other));
  EXPECT_FALSE(::IsWindowVisible(window_->m_hWnd));
  // DestroyWindow works only on the thread that created the window, so the surviving popup is
  // removed there.
  RunOnUi(window_->m_hWnd, [&] { ::DestroyWindow(other); });
}

}  // namespace

namespace {

// Where a display exists: the desktop in a real X11 window, and a real button press there mutes.
TEST_F(MainWindowTest, ARealClickInTheX11WindowMutes) {
  // A display of the test's own, so the click neither needs nor disturbs a desktop already running
  // on the machine.
  sim::testing::PrivateXvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "Xvfb is not installed";
  for (int code : kOutputs) driver_.Set(code, u"MuteControl", 0);
  Open();
  RECT frame{};
  ::GetWindowRect(window_->m_hWnd, &frame);
  sim::gui::ViewerOptions options;
  options.display = xvfb.Display();
  // The viewer shows exactly the window's rectangle, so its top left corner is the origin for the
  // click further down.
  options.area = frame;
  std::string error;
  std::unique_ptr<sim::gui::Viewer> viewer = sim::gui::OpenViewer(options, &error);
  ASSERT_NE(viewer, nullptr) << error;
  // The viewer works in real time, so the loop settles the window and sleeps 10 ms for up to 200
  // rounds, about two seconds at least, and leaves as soon as the first frame has been drawn.
  for (int i = 0; i < 200 && viewer->Frames() == 0; ++i) {
    Settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(viewer->Frames(), 0u);
  const POINT p = ScreenPointOf(window_.get(), Element(u"SpeakerMute"));
  xcb_connection_t* c = xcb_connect(xvfb.Display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  // The button's position is in desktop coordinates; taking off the frame's corner gives the point
  // inside the X11 window.
  sim::testing::SendButtonClick(c, viewer->XWindow(), p.x - frame.left, p.y - frame.top);
  // The click comes in through the X server with no call to wait on, so the speaker's value is
  // polled. If it never changes the loop still ends, and the expectations below report the
  // failure.
  for (int i = 0; i < 200 && driver_.Get(kSpeaker, u"MuteControl") == 0; ++i) {
    Settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  xcb_disconnect(c);
  viewer.reset();
  for (int code : kOutputs) EXPECT_EQ(driver_.Get(code, u"MuteControl"), 1) << code;
}

}  // namespace
