/*
 * Puts the user-mode thread calls on top of the kernel layer's system threads. CreateThread packs
 * the routine, its parameter and the creator's process into a heap block; UserThreadStart takes
 * that block over on the new thread, binds itself to the process, runs the routine and ends with
 * its result as exit status. The calls that take a handle go through ReferenceThread and must
 * dereference the object it gives them. Priorities are translated between offsets from normal and
 * absolute scheduler levels.
 */
#include "platform/win32/thread.h"

#include <new>

#include "platform/kernel/thread.h"
#include "platform/win32/error.h"
#include "platform/win32/process_images.h"
#include "platform/win32/user_lifetime.h"

namespace {

constexpr KPRIORITY kNormalBase = 8;  // base priority of the normal priority class
constexpr KPRIORITY kTimeCritical = 15;
constexpr KPRIORITY kIdle = 1;
const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
constexpr ACCESS_MASK THREAD_QUERY_INFORMATION = 0x0040;
constexpr ACCESS_MASK THREAD_SET_INFORMATION = 0x0020;

struct StartBlock {
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  PEPROCESS process;  // referenced for the thread's life
};

// Binds the new thread to its creator's process for as long as it runs.
class ThreadProcessBinding {
 public:
  explicit ThreadProcessBinding(PEPROCESS process) : process_(process) {
    sim::SetCurrentProcess(process);
    PsGetCurrentThread()->Process = process;
  }
  // The order matters: the listeners run while the thread still belongs to its process, then the
  // binding is undone, and the reference taken in CreateThread is dropped last, so that it covers
  // the steps before it.
  ~ThreadProcessBinding() {
    sim::NotifyThreadEnd();
    PsGetCurrentThread()->Process = PsInitialSystemProcess;
    sim::SetCurrentProcess(nullptr);
    ObDereferenceObject(process_);
  }

 private:
  PEPROCESS process_;
};

void UserThreadStart(PVOID context) {
  // The block is copied to the stack and freed before the routine runs, so no heap block is left
  // over if the routine ends the thread itself through ExitThread.
  StartBlock block = *static_cast<StartBlock*>(context);
  delete static_cast<StartBlock*>(context);
  DWORD exitCode;
  {
    // The inner scope ends the binding, and so notifies the listeners, before the terminate call
    // that follows it.
    ThreadProcessBinding binding(block.process);
    exitCode = sim::RunProgramThread(block.process, [&block] { return block.start(block.parameter); });
  }
  PsTerminateSystemThread(static_cast<NTSTATUS>(exitCode));
}

// The thread object of a handle (pseudo handle: the caller), referenced; null with the last error set.
PETHREAD ReferenceThread(HANDLE handle, ACCESS_MASK access) {
  // The pseudo handle is no table entry, so it is matched by value and skips the access check. It
  // still takes a reference, which lets callers release the object the same way in both cases.
  if (handle == kCurrentThreadPseudoHandle) {
    PETHREAD self = PsGetCurrentThread();
    ObReferenceObject(self);
    return self;
  }
  PVOID object = nullptr;
  NTSTATUS status = ObReferenceObjectByHandle(handle, access, *PsThreadType, UserMode, &object, nullptr);
  if (!NT_SUCCESS(status)) {
    sim::SetLastErrorFromStatus(status);
    return nullptr;
  }
  return static_cast<PETHREAD>(object);
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (creationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  PEPROCESS process = PsGetCurrentProcess();
  auto* block = new (std::nothrow) StartBlock{start, parameter, process};
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // This reference belongs to the new thread. It must be taken before creation, because the thread
  // may run to its end and drop it before PsCreateSystemThread returns.
  ObReferenceObject(process);
  HANDLE handle = nullptr;
  CLIENT_ID client{};
  NTSTATUS status =
      PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, &client, UserThreadStart, block);
  if (!NT_SUCCESS(status)) {
    // No thread started, so the block and the reference are still owned here. After a success both
    // belong to the new thread and must not be touched.
    ObDereferenceObject(process);
    delete block;
    sim::SetLastErrorFromStatus(status);
    return nullptr;
  }
  if (threadId) *threadId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(client.UniqueThread));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

void ExitThread(DWORD exitCode) { PsTerminateSystemThread(static_cast<NTSTATUS>(exitCode)); }

HANDLE GetCurrentThread() { return kCurrentThreadPseudoHandle; }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(PsGetCurrentThreadId())); }

// Maps the relative priority to a level around base 8: -2 becomes 6 and 2 becomes 10, while idle
// and time critical go to the fixed levels 1 and 15. The value is checked before the handle is
// looked up.
BOOL SetThreadPriority(HANDLE thread, int priority) {
  KPRIORITY level;
  if (priority == THREAD_PRIORITY_TIME_CRITICAL)
    level = kTimeCritical;
  else if (priority == THREAD_PRIORITY_IDLE)
    level = kIdle;
  else if (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST)
    level = kNormalBase + priority;
  else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PETHREAD object = ReferenceThread(thread, THREAD_SET_INFORMATION);
  if (!object) return FALSE;
  KeSetPriorityThread(&object->Tcb, level);
  ObDereferenceObject(object);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  PETHREAD object = ReferenceThread(thread, THREAD_QUERY_INFORMATION);
  if (!object) return THREAD_PRIORITY_ERROR_RETURN;
  KPRIORITY level = KeQueryPriorityThread(&object->Tcb);
  ObDereferenceObject(object);
  // Levels at or beyond the two extremes report as those extremes; the rest reverse the offset, so
  // level 6 gives -2.
  if (level >= kTimeCritical) return THREAD_PRIORITY_TIME_CRITICAL;
  if (level <= kIdle) return THREAD_PRIORITY_IDLE;
  return static_cast<int>(level - kNormalBase);
}

// The object's signal state tells whether the thread has ended. A thread that ends with exit code
// 259 looks the same as one still running.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  PETHREAD object = ReferenceThread(thread, THREAD_QUERY_INFORMATION);
  if (!object) return FALSE;
  *exitCode = object->Tcb.Header.SignalState ? static_cast<DWORD>(object->ExitStatus) : STILL_ACTIVE;
  ObDereferenceObject(object);
  return TRUE;
}
