/*
 * Answers user mode's clock calls from the kernel's interrupt time and performance counter.
 */
#include "platform/win32/clock.h"

#include "platform/kernel/ktime.h"
#include "platform/kernel/scheduler.h"
#include "platform/win32/error.h"

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

// Interrupt time counts 100 ns units, so 10,000 make a millisecond and the remainder is cut:
// 25,000 units answer 2.
ULONGLONG GetTickCount64() { return KeQueryInterruptTime() / 10000; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* performanceCount) {
  if (!performanceCount) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  performanceCount->QuadPart = sim::ReadCounterSpinning();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  KeQueryPerformanceCounter(frequency);
  return TRUE;
}
