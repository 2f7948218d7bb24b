/*
 * Tests the I/O manager with a small driver whose dispatch routines are steered and observed
 * through the global g_script. The fixture builds a two-device stack, a simulated physical device
 * with the driver's functional device on top, and resets the script for each test. Requests enter
 * through calls such as sim::IoOpenFile and sim::IoDeviceControl, pass through the On... routines,
 * and leave behind a trace, captured input and a status for the test to compare. TearDown takes
 * the stack apart from the top and then checks that no IRP or pool block is left, so a test must
 * release whatever it acquires.
 */
#include "platform/kernel/io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/device_changes.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/security.h"
#include "platform/testing/fault_capture.h"

namespace {

// {5E2B6C1A-7D10-4C3B-9A55-0B1C2D3E4F60}
constexpr GUID kTestBusInterface = {
    0x5E2B6C1A, 0x7D10, 0x4C3B, {0x9A, 0x55, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x60}};
// Differs from kTestBusInterface only in the last byte, 0x61 against 0x60, so a comparison that
// stopped short of the whole GUID would be caught.
constexpr GUID kOtherInterface = {
    0x5E2B6C1A, 0x7D10, 0x4C3B, {0x9A, 0x55, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x61}};
constexpr GUID kTestClass = {0x3B4D22E7, 0xCC10, 0x4B58, {0xA7, 0x38, 0x44, 0x78, 0xE2, 0x64, 0x47, 0x23}};

// The transfer method is part of the code and decides where the driver finds the caller's data:
// the system buffer, an MDL or the raw pointers. OnDeviceControl has a branch for each kind.
constexpr ULONG kIoctlScripted = CTL_CODE(FILE_DEVICE_SOUND, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlNeither = CTL_CODE(FILE_DEVICE_KS, 0x001, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG kIoctlOutDirect = CTL_CODE(FILE_DEVICE_SOUND, 0x801, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr ULONG kIoctlPended = CTL_CODE(FILE_DEVICE_SOUND, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlPendedCompletedAtOnce = CTL_CODE(FILE_DEVICE_SOUND, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct BusInterface {
  // Has to stay the first member: callers pass a pointer to the header, and the bus casts it back
  // to the whole BusInterface.
  INTERFACE header;
  ULONG magic;
};

// What the test driver's dispatch routines see and do.
struct DriverScript {
  std::vector<std::string> trace;
  // The device that attaching returned, to which OnPnp forwards its requests.
  PDEVICE_OBJECT lower = nullptr;
  // Device control: what the driver writes into the system buffer and how it completes.
  std::vector<BYTE> reply;
  // This and information are used only by the default branch of OnDeviceControl; the other
  // branches succeed with the full output length.
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
  // A copy, because a buffered request uses one system buffer for both directions and the reply
  // overwrites the input.
  std::vector<BYTE> inputBytes;
  PVOID seenInput = nullptr;  // METHOD_NEITHER: the buffers as the caller passed them
  PVOID seenOutput = nullptr;
  PIRP pended = nullptr;  // completed later from a DPC
  // The timer and its DPC live in the global script because they must still exist after the
  // dispatch routine has returned.
  KTIMER timer;
  KDPC dpc;
} g_script;

// The status comes back from the parameter, not from the IRP, because the IRP must not be touched
// once IoCompleteRequest has been called.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS OnCreate(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // FileName.Length counts bytes, so it is halved to get UTF-16 units. The length is passed
  // explicitly because a UNICODE_STRING need not be null-terminated.
  g_script.trace.push_back("create " +
                           sim::Utf16ToUtf8(std::u16string(stack->FileObject->FileName.Buffer,
                                                           stack->FileObject->FileName.Length / 2)));
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS OnCleanup(PDEVICE_OBJECT, PIRP irp) {
  g_script.trace.push_back("cleanup");
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS OnClose(PDEVICE_OBJECT, PIRP irp) {
  g_script.trace.push_back("close");
  return Complete(irp, STATUS_SUCCESS);
}

// Runs when the timer set by the kIoctlPended branch expires. It copies as many bytes as the
// caller's output length, so the scripted reply must be at least that long. The pended pointer is
// cleared before the completion, after which the IRP is no longer the driver's.
void CompletePended(PKDPC, PVOID, PVOID, PVOID) {
  PIRP irp = g_script.pended;
  const ULONG out = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  std::memcpy(irp->AssociatedIrp.SystemBuffer, g_script.reply.data(), out);
  g_script.pended = nullptr;
  Complete(irp, STATUS_SUCCESS, out);
}

NTSTATUS OnDeviceControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kIoctlNeither: {
      // Nothing is copied for this method: the driver works directly on the caller's pointers,
      // which are recorded so that the test can compare them with its own.
      g_script.seenInput = stack->Parameters.DeviceIoControl.Type3InputBuffer;
      g_script.seenOutput = irp->UserBuffer;
      auto* input = static_cast<BYTE*>(g_script.seenInput);
      g_script.inputBytes.assign(input, input + in);
      std::memcpy(irp->UserBuffer, g_script.reply.data(), out);
      return Complete(irp, STATUS_SUCCESS, out);
    }
    case kIoctlOutDirect:
      g_script.inputBytes.assign(buffer, buffer + in);
      // Only the output is direct here. The input still arrives in the system buffer, while the
      // reply goes to the caller's memory through the MDL's system address.
      std::memcpy(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority), g_script.reply.data(),
                  out);
      return Complete(irp, STATUS_SUCCESS, out);
    case kIoctlPended: {
      g_script.inputBytes.assign(buffer, buffer + in);
      // The IRP is marked and stored before the timer is set, since the DPC may complete it at any
      // moment after that.
      IoMarkIrpPending(irp);
      g_script.pended = irp;
      LARGE_INTEGER due;
      // A negative due time is relative to now, so the DPC runs 2 ms after this call.
      due.QuadPart = -sim::Ms(2);
      KeSetTimerEx(&g_script.timer, due, 0, &g_script.dpc);
      return STATUS_PENDING;
    }
    // The request is completed before the routine returns, yet the routine must still return
    // STATUS_PENDING because it marked the IRP pending. The caller therefore has to cope with a
    // completion that arrives before it starts to wait.
    case kIoctlPendedCompletedAtOnce:
      g_script.inputBytes.assign(buffer, buffer + in);
      IoMarkIrpPending(irp);
      std::memcpy(buffer, g_script.reply.data(), out);
      Complete(irp, STATUS_SUCCESS, out);
      return STATUS_PENDING;
    default:
      g_script.inputBytes.assign(buffer, buffer + in);
      // Writes as much of the reply as the output can hold, independently of the scripted
      // information value. A 32-byte reply with an output length of 10 writes 10 bytes, even if
      // the driver then reports 23.
      std::memcpy(buffer, g_script.reply.data(), std::min<size_t>(g_script.reply.size(), out));
      return Complete(irp, g_script.status, g_script.information);
  }
}

// The FDO passes PnP requests down and waits for them, as port-class's forwarding does.
NTSTATUS OnForwardedCompletion(PDEVICE_OBJECT device, PIRP, PVOID context) {
  // The fixture creates the functional device as FILE_DEVICE_KS, so the trace shows whether the
  // routine was given the device that set it.
  g_script.trace.push_back(device && device->DeviceType == FILE_DEVICE_KS ? "completion at fdo"
                                                                          : "completion");
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // Stops the completion at this point and hands the IRP back to OnPnp, which reads the result and
  // completes it again itself.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS OnPnp(PDEVICE_OBJECT, PIRP irp) {
  // The event is on the stack, so this routine must not return before the completion routine has
  // set it. If the lower driver does not answer STATUS_PENDING, the completion routine has already
  // run and no wait is needed.
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  // The three TRUE values request the call on success, error and cancellation alike; without one
  // of them, a pending request that ended that way would leave the wait below hanging.
  IoSetCompletionRoutine(irp, OnForwardedCompletion, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(g_script.lower, irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  g_script.trace.push_back("fdo completes");
  // Read before completing, since the IRP may be gone afterwards.
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CREATE] = OnCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = OnCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = OnClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = OnDeviceControl;
  driver->MajorFunction[IRP_MJ_PNP] = OnPnp;
  return STATUS_SUCCESS;
}

// Points at the text: a literal or a string that outlives the result.
UNICODE_STRING Counted(std::u16string_view text) {
  // Both lengths are in bytes and leave out any terminator: u"Wave" gives 8 and 8. The const_cast
  // only satisfies the type; the text is meant to be read, not written.
  return UNICODE_STRING{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
                        const_cast<PWSTR>(text.data())};
}

// A physical device on the simulated bus with the test driver's functional device on top.
class DeviceStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the timer and the DPC are members of the script; resetting it after
    // their initialisation would wipe them.
    g_script = DriverScript{};
    KeInitializeTimerEx(&g_script.timer, NotificationTimer);
    KeInitializeDpc(&g_script.dpc, CompletePended, nullptr);
    sim::PhysicalDeviceSettings settings;
    settings.instanceId = u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0001\\4&1&0&0001";
    settings.queryInterface = [](PIO_STACK_LOCATION stack) {
      // Returns before touching the caller's structure, which is why an unknown interface leaves
      // it unchanged.
      if (*stack->Parameters.QueryInterface.InterfaceType != kTestBusInterface) return STATUS_NOT_SUPPORTED;
      auto* bus = reinterpret_cast<BusInterface*>(stack->Parameters.QueryInterface.Interface);
      bus->header.Size = sizeof(BusInterface);
      bus->magic = 0xB05;
      return STATUS_SUCCESS;
    };
    ASSERT_EQ(sim::CreatePhysicalDevice(settings, &pdo_), STATUS_SUCCESS);
    ASSERT_EQ(sim::IoCreateDriver(u"TestDriver", TestDriverEntry, &driver_), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(driver_, 64, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo_), STATUS_SUCCESS);
    g_script.lower = IoAttachDeviceToDeviceStack(fdo_, pdo_);
    ASSERT_EQ(g_script.lower, pdo_);
    // While this flag is set the device cannot be opened, so a driver clears it when its setup is
    // finished.
    fdo_->Flags &= ~DO_DEVICE_INITIALIZING;
  }

  void TearDown() override {
    // Takes the lower device, not the one being detached. It has to come before the deletions,
    // because deleting a device that still has another attached on top is reported as a fault.
    IoDetachDevice(pdo_);
    IoDeleteDevice(fdo_);
    sim::DeletePhysicalDevice(pdo_);
    sim::IoDeleteDriver(driver_);
    // These checks run after the stack is gone, so whatever is still counted was left behind by
    // the test itself or by the calls it made.
    EXPECT_EQ(sim::IoLiveIrpCount(), 0u);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // Sends IRP_MN_QUERY_INTERFACE to the top of the stack, as a driver asks its bus.
  NTSTATUS QueryInterface(const GUID& type, BusInterface* bus) {
    // Returns the top device with a reference, which is dropped at the end. The IRP is sized from
    // that device's StackSize so that each driver below has a stack location.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo_);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    // A PnP request starts out as not supported, so a bus that does not recognise it can complete
    // it unchanged and the caller still gets the right answer.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = IRP_MN_QUERY_INTERFACE;
    // The IRP carries the caller's own pointers. That works because the call below returns only
    // after the request has finished, so both still exist.
    stack->Parameters.QueryInterface.InterfaceType = &type;
    stack->Parameters.QueryInterface.Size = sizeof(BusInterface);
    stack->Parameters.QueryInterface.Version = 1;
    stack->Parameters.QueryInterface.Interface = &bus->header;
    NTSTATUS status = sim::IoCallDriverAndWait(top, irp);
    IoFreeIrp(irp);
    ObDereferenceObject(top);
    return status;
  }

  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
};

TEST_F(DeviceStackTest, QueryInterfaceGoesDownTheStackAndCompletesBackThroughTheFunctionalDevice) {
  // One location for the physical device and one for the functional device attached above it.
  EXPECT_EQ(fdo_->StackSize, 2);
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo_);
  EXPECT_EQ(top, fdo_);
  ObDereferenceObject(top);

  BusInterface bus{};
  EXPECT_EQ(QueryInterface(kTestBusInterface, &bus), STATUS_SUCCESS);
  EXPECT_EQ(bus.magic, 0xB05u);
  // The order shows that the bus answered first, that the completion routine then ran for the
  // functional device, and that OnPnp finished the request last.
  EXPECT_EQ(g_script.trace, (std::vector<std::string>{"completion at fdo", "fdo completes"}));

  // The bus leaves a request it does not know as it came.
  BusInterface other{};
  EXPECT_EQ(QueryInterface(kOtherInterface, &other), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(other.magic, 0u);
}

TEST_F(DeviceStackTest, InterfaceStateChangesAnswerAsTheSystemDoes) {
  std::u16string reference = u"RVASIOPrivateInterface";
  UNICODE_STRING ref = Counted(reference);
  UNICODE_STRING link{}, again{};
  ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kTestClass, &ref, &link), STATUS_SUCCESS);
  // Registering the same device, class and reference string again succeeds and yields the same
  // name, but in a second string that has to be freed separately.
  ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kTestClass, &ref, &again), STATUS_SUCCESS);
  EXPECT_TRUE(RtlEqualUnicodeString(&link, &again, FALSE));
  // The link is built from the instance ID in lower case with its backslashes turned into #,
  // followed by the class GUID and the reference string.
  EXPECT_EQ(std::u16string(link.Buffer, link.Length / 2),
            u"\\??\\hdaudio#func_01&ven_1a2b&dev_0001#4&1&0&0001#{3b4d22e7-cc10-4b58-a738-4478e2644723}"
            u"\\RVASIOPrivateInterface");
  // Interfaces can be registered only on a physical device, so the functional device is refused.
  EXPECT_EQ(IoRegisterDeviceInterface(fdo_, &kTestClass, &ref, &again), STATUS_INVALID_DEVICE_REQUEST);

