// Multimedia timers: one-shot and periodic callbacks on the machine clock, run on one simulated timer
// thread (time-critical) in the process that set the timer. Once timeKillEvent returns, no callback of
// that timer runs: it waits for one that is running, unless it is called from inside that callback.
#pragma once

#include "platform/base/types.h"
#include "platform/win32/mmsystem.h"

using LPTIMECALLBACK = void (*)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                DWORD_PTR reserved2);

inline constexpr UINT TIME_ONESHOT = 0x0000;
inline constexpr UINT TIME_PERIODIC = 0x0001;
inline constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
inline constexpr MMRESULT TIMERR_NOERROR = 0;

// The timer's id (never 0), or 0 for a zero delay, no callback, or a kind other than a function callback.
UINT timeSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback, DWORD_PTR user, UINT event);
// MMSYSERR_INVALPARAM for an id that is no live timer.
MMRESULT timeKillEvent(UINT timerId);
