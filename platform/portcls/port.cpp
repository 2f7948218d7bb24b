// The wave-cyclic and topology ports: binding a miniport, checking its descriptor, the events a port keeps.

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/base/fault.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/interlocked.h"
#include "platform/portcls/portcls_internal.h"

namespace sim::pc {
namespace {

// One value for all ports: a change through SetPortClsVersion also shows in ports that already
// exist.
std::atomic<DWORD> g_version{16};

// Guards g_raised, the log shared by all ports. It grows with each GenerateEventList call that
// gets past the IRQL check, until PcClearRaisedEvents empties it.
std::mutex g_raisedLock;
std::vector<PcRaisedEvent> g_raised;

// Adds the wave-cyclic interface to PortBase, which does the shared work: Init forwards to
// InitPort, and InitPort calls back into BindMiniport for the part that depends on the kind of
// miniport.
class WaveCyclicPort final : public PortBase, public IPortWaveCyclic {
 public:
  DECLARE_STD_UNKNOWN()
  WaveCyclicPort() : PortBase(Kind::WaveCyclic) {}

  NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                PRESOURCELIST ResourceList) override {
    return InitPort(DeviceObject, Irp, UnknownMiniport, UnknownAdapter, ResourceList);
  }
  void Notify(PSERVICEGROUP ServiceGroup) override {
    if (ServiceGroup) ServiceGroup->RequestService();
  }
  PUNKNOWN PortInterface() override { return static_cast<IPortWaveCyclic*>(this); }

 protected:
  // On success the reference from QueryInterface passes to the caller through *miniport.
  // *majorTarget is the same object without a reference of its own, so it is valid only as long as
  // the miniport is held. On failure nothing is handed out.
  NTSTATUS BindMiniport(PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter, PRESOURCELIST resourceList,
                        PMINIPORT* miniport, PUNKNOWN* majorTarget) override {
    PMINIPORTWAVECYCLIC wave = nullptr;
    NTSTATUS status = unknownMiniport->QueryInterface(IID_IMiniportWaveCyclic, (PVOID*)&wave);
    if (!NT_SUCCESS(status)) return status;
    if (!wave) return STATUS_INVALID_PARAMETER;
    // The miniport receives this port while InitPort is still running, so miniport_, descriptor_
    // and device_ are not set yet when it calls back.
    status = wave->Init(unknownAdapter, resourceList, this);
    if (!NT_SUCCESS(status)) {
      // The interface was already obtained, so its reference has to be given back when the
      // miniport's Init fails.
      wave->Release();
      return status;
    }
    *miniport = wave;
    *majorTarget = wave;
    return STATUS_SUCCESS;
  }
};

NTSTATUS WaveCyclicPort::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  // The cast selects the base whose method table the caller expects; with several interface bases,
  // a plain this could point at the wrong one. Identifiers not matched here go on to QueryCommon.
  if (IsEqualGUID(iid, IID_IPort) || IsEqualGUID(iid, IID_IPortWaveCyclic))
    return PcAnswerInterface(static_cast<IPortWaveCyclic*>(this), object);
  return QueryCommon(iid, object);
}

// The topology counterpart of WaveCyclicPort, with the same split between InitPort and
// BindMiniport and the same reference rules, but without a Notify.
class TopologyPort final : public PortBase, public IPortTopology {
 public:
  DECLARE_STD_UNKNOWN()
  TopologyPort() : PortBase(Kind::Topology) {}

  NTSTATUS Init(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                PRESOURCELIST ResourceList) override {
    return InitPort(DeviceObject, Irp, UnknownMiniport, UnknownAdapter, ResourceList);
  }
  PUNKNOWN PortInterface() override { return static_cast<IPortTopology*>(this); }

