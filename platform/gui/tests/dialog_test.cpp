// Dialogs from module resources: the modal loop, the owner's disabling, controls, the dialog keys.
#include <gtest/gtest.h>

#include "platform/gui/tests/gui_test_support.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

using namespace gui_test;

// These ids tie the template built below to the lookups in the tests; GetDlgItem, SetDlgItemTextW
// and the dialog template must all use the same values.
constexpr WORD kDialogId = 201;
constexpr WORD kVolumeId = 1001;
constexpr WORD kMuteId = 1002;

// The tests lean on details of this table: the volume item comes first, so it takes the initial
// focus; the style lacks WS_VISIBLE, so a modeless dialog starts hidden; string 7 and cursor 301
// exist while 8 and 302 do not.
void FillPanelResources(sim::gui::ResourceTable& table) {
  sim::gui::DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  dialog.caption = u"Speaker Setup";
  dialog.fontName = u"MS Shell Dlg 2";
  dialog.pointSize = 8;
  dialog.x = 10;
  dialog.y = 8;
  // Positions and sizes here are dialog units, not pixels. With this font the tests expect a base
  // unit of 6 x 13 pixels, so 200 units across become 200 * 6 / 4 = 300 pixels.
  dialog.cx = 200;
  dialog.cy = 100;
  dialog.items = {{u"Test", u"Volume", kVolumeId, WS_VISIBLE | WS_TABSTOP, 0, 10, 10, 40, 16},
                  {u"Test", u"Mute", kMuteId, WS_VISIBLE | WS_TABSTOP, 0, 60, 10, 40, 16}};
  table.AddDialog(MAKEINTRESOURCEW(kDialogId), dialog);
  table.AddString(7, u"Hello");
  sim::gui::CursorResource cursor;
  cursor.hotSpot = POINT{16, 9};
  table.AddCursor(MAKEINTRESOURCEW(301), cursor);
}

class DialogTest : public GuiTest {
 protected:
  // The template's items name the class Test, so it is registered again while the process is in
  // scope, in addition to the registration made by the base class.
  void SetUp() override {
    GuiTest::SetUp();
    sim::gui::DefineResources(u"Tessary.exe", FillPanelResources);
    process_ = sim::CreateUserProcess("Tessary");
    sim::ProcessScope scope(process_);
    RegisterTestClass(u"Test");
  }
  void TearDown() override {
    sim::EndUserProcess(process_);
    GuiTest::TearDown();
  }
  PEPROCESS process_ = nullptr;
};

// Filled in by the dialog procedure and the UI thread, then read by the test body. It lives on the
// test's stack, so a UI thread that uses it has to be finished before the test returns.
struct ModalScene {
  HWND owner = nullptr;
  HWND dialog = nullptr;
  HWND volume = nullptr, mute = nullptr;
  bool ownerEnabledAfter = false;
  std::vector<WPARAM> commands;
  INT_PTR result = 0;
};
// Neither the dialog procedure nor the captureless thread procedures carry a test's state, so they
// reach it through this pointer. It must be set before the dialog is created, because
// WM_INITDIALOG already writes through it.
ModalScene* g_modal;

INT_PTR ModalProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      g_modal->dialog = dialog;
      g_modal->volume = GetDlgItem(dialog, kVolumeId);
      g_modal->mute = GetDlgItem(dialog, kMuteId);
      // TRUE leaves the choice of the initial focus to the dialog manager, which picks the first
      // tab stop, the volume item.
      return TRUE;
    case WM_COMMAND:
      g_modal->commands.push_back(wParam);
      // EndDialog supplies the value that DialogBoxParamW returns once its loop ends, so 77 in a
      // result proves that this path was taken and no default value came back.
      if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 77);
      return TRUE;
    default: return FALSE;
  }
}

