// Port-class: the audio driver library an adapter driver is built on. It owns the driver's functional
// device, serves plug and play and power for it, and turns each miniport the driver writes (a wave-cyclic
// or a topology miniport) into a kernel-streaming filter that user mode opens through a device interface:
// filters and pins from the miniport's descriptor, property and event requests routed to the miniport's
// handlers, and, for wave-cyclic pins, the data movement between the client and the stream's cyclic buffer.
//
// Orders port-class keeps:
// - IRP_MN_START_DEVICE goes down the stack first, then the driver's StartDevice runs.
// - IRP_MN_STOP_DEVICE and IRP_MN_REMOVE_DEVICE: every subdevice still registered is unregistered (its
//   interfaces disabled), the physical connections are dropped and the adapter's power management released,
//   then the request goes down. Removal first closes what is still open (pins stopped, streams released)
//   and, after the request, detaches and deletes the functional device.
// - IRP_MN_SURPRISE_REMOVAL disables every subdevice's interfaces, stops every pin and goes down; files
//   still open then get STATUS_DEVICE_DOES_NOT_EXIST for their requests.
// - A port releases its miniport when its subdevice is unregistered (or the device stopped or removed) and
//   no filter of it is open any more, which ends the reference cycle of port and miniport.
// - IRP_MN_SET_POWER (device power): on leaving D0 every miniport's IPowerNotify::PowerChangeNotify runs
//   first (in subdevice registration order), then IAdapterPowerManagement::PowerChangeState, then the
//   request goes down; on returning to D0 the request goes down first, then the adapter, then the miniports.
//   IRP_MN_QUERY_POWER asks IAdapterPowerManagement::QueryPowerChangeState. A transition to the state the
//   device is in tells nobody.
// - IRP_MN_QUERY_CAPABILITIES goes down, then IAdapterPowerManagement::QueryDeviceCapabilities adjusts it.
// - A pin's state moves one step at a time (STOP, ACQUIRE, PAUSE, RUN and back); a step the stream refuses
//   ends the walk there.
// - Property requests: the port's own sets first (KSPROPSETID_Pin on filters, KSPROPSETID_Connection on
//   pins), then the miniport's automation tables: the node's for a node request, else on a pin the pin's,
//   then the filter's. A set and id no table carries, or a verb the item's flags do not carry, is answered
//   STATUS_NOT_FOUND without calling the handler. Event requests find their items the same way.
// - Wave-cyclic pins take IOCTL_KS_WRITE_STREAM (render) or IOCTL_KS_READ_STREAM (capture) while paused
//   or running; a request waits until the queue has room or data (platform/portcls/wave_pin.cpp).
#pragma once

#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/io.h"
#include "platform/kernel/registry.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/portcls/pnp.h"
#include "platform/portcls/unknown.h"

// ---- class and interface identifiers ----