  std::u16string unknownText = u"\\??\\nothing#{3b4d22e7-cc10-4b58-a738-4478e2644723}";
  UNICODE_STRING unknown = Counted(unknownText);
  // The steps build on one another, so their order matters: the second enable reports that the
  // name exists only because the first took effect. The last field is the number of enabled
  // interfaces after the step.
  struct Step {
    PUNICODE_STRING name;
    BOOLEAN enable;
    NTSTATUS expected;
    size_t listed;
  } steps[] = {
      {&link, FALSE, STATUS_OBJECT_NAME_NOT_FOUND, 0},
      {&link, TRUE, STATUS_SUCCESS, 1},
      {&link, TRUE, STATUS_OBJECT_NAME_EXISTS, 1},
      {&unknown, TRUE, STATUS_OBJECT_NAME_NOT_FOUND, 1},
      {&link, FALSE, STATUS_SUCCESS, 0},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(IoSetDeviceInterfaceState(step.name, step.enable), step.expected);
    EXPECT_EQ(sim::IoListDeviceInterfaces(&kTestClass, true).size(), step.listed);
  }
  // A null class and FALSE widen the list to disabled interfaces of all classes. The last step
  // switched the interface off, yet its registration is still listed.
  std::vector<sim::DeviceInterfaceEntry> all = sim::IoListDeviceInterfaces(nullptr, false);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].devicePath.substr(0, 4), u"\\\\?\\");
  EXPECT_EQ(all[0].instanceId, u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0001\\4&1&0&0001");
  RtlFreeUnicodeString(&link);
  RtlFreeUnicodeString(&again);
}

