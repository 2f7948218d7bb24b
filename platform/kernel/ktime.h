// Time as the kernel reads it, from the one machine clock (platform/kernel/scheduler.h).
#pragma once

#include "platform/base/types.h"

// 100 ns units since the machine booted.
ULONGLONG KeQueryInterruptTime();
void KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG KeQueryTimeIncrement();
// 100 ns units since 1601-01-01, as the shared user data page holds it.
void KeQuerySystemTime(PLARGE_INTEGER currentTime);
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency);
// Requests (set) or releases a finer timer resolution; returns the resolution now in force (100 ns).
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);
// Busy-waits in the real kernel; here time does not move while code runs, so it only checks the level.
void KeStallExecutionProcessor(ULONG microseconds);

namespace sim {

void SetSystemTimeBase(LONGLONG systemTimeAtBoot);
void SetPerformanceFrequency(LONGLONG countsPerSecond);
// Outstanding ExSetTimerResolution(…, TRUE) requests not yet released.
int TimerResolutionRequests();

}  // namespace sim
