// Notification headers of the common controls that windows of the system send each other (WM_NOTIFY).
#pragma once

#include "platform/gui/user_types.h"

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

// A tooltip asks its owner for a tool's text: the owner fills lpszText, szText, or hinst with a string id
// in lpszText.
inline constexpr UINT TTN_GETDISPINFOW = static_cast<UINT>(-530);
struct NMTTDISPINFOW {
  NMHDR hdr;
  LPWSTR lpszText;
  WCHAR szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};