TEST_F(DeviceStackTest, InterfaceChangesReachListenersThatMayAskTheIoManagerAgain) {
  std::u16string reference = u"Wave";
  UNICODE_STRING ref = Counted(reference);
  UNICODE_STRING link{};
  ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kTestClass, &ref, &link), STATUS_SUCCESS);
  struct Heard {
    sim::DeviceChange::Kind kind;
    std::u16string path;
    size_t listedDuringCall;
  };
  std::vector<Heard> heard;
  // The listener calls back into the I/O manager, so a change must be announced at a point where
  // such a call cannot deadlock. It captures heard by reference and therefore has to be removed
  // before that vector goes away.
  const ULONG_PTR cookie = sim::IoAddDeviceChangeListener([&](const sim::DeviceChange& change) {
    heard.push_back(Heard{change.kind, change.devicePath, sim::IoListDeviceInterfaces(&kTestClass, true).size()});
  });
  ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_OBJECT_NAME_EXISTS);  // no change, no news
  ASSERT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
  sim::IoRemoveDeviceChangeListener(cookie);
  // Enabled once more with the listener gone: heard must stay at two entries, and the interface is
  // listed again for the path comparison below.
  ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].kind, sim::DeviceChange::Kind::InterfaceArrival);
  EXPECT_EQ(heard[0].listedDuringCall, 1u) << "told after the change took effect";
  EXPECT_EQ(heard[1].kind, sim::DeviceChange::Kind::InterfaceRemoval);
  EXPECT_EQ(heard[1].listedDuringCall, 0u);
  EXPECT_EQ(heard[0].path, sim::IoListDeviceInterfaces(&kTestClass, true).at(0).devicePath);
  ASSERT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
  RtlFreeUnicodeString(&link);
}

