/*
 * Drives Win32 device calls from simulated client processes into a small kernel driver that lives
 * in the same test program. The fixture builds a device stack with two registered interfaces; a
 * test finds a path through SetupDi, opens it and sends control requests. The driver's handlers
 * complete each request at once and leave what they saw in g_driver, which the tests read
 * directly. One request arms a timer whose DPC sets the client's event, so waits can be checked
 * exactly on the virtual clock. A client must end before the driver is taken down, because closing
 * its handles is what releases that event. The last test lists the devices themselves, with their
 * instance and hardware ids.
 */
#include "platform/win32/device_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "platform/testing/fault_capture.h"
#include "platform/win32/clock.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/sync.h"

namespace {

constexpr GUID kAsioClass = {0x3B4D22E7, 0xCC10, 0x4B58, {0xA7, 0x38, 0x44, 0x78, 0xE2, 0x64, 0x47, 0x23}};
constexpr GUID kEnumClass = {0x82891954, 0xC54B, 0x4BD1, {0xA4, 0x9C, 0x6B, 0x18, 0xEB, 0xAD, 0x8E, 0x31}};

constexpr ULONG kIoctlEcho =
    CTL_CODE(FILE_DEVICE_SOUND, 0x802, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr ULONG kIoctlName = CTL_CODE(FILE_DEVICE_SOUND, 0x800, METHOD_BUFFERED, FILE_READ_ACCESS);
// The access bits in a code are checked against the access the handle was opened with. This one
// needs write access, so a handle opened with GENERIC_READ alone gets ERROR_ACCESS_DENIED.
constexpr ULONG kIoctlArmEvent = CTL_CODE(FILE_DEVICE_SOUND, 0x805, METHOD_BUFFERED, FILE_WRITE_ACCESS);
constexpr char kDeviceName[] = "Ravone HDA ASIO Device";  // 23 bytes with its terminator

// The test driver: what it saw, and the event a client gave it.
struct Driver {
  std::vector<std::string> trace;
  PDEVICE_OBJECT lower = nullptr;
  // Null when no event is armed; otherwise a counted reference that the driver owns and must drop
  // exactly once, on replacement or in OnCleanup.
  PKEVENT event = nullptr;
  KTIMER timer;
  KDPC dpc;
  bool requestWas32Bit = false;
} g_driver;

// Adds the process name to a trace entry, so the tests can check in whose context a handler ran.
std::string InProcess(const std::string& what) { return what + " in " + sim::ProcessName(nullptr); }

// The status block must be filled before IoCompleteRequest, because the IRP no longer belongs to
// the driver afterwards. For the same reason the status is returned from the parameter, not read
// back from the IRP.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS OnCreate(PDEVICE_OBJECT, PIRP irp) {
  // Length is in bytes and a counted string need not be terminated, so the text is built from
  // Length / 2 units.
  const UNICODE_STRING& name = IoGetCurrentIrpStackLocation(irp)->FileObject->FileName;
  g_driver.trace.push_back(
      InProcess("create " + sim::Utf16ToUtf8(std::u16string(name.Buffer, name.Length / 2))));
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS OnCleanup(PDEVICE_OBJECT, PIRP irp) {
  g_driver.trace.push_back(InProcess("cleanup"));
  if (g_driver.event) {
    // The timer is cancelled before the reference goes, since SetClientEvent uses g_driver.event
    // without testing it for null.
    KeCancelTimer(&g_driver.timer);
    ObDereferenceObject(g_driver.event);
    g_driver.event = nullptr;
  }
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS OnClose(PDEVICE_OBJECT, PIRP irp) {
  g_driver.trace.push_back(InProcess("close"));
  return Complete(irp, STATUS_SUCCESS, 0);
}

void SetClientEvent(PKDPC, PVOID, PVOID, PVOID) { KeSetEvent(g_driver.event, IO_SOUND_INCREMENT, FALSE); }

NTSTATUS OnDeviceControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // With METHOD_BUFFERED, input and output share this one system buffer, so writing output
  // destroys input that has not been read yet.
  auto* buffer = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kIoctlEcho: {
      if (out < in) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      // The copy is needed because reversing in place would read bytes already replaced: with 1 2
      // 3 4 5, buffer[0] becomes 5 and the last step would then read that 5 instead of 1.
      std::vector<BYTE> input(buffer, buffer + in);
      for (ULONG i = 0; i < in; ++i) buffer[i] = input[in - 1 - i];
      return Complete(irp, STATUS_SUCCESS, in);
    }
    case kIoctlName: {
      // The size query protocol: no room reports the size with a warning and writes nothing.
      if (out == 0) return Complete(irp, STATUS_BUFFER_OVERFLOW, sizeof kDeviceName);
      const ULONG n = std::min<ULONG>(out, sizeof kDeviceName);
      std::memcpy(buffer, kDeviceName, n);
      // Cuts the text but keeps it terminated. With room for 10, "Ravone HDA" is copied and its
      // last letter becomes the terminator, leaving "Ravone HD". The case out == 0 has already
      // returned, so n - 1 cannot wrap.
      buffer[n - 1] = 0;
      return Complete(irp, STATUS_SUCCESS, n);
    }
    case kIoctlArmEvent: {
      g_driver.requestWas32Bit = IoIs32bitProcess(irp);
      HANDLE handle = nullptr;
      // The handle's size must match the client's bitness, 8 bytes for a 64-bit process and 4 for
      // a 32-bit one. Any other pairing is refused before the buffer is read.
      if (in == 8 && !IoIs32bitProcess(irp)) {
        std::memcpy(&handle, buffer, 8);
      } else if (in == 4 && IoIs32bitProcess(irp)) {
        ULONG small;
        std::memcpy(&small, buffer, 4);
        // The four bytes are zero-extended to the host's handle width.
        handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(small));
      } else {
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      }
      PVOID event;
      // The handle has meaning only in the requesting process, so it is resolved here, while the
      // request runs in that process, and not later in the DPC. The type argument rejects handles
      // of other objects, and the reference keeps the event alive after the client closes its
      // handle.
      NTSTATUS status = ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType,
                                                  irp->RequestorMode, &event, nullptr);
      if (!NT_SUCCESS(status)) return Complete(irp, status, 0);
      // The old event is dropped only after the new one is referenced, so a request with a bad
      // handle leaves the earlier arming as it was.
      if (g_driver.event) ObDereferenceObject(g_driver.event);
      g_driver.event = static_cast<PKEVENT>(event);
      LARGE_INTEGER due;
      // A negative due time is relative to now, and the period of 0 below makes the timer fire
      // once. Setting a timer that is still pending replaces its due time.
      due.QuadPart = -sim::Ms(5);
      KeSetTimerEx(&g_driver.timer, due, 0, &g_driver.dpc);
      return Complete(irp, STATUS_SUCCESS, 0);
    }
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CREATE] = OnCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = OnCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = OnClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = OnDeviceControl;
  return STATUS_SUCCESS;
}

