// The clipboard, for CF_UNICODETEXT: one store of the machine. It is open to one window (or task) at a
// time; SetClipboardData takes ownership of the block on success.
#pragma once

#include "platform/gui/user_types.h"
#include "platform/win32/global_memory.h"

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;

// Fails while another has it open, or while the failure switch is set (nothing changes then).
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Needs it open; frees what it held and makes the opener its owner.
BOOL EmptyClipboard();
// Needs it open; null on failure (the caller still owns the block then).
HANDLE SetClipboardData(UINT format, HANDLE memory);
// Needs it open; the block stays the clipboard's.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
HWND GetClipboardOwner();
