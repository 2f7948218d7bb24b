// User-mode threads of a simulated process, with their priorities, on the machine's scheduler. A thread
// runs in the process that created it and its handle lives there; the scheduler runs a ready thread of a
// higher priority before the lower ones (a time-critical thread woken by an event overtakes the rest).
#pragma once

#include "platform/base/types.h"
#include "platform/win32/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// The thread starts at normal priority and ends when `start` returns (its result is the exit code) or it
// calls ExitThread. Suspended creation is not supported (null, ERROR_NOT_SUPPORTED). Passive level only.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES threadAttributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
[[noreturn]] void ExitThread(DWORD exitCode);
// The pseudo handle of the calling thread (not to be closed).
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
// Priorities of the normal priority class: the levels above; anything else fails with
// ERROR_INVALID_PARAMETER.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