TEST_F(DeviceStackTest, BufferedDeviceControlCopiesAtMostTheOutputLength) {
  std::u16string reference = u"Wave";
  UNICODE_STRING ref = Counted(reference);
  UNICODE_STRING link{};
  ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kTestClass, &ref, &link), STATUS_SUCCESS);
  ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
  PEPROCESS client = sim::CreateProcessContext("client");
  {
    // The inner block ends this scope before the process is terminated; the file is opened, used
    // and closed as that process.
    sim::ProcessScope scope(client);
    HANDLE file;
    ASSERT_EQ(sim::IoOpenFile(&link, nullptr, GENERIC_READ | GENERIC_WRITE, UserMode, &file), STATUS_SUCCESS);

    // The driver's information value sets how much is copied back, limited by the output length. A
    // warning with 23 bytes and room for 10 copies 10 but still reports 23, so the caller learns
    // the full size. An error copies nothing and reports 0. A success that claims 12 bytes with
    // room for 8 is a driver fault, and both numbers are cut to 8.
    struct Case {
      const char* name;
      NTSTATUS status;
      ULONG_PTR information;
      ULONG outputLength;
      ULONG_PTR expectedInformation;
      size_t expectedCopied;
      bool fault;
    } cases[] = {
        {"success within the output", STATUS_SUCCESS, 6, 8, 6, 6, false},
        {"warning reports the full size", STATUS_BUFFER_OVERFLOW, 23, 10, 23, 10, false},
        {"size query with no output", STATUS_BUFFER_OVERFLOW, 23, 0, 23, 0, false},
        {"error copies nothing", STATUS_INVALID_PARAMETER, 8, 8, 0, 0, false},
        {"success beyond the output", STATUS_SUCCESS, 12, 8, 8, 8, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The reply is longer than each output in the table, so the driver fills the whole system
      // buffer. In the first case it writes 8 bytes, and only the 6 it reports may reach the
      // caller.
      g_script.reply.assign(32, 0xAB);
      g_script.status = c.status;
      g_script.information = c.information;
      BYTE input[4] = {1, 2, 3, 4};
      std::vector<BYTE> output(c.outputLength + 8, 0x11);  // the 8 bytes past the output must stay
      IO_STATUS_BLOCK ios{};
      // Created anew for each case, so the count below covers that case's faults only.
      sim::testing::FaultExpectation faults;
      NTSTATUS status =
          sim::IoDeviceControl(file, kIoctlScripted, input, sizeof input,
                               c.outputLength ? output.data() : nullptr, c.outputLength, UserMode, &ios);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(ios.Information, c.expectedInformation);
      EXPECT_EQ(faults.Count("io"), c.fault ? 1u : 0u);
      EXPECT_EQ(g_script.inputBytes, (std::vector<BYTE>{1, 2, 3, 4}));
      for (size_t i = 0; i < output.size(); ++i)
        EXPECT_EQ(output[i], i < c.expectedCopied ? 0xAB : 0x11) << "byte " << i;
    }
    EXPECT_EQ(sim::IoCloseHandle(file, UserMode), STATUS_SUCCESS);
  }
  sim::TerminateProcessContext(client);
  EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
  RtlFreeUnicodeString(&link);
}

