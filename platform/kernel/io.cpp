/*
 * Plays the I/O manager of a simulated Windows kernel: drivers, devices and files are
 * reference-counted objects, and requests on a file become IRPs that go down its device stack and
 * come back up through completion routines. An open resolves its name through the link and device
 * tables, sends IRP_MJ_CREATE and yields a handle; device controls, cleanup and close then reach
 * the stack through the same send-and-wait helper. Device interfaces add links whose changes are
 * reported to listeners. One lock guards the tables and the pointers between stacked devices,
 * while dispatch routines and listeners run with it released.
 */
#include "platform/kernel/io.h"
#include "platform/kernel/device_changes.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/kernel/node_spares.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/security.h"
#include "platform/kernel/thread_context.h"

namespace sim {

// The simulator's own data of a device, kept inside the device's object body. It outlives
// IoDeleteDevice: `deleted` is set there, but an open file or a device attached above may still
// hold a reference, so code that starts something new on a device has to test the flag.
struct DeviceRecord {
  std::u16string name;        // "\Device\...", empty when unnamed
  std::optional<AccessList> access;  // from IoCreateDeviceSecure; none: anyone may open
  // Taken from the physical device's settings or made up on first use by InstanceIdLocked.
  // Interface link names are built from it, so it has to stay the same afterwards.
  std::u16string instanceId;  // of a physical device
  bool deleted = false;
  std::unique_ptr<PhysicalDeviceSettings> physical;  // devices of the simulated bus driver
};

struct FileRecord {
  // Becomes 1 once IoOpenFile has put the file into the handle table. When that insertion fails it
  // stays 0, and DeleteFileBody sends the cleanup instead of IoCloseHandle.
  ULONG handleCount = 0;
  bool opened = false;  // IRP_MJ_CREATE succeeded, so the driver is owed IRP_MJ_CLEANUP and IRP_MJ_CLOSE
  // Set before the request goes out, by whichever of IoCloseHandle and DeleteFileBody gets there
  // first, so that an opened file sends one IRP_MJ_CLEANUP.
  bool cleanupSent = false;
};

}  // namespace sim