// Wraps the text without copying it, so the characters must outlive the result; the callers pass
// literals. Both lengths are in bytes and count no terminator.
UNICODE_STRING Counted(std::u16string_view text) {
  return UNICODE_STRING{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
                        const_cast<PWSTR>(text.data())};
}

class DeviceIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what the previous test left. The timer and the DPC are part of this struct, so they
    // must be initialized after the assignment.
    g_driver = Driver{};
    KeInitializeTimerEx(&g_driver.timer, NotificationTimer);
    KeInitializeDpc(&g_driver.dpc, SetClientEvent, nullptr);
    // The empty id list gives this device no hardware ids, a case the device listing test depends
    // on.
    ASSERT_EQ(
        sim::CreatePhysicalDevice({u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0001\\4&1&0&0001", {}, nullptr}, &pdo_),
        STATUS_SUCCESS);
    ASSERT_EQ(sim::IoCreateDriver(u"TestAudio", DriverEntry, &driver_), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo_), STATUS_SUCCESS);
    // The interfaces are registered on the lower device, but with the driver's device attached on
    // top, opens and requests reach the driver's handlers.
    g_driver.lower = IoAttachDeviceToDeviceStack(fdo_, pdo_);
    // The system clears this flag only for devices created inside DriverEntry. For one created
    // later the driver must do it, or the device stays closed to opens.
    fdo_->Flags &= ~DO_DEVICE_INITIALIZING;
    // These become the reference strings of the links. A client's open delivers its string as the
    // file name, which is how OnCreate sees "\RVASIOPrivateInterface".
    UNICODE_STRING asio = Counted(u"RVASIOPrivateInterface");
    UNICODE_STRING enumerator = Counted(u"RVEnumPrivateInterface");
    ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kAsioClass, &asio, &asioLink_), STATUS_SUCCESS);
    ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kEnumClass, &enumerator, &enumLink_), STATUS_SUCCESS);
    // The enumerator interface stays disabled on purpose: the first test checks that it is
    // registered but not present.
    ASSERT_EQ(IoSetDeviceInterfaceState(&asioLink_, TRUE), STATUS_SUCCESS);
    client_ = sim::CreateUserProcess("asio client");
  }

  void TearDown() override {
    // Must come first: ending the process closes any handles it left open, and the driver has to
    // be there to get the cleanup and drop its event.
    sim::EndUserProcess(client_);
    RtlFreeUnicodeString(&asioLink_);
    RtlFreeUnicodeString(&enumLink_);
    // Takes the lower device, the one that was attached to, not the attached one.
    IoDetachDevice(pdo_);
    IoDeleteDevice(fdo_);
    sim::DeletePhysicalDevice(pdo_);
    sim::IoDeleteDriver(driver_);
    // These checks come last, when everything the fixture allocated has been given back and
    // anything remaining is a leak.
    EXPECT_EQ(g_driver.event, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The path of the first present interface of the class, found as a client finds it; empty when none.
  static std::u16string FindInterface(const GUID& interfaceClass,
                                      DWORD flags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE) {
    HDEVINFO set = SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, flags);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    std::u16string path;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, 0, &data)) {
      DWORD required = 0;
      // The sizing call: it fails by design but stores the needed size in bytes, path included.
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      std::vector<BYTE> buffer(required);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
      // The field cbSize must hold the size of the fixed structure, not of the buffer. One byte
      // more is refused even though the buffer is large enough.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) + 1;
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      // Two bytes less is one UTF-16 unit short, so the path no longer fits with its terminator.
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 2, nullptr, nullptr));
      EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
      path = detail->DevicePath;
    } else {
      // An empty result is accepted only when the list really ended, not when the enumeration
      // failed for another reason.
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return path;
  }

  HANDLE Open(const std::u16string& path, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  UNICODE_STRING asioLink_{};
  UNICODE_STRING enumLink_{};
  PEPROCESS client_ = nullptr;
};