TEST_F(DeviceStackTest, NeitherDirectAndPendingRequestsReachTheCallersBuffers) {
  UNICODE_STRING ref = Counted(u"Pin");
  UNICODE_STRING link{};
  ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kTestClass, &ref, &link), STATUS_SUCCESS);
  ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
  HANDLE file;
  ASSERT_EQ(sim::IoOpenFile(&link, nullptr, GENERIC_READ, KernelMode, &file), STATUS_SUCCESS);
  // Exactly as long as the output buffer below. The branches used here copy the full output length
  // without looking at the size of the reply, so a shorter one would be read past its end.
  g_script.reply = {9, 8, 7, 6, 5, 4, 3, 2};
  struct Case {
    const char* name;
    ULONG code;
    LONGLONG elapsed;
  } cases[] = {
      {"neither", kIoctlNeither, 0},
      {"output direct", kIoctlOutDirect, 0},
      {"pending, completed from a DPC", kIoctlPended, sim::Ms(2)},
      {"pending, completed before the dispatch returned", kIoctlPendedCompletedAtOnce, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE input[4] = {1, 2, 3, 4};
    BYTE output[8] = {};
    IO_STATUS_BLOCK ios{};
    const LONGLONG start = sim::Now();
    EXPECT_EQ(sim::IoDeviceControl(file, c.code, input, 4, output, 8, KernelMode, &ios), STATUS_SUCCESS);
    // Simulated time makes an exact comparison possible: only the request finished by the timer
    // takes any, the 2 ms that OnDeviceControl sets.
    EXPECT_EQ(sim::Now() - start, c.elapsed);
    EXPECT_EQ(ios.Information, 8u);
    EXPECT_EQ(std::vector<BYTE>(output, output + 8), g_script.reply);
    EXPECT_EQ(g_script.inputBytes, (std::vector<BYTE>{1, 2, 3, 4}));
    if (c.code == kIoctlNeither) {
      // Equal pointers prove that no intermediate buffer was used for this method.
      EXPECT_EQ(g_script.seenInput, input);
      EXPECT_EQ(g_script.seenOutput, output);
    }
  }
  EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
  EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
  RtlFreeUnicodeString(&link);
}

