// Framework dialogs on the dialog manager: handlers by message map, the dialog keys, data exchange,
// timers, hidden dialogs and the exception boundary.
#include "platform/mfc/tests/framework_test_support.h"
#include "platform/win32/message_box.h"

namespace {

using namespace mfc_test;
using sample::CSampleDialog;

HWND Item(const CDialog& dialog, int id) { return ::GetDlgItem(dialog.m_hWnd, id); }

std::u16string TextOf(HWND window) {
  WCHAR text[256];
  // The returned length leaves out the terminator, so an empty text gives an empty string; a text
  // longer than 255 characters comes back cut.
  const int length = GetWindowTextW(window, text, 256);
  return std::u16string(text, static_cast<size_t>(length));
}

// A child that asks the dialog for every key.
class CKeyCatcher : public CWnd {
 public:
  std::vector<UINT> keys;

 protected:
  // With this answer the dialog manager leaves Enter and Escape to the window as ordinary key
  // messages; otherwise they would turn into OnOK and OnCancel.
  afx_msg UINT OnGetDlgCode() { return DLGC_WANTALLKEYS; }
  afx_msg void OnKeyDown(UINT key, UINT, UINT) { keys.push_back(key); }
  // A plain child window does not take the focus on a click by itself, and without the focus it
  // would get no keys.
  afx_msg void OnLButtonDown(UINT, CPoint) { SetFocus(); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CKeyCatcher, CWnd)
  ON_WM_GETDLGCODE()
  ON_WM_KEYDOWN()
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

TEST_F(FrameworkTest, ButtonsAnswerClicksAndSpaceAndTheDialogKeysEndTheDialog) {
  CSampleDialog dialog;
  INT_PTR result = 0;
  // The UI thread writes result when DoModal returns, so it means something only after JoinUi.
  StartUi([&] { result = dialog.DoModal(); });
  ASSERT_NE(dialog.m_hWnd, nullptr);
  EXPECT_TRUE(IsWindowVisible(dialog.m_hWnd));

  // The click also gives the button the focus, which the Space below depends on.
  ClickOn(Item(dialog, sample::kOpenId));
  EXPECT_EQ(dialog.opened, 1);
  Key(VK_SPACE);
  EXPECT_EQ(dialog.opened, 2) << "Space on the focused button";
  ClickOn(Item(dialog, sample::kStartId));
  EXPECT_EQ(dialog.started, 0) << "the button is disabled";

  // A press that leaves the button before its release clicks nothing.
  const POINT open = CenterOf(Item(dialog, sample::kOpenId));
  sim::gui::InjectMouseMove(open.x, open.y);
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
  // The button went down inside, but the release comes 300 pixels to the right of it, so the count
  // stays at 2. The press still leaves the focus on this button, and Tab starts from there.
  sim::gui::InjectMouseMove(open.x + 300, open.y);
  sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
  Settle();
  EXPECT_EQ(dialog.opened, 2);

  // Tab moves the focus along the tab stops; a mnemonic clicks its button.
  Key(VK_TAB);
  EXPECT_EQ(sim::gui::Focus(), Item(dialog, IDOK)) << "the disabled button is passed over";
  // The focus is on a button, which takes no characters, so the dialog manager treats a plain
  // letter as a mnemonic even without Alt.
  sim::gui::InjectText(u"o");
  Settle();
  EXPECT_EQ(dialog.opened, 3);

  // Escape reaches the dialog as IDCANCEL, which is why both the cancel count and the result of
  // DoModal show it.
  Key(VK_ESCAPE);
  JoinUi();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dialog.cancels, 1);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST_F(FrameworkTest, EnterGivesTheDefaultButtonThroughOnOKAndTheTextsComeBack) {
  CSampleDialog dialog;
  // Set before DoModal, so that the first data exchange carries it into the box.
  dialog.m_firmware = u"update.bin";
  INT_PTR result = 0;
  std::u16string shown;
  // The box is read inside onInit, which shows that the exchange has already run by then.
  dialog.onInit = [&](CSampleDialog& d) { shown = TextOf(Item(d, sample::kFirmwareId)); };
  StartUi([&] { result = dialog.DoModal(); });
  EXPECT_EQ(shown, u"update.bin") << "DDX_Text filled the box";
  // This changes only the control. The member m_version gets the new text when OnOK reads the
  // boxes back.
  SetWindowTextW(Item(dialog, sample::kVersionId), u"2.7");
  ClickOn(Item(dialog, sample::kVersionId));
  EXPECT_EQ(sim::gui::Focus(), Item(dialog, sample::kVersionId));
  // The focus is in an edit box, not on a button, so Enter goes to the default button, IDOK.
  Key(VK_RETURN);
  JoinUi();
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.oks, 1);
  EXPECT_EQ(dialog.m_version, u"2.7") << "DDX_Text read the box back";
}

TEST_F(FrameworkTest, AWindowAskingForAllKeysGetsEnterAndEscape) {
  CSampleDialog dialog;
  CKeyCatcher catcher;
  dialog.onInit = [&](CSampleDialog& d) {
    // The catcher becomes a child in onInit, when the dialog's window exists to be its parent.
    catcher.CreateEx(0, AfxRegisterWndClass(0), u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(250, 10, 290, 40), &d,
                     2000);
  };
  INT_PTR result = 0;
  StartUi([&] { result = dialog.DoModal(); });
  ClickOn(catcher.m_hWnd);
  ASSERT_EQ(sim::gui::Focus(), catcher.m_hWnd);
  Key(VK_RETURN);
  Key(VK_ESCAPE);
  EXPECT_EQ(catcher.keys, (std::vector<UINT>{VK_RETURN, VK_ESCAPE}));
  // Neither key got through to OnOK or OnCancel, so the dialog is still open and has to be closed
  // by a message.
  EXPECT_EQ(dialog.oks + dialog.cancels, 0);
  PostMessageW(dialog.m_hWnd, WM_CLOSE, 0, 0);
  JoinUi();
  EXPECT_EQ(result, IDCANCEL) << "WM_CLOSE ends the modal loop";
}

TEST_F(FrameworkTest, TimersRunOnMachineTimeAndAKillInsideOnTimerLeavesOneCall) {
  CSampleDialog dialog;
  DWORD started = 0;
  std::vector<DWORD> at;
  dialog.onInit = [&](CSampleDialog& d) {
    // Taken just before the timers are set, so the recorded times are the plain intervals, 500 and
    // 700.
    started = NowMs();
    // The larger id gets the shorter interval, so the expected order 3, 2 follows the due times
    // and not the ids.
    d.SetTimer(3, 500);
    d.SetTimer(2, 700);
  };
  dialog.onTimer = [&](CSampleDialog& d, UINT_PTR id) {
    at.push_back(NowMs() - started);
    d.KillTimer(id);
    // The later timer ends the dialog. Posting lets the handler return before the window is
    // closed.
    if (id == 2) d.PostMessage(WM_CLOSE);
  };
  INT_PTR result = 0;
  StartUi([&] { result = dialog.DoModal(); });
  // Timers follow simulated time, so the test has to move the clock on beyond 700 ms for both to
  // come due.
  sim::RunFor(sim::Ms(2000));
  JoinUi();
  EXPECT_EQ(dialog.timers, (std::vector<UINT_PTR>{3, 2}));
  EXPECT_EQ(at, (std::vector<DWORD>{500, 700}));
  EXPECT_EQ(result, IDCANCEL);
}

class CHiddenDialog : public CSampleDialog {
 public:
  bool everVisible = false;