// {B4C90A32-5791-11D0-86F9-00A0C911B544}
inline constexpr CLSID CLSID_PortTopology = {
    0xB4C90A32, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// Our own identifiers from here on, except IID_IAdapterPowerManagement.
inline constexpr CLSID CLSID_PortWaveCyclic = {
    0x650577F1, 0x045C, 0x4F60, {0xB4, 0xFD, 0xE5, 0x4E, 0xE5, 0x12, 0x90, 0x72}};

inline constexpr IID IID_IMiniport = {
    0xC229B254, 0xC490, 0x412B, {0x81, 0xF4, 0xC0, 0x29, 0xD1, 0xAA, 0x87, 0x90}};
inline constexpr IID IID_IMiniportTopology = {
    0x19B390ED, 0x2D8E, 0x498B, {0x9D, 0x96, 0xA1, 0xD4, 0x53, 0x29, 0x7C, 0xD6}};
inline constexpr IID IID_IMiniportWaveCyclic = {
    0x402D5448, 0xF306, 0x4B5D, {0xB1, 0x55, 0x66, 0x63, 0x78, 0x19, 0x1E, 0xEE}};
inline constexpr IID IID_IMiniportWaveCyclicStream = {
    0x3937CAF1, 0x45F8, 0x42B9, {0xAD, 0x89, 0x72, 0xB5, 0x19, 0xCD, 0xD2, 0x61}};
inline constexpr IID IID_IDmaChannel = {
    0xD893B4D3, 0xB6AE, 0x404B, {0xBD, 0x8C, 0x3B, 0xFE, 0x80, 0x5A, 0x36, 0x3A}};
inline constexpr IID IID_IDrmAudioStream = {
    0xDCB8DE6B, 0x15ED, 0x44D4, {0x91, 0x4E, 0x42, 0x56, 0x22, 0xE6, 0x57, 0x22}};
inline constexpr IID IID_IPort = {
    0x92993245, 0xEC5B, 0x46FD, {0xB4, 0x6B, 0xD0, 0xF4, 0xAD, 0x83, 0xB8, 0xC3}};
inline constexpr IID IID_IPortTopology = {
    0x01E1DAEC, 0x7230, 0x4F87, {0x8D, 0x1E, 0x49, 0x49, 0xAE, 0x9A, 0xB8, 0x4D}};
inline constexpr IID IID_IPortWaveCyclic = {
    0x25FEAB12, 0x9853, 0x44A5, {0xA7, 0xC2, 0x9E, 0xD1, 0x85, 0x30, 0x14, 0xE3}};
inline constexpr IID IID_IPortEvents = {
    0x0D4A23D0, 0x8D5B, 0x49FA, {0xAC, 0xBA, 0x6B, 0x26, 0x22, 0x61, 0xDD, 0xCE}};
inline constexpr IID IID_IServiceSink = {
    0x6E3E2899, 0x92F3, 0x40C3, {0x99, 0x04, 0xE1, 0x5D, 0x7A, 0xC4, 0x10, 0x47}};
inline constexpr IID IID_IServiceGroup = {
    0x878938E9, 0x4E65, 0x4A15, {0xB2, 0x00, 0x14, 0x79, 0x3F, 0x48, 0xFE, 0x9A}};
inline constexpr IID IID_IPortClsVersion = {
    0x9EA48967, 0xD683, 0x4027, {0xA8, 0x90, 0x6F, 0xA5, 0x2F, 0xEE, 0x01, 0xBD}};
inline constexpr IID IID_IPowerNotify = {
    0x19365332, 0xE728, 0x4BA1, {0xB5, 0x20, 0x42, 0xE4, 0x08, 0xC4, 0x6C, 0x7B}};
inline constexpr IID IID_IUnregisterSubdevice = {
    0xB4DC5EF9, 0xC8DC, 0x4A8C, {0x96, 0x45, 0xF0, 0x73, 0x6A, 0x88, 0x01, 0xD2}};
inline constexpr IID IID_IUnregisterPhysicalConnection = {
    0x30F489AD, 0x147F, 0x4E5C, {0xAD, 0xA8, 0xA2, 0x68, 0xF6, 0xCC, 0xA9, 0x50}};
inline constexpr IID IID_IRegistryKey = {
    0x86F7BBDC, 0xFA2A, 0x4547, {0x8B, 0xB8, 0xAA, 0xB7, 0x21, 0xA4, 0xED, 0xBE}};
inline constexpr IID IID_IResourceList = {
    0xA2D95BF7, 0x6AAD, 0x4259, {0x9F, 0xE2, 0xEC, 0xE8, 0xB6, 0x41, 0xBD, 0x7F}};
// {793417D0-35FE-11D1-AD08-00A0C90AB1B0}
inline constexpr IID IID_IAdapterPowerManagement = {
    0x793417D0, 0x35FE, 0x11D1, {0xAD, 0x08, 0x00, 0xA0, 0xC9, 0x0A, 0xB1, 0xB0}};

// ---- sizes and limits ----

// Port-class's own part at the start of the functional device's extension; the driver's record follows.
inline constexpr ULONG PORT_CLASS_DEVICE_EXTENSION_SIZE = 64 * sizeof(ULONG_PTR);

// ---- automation tables: the property, method and event items of a filter, pin or node ----

struct PCPROPERTY_REQUEST;
struct PCMETHOD_REQUEST;
struct PCEVENT_REQUEST;
using PPCPROPERTY_REQUEST = PCPROPERTY_REQUEST*;
using PPCEVENT_REQUEST = PCEVENT_REQUEST*;
using PCPFNPROPERTY_HANDLER = NTSTATUS (*)(PPCPROPERTY_REQUEST PropertyRequest);
using PCPFNMETHOD_HANDLER = NTSTATUS (*)(PCMETHOD_REQUEST* MethodRequest);
using PCPFNEVENT_HANDLER = NTSTATUS (*)(PPCEVENT_REQUEST EventRequest);

// PCPROPERTY_ITEM.Flags and PCPROPERTY_REQUEST.Verb.
inline constexpr ULONG PCPROPERTY_ITEM_FLAG_GET = KSPROPERTY_TYPE_GET;
inline constexpr ULONG PCPROPERTY_ITEM_FLAG_SET = KSPROPERTY_TYPE_SET;
inline constexpr ULONG PCPROPERTY_ITEM_FLAG_BASICSUPPORT = KSPROPERTY_TYPE_BASICSUPPORT;

struct PCPROPERTY_ITEM {
  const GUID* Set;
  ULONG Id;
  ULONG Flags;
  PCPFNPROPERTY_HANDLER Handler;
};
using PPCPROPERTY_ITEM = PCPROPERTY_ITEM*;

struct PCMETHOD_ITEM {
  const GUID* Set;
  ULONG Id;
  ULONG Flags;
  PCPFNMETHOD_HANDLER Handler;
};

// PCEVENT_ITEM.Flags.
inline constexpr ULONG PCEVENT_ITEM_FLAG_ENABLE = 0x00000001;
inline constexpr ULONG PCEVENT_ITEM_FLAG_ONESHOT = 0x00000002;
inline constexpr ULONG PCEVENT_ITEM_FLAG_BASICSUPPORT = 0x00000004;

struct PCEVENT_ITEM {
  const GUID* Set;
  ULONG Id;
  ULONG Flags;
  PCPFNEVENT_HANDLER Handler;
};
using PPCEVENT_ITEM = PCEVENT_ITEM*;

// Item arrays are walked with the item sizes given here, which must be at least the records' sizes.
struct PCAUTOMATION_TABLE {
  ULONG PropertyItemSize;
  ULONG PropertyCount;
  const PCPROPERTY_ITEM* Properties;
  ULONG MethodItemSize;
  ULONG MethodCount;
  const PCMETHOD_ITEM* Methods;
  ULONG EventItemSize;
  ULONG EventCount;
  const PCEVENT_ITEM* Events;
  ULONG Reserved;
};
using PPCAUTOMATION_TABLE = PCAUTOMATION_TABLE*;

#define DEFINE_PCAUTOMATION_TABLE_PROP(name, properties) \
  const PCAUTOMATION_TABLE name = {                      \
      sizeof(PCPROPERTY_ITEM), ARRAYSIZE(properties), properties, 0, 0, nullptr, 0, 0, nullptr, 0}
#define DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(name, properties, events)           \
  const PCAUTOMATION_TABLE name = {                                              \
      sizeof(PCPROPERTY_ITEM), ARRAYSIZE(properties), properties, 0, 0, nullptr, \
      sizeof(PCEVENT_ITEM),    ARRAYSIZE(events),     events,     0}

struct PCPROPERTY_REQUEST {
  PUNKNOWN MajorTarget;  // the miniport (its IMiniportWaveCyclic or IMiniportTopology)
  PUNKNOWN MinorTarget;  // the stream of the pin the request came on (its IMiniportWaveCyclicStream), or null
  ULONG Node;            // ULONG_MAX for the filter or pin itself
  const PCPROPERTY_ITEM* PropertyItem;
  ULONG Verb;          // PCPROPERTY_ITEM_FLAG_GET, SET or BASICSUPPORT
  ULONG InstanceSize;  // bytes after the KSPROPERTY (or KSNODEPROPERTY) header
  PVOID Instance;      // null when InstanceSize is 0; for a channel request the first ULONG is the channel
  ULONG ValueSize;     // the client's value length; the handler sets the bytes it answers
  PVOID Value;         // null when the length is 0
  PIRP Irp;
};

// PCEVENT_REQUEST.Verb.
inline constexpr ULONG PCEVENT_VERB_NONE = 0;
inline constexpr ULONG PCEVENT_VERB_ADD = 1;
inline constexpr ULONG PCEVENT_VERB_REMOVE = 2;
inline constexpr ULONG PCEVENT_VERB_SUPPORT = 4;

struct PCEVENT_REQUEST {
  PUNKNOWN MajorTarget;
  PUNKNOWN MinorTarget;
  ULONG Node;
  const PCEVENT_ITEM* EventItem;
  PKSEVENT_ENTRY EventEntry;  // ADD: give it to IPortEvents::AddEventToEventList to keep it
  ULONG Verb;
  PIRP Irp;
};

// ---- filter descriptors ----

inline constexpr ULONG PCFILTER_NODE = KSFILTER_NODE;
using PCCONNECTION_DESCRIPTOR = KSTOPOLOGY_CONNECTION;
using PPCCONNECTION_DESCRIPTOR = PCCONNECTION_DESCRIPTOR*;

struct PCPIN_DESCRIPTOR {
  ULONG MaxGlobalInstanceCount;  // instances of this pin across every filter of the subdevice
  ULONG MaxFilterInstanceCount;
  ULONG MinFilterInstanceCount;
  const PCAUTOMATION_TABLE* AutomationTable;
  KSPIN_DESCRIPTOR KsPinDescriptor;
};
using PPCPIN_DESCRIPTOR = PCPIN_DESCRIPTOR*;

struct PCNODE_DESCRIPTOR {
  ULONG Flags;
  const PCAUTOMATION_TABLE* AutomationTable;
  const GUID* Type;
  const GUID* Name;
};
using PPCNODE_DESCRIPTOR = PCNODE_DESCRIPTOR*;

// Without categories a wave-cyclic filter is KSCATEGORY_AUDIO, RENDER and CAPTURE and a topology filter
// KSCATEGORY_AUDIO and TOPOLOGY.
struct PCFILTER_DESCRIPTOR {
  ULONG Version;  // 0
  const PCAUTOMATION_TABLE* AutomationTable;
  ULONG PinSize;  // sizeof(PCPIN_DESCRIPTOR) at least
  ULONG PinCount;
  const PCPIN_DESCRIPTOR* Pins;
  ULONG NodeSize;  // sizeof(PCNODE_DESCRIPTOR) at least
  ULONG NodeCount;
  const PCNODE_DESCRIPTOR* Nodes;
  ULONG ConnectionCount;
  const PCCONNECTION_DESCRIPTOR* Connections;
  ULONG CategoryCount;
  const GUID* Categories;
};
using PPCFILTER_DESCRIPTOR = PCFILTER_DESCRIPTOR*;

static_assert(sizeof(PCPROPERTY_ITEM) == 24);
static_assert(sizeof(PCEVENT_ITEM) == 24);
static_assert(sizeof(PCPIN_DESCRIPTOR) == 112);
static_assert(sizeof(PCNODE_DESCRIPTOR) == 32);

// ---- interfaces ----

struct IResourceList;
struct IPortTopology;
struct IPortWaveCyclic;
struct IServiceGroup;
struct IDmaChannel;
struct IMiniportWaveCyclicStream;
using PRESOURCELIST = IResourceList*;
using PPORTTOPOLOGY = IPortTopology*;
using PPORTWAVECYCLIC = IPortWaveCyclic*;
using PSERVICEGROUP = IServiceGroup*;
using PDMACHANNEL = IDmaChannel*;
using PMINIPORTWAVECYCLICSTREAM = IMiniportWaveCyclicStream*;

using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS*;
struct DMA_ADAPTER;
using PADAPTER_OBJECT = DMA_ADAPTER*;

// The resources the device was started with (none for an HD Audio function).
struct IResourceList : IUnknown {
  virtual ULONG NumberOfEntries() = 0;
  virtual ULONG NumberOfEntriesOfType(CM_RESOURCE_TYPE type) = 0;
  virtual PCM_RESOURCE_LIST TranslatedList() = 0;
  virtual PCM_RESOURCE_LIST UntranslatedList() = 0;
};

struct IMiniport : IUnknown {
  virtual NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* OutFilterDescriptor) = 0;
  // STATUS_NOT_IMPLEMENTED lets the port's default intersection apply.
  virtual NTSTATUS DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                         ULONG OutputBufferLength, PVOID ResultantFormat,
                                         PULONG ResultantFormatLength) = 0;
};
using PMINIPORT = IMiniport*;