namespace {

constexpr ULONG kIrpTag = sim::PoolTagFromString("Irp ");
constexpr ULONG kSystemBufferTag = sim::PoolTagFromString("IoSB");
constexpr ULONG kLinkNameTag = sim::PoolTagFromString("IoDi");

constexpr ACCESS_MASK kFileAllAccess = 0x001F01FF;
constexpr ACCESS_MASK kFileGenericExecute = 0x001200A0;
constexpr ACCESS_MASK kMaximumAllowed = 0x02000000;

OBJECT_TYPE g_deviceType{"Device"};
OBJECT_TYPE g_driverType{"Driver"};
POBJECT_TYPE g_deviceTypePtr = &g_deviceType;
POBJECT_TYPE g_driverTypePtr = &g_driverType;

// ---- object bodies ----

struct DriverBody {
  DRIVER_OBJECT object{};
  DRIVER_EXTENSION extension{};
  std::u16string name;
  std::u16string serviceName;
};

struct DeviceBody {
  DEVICE_OBJECT object{};
  DEVOBJ_EXTENSION extension{};
  sim::DeviceRecord record;
};
// Rounds the body's size up to a multiple of 16, where the driver's device extension begins in the
// same allocation. A body of 200 bytes would give (200 + 15) / 16 * 16 = 208.
constexpr size_t kDeviceExtensionOffset = (sizeof(DeviceBody) + 15) / 16 * 16;

struct FileBody {
  FILE_OBJECT object{};
  sim::FileRecord record;
};
// The file's name is stored behind the body in the same allocation, at an offset rounded the same
// way, so it lives as long as the file object and is not freed separately.
constexpr size_t kFileNameOffset = (sizeof(FileBody) + 15) / 16 * 16;

// These casts work because `object` is the first member of each body and so shares its address.
// Putting another member in front of it would break them, and also the code that hands the same
// pointer to the object manager.
DriverBody* BodyOf(PDRIVER_OBJECT driver) { return reinterpret_cast<DriverBody*>(driver); }
DeviceBody* BodyOf(PDEVICE_OBJECT device) { return reinterpret_cast<DeviceBody*>(device); }

// ---- strings ----

std::u16string Lowered(std::u16string_view text) {
  // Changes A to Z only; other letters keep their case.
  std::u16string out(text);
  for (WCHAR& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
  return out;
}

// UNICODE_STRING counts bytes, so a Length of 6 gives 3 characters. A null string or a null buffer
// becomes an empty string, which callers treat like a name that was not given.
std::u16string FromCounted(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && sim::EqualWideNoCase(text.substr(0, prefix.size()), prefix);
}

std::string Narrow(std::u16string_view text) { return sim::Utf16ToUtf8(text); }

// "\DosDevices\X" and "\GLOBAL??\X" are other names of "\??\X".
std::u16string NormalizeLinkName(std::u16string_view name) {
  for (std::u16string_view alias :
       {std::u16string_view(u"\\DosDevices\\"), std::u16string_view(u"\\GLOBAL??\\")}) {
    if (StartsWithNoCase(name, alias)) return u"\\??\\" + std::u16string(name.substr(alias.size()));
  }
  return std::u16string(name);
}

// ---- the I/O manager's tables ----

struct Link {
  std::u16string target;        // "\Device\..."
  bool explicitLink = false;    // made by IoCreateSymbolicLink
  int interfaceReferences = 0;  // enabled interfaces that open through it
};

// One registration by IoRegisterDeviceInterface. It holds no reference on the physical device; the
// pointer stays good because IoDeleteDevice erases the device's entries before it drops its own
// reference.
struct Interface {
  GUID classGuid;
  PDEVICE_OBJECT physicalDevice;
  std::u16string reference;
  std::u16string linkName;  // base + "\" + reference
  std::u16string base;      // "\??\<instance>#{class}"
  std::u16string instanceId;
  bool enabled = false;
};

// The process is remembered by address and id together, because a new process may get the address
// of one that has ended.
struct Process32 {
  ULONG processId;
};

struct IoManager {
  // A std::mutex does not nest. A thread that holds it must not call a function here that locks it
  // again, nor drop what may be a file's last reference, since DeleteFileBody takes it too. The
  // helpers whose names end in Locked expect it to be held.
  std::mutex lock;
  std::map<std::u16string, PDEVICE_OBJECT> namedDevices;  // by upcased name
  std::map<std::u16string, Link> links;                   // by upcased name
  std::vector<Interface> interfaces;
  // Has an entry from AllocateIrp until IoFreeIrp. The flag tells IoFreeIrp whether the memory
  // goes back to the pool or to std::free.
  std::unordered_map<PIRP, bool> liveIrps;  // value: from the pool
  // Entries of liveIrps are added and erased through this member, under the lock, so the two
  // belong together.
  sim::NodeSpares<std::unordered_map<PIRP, bool>> irpNodes;
  // Holds a file from before its IRP_MJ_CREATE is sent until after its IRP_MJ_CLOSE. Being in this
  // set is the test for a file object that came from IoOpenFile.
  std::unordered_set<PFILE_OBJECT> files;
  std::unordered_map<PEPROCESS, Process32> processes32;
  ULONG nextAutoName = 1;
  ULONG nextInstance = 1;
  PDRIVER_OBJECT busDriver = nullptr;
  std::vector<sim::DeviceChange> unannounced;  // told to the listeners once the lock is let go
};

IoManager& Io() {
  static IoManager* manager = new IoManager();  // never destroyed: objects may go during static destruction
  return *manager;
}

// The listeners have their own lock, so that one may call back into the I/O manager.
struct ChangeListeners {
  std::mutex lock;
  // Keyed by cookies that count upwards, so listeners are called in the order in which they were
  // added.
  std::map<ULONG_PTR, std::function<void(const sim::DeviceChange&)>> listeners;
  ULONG_PTR next = 1;
};

ChangeListeners& Listeners() {
  static ChangeListeners* listeners = new ChangeListeners();
  return *listeners;
}

// Copies the callbacks under the listeners' lock and calls them after releasing it, so a listener
// may add or remove listeners. The price is that one removed while an announcement is under way
// can still be called from the copy. The caller must not hold the I/O manager's lock here.
void Announce(const std::vector<sim::DeviceChange>& changes) {
  if (changes.empty()) return;
  std::vector<std::function<void(const sim::DeviceChange&)>> listeners;
  {
    std::lock_guard<std::mutex> guard(Listeners().lock);
    for (const auto& [cookie, listener] : Listeners().listeners) listeners.push_back(listener);
  }
  for (const sim::DeviceChange& change : changes)
    for (const auto& listener : listeners) listener(change);
}

// Caller holds the lock; the changes noted so far, to announce after letting it go.
std::vector<sim::DeviceChange> TakeUnannouncedLocked() {
  // Swapping leaves the shared list empty, so a change is handed to one caller and announced once.
  std::vector<sim::DeviceChange> changes;
  changes.swap(Io().unannounced);
  return changes;
}

sim::DeviceChange InterfaceChangeOf(const Interface& entry, sim::DeviceChange::Kind kind) {
  return sim::DeviceChange{kind, entry.classGuid, entry.linkName, u"\\\\?\\" + entry.linkName.substr(4),
                           entry.instanceId, 0};
}

// Says nothing about IoDeleteDevice: a deleted device that still has references passes. Callers to
// whom that matters also look at record.deleted under the lock.
bool IsLiveDevice(PVOID object) { return sim::ObIsObject(object) && sim::ObTypeOf(object) == &g_deviceType; }

// Caller holds the lock.
std::u16string AutoDeviceNameLocked() {
  // The counter gives "\Device\00000001", "\Device\00000002" and so on. The loop passes over a
  // number whose name a driver has already given to a device of its own.
  IoManager& io = Io();
  for (;;) {
    std::u16string name = sim::FormatWideF(u"\\Device\\%08X", io.nextAutoName++);
    if (!io.namedDevices.count(sim::UpcasedWide(name))) return name;
  }
}

// Caller holds the lock.
const std::u16string& InstanceIdLocked(PDEVICE_OBJECT device) {
  // The first device without an id gets "ROOT\SIMULATED\0001", the next one 0002. The result
  // refers to the string in the device's record, so it must not be used after the device's body is
  // gone.
  sim::DeviceRecord& record = BodyOf(device)->record;
  if (record.instanceId.empty())
    record.instanceId = sim::FormatWideF(u"ROOT\\SIMULATED\\%04u", Io().nextInstance++);
  return record.instanceId;
}

// Caller holds the lock.
void DisableInterfaceLocked(Interface& entry) {
  IoManager& io = Io();
  // Leaving early for a disabled entry keeps the link's count right; otherwise a second call would
  // take away the reference of another interface.
  if (!entry.enabled) return;
  entry.enabled = false;
  io.unannounced.push_back(InterfaceChangeOf(entry, sim::DeviceChange::Kind::InterfaceRemoval));
  auto it = io.links.find(sim::UpcasedWide(entry.base));
  // Interfaces of one device and class that differ in their reference string share a link. With
  // two of them enabled the count is 2; disabling one leaves 1 and the link stays, disabling the
  // other removes it, unless IoCreateSymbolicLink made the name as well.
  if (it != io.links.end() && --it->second.interfaceReferences <= 0 && !it->second.explicitLink)
    io.links.erase(it);
}

// ---- dispatch routines that the I/O manager installs ----

NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // Returns the constant instead of reading the IRP, which may be gone once it has been completed.
  return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS BusDispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_INTERFACE: {
      const sim::PhysicalDeviceSettings* settings = sim::GetPhysicalDeviceSettings(device);
      if (settings && settings->queryInterface) {
        NTSTATUS status = settings->queryInterface(stack);
        // STATUS_NOT_SUPPORTED from the callback means that it does not know the interface. The
        // IRP then keeps the status it arrived with, which a driver higher up may have set
        // already.
        if (status != STATUS_NOT_SUPPORTED) irp->IoStatus.Status = status;
      }
      break;
    }
    case IRP_MN_QUERY_CAPABILITIES:  // the record comes initialised by the PnP manager; the bus adds nothing
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    // A minor function that the bus does not handle is completed with the status it came with, so
    // an answer given by a driver above is not overwritten.
    default:
      break;
  }
  // Read before completion, because the IRP may be freed by the time IoCompleteRequest returns.
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS BusDispatchPower(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// Sets two entries only. The others keep InvalidDeviceRequest from IoCreateDriver, so opening a
// physical device with nothing attached to it fails with STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS BusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_PNP] = BusDispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = BusDispatchPower;
  return STATUS_SUCCESS;
}

// ---- objects' last references ----

void DeleteDriverBody(PVOID body) { static_cast<DriverBody*>(body)->~DriverBody(); }

// Gives back the reference on the driver that IoCreateDevice took. The pointer is saved first,
// since it lies in the body that is about to be destroyed.
void DeleteDeviceBody(PVOID body) {
  auto* device = static_cast<DeviceBody*>(body);
  PDRIVER_OBJECT driver = device->object.DriverObject;
  device->~DeviceBody();
  if (driver) ObDereferenceObject(driver);
}

// With the lock held.
bool Is32BitLocked(IoManager& io, PEPROCESS process) {
  if (!process) return false;
  auto it = io.processes32.find(process);
  if (it == io.processes32.end()) return false;
  // An entry whose address now belongs to another process, or whose process has ended, is dropped
  // here, so a newcomer at the same address does not count as 32-bit.
  if (!sim::IsSameLiveProcess(process, it->second.processId)) {
    io.processes32.erase(it);
    return false;
  }
  return true;
}

// With the lock held: the device at the top of the stack that `device` is in.
PDEVICE_OBJECT TopOfStackLocked(PDEVICE_OBJECT device) {
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

// The top of the device stack that an open of a device leads to, referenced; null when `file` is no such
// open. One look under the lock for both.
PDEVICE_OBJECT AttachedDeviceOfFile(PFILE_OBJECT file) {
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  // Asks the table before reading file->DeviceObject, so a file object of some other origin gives
  // null instead of being taken for an open device.
  if (!io.files.count(file)) return nullptr;
  PDEVICE_OBJECT device = TopOfStackLocked(file->DeviceObject);
  ObReferenceObject(device);
  return device;
}

// IRPs that the I/O manager must be able to send whatever the pool does (cleanup and close).
PIRP AllocateIrp(CCHAR stackSize, bool fromPool) {
  if (stackSize < 1) {
    sim::ReportFaultF("io", "IoAllocateIrp with a stack size of %d", stackSize);
    return nullptr;
  }
  // Header and stack locations share one block, with the locations right behind the header.
  const size_t size = sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION);
  void* memory = fromPool ? ExAllocatePoolWithTag(NonPagedPool, size, kIrpTag) : std::malloc(size);
  if (!memory) return nullptr;
  std::memset(memory, 0, size);
  auto* irp = static_cast<PIRP>(memory);
  irp->Type = IO_TYPE_IRP;
  // The field has 16 bits, so a larger size is recorded as 0xFFFF instead of wrapping round.
  irp->Size = static_cast<USHORT>(std::min<size_t>(size, 0xFFFF));
  irp->StackCount = stackSize;
  // A new IRP stands one past its last location. With a stack size of 2, CurrentLocation starts at
  // 3 and the pointer lies behind the second location; the first IoCallDriver moves to 2, the next
  // one to 1.
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
  irp->RequestorProcess = PsGetCurrentProcess();
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  // Fixed at allocation for the process that asks, so the answer holds when a driver looks at the
  // IRP from a thread of another process.
  irp->Is32BitRequestor = Is32BitLocked(io, irp->RequestorProcess) ? TRUE : FALSE;
  io.irpNodes.Put(io.liveIrps, irp, fromPool);
  return irp;
}

// Sends IRP_MJ_CLEANUP or IRP_MJ_CLOSE for an opened file and waits for it.
void SendFileRequest(PFILE_OBJECT file, UCHAR majorFunction) {
  // Only reports the fault and goes on. Both requests are waited for, which is allowed at
  // PASSIVE_LEVEL alone.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
    sim::ReportFaultF("irql", "the last %s of an opened device's file went at IRQL %u",
                      majorFunction == IRP_MJ_CLOSE ? "reference" : "handle", KeGetCurrentIrql());
  }
  // Asked for anew each time, because devices may have been attached or detached since the open.
  // The reference keeps the top device alive while the request runs.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(file->DeviceObject);
  // Taken from std::malloc, so an exhausted pool cannot keep a driver from hearing about the end
  // of a file.
  PIRP irp = AllocateIrp(top->StackSize, false);
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = majorFunction;
  stack->FileObject = file;
  irp->RequestorMode = KernelMode;
  irp->Flags = majorFunction == IRP_MJ_CLOSE ? IRP_CLOSE_OPERATION : 0;
  irp->Tail.Overlay.OriginalFileObject = file;
  sim::IoCallDriverAndWait(top, irp);
  IoFreeIrp(irp);
  ObDereferenceObject(top);
}

