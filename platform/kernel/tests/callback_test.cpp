/*
 * Exercises named callback objects from creation to deletion: lookup by name, the order of calls
 * in a notify, refused registrations, and unregistration that overlaps a running notify. The tests
 * that notify from a single thread pass a Party as the context and read the result from g_calls,
 * which outlives each test and is therefore cleared just before the notify being checked. The
 * tests with several threads keep their state in a Blocker or in atomics instead. Several tests
 * end by counting live pool blocks under the registration tag, where zero means the records were
 * freed.
 */
#include "platform/kernel/callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"
#include "platform/testing/fault_capture.h"

namespace {

// Must equal the tag the implementation allocates registration records with. Otherwise the leak
// counts would be zero whatever happened, and the injected allocation failure would miss its
// target.
constexpr ULONG kRegistrationTag = sim::PoolTagFromString("CbRg");

// With create FALSE this only opens an existing object. A non-null result carries a reference that
// the caller has to drop with ObDereferenceObject; on failure the result is null and the reason is
// found only through status.
PCALLBACK_OBJECT Create(const WCHAR* name, BOOLEAN create, ULONG attributes, NTSTATUS* status = nullptr,
                        BOOLEAN allowMultiple = TRUE) {
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, name);
  OBJECT_ATTRIBUTES attrs;
  InitializeObjectAttributes(&attrs, &text, attributes, nullptr, nullptr);
  PCALLBACK_OBJECT object = nullptr;
  NTSTATUS result = ExCreateCallback(&object, &attrs, create, allowMultiple);
  if (status) *status = result;
  return NT_SUCCESS(result) ? object : nullptr;
}

// A permanent object survives its last dereference, so a test that creates one has to call
// ObMakeTemporaryObject before letting go, or the name would remain for later tests.
constexpr ULONG kNamed = OBJ_CASE_INSENSITIVE | OBJ_PERMANENT;

struct Call {
  int who;
  PVOID argument1;
  PVOID argument2;
};

// There is no lock here, so Record and UnregisterSelf fit only tests whose notifies run on one
// thread.
std::vector<Call> g_calls;

struct Party {
  int who;
  PVOID registration = nullptr;
};

void Record(PVOID context, PVOID argument1, PVOID argument2) {
  g_calls.push_back(Call{static_cast<Party*>(context)->who, argument1, argument2});
}

// Removes its own registration while the notify that called it is still on the stack.
// ExUnregisterCallback must not wait for the running routine in this case, since the routine would
// be waiting for itself.
void UnregisterSelf(PVOID context, PVOID argument1, PVOID argument2) {
  Record(context, argument1, argument2);
  auto* party = static_cast<Party*>(context);
  ExUnregisterCallback(party->registration);
  party->registration = nullptr;
}

TEST(Callback, NotifyCallsEveryRegistrationInOrderWithItsArguments) {
  PCALLBACK_OBJECT object = Create(u"\\Callback\\AudioHalAddr0000000012345678", TRUE, kNamed);
  ASSERT_NE(object, nullptr);
  Party parties[3] = {{1}, {2}, {3}};
  // The loop variable is a reference because its address becomes the context; a copy would be gone
  // by the time of the notify.
  for (Party& p : parties) p.registration = ExRegisterCallback(object, Record, &p);

  int a1 = 0, a2 = 0;
  g_calls.clear();
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);  // as a stream engine's DPC notifies
  ExNotifyCallback(object, &a1, &a2);
  KeLowerIrql(old);
  ASSERT_EQ(g_calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_calls[i].who, i + 1);
    EXPECT_EQ(g_calls[i].argument1, &a1);
    EXPECT_EQ(g_calls[i].argument2, &a2);
  }

  for (Party& p : parties) ExUnregisterCallback(p.registration);
  EXPECT_EQ(sim::PoolLiveCount(kRegistrationTag), 0u);
  // The reference is still held here, which keeps the pointer valid while the permanence is
  // removed; the dereference that follows can then delete the object.
  ObMakeTemporaryObject(object);
  ObDereferenceObject(object);
}

