// Named mutexes across processes, and the names' lives.
#include "platform/win32/named_objects.h"

#include <gtest/gtest.h>

#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"

namespace {

// CreateMutexW of the name in the process; the last error it left.
DWORD CreateIn(PEPROCESS process, LPCWSTR name, HANDLE* handle = nullptr) {
  sim::ProcessScope scope(process);
  HANDLE created = CreateMutexW(nullptr, FALSE, name);
  EXPECT_NE(created, nullptr);
  if (handle) *handle = created;
  return GetLastError();
}

TEST(NamedMutex, ANameIsSharedAcrossProcessesWhileAHandleHoldsIt) {
  PEPROCESS first = sim::CreateUserProcess("first");
  PEPROCESS second = sim::CreateUserProcess("second");
  EXPECT_EQ(CreateIn(first, u"Reflasher_PCI"), ERROR_SUCCESS);
  EXPECT_EQ(CreateIn(second, u"Reflasher_PCI"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CreateIn(second, u"Reflasher_PCI"), ERROR_ALREADY_EXISTS);  // also within one process
  EXPECT_EQ(CreateIn(second, u"reflasher_pci"), ERROR_SUCCESS);         // names compare exactly
  EXPECT_EQ(CreateIn(first, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(CreateIn(first, nullptr), ERROR_SUCCESS);  // unnamed ones are each their own
  sim::EndUserProcess(first);
  PEPROCESS third = sim::CreateUserProcess("third");
  EXPECT_EQ(CreateIn(third, u"Reflasher_PCI"), ERROR_ALREADY_EXISTS);  // the second process still holds it
  sim::EndUserProcess(second);
  sim::EndUserProcess(third);
  EXPECT_EQ(sim::NamedObjectCount(), 0u);
  PEPROCESS fourth = sim::CreateUserProcess("fourth");
  HANDLE handle = nullptr;
  EXPECT_EQ(CreateIn(fourth, u"Reflasher_PCI", &handle), ERROR_SUCCESS);  // the first again
  {
    sim::ProcessScope scope(fourth);
    EXPECT_TRUE(CloseHandle(handle));
  }
  EXPECT_EQ(sim::NamedObjectCount(), 0u);
  sim::EndUserProcess(fourth);
}

}  // namespace
