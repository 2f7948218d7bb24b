// Port-class's own records, shared by its parts: the device record behind a functional device, the ports,
// the subdevice and connection tables, and the file records of opened filters and pins.
//
// Locking: a device's `lock` (a host mutex) guards its tables and is never held across a call into a driver,
// the I/O manager's waits or anything else that may wait. A port's event list and a pin's data path are
// guarded by spin locks, since the miniport reaches them at DISPATCH_LEVEL.
#pragma once

#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/portcls.h"

namespace sim::pc {

inline constexpr ULONG kTagDevice = PoolTagFromString("PcDv");
inline constexpr ULONG kTagPort = PoolTagFromString("PcPt");
inline constexpr ULONG kTagFile = PoolTagFromString("PcFl");
inline constexpr ULONG kTagPin = PoolTagFromString("PcPn");
inline constexpr ULONG kTagFifo = PoolTagFromString("PcFi");
inline constexpr ULONG kTagFormat = PoolTagFromString("PcFm");
inline constexpr ULONG kTagRequest = PoolTagFromString("PcRq");
inline constexpr ULONG kTagEvent = PoolTagFromString("PcEv");
inline constexpr ULONG kTagServiceGroup = PoolTagFromString("PcSg");
inline constexpr ULONG kTagRegistryKey = PoolTagFromString("PcRk");
inline constexpr ULONG kTagResourceList = PoolTagFromString("PcRl");

// Objects of port-class's own in non-paged pool, so that a leak shows under its tag.
template <class T, class... Args>
T* PoolNew(ULONG tag, Args&&... args) {
  void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(T), tag);
  return block ? new (block) T(std::forward<Args>(args)...) : nullptr;
}
template <class T>
void PoolDelete(T* object, ULONG tag) {
  if (!object) return;
  object->~T();
  ExFreePoolWithTag(object, tag);
}

// A port's private interface, answered (with a reference) by the PortBase behind any of its interfaces.
inline constexpr IID IID_PcPortPrivate = {
    0x6BCA6A5C, 0x61B9, 0x4288, {0xBE, 0xFE, 0xC3, 0x24, 0xC9, 0xD2, 0xD8, 0x34}};

class PortBase;
class WavePin;
struct Device;

struct Subdevice {
  std::u16string name;
  PortBase* port;  // referenced
  std::vector<GUID> categories;
  std::vector<UNICODE_STRING> links;  // from IoRegisterDeviceInterface, one per category
};

struct Connection {
  PortBase* from;  // not referenced: a connection never outlives its subdevices' registration
  ULONG fromPin;
  PortBase* to;
  ULONG toPin;
};

enum class FileKind { Filter, Pin };

// What an opened filter or pin is to port-class (FsContext of its file object points here too). The files
// table holds one reference, every request being served one more, a pin one on its filter's; the last
// release frees it.
struct FileContext {
  LONG references = 1;
  FileKind kind = FileKind::Filter;
  PFILE_OBJECT file = nullptr;
  PortBase* port = nullptr;         // referenced
  std::vector<ULONG> pinInstances;  // filter: pins of each id open on it
  FileContext* filter = nullptr;    // pin: the filter it was created on
  WavePin* pin = nullptr;           // pin: referenced
};

struct Device {
  PDEVICE_OBJECT fdo = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  PDEVICE_OBJECT lower = nullptr;  // what the functional device is attached to
  PCPFNSTARTDEVICE startDevice = nullptr;
  ULONG maxObjects = 0;

  std::mutex lock;
  std::vector<Subdevice> subdevices;
  std::vector<Connection> connections;
  std::vector<PortBase*> ports;  // every port initialised on the device, not referenced
  std::unordered_map<PFILE_OBJECT, FileContext*> files;
  PADAPTERPOWERMANAGEMENT adapterPower = nullptr;  // referenced
  DEVICE_POWER_STATE powerState = PowerDeviceD0;
  bool started = false;
  bool surpriseRemoved = false;
};

// The live port-class device of a device object (any of the driver's, by its extension), or null.
Device* DeviceOf(PVOID deviceObject);