TEST(Callback, PermanentNamesOpenWithoutRegardToCase) {
  NTSTATUS status;
  EXPECT_EQ(Create(u"\\Callback\\Nobody", FALSE, kNamed, &status), nullptr);
  EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);

  PCALLBACK_OBJECT object = Create(u"\\Callback\\StreamEngineAddrABC", TRUE, kNamed, nullptr, FALSE);
  ASSERT_NE(object, nullptr);
  // No reference is left after this, so the open below can only return the same pointer if
  // permanence alone keeps the object.
  ObDereferenceObject(object);  // the permanent object stays
  PCALLBACK_OBJECT opened = Create(u"\\CALLBACK\\streamengineaddrabc", FALSE, OBJ_CASE_INSENSITIVE);
  EXPECT_EQ(opened, object);

  // Created without multiple callbacks: the second registration is refused.
  Party first{1}, second{2};
  first.registration = ExRegisterCallback(opened, Record, &first);
  EXPECT_NE(first.registration, nullptr);
  EXPECT_EQ(ExRegisterCallback(opened, Record, &second), nullptr);
  ExUnregisterCallback(first.registration);

  ObMakeTemporaryObject(opened);
  ObDereferenceObject(opened);
  EXPECT_EQ(Create(u"\\Callback\\StreamEngineAddrABC", FALSE, kNamed, &status), nullptr);
  EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);

  // Without OBJ_PERMANENT the name goes at once.
  PCALLBACK_OBJECT temporary = Create(u"\\Callback\\Temporary", TRUE, OBJ_CASE_INSENSITIVE);
  ASSERT_NE(temporary, nullptr);
  // The open fails although temporary still holds a reference: for such an object the name
  // disappears before the object does.
  EXPECT_EQ(Create(u"\\Callback\\Temporary", FALSE, OBJ_CASE_INSENSITIVE, &status), nullptr);
  EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
  ObDereferenceObject(temporary);
}

TEST(Callback, RegistrationFailsWhenItsRecordCannotBeAllocated) {
  PCALLBACK_OBJECT object = Create(u"\\Callback\\PoolFailure", TRUE, OBJ_CASE_INSENSITIVE);
  Party party{1};
  // Armed after Create so that the failure falls on the registration, and reset straight
  // afterwards so that it cannot reach a later test.
  sim::PoolFailAllocation(kRegistrationTag, 1);
  EXPECT_EQ(ExRegisterCallback(object, Record, &party), nullptr);
  sim::PoolResetInjection();
  ObDereferenceObject(object);
}

TEST(Callback, UnregisteringFromInsideACallbackIsSafe) {
  PCALLBACK_OBJECT object = Create(u"\\Callback\\SelfRemoval", TRUE, OBJ_CASE_INSENSITIVE);
  Party leaver{1}, stayer{2};
  leaver.registration = ExRegisterCallback(object, UnregisterSelf, &leaver);
  stayer.registration = ExRegisterCallback(object, Record, &stayer);
  ObDereferenceObject(object);  // only the registrations keep it now

  g_calls.clear();
  ExNotifyCallback(object, nullptr, nullptr);
  // The first notify calls 1 and then 2, the second only 2, which gives the three entries checked
  // below. It also shows that removing an entry in mid-walk does not skip the next one.
  ExNotifyCallback(object, nullptr, nullptr);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].who, 1);
  EXPECT_EQ(g_calls[1].who, 2);
  EXPECT_EQ(g_calls[2].who, 2);
  EXPECT_EQ(leaver.registration, nullptr);
  ExUnregisterCallback(stayer.registration);  // the last reference: the object goes
  EXPECT_EQ(sim::PoolLiveCount(kRegistrationTag), 0u);

  sim::testing::FaultExpectation faults;
  // Only UnregisterSelf clears a Party's handle, so this passes the stale one again and expects a
  // single reported fault.
  ExUnregisterCallback(stayer.registration);
  EXPECT_EQ(faults.Count("callback"), 1u);
}

struct Blocker {
  // Set by the routine once it is running, so the unregistration is sure to start during the
  // notify; release is then set by the test to let the routine end.
  KEVENT inside;
  KEVENT release;
  PCALLBACK_OBJECT object;
  PVOID registration;
  bool routineDone = false;
  bool unregistered = false;
  bool routineDoneWhenUnregistered = false;
};

void BlockingRoutine(PVOID context, PVOID, PVOID) {
  auto* blocker = static_cast<Blocker*>(context);
  KeSetEvent(&blocker->inside, IO_NO_INCREMENT, FALSE);
  KeWaitForSingleObject(&blocker->release, Executive, KernelMode, FALSE, nullptr);
  blocker->routineDone = true;
}

void NotifierThread(PVOID context) {
  ExNotifyCallback(static_cast<Blocker*>(context)->object, nullptr, nullptr);
}

