// The hook DLL's life: the two exports the launcher calls, the hook procedure that only makes the system
// map the DLL into the desktop's 32-bit processes, and the entry point that serves a process or not.
#pragma once

#include "platform/gui/user_types.h"
#include "platform/win32/module.h"

extern "C" {
int installCOMHook();
int removeCOMHook();
BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
}
LRESULT cbtHookProc(int code, WPARAM wParam, LPARAM lParam);

// Set once the detour transaction ran at attach.
extern bool g_detoursInstalled;
