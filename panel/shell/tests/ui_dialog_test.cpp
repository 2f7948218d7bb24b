// The skinned top-level dialog, the device-missing message and the welcome message over the installed skin on a headless desktop.
#include "panel/shell/ui_dialog.h"

#include "panel/shell/tests/shell_dialog_fixture.h"

namespace {

using shell_dialog_test::ShellDialogTest;
using shell_dialog_test::ProbeHandler;
using shell_dialog_test::Settle;

// With the markup gone the content cannot be built, so the dialog cancels itself and IDCANCEL,
// which is 2, comes back without a click. Starting result at -1 shows that the value was really
// returned. Both strings are still set, and the dialog has left the main window's list.
TEST_F(ShellDialogTest, WithoutItsMarkupTheMessageBoxAnswersTwoAtOnce) {
  DeleteFileW((app_->m_skinFolder + u"DialogMessageBox.rvl").c_str());
  int result = -1;
  StartUi([&] { result = app_->ShowMessageBox(nullptr, u"text", u"title", 0x43); });
  JoinUi();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(app_->GetLanguageString(u"ml_Message_Text"), u"text");
  EXPECT_EQ(app_->GetLanguageString(u"ml_Message_Title"), u"title");
  EXPECT_TRUE(mainWindow_.GetChildDialogs().empty());
}

TEST_F(ShellDialogTest, ASecondDeviceMissingRequestWhileTheBoxIsOpenShowsNoSecondBox) {
  int shown = 0;
  // The comparison adds 1 for each "device missing" step and 0 for other steps.
  app_->onStep = [&](const char* step) { shown += std::string(step) == "device missing"; };
  StartUi([&] {
    // Arrives through the box's modal loop.
    SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR id, DWORD) {
      // A timer set this way repeats every 100 ms, so it is stopped before the call, which could
      // otherwise run messages and let it fire again.
      KillTimer(nullptr, id);
      GetSungladeApp()->ShowDeviceMissingMessage();
    });
    // This call does not return until the box is closed, so the second request has to come from a
    // timer that fires inside it.
    app_->ShowDeviceMissingMessage();
  });
  // 300 ms is enough for the 100 ms timer to fire while the first box is still open.
  sim::RunFor(sim::Ms(300));
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(mainWindow_.GetChildDialogs().size(), 1u);
  EXPECT_EQ(OpenDialog()->GetDialogName(), u"DialogMessageBox");
  EXPECT_EQ(app_->GetLanguageString(u"ml_Message_Text"), app_->GetLanguageString(u"ml_Main_DeviceNotExist"));
  EXPECT_EQ(app_->GetLanguageString(u"ml_Message_Title"), u"Information");
  EXPECT_EQ(app_->GetLanguageString(u"ml_Message_Type"), u"16");
  Click(u"BtnClose");
  JoinUi();
  // Once it is closed a new request shows the box again: the external-power text this time.
  app_->m_noExternalPowerFlag = 1;
  StartUi([&] { app_->ShowDeviceMissingMessage(); });
  // The count runs on from the first box: one then and one now make 2, so the request refused in
  // between added nothing.
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(app_->GetLanguageString(u"ml_Message_Text"), app_->GetLanguageString(u"ml_Main_ExternalPowerNotPresent"));
  Click(u"BtnClose");
  JoinUi();
}

TEST_F(ShellDialogTest, TheWelcomeDialogsSwitchFlipsTheSettingAndSavesItEachTime) {
  const std::u16string file = app_->m_dataFolder + u"setting.ini";
  int result = -1;
  StartUi([&] {
    // The dialog lives on the stack of the UI thread, so it may be touched from the test only
    // until the exit click lets DoModal return.
    CUIDialog dialog(kMarkupDialogId, nullptr);
    dialog.m_strMarkupFile = app_->m_skinFolder + u"Dialog_WelcomeMsg.rvl";
    result = static_cast<int>(dialog.DoModal());
  });
  ASSERT_NE(OpenDialog(), nullptr);
  // No handler is set by hand here: the window name in the markup attaches it.
  EXPECT_NE(dynamic_cast<CWelcomeMsgHandler*>(OpenDialog()->GetHandler()), nullptr);
  Click(u"BtnDisableWelcomeMsg");
  EXPECT_EQ(settings_->WelcomeMsg, 0);
  // Reading the file while the dialog is still open shows that the click itself saves. A missing
  // key would give the default -1, which comes back as the largest UINT and so matches neither 0
  // nor 1.
  EXPECT_EQ(GetPrivateProfileIntW(u"Setting", u"WelcomeMsg", -1, file.c_str()), 0u);
  Click(u"BtnDisableWelcomeMsg");
  EXPECT_EQ(settings_->WelcomeMsg, 1);
  EXPECT_EQ(GetPrivateProfileIntW(u"Setting", u"WelcomeMsg", -1, file.c_str()), 1u);
  Click(u"BtnExit");
  JoinUi();
  EXPECT_EQ(result, IDCANCEL);
}