void UnregisterThread(PVOID context) {
  auto* blocker = static_cast<Blocker*>(context);
  KeWaitForSingleObject(&blocker->inside, Executive, KernelMode, FALSE, nullptr);
  ExUnregisterCallback(blocker->registration);
  // Taken before unregistered is set, because the test waits for that flag and then reads this
  // one.
  blocker->routineDoneWhenUnregistered = blocker->routineDone;
  blocker->unregistered = true;
}

// The routine waits inside a notify at passive level; the unregistration must wait too, on the machine
// (a thread spinning with the processor would never let the routine finish).
TEST(Callback, UnregistrationWaitsForTheRunningRoutine) {
  Blocker blocker;
  KeInitializeEvent(&blocker.inside, NotificationEvent, FALSE);
  KeInitializeEvent(&blocker.release, NotificationEvent, FALSE);
  blocker.object = Create(u"\\Callback\\Blocking", TRUE, OBJ_CASE_INSENSITIVE);
  blocker.registration = ExRegisterCallback(blocker.object, BlockingRoutine, &blocker);
  // The start order does not matter, since UnregisterThread waits until the routine has signalled.
  for (PKSTART_ROUTINE routine : {NotifierThread, UnregisterThread}) {
    HANDLE thread;
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, &blocker),
              STATUS_SUCCESS);
    ZwClose(thread);
  }
  // Gives both threads time to reach their waits; an unregistration that did not wait would
  // already show here.
  sim::RunFor(sim::Ms(10));
  EXPECT_FALSE(blocker.unregistered);
  KeSetEvent(&blocker.release, IO_NO_INCREMENT, FALSE);
  EXPECT_TRUE(sim::RunUntil([&] { return blocker.unregistered; }, sim::Seconds(1)));
  EXPECT_TRUE(blocker.routineDoneWhenUnregistered);
  ObDereferenceObject(blocker.object);
}

// Parties come and go on their own threads while notifies run; once ExUnregisterCallback has returned,
// the party's routine must never run again.
struct Visitor {
  // Set only after ExUnregisterCallback has returned, so a routine that sees it true has outlived
  // its registration.
  std::atomic<bool> gone{false};
  std::atomic<int>* lateCalls;
};

void Visit(PVOID context, PVOID, PVOID) {
  auto* visitor = static_cast<Visitor*>(context);
  for (int i = 0; i < 20; ++i) std::this_thread::yield();  // give an unregistration time to overlap
  if (visitor->gone.load()) visitor->lateCalls->fetch_add(1);
}

void Count(PVOID context, PVOID, PVOID) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

TEST(Callback, RegistrationsMayComeAndGoDuringNotifies) {
  PCALLBACK_OBJECT object = Create(u"\\Callback\\Busy", TRUE, OBJ_CASE_INSENSITIVE);
  std::atomic<int> resident{0}, lateCalls{0};
  PVOID residentRegistration = ExRegisterCallback(object, Count, &resident);

  // The test thread joins the machine first and keeps the processor except while it lets the others
  // run, so an unregistration that must wait for a notify can (the wait is a kernel wait).
  sim::RunPending();
  constexpr int kThreads = 4;
  constexpr int kVisits = 200;
  std::atomic<int> running{kThreads};
  // Visitors outlive the threads, so a late call is counted rather than touching a dead one.
  std::unique_ptr<Visitor[]> visitors(new Visitor[kThreads * kVisits]);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kVisits; ++i) {
        // Each thread has its own slice of the array: thread 2 on visit 5 uses element 2 * 200 + 5
        // = 405. No visitor is used twice, so gone never has to be reset.
        Visitor& visitor = visitors[t * kVisits + i];
        visitor.lateCalls = &lateCalls;
        PVOID registration = ExRegisterCallback(object, Visit, &visitor);
        std::this_thread::yield();
        ExUnregisterCallback(registration);
        visitor.gone = true;
      }
      // Comes last, because the test thread must go on notifying and running pending work until no
      // unregistration can still be waiting for it.
      running.fetch_sub(1);
    });
  }
  int notifies = 0;
  while (running.load() > 0) {
    ExNotifyCallback(object, nullptr, nullptr);
    ++notifies;
    sim::RunPending();
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(lateCalls.load(), 0);
  // The resident stays registered throughout, so each notify must reach it exactly once, whatever
  // the visitors do to the list meanwhile.
  EXPECT_EQ(resident.load(), notifies);
  ExUnregisterCallback(residentRegistration);
  EXPECT_EQ(sim::PoolLiveCount(kRegistrationTag), 0u);
  ObDereferenceObject(object);
}

}  // namespace