TEST_F(DialogTest, AModalDialogDisablesItsOwnerForTheLoopAndAnswersTheEndDialogValue) {
  ModalScene scene;
  g_modal = &scene;
  sim::ProcessScope scope(process_);
  HANDLE ui = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        g_modal->owner = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 400, 300});
        // The call blocks this thread until EndDialog, so the checks made while the dialog is open
        // have to run on the test's thread.
        g_modal->result =
            DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialogId), g_modal->owner, ModalProc, 5);
        // Sampled on the UI thread straight after the call returns, so it shows that the owner was
        // enabled again by then and not at some later point.
        g_modal->ownerEnabledAfter = IsWindowEnabled(g_modal->owner) != FALSE;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
        return 0;
      },
      nullptr, 0, nullptr);
  // Gives the UI thread time to create both windows and settle in the modal loop; WM_INITDIALOG
  // has filled in the handles by then.
  sim::RunFor(sim::Ms(10));
  ASSERT_NE(scene.dialog, nullptr);
  EXPECT_EQ(FindWindowW(u"#32770", u"Speaker Setup"), scene.dialog);
  EXPECT_FALSE(IsWindowEnabled(scene.owner));
  EXPECT_TRUE(IsWindowVisible(scene.dialog));
  EXPECT_NE(scene.volume, nullptr);
  EXPECT_NE(scene.mute, nullptr);
  EXPECT_EQ(GetDlgCtrlID(scene.mute), kMuteId);
  EXPECT_EQ(GetParent(scene.volume), scene.dialog);
  EXPECT_EQ(sim::gui::Focus(), scene.volume) << "WM_INITDIALOG answered TRUE";
  RECT rect;
  GetWindowRect(scene.mute, &rect);
  POINT origin{0, 0};
  ClientToScreen(scene.dialog, &origin);
  // Horizontal units are quarters of the base width: 60 * 6 / 4 = 90 pixels from the client
  // origin.
  EXPECT_EQ(rect.left - origin.x, 60 * 6 / 4);
  // The bottom edge is y plus height, 10 + 16 = 26 units, and vertical units are eighths of the
  // base height: 26 * 13 / 8 gives 42 after integer division.
  EXPECT_EQ(rect.bottom - origin.y, 26 * 13 / 8);
  RECT units{0, 0, 200, 100};
  MapDialogRect(scene.dialog, &units);
  EXPECT_EQ(units.right, 300);
  // 100 * 13 / 8 is 162.5, and the fraction is dropped.
  EXPECT_EQ(units.bottom, 162);
  GetClientRect(scene.dialog, &rect);
  // The template's width describes the client area, so it is 300 pixels without any frame added.
  EXPECT_EQ(rect.right, 300);

  // ModalProc answers FALSE to WM_CLOSE, so the dialog's default handling turns it into the
  // IDCANCEL command that ends the loop.
  PostMessageW(scene.dialog, WM_CLOSE, 0, 0);
  sim::RunFor(sim::Ms(10));
  EXPECT_EQ(scene.result, 77);
  EXPECT_EQ(scene.commands, (std::vector<WPARAM>{IDCANCEL}));
  EXPECT_TRUE(scene.ownerEnabledAfter);
  EXPECT_FALSE(IsWindow(scene.dialog));
  // The UI thread is now in its own message loop, and WM_QUIT is what makes GetMessageW return 0
  // there.
  PostMessageW(scene.owner, WM_QUIT, 0, 0);
  WaitForSingleObject(ui, INFINITE);
  CloseHandle(ui);
}

// Another thread's sent message that ends the dialog: the loop leaves without waiting for a posted one.
TEST_F(DialogTest, AModalDialogEndedInsideASentMessageLeavesItsLoop) {
  ModalScene scene;
  g_modal = &scene;
  sim::ProcessScope scope(process_);
  HANDLE ui = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        g_modal->owner = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 400, 300});
        g_modal->result =
            DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialogId), g_modal->owner, ModalProc, 0);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
        return 0;
      },
      nullptr, 0, nullptr);
  sim::RunFor(sim::Ms(10));
  ASSERT_NE(scene.dialog, nullptr);
  // The sent message runs ModalProc directly and leaves nothing in the dialog's queue, so the loop
  // has to notice the end of the dialog after handling it.
  SendMessageW(scene.dialog, WM_COMMAND, IDCANCEL, 0);
  sim::RunFor(sim::Ms(10));
  EXPECT_EQ(scene.result, 77);
  EXPECT_FALSE(IsWindow(scene.dialog));
  PostMessageW(scene.owner, WM_QUIT, 0, 0);
  WaitForSingleObject(ui, INFINITE);
  CloseHandle(ui);
}

