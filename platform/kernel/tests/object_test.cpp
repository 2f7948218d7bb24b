/*
 * Exercises the object manager through event objects: handles per process, reference counts,
 * lookups of pointers that are not objects, and lookups racing with creation and removal.
 * NewEventObject hands the test one reference, which the test must drop itself. A handle holds
 * another, and the delete callback runs when the last one is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"
#include "platform/testing/fault_capture.h"

namespace {

// Shared by the tests that make events, so a test that checks it resets it just before the
// deletion it wants to count.
int g_deleted = 0;
void CountDelete(PVOID) { ++g_deleted; }

PVOID NewEventObject() {
  PVOID body = sim::ObCreateObject(*ExEventObjectType, sizeof(KEVENT), CountDelete);
  KeInitializeEvent(static_cast<PKEVENT>(body), SynchronizationEvent, FALSE);
  return body;
}

TEST(ObjectManager, HandlesBelongToTheirProcess) {
  PEPROCESS client = sim::CreateProcessContext("client");
  PEPROCESS other = sim::CreateProcessContext("other");
  PVOID event = NewEventObject();
  HANDLE handle;
  {
    sim::ProcessScope scope(client);
    ASSERT_EQ(sim::ObInsertHandle(nullptr, event, EVENT_MODIFY_STATE, false, &handle), STATUS_SUCCESS);
  }
  ObDereferenceObject(event);  // the handle keeps it alive

  // The handle grants EVENT_MODIFY_STATE alone, so full access is denied; the same handle value
  // means nothing in the other process.
  struct Case {
    PEPROCESS process;
    POBJECT_TYPE type;
    ACCESS_MASK access;
    NTSTATUS expected;
  } cases[] = {
      {client, *ExEventObjectType, EVENT_MODIFY_STATE, STATUS_SUCCESS},
      {client, *PsThreadType, EVENT_MODIFY_STATE, STATUS_OBJECT_TYPE_MISMATCH},
      {client, *ExEventObjectType, EVENT_ALL_ACCESS, STATUS_ACCESS_DENIED},
      {other, *ExEventObjectType, EVENT_MODIFY_STATE, STATUS_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    sim::ProcessScope scope(c.process);
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, c.access, c.type, UserMode, &object, nullptr), c.expected);
    // Only the successful case fills this in, and its new reference must be dropped or terminating
    // the client would not release the last one.
    if (object) {
      EXPECT_EQ(object, event);
      ObDereferenceObject(object);
    }
  }

  g_deleted = 0;
  sim::TerminateProcessContext(client);  // closes the handle: the last reference
  EXPECT_EQ(g_deleted, 1);
  sim::TerminateProcessContext(other);
}

TEST(ObjectManager, KernelHandlesAreRefusedToUserMode) {
  PVOID event = NewEventObject();
  HANDLE handle;
  ASSERT_EQ(sim::ObInsertHandle(nullptr, event, EVENT_ALL_ACCESS, true, &handle), STATUS_SUCCESS);
  PEPROCESS client = sim::CreateProcessContext("client");
  {
    sim::ProcessScope scope(client);
    PVOID object;
    // No access and no type are asked for, leaving the caller's mode as the one reason to refuse.
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, UserMode, &object, nullptr), STATUS_INVALID_HANDLE);
    ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(object);
  }
  sim::TerminateProcessContext(client);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  // With the handle closed, the test's own reference is the one left.
  EXPECT_FALSE(sim::ObIsObject(event) && sim::ObReferenceCount(event) > 1);
  ObDereferenceObject(event);
  EXPECT_FALSE(sim::ObIsObject(event));
}

TEST(ObjectManager, StaleAndForeignPointersAreFaultsAmongManyLiveObjects) {
  // Other objects may already exist, so counts are compared with this baseline and not with zero.
  const size_t before = sim::ObLiveObjectCount();
  std::vector<PVOID> live(1500);
  for (PVOID& object : live) object = NewEventObject();
  // Every third goes, in a scrambled order, so lookups run past many removals.
  std::vector<PVOID> dead;
  for (size_t i = 0; i < live.size(); ++i) {
    // 7 and 1500 share no factor, so each index comes up once; the multiples of 3 leave in the
    // order 0, 21, 42 and so on, 500 in all.
    const size_t at = i * 7 % live.size();
    if (at % 3 == 0) dead.push_back(live[at]);
  }
  for (PVOID object : dead) ObDereferenceObject(object);
  std::erase_if(live, [&](PVOID object) { return std::find(dead.begin(), dead.end(), object) != dead.end(); });
  EXPECT_EQ(sim::ObLiveObjectCount(), before + live.size());
  for (PVOID object : live) {
    ASSERT_TRUE(sim::ObIsObject(object));
    ASSERT_EQ(sim::ObTypeOf(object), *ExEventObjectType);
  }

  // foreign + 48 is 16-byte aligned, so alignment alone cannot give it away.
  alignas(16) char foreign[64] = {};
  std::vector<PVOID> bad(dead.begin(), dead.begin() + 10);
  bad.push_back(foreign + 48);
  bad.push_back(nullptr);
  for (PVOID object : bad) {
    EXPECT_FALSE(sim::ObIsObject(object));
    sim::testing::FaultExpectation faults;
    EXPECT_EQ(sim::ObTypeOf(object), nullptr);
    EXPECT_EQ(ObReferenceObject(object), 0);
    EXPECT_EQ(ObDereferenceObject(object), 0);
    EXPECT_EQ(ObReferenceObjectByPointer(object, 0, nullptr, KernelMode), STATUS_INVALID_PARAMETER);
    // Each of the four calls above adds one fault; ObIsObject was asked before the expectation
    // began.
    EXPECT_EQ(faults.Count("object"), 4u) << object;
  }
  for (PVOID object : live) ObDereferenceObject(object);
  EXPECT_EQ(sim::ObLiveObjectCount(), before);
}

TEST(ObjectManager, LookupsFromOtherThreadsSeeLiveObjectsWhileOthersComeAndGo) {
  std::vector<PVOID> anchors(64);
  for (PVOID& object : anchors) object = NewEventObject();
  alignas(16) char foreign[64] = {};
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        for (PVOID object : anchors)
          if (!sim::ObIsObject(object)) misses++;
        if (sim::ObIsObject(foreign + 48)) misses++;
      }
    });
  for (int round = 0; round < 20; ++round) {
    std::vector<PVOID> passing(400);
    for (PVOID& object : passing) object = NewEventObject();
    for (PVOID object : passing) ObDereferenceObject(object);
  }
  done = true;
  // Joining first makes the count final and keeps the anchors alive for as long as a reader looks
  // at them.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(misses.load(), 0);
  for (PVOID object : anchors) ObDereferenceObject(object);
}

}  // namespace