// Posts the dialog pointers to a released handler, to null, to its attached handler, to a control
// outside its tree and to one inside it. Only the attached handler and the control inside the tree
// may cause any effect.
TEST_F(ShellDialogTest, PostedPointersAreFollowedOnlyWhileTheyLiveInThisDialog) {
  int releases = 0;
  auto* released = new ProbeHandler(&releases);
  auto* handler = new ProbeHandler(&releases);
  CxSkinButton stray;  // a control of no window's tree
  PutSkinFile(u"Unnamed.rvl",
              "<Window Width=\"200\" Height=\"100\"><Button Name=\"Mark\" Left=\"10\" Top=\"10\" Width=\"40\" "
              "Height=\"20\" Text=\"mark\"/></Window>");
  // Held outside the UI lambda so that the dialog outlives its modal run: its strings are read
  // afterwards, and the test decides when it is destroyed.
  std::unique_ptr<CUIDialog> dialog;
  int result = -1;
  StartUi([&] {
    dialog = std::make_unique<CUIDialog>(kMarkupDialogId, nullptr);
    // A markup without a window name attaches no handler of its own.
    dialog->m_strMarkupFile = app_->m_skinFolder + u"Unnamed.rvl";
    // The list has to be set before DoModal, because the handler reads it while it is being
    // initialised.
    dialog->SetStringList({u"Speaker_Night", u"Speaker_Music"});
    dialog->SetHandler(released);
    dialog->SetHandler(handler);  // releases the first
    handler->SetWindow(&dialog->GetRoot());
    result = static_cast<int>(dialog->DoModal());
  });
  ASSERT_EQ(OpenDialog(), dialog.get());
  EXPECT_EQ(releases, 1);
  // One call so far, made by OnInitDialog after the content was built; the posts below are counted
  // on top of it.
  EXPECT_EQ(handler->initialized, 1);
  EXPECT_EQ(handler->seenList, (std::vector<std::u16string>{u"Speaker_Night", u"Speaker_Music"}));

  const HWND window = dialog->m_hWnd;
  // Only the address of the released handler is used: the dialog compares it with the attached
  // handlers and finds no match.
  PostMessageW(window, kMsgInitializeHandler, reinterpret_cast<WPARAM>(released), 0);
  PostMessageW(window, kMsgInitializeHandler, 0, 0);
  Settle();
  EXPECT_EQ(handler->initialized, 1) << "a released handler and a null pointer are not followed";
  PostMessageW(window, kMsgInitializeHandler, reinterpret_cast<WPARAM>(handler), 0);
  Settle();
  EXPECT_EQ(handler->initialized, 2);

  CLayerWnd* own = Control(dialog.get(), u"Mark");
  ASSERT_NE(own, nullptr);
  // 1133 is the caret tick message, whose constant is private to ui_dialog.cpp. The u suffix gives
  // both list entries the same type, which the braced list needs.
  for (UINT message : {kMsgRedrawElement, 1133u}) {
    const unsigned before = sim::gui::PresentCount(window);
    // The receiver turns wParam back into a CLayerWnd pointer, so the button is converted to that
    // base first; the address of the base part may differ from that of the button.
    PostMessageW(window, message, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(&stray)), 0);
    Settle();
    EXPECT_EQ(sim::gui::PresentCount(window), before) << message << ": another window's control is ignored";
    PostMessageW(window, message, reinterpret_cast<WPARAM>(own), 0);
    Settle();
    EXPECT_GT(sim::gui::PresentCount(window), before) << message;
  }
  PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  JoinUi();
  EXPECT_EQ(result, IDCANCEL);
  // The handler's answer is still readable after the run, as the table belongs to the dialog
  // object and not to its window.
  EXPECT_EQ(dialog->GetDialogString(u"Answer"), u"from the handler");
  EXPECT_EQ(dialog->GetDialogString(u"Unset"), u"");
  dialog->ClearDialogStrings();
  EXPECT_EQ(dialog->GetDialogString(u"Answer"), u"");
  EXPECT_TRUE(mainWindow_.GetChildDialogs().empty());
  dialog.reset();
  // Destroying the dialog releases the handler it still held, which brings the count from 1 to 2.
  EXPECT_EQ(releases, 2);
}

}  // namespace
