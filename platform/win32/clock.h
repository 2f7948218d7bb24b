// The machine clock as user mode reads it.
#pragma once

#include "platform/base/types.h"

// Milliseconds since the machine booted; wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The kernel's performance counter and its frequency. A null pointer: FALSE, ERROR_NOACCESS.
BOOL QueryPerformanceCounter(LARGE_INTEGER* performanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