struct IMiniportTopology : IMiniport {
  virtual NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) = 0;
};
using PMINIPORTTOPOLOGY = IMiniportTopology*;

struct IMiniportWaveCyclic : IMiniport {
  virtual NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVECYCLIC Port) = 0;
  // The stream comes back with a reference, and with it its DMA channel and, optionally, the service
  // group whose notifications make the port serve the stream.
  virtual NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                             ULONG Pin, BOOLEAN Capture, PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                             PSERVICEGROUP* ServiceGroup) = 0;
};
using PMINIPORTWAVECYCLIC = IMiniportWaveCyclic*;

struct IMiniportWaveCyclicStream : IUnknown {
  virtual NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) = 0;
  // Returns the interval in ms the stream notifies at; *FramingSize the bytes of one interval.
  virtual ULONG SetNotificationFreq(ULONG Interval, PULONG FramingSize) = 0;
  virtual NTSTATUS SetState(KSSTATE State) = 0;
  // The byte offset in the cyclic buffer the hardware plays (render) or records (capture) at.
  virtual NTSTATUS GetPosition(PULONG Position) = 0;
  virtual NTSTATUS NormalizePhysicalPosition(PLONGLONG PhysicalPosition) = 0;
  virtual void Silence(PVOID Buffer, ULONG ByteCount) = 0;
};

