/*
 * Builds a re-entrant lock on a kernel mutex and keeps the holder's thread id and entry depth
 * beside it, so that misuse shows up as a reported fault. Initialization stamps a mark that the
 * other calls check before they touch the mutex. After initialization, depth and owner change only
 * between a wait and the matching release.
 */
#include "platform/win32/critical_section.h"

#include "platform/base/fault.h"
#include "platform/kernel/thread.h"

namespace {

constexpr ULONG kInitializedMark = 0x43524954;

HANDLE CurrentThreadKey() { return PsGetCurrentThreadId(); }

bool CheckInitialized(LPCRITICAL_SECTION section, const char* caller) {
  if (section && section->Initialized == kInitializedMark) return true;
  sim::ReportFaultF("critsec", "%s of a critical section that was never initialized", caller);
  return false;
}

void TakeOwnership(LPCRITICAL_SECTION section) {
  section->OwningThread = CurrentThreadKey();
  section->RecursionCount++;
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  KeInitializeMutex(&section->Mutex, 0);
  section->RecursionCount = 0;
  section->OwningThread = nullptr;
  section->Initialized = kInitializedMark;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  if (!CheckInitialized(section, __func__)) return;
  KeWaitForSingleObject(&section->Mutex, UserRequest, UserMode, FALSE, nullptr);
  TakeOwnership(section);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (!CheckInitialized(section, __func__)) return FALSE;
  LARGE_INTEGER zero{};
  // The zero timeout turns the wait into a poll. The result is compared with STATUS_SUCCESS
  // because STATUS_TIMEOUT also counts as a success under NT_SUCCESS.
  if (KeWaitForSingleObject(&section->Mutex, UserRequest, UserMode, FALSE, &zero) != STATUS_SUCCESS)
    return FALSE;
  TakeOwnership(section);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (!CheckInitialized(section, __func__)) return;
  if (section->RecursionCount <= 0 || section->OwningThread != CurrentThreadKey()) {
    sim::ReportFault("critsec", "LeaveCriticalSection of a critical section the thread does not hold");
    return;
  }
  // Must come before the release, since afterwards another thread may be writing its own id here.
  // After two entries the first leave takes the count from 2 to 1 and keeps the owner; the second
  // clears it.
  if (--section->RecursionCount == 0) section->OwningThread = nullptr;
  KeReleaseMutex(&section->Mutex, FALSE);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (!CheckInitialized(section, __func__)) return;
  if (section->RecursionCount > 0) sim::ReportFault("critsec", "DeleteCriticalSection of a held critical section");
  section->Initialized = 0;
}
