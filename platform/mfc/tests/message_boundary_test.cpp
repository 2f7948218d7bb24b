// The framework's message boundary for escaping exceptions, exceptions that free themselves, the
// message-map entries of focus, cursor, activation, leave and move, and a modeless dialog owned by a
// modal one under the modal loop's pre-translation.
#include <string>
#include <vector>

#include "platform/mfc/tests/framework_test_support.h"
#include "platform/win32/message_box.h"

namespace {

using namespace mfc_test;
using sample::CSampleDialog;

// A fault whose text is refused when the buffer is not longer than it, as the skin's own faults do.
class CStrictException : public CException {
 public:
  explicit CStrictException(std::u16string text) : text_(std::move(text)) {}
  BOOL GetErrorMessage(LPWSTR error, UINT maxError, UINT* = nullptr) const override {
    // The comparison leaves room for the terminator: a buffer of 16 takes 15 characters and
    // refuses 16. On refusal the buffer is left untouched.
    if (!error || text_.size() >= maxError) return FALSE;
    std::copy(text_.begin(), text_.end(), error);
    error[text_.size()] = u'\0';
    return TRUE;
  }

 private:
  std::u16string text_;
};

// How the handlers of CThrowingWindow end: normally, with an exception object, with a pointer to
// one on the heap, or with one whose text cannot be fetched.
enum class Throw { None, ByValue, ByPointer, TooLong };

// Both handlers count their call, then call Raise, then set reachedEnd. The counters therefore
// show that a handler was entered, and the flag whether it got past the throw.
class CThrowingWindow : public CWnd {
 public:
  Throw mode = Throw::None;
  int paints = 0;
  int presses = 0;
  bool reachedEnd = false;

 protected:
  void Raise() {
    switch (mode) {
      case Throw::None: break;
      case Throw::ByValue: throw CSimpleException(u"no surface");
      // Whoever catches the pointer has to free the object, since nothing here keeps it.
      case Throw::ByPointer: throw new CSimpleException(u"no surface");
      // 600 characters are more than the boundary's buffer takes, so GetErrorMessage answers FALSE
      // and the general text is shown instead.
      case Throw::TooLong: throw CStrictException(std::u16string(600, u'x'));
    }
  }
  afx_msg void OnPaint() {
    // The handler never calls BeginPaint, so nothing in it validates the window; after a throw
    // that is left to the boundary.
    ++paints;
    Raise();
    reachedEnd = true;
  }
  afx_msg void OnLButtonDown(UINT, CPoint) {
    ++presses;
    Raise();
    reachedEnd = true;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CThrowingWindow, CWnd)
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

TEST_F(FrameworkTest, AnExceptionEscapingAHandlerValidatesAPaintAndShowsItsTextForOtherMessages) {
  struct Case {
    Throw mode;
    std::u16string boxText;  // for the press; a paint never shows a box
  };
  const Case cases[] = {
      {Throw::ByValue, u"no surface"},
      {Throw::ByPointer, u"no surface"},  // freed by the boundary: the leak checker sees to that
      {Throw::TooLong, u"An internal application error has occurred."},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the box counts below belong to this case alone.
    sim::ClearMessageBoxes();
    CThrowingWindow window;
    ASSERT_TRUE(window.CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP | WS_VISIBLE, 0, 0, 60, 40, nullptr, nullptr));
    // Set only after creation, so that no message sent while the window is being made can throw.
    window.mode = c.mode;
    window.Invalidate(FALSE);
    // UpdateWindow sends WM_PAINT straight to the window when there is an invalid area, so no
    // message loop is needed.
    window.UpdateWindow();
    RECT left{};
    EXPECT_FALSE(GetUpdateRect(window.m_hWnd, &left, FALSE)) << "the failed paint is validated";
    // If the area were still invalid, this would paint a second time and the count would be 2.
    window.UpdateWindow();
    EXPECT_EQ(window.paints, 1) << "and not asked for again";
    EXPECT_TRUE(sim::MessageBoxes().empty());

    // The message is sent, so an exception that got past the boundary would come out of this very
    // call. Instead the call returns 0.
    EXPECT_EQ(window.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)), 0);
    EXPECT_EQ(window.presses, 1);
    // The flag is not reset between the two messages, so this covers the paint as well as the
    // press.
    EXPECT_FALSE(window.reachedEnd) << "the handler's remaining work is skipped";
    const auto boxes = sim::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.boxText);
    EXPECT_EQ(boxes[0].type & 0xF0, MB_ICONSTOP);

    // The same press on the same window without a throw: the handler runs to its end and the
    // number of boxes stays at 1.
    window.mode = Throw::None;
    window.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_TRUE(window.reachedEnd) << "the window goes on";
    EXPECT_EQ(sim::MessageBoxes().size(), 1u);
    window.DestroyWindow();
  }
}