// The stream's cyclic buffer.
struct IDmaChannel : IUnknown {
  virtual NTSTATUS AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) = 0;
  virtual void FreeBuffer() = 0;
  virtual ULONG TransferCount() = 0;
  virtual ULONG MaximumBufferSize() = 0;
  virtual ULONG AllocatedBufferSize() = 0;
  virtual ULONG BufferSize() = 0;
  virtual void SetBufferSize(ULONG BufferSize) = 0;
  virtual PVOID SystemAddress() = 0;
  virtual PHYSICAL_ADDRESS PhysicalAddress() = 0;
  virtual PADAPTER_OBJECT GetAdapterObject() = 0;
  virtual void CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) = 0;
  virtual void CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) = 0;
};

struct DRMRIGHTS {
  BOOL CopyProtect;
  ULONG Reserved;
  BOOL DigitalOutputDisable;
};
using PCDRMRIGHTS = const DRMRIGHTS*;

struct IDrmAudioStream : IUnknown {
  virtual NTSTATUS SetContentId(ULONG ContentId, PCDRMRIGHTS DrmRights) = 0;
};
using PDRMAUDIOSTREAM = IDrmAudioStream*;

struct IPort : IUnknown {
  // Binds the miniport: queries it for the port's miniport interface, calls its Init and GetDescription and
  // checks the descriptor (PcValidateFilterDescriptor); a refused descriptor gives STATUS_INVALID_PARAMETER
  // and the reason in the debug log. A second Init: STATUS_INVALID_DEVICE_REQUEST.
  virtual NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport,
                        PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) = 0;
};
using PPORT = IPort*;