TEST_F(DialogTest, AModalLoopTakesInputInjectedAheadOfIt) {
  ModalScene scene;
  g_modal = &scene;
  sim::ProcessScope scope(process_);
  scene.owner = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 400, 300});
  // DialogBoxParamW will block this very thread, so the keys must be waiting before the call. Tab
  // moves the focus from volume to mute, then Escape becomes IDCANCEL and yields 77.
  sim::gui::InjectKeyStroke(VK_TAB);
  sim::gui::InjectKeyStroke(VK_ESCAPE);
  INT_PTR result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kDialogId), scene.owner, ModalProc, 0);
  EXPECT_EQ(result, 77);
  EXPECT_EQ(scene.commands, (std::vector<WPARAM>{IDCANCEL}));
  // The dialog and its controls are destroyed by now, but the message trace can still be read by
  // handle.
  EXPECT_EQ(Messages(scene.mute, {WM_SETFOCUS}).size(), 1u) << "Tab moved the focus on";
  EXPECT_TRUE(IsWindowEnabled(scene.owner));
  EXPECT_EQ(GetActiveWindow(), scene.owner);
}

TEST_F(DialogTest, ModelessDialogsStringsAndMissingTemplates) {
  sim::ProcessScope scope(process_);
  // A procedure that answers FALSE to everything leaves each message to the default dialog
  // handling.
  HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(kDialogId), nullptr,
                                   [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(IsWindowVisible(dialog)) << "the template is not WS_VISIBLE";
  EXPECT_TRUE(SetDlgItemTextW(dialog, kMuteId, u"Unmute"));
  WCHAR text[20];
  EXPECT_EQ(GetDlgItemTextW(dialog, kMuteId, text, 20), 6u);
  EXPECT_EQ(std::u16string(text), u"Unmute");
  EXPECT_EQ(SendDlgItemMessageW(dialog, kVolumeId, WM_GETTEXTLENGTH, 0, 0), 6);
  EXPECT_EQ(GetDlgItem(dialog, 4711), nullptr);
  DestroyWindow(dialog);
  // A missing template gives a null handle from the modeless call but -1 from the modal one.
  EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCEW(999), nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(999), nullptr, nullptr, 0), -1);
  WCHAR buffer[4];
  // Room for four characters includes the terminator, so "Hello" is cut to three and the count
  // returned is 3.
  EXPECT_EQ(LoadStringW(nullptr, 7, buffer, 4), 3);
  EXPECT_EQ(std::u16string(buffer), u"Hel");
  // With a size of 0 the buffer argument receives a pointer to the resource's own text instead of
  // a copy. The text is read by the returned length, 5, and not up to a terminator.
  LPCWSTR direct = nullptr;
  EXPECT_EQ(LoadStringW(nullptr, 7, reinterpret_cast<LPWSTR>(&direct), 0), 5);
  EXPECT_EQ(std::u16string(direct, 5), u"Hello");
  EXPECT_EQ(LoadStringW(nullptr, 8, buffer, 4), 0);

  HCURSOR cursor = LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(301));
  ASSERT_NE(cursor, nullptr);
  // Loading the same cursor twice answers the same handle, not a second object.
  EXPECT_EQ(LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(301)), cursor);
  EXPECT_EQ(sim::gui::CursorId(cursor), 301u);
  EXPECT_EQ(cursor->hotSpot.y, 9);
  EXPECT_EQ(LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(302)), nullptr);
  SetCursor(cursor);
  EXPECT_EQ(sim::gui::Cursor(), cursor);
  EXPECT_TRUE(DestroyCursor(cursor));
}

}  // namespace