 protected:
  NTSTATUS BindMiniport(PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter, PRESOURCELIST resourceList,
                        PMINIPORT* miniport, PUNKNOWN* majorTarget) override {
    PMINIPORTTOPOLOGY topology = nullptr;
    NTSTATUS status = unknownMiniport->QueryInterface(IID_IMiniportTopology, (PVOID*)&topology);
    if (!NT_SUCCESS(status)) return status;
    if (!topology) return STATUS_INVALID_PARAMETER;
    // As with the wave port, the miniport is called before InitPort has stored anything in this
    // port.
    status = topology->Init(unknownAdapter, resourceList, this);
    if (!NT_SUCCESS(status)) {
      topology->Release();
      return status;
    }
    *miniport = topology;
    *majorTarget = topology;
    return STATUS_SUCCESS;
  }
};

NTSTATUS TopologyPort::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IPort) || IsEqualGUID(iid, IID_IPortTopology))
    return PcAnswerInterface(static_cast<IPortTopology*>(this), object);
  return QueryCommon(iid, object);
}

// ---- descriptor checks ----

class DescriptorCheck {
 public:
  explicit DescriptorCheck(std::string* reason) : reason_(reason) {}

  NTSTATUS Run(const PCFILTER_DESCRIPTOR* d) {
    if (!d) return Refuse("no filter descriptor");
    if (d->Version != 0) return Refuse("descriptor version " + std::to_string(d->Version));
    if (!Table(d->AutomationTable, "the filter")) return STATUS_INVALID_PARAMETER;
    // An empty table needs neither a pointer nor a size. Entries may be larger than
    // PCPIN_DESCRIPTOR, since a miniport can append fields of its own, but not smaller, because
    // Pin reads the whole structure.
    if (d->PinCount && (!d->Pins || d->PinSize < sizeof(PCPIN_DESCRIPTOR)))
      return Refuse("pin table missing or pin size " + std::to_string(d->PinSize));
    if (d->NodeCount && (!d->Nodes || d->NodeSize < sizeof(PCNODE_DESCRIPTOR)))
      return Refuse("node table missing or node size " + std::to_string(d->NodeSize));
    if (d->ConnectionCount && !d->Connections) return Refuse("connection table missing");
    if (d->CategoryCount && !d->Categories) return Refuse("category table missing");
    for (ULONG i = 0; i < d->PinCount; ++i) {
      // Steps by the declared entry size, not by sizeof: with a PinSize of 200, pin 3 starts at
      // byte 600. Ordinary array indexing would land inside an entry whenever the miniport uses
      // larger ones.
      if (!Pin(*reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const BYTE*>(d->Pins) +
                                                          i * d->PinSize),
               i))
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < d->NodeCount; ++i) {
      auto* node = reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const BYTE*>(d->Nodes) +
                                                              i * d->NodeSize);
      if (!Table(node->AutomationTable, "node " + std::to_string(i))) return STATUS_INVALID_PARAMETER;
    }
    // Connections come last and are checked against PinCount and NodeCount. Their entries have no
    // declared size, so plain indexing is right here.
    for (ULONG i = 0; i < d->ConnectionCount; ++i) {
      const PCCONNECTION_DESCRIPTOR& c = d->Connections[i];
      if (!End(c.FromNode, c.FromNodePin, d, i, "from") || !End(c.ToNode, c.ToNodePin, d, i, "to"))
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
  }

 private:
  // Always returns a failure status, which is non-zero. The bool helpers rely on that:
  // !Refuse(...) stores the reason and yields false in one expression.
  NTSTATUS Refuse(const std::string& what) {
    if (reason_) *reason_ = what;
    return STATUS_INVALID_PARAMETER;
  }

  // An automation table is optional, so null passes. The owner text, such as "node 2", only serves
  // to say in the reason where the defect lies.
  bool Table(const PCAUTOMATION_TABLE* t, const std::string& owner) {
    if (!t) return true;
    if (t->PropertyCount && (!t->Properties || t->PropertyItemSize < sizeof(PCPROPERTY_ITEM)))
      return !Refuse(owner + ": property items missing or item size " + std::to_string(t->PropertyItemSize));
    if (t->MethodCount && (!t->Methods || t->MethodItemSize < sizeof(PCMETHOD_ITEM)))
      return !Refuse(owner + ": method items missing or item size " + std::to_string(t->MethodItemSize));
    if (t->EventCount && (!t->Events || t->EventItemSize < sizeof(PCEVENT_ITEM)))
      return !Refuse(owner + ": event items missing or item size " + std::to_string(t->EventItemSize));
    for (ULONG i = 0; i < t->PropertyCount; ++i) {
      auto* item = reinterpret_cast<const PCPROPERTY_ITEM*>(reinterpret_cast<const BYTE*>(t->Properties) +
                                                            i * t->PropertyItemSize);
      // A property item with no flags offers no operation and may therefore lack a handler; once a
      // flag is set, the handler is required. Event items below need one in any case.
      if (!item->Set || (item->Flags && !item->Handler))
        return !Refuse(owner + ": property item " + std::to_string(i) + " without a set or handler");
    }
    for (ULONG i = 0; i < t->EventCount; ++i) {
      auto* item = reinterpret_cast<const PCEVENT_ITEM*>(reinterpret_cast<const BYTE*>(t->Events) +
                                                         i * t->EventItemSize);
      if (!item->Set || !item->Handler)
        return !Refuse(owner + ": event item " + std::to_string(i) + " without a set or handler");
    }
    return true;
  }

  bool Pin(const PCPIN_DESCRIPTOR& p, ULONG index) {
    const std::string owner = "pin " + std::to_string(index);
    const KSPIN_DESCRIPTOR& k = p.KsPinDescriptor;
    if (!Table(p.AutomationTable, owner)) return false;
    if (k.DataFlow != KSPIN_DATAFLOW_IN && k.DataFlow != KSPIN_DATAFLOW_OUT)
      return !Refuse(owner + ": data flow " + std::to_string(k.DataFlow));
    // The cast turns a negative value into a very large one, so a single comparison covers both
    // ends of the range: -1 becomes 0xFFFFFFFF and is refused.
    if (static_cast<ULONG>(k.Communication) > KSPIN_COMMUNICATION_BRIDGE)
      return !Refuse(owner + ": communication " + std::to_string(k.Communication));
    if ((k.InterfacesCount && !k.Interfaces) || (k.MediumsCount && !k.Mediums))
      return !Refuse(owner + ": interface or medium table missing");
    if (k.DataRangesCount && !k.DataRanges) return !Refuse(owner + ": data range table missing");
    for (ULONG r = 0; r < k.DataRangesCount; ++r) {
      // DataRanges is an array of pointers, so each element can be null on its own. FormatSize is
      // the size the range states for itself and must cover at least the common header.
      if (!k.DataRanges[r] || k.DataRanges[r]->FormatSize < sizeof(KSDATARANGE))
        return !Refuse(owner + ": data range " + std::to_string(r) + " missing or shorter than 64 bytes");
    }
    return true;
  }

  // Checks one end of a connection. With a PinCount of 4, filter pins 0 to 3 pass, and pin 4 at
  // the start of the first connection is refused as "connection 0 from filter pin 4 of 4". For an
  // end on a node, only the node number is compared.
  bool End(ULONG node, ULONG pin, const PCFILTER_DESCRIPTOR* d, ULONG index, const char* side) {
    const std::string where = "connection " + std::to_string(index) + " " + side + " ";
    // PCFILTER_NODE marks the filter itself and is no index into the node table, so it has to be
    // recognised before the comparison with NodeCount.
    if (node == PCFILTER_NODE) {
      if (pin >= d->PinCount)
        return !Refuse(where + "filter pin " + std::to_string(pin) + " of " + std::to_string(d->PinCount));
      return true;
    }
    if (node >= d->NodeCount)
      return !Refuse(where + "node " + std::to_string(node) + " of " + std::to_string(d->NodeCount));
    return true;
  }

  std::string* reason_;
};

}  // namespace