struct IPortTopology : IPort {};

struct IPortWaveCyclic : IPort {
  // The miniport's interrupt or timer: serves the streams of the service group now (at DISPATCH_LEVEL) or
  // from a DPC (below it).
  virtual void Notify(PSERVICEGROUP ServiceGroup) = 0;
};

// Every port answers IPortEvents.
struct IPortEvents : IUnknown {
  // Keeps an enabled event (from PCEVENT_REQUEST.EventEntry of an ADD) until the client disables it.
  virtual void AddEventToEventList(PKSEVENT_ENTRY EventEntry) = 0;
  // Signals every kept event of that set and id, on that pin and node when the flags say so. Up to
  // DISPATCH_LEVEL.
  virtual void GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                                 ULONG NodeId) = 0;
};
using PPORTEVENTS = IPortEvents*;

struct IServiceSink : IUnknown {
  virtual void RequestService() = 0;
};
using PSERVICESINK = IServiceSink*;

// Members are called in the order they were added, at DISPATCH_LEVEL, and must not add or remove members
// from RequestService.
struct IServiceGroup : IServiceSink {
  virtual NTSTATUS AddMember(PSERVICESINK ServiceSink) = 0;
  virtual void RemoveMember(PSERVICESINK ServiceSink) = 0;
};

struct IPortClsVersion : IUnknown {
  virtual DWORD GetVersion() = 0;
};
using PPORTCLSVERSION = IPortClsVersion*;

