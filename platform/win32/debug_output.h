// Debugger output of user-mode code. It joins the kernel's captured debug output (platform/kernel/debug.h),
// so tests read both with sim::DebugLog().
#pragma once

#include "platform/base/types.h"

// Null is ignored. Text is passed on whole, in pieces when it exceeds one debug print.
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);
