// System threads on the machine clock.
#pragma once

#include "platform/kernel/dispatcher.h"

using KSTART_ROUTINE = void(PVOID StartContext);
using PKSTART_ROUTINE = void (*)(PVOID StartContext);

struct CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;

struct KTHREAD {
  DISPATCHER_HEADER Header;  // signalled when the thread has ended
  sim::SimThread* Sim;
  KPRIORITY Priority;
  ULONG Id;
};

struct ETHREAD {
  KTHREAD Tcb;
  PEPROCESS Process;
  NTSTATUS ExitStatus;
  PVOID Win32Thread;  // the window manager's record of a thread that uses windows
};
using PETHREAD = ETHREAD*;

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
// Ends the calling system thread; does not return.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);

namespace sim {
// What PsTerminateSystemThread throws to leave the thread's frames; code that catches everything lets it
// pass.
struct ThreadExitSignal {
  NTSTATUS status;
};
}  // namespace sim
PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
HANDLE PsGetCurrentThreadId();
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);
