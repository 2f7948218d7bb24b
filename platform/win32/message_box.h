// Message boxes without a screen: every box is recorded with its text, caption and style, and answers at
// once, with the answer a test scripted for it or else the box's default button.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/win32/types.h"

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_DEFMASK = 0x00000F00;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// 0 (with ERROR_INVALID_PARAMETER) for a style without buttons of its own.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// The texts widen as Latin-1.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace sim {

struct MessageBoxRecord {
  std::u16string text;
  std::u16string caption;
  UINT type;
  int answer;
};

// Boxes shown since the start or the last ClearMessageBoxes, oldest first.
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();
// Where a screen is shown, a presenter puts the box up as a window and answers what the user chose; the
// box is recorded as well. Null returns to answering at once.
using MessageBoxPresenter = int (*)(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type,
                                    const std::vector<int>& buttons, int defaultAnswer);
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

// The next box answers `answer` (boxes take scripted answers in order). An answer that is none of the
// box's buttons is a "messagebox" fault, and the box gives its default button.
void ScriptMessageBoxAnswer(int answer);

}  // namespace sim