// Recovers the port object behind an interface pointer, or null when the object is not one of
// these ports. The query adds a reference, which the caller has to release.
PortBase* PortFromUnknown(PUNKNOWN unknown) {
  if (!unknown) return nullptr;
  PVOID port = nullptr;
  if (!NT_SUCCESS(unknown->QueryInterface(IID_PcPortPrivate, &port))) return nullptr;
  return static_cast<PortBase*>(port);
}

PortBase::PortBase(Kind kind) : CUnknown(nullptr), kind_(kind) { KeInitializeSpinLock(&eventLock_); }

// Event entries must have been dropped before the last release. device_ is set only by a
// successful InitPort, and leaving the device's list under its lock keeps others from finding a
// destroyed port there. miniport_ is already null if ReleaseChildrenNow ran earlier.
PortBase::~PortBase() {
  if (events_) ReportFault("portcls", "a port destroyed with enabled events left");
  if (device_) {
    std::lock_guard<std::mutex> guard(device_->lock);
    std::erase(device_->ports, this);
  }
  if (miniport_) miniport_->Release();
}

NTSTATUS PortBase::QueryCommon(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IPortEvents)) return PcAnswerInterface(static_cast<IPortEvents*>(this), object);
  if (IsEqualGUID(iid, IID_IPortClsVersion))
    return PcAnswerInterface(static_cast<IPortClsVersion*>(this), object);
  if (IsEqualGUID(iid, IID_IUnregisterSubdevice))
    return PcAnswerInterface(static_cast<IUnregisterSubdevice*>(this), object);
  if (IsEqualGUID(iid, IID_IUnregisterPhysicalConnection))
    return PcAnswerInterface(static_cast<IUnregisterPhysicalConnection*>(this), object);
  if (IsEqualGUID(iid, IID_PcPortPrivate)) {
    // Here this is a PortBase pointer, and PortFromUnknown casts the untyped result back to
    // exactly that type. Storing any other base would make that cast yield a wrong address.
    NonDelegatingAddRef();
    *object = this;
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Binds the miniport, fetches and checks its descriptor, and only then stores anything in the
// port. After a failure the port is still unbound, so Init may be called again; after a success,
// or once the children were dropped, it is refused.
NTSTATUS PortBase::InitPort(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN unknownMiniport,
                            PUNKNOWN unknownAdapter, PRESOURCELIST resourceList) {
  if (!CheckIrql(PASSIVE_LEVEL, "IPort::Init")) return STATUS_INVALID_DEVICE_STATE;
  if (miniport_ || childrenDropped_) return STATUS_INVALID_DEVICE_REQUEST;
  Device* device = DeviceOf(deviceObject);
  if (!device || !unknownMiniport) return STATUS_INVALID_PARAMETER;

  PMINIPORT miniport = nullptr;
  PUNKNOWN majorTarget = nullptr;
  NTSTATUS status = BindMiniport(unknownMiniport, unknownAdapter, resourceList, &miniport, &majorTarget);
  if (!NT_SUCCESS(status)) return status;
  PPCFILTER_DESCRIPTOR descriptor = nullptr;
  status = miniport->GetDescription(&descriptor);
  if (NT_SUCCESS(status)) {
    std::string reason;
    status = PcValidateFilterDescriptor(descriptor, &reason);
    if (!NT_SUCCESS(status)) DbgPrint("PortCls: filter descriptor refused: %s\n", reason.c_str());
  }
  // Covers both a failed GetDescription and a refused descriptor. BindMiniport handed over a
  // reference that no member holds yet, so it is released here.
  if (!NT_SUCCESS(status)) {
    miniport->Release();
    return status;
  }
  // The port keeps the miniport's own descriptor, not a copy, and therefore has to forget it when
  // the miniport is released.
  descriptor_ = descriptor;
  // One counter per pin, indexed by pin number and starting at zero.
  globalInstances_.assign(descriptor->PinCount, 0);
  majorTarget_ = majorTarget;
  device_ = device;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    device->ports.push_back(this);
  }
  miniport_ = miniport;
  return STATUS_SUCCESS;
}

