// Mouse and keyboard: focus, activation and capture, key state, the cursor, mouse tracking, the input
// method's result string and keyboard layouts.
//
// Mouse messages go to the capture window, else to the topmost visible enabled window under the pointer,
// in client coordinates (WM_NC* in the frame, screen coordinates). A press on a window that is not active
// asks it WM_MOUSEACTIVATE first. Keys go to the focus window. The US layout gives characters.
#pragma once

#include "platform/gui/user_types.h"

inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_MBUTTON = 0x04;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_PAUSE = 0x13;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_NUMPAD0 = 0x60;
inline constexpr int VK_MULTIPLY = 0x6A;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SUBTRACT = 0x6D;
inline constexpr int VK_DECIMAL = 0x6E;
inline constexpr int VK_DIVIDE = 0x6F;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F10 = 0x79;
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;
inline constexpr int VK_OEM_1 = 0xBA;
inline constexpr int VK_OEM_PLUS = 0xBB;
inline constexpr int VK_OEM_COMMA = 0xBC;
inline constexpr int VK_OEM_MINUS = 0xBD;
inline constexpr int VK_OEM_PERIOD = 0xBE;
inline constexpr int VK_OEM_2 = 0xBF;
inline constexpr int VK_OEM_3 = 0xC0;
inline constexpr int VK_OEM_4 = 0xDB;
inline constexpr int VK_OEM_5 = 0xDC;
inline constexpr int VK_OEM_6 = 0xDD;
inline constexpr int VK_OEM_7 = 0xDE;

// Focus: WM_KILLFOCUS to the window losing it, then WM_SETFOCUS, each naming the other. Setting the focus
// to a window whose top-level window is not active activates that first. Answers the previous focus.
HWND SetFocus(HWND window);
HWND GetFocus();
// Activation: WM_ACTIVATE (WA_INACTIVE) to the window losing it and WM_KILLFOCUS to its focus, then
// WM_ACTIVATE (WA_ACTIVE or WA_CLICKACTIVE) to the new one, WM_ACTIVATEAPP where the thread changes. The
// activated window comes to the top of its band with its owned windows above it.
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
// WM_CAPTURECHANGED to the window losing the capture.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

// High bit: down; low bit: toggled. GetKeyState answers as of the message the thread retrieved last;
// GetAsyncKeyState as of now (bit 0 is not reported).
SHORT GetKeyState(int virtualKey);
SHORT GetAsyncKeyState(int virtualKey);
BOOL GetKeyboardState(BYTE* keyState);
BOOL GetCursorPos(LPPOINT point);
// Moves the pointer as the mouse does (the windows under it see the move).
BOOL SetCursorPos(int x, int y);

inline constexpr DWORD TME_HOVER = 0x00000001;
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_CANCEL = 0x80000000;
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
// TME_LEAVE: WM_MOUSELEAVE is posted once when the pointer leaves the window's client area (at once when
// it is not over it now).
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// Cursors: system ids 32512 to 32651 (module null) and cursor resources. SetCursor answers the previous.
inline LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(32512);
inline LPCWSTR IDC_IBEAM = MAKEINTRESOURCEW(32513);
inline LPCWSTR IDC_WAIT = MAKEINTRESOURCEW(32514);
inline LPCWSTR IDC_CROSS = MAKEINTRESOURCEW(32515);
inline LPCWSTR IDC_SIZEALL = MAKEINTRESOURCEW(32646);
inline LPCWSTR IDC_NO = MAKEINTRESOURCEW(32648);
inline LPCWSTR IDC_HAND = MAKEINTRESOURCEW(32649);
inline LPCWSTR IDC_HELP = MAKEINTRESOURCEW(32651);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL DestroyCursor(HCURSOR cursor);

// Input method: the result string of the last composition a test staged.
inline constexpr DWORD GCS_COMPSTR = 0x0008;
inline constexpr DWORD GCS_RESULTSTR = 0x0800;
inline constexpr LONG IMM_ERROR_NODATA = -1;
inline constexpr LONG IMM_ERROR_GENERAL = -2;
HIMC ImmGetContext(HWND window);
BOOL ImmReleaseContext(HWND window, HIMC context);
// Bytes (not characters); with no buffer or a zero length, the bytes needed.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, LPVOID buffer, DWORD bufferBytes);

// Keyboard layouts: requests are recorded, the US layout stays in use. Answers the previous layout.
inline constexpr UINT KLF_ACTIVATE = 0x00000001;
inline constexpr UINT KLF_SETFORPROCESS = 0x00000100;
HKL ActivateKeyboardLayout(HKL layout, UINT flags);
HKL GetKeyboardLayout(DWORD threadId);