TEST_F(DeviceIoTest, SetupDiListsAnInterfaceOnlyWhileEnabledAndAnOpenDeliversItsReferenceString) {
  // While this object lives, the calls are made as the client process, so handles are opened in it
  // and its name appears in the trace.
  sim::ProcessScope scope(client_);
  EXPECT_EQ(FindInterface(kEnumClass), u"");
  EXPECT_NE(FindInterface(kEnumClass, DIGCF_DEVICEINTERFACE), u"");  // registered, though not present
  ASSERT_EQ(IoSetDeviceInterfaceState(&enumLink_, TRUE), STATUS_SUCCESS);
  EXPECT_NE(FindInterface(kEnumClass), u"");
  ASSERT_EQ(IoSetDeviceInterfaceState(&enumLink_, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(FindInterface(kEnumClass), u"");

  const std::u16string path = FindInterface(kAsioClass);
  ASSERT_EQ(path.substr(0, 4), u"\\\\?\\");
  HANDLE device = Open(path);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(device));
  // Closing the only handle delivers cleanup and then close.
  EXPECT_EQ(g_driver.trace, (std::vector<std::string>{"create \\RVASIOPrivateInterface in asio client",
                                                      "cleanup in asio client", "close in asio client"}));

  ASSERT_EQ(IoSetDeviceInterfaceState(&asioLink_, FALSE), STATUS_SUCCESS);
  // The remembered path stops working once the interface is disabled, so a client cannot rely on a
  // path it found earlier.
  EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(FindInterface(kAsioClass), u"");
}

TEST_F(DeviceIoTest, BufferedRequestsRoundTripAndSizeQueriesGetMoreData) {
  sim::ProcessScope scope(client_);
  HANDLE device = Open(FindInterface(kAsioClass));
  ASSERT_NE(device, INVALID_HANDLE_VALUE);

  BYTE input[5] = {1, 2, 3, 4, 5};
  BYTE output[12];
  // The fill pattern shows what was written. The buffer is offered as 8 bytes, but only the 5 that
  // the driver reported are copied back.
  std::memset(output, 0xEE, sizeof output);
  DWORD bytes = 99;
  ASSERT_TRUE(DeviceIoControl(device, kIoctlEcho, input, 5, output, 8, &bytes, nullptr));
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(std::vector<BYTE>(output, output + 12),
            (std::vector<BYTE>{5, 4, 3, 2, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  // The driver's status is a warning, not an error, so the call fails yet still passes on the
  // count: 22 characters and a terminator make 23.
  EXPECT_FALSE(DeviceIoControl(device, kIoctlName, nullptr, 0, nullptr, 0, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(bytes, 23u);

  char name[12];
  std::memset(name, 0x7F, sizeof name);
  ASSERT_TRUE(DeviceIoControl(device, kIoctlName, nullptr, 0, name, 10, &bytes, nullptr));
  EXPECT_EQ(bytes, 10u);
  EXPECT_STREQ(name, "Ravone HD");
  // The first byte past the 10 offered must keep its fill.
  EXPECT_EQ(name[10], 0x7F);

  EXPECT_FALSE(DeviceIoControl(device, kIoctlEcho, input, 5, output, 4, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Unlike the warning above, an error status reports no bytes.
  EXPECT_EQ(bytes, 0u);
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(DeviceIoTest, BadInputFromUserModeGetsTheWindowsError) {
  sim::ProcessScope scope(client_);
  const std::u16string path = FindInterface(kAsioClass);
  HANDLE device = Open(path);
  HANDLE readOnly = Open(path, GENERIC_READ);
  HANDLE closed = Open(path);
  CloseHandle(closed);
  // The event is created after the close, and the final checks on the closed handle hold only if
  // its value was not handed out again here.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE bogusInside = reinterpret_cast<HANDLE>(0x7770);
  HANDLE eight[2] = {event, event};

  struct Case {
    const char* name;
    HANDLE handle;
    ULONG code;
    void* input;
    DWORD inputLength;
    DWORD expected;
  } cases[] = {
      {"unknown handle", reinterpret_cast<HANDLE>(0x12344), kIoctlEcho, nullptr, 0, ERROR_INVALID_HANDLE},
      {"closed handle", closed, kIoctlEcho, nullptr, 0, ERROR_INVALID_HANDLE},
      {"an event's handle", event, kIoctlEcho, nullptr, 0, ERROR_INVALID_HANDLE},
      {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE, kIoctlEcho, nullptr, 0, ERROR_INVALID_HANDLE},
      {"null input with a length", device, kIoctlEcho, nullptr, 4, ERROR_NOACCESS},
      {"read-only handle, write request", readOnly, kIoctlArmEvent, eight, 8, ERROR_ACCESS_DENIED},
      {"short input", device, kIoctlArmEvent, eight, 4, ERROR_INVALID_PARAMETER},
      {"no such handle inside", device, kIoctlArmEvent, &bogusInside, 8, ERROR_INVALID_HANDLE},
      {"unknown code", device, CTL_CODE(FILE_DEVICE_SOUND, 0x899, METHOD_BUFFERED, 0), nullptr, 0,
       ERROR_INVALID_FUNCTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count and the last error start with values that no case expects, so each call must set
    // both itself.
    DWORD bytes = 99;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DeviceIoControl(c.handle, c.code, c.input, c.inputLength, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), c.expected);
    EXPECT_EQ(bytes, 0u);
  }
  // With neither a count pointer nor an OVERLAPPED, the call has nowhere to report the byte count
  // and is refused.
  EXPECT_FALSE(DeviceIoControl(device, kIoctlEcho, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Open(u"\\\\server\\share\\win.ini"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  // A well-formed path that names no registered interface gives ERROR_FILE_NOT_FOUND, while the
  // disabled interface in the first test gives ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(Open(u"\\\\?\\nothing#{3b4d22e7-cc10-4b58-a738-4478e2644723}"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DeviceIoTest, AUserEventSetFromADpcWakesTheClientOnTheVirtualClock) {
  sim::ProcessScope scope(client_);
  HANDLE device = Open(FindInterface(kAsioClass));
  HANDLE dataReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset, as the ASIO client's
  ASSERT_NE(dataReady, nullptr);
  DWORD bytes;
  ASSERT_TRUE(
      DeviceIoControl(device, kIoctlArmEvent, &dataReady, sizeof dataReady, nullptr, 0, &bytes, nullptr));
  EXPECT_FALSE(g_driver.requestWas32Bit);

  const LONGLONG start = sim::Now();
  const DWORD startTicks = GetTickCount();
  // No other thread sets the event. The wait itself moves the virtual clock on to the timer's due
  // time, so exactly 5 ms pass.
  EXPECT_EQ(WaitForSingleObject(dataReady, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(sim::Now() - start, sim::Ms(5));
  EXPECT_EQ(GetTickCount() - startTicks, 5u);
  EXPECT_EQ(WaitForSingleObject(dataReady, 10), WAIT_TIMEOUT);  // the wake took the signal
  // The 10 ms timeout runs in full after the first 5, giving 15, and the sleep below adds 3 to
  // reach 18.
  EXPECT_EQ(sim::Now() - start, sim::Ms(15));
  Sleep(3);
  EXPECT_EQ(sim::Now() - start, sim::Ms(18));

  // The driver's reference outlives the client's handle.
  ASSERT_TRUE(
      DeviceIoControl(device, kIoctlArmEvent, &dataReady, sizeof dataReady, nullptr, 0, &bytes, nullptr));
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[2] = {stop, dataReady};
  // Only dataReady gets signalled, and it stands at index 1. The wait also takes its signal, so
  // the event must be armed again below.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  SetEvent(stop);
  ASSERT_TRUE(
      DeviceIoControl(device, kIoctlArmEvent, &dataReady, sizeof dataReady, nullptr, 0, &bytes, nullptr));
  // Lets the timer fire without waiting on the event, so that both events are signalled for the
  // next call.
  sim::RunFor(sim::Ms(5));
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);  // the first signalled in array order
  EXPECT_TRUE(ResetEvent(stop));
  // Waiting for all fails because stop was just reset, although dataReady is still signalled: the
  // previous wait consumed only the event it returned.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(stop));
  // The client's handle goes before the device's, so for a moment the driver holds the event
  // alone, until the device's cleanup releases it.
  EXPECT_TRUE(CloseHandle(dataReady));
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(DeviceIoTest, A32BitClientPassesFourByteHandlesAndItsExitClosesItsFiles) {
  // The second argument makes this a 32-bit process, which IoIs32bitProcess then reports to the
  // driver.
  PEPROCESS wow = sim::CreateUserProcess("wow client", true);
  {
    sim::ProcessScope scope(wow);
    HANDLE device = Open(FindInterface(kAsioClass));
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // A 32-bit client can pass only the low four bytes, which the driver widens again.
    const ULONG small = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(event));
    DWORD bytes;
    ASSERT_TRUE(
        DeviceIoControl(device, kIoctlArmEvent, const_cast<ULONG*>(&small), 4, nullptr, 0, &bytes, nullptr));
    EXPECT_TRUE(g_driver.requestWas32Bit);
  }
  sim::EndUserProcess(wow);  // never closed its handles
  // The exit delivers cleanup and close in the dying process's own context. The 5 ms timer was
  // still pending, so the cleanup also cancels it and drops the event, as TearDown checks.
  EXPECT_EQ(g_driver.trace, (std::vector<std::string>{"create \\RVASIOPrivateInterface in wow client",
                                                      "cleanup in wow client", "close in wow client"}));
}

}  // namespace

namespace {

// The strings of a REG_MULTI_SZ value.
std::vector<std::u16string> MultiStrings(const std::vector<BYTE>& bytes) {
  std::vector<std::u16string> strings;
  const auto* text = reinterpret_cast<const WCHAR*>(bytes.data());
  const size_t units = bytes.size() / sizeof(WCHAR);
  // Stops at the empty string that ends the list, or at the end of the data. For "ab", "c" and the
  // final terminator, six units in all, the index goes 0, 3, 5 and stops there. Each string must
  // be terminated inside the data.
  for (size_t at = 0; at < units && text[at];) {
    strings.emplace_back(text + at);
    at += strings.back().size() + 1;
  }
  return strings;
}

}  // namespace

TEST_F(DeviceIoTest, SetupDiListsThePluggedInDevicesWithTheirHardwareIdsAndInstanceIds) {
  const std::vector<std::u16string> ids = {u"HDAUDIO\\FUNC_01&VEN_FA17&DEV_0220&SUBSYS_FA17A001&REV_1001",
                                           u"HDAUDIO\\FUNC_01&VEN_FA17&DEV_0220&SUBSYS_FA17A001",
                                           u"HDAUDIO\\FUNC_01&VEN_FA17&DEV_0220"};
  PDEVICE_OBJECT codec = nullptr;
  ASSERT_EQ(sim::CreatePhysicalDevice({u"HDAUDIO\\FUNC_01&VEN_FA17&DEV_0220\\4&2&0&0001", ids, nullptr}, &codec),
            STATUS_SUCCESS);
  sim::ProcessScope scope(client_);
  // Without a class, the call is valid only with DIGCF_ALLCLASSES.
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> instances;
  std::vector<std::vector<std::u16string>> hardwareIds;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  DWORD index = 0;
  for (; SetupDiEnumDeviceInfo(set, index, &data); ++index) {
    DWORD needed = 0;
    WCHAR small[4];
    // The sizes here count UTF-16 units with the terminator, whereas the registry property below
    // is measured in bytes.
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &data, small, 4, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<WCHAR> id(needed);
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(set, &data, id.data(), needed, nullptr));
    instances.emplace_back(id.data());

    DWORD type = 0;
    needed = 0;
    // A sizing call that fails for lack of room means that the property exists. A device without
    // hardware ids fails with ERROR_INVALID_DATA and takes the other branch.
    if (!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, nullptr, 0, &needed) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      std::vector<BYTE> bytes(needed);
      EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, bytes.data(), needed - 2,
                                                     nullptr));
      ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, bytes.data(), needed,
                                                    nullptr));
      EXPECT_EQ(type, REG_MULTI_SZ);
      hardwareIds.push_back(MultiStrings(bytes));
    } else {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << "a device without hardware ids";
      // An empty entry keeps this list in step with instances, as both are indexed by the same
      // position below.
      hardwareIds.emplace_back();
    }
  }
  // Shows that the loop ended because the list did, not because of an error.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  // An assertion that stops the test, because the code below indexes both lists at 0 and 1.
  ASSERT_EQ(index, 2u);
  // The order is the bus's: the test's own device may come first or second.
  const size_t first = instances[0] == u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0001\\4&1&0&0001" ? 0 : 1;
  EXPECT_EQ(instances[first], u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0001\\4&1&0&0001");
  EXPECT_EQ(instances[1 - first], u"HDAUDIO\\FUNC_01&VEN_FA17&DEV_0220\\4&2&0&0001");
  EXPECT_EQ(hardwareIds[first], std::vector<std::u16string>{});
  EXPECT_EQ(hardwareIds[1 - first], ids);
  // With DevInst changed, the data no longer names a device of the set, and the call must notice
  // that.
  data.DevInst = 7;
  EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(set, &data, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

  // The interfaces of one instance, found by its id.
  HDEVINFO interfaces = SetupDiGetClassDevsW(&kAsioClass, instances[first].c_str(), nullptr,
                                             DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof interfaceData;
  // The set was narrowed to one device by passing its instance id as the enumerator. The fixture's
  // device has an enabled interface of this class; the codec, asked for next, has registered none.
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(interfaces, nullptr, &kAsioClass, 0, &interfaceData));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(interfaces));
  interfaces =
      SetupDiGetClassDevsW(&kAsioClass, instances[1 - first].c_str(), nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(interfaces, nullptr, &kAsioClass, 0, &interfaceData));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(interfaces));

  // The codec belongs to this test, so it must be removed here, before TearDown checks for leaks.
  // A new set is then built to see the change.
  sim::DeletePhysicalDevice(codec);
  set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  EXPECT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &data)) << "an unplugged device is gone";
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}