void PortBase::FilterOpened() {
  std::lock_guard<std::mutex> guard(childLock_);
  ++openFilters_;
}

// The second half of a deferred release. With two filters open, DropChildren only sets its flag;
// the first close brings the count to 1, the second to 0, and that one releases the miniport.
void PortBase::FilterClosed() {
  bool release;
  {
    std::lock_guard<std::mutex> guard(childLock_);
    release = --openFilters_ == 0 && childrenDropped_;
  }
  // Called after the guard's scope has ended, because ReleaseChildrenNow takes childLock_ itself
  // and may end with the destruction of this port.
  if (release) ReleaseChildrenNow();
}

// Breaks the reference cycle between port and miniport. The flag makes later calls do nothing, and
// also stops InitPort from binding a new miniport. With filters still open, the release is left to
// the last FilterClosed.
void PortBase::DropChildren() {
  bool release;
  {
    std::lock_guard<std::mutex> guard(childLock_);
    if (childrenDropped_) return;
    childrenDropped_ = true;
    release = openFilters_ == 0;
  }
  if (release) ReleaseChildrenNow();
}

void PortBase::ReleaseChildrenNow() {
  // The miniport's release may release the last reference to this port: nothing may follow it here.
  PMINIPORT miniport;
  {
    std::lock_guard<std::mutex> guard(childLock_);
    // Taking the pointer out under the lock ensures that it is released once, and that the
    // destructor finds null. The release itself happens outside the lock, since the lock is part
    // of the port that may vanish.
    miniport = std::exchange(miniport_, nullptr);
    majorTarget_ = nullptr;
    descriptor_ = nullptr;
  }
  if (miniport) miniport->Release();
}