struct IAdapterPowerManagement : IUnknown {
  virtual void PowerChangeState(POWER_STATE NewState) = 0;
  virtual NTSTATUS QueryPowerChangeState(POWER_STATE NewStateQuery) = 0;
  virtual NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES PowerDeviceCaps) = 0;
};
using PADAPTERPOWERMANAGEMENT = IAdapterPowerManagement*;

struct IPowerNotify : IUnknown {
  virtual void PowerChangeNotify(POWER_STATE PowerState) = 0;
};
using PPOWERNOTIFY = IPowerNotify*;

// Answered by every port.
struct IUnregisterSubdevice : IUnknown {
  // `Unknown` names the subdevice's port (any of its interfaces). Not registered: STATUS_NOT_FOUND.
  virtual NTSTATUS UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) = 0;
};
using PUNREGISTERSUBDEVICE = IUnregisterSubdevice*;

struct IUnregisterPhysicalConnection : IUnknown {
  // Not registered: STATUS_NOT_FOUND.
  virtual NTSTATUS UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                                ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin) = 0;
};
using PUNREGISTERPHYSICALCONNECTION = IUnregisterPhysicalConnection*;

// A registry key; the calls are those of platform/kernel/registry.h on its handle, with their statuses
// (KEY_VALUE_PARTIAL_INFORMATION: a 12-byte header; a buffer below it STATUS_BUFFER_TOO_SMALL, one that
// holds the header but not the data STATUS_BUFFER_OVERFLOW; a missing value STATUS_OBJECT_NAME_NOT_FOUND).
// Value names compare without regard to case. Passive level only.
struct IRegistryKey : IUnknown {
  virtual NTSTATUS QueryValueKey(PUNICODE_STRING ValueName,
                                 KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                 PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) = 0;
  virtual NTSTATUS SetValueKey(PUNICODE_STRING ValueName, ULONG Type, PVOID Data, ULONG DataSize) = 0;
  // Opens or creates a subkey (REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY in *Disposition).
  virtual NTSTATUS NewSubKey(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown, ACCESS_MASK DesiredAccess,
                             PUNICODE_STRING SubKeyName, ULONG CreateOptions, PULONG Disposition) = 0;
};
using PREGISTRYKEY = IRegistryKey*;

// PcNewRegistryKey's key types.
enum { GeneralRegistryKey = 0, DeviceRegistryKey = 1, DriverRegistryKey = 2, HwProfileRegistryKey = 3 };

// ---- functions ----

using PCPFNSTARTDEVICE = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);

// Keeps AddDevice and points IRP_MJ_CREATE, CLOSE, CLEANUP, DEVICE_CONTROL, PNP, POWER and SYSTEM_CONTROL at
// PcDispatchIrp; the driver may then replace some and pass what it does not serve on to PcDispatchIrp.
NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                   PDRIVER_ADD_DEVICE AddDevice);
// Creates the functional device with an extension of DeviceExtensionSize bytes (0: only port-class's part;
// below PORT_CLASS_DEVICE_EXTENSION_SIZE: STATUS_INVALID_PARAMETER), port-class's part first, and attaches
// it to the physical device's stack. MaxObjects (1 at least) bounds the subdevices.
NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize);
// Port-class's handling of every request of its devices (see the orders at the top of this file).
NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// CLSID_PortWaveCyclic or CLSID_PortTopology; anything else STATUS_INVALID_PARAMETER. The port answers
// IPortClsVersion.
NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId);
NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown);

