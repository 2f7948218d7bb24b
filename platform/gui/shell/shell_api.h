// The shell's notification area and application bars, as the simulated desktop's taskbar serves them.
#pragma once

#include "platform/base/guid.h"
#include "platform/gui/user_types.h"

// ---- notification-area icons ----

inline constexpr DWORD NIM_ADD = 0x00000000;
inline constexpr DWORD NIM_MODIFY = 0x00000001;
inline constexpr DWORD NIM_DELETE = 0x00000002;

inline constexpr UINT NIF_MESSAGE = 0x00000001;
inline constexpr UINT NIF_ICON = 0x00000002;
inline constexpr UINT NIF_TIP = 0x00000004;

struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
};
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full record the shell takes");

// The taskbar keeps each icon by its window and id, with its callback message, a copy of its image and
// its tip (the fields that uFlags names), and posts the callback message (wParam the id, lParam the
// mouse message) for every mouse message on its button. NIM_ADD fails for a record of another size, no
// window, an icon already added, while no taskbar is up, or while the shell refuses icons (a test's
// setting); NIM_DELETE for an icon not added. Other messages fail.
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);

// ---- application bars ----

inline constexpr DWORD ABM_NEW = 0x00000000;
inline constexpr DWORD ABM_REMOVE = 0x00000001;
inline constexpr WPARAM ABN_FULLSCREENAPP = 0x0000002;

struct APPBARDATA {
  DWORD cbSize;
  HWND hWnd;
  UINT uCallbackMessage;
  UINT uEdge;
  RECT rc;
  LPARAM lParam;
};
using PAPPBARDATA = APPBARDATA*;

// ABM_NEW registers the window (it reserves no space) for the shell's notices through its callback
// message: TRUE, FALSE for no window, a record of another size or a window registered already.
// ABM_REMOVE: TRUE when the window was registered. Other messages answer 0.
UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data);