TEST_F(FrameworkTest, AnExceptionFreesItselfOnlyWhenMadeWithNewAndAskingTo) {
  // Filled beforehand, so that the test can tell an emptied buffer from one that was never
  // written.
  WCHAR text[16] = u"junk";
  CException bare;
  EXPECT_FALSE(bare.GetErrorMessage(text, 16));
  EXPECT_EQ(text[0], u'\0') << "the base has no text";
  bare.Delete();  // not from new: nothing to free

  // FALSE turns auto-deletion off, so Delete leaves the object alone and the test has to free it
  // itself.
  auto* kept = new CSimpleException(u"kept", FALSE);
  kept->Delete();
  ASSERT_TRUE(kept->GetErrorMessage(text, 16)) << "not auto-deleting: still there";
  EXPECT_EQ(std::u16string(text), u"kept");
  delete kept;

  // Auto-deletion is the default, so after Delete the pointer is dead and must not be used.
  auto* freed = new CSimpleException(u"freed");
  freed->Delete();  // the leak checker would see it otherwise

  CSimpleException original(u"thrown");
  CSimpleException copy(original);  // as a throw by value makes it
  copy.Delete();  // on the stack: nothing to free
}

// Records what its map entries hand it.
class CRecordingWindow : public CWnd {
 public:
  std::vector<std::string> log;
  // The handle of the window passed in, or null if there was none; kept as a handle so that it can
  // be compared with other.m_hWnd.
  HWND otherSeen = nullptr;
  // The two answers the handlers give back. The test expects SendMessage to return them unchanged.
  BOOL cursorAnswer = TRUE;
  int activateAnswer = MA_NOACTIVATE;

