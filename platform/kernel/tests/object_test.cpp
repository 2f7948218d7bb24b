#include <gtest/gtest.h>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"

namespace {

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
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, UserMode, &object, nullptr), STATUS_INVALID_HANDLE);
    ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(object);
  }
  sim::TerminateProcessContext(client);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  EXPECT_FALSE(sim::ObIsObject(event) && sim::ObReferenceCount(event) > 1);
  ObDereferenceObject(event);
  EXPECT_FALSE(sim::ObIsObject(event));
}

}  // namespace
