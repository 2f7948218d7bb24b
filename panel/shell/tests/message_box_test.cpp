// The markup message box and its handler over the installed skin: what each type shows and what each
// button answers.
#include "panel/shell/tests/shell_dialog_fixture.h"

namespace {

using shell_dialog_test::Settle;
using shell_dialog_test::ShellDialogTest;

TEST_F(ShellDialogTest, TheMessageBoxShowsTheIconAndButtonsOfItsTypeAndAnswersTheButtonClicked) {
  struct Case {
    UINT type;
    const char16_t* icon;  // null: none
    bool twoButtons;
    const char16_t* clicked;
    int result;
    bool byCommand = false;  // the button's control id through the command entry instead of a click
  };
  const Case cases[] = {
      {0x43, u"ConfirmIcon", true, u"BtnYes", IDYES},  {0x20, nullptr, false, u"BtnClose", IDOK},
      {0x34, u"WarningIcon", true, u"BtnNo", IDNO},    {0x10, u"ErrorIcon", false, u"BtnWinClose", IDCANCEL},
      {0x44, u"ConfirmIcon", true, u"BtnWinClose", IDCANCEL}, {0x43, u"ConfirmIcon", true, u"BtnNo", IDNO, true},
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
    auto* handler = dynamic_cast<CMessageBoxHandler*>(box->GetHandler());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->GetName(), u"");
    EXPECT_EQ(handler->OnCommand(-7), -1) << "an id of no button ends nothing";
    EXPECT_TRUE(handler->OnButtonClick(u"BtnOther"));
    if (c.byCommand) {
      // On the box's own thread, from a timer its modal loop runs.
      static CMessageBoxHandler* commanded;
      static int commandId, commandAnswer;
      commanded = handler;
      commandId = dynamic_cast<CxSkinCtrl*>(Control(box, c.clicked))->GetCtrlId();
      commandAnswer = -2;
      SetTimer(box->m_hWnd, 77, 10, [](HWND window, UINT, UINT_PTR id, DWORD) {
        KillTimer(window, id);
        commandAnswer = commanded->OnCommand(commandId);
      });
      Settle();
      EXPECT_EQ(commandAnswer, 0);
    } else {
      Click(c.clicked);
    }
    JoinUi();
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(mainWindow_.GetChildDialogs().empty()) << "taken off the list when it ended";
  }
  EXPECT_EQ(app_->GetLanguageString(u"ml_Message_Type"), u"67") << "the entries stay until the next box";
}

// The handler hides the icons and buttons the type does not use and shows none itself: what the skin
// hides stays hidden, so the skin shows all six.
TEST_F(ShellDialogTest, TheMessageBoxHandlerOnlyHidesWhatTheTypeDoesNotUse) {
  std::string markup = "<Window Name=\"DialogMessageBox\" Width=\"360\" Height=\"160\">";
  for (const char* name : {"ConfirmIcon", "WarningIcon", "ErrorIcon", "BtnClose", "BtnYes", "BtnNo"})
    markup += std::string("<Image Name=\"") + name + "\" Visibility=\"Hidden\" Left=\"10\" Top=\"10\" Width=\"8\" Height=\"8\"/>";
  markup += "<Button Name=\"BtnWinClose\" Left=\"330\" Top=\"8\" Width=\"18\" Height=\"18\"/></Window>";
  PutSkinFile(u"DialogMessageBox.rvl", markup);
  int result = -1;
  StartUi([&] { result = app_->ShowMessageBox(nullptr, u"Replace the profile?", u"Profiles", 0x43); });
  CUIDialog* box = OpenDialog();
  ASSERT_NE(box, nullptr);
  for (const char16_t* name : {u"ConfirmIcon", u"WarningIcon", u"ErrorIcon", u"BtnClose", u"BtnYes", u"BtnNo"}) {
    CLayerWnd* control = Control(box, name);
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->IsVisible()) << std::string(name, name + std::char_traits<char16_t>::length(name));
  }
  Click(u"BtnWinClose");
  JoinUi();
  EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
