// The markup message box, its handler and the device-missing message over the installed skin.
#include "panel/shell/tests/shell_dialog_fixture.h"

namespace {

using shell_dialog_test::ShellDialogTest;

TEST_F(ShellDialogTest, TheMessageBoxShowsTheIconAndButtonsOfItsTypeAndAnswersTheButtonClicked) {
  struct Case {
    UINT type;
    const char16_t* icon;  // null: none
    bool twoButtons;
    const char16_t* clicked;
    int result;
  };
  const Case cases[] = {
      {0x43, u"ConfirmIcon", true, u"BtnYes", IDYES},  {0x20, nullptr, false, u"BtnClose", IDOK},
      {0x34, u"WarningIcon", true, u"BtnNo", IDNO},    {0x10, u"ErrorIcon", false, u"BtnWinClose", IDCANCEL},
      {0x44, u"ConfirmIcon", true, u"BtnWinClose", IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    int result = -1;
    StartUi([&] { result = app_->ShowMessageBox(nullptr, u"Replace the profile?", u"Profiles", c.type); });
    CUIDialog* box = OpenDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetDialogName(), u"DialogMessageBox");
    for (const char16_t* icon : {u"ConfirmIcon", u"WarningIcon", u"ErrorIcon"}) {
      CLayerWnd* control = Control(box, icon);
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(control->IsVisible(), c.icon && std::u16string(c.icon) == icon);
    }
    EXPECT_EQ(Control(box, u"BtnYes")->IsVisible(), c.twoButtons);
    EXPECT_EQ(Control(box, u"BtnNo")->IsVisible(), c.twoButtons);
    EXPECT_EQ(Control(box, u"BtnClose")->IsVisible(), !c.twoButtons);
    auto* text = dynamic_cast<CxSkinCtrl*>(Control(box, u"ml_Message_Text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetText(), u"Replace the profile?");
    EXPECT_EQ(dynamic_cast<CxSkinCtrl*>(Control(box, u"ml_Message_Title"))->GetText(), u"Profiles");
    // What the screen shows where the icons sit: the icon's face, or the plain background.
    const sim::gui::Image shown = sim::gui::WindowImage(box->m_hWnd);
    const uint32_t pixel = shown.At(30, 74);
    const uint32_t background = shown.At(56, 74);
    if (c.icon)
      EXPECT_NE(pixel, background);
    else
      EXPECT_EQ(pixel, background);
    Click(c.clicked);
    JoinUi();
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(mainWindow_.GetChildDialogs().empty()) << "taken off the list when it ended";
  }
  EXPECT_EQ(app_->GetLanguageString(u"ml_Message_Type"), u"68") << "the entries stay until the next box";
}

TEST_F(ShellDialogTest, ASecondDeviceMissingRequestWhileTheBoxIsOpenShowsNoSecondBox) {
  int shown = 0;
  app_->onStep = [&](const char* step) { shown += std::string(step) == "device missing"; };
  StartUi([&] {
    // Arrives through the box's modal loop.
    SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      GetSungladeApp()->ShowDeviceMissingMessage();
    });
    app_->ShowDeviceMissingMessage();
  });
  sim::RunFor(sim::Ms(300));
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(mainWindow_.GetChildDialogs().size(), 1u);
  auto* text = dynamic_cast<CxSkinCtrl*>(Control(OpenDialog(), u"ml_Message_Text"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetText(), app_->GetLanguageString(u"ml_Main_DeviceNotExist"));
  EXPECT_FALSE(text->GetText().empty());
  EXPECT_TRUE(Control(OpenDialog(), u"ErrorIcon")->IsVisible());
  Click(u"BtnClose");
  JoinUi();
  // Once it is closed a new request shows the box again: the external-power text this time.
  app_->m_noExternalPowerFlag = 1;
  StartUi([&] { app_->ShowDeviceMissingMessage(); });
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(dynamic_cast<CxSkinCtrl*>(Control(OpenDialog(), u"ml_Message_Text"))->GetText(),
            app_->GetLanguageString(u"ml_Main_ExternalPowerNotPresent"));
  Click(u"BtnClose");
  JoinUi();
}

}  // namespace