// Runs when a file's last reference goes. The requests come first, while the file is still in the
// table and still holds its device; the references it owns are dropped afterwards, and the body is
// destroyed last.
void DeleteFileBody(PVOID body) {
  auto* file = static_cast<FileBody*>(body);
  FILE_OBJECT& object = file->object;
  if (file->record.opened) {
    // True when no handle was ever closed, for example after a successful IRP_MJ_CREATE whose
    // handle could not be inserted. The driver then gets cleanup and close one after the other.
    if (!file->record.cleanupSent) {
      file->record.cleanupSent = true;
      SendFileRequest(&object, IRP_MJ_CLEANUP);
    }
    SendFileRequest(&object, IRP_MJ_CLOSE);
  }
  {
    IoManager& io = Io();
    std::lock_guard<std::mutex> guard(io.lock);
    io.files.erase(&object);
  }
  // The lock has to be free by now: this may be the related file's last reference, which brings
  // control back into DeleteFileBody for that file.
  if (object.RelatedFileObject) ObDereferenceObject(object.RelatedFileObject);
  if (object.DeviceObject) ObDereferenceObject(object.DeviceObject);
  file->~FileBody();
}

// ---- name resolution ----

ACCESS_MASK MapFileAccess(ACCESS_MASK access) {
  // Replaces generic rights by the file rights they stand for and keeps the specific ones.
  // GENERIC_EXECUTE with FILE_READ_DATA becomes 0x001200A0 | 0x1 = 0x001200A1. A request for the
  // maximum turns into full access, so a caller that wants it judged against an access list must
  // hold that bit back.
  if (access & kMaximumAllowed) access = (access & ~kMaximumAllowed) | kFileAllAccess;
  if (access & GENERIC_READ) access = (access & ~GENERIC_READ) | FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) access = (access & ~GENERIC_WRITE) | FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) access = (access & ~GENERIC_EXECUTE) | kFileGenericExecute;
  if (access & GENERIC_ALL) access = (access & ~GENERIC_ALL) | kFileAllAccess;
  return access;
}

// Splits "\Prefix\component\rest" after `prefixLength` characters into the component and the rest (which
// keeps its leading backslash).
void SplitComponent(const std::u16string& path, size_t prefixLength, std::u16string* component,
                    std::u16string* rest) {
  // For "\Device\Foo\bar\baz" and a prefix of 8 characters the component is "Foo" and the rest is
  // "\bar\baz". Without a further backslash the rest is empty.
  size_t end = path.find(u'\\', prefixLength);
  if (end == std::u16string::npos) end = path.size();
  *component = path.substr(prefixLength, end - prefixLength);
  *rest = path.substr(end);
}

// Finds the device that `path` names and the part of the path that follows its name. The device comes
// with a reference.
NTSTATUS ResolveDevicePath(std::u16string path, PDEVICE_OBJECT* device, std::u16string* remainder) {
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  // Each round follows one link or ends the search. "\DosDevices\Foo\bar", with Foo linked to
  // "\Device\Foo0", becomes "\Device\Foo0\bar" in the first round and finds the device in the
  // second, leaving "\bar". The limit of 8 stops links that point at each other.
  for (int depth = 0; depth < 8; ++depth) {
    path = NormalizeLinkName(path);
    std::u16string component, rest;
    if (StartsWithNoCase(path, u"\\??\\")) {
      SplitComponent(path, 4, &component, &rest);
      auto it = io.links.find(sim::UpcasedWide(u"\\??\\" + component));
      // The status tells which part is missing: with nothing behind the component it is the name
      // itself, otherwise a step on the way to it.
      if (component.empty() || it == io.links.end())
        return rest.empty() ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
      // What follows the link's name is carried over to the target. This is how the reference
      // string of an interface, which comes after the link's own component, ends up as the file
      // name that the driver sees.
      path = it->second.target + rest;
      continue;
    }
    if (StartsWithNoCase(path, u"\\Device\\")) {
      SplitComponent(path, 8, &component, &rest);
      auto it = io.namedDevices.find(sim::UpcasedWide(u"\\Device\\" + component));
      if (component.empty() || it == io.namedDevices.end())
        return rest.empty() ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
      *device = it->second;
      // Taken while the lock is still held, so the device cannot be deleted and freed between
      // being found and being referenced. The caller has to release it.
      ObReferenceObject(*device);
      *remainder = rest;
      return STATUS_SUCCESS;
    }
    if (path.empty() || path[0] != u'\\') return STATUS_OBJECT_NAME_INVALID;
    return STATUS_OBJECT_PATH_NOT_FOUND;
  }
  return STATUS_OBJECT_PATH_NOT_FOUND;
}

// Valid only for an object that IoIsDeviceFile has accepted, since other objects have no FileBody
// around them.
FileBody* FileBodyOf(PVOID object) { return static_cast<FileBody*>(object); }

}  // namespace

POBJECT_TYPE* IoDeviceObjectType = &g_deviceTypePtr;
POBJECT_TYPE* IoDriverObjectType = &g_driverTypePtr;

// ---- devices ----

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!driverObject || !deviceObject) {
    sim::ReportFault("io", "IoCreateDevice without a driver object or a place for the device");
    return STATUS_INVALID_PARAMETER;
  }
  *deviceObject = nullptr;
  std::u16string name = FromCounted(deviceName);
  if (!name.empty() && name[0] != u'\\') return STATUS_OBJECT_NAME_INVALID;

  IoManager& io = Io();
  // Held from the name check to the insertion into the table, so two threads cannot both create a
  // device under one name.
  std::unique_lock<std::mutex> lk(io.lock);
  if (name.empty() && (deviceCharacteristics & FILE_AUTOGENERATED_DEVICE_NAME)) name = AutoDeviceNameLocked();
  if (!name.empty() && io.namedDevices.count(sim::UpcasedWide(name))) return STATUS_OBJECT_NAME_COLLISION;

  PVOID body = sim::ObCreateObject(*IoDeviceObjectType, kDeviceExtensionOffset + deviceExtensionSize,
                                   DeleteDeviceBody);
  if (!body) return STATUS_INSUFFICIENT_RESOURCES;
  auto* device = new (body) DeviceBody();
  DEVICE_OBJECT& object = device->object;
  object.Type = IO_TYPE_DEVICE;
  // Size has 16 bits. A total of 70000 bytes is recorded as 65535; a plain cast would leave 4464.
  object.Size = static_cast<USHORT>(std::min<size_t>(kDeviceExtensionOffset + deviceExtensionSize, 0xFFFF));
  object.DriverObject = driverObject;
  // A device starts out as initializing, and IoOpenFile refuses it until the flag is cleared.
  object.Flags =
      DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0) | (name.empty() ? 0 : DO_DEVICE_HAS_NAME);
  object.Characteristics = deviceCharacteristics & ~FILE_AUTOGENERATED_DEVICE_NAME;
  object.DeviceExtension = deviceExtensionSize ? static_cast<char*>(body) + kDeviceExtensionOffset : nullptr;
  object.DeviceType = deviceType;
  object.StackSize = 1;
  object.DeviceObjectExtension = &device->extension;
  device->extension.Type = 13;
  device->extension.Size = sizeof(DEVOBJ_EXTENSION);
  device->extension.DeviceObject = &object;
  device->extension.Record = &device->record;
  device->record.name = name;

  // New devices go to the head of the driver's list, so the driver finds the latest one first.
  object.NextDevice = driverObject->DeviceObject;
  driverObject->DeviceObject = &object;
  // Keeps the driver's body alive as long as the device's, even after IoDeleteDriver;
  // DeleteDeviceBody gives it back.
  ObReferenceObject(driverObject);
  if (!name.empty()) io.namedDevices[sim::UpcasedWide(name)] = &object;
  *deviceObject = &object;
  return STATUS_SUCCESS;
}

NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                              DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                              PCUNICODE_STRING defaultSddlString, const GUID*, PDEVICE_OBJECT* deviceObject) {
  if (deviceObject) *deviceObject = nullptr;
  if (!defaultSddlString || (defaultSddlString->Length && !defaultSddlString->Buffer))
    return STATUS_INVALID_PARAMETER;
  // Parsed before the device is made, so a bad string leaves nothing to undo.
  std::optional<sim::AccessList> access = sim::ParseDeviceSddl(FromCounted(defaultSddlString));
  if (!access) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status = IoCreateDevice(driverObject, deviceExtensionSize, deviceName, deviceType,
                                         deviceCharacteristics, exclusive, deviceObject);
  if (!NT_SUCCESS(status)) return status;
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  // The device already has its name here, but DO_DEVICE_INITIALIZING keeps IoOpenFile from using
  // it until the driver clears the flag.
  BodyOf(*deviceObject)->record.access = std::move(access);
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT deviceObject) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return;
  if (!IsLiveDevice(deviceObject)) {
    sim::ReportFaultF("io", "IoDeleteDevice of %p, which is no device", static_cast<void*>(deviceObject));
    return;
  }
  IoManager& io = Io();
  std::vector<sim::DeviceChange> changes;
  {
    std::lock_guard<std::mutex> guard(io.lock);
    DeviceBody* device = BodyOf(deviceObject);
    sim::DeviceRecord& record = device->record;
    // The body may still be there after an earlier call because something references it, so
    // IsLiveDevice alone does not catch a second deletion. Going on would drop a reference that is
    // no longer the creator's.
    if (record.deleted) {
      sim::ReportFault("io", "IoDeleteDevice of a device deleted before");
      return;
    }
    const std::string name = record.name.empty() ? "an unnamed device" : Narrow(record.name);
    // Devices that are still attached are reported, but the deletion goes on. The attachment keeps
    // its reference, so the lower body remains until IoDetachDevice.
    if (deviceObject->AttachedDevice)
      sim::ReportFaultF("io", "IoDeleteDevice of %s with a device still attached on top", name.c_str());
    if (device->extension.AttachedTo)
      sim::ReportFaultF("io", "IoDeleteDevice of %s still attached to its lower device", name.c_str());
    record.deleted = true;
    if (!record.name.empty()) io.namedDevices.erase(sim::UpcasedWide(record.name));
    PDRIVER_OBJECT driver = deviceObject->DriverObject;
    // Walks the pointers to the devices rather than the devices themselves, so the head of the
    // list needs no case of its own.
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link; link = &(*link)->NextDevice) {
      if (*link == deviceObject) {
        *link = deviceObject->NextDevice;
        break;
      }
    }
    deviceObject->NextDevice = nullptr;
    // Enabled interfaces are disabled first, which releases their links and notes the removals.
    // Erasing the entries straight away would leave links to a device that is gone.
    for (Interface& entry : io.interfaces)
      if (entry.physicalDevice == deviceObject) DisableInterfaceLocked(entry);
    io.interfaces.erase(std::remove_if(io.interfaces.begin(), io.interfaces.end(),
                                       [&](const Interface& e) { return e.physicalDevice == deviceObject; }),
                        io.interfaces.end());
    changes = TakeUnannouncedLocked();
  }
  Announce(changes);
  // Drops the creator's reference, last of all, because the body may be destroyed here. With files
  // still open it survives until they are closed.
  ObDereferenceObject(deviceObject);
}

// Puts `source` above whatever is on top of the stack that holds `target`, so the device returned,
// to which requests are passed down, may be another one than `target`.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  if (!IsLiveDevice(source) || !IsLiveDevice(target)) {
    sim::ReportFault("io", "IoAttachDeviceToDeviceStack with an object that is no device");
    return nullptr;
  }
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  // A device has one place for its lower neighbour; a second attachment would overwrite it and
  // lose the reference that goes with the first.
  if (BodyOf(source)->extension.AttachedTo) {
    sim::ReportFault("io", "IoAttachDeviceToDeviceStack of a device that is attached already");
    return nullptr;
  }
  PDEVICE_OBJECT top = TopOfStackLocked(target);
  if (BodyOf(top)->record.deleted) return nullptr;
  top->AttachedDevice = source;
  BodyOf(source)->extension.AttachedTo = top;
  // Each device needs a stack location of its own in an IRP. On a physical device with size 1 the
  // function device gets 2 and a filter above it 3, so an IRP sent to the filter has 3 locations.
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  source->AlignmentRequirement = std::max(source->AlignmentRequirement, top->AlignmentRequirement);
  // Keeps the lower device alive for the one above; IoDetachDevice releases it.
  ObReferenceObject(top);
  return top;
}

// Takes the lower device, the one that IoAttachDeviceToDeviceStack returned, and not the one being
// taken off.
void IoDetachDevice(PDEVICE_OBJECT target) {
  if (!IsLiveDevice(target)) {
    sim::ReportFault("io", "IoDetachDevice of an object that is no device");
    return;
  }
  IoManager& io = Io();
  {
    std::lock_guard<std::mutex> guard(io.lock);
    PDEVICE_OBJECT upper = target->AttachedDevice;
    if (!upper) {
      sim::ReportFault("io", "IoDetachDevice of a device that has nothing attached");
      return;
    }
    target->AttachedDevice = nullptr;
    // Both directions are cleared in one hold of the lock, so a walk up or down the stack does not
    // see half a connection.
    BodyOf(upper)->extension.AttachedTo = nullptr;
  }
  ObDereferenceObject(target);
}

// Gives no reference, so the result is good only while the caller knows that the stack stays as it
// is. IoGetAttachedDeviceReference is for the other cases.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject) {
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  return TopOfStackLocked(deviceObject);
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject) {
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  PDEVICE_OBJECT top = TopOfStackLocked(deviceObject);
  ObReferenceObject(top);
  return top;
}

// ---- IRPs ----

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return nullptr;
  return AllocateIrp(stackSize, true);
}

void IoFreeIrp(PIRP irp) {
  IoManager& io = Io();
  bool fromPool;
  {
    std::lock_guard<std::mutex> guard(io.lock);
    // Looking the pointer up before touching it means that freeing an IRP twice, or something that
    // is no IRP, ends in a report and leaves the memory alone.
    auto it = io.liveIrps.find(irp);
    if (it == io.liveIrps.end()) {
      sim::ReportFaultF("io", "IoFreeIrp of %p, which is no live IRP", static_cast<void*>(irp));
      return;
    }
    fromPool = it->second;
    io.irpNodes.Erase(io.liveIrps, it);
  }
  // Overwrites the header, so that code still holding the pointer reads 0xDD bytes and not
  // believable old values.
  std::memset(irp, 0xDD, sizeof(IRP));
  if (fromPool)
    ExFreePoolWithTag(irp, kIrpTag);
  else
    std::free(irp);
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!IsLiveDevice(deviceObject) || !irp) {
    sim::ReportFault("io", "IoCallDriver without a device or an IRP");
    return STATUS_INVALID_PARAMETER;
  }
  // Location 1 is the lowest, so an IRP that stands there cannot go further down. It comes back
  // uncompleted and still belongs to the caller.
  if (irp->CurrentLocation <= 1) {
    sim::ReportFaultF("io", "IoCallDriver with no stack location left (the IRP has %d)", irp->StackCount);
    return STATUS_INTERNAL_ERROR;
  }
  irp->CurrentLocation--;
  PIO_STACK_LOCATION stack = --irp->Tail.Overlay.CurrentStackLocation;
  // Recorded so that IoCompleteRequest can later hand the device to the completion routine that
  // its driver sets for the level below.
  stack->DeviceObject = deviceObject;
  if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
    sim::ReportFaultF("io", "IoCallDriver with major function 0x%02X", stack->MajorFunction);
    return STATUS_INVALID_PARAMETER;
  }
  // The IRP is not touched after this call, since the dispatch routine may have completed it and
  // its owner may have freed it.
  return deviceObject->DriverObject->MajorFunction[stack->MajorFunction](deviceObject, irp);
}

void IoCompleteRequest(PIRP irp, CCHAR) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return;
  // An IRP that stands past its last location was never sent or has come all the way back; in both
  // cases there is no driver that could complete it.
  if (irp->Completed || irp->CurrentLocation > irp->StackCount) {
    sim::ReportFault("io", "IoCompleteRequest of an IRP that no driver holds (completed before?)");
    return;
  }
  if (irp->IoStatus.Status == STATUS_PENDING) {
    sim::ReportFault("io", "IoCompleteRequest with STATUS_PENDING");
    return;
  }
  // Climbs one location per round. With 2 locations and the lower driver completing, the first
  // round reads location 1 and moves to 2, and the second reads location 2 and moves to 3, which
  // ends the loop.
  for (PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp); irp->CurrentLocation <= irp->StackCount;
       ++stack) {
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    // Tells the routine above whether the driver at the location just left marked the IRP pending.
    irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    const NTSTATUS status = irp->IoStatus.Status;
    const UCHAR control = stack->Control;
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    // Cleared before the routine runs, with the old values kept in locals, so a routine that sends
    // the IRP down again does not meet its former registration.
    stack->Control = 0;
    stack->CompletionRoutine = nullptr;
    stack->Context = nullptr;
    const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                    (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                    (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // A routine belongs to the driver one level above the location that stores it. When the
      // sender of the IRP set it and has no location of its own, there is no device to pass.
      PDEVICE_OBJECT device =
          irp->CurrentLocation > irp->StackCount ? nullptr : IoGetCurrentIrpStackLocation(irp)->DeviceObject;
      // The routine has taken the IRP back and may already have freed or resent it, so nothing
      // here may read it any more.
      if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      // Without a routine to do it, the pending mark is passed on to the next location up. A
      // routine that was called has to do this for itself.
      IoMarkIrpPending(irp);
    }
  }
  irp->Completed = TRUE;
  // Set by IoCallDriverAndWait. The callback comes last, because the waiting thread may free the
  // IRP as soon as it hears of the completion.
  if (irp->OnCompleted) {
    irp->OnCompleted(irp, irp->OnCompletedContext);
  } else {
    sim::ReportFault("io",
                     "an IRP that the I/O manager did not send completed past its first stack location; its "
                     "owner's completion routine must return STATUS_MORE_PROCESSING_REQUIRED");
  }
}

