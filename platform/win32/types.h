// Types that several parts of the user-mode API share.
#pragma once

#include "platform/base/types.h"

using LPBYTE = BYTE*;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct HWND__;
using HWND = HWND__*;

// What handle-returning calls give on failure (CreateFileW, SetupDiGetClassDevsW).
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
