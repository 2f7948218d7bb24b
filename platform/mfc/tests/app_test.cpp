// The application object and program entry, run-time classes, the message boundary at creation,
// message boxes and the file dialog.
#include "platform/gui/windowed_boxes.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/files.h"
#include "platform/mfc/afxdlgs.h"
#include "platform/mfc/tests/framework_test_support.h"
#include "platform/win32/message_box.h"
#include "platform/win32/process_images.h"

namespace {

using namespace mfc_test;
using sample::CSampleDialog;

// A program image's entry is the framework's.
static_assert(std::is_same_v<decltype(&AfxWinMain), sim::ProgramEntry>);

// An application whose InitInstance answers FALSE on both paths, so Run is never entered. The 7
// from ExitInstance shows which method supplied the program's result.
class CEntryApp : public CWinApp {
 public:
  CEntryApp() : CWinApp(u"Flash Tool") {}
  std::u16string seenCommandLine;
  bool showDialog = false;
  INT_PTR dialogResult = 0;
  bool exited = false;

  BOOL InitInstance() override {
    seenCommandLine = m_lpCmdLine;
    if (!showDialog) return FALSE;
    CSampleDialog dialog;
    m_pMainWnd = &dialog;
    // The message is posted rather than sent, so it waits in the queue until the modal loop pumps
    // it and the dialog closes as cancelled.
    dialog.onInit = [](CSampleDialog& d) { d.PostMessage(WM_CLOSE); };
    dialogResult = dialog.DoModal();
    return FALSE;
  }
  int ExitInstance() override {
    exited = true;
    return 7;
  }
};

TEST_F(FrameworkTest, TheProgramEntryHandsInitInstanceTheArgumentsAndEndsThroughExitInstance) {
  struct Case {
    LPWSTR commandLine;
    std::u16string expected;
  };
  std::u16string arguments = u"/quiet fw.bin";
  // A null command line must reach InitInstance as an empty string, not as a null pointer.
  for (const Case& c : {Case{nullptr, u""}, Case{arguments.data(), u"/quiet fw.bin"}}) {
    CEntryApp app;
    EXPECT_EQ(AfxWinMain(GetModuleHandleW(nullptr), nullptr, c.commandLine, SW_SHOWNORMAL), 7);
    EXPECT_EQ(app.seenCommandLine, c.expected);
    EXPECT_TRUE(app.exited);
  }
  // The objects of the loop are destroyed by now, so this one is the registered application that
  // AfxWinMain picks up.
  CEntryApp app;
  app.showDialog = true;
  EXPECT_EQ(AfxWinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWNORMAL), 7);
  EXPECT_EQ(app.dialogResult, IDCANCEL);
  EXPECT_TRUE(app.exited) << "InitInstance answered FALSE after its modal dialog";
  // The dialog was a local of InitInstance, so a main window pointer left set would dangle here.
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST_F(FrameworkTest, IsKindOfFollowsTheBaseChainOnly) {
  CSampleDialog dialog;
  CProgressCtrl bar;
  CSimpleException error(u"x");
  EXPECT_TRUE(dialog.IsKindOf(RUNTIME_CLASS(CDialog)));
  EXPECT_TRUE(dialog.IsKindOf(RUNTIME_CLASS(CWnd)));
  EXPECT_TRUE(dialog.IsKindOf(RUNTIME_CLASS(CObject)));
  // Both classes derive from CWnd, but on separate branches; a shared base does not make one a
  // kind of the other.
  EXPECT_FALSE(dialog.IsKindOf(RUNTIME_CLASS(CProgressCtrl)));
  EXPECT_TRUE(bar.IsKindOf(RUNTIME_CLASS(CWnd)));
  EXPECT_FALSE(bar.IsKindOf(RUNTIME_CLASS(CDialog)));
  EXPECT_TRUE(error.IsKindOf(RUNTIME_CLASS(CException)));
  EXPECT_FALSE(error.IsKindOf(RUNTIME_CLASS(CCmdTarget)));
  // The name comes from the object's actual class, not from one of its bases.
  EXPECT_STREQ(bar.GetRuntimeClass()->m_lpszClassName, "CProgressCtrl");
}

// A window whose OnCreate throws, either a heap exception by pointer or an exception by value, to
// show that both forms are stopped at the creation.
class CFailingWindow : public CWnd {
 public:
  bool byPointer = false;
  int postNcDestroys = 0;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT) {
    if (byPointer) throw new CSimpleException(u"no surface");
    throw CSimpleException(u"no surface");
  }
  void PostNcDestroy() override { ++postNcDestroys; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CFailingWindow, CWnd)
  ON_WM_CREATE()
END_MESSAGE_MAP()

TEST_F(FrameworkTest, AnExceptionFromOnCreateFailsTheCreation) {
  for (bool byPointer : {false, true}) {
    CFailingWindow window;
    window.byPointer = byPointer;
    // CreateEx has to answer FALSE instead of letting the exception through to the test.
    EXPECT_FALSE(window.CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    EXPECT_EQ(window.m_hWnd, nullptr);
    // Exactly one call: the clean-up after a failed creation must neither be left out nor run
    // twice.
    EXPECT_EQ(window.postNcDestroys, 1);
  }
  EXPECT_TRUE(sim::MessageBoxes().empty()) << "a failed creation tells nobody";
}

TEST_F(FrameworkTest, AfxMessageBoxCarriesTheApplicationsNameAndTheScriptedAnswer) {
  CWinApp app(u"Flash Tool");
  // One answer is scripted for two boxes. The first takes it and the second, which has just an OK
  // button, answers IDOK.
  sim::ScriptMessageBoxAnswer(IDCANCEL);
  EXPECT_EQ(AfxMessageBox(u"Flash the device now?", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(AfxMessageBox(u"Done."), IDOK);
  const auto boxes = sim::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, u"Flash Tool");
  EXPECT_EQ(boxes[1].text, u"Done.");
  EXPECT_EQ(boxes[1].type, MB_OK);
}

TEST_F(FrameworkTest, TheFileDialogAnswersTheScriptedPathOrACancel) {
  sim::gui::ClearFileDialogs();
  sim::gui::ScriptFileDialogAnswer(u"C:\\Firmware\\card");
  // An empty optional stands for the user cancelling the second dialog.
  sim::gui::ScriptFileDialogAnswer(std::nullopt);
  const DWORD flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
  CFileDialog open(TRUE, u"bin", nullptr, flags, u"Firmware files (*.bin)|*.bin||");
  EXPECT_EQ(open.DoModal(), IDOK);
  EXPECT_EQ(open.GetPathName(), u"C:\\Firmware\\card.bin") << "the default extension added";
  EXPECT_EQ(open.GetFileName(), u"card.bin");
  EXPECT_EQ(open.GetFileExt(), u"bin");
  CFileDialog again(TRUE, u"bin", nullptr, flags, u"Firmware files (*.bin)|*.bin||");
  EXPECT_EQ(again.DoModal(), IDCANCEL);
  const auto dialogs = sim::gui::FileDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(dialogs[0].filters, (Pairs{{u"Firmware files (*.bin)", u"*.bin"}}));
  EXPECT_EQ(dialogs[0].defaultExtension, u"bin");
  // The constructor adds flags of its own, so only the requested bits are compared.
  EXPECT_EQ(dialogs[0].flags & flags, flags);
  EXPECT_FALSE(dialogs[1].accepted);

  // A path longer than the buffer is refused with the length it needs.
  sim::gui::ScriptFileDialogAnswer(std::u16string(300, u'a'));
  WCHAR small[8] = u"";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = small;
  ofn.nMaxFile = 8;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // The needed size is stored in the first character of the buffer: 300 characters plus the
  // terminator make 301.
  EXPECT_EQ(small[0], 301);
}

// A modeless dialog as the application's main window.
class CModelessDialog : public CSampleDialog {
 public:
  // The messages the pump offered, each with its target window, so the test can tell the dialog's
  // own from its children's.
  std::vector<std::pair<UINT, HWND>> pretranslated;
  bool swallowPokes = true;
  int pokes = 0;
  int registeredCalls = 0;
  std::vector<std::string> order;

  BOOL PreTranslateMessage(MSG* message) override {
    if (message->message != WM_TIMER && message->message != WM_PAINT)
      pretranslated.emplace_back(message->message, message->hwnd);
    // Answering TRUE makes Run skip both translation and dispatch, so OnPoke is not reached.
    if (message->message == WM_APP + 1 && swallowPokes) return TRUE;
    return CSampleDialog::PreTranslateMessage(message);
  }
  // A modeless dialog has no modal loop to end, so cancelling destroys the window itself instead
  // of calling EndDialog.
  void OnCancel() override { DestroyWindow(); }
  void PostNcDestroy() override { order.push_back("PostNcDestroy"); }

 protected:
  afx_msg LRESULT OnPoke(WPARAM, LPARAM) { return ++pokes; }
  afx_msg LRESULT OnRegistered(WPARAM, LPARAM) { return ++registeredCalls; }
  afx_msg void OnDestroy() {
    order.push_back("OnDestroy");
    CSampleDialog::OnDestroy();
  }
  DECLARE_MESSAGE_MAP()
};

UINT g_registered = 0;  // registered by the test, on the machine

BEGIN_MESSAGE_MAP(CModelessDialog, CSampleDialog)
  ON_MESSAGE(WM_APP + 1, OnPoke)
  ON_REGISTERED_MESSAGE(g_registered, OnRegistered)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

class CModelessApp : public CWinApp {
 public:
  // Not owned; the test sets it before the entry runs and keeps the dialog alive until the run has
  // ended.
  CModelessDialog* dialog = nullptr;
  bool exited = false;
  BOOL InitInstance() override {
    if (!dialog->Create(sample::kDialogId)) return FALSE;
    m_pMainWnd = dialog;
    dialog->ShowWindow(SW_SHOW);
    // TRUE sends AfxWinMain on into Run, unlike the application above.
    return TRUE;
  }
  int ExitInstance() override {
    exited = true;
    // The base version answers the exit code that Run took from WM_QUIT, which the test expects to
    // be 0.
    return CWinApp::ExitInstance();
  }
};

TEST_F(FrameworkTest, AModelessDialogUnderRunSeesPreTranslateMessageForItselfAndItsChildren) {
  // The message number is known only at run time, so it is stored before the dialog exists and can
  // receive it.
  g_registered = RegisterWindowMessageW(u"SampleRegisteredMessage");
  CModelessDialog dialog;
  CModelessApp app;
  app.dialog = &dialog;
  int result = -1;
  // The lambda writes to locals of this test by reference, so JoinUi has to come before they go
  // out of scope and before result is read.
  StartUi([&] { result = AfxWinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWNORMAL); });
  ASSERT_NE(dialog.m_hWnd, nullptr);
  HWND open = ::GetDlgItem(dialog.m_hWnd, sample::kOpenId);
  // The click goes to a child window, yet the dialog's PreTranslateMessage must see it, since the
  // pump walks up from the target window.
  ClickOn(open);
  EXPECT_EQ(dialog.opened, 1);
  const auto saw = [&](UINT message, HWND window) {
    for (const auto& [m, w] : dialog.pretranslated)
      if (m == message && w == window) return true;
    return false;
  };
  EXPECT_TRUE(saw(WM_LBUTTONDOWN, open)) << "a child's message";
  PostMessageW(dialog.m_hWnd, WM_APP + 1, 0, 0);
  Settle();
  EXPECT_TRUE(saw(WM_APP + 1, dialog.m_hWnd));
  EXPECT_EQ(dialog.pokes, 0) << "a TRUE answer keeps the message from the window";
  // The same message is posted again, this time let through, which shows that the earlier count of
  // 0 was due to the TRUE answer.
  dialog.swallowPokes = false;
  PostMessageW(dialog.m_hWnd, WM_APP + 1, 0, 0);
  PostMessageW(dialog.m_hWnd, g_registered, 0, 0);
  Settle();
  EXPECT_EQ(dialog.pokes, 1);
  EXPECT_EQ(dialog.registeredCalls, 1);

  // Escape travels through PreTranslateMessage and IsDialogMessageW, becomes IDCANCEL and so
  // reaches OnCancel, which destroys the window. The order recorded below covers what follows from
  // that.
  Key(VK_ESCAPE);
  JoinUi();
  EXPECT_EQ(dialog.order, (std::vector<std::string>{"OnDestroy", "PostNcDestroy"}));
  EXPECT_TRUE(app.exited) << "the main window's end ends Run";
  EXPECT_EQ(result, 0);
  // The application object outlives the window here, so the pointer must have been cleared when
  // the window went.
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

}  // namespace

namespace {

TEST_F(FrameworkTest, AWindowedMessageBoxAnswersTheButtonClicked) {
  // Its name becomes the caption by which FindWindowW finds the box below.
  CWinApp app(u"Flash Tool");
  sim::gui::UseWindowedDialogs(true);
  struct Case {
    UINT type;
    int button;
  };
  // The second case clicks No, so its expected answer differs from that of a box with a single OK
  // button.
  for (const Case& c : {Case{MB_OK | MB_ICONSTOP, IDOK}, Case{MB_YESNO | MB_ICONQUESTION, IDNO}}) {
    sim::ClearMessageBoxes();
    int answer = 0;
    StartUi([&] { answer = AfxMessageBox(u"Flashing is complete.\nRestart the computer now.", c.type); });
    HWND box = FindWindowW(u"MessageBoxWindow", u"Flash Tool");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(IsWindowVisible(box));
    // Both sides are truth values that must differ. For the stop style the right side is false, so
    // the icon must be found; for the question style it is true, so the icon must be missing.
    EXPECT_NE(FindWindowExW(box, nullptr, u"Static", u"#32513") != nullptr, (c.type & 0xF0) != MB_ICONSTOP)
        << "the stop icon of the style";
    HWND button = ::GetDlgItem(box, c.button);
    ASSERT_NE(button, nullptr);
    ClickOn(button);
    JoinUi();
    // Read only after JoinUi, when the lambda has stored its answer.
    EXPECT_EQ(answer, c.button);
    EXPECT_FALSE(IsWindow(box));
    ASSERT_EQ(sim::MessageBoxes().size(), 1u);
    EXPECT_EQ(sim::MessageBoxes()[0].answer, c.button);
  }
  sim::gui::UseWindowedDialogs(false);
}

}  // namespace

namespace {

TEST_F(FrameworkTest, AWindowedFileDialogOffersTheFoldersFirstMatchAndAnswersTheEditedPath) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  sim::SetCurrentMachineDirectory(machine.get());
  // Declared after machine and so destroyed before it: the current directory is reset while the
  // object it points to still exists, also when an ASSERT leaves the test early.
  struct Restore {
    ~Restore() { sim::SetCurrentMachineDirectory(nullptr); }
  } restore;
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Firmware", nullptr));
  // The text file does not match the *.bin filter, so the dialog has to pass over it and offer
  // card.bin.
  for (LPCWSTR name : {u"C:\\Firmware\\notes.txt", u"C:\\Firmware\\card.bin"}) {
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  sim::gui::UseWindowedDialogs(true);
  CFileDialog open(TRUE, u"bin", nullptr, OFN_HIDEREADONLY, u"Firmware files (*.bin)|*.bin||");
  // DoModal sets only the owner and the instance, so other fields of the structure can be changed
  // between construction and the call.
  open.m_ofn.lpstrInitialDir = u"C:\\Firmware";
  INT_PTR result = 0;
  StartUi([&] { result = open.DoModal(); });
  HWND box = FindWindowW(u"MessageBoxWindow", nullptr);
  ASSERT_NE(box, nullptr);
  HWND path = ::GetDlgItem(box, 100);
  WCHAR shown[MAX_PATH];
  GetWindowTextW(path, shown, MAX_PATH);
  EXPECT_EQ(std::u16string(shown), u"C:\\Firmware\\card.bin");
  // The user puts another name in and clicks OK.
  Key(VK_END);
  // Eight steps remove "card.bin" (4 + 1 + 3 characters) and leave "C:\Firmware\" in front of the
  // new name.
  for (int i = 0; i < 8; ++i) Key(VK_BACK);
  sim::gui::InjectText(u"new");
  Settle();
  ClickOn(::GetDlgItem(box, IDOK));
  JoinUi();
  EXPECT_EQ(result, IDOK);
  // The typed name had no extension, so the default one was added.
  EXPECT_EQ(open.GetPathName(), u"C:\\Firmware\\new.bin");

  CFileDialog again(TRUE, u"bin", nullptr, OFN_HIDEREADONLY, u"Firmware files (*.bin)|*.bin||");
  StartUi([&] { result = again.DoModal(); });
  ClickOn(::GetDlgItem(FindWindowW(u"MessageBoxWindow", nullptr), IDCANCEL));
  JoinUi();
  // The variable still held IDOK from the first dialog, so this value can only come from the
  // second.
  EXPECT_EQ(result, IDCANCEL);
  sim::gui::UseWindowedDialogs(false);
}

}  // namespace