DWORD PortBase::GetVersion() { return g_version.load(); }

// ---- events ----

void PortBase::TakeEventEntry(PKSEVENT_ENTRY entry) {
  KIRQL irql;
  KeAcquireSpinLock(&eventLock_, &irql);
  // New entries go to the front and are not signalled yet: GenerateEventList passes over them
  // until AddEventToEventList sets Listed.
  entry->Next = events_;
  events_ = entry;
  KeReleaseSpinLock(&eventLock_, irql);
}

bool PortBase::DropEventEntry(PKSEVENT_ENTRY entry) {
  KIRQL irql;
  KeAcquireSpinLock(&eventLock_, &irql);
  bool found = false;
  // link points at the pointer that leads to the current entry, so the head needs no special case.
  // In A, B, C, dropping B makes A's Next point to C; dropping A changes events_ itself. The entry
  // is unlinked but not freed, and a second drop of it returns false.
  for (PKSEVENT_ENTRY* link = &events_; *link; link = &(*link)->Next) {
    if (*link == entry) {
      *link = entry->Next;
      found = true;
      break;
    }
  }
  KeReleaseSpinLock(&eventLock_, irql);
  return found;
}

// A null clientData matches any entry of the file, which allows a caller to find and drop a file's
// entries one after another. The entry found stays linked.
PKSEVENT_ENTRY PortBase::FindEventEntry(PFILE_OBJECT file, const KSEVENTDATA* clientData) {
  KIRQL irql;
  KeAcquireSpinLock(&eventLock_, &irql);
  PKSEVENT_ENTRY found = nullptr;
  for (PKSEVENT_ENTRY entry = events_; entry; entry = entry->Next) {
    if (entry->FileObject == file && (!clientData || entry->ClientEventData == clientData)) {
      found = entry;
      break;
    }
  }
  KeReleaseSpinLock(&eventLock_, irql);
  return found;
}

void PortBase::AddEventToEventList(PKSEVENT_ENTRY EventEntry) {
  KIRQL irql;
  KeAcquireSpinLock(&eventLock_, &irql);
  bool owned = false;
  // Compares addresses only, so a foreign pointer is never dereferenced. The entry is already
  // linked by TakeEventEntry; what this call adds is the Listed mark.
  for (PKSEVENT_ENTRY entry = events_; entry; entry = entry->Next) owned |= entry == EventEntry;
  if (owned) EventEntry->Listed = TRUE;
  KeReleaseSpinLock(&eventLock_, irql);
  if (!owned) ReportFault("portcls", "AddEventToEventList with an entry this port did not hand out");
}