// Makes an initialised port a subdevice named `Name`: a filter user mode opens through KS device interfaces
// of each of its categories with `Name` as the reference string. The subdevice table holds a reference to
// the port. Errors: not a port-class device or port (STATUS_INVALID_PARAMETER), a port not initialised
// (STATUS_INVALID_DEVICE_REQUEST), every slot taken (STATUS_INSUFFICIENT_RESOURCES), the name or the port
// registered already (STATUS_OBJECT_NAME_COLLISION).
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PCWSTR Name, PUNKNOWN Unknown);
// Records that a pin of one subdevice is wired to a pin of another. Both must be registered subdevices of
// the device with pins of those numbers (else STATUS_INVALID_PARAMETER); the same connection twice:
// STATUS_OBJECT_NAME_COLLISION.
NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin);
// Keeps the adapter's IAdapterPowerManagement (replacing an earlier one) for the device's power requests.
NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID pvContext1);
// Reads a property of the device's physical device: DevicePropertyHardwareID as REG_MULTI_SZ. A buffer too
// small: STATUS_BUFFER_TOO_SMALL with the size needed in *ResultLength; another property:
// STATUS_INVALID_PARAMETER_2.
NTSTATUS PcGetDeviceProperty(PVOID DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength);
// Sends the IRP to the device below the functional device and waits for it; the caller keeps the IRP. An IRP
// not yet sent anywhere goes with the next stack location as the caller filled it; one being served goes
// with a copy of the current location. Passive level only.
NTSTATUS PcForwardIrpSynchronous(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// DriverRegistryKey and DeviceRegistryKey: the keys of the device (DeviceObject, the functional device);
// GeneralRegistryKey: the key ObjectAttributes names, opened or created. Passive level only.
NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                          ACCESS_MASK DesiredAccess, PVOID DeviceObject, PVOID SubDevice,
                          POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions, PULONG Disposition);

// ---- what tests and tools read and set ----

namespace sim {

// What IPortClsVersion::GetVersion answers from now on; 16, the simulated system's, until set.
void SetPortClsVersion(DWORD version);

// Checks what IPort::Init checks: sizes of the pin, node and automation records, every count with its
// array, pin data flows and communications, data ranges of 64 bytes at least, items with a set and a
// handler, and connections whose nodes and pins exist. On refusal returns STATUS_INVALID_PARAMETER and the
// reason in *reason (may be null).
NTSTATUS PcValidateFilterDescriptor(const PCFILTER_DESCRIPTOR* descriptor, std::string* reason);

struct PcSubdeviceInfo {
  std::u16string name;
  PUNKNOWN port;  // no reference
  std::vector<GUID> categories;
  std::vector<std::u16string> symbolicLinks;  // one per category
};
// The subdevices of a port-class device in registration order (empty for any other device).
std::vector<PcSubdeviceInfo> PcSubdevices(PDEVICE_OBJECT functionalDevice);

struct PcPhysicalConnection {
  std::u16string fromSubdevice;
  ULONG fromPin;
  std::u16string toSubdevice;
  ULONG toPin;
};
std::vector<PcPhysicalConnection> PcPhysicalConnections(PDEVICE_OBJECT functionalDevice);

// The device power state port-class last set (D0 once started).
DEVICE_POWER_STATE PcDevicePowerState(PDEVICE_OBJECT functionalDevice);

// Every GenerateEventList call of every port, in order, with the number of enabled events it signalled.
struct PcRaisedEvent {
  PUNKNOWN port;  // no reference
  GUID set;
  ULONG id;
  bool pinEvent;
  ULONG pinId;
  bool nodeEvent;
  ULONG nodeId;
  ULONG signalled;
};
std::vector<PcRaisedEvent> PcRaisedEvents();
void PcClearRaisedEvents();

}  // namespace sim