BOOLEAN IoIs32bitProcess(PIRP irp) {
  // The IRP's own mark counts, not the current thread, which may belong to another process than
  // the requestor.
  if (irp) return irp->Is32BitRequestor;
  return sim::IsProcess32Bit(PsGetCurrentProcess()) ? TRUE : FALSE;
}

// ---- symbolic links and device interfaces ----

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  std::u16string name = NormalizeLinkName(FromCounted(symbolicLinkName));
  std::u16string target = FromCounted(deviceName);
  if (!StartsWithNoCase(name, u"\\??\\") || name.size() == 4 || name.find(u'\\', 4) != std::u16string::npos)
    return STATUS_OBJECT_NAME_INVALID;
  if (target.empty() || target[0] != u'\\') return STATUS_OBJECT_NAME_INVALID;
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  // A missing entry is created here with no explicit mark and no references, so it passes the next
  // test. An entry that fails the test was there before, so nothing stray is left behind.
  Link& link = io.links[sim::UpcasedWide(name)];
  if (link.explicitLink || link.interfaceReferences > 0) return STATUS_OBJECT_NAME_COLLISION;
  link.target = target;
  link.explicitLink = true;
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  auto it = io.links.find(sim::UpcasedWide(NormalizeLinkName(FromCounted(symbolicLinkName))));
  if (it == io.links.end() || !it->second.explicitLink) return STATUS_OBJECT_NAME_NOT_FOUND;
  // Enabled interfaces still open through this name, so only the explicit claim is withdrawn;
  // DisableInterfaceLocked removes the entry with the last of them.
  if (it->second.interfaceReferences > 0)
    it->second.explicitLink = false;
  else
    io.links.erase(it);
  return STATUS_SUCCESS;
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!interfaceClassGuid || !symbolicLinkName) return STATUS_INVALID_PARAMETER;
  if (!IsLiveDevice(physicalDeviceObject)) return STATUS_INVALID_DEVICE_REQUEST;
  const std::u16string reference = FromCounted(referenceString);
  // A slash in the reference string would be mistaken for a separator in the link name built from
  // it.
  if (reference.find(u'\\') != std::u16string::npos || reference.find(u'/') != std::u16string::npos)
    return STATUS_INVALID_PARAMETER;

  std::u16string linkName;
  {
    IoManager& io = Io();
    std::lock_guard<std::mutex> guard(io.lock);
    DeviceBody* device = BodyOf(physicalDeviceObject);
    // Only the bottom of a stack can carry interfaces; a device attached to another one is
    // refused, as is a deleted one.
    if (device->record.deleted || device->extension.AttachedTo) return STATUS_INVALID_DEVICE_REQUEST;
    const std::u16string& instanceId = InstanceIdLocked(physicalDeviceObject);
    std::u16string flat = instanceId;
    std::replace(flat.begin(), flat.end(), u'\\', u'#');
    const std::u16string base =
        u"\\??\\" + Lowered(flat) + u"#" + Lowered(sim::FormatGuidWide(*interfaceClassGuid));
    linkName = reference.empty() ? base : base + u"\\" + reference;
    auto it = std::find_if(io.interfaces.begin(), io.interfaces.end(), [&](const Interface& e) {
      return e.physicalDevice == physicalDeviceObject && e.classGuid == *interfaceClassGuid &&
             sim::EqualWideNoCase(e.reference, reference);
    });
    // Registering the same device, class and reference again returns the earlier name and keeps
    // the entry with its state, so drivers may repeat the call at each start.
    if (it != io.interfaces.end()) {
      linkName = it->linkName;
    } else {
      io.interfaces.push_back(
          Interface{*interfaceClassGuid, physicalDeviceObject, reference, linkName, base, instanceId, false});
    }
  }
  const size_t bytes = linkName.size() * sizeof(WCHAR);
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kLinkNameTag));
  // The registration stays when the pool has no room for the name; a later call finds it and only
  // has to allocate the string.
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, linkName.c_str(), bytes + sizeof(WCHAR));
  // The buffer comes from the pool and passes to the caller. Length leaves out the terminating
  // null, which MaximumLength includes.
  symbolicLinkName->Buffer = buffer;
  symbolicLinkName->Length = static_cast<USHORT>(bytes);
  symbolicLinkName->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  return STATUS_SUCCESS;
}

