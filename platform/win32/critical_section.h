// Critical sections: re-entrant locks of user-mode code. A contended one waits through the scheduler, so
// the machine clock runs on while the holder sleeps.
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/dispatcher.h"

struct CRITICAL_SECTION {
  KMUTEX Mutex;         // recursive per owning thread
  LONG RecursionCount;  // entries of the owner not yet left
  HANDLE OwningThread;  // the owner's thread id, null when free
  ULONG Initialized;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
// TRUE when the caller now holds it (it may already have).
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
// Leaving a section the caller does not hold is a "critsec" fault and changes nothing.
void LeaveCriticalSection(LPCRITICAL_SECTION section);
// Deleting a held section is a "critsec" fault.
void DeleteCriticalSection(LPCRITICAL_SECTION section);
