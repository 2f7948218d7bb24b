// Dispatcher objects (events, mutexes, semaphores, timers, threads), waits, DPCs and spin locks.
// Waits and timers run on the machine clock of platform/kernel/scheduler.h.
#pragma once

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/object.h"

namespace sim {
struct SimThread;
struct TimedEventKey {
  LONGLONG time;
  ULONGLONG sequence;
};
}  // namespace sim

enum DISPATCHER_KIND : UCHAR {
  DispatcherNone = 0,
  DispatcherNotificationEvent,
  DispatcherSynchronizationEvent,
  DispatcherMutex,
  DispatcherSemaphore,
  DispatcherNotificationTimer,
  DispatcherSynchronizationTimer,
  DispatcherThread,
};

// Every waitable object starts with this header, so a wait can take any of them by pointer.
struct DISPATCHER_HEADER {
  UCHAR Type;
  LONG SignalState;
};

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };
enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };
enum KWAIT_REASON { Executive = 0, UserRequest = 6, Suspended = 5, WrExecutive = 7 };

using KPRIORITY = LONG;
inline constexpr KPRIORITY IO_NO_INCREMENT = 0;
inline constexpr KPRIORITY EVENT_INCREMENT = 1;
inline constexpr KPRIORITY IO_SOUND_INCREMENT = 8;
inline constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
inline constexpr KPRIORITY HIGH_PRIORITY = 31;
inline constexpr ULONG THREAD_WAIT_OBJECTS = 3;
inline constexpr ULONG MAXIMUM_WAIT_OBJECTS = 64;

struct KEVENT {
  DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;

struct KMUTEX {
  DISPATCHER_HEADER Header;  // SignalState 1 when free, <= 0 when owned (minus the recursion depth)
  PKTHREAD OwnerThread;
  ULONG Level;
};
using KMUTANT = KMUTEX;
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;

struct KSEMAPHORE {
  DISPATCHER_HEADER Header;
  LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE*;
using PRKSEMAPHORE = KSEMAPHORE*;

struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                    PVOID SystemArgument2);
using KDEFERRED_ROUTINE = void(PKDPC, PVOID, PVOID, PVOID);

enum KDPC_IMPORTANCE { LowImportance, MediumImportance, HighImportance, MediumHighImportance };

struct KDPC {
  UCHAR Type;
  UCHAR Importance;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  // Simulation bookkeeping.
  bool Queued;
  PKTHREAD HostThread;  // when set, the DPC runs in this thread's context (owner-thread mode)
  KDPC* NextQueued;
};

struct KTIMER {
  DISPATCHER_HEADER Header;
  ULARGE_INTEGER DueTime;  // absolute machine time of the next expiry, 100 ns units
  LONG Period;             // milliseconds, 0 for one-shot
  PKDPC Dpc;
  // Simulation bookkeeping.
  bool Inserted;
  sim::TimedEventKey EventKey;
  LONGLONG NominalDue;   // expiry before jitter; periods run from here
  LONGLONG JitterMax;    // each expiry is late by up to this (100 ns units)
  LONGLONG DpcDelay;     // the DPC runs this long after the expiry
  ULONG JitterState;
  ULONG ExpiryCount;
};
using PKTIMER = KTIMER*;

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

struct KWAIT_BLOCK {
  PVOID Object;
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;

// Events
void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
void KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);
LONG KePulseEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);

// Mutexes (recursive per owning thread)
void KeInitializeMutex(PRKMUTEX mutex, ULONG level);
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PRKMUTEX mutex);

// Semaphores
void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit);
LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore);

// Waits: timeout null waits for ever, negative is relative, positive absolute system time, zero only
// tests (allowed at DISPATCH_LEVEL).
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON waitReason,
                                  KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  PKWAIT_BLOCK waitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);

// DPCs
void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);
void KeSetImportanceDpc(PRKDPC dpc, KDPC_IMPORTANCE importance);
void KeFlushQueuedDpcs();

// Timers
void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// Spin locks
void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock);
BOOLEAN KeTestSpinLock(PKSPIN_LOCK lock);

namespace sim {

// Owner-thread mode: the DPC runs in the context of `thread` (as when it interrupts that thread), so a
// mutex the thread owns counts as owned by the DPC. Null restores the DPC processor's own context.
void SetDpcHostThread(PKDPC dpc, PKTHREAD thread);

// Late and jittered expiries: every expiry comes up to `jitterMax` late (deterministic for a seed), and
// the DPC runs `dpcDelay` after the expiry. Units of 100 ns. Periods still run from the nominal time.
void SetTimerJitter(PKTIMER timer, LONGLONG jitterMax, ULONG seed);
void SetTimerDpcDelay(PKTIMER timer, LONGLONG dpcDelay);

// Number of times the timer has expired since it was last set.
ULONG TimerExpiryCount(PKTIMER timer);

}  // namespace sim