void PortBase::GenerateEventList(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                                 ULONG NodeId) {
  if (!CheckIrql(DISPATCH_LEVEL, "IPortEvents::GenerateEventList")) return;
  ULONG signalled = 0;
  KIRQL irql;
  KeAcquireSpinLock(&eventLock_, &irql);
  for (PKSEVENT_ENTRY entry = events_; entry; entry = entry->Next) {
    // A null Set matches every event set, and the pin and node numbers count only when their flag
    // is given. With PinEvent true, PinId 2 and NodeEvent false, an entry for pin 2 is signalled
    // whatever its node.
    if (!entry->Listed || entry->EventId != EventId || (Set && !IsEqualGUID(entry->Set, *Set))) continue;
    if ((PinEvent && entry->PinId != PinId) || (NodeEvent && entry->NodeId != NodeId)) continue;
    if (entry->NotificationType == KSEVENTF_EVENT_HANDLE)
      KeSetEvent(static_cast<PKEVENT>(entry->Object), IO_NO_INCREMENT, FALSE);
    else
      KeReleaseSemaphore(static_cast<PKSEMAPHORE>(entry->Object), IO_NO_INCREMENT, entry->SemaphoreAdjustment,
                         FALSE);
    // A one-shot entry goes quiet after its first signal but stays linked, so it still has to be
    // dropped with DropEventEntry.
    if (entry->Flags & KSEVENT_TYPE_ONESHOT) entry->Listed = FALSE;
    ++signalled;
  }
  KeReleaseSpinLock(&eventLock_, irql);
  // The call is recorded even if no entry matched, with a count of 0. The spin lock is released
  // first, so the two locks are never held together.
  std::lock_guard<std::mutex> guard(g_raisedLock);
  g_raised.push_back(PcRaisedEvent{PortInterface(), Set ? *Set : GUID_NULL, EventId, PinEvent != 0, PinId,
                                   NodeEvent != 0, NodeId, signalled});
}

}  // namespace sim::pc

using namespace sim::pc;

NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId) {
  if (!OutPort) return STATUS_INVALID_PARAMETER;
  *OutPort = nullptr;
  // Two pointers to one object: port serves for the allocation check, answer is the interface to
  // return. Converting a null pointer to a base class gives null again, so the test below catches
  // a failed allocation of either kind.
  PortBase* port = nullptr;
  PPORT answer = nullptr;
  if (IsEqualGUID(ClassId, CLSID_PortWaveCyclic)) {
    auto* wave = new (NonPagedPool, kTagPort) WaveCyclicPort();
    port = wave;
    answer = wave;
  } else if (IsEqualGUID(ClassId, CLSID_PortTopology)) {
    auto* topology = new (NonPagedPool, kTagPort) TopologyPort();
    port = topology;
    answer = topology;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  if (!port) return STATUS_INSUFFICIENT_RESOURCES;
  // This is the caller's reference, and releasing it is the caller's duty.
  answer->AddRef();
  *OutPort = answer;
  return STATUS_SUCCESS;
}

namespace sim {

void SetPortClsVersion(DWORD version) { g_version.store(version); }

NTSTATUS PcValidateFilterDescriptor(const PCFILTER_DESCRIPTOR* descriptor, std::string* reason) {
  return DescriptorCheck(reason).Run(descriptor);
}

// Returns a copy made under the lock, so the caller can go through it while ports keep adding
// records.
std::vector<PcRaisedEvent> PcRaisedEvents() {
  std::lock_guard<std::mutex> guard(g_raisedLock);
  return g_raised;
}

void PcClearRaisedEvents() {
  std::lock_guard<std::mutex> guard(g_raisedLock);
  g_raised.clear();
}

}  // namespace sim