 protected:
  afx_msg void OnMouseLeave() { log.push_back("Leave"); }
  afx_msg void OnSetFocus(CWnd* old) {
    log.push_back("SetFocus");
    otherSeen = old ? old->m_hWnd : nullptr;
  }
  afx_msg void OnKillFocus(CWnd* next) {
    log.push_back("KillFocus");
    otherSeen = next ? next->m_hWnd : nullptr;
  }
  afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
    // The hit test arrives unsigned, so it is cast back for the log; -2 would otherwise print as
    // 4294967294.
    log.push_back("SetCursor " + std::to_string(static_cast<int>(hitTest)) + " " + std::to_string(message));
    otherSeen = wnd ? wnd->m_hWnd : nullptr;
    return cursorAnswer;
  }
  afx_msg int OnMouseActivate(CWnd* top, UINT hitTest, UINT message) {
    log.push_back("MouseActivate " + std::to_string(hitTest) + " " + std::to_string(message));
    otherSeen = top ? top->m_hWnd : nullptr;
    return activateAnswer;
  }
  afx_msg void OnMove(int x, int y) { log.push_back("Move " + std::to_string(x) + " " + std::to_string(y)); }
  afx_msg void OnHelpCommand() { log.push_back("Help"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CRecordingWindow, CWnd)
  ON_WM_MOUSELEAVE()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_WM_SETCURSOR()
  ON_WM_MOUSEACTIVATE()
  ON_WM_MOVE()
  ON_COMMAND(ID_HELP_FINDER, OnHelpCommand)
  ON_COMMAND(ID_CONTEXT_HELP, OnHelpCommand)
  ON_COMMAND(ID_DEFAULT_HELP, OnHelpCommand)
END_MESSAGE_MAP()

TEST_F(FrameworkTest, MapEntriesHandTheirHandlersTheMessagesArgumentsAndAnswerTheirResults) {
  CRecordingWindow window;
  ASSERT_TRUE(window.CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP, 10, 10, 60, 40, nullptr, nullptr));
  CWnd other;  // a child, so that the focus moves inside one active window
  ASSERT_TRUE(other.CreateEx(0, AfxRegisterWndClass(0), u"", WS_CHILD | WS_VISIBLE, 5, 5, 20, 20, window.m_hWnd, nullptr));
  // The focus, cursor and activation messages carry the other window's handle in wParam, and the
  // map entry turns it into a CWnd pointer for the handler.
  const auto otherParam = reinterpret_cast<WPARAM>(other.m_hWnd);
  // One row gives the message to send, the log line it must leave, the result it must return and
  // whether the handler must have been given the other window.
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::string logged;
    LRESULT result;
    bool seesOther;
  };
  // The negative values test sign extension. A hit test of -2 travels as the word 65534 and an x
  // of -30 as 65506, and the handlers must get -2 and -30 again.
  const Case cases[] = {
      {WM_MOUSELEAVE, 0, 0, "Leave", 0, false},
      {WM_SETFOCUS, otherParam, 0, "SetFocus", 0, true},
      {WM_KILLFOCUS, otherParam, 0, "KillFocus", 0, true},
      {WM_SETCURSOR, otherParam, MAKELPARAM(static_cast<WORD>(-2), WM_LBUTTONDOWN),
       "SetCursor -2 " + std::to_string(WM_LBUTTONDOWN), TRUE, true},
      {WM_MOUSEACTIVATE, otherParam, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN),
       "MouseActivate 1 " + std::to_string(WM_LBUTTONDOWN), MA_NOACTIVATE, true},
      {WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(-30), 40), "Move -30 40", 0, false},
      {WM_COMMAND, ID_HELP_FINDER, 0, "Help", 0, false},
      {WM_COMMAND, ID_CONTEXT_HELP, 0, "Help", 0, false},
      {WM_COMMAND, ID_DEFAULT_HELP, 0, "Help", 0, false},
  };
  for (const Case& c : cases) {
    // Both records are reset for each row, so a handler that did not run cannot pass on what the
    // row before it left.
    window.log.clear();
    window.otherSeen = nullptr;
    EXPECT_EQ(window.SendMessage(c.message, c.wParam, c.lParam), c.result) << c.logged;
    EXPECT_EQ(window.log, std::vector<std::string>{c.logged});
    EXPECT_EQ(window.otherSeen, c.seesOther ? other.m_hWnd : nullptr) << c.logged;
  }

  window.log.clear();
  // The size stays the same and the popup has no border, so the client origin in the log equals
  // the window position given here.
  window.MoveWindow(25, 35, 60, 40);
  EXPECT_EQ(window.log, std::vector<std::string>{"Move 25 35"}) << "a real move reports the client origin";
  window.log.clear();
  window.ShowWindow(SW_SHOW);
  // Setting the focus to a window that already has it sends nothing, so the log holds a single
  // SetFocus whether showing the window or this call brought it.
  window.SetFocus();
  // The child is a plain CWnd that logs nothing, so only the loss of focus by the parent is added.
  other.SetFocus();
  EXPECT_EQ(window.log, (std::vector<std::string>{"SetFocus", "KillFocus"}));
  EXPECT_EQ(window.otherSeen, other.m_hWnd) << "the focus went to the other window";
  window.DestroyWindow();
}

// Records the messages its PreTranslateMessage sees and can swallow one private message.
class CRecordingDialog : public CSampleDialog {
 public:
  using CSampleDialog::CSampleDialog;
  // Message and target window in the order they were seen. Messages for a control carry the
  // control's handle, not the dialog's.
  std::vector<std::pair<UINT, HWND>> seen;
  bool swallowPokes = false;
  int pokes = 0;
  std::vector<std::string> order;