// Any interface of a port-class port to the port, with a reference (released with ReleasePort); null for
// anything else.
PortBase* PortFromUnknown(PUNKNOWN unknown);

class PortBase : public CUnknown,
                 public IPortEvents,
                 public IPortClsVersion,
                 public IUnregisterSubdevice,
                 public IUnregisterPhysicalConnection {
 public:
  enum class Kind { WaveCyclic, Topology };

  explicit PortBase(Kind kind);
  ~PortBase() override;

  // IPortEvents
  void AddEventToEventList(PKSEVENT_ENTRY EventEntry) override;
  void GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                         ULONG NodeId) override;
  // IPortClsVersion
  DWORD GetVersion() override;
  // IUnregisterSubdevice, IUnregisterPhysicalConnection
  NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) override;
  NTSTATUS UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                        PUNKNOWN ToUnknown, ULONG ToPin) override;

  Kind GetKind() const { return kind_; }
  // The port's own interface (IPortWaveCyclic or IPortTopology) as an IUnknown.
  virtual PUNKNOWN PortInterface() = 0;
  void ReleasePort() { NonDelegatingRelease(); }

  bool Initialized() const { return miniport_ != nullptr; }
  // The typed miniport interface, as PCPROPERTY_REQUEST.MajorTarget carries it; null once released.
  PUNKNOWN MajorTarget() const { return majorTarget_; }
  PMINIPORT Miniport() const { return miniport_; }
  const PCFILTER_DESCRIPTOR* Descriptor() const { return descriptor_; }
  Device* GetDevice() const { return device_; }

  // Filters open on the port: the miniport stays while any is, even once the subdevice is gone.
  void FilterOpened();
  void FilterClosed();
  // The device dropped the port (unregistered, stopped or removed): the miniport is released now, or when
  // the last filter closes. That ends the reference cycle between port and miniport.
  void DropChildren();
  void ForgetDevice() { device_ = nullptr; }

  // Pins of each id open across the port's filters.
  std::vector<ULONG>& GlobalPinInstances() { return globalInstances_; }

  // Enabled events the port owns (listed or not), for the KS dispatch.
  void TakeEventEntry(PKSEVENT_ENTRY entry);
  // Unlinks the entry; true when it was the port's.
  bool DropEventEntry(PKSEVENT_ENTRY entry);
  PKSEVENT_ENTRY FindEventEntry(PFILE_OBJECT file, const KSEVENTDATA* clientData);

 protected:
  // The answers common to both ports; anything else goes to CUnknown.
  NTSTATUS QueryCommon(REFIID iid, PVOID* object);
  NTSTATUS InitPort(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                    PRESOURCELIST resourceList);
  // Queries the miniport for the port's miniport interface and calls its Init.
  virtual NTSTATUS BindMiniport(PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter, PRESOURCELIST resourceList,
                                PMINIPORT* miniport, PUNKNOWN* majorTarget) = 0;

 private:
  void ReleaseChildrenNow();

  Kind kind_;
  Device* device_ = nullptr;
  PMINIPORT miniport_ = nullptr;  // referenced (the typed interface, seen as IMiniport)
  PUNKNOWN majorTarget_ = nullptr;
  PPCFILTER_DESCRIPTOR descriptor_ = nullptr;
  std::vector<ULONG> globalInstances_;
  std::mutex childLock_;
  LONG openFilters_ = 0;
  bool childrenDropped_ = false;

  KSPIN_LOCK eventLock_ = 0;
  PKSEVENT_ENTRY events_ = nullptr;  // owned entries
};

// The stream of one wave-cyclic pin and the data path between its client and its cyclic buffer.
class WavePin : public CUnknown, public IServiceSink {
 public:
  DECLARE_STD_UNKNOWN()

  WavePin(PortBase* port, ULONG pinId, bool capture);
  ~WavePin() override;

