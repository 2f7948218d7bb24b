// A send to a window that gives up after a time-out, so that a window that does not answer cannot hold
// the sender.
#pragma once

#include "platform/gui/messages.h"
#include "platform/win32/error.h"

inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// As SendMessageW, with the receiver's answer in *result. Answers 0 with ERROR_TIMEOUT when the receiver
// does not answer within `timeoutMs` (the message is then withdrawn when it has not been taken yet), and
// 0 with ERROR_INVALID_WINDOW_HANDLE for no window. HWND_BROADCAST sends to every top-level window, each
// with the time-out. The layer has no notion of a hung thread, so SMTO_ABORTIFHUNG and SMTO_BLOCK change
// nothing: the time-out alone bounds the wait.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result);