TEST_F(DeviceStackTest, ClosingTheLastHandleSendsCleanupAndTheLastReferenceSendsClose) {
  std::u16string name = u"\\Device\\TestNamed";
  UNICODE_STRING deviceName = Counted(name);
  PDEVICE_OBJECT named;
  ASSERT_EQ(IoCreateDevice(driver_, 0, &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &named), STATUS_SUCCESS);
  std::u16string pathText = u"\\Device\\TestNamed\\Pin";
  UNICODE_STRING path = Counted(pathText);
  HANDLE handle;
  EXPECT_EQ(sim::IoOpenFile(&path, nullptr, 0, KernelMode, &handle),
            STATUS_NO_SUCH_DEVICE);  // still initialising
  named->Flags &= ~DO_DEVICE_INITIALIZING;
  // The part of the path after the device's name becomes the file object's name, which OnCreate
  // records as "create \Pin".
  ASSERT_EQ(sim::IoOpenFile(&path, nullptr, 0, KernelMode, &handle), STATUS_SUCCESS);

  PVOID file;
  // A second reference, independent of the handle, keeps the file object alive after the handle is
  // closed. This separates the two requests: cleanup follows the last handle, close follows the
  // last reference.
  ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &file, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(sim::IoCloseHandle(handle, KernelMode), STATUS_SUCCESS);
  EXPECT_EQ(g_script.trace, (std::vector<std::string>{"create \\Pin", "cleanup"}));
  ObDereferenceObject(file);
  EXPECT_EQ(g_script.trace, (std::vector<std::string>{"create \\Pin", "cleanup", "close"}));
  IoDeleteDevice(named);

  std::u16string goneText = u"\\Device\\TestNamed";
  UNICODE_STRING gone = Counted(goneText);
  // The missing device is the last component of this path and gives a name error. In the next open
  // it comes before \Pin, so the same absence gives a path error.
  EXPECT_EQ(sim::IoOpenFile(&gone, nullptr, 0, KernelMode, &handle), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(sim::IoOpenFile(&path, nullptr, 0, KernelMode, &handle), STATUS_OBJECT_PATH_NOT_FOUND);
}

// The query function receives nothing but a process, so the one to be treated as an administrator
// is held in a global.
PEPROCESS g_administrator = nullptr;
bool IsTheAdministrator(PEPROCESS process) { return process == g_administrator; }

TEST_F(DeviceStackTest, ASecureDeviceOpensOnlyForWhatItsListGrantsTheCallersGroups) {
  // Each text breaks one rule, among them a missing access list, an unknown account or right, an
  // entry without its closing bracket and a malformed hexadecimal mask. All must be refused before
  // a device is created.
  for (const char16_t* bad : {u"", u"O:BA", u"D:(A;;GA;;;XX)", u"D:(A;;ZZ;;;SY)", u"D:(A;CI;GA;;;SY)",
                              u"D:(A;;GA;;;SY", u"D:(U;;GA;;;SY)", u"D:(A;;0x1G;;;SY)"}) {
    std::u16string text = bad;
    UNICODE_STRING sddl = Counted(text);
    // Starts as a non-null value so that the check below proves the failed call cleared it.
    PDEVICE_OBJECT device = reinterpret_cast<PDEVICE_OBJECT>(1);
    EXPECT_EQ(IoCreateDeviceSecure(driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &sddl, nullptr, &device),
              STATUS_INVALID_PARAMETER)
        << sim::Utf16ToUtf8(text);
    EXPECT_EQ(device, nullptr);
  }
  PEPROCESS administrator = sim::CreateProcessContext("administrator");
  PEPROCESS user = sim::CreateProcessContext("user");
  g_administrator = administrator;
  sim::SetAdministratorQuery(&IsTheAdministrator);
  // A null process stands for a kernel-mode caller, whom the list does not restrict. Entries are
  // judged in order: a deny of write ahead of the administrators' grant refuses the open, while
  // the same deny after it comes too late. FILE_DEVICE_SECURE_OPEN applies the list to names below
  // the device as well, so the user's open of \Pin is denied with it and succeeds without it.
  struct Case {
    const char16_t* sddl;
    ULONG characteristics;
    PEPROCESS process;
    const char16_t* rest;  // after the device's name
    ACCESS_MASK access;
    NTSTATUS status;
  } cases[] = {
      {u"D:P(A;;GA;;;SY)(A;;GA;;;BA)", FILE_DEVICE_SECURE_OPEN, administrator, u"", GENERIC_READ | GENERIC_WRITE, STATUS_SUCCESS},
      {u"D:P(A;;GA;;;SY)(A;;GA;;;BA)", FILE_DEVICE_SECURE_OPEN, user, u"", GENERIC_READ, STATUS_ACCESS_DENIED},
      {u"D:P(A;;GA;;;SY)(A;;GA;;;BA)", FILE_DEVICE_SECURE_OPEN, user, u"\\Pin", GENERIC_READ, STATUS_ACCESS_DENIED},
      {u"D:P(A;;GA;;;SY)(A;;GA;;;BA)", 0, user, u"\\Pin", GENERIC_READ, STATUS_SUCCESS},  // the driver's to judge
      {u"D:P(A;;GA;;;SY)(A;;GA;;;BA)", FILE_DEVICE_SECURE_OPEN, nullptr, u"", GENERIC_ALL, STATUS_SUCCESS},
      {u"D:(A;;GR;;;BU)(A;;GA;;;BA)", 0, user, u"", GENERIC_READ, STATUS_SUCCESS},
      {u"D:(A;;GR;;;BU)(A;;GA;;;BA)", 0, user, u"", GENERIC_READ | GENERIC_WRITE, STATUS_ACCESS_DENIED},
      {u"D:(D;;GW;;;WD)(A;;GA;;;BA)", 0, administrator, u"", GENERIC_WRITE, STATUS_ACCESS_DENIED},  // a deny first
      {u"D:(A;;GA;;;BA)(D;;GW;;;WD)", 0, administrator, u"", GENERIC_WRITE, STATUS_SUCCESS},
      {u"D:(A;;0x120089;;;WD)", 0, user, u"", GENERIC_READ, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::Utf16ToUtf8(c.sddl) + " " + (c.process ? sim::ProcessName(c.process) : "kernel") + " " +
                 sim::Utf16ToUtf8(c.rest));
    std::u16string name = u"\\Device\\TestSecure", sddlText = c.sddl;
    UNICODE_STRING deviceName = Counted(name), sddl = Counted(sddlText);
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(IoCreateDeviceSecure(driver_, 0, &deviceName, FILE_DEVICE_UNKNOWN, c.characteristics, FALSE, &sddl,
                                   nullptr, &device),
              STATUS_SUCCESS);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    std::u16string pathText = name + c.rest;
    UNICODE_STRING path = Counted(pathText);
    HANDLE handle = nullptr;
    {
      sim::ProcessScope scope(c.process);
      // The mode must match the process, and the handle is closed in the same mode and the same
      // scope in which it was opened.
      const KPROCESSOR_MODE mode = c.process ? UserMode : KernelMode;
      EXPECT_EQ(sim::IoOpenFile(&path, nullptr, c.access, mode, &handle), c.status);
      if (handle) sim::IoCloseHandle(handle, mode);
    }
    // The name is reused in the next round, so the device has to be gone by then.
    IoDeleteDevice(device);
  }
  // Withdrawn before the processes end, because g_administrator would otherwise be compared after
  // its process is gone.
  sim::SetAdministratorQuery(nullptr);
  sim::TerminateProcessContext(user);
  sim::TerminateProcessContext(administrator);
}

TEST_F(DeviceStackTest, BrokenIrpHandlingIsAFault) {
  struct Case {
    const char* name;
    // Receives the fixture's two devices. Each entry must cause exactly one "io" fault and clean
    // up after itself, because TearDown still checks for leftover IRPs and pool blocks.
    std::function<void(PDEVICE_OBJECT pdo, PDEVICE_OBJECT fdo)> run;
  } cases[] = {
      {"no stack location left",
       [](PDEVICE_OBJECT pdo, PDEVICE_OBJECT) {
         PIRP irp = IoAllocateIrp(1, FALSE);
         // Uses up the only stack location, so none remains for the driver that IoCallDriver would
         // call.
         IoSetNextIrpStackLocation(irp);
         EXPECT_EQ(IoCallDriver(pdo, irp), STATUS_INTERNAL_ERROR);
         IoFreeIrp(irp);
       }},
      {"completed twice",
       [](PDEVICE_OBJECT, PDEVICE_OBJECT) {
         PIRP irp = IoAllocateIrp(1, FALSE);
         IoSetNextIrpStackLocation(irp);
         // With a handler set, the first completion is a proper end for this IRP, which leaves the
         // second one as the only fault.
         irp->OnCompleted = [](PIRP, PVOID) {};
         IoCompleteRequest(irp, IO_NO_INCREMENT);
         IoCompleteRequest(irp, IO_NO_INCREMENT);
         IoFreeIrp(irp);
       }},
      {"freed twice",
       [](PDEVICE_OBJECT, PDEVICE_OBJECT) {
         PIRP irp = IoAllocateIrp(1, FALSE);
         IoFreeIrp(irp);
         IoFreeIrp(irp);
       }},
      {"a driver's own IRP completed past its top",
       [](PDEVICE_OBJECT, PDEVICE_OBJECT) {
         PIRP irp = IoAllocateIrp(1, FALSE);
         // Differs from the "completed twice" case in having no OnCompleted handler: nobody takes
         // the IRP back when completion runs past its last location, so a single completion is
         // already the fault.
         IoSetNextIrpStackLocation(irp);
         IoCompleteRequest(irp, IO_NO_INCREMENT);
         IoFreeIrp(irp);
       }},
      {"deleting a device with one attached on top",
       [](PDEVICE_OBJECT pdo, PDEVICE_OBJECT) {
         PDEVICE_OBJECT extra;
         IoCreateDevice(pdo->DriverObject, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &extra);
         PDEVICE_OBJECT filter;
         IoCreateDevice(pdo->DriverObject, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &filter);
         IoAttachDeviceToDeviceStack(filter, extra);
         IoDeleteDevice(extra);
         // Uses extra after the attempt to delete it, so that attempt must leave the device valid
         // while the filter is attached. The filter itself can be deleted only after this.
         IoDetachDevice(extra);
         IoDeleteDevice(filter);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::testing::FaultExpectation faults;
    c.run(pdo_, fdo_);
    EXPECT_EQ(faults.Count("io"), 1u);
  }
}

TEST(IoProcesses, RequestsCarryWhetherTheirProcessIs32Bit) {
  PEPROCESS wow = sim::CreateProcessContext("wow");
  PEPROCESS native = sim::CreateProcessContext("native");
  sim::SetProcess32Bit(wow, true);
  for (PEPROCESS process : {wow, native}) {
    // Makes the process current for one round, so the IRP is allocated on its behalf.
    sim::ProcessScope scope(process);
    PIRP irp = IoAllocateIrp(1, FALSE);
    EXPECT_EQ(IoIs32bitProcess(irp), process == wow ? TRUE : FALSE);
    // Without an IRP the question is about the current process, which here has to give the same
    // answer.
    EXPECT_EQ(IoIs32bitProcess(nullptr), process == wow ? TRUE : FALSE);
    IoFreeIrp(irp);
  }
  sim::TerminateProcessContext(wow);
  sim::TerminateProcessContext(native);
}

}  // namespace