  // Creates the miniport's stream for `format` (already checked against the pin's ranges) and prepares the
  // cyclic buffer, the client queue and the service group membership.
  NTSTATUS Create(const KSDATAFORMAT* format, ULONG formatSize);
  // Walks the stream one state at a time to `target`.
  NTSTATUS SetState(KSSTATE target);
  KSSTATE GetState() const { return state_; }
  // A new format for a stream that is not running (checked against the ranges by the caller).
  NTSTATUS SetFormat(const KSDATAFORMAT* format, ULONG formatSize);
  const KSDATAFORMAT* Format() const { return format_; }
  ULONG FormatSize() const { return formatSize_; }
  // IOCTL_KS_WRITE_STREAM (render) and IOCTL_KS_READ_STREAM (capture) of one buffer, on the caller's thread;
  // waits for room or data while the pin is paused or running. *done: bytes taken or given.
  NTSTATUS Write(const BYTE* data, ULONG bytes, ULONG* done);
  NTSTATUS Read(BYTE* data, ULONG bytes, ULONG* done);
  // Stops the stream and leaves the service group: the pin's file is going.
  void Shutdown();

  PUNKNOWN MinorTarget() const { return stream_; }
  ULONG PinId() const { return pinId_; }
  bool IsCapture() const { return capture_; }

  // IServiceSink: the service group's notification.
  void RequestService() override;

 private:
  void PumpLocked();
  void FlushLocked();
  // The stream's cyclic buffer as the DMA channel gives it now; false when there is none to use.
  bool TakeBuffer();

  PortBase* port_;  // referenced
  ULONG pinId_;
  bool capture_;
  PMINIPORTWAVECYCLICSTREAM stream_ = nullptr;
  PDMACHANNEL dma_ = nullptr;
  PSERVICEGROUP group_ = nullptr;
  bool member_ = false;
  KSDATAFORMAT* format_ = nullptr;  // pool copy
  ULONG formatSize_ = 0;
  KSSTATE state_ = KSSTATE_STOP;
  bool shutdown_ = false;
  KMUTEX stateMutex_;

  // The data path, under lock_.
  KSPIN_LOCK lock_ = 0;
  KEVENT changed_;  // notification event: room, data or a state change; cleared by a waiter under lock_
  BYTE* buffer_ = nullptr;  // the stream's cyclic buffer
  ULONG bufferSize_ = 0;
  ULONG lastPosition_ = 0;
  ULONG cursor_ = 0;      // render: where the next client byte goes; capture: where the next read starts
  ULONG queued_ = 0;      // render: client bytes in the cyclic buffer ahead of the position
  BYTE* fifo_ = nullptr;  // client data not yet in (render) or already out of (capture) the cyclic buffer
  ULONG fifoSize_ = 0;
  ULONG fifoHead_ = 0;
  ULONG fifoCount_ = 0;
};

// ---- KS dispatch of opened filters and pins (ks_dispatch.cpp) ----

NTSTATUS DispatchCreate(Device* device, PIRP irp);
NTSTATUS DispatchDeviceControl(Device* device, PIRP irp);
NTSTATUS DispatchCleanup(Device* device, PIRP irp);
NTSTATUS DispatchClose(Device* device, PIRP irp);
// The device is going (surprise removal stops the pins; removal closes everything still open).
void StopAllPins(Device* device);
void CloseAllFiles(Device* device);

// ---- formats and ranges (data_format.cpp) ----

// STATUS_SUCCESS when the format lies in one of the pin's ranges, STATUS_NO_MATCH when not,
// STATUS_INVALID_PARAMETER for a record too short for what it claims.
NTSTATUS MatchPinDataRanges(const PCPIN_DESCRIPTOR& pin, const KSDATAFORMAT* format, ULONG formatSize);
// The port's own intersection of a client range with one of the pin's ranges, when the miniport has none.
NTSTATUS DefaultIntersection(const KSDATARANGE* clientRange, const KSDATARANGE* pinRange, ULONG outputLength,
                             PVOID result, PULONG resultLength);
bool MajorFormatsMeet(const KSDATARANGE* a, const KSDATARANGE* b);

// ---- the rest ----

// The empty resource list of a start request.
PRESOURCELIST NewEmptyResourceList();

}  // namespace sim::pc
