/*
 * Derives a 32-bit millisecond clock from the kernel's 100 ns interrupt time.
 */
#include "platform/win32/mmsystem.h"

#include "platform/kernel/ktime.h"

DWORD timeGetTime() { return static_cast<DWORD>(KeQueryInterruptTime() / 10000); }