namespace {

// Caller holds the lock.
NTSTATUS SetInterfaceStateLocked(const std::u16string& name, BOOLEAN enable) {
  IoManager& io = Io();
  auto it = std::find_if(io.interfaces.begin(), io.interfaces.end(),
                         [&](const Interface& e) { return sim::EqualWideNoCase(e.linkName, name); });
  if (it == io.interfaces.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (!enable) {
    // Disabling what is not enabled is an error and queues no change, so listeners do not hear of
    // a removal without an arrival.
    if (!it->enabled) return STATUS_OBJECT_NAME_NOT_FOUND;
    DisableInterfaceLocked(*it);
    return STATUS_SUCCESS;
  }
  if (it->enabled) return STATUS_OBJECT_NAME_EXISTS;
  sim::DeviceRecord& record = BodyOf(it->physicalDevice)->record;
  // A link needs a device name as its target, so an unnamed device is given an automatic one when
  // its first interface is enabled. It keeps that name until it is deleted.
  if (record.name.empty()) {
    record.name = AutoDeviceNameLocked();
    io.namedDevices[sim::UpcasedWide(record.name)] = it->physicalDevice;
    it->physicalDevice->Flags |= DO_DEVICE_HAS_NAME;
  }
  // The link is stored under the base without the reference string, so interfaces that differ only
  // in that string count on one entry.
  Link& link = io.links[sim::UpcasedWide(it->base)];
  link.target = record.name;
  link.interfaceReferences++;
  it->enabled = true;
  io.unannounced.push_back(InterfaceChangeOf(*it, sim::DeviceChange::Kind::InterfaceArrival));
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!symbolicLinkName) return STATUS_INVALID_PARAMETER;
  const std::u16string name = FromCounted(symbolicLinkName);
  IoManager& io = Io();
  NTSTATUS status;
  std::vector<sim::DeviceChange> changes;
  {
    std::lock_guard<std::mutex> guard(io.lock);
    // A change is queued only when the state really changes, so after a failure the list taken
    // next holds nothing from this call.
    status = SetInterfaceStateLocked(name, enable);
    changes = TakeUnannouncedLocked();
  }
  Announce(changes);
  return status;
}

namespace sim {

// ---- drivers ----

NTSTATUS IoCreateDriver(const std::u16string& name, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT* driverObject) {
  if (!CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  *driverObject = nullptr;
  PVOID body = ObCreateObject(*IoDriverObjectType, sizeof(DriverBody), DeleteDriverBody);
  if (!body) return STATUS_INSUFFICIENT_RESOURCES;
  auto* driver = new (body) DriverBody();
  driver->name = u"\\Driver\\" + name;
  driver->serviceName = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + name;
  DRIVER_OBJECT& object = driver->object;
  object.Type = IO_TYPE_DRIVER;
  object.Size = sizeof(DRIVER_OBJECT);
  object.DriverExtension = &driver->extension;
  object.DriverName =
      UNICODE_STRING{static_cast<USHORT>(driver->name.size() * sizeof(WCHAR)),
                     static_cast<USHORT>(driver->name.size() * sizeof(WCHAR)), driver->name.data()};
  object.DriverInit = entry;
  // Filled in before the entry routine runs, which then replaces what the driver supports.
  // IoCallDriver can therefore call an entry without testing for null.
  for (PDRIVER_DISPATCH& dispatch : object.MajorFunction) dispatch = InvalidDeviceRequest;
  driver->extension.DriverObject = &object;
  // The key name is the tail of the driver's name: "\Driver\" has 8 characters, so the buffer
  // starts at the ninth. It points into driver->name, which must not change while the driver
  // exists.
  driver->extension.ServiceKeyName =
      UNICODE_STRING{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                     static_cast<USHORT>(name.size() * sizeof(WCHAR)), driver->name.data() + 8};
  if (entry) {
    UNICODE_STRING registryPath{static_cast<USHORT>(driver->serviceName.size() * sizeof(WCHAR)),
                                static_cast<USHORT>(driver->serviceName.size() * sizeof(WCHAR)),
                                driver->serviceName.data()};
    NTSTATUS status = entry(&object, &registryPath);
    if (!NT_SUCCESS(status)) {
      if (object.DeviceObject)
        ReportFaultF("io", "%s failed its entry and left a device behind", Narrow(driver->name).c_str());
      // Drops the only reference held here. A device that the entry left behind has one of its
      // own, so the driver's body stays as long as that device.
      ObDereferenceObject(&object);
      return status;
    }
  }
  *driverObject = &object;
  return STATUS_SUCCESS;
}

void IoDeleteDriver(PDRIVER_OBJECT driverObject) {
  if (!CheckIrql(PASSIVE_LEVEL, __func__)) return;
  if (!ObIsObject(driverObject) || ObTypeOf(driverObject) != &g_driverType) {
    ReportFault("io", "IoDeleteDriver of an object that is no driver");
    return;
  }
  // Unload is the driver's chance to delete its devices, so the check for leftovers has to follow
  // it.
  if (driverObject->DriverUnload) driverObject->DriverUnload(driverObject);
  if (driverObject->DeviceObject)
    ReportFaultF("io", "%s unloaded with a device left", Narrow(BodyOf(driverObject)->name).c_str());
  ObDereferenceObject(driverObject);
}

NTSTATUS IoCallDriverAndWait(PDEVICE_OBJECT deviceObject, PIRP irp) {
  if (!CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  // Most requests complete inside the dispatch call, where nobody waits yet: a completion there on a
  // thread of the machine (which holds the processor, so the scheduler has nothing to hear) only notes
  // it, and the caller sets the event itself should the dispatch routine still return STATUS_PENDING.
  enum : int { kDispatching, kWaiting, kCompleted, kCompletedUnsignalled };
  // Lives on the caller's stack, which is why the function does not return for a pending request
  // before the event is set.
  struct Waiter {
    KEVENT done;
    std::atomic<int> state{kDispatching};
  } waiter;
  KeInitializeEvent(&waiter.done, NotificationEvent, FALSE);
  // IoCompleteRequest refuses an IRP that carries this mark, so it is cleared before sending.
  irp->Completed = FALSE;
  irp->OnCompleted = [](PIRP, PVOID context) {
    auto* w = static_cast<Waiter*>(context);
    int expected = kDispatching;
    // The short way works only while the dispatch call is still running. Once the caller has moved
    // the state to kWaiting, or when the completion does not come from a thread of the machine,
    // the exchange or the first test fails and the event is set.
    if (CurrentContext().self && w->state.compare_exchange_strong(expected, kCompletedUnsignalled)) return;
    w->state.store(kCompleted);
    KeSetEvent(&w->done, IO_NO_INCREMENT, FALSE);
  };
  irp->OnCompletedContext = &waiter;
  const NTSTATUS status = IoCallDriver(deviceObject, irp);
  if (status == STATUS_PENDING) {
    int expected = kDispatching;
    // Three cases meet here. No completion yet: the state becomes kWaiting and the completion will
    // set the event. Completed during dispatch: the exchange fails with kCompletedUnsignalled and
    // the event is set here, so the wait ends at once. Completed with a signal: the state is
    // kCompleted and the event is set already.
    if (!waiter.state.compare_exchange_strong(expected, kWaiting) && expected == kCompletedUnsignalled)
      KeSetEvent(&waiter.done, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&waiter.done, Executive, KernelMode, FALSE, nullptr);
  } else if (!irp->Completed) {
    ReportFaultF("io", "a dispatch routine returned 0x%08X without completing the IRP or marking it pending",
                 static_cast<unsigned>(status));
    // Gives the caller the dispatch routine's status, as the IRP never received one from a
    // completion.
    irp->IoStatus.Status = status;
  }
  // The callback's context is about to go out of scope, so the IRP must not keep pointing at it.
  irp->OnCompleted = nullptr;
  irp->OnCompletedContext = nullptr;
  return irp->IoStatus.Status;
}

// ---- physical devices ----

NTSTATUS CreatePhysicalDevice(const PhysicalDeviceSettings& settings, PDEVICE_OBJECT* physicalDeviceObject) {
  if (!CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  *physicalDeviceObject = nullptr;
  PDRIVER_OBJECT bus;
  {
    IoManager& io = Io();
    std::lock_guard<std::mutex> guard(io.lock);
    bus = io.busDriver;
    // Physical devices get an automatic name at creation, so going through the named devices
    // reaches them. A deleted one has left that table, and its instance id may be used again.
    for (const auto& [name, device] : io.namedDevices) {
      const DeviceRecord& record = BodyOf(device)->record;
      if (record.physical && !settings.instanceId.empty() &&
          EqualWideNoCase(record.instanceId, settings.instanceId))
        return STATUS_OBJECT_NAME_COLLISION;
    }
  }
  if (!bus) {
    NTSTATUS status = IoCreateDriver(u"SimBus", BusDriverEntry, &bus);
    if (!NT_SUCCESS(status)) return status;
    IoManager& io = Io();
    std::lock_guard<std::mutex> guard(io.lock);
    // The lock was free while the driver was being created, so another thread may have installed a
    // bus driver first. That one is kept and the new one released, so the devices share one bus.
    if (io.busDriver) {
      ObDereferenceObject(bus);
      bus = io.busDriver;
    } else {
      io.busDriver = bus;
    }
  }
  PDEVICE_OBJECT device;
  NTSTATUS status =
      IoCreateDevice(bus, 0, nullptr, FILE_DEVICE_UNKNOWN, FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  {
    IoManager& io = Io();
    std::lock_guard<std::mutex> guard(io.lock);
    DeviceRecord& record = BodyOf(device)->record;
    record.physical = std::make_unique<PhysicalDeviceSettings>(settings);
    record.instanceId = settings.instanceId;
    // Called for its effect: an empty id from the settings is replaced by a generated one now.
    InstanceIdLocked(device);
  }
  device->Flags |= DO_BUS_ENUMERATED_DEVICE;
  // Cleared last, when settings and id are in place, because from here on the device can be
  // opened.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  *physicalDeviceObject = device;
  return STATUS_SUCCESS;
}

void DeletePhysicalDevice(PDEVICE_OBJECT physicalDeviceObject) {
  // The settings are what marks a physical device, so a device made by an ordinary driver is
  // reported and not deleted.
  if (!GetPhysicalDeviceSettings(physicalDeviceObject)) {
    ReportFault("io", "DeletePhysicalDevice of a device that CreatePhysicalDevice did not make");
    return;
  }
  IoDeleteDevice(physicalDeviceObject);
}

// Null for a device of any other driver. The result points into the device's record and is read
// after the lock is let go, so the caller has to keep the device alive.
const PhysicalDeviceSettings* GetPhysicalDeviceSettings(PDEVICE_OBJECT deviceObject) {
  if (!IsLiveDevice(deviceObject)) return nullptr;
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  return BodyOf(deviceObject)->record.physical.get();
}

std::u16string IoDeviceInstanceId(PDEVICE_OBJECT physicalDeviceObject) {
  if (!IsLiveDevice(physicalDeviceObject)) return {};
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  return InstanceIdLocked(physicalDeviceObject);
}

// ---- requests ----

NTSTATUS IoOpenFile(PCUNICODE_STRING name, HANDLE rootDirectory, ACCESS_MASK desiredAccess,
                    KPROCESSOR_MODE requestorMode, PHANDLE fileHandle) {
  if (!CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!fileHandle) return STATUS_INVALID_PARAMETER;
  *fileHandle = nullptr;
  if (!name || (name->Length && !name->Buffer) || (name->Length % sizeof(WCHAR)))
    return STATUS_OBJECT_NAME_INVALID;

  PDEVICE_OBJECT device = nullptr;
  PFILE_OBJECT related = nullptr;
  std::u16string fileName;
  if (rootDirectory) {
    PVOID object;
    NTSTATUS status =
        ObReferenceObjectByHandle(rootDirectory, 0, *IoFileObjectType, requestorMode, &object, nullptr);
    if (!NT_SUCCESS(status)) return status;
    // The handle may name a file object that IoOpenFile did not make; such a file is not in the
    // table and has no device to open relative to.
    if (!IoIsDeviceFile(object)) {
      ObDereferenceObject(object);
      return STATUS_OBJECT_TYPE_MISMATCH;
    }
    related = static_cast<PFILE_OBJECT>(object);
    device = related->DeviceObject;
    // A relative open takes its own reference on the device, as the path lookup does in the other
    // branch, so both go on with the same ownership.
    ObReferenceObject(device);
    fileName = FromCounted(name);
  } else {
    NTSTATUS status = ResolveDevicePath(FromCounted(name), &device, &fileName);
    if (!NT_SUCCESS(status)) return status;
  }

  IoManager& io = Io();
  PDEVICE_OBJECT top;
  bool usable;
  {
    std::lock_guard<std::mutex> guard(io.lock);
    usable = !BodyOf(device)->record.deleted;
    top = device;
    // Goes from the named device up to the top. One device that is still initializing makes the
    // whole stack unusable, since the request would pass through it.
    for (;; top = top->AttachedDevice) {
      if (top->Flags & DO_DEVICE_INITIALIZING) usable = false;
      if (!top->AttachedDevice) break;
    }
    // Referenced in the same hold of the lock as the checks, so the top that was looked at is the
    // one the request is sent to.
    if (usable) ObReferenceObject(top);
  }
  if (!usable) {
    ObDereferenceObject(device);
    if (related) ObDereferenceObject(related);
    return STATUS_NO_SUCH_DEVICE;
  }

  ACCESS_MASK granted = MapFileAccess(desiredAccess);
  if (requestorMode == UserMode) {
    // A name past the device's own is the driver's to judge, unless the device asks for its list there too.
    std::optional<sim::AccessList> access;
    {
      std::lock_guard<std::mutex> guard(io.lock);
      access = BodyOf(device)->record.access;
    }
    if (access && (fileName.empty() || (device->Characteristics & FILE_DEVICE_SECURE_OPEN))) {
      // The bit for maximum access is kept out of the mapping and added again afterwards, because
      // MapFileAccess would turn it into full access and CheckAccess would then see a demand for
      // every right.
      const std::optional<ACCESS_MASK> allowed = sim::CheckAccess(
          *access, sim::TokenGroups(PsGetCurrentProcess()), MapFileAccess(desiredAccess & ~kMaximumAllowed) |
                                                                (desiredAccess & kMaximumAllowed),
          &MapFileAccess);
      if (!allowed) {
        ObDereferenceObject(top);
        ObDereferenceObject(device);
        if (related) ObDereferenceObject(related);
        return STATUS_ACCESS_DENIED;
      }
      // What the list allows takes the place of what was asked; it goes into the create request
      // and the handle.
      granted = *allowed;
    }
  }
  const size_t nameBytes = fileName.size() * sizeof(WCHAR);
  PVOID body = ObCreateObject(*IoFileObjectType, kFileNameOffset + nameBytes + sizeof(WCHAR), DeleteFileBody);
  if (!body) {
    ObDereferenceObject(top);
    ObDereferenceObject(device);
    if (related) ObDereferenceObject(related);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* file = new (body) FileBody();
  FILE_OBJECT& object = file->object;
  auto* nameBuffer = reinterpret_cast<PWSTR>(static_cast<char*>(body) + kFileNameOffset);
  std::memcpy(nameBuffer, fileName.data(), nameBytes);
  object.Type = IO_TYPE_FILE;
  object.Size = sizeof(FILE_OBJECT);
  // From here on the file object owns the references on `device` and `related`, and DeleteFileBody
  // drops them. The error paths below release only `top` and the file.
  object.DeviceObject = device;  // the reference taken by the resolution
  object.RelatedFileObject = related;
  object.ReadAccess = (granted & FILE_READ_DATA) ? TRUE : FALSE;
  object.WriteAccess = (granted & (FILE_WRITE_DATA | FILE_APPEND_DATA)) ? TRUE : FALSE;
  object.FileName = UNICODE_STRING{static_cast<USHORT>(nameBytes),
                                   static_cast<USHORT>(nameBytes + sizeof(WCHAR)), nameBuffer};
  object.Record = &file->record;
  {
    std::lock_guard<std::mutex> guard(io.lock);
    // Entered before the driver sees the request, so the file already counts as a device file
    // while IRP_MJ_CREATE is handled.
    io.files.insert(&object);
  }

  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (!irp) {
    ObDereferenceObject(top);
    ObDereferenceObject(&object);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The disposition belongs in the top 8 bits of the options, hence the shift. The structure is on
  // this stack frame and is valid for the driver only until the create request has completed.
  IO_SECURITY_CONTEXT security{nullptr, nullptr, granted, FILE_OPEN << 24};
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_CREATE;
  stack->FileObject = &object;
  stack->Parameters.Create.SecurityContext = &security;
  stack->Parameters.Create.Options = FILE_OPEN << 24;
  stack->Parameters.Create.ShareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE;
  irp->RequestorMode = requestorMode;
  irp->Flags = IRP_CREATE_OPERATION;
  irp->Tail.Overlay.OriginalFileObject = &object;
  NTSTATUS status = IoCallDriverAndWait(top, irp);
  IoFreeIrp(irp);
  ObDereferenceObject(top);
  if (!NT_SUCCESS(status)) {
    ObDereferenceObject(&object);  // never opened: no cleanup or close
    return status;
  }
  // Set after success and not before: a driver that refused the create must not get a cleanup or a
  // close for it.
  file->record.opened = true;

  HANDLE handle;
  // If this fails, the dereference below drops the last reference, and DeleteFileBody sends
  // cleanup and close for the file that the driver has opened.
  status = ObInsertHandle(nullptr, &object, granted, requestorMode == KernelMode, &handle);
  if (NT_SUCCESS(status)) {
    std::lock_guard<std::mutex> guard(io.lock);
    file->record.handleCount = 1;
  }
  ObDereferenceObject(&object);  // the handle holds it now
  if (!NT_SUCCESS(status)) return status;
  *fileHandle = handle;
  return STATUS_SUCCESS;
}

NTSTATUS IoDeviceControl(HANDLE fileHandle, ULONG ioControlCode, PVOID inputBuffer, ULONG inputBufferLength,
                         PVOID outputBuffer, ULONG outputBufferLength, KPROCESSOR_MODE requestorMode,
                         PIO_STATUS_BLOCK ioStatus) {
  if (!CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!ioStatus) return STATUS_INVALID_PARAMETER;
  ioStatus->Status = STATUS_SUCCESS;
  ioStatus->Information = 0;

  PVOID object;
  OBJECT_HANDLE_INFORMATION handleInfo{};
  // No rights are demanded here, because the ones needed depend on the control code; they are
  // checked further down against the handle's granted access.
  NTSTATUS status =
      ObReferenceObjectByHandle(fileHandle, 0, *IoFileObjectType, requestorMode, &object, &handleInfo);
  if (!NT_SUCCESS(status)) return ioStatus->Status = status;
  auto* file = static_cast<PFILE_OBJECT>(object);
  PDEVICE_OBJECT top = AttachedDeviceOfFile(file);
  if (!top) {
    ObDereferenceObject(file);
    return ioStatus->Status = STATUS_INVALID_DEVICE_REQUEST;
  }
  auto release = [&] {
    ObDereferenceObject(top);
    ObDereferenceObject(file);
  };
  const ULONG access = ACCESS_FROM_CTL_CODE(ioControlCode);
  // The code names the rights its handle must have. One that asks for read and write needs 0x3; a
  // handle opened for reading has 0x1 of these, so a user-mode call is refused. A code that asks
  // for neither passes with any handle.
  const ACCESS_MASK needed = ((access & FILE_READ_ACCESS) ? FILE_READ_DATA : 0) |
                             ((access & FILE_WRITE_ACCESS) ? FILE_WRITE_DATA : 0);
  if (requestorMode == UserMode && (handleInfo.GrantedAccess & needed) != needed) {
    release();
    return ioStatus->Status = STATUS_ACCESS_DENIED;
  }
  // A null pointer is fine with a length of 0. With any other length the copies below would fault,
  // so the call ends before an IRP exists.
  if ((!inputBuffer && inputBufferLength) || (!outputBuffer && outputBufferLength)) {
    if (requestorMode == KernelMode)
      ReportFault("io", "a kernel-mode device control with a null buffer and a length");
    release();
    return ioStatus->Status = STATUS_ACCESS_VIOLATION;
  }

  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (!irp) {
    release();
    return ioStatus->Status = STATUS_INSUFFICIENT_RESOURCES;
  }
  const ULONG method = METHOD_FROM_CTL_CODE(ioControlCode);
  PVOID systemBuffer = nullptr;
  // Buffered requests use one buffer for both directions, sized for the larger: 8 bytes in and 32
  // out give 32, of which the first 8 receive the input. The direct methods buffer the input only,
  // and METHOD_NEITHER uses the caller's pointers as they are.
  const ULONG systemLength = method == METHOD_BUFFERED ? std::max(inputBufferLength, outputBufferLength)
                                                       : (method == METHOD_NEITHER ? 0 : inputBufferLength);
  if (systemLength) {
    systemBuffer = ExAllocatePoolWithTag(NonPagedPool, systemLength, kSystemBufferTag);
    if (!systemBuffer) {
      IoFreeIrp(irp);
      release();
      return ioStatus->Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (inputBufferLength) std::memcpy(systemBuffer, inputBuffer, inputBufferLength);
    irp->AssociatedIrp.SystemBuffer = systemBuffer;
    irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
    if (method == METHOD_BUFFERED && outputBufferLength) irp->Flags |= IRP_INPUT_OPERATION;
  }
  if ((method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) && outputBufferLength) {
    // Passing the IRP hangs the MDL on it, and the loop near the end finds it there.
    PMDL mdl = IoAllocateMdl(outputBuffer, outputBufferLength, FALSE, FALSE, irp);
    if (!mdl) {
      if (systemBuffer) ExFreePoolWithTag(systemBuffer, kSystemBufferTag);
      IoFreeIrp(irp);
      release();
      return ioStatus->Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    // The caller's pages, locked: the system address is the caller's own here.
    mdl->MdlFlags |= MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA;
    mdl->MappedSystemVa = outputBuffer;
  }
  irp->UserBuffer = outputBuffer;
  irp->UserIosb = ioStatus;
  irp->RequestorMode = requestorMode;
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  stack->FileObject = file;
  stack->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
  stack->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
  stack->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
  // Set for METHOD_NEITHER alone; with the other methods the driver finds its input in the system
  // buffer.
  stack->Parameters.DeviceIoControl.Type3InputBuffer = method == METHOD_NEITHER ? inputBuffer : nullptr;

  status = IoCallDriverAndWait(top, irp);
  ULONG_PTR information = irp->IoStatus.Information;
  // A warning such as STATUS_BUFFER_OVERFLOW still brings data back, so only error statuses skip
  // the copy.
  if (method == METHOD_BUFFERED && !NT_ERROR(status)) {
    // A driver that reports 40 bytes for an output of 32 is reported, and the count is cut to 32.
    // With a warning the larger count is passed on, since it may tell the caller how much there
    // is, while the copy is limited in both cases.
    if (NT_SUCCESS(status) && information > outputBufferLength) {
      ReportFaultF("io",
                   "device control 0x%08X completed with status 0x%08X and Information %zu beyond the output "
                   "length %u",
                   static_cast<unsigned>(ioControlCode), static_cast<unsigned>(status),
                   static_cast<size_t>(information), static_cast<unsigned>(outputBufferLength));
      information = outputBufferLength;
    }
    const size_t copied = std::min<size_t>(information, outputBufferLength);
    if (copied) std::memcpy(outputBuffer, systemBuffer, copied);
  }
  ioStatus->Status = status;
  ioStatus->Information = NT_ERROR(status) ? 0 : information;

  // IoCompleteRequest frees neither MDLs nor the system buffer here, so both are released by hand.
  // The MDLs go before the IRP, which holds the head of their list, and Next is read before its
  // MDL is freed.
  for (PMDL mdl = irp->MdlAddress; mdl;) {
    PMDL next = mdl->Next;
    IoFreeMdl(mdl);
    mdl = next;
  }
  if (systemBuffer) ExFreePoolWithTag(systemBuffer, kSystemBufferTag);
  IoFreeIrp(irp);
  release();
  return status;
}

NTSTATUS IoCloseHandle(HANDLE handle, KPROCESSOR_MODE previousMode) {
  PVOID object = nullptr;
  // A handle that cannot be referenced is left to ObCloseHandle, which supplies the status for it.
  // On the normal path the extra reference keeps the file alive past the close, so that the
  // cleanup can still be sent.
  if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, nullptr, previousMode, &object, nullptr)))
    return ObCloseHandle(handle, previousMode);
  NTSTATUS status = ObCloseHandle(handle, previousMode);
  if (NT_SUCCESS(status) && IoIsDeviceFile(object)) {
    FileBody* file = FileBodyOf(object);
    bool sendCleanup = false;
    {
      IoManager& io = Io();
      std::lock_guard<std::mutex> guard(io.lock);
      // Decided under the lock, so two threads that close at the same time cannot both send the
      // cleanup. The sending itself happens after the lock is released, because the driver may
      // call back into this code.
      if (file->record.handleCount > 0 && --file->record.handleCount == 0 && file->record.opened &&
          !file->record.cleanupSent) {
        file->record.cleanupSent = true;
        sendCleanup = true;
      }
    }
    if (sendCleanup) SendFileRequest(&file->object, IRP_MJ_CLEANUP);
  }
  ObDereferenceObject(object);  // the last reference sends IRP_MJ_CLOSE
  return status;
}

bool IoIsDeviceFile(PVOID object) {
  if (!object) return false;
  IoManager& io = Io();
  // Compares the pointer with those in the table and never follows it, so an object of any type
  // may be passed.
  std::lock_guard<std::mutex> guard(io.lock);
  return io.files.count(static_cast<PFILE_OBJECT>(object)) != 0;
}

size_t IoOpenFileCount(PDRIVER_OBJECT driverObject) {
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  size_t count = 0;
  for (PFILE_OBJECT file : io.files)
    if (file->DeviceObject && file->DeviceObject->DriverObject == driverObject) ++count;
  return count;
}

// ---- enumeration ----

std::vector<DeviceInterfaceEntry> IoListDeviceInterfaces(const GUID* classGuid, bool enabledOnly) {
  // Without a class the entries of all classes are listed, in the order of registration. The names
  // are copies, so the result stays valid when an interface goes away.
  std::vector<DeviceInterfaceEntry> entries;
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  for (const Interface& e : io.interfaces) {
    if (classGuid && e.classGuid != *classGuid) continue;
    if (enabledOnly && !e.enabled) continue;
    entries.push_back(DeviceInterfaceEntry{e.classGuid, e.linkName, u"\\\\?\\" + e.linkName.substr(4),
                                           e.instanceId, e.enabled});
  }
  return entries;
}

ULONG_PTR IoAddDeviceChangeListener(std::function<void(const DeviceChange&)> listener) {
  std::lock_guard<std::mutex> guard(Listeners().lock);
  const ULONG_PTR cookie = Listeners().next++;
  Listeners().listeners[cookie] = std::move(listener);
  return cookie;
}

void IoRemoveDeviceChangeListener(ULONG_PTR cookie) {
  std::lock_guard<std::mutex> guard(Listeners().lock);
  Listeners().listeners.erase(cookie);
}

void IoReportControlChange(PDEVICE_OBJECT deviceObject, ULONG node) {
  DeviceChange change{DeviceChange::Kind::ControlChange, {}, {}, {}, {}, node};
  {
    IoManager& io = Io();
    std::lock_guard<std::mutex> guard(io.lock);
    if (!deviceObject || !IsLiveDevice(deviceObject)) return;
    // A change may be reported for any device of a stack, but listeners know the device by its
    // instance id, which belongs to the bottom one.
    PDEVICE_OBJECT bottom = deviceObject;
    while (BodyOf(bottom)->extension.AttachedTo) bottom = BodyOf(bottom)->extension.AttachedTo;
    change.instanceId = InstanceIdLocked(bottom);
  }
  // Sent after the lock is released, as a listener may well ask the I/O manager about the device.
  Announce({change});
}

std::vector<PhysicalDeviceEntry> IoListPhysicalDevices() {
  std::vector<PhysicalDeviceEntry> entries;
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  for (const auto& [name, device] : io.namedDevices) {
    const DeviceRecord& record = BodyOf(device)->record;
    if (record.physical) entries.push_back(PhysicalDeviceEntry{record.physical->instanceId, record.physical->hardwareIds});
  }
  return entries;
}

// ---- processes ----

void SetProcess32Bit(PEPROCESS process, bool is32Bit) {
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  // (none)
  if (is32Bit)
    io.processes32[process] = Process32{ProcessId(process)};
  else
    io.processes32.erase(process);
}

bool IsProcess32Bit(PEPROCESS process) {
  if (!process) return false;
  IoManager& io = Io();
  // The lookup needs the lock even for a plain question, because Is32BitLocked erases an entry
  // that has gone stale.
  std::lock_guard<std::mutex> guard(io.lock);
  return Is32BitLocked(io, process);
}

size_t IoLiveIrpCount() {
  IoManager& io = Io();
  std::lock_guard<std::mutex> guard(io.lock);
  // Counts the IRPs of cleanup and close requests too, whose memory does not come from the pool.
  return io.liveIrps.size();
}

}  // namespace sim