 protected:
  afx_msg void OnWindowPosChanging(WINDOWPOS* pos) {
    // WM_WINDOWPOSCHANGING comes before the change is applied and its structure may be edited.
    // Taking the show flag out here keeps the window hidden each time something tries to show it
    // by a position change.
    pos->flags &= ~SWP_SHOWWINDOW;
    CSampleDialog::OnWindowPosChanging(pos);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CHiddenDialog, CSampleDialog)
  ON_WM_WINDOWPOSCHANGING()
END_MESSAGE_MAP()

TEST_F(FrameworkTest, ADialogThatRefusesToShowStaysHiddenWhileItsTimersRun) {
  CHiddenDialog dialog;
  dialog.onInit = [](CSampleDialog& d) { d.SetTimer(4, 500); };
  dialog.onTimer = [&](CSampleDialog& d, UINT_PTR) {
    // The flag belongs to CHiddenDialog, so it is reached through the captured object and not
    // through d. Collecting with |= keeps a showing seen by an earlier call from being lost.
    dialog.everVisible |= d.IsWindowVisible() != FALSE;
    // The timer is not killed, so it comes at 500, 1000 and 1500 ms; the third call closes the
    // dialog well within the 2000 ms run.
    if (d.timers.size() == 3) d.PostMessage(WM_CLOSE);
  };
  INT_PTR result = 0;
  StartUi([&] { result = dialog.DoModal(); });
  ASSERT_NE(dialog.m_hWnd, nullptr);
  EXPECT_FALSE(IsWindowVisible(dialog.m_hWnd));
  sim::RunFor(sim::Ms(2000));
  JoinUi();
  EXPECT_EQ(dialog.timers.size(), 3u);
  EXPECT_FALSE(dialog.everVisible);
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(FrameworkTest, AnExceptionAHandlerLetsEscapeIsShownAndTheDialogGoesOn) {
  CSampleDialog dialog;
  dialog.throwOnClick = true;
  StartUi([&] { dialog.DoModal(); });
  POINT free{0, 0};
  // Injected clicks take screen coordinates, so the client origin is converted first and the
  // offsets are added to it.
  ClientToScreen(dialog.m_hWnd, &free);
  sim::gui::InjectClick(free.x + 290, free.y + 4);  // the dialog's own client area, beside the controls
  Settle();
  ASSERT_EQ(sim::MessageBoxes().size(), 1u);
  EXPECT_EQ(sim::MessageBoxes()[0].text, u"The device did not answer.");
  // The mask keeps the icon bits of the box type and drops the button and default-button bits.
  EXPECT_EQ(sim::MessageBoxes()[0].type & 0xF0, MB_ICONSTOP);
  sim::RunFor(sim::Ms(1000));  // not a double click
  sim::gui::InjectClick(free.x + 290, free.y + 4);
  Settle();
  EXPECT_EQ(dialog.clicks, 2) << "the dialog answers the next click";
  EXPECT_EQ(sim::MessageBoxes().size(), 1u);
  PostMessageW(dialog.m_hWnd, WM_CLOSE, 0, 0);
  JoinUi();
}

}  // namespace