  bool Saw(UINT message, HWND window) const {
    for (const auto& [m, w] : seen)
      if (m == message && w == window) return true;
    return false;
  }
  BOOL PreTranslateMessage(MSG* message) override {
    // Recorded before the decision to swallow, so that a swallowed message still counts as seen.
    seen.emplace_back(message->message, message->hwnd);
    // TRUE tells the loop that the message is dealt with: it is not dispatched, and OnPoke does
    // not run.
    if (message->message == WM_APP + 1 && swallowPokes) return TRUE;
    return CSampleDialog::PreTranslateMessage(message);
  }
  // The window's own procedure sees every message, posted or sent, before the map.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // There is no map entry for this message, so the 77 can come only from this override.
    if (message == WM_APP + 2) return 77;
    return CSampleDialog::WindowProc(message, wParam, lParam);
  }
  // Only notes the call. The object is not deleted here, because the test's dialogs are locals.
  void PostNcDestroy() override { order.push_back("PostNcDestroy"); }

 protected:
  afx_msg LRESULT OnPoke(WPARAM, LPARAM) { return ++pokes; }
  afx_msg void OnDestroy() {
    // Noted before the base class does its part, so the order list shows when destruction began.
    order.push_back("OnDestroy");
    CSampleDialog::OnDestroy();
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CRecordingDialog, CSampleDialog)
  ON_MESSAGE(WM_APP + 1, OnPoke)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

TEST_F(FrameworkTest, AModelessDialogOwnedByAModalOneIsPreTranslatedUpToItsOwnerByTheModalLoop) {
  CRecordingDialog modal;
  CRecordingDialog popup;
  BOOL created = FALSE;
  // The popup is made while the modal dialog is being set up, when its window already exists to be
  // the owner. Both windows then belong to the UI thread, and the one modal loop serves them.
  modal.onInit = [&](CSampleDialog& d) {
    created = popup.Create(sample::kDialogId, &d);
    if (created) popup.ShowWindow(SW_SHOW);
  };
  INT_PTR result = 0;
  StartUi([&] { result = modal.DoModal(); });
  ASSERT_TRUE(created);
  EXPECT_EQ(::GetParent(popup.m_hWnd), modal.m_hWnd) << "owned by its parent";
  // The object already has a window, so a second Create has to fail and leave the first in place.
  EXPECT_FALSE(popup.Create(sample::kDialogId, &modal)) << "one window per object";

  HWND open = ::GetDlgItem(popup.m_hWnd, sample::kOpenId);
  // The press is addressed to the button. It is offered to the popup and then to its owner, so
  // both record it, but only the popup's own handler counts the click.
  ClickOn(open);
  EXPECT_EQ(popup.opened, 1);
  EXPECT_EQ(modal.opened, 0);
  EXPECT_TRUE(popup.Saw(WM_LBUTTONDOWN, open));
  EXPECT_TRUE(modal.Saw(WM_LBUTTONDOWN, open)) << "the walk goes on to the owner";

  popup.swallowPokes = true;
  // Posted, not sent, because only messages taken from the queue by the loop go through
  // PreTranslateMessage.
  PostMessageW(popup.m_hWnd, WM_APP + 1, 0, 0);
  Settle();
  EXPECT_EQ(popup.pokes, 0) << "swallowed before dispatch";
  EXPECT_FALSE(modal.Saw(WM_APP + 1, popup.m_hWnd)) << "a TRUE answer ends the walk";
  popup.swallowPokes = false;
  PostMessageW(popup.m_hWnd, WM_APP + 1, 0, 0);
  Settle();
  EXPECT_EQ(popup.pokes, 1);
  // A sent message goes straight to the window procedure and is never offered for pre-translation.
  EXPECT_EQ(SendMessageW(popup.m_hWnd, WM_APP + 2, 0, 0), 77);

  // Only the modal dialog is told to close. The popup is destroyed along with the window that owns
  // it, which is what the order list and the null handle below confirm.
  PostMessageW(modal.m_hWnd, WM_CLOSE, 0, 0);
  JoinUi();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(popup.order, (std::vector<std::string>{"OnDestroy", "PostNcDestroy"})) << "goes with its owner";
  EXPECT_EQ(popup.m_hWnd, nullptr);
}

}  // namespace
