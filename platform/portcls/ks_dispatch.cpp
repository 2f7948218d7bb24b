// Opened filters and pins: creation, property and event requests, streaming requests, cleanup and close.
//
// Requests from user mode are never trusted: every length is checked before a record is read, records are
// copied into pool before a handler sees them, and what a handler answers is copied back within the
// client's lengths.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/base/fault.h"
#include "platform/base/wstring.h"
#include "platform/kernel/device_changes.h"
#include "platform/kernel/interlocked.h"
#include "platform/portcls/portcls_internal.h"

namespace sim::pc {
namespace {

// Stands for "no node" in requests addressed to the filter or pin itself, and for "no pin" in a
// filter's event entries. A client cannot pass it off as a node, since node ids are checked
// against NodeCount first.
constexpr ULONG kNoNode = 0xFFFFFFFF;

// Ends the request and hands back the same status for the dispatch routine to return. An error
// reports 0 bytes, but STATUS_BUFFER_OVERFLOW is only a warning, so a size query keeps its
// Information and the client learns the size. The IRP must not be touched after this call.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = NT_ERROR(status) ? 0 : information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The file's record with a reference for the caller (ReleaseFile), or null.
FileContext* FindFile(Device* device, PFILE_OBJECT file) {
  // The reference is taken under the same lock that DispatchClose holds to erase the record, so a
  // record found here cannot be freed before the caller has its count.
  std::lock_guard<std::mutex> guard(device->lock);
  auto it = device->files.find(file);
  if (it == device->files.end()) return nullptr;
  InterlockedIncrement(&it->second->references);
  return it->second;
}

// The last reference tears the record down. A pin's record also holds one on its filter's record,
// so the call recurses one level for pins. The port is read out before the pool block is freed,
// and is released last.
void ReleaseFile(FileContext* context) {
  if (InterlockedDecrement(&context->references) != 0) return;
  if (context->pin) context->pin->Release();
  if (context->filter) ReleaseFile(context->filter);
  PortBase* port = context->port;
  PoolDelete(context, kTagFile);
  port->ReleasePort();
}

const PCPIN_DESCRIPTOR& PinOf(const PCFILTER_DESCRIPTOR* d, ULONG pin) {
  // Steps by the descriptor's own PinSize and not by sizeof, since a miniport may append fields to
  // its records. With a PinSize of 96, pin 2 starts 192 bytes in. The pin must already be known to
  // be below PinCount.
  return *reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const BYTE*>(d->Pins) +
                                                    pin * d->PinSize);
}

const PCNODE_DESCRIPTOR& NodeOf(const PCFILTER_DESCRIPTOR* d, ULONG node) {
  // The same stride rule as PinOf, with NodeSize. Callers check the node against NodeCount first.
  return *reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const BYTE*>(d->Nodes) +
                                                     node * d->NodeSize);
}

const PCPROPERTY_ITEM* FindProperty(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
  // A pin, node or filter without an automation table simply supports nothing, so null is an
  // ordinary miss.
  if (!table) return nullptr;
  for (ULONG i = 0; i < table->PropertyCount; ++i) {
    auto* item = reinterpret_cast<const PCPROPERTY_ITEM*>(reinterpret_cast<const BYTE*>(table->Properties) +
                                                          i * table->PropertyItemSize);
    // The first match wins. The id is compared first, so the set's pointer is followed only for a
    // record with the right id.
    if (item->Id == id && IsEqualGUID(*item->Set, set)) return item;
  }
  return nullptr;
}

// The same walk as FindProperty over the table's event records, which have a stride of their own.
const PCEVENT_ITEM* FindEvent(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
  if (!table) return nullptr;
  for (ULONG i = 0; i < table->EventCount; ++i) {
    auto* item = reinterpret_cast<const PCEVENT_ITEM*>(reinterpret_cast<const BYTE*>(table->Events) +
                                                       i * table->EventItemSize);
    if (item->Id == id && IsEqualGUID(*item->Set, set)) return item;
  }
  return nullptr;
}

// A pool copy of a client buffer, freed on scope exit.
class PoolCopy {
 public:
  PoolCopy(const void* source, ULONG length) : length_(length) {
    // An empty buffer leaves data_ null without counting as a failure. Failed() tells the two
    // cases apart by the length.
    if (!length) return;
    data_ = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, length, kTagRequest));
    if (data_) std::memcpy(data_, source, length);
  }
  ~PoolCopy() {
    if (data_) ExFreePoolWithTag(data_, kTagRequest);
  }
  PoolCopy(const PoolCopy&) = delete;
  PoolCopy& operator=(const PoolCopy&) = delete;
  bool Failed() const { return length_ && !data_; }
  BYTE* Data() const { return data_; }

 private:
  ULONG length_;
  BYTE* data_ = nullptr;
};

// A fixed-size answer with the size-query rules: no room at all asks for the size (STATUS_BUFFER_OVERFLOW),
// some but too little is STATUS_BUFFER_TOO_SMALL.
NTSTATUS Answer(const void* data, ULONG size, PVOID value, ULONG valueLength, ULONG* valueSize) {
  *valueSize = size;
  // This status is a warning and not an error, so Complete passes the size on in Information.
  // STATUS_BUFFER_TOO_SMALL is an error, and its Information goes out as 0.
  if (valueLength == 0) return STATUS_BUFFER_OVERFLOW;
  if (valueLength < size) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(value, data, size);
  return STATUS_SUCCESS;
}

// Rounds up to a multiple of 8: 82 gives 88, and 88 stays 88.
ULONG AlignRange(ULONG size) { return (size + 7) & ~7u; }

// ---- the port's own properties ----

struct PropertyCall {
  FileContext* context;
  PortBase* port;
  const PCFILTER_DESCRIPTOR* descriptor;
  // The request's flags without the topology bit.
  ULONG verb;
  ULONG id;
  const BYTE* input;  // the whole request record
  ULONG inputLength;
  // Points into the pool copy and not into the client's buffer; null when valueLength is 0.
  BYTE* value;
  ULONG valueLength;
  // Starts as the client's output length and becomes the size of the answer. On a size query it is
  // larger than valueLength.
  ULONG valueSize;  // answer
};

// KSPROPSETID_Pin on a filter. False when the id is not one of the port's.
bool PinProperty(PropertyCall& call, NTSTATUS* status) {
  const ULONG id = call.id;
  if (id != KSPROPERTY_PIN_CTYPES && id != KSPROPERTY_PIN_CINSTANCES &&
      id != KSPROPERTY_PIN_GLOBALCINSTANCES && id != KSPROPERTY_PIN_DATAFLOW &&
      id != KSPROPERTY_PIN_DATARANGES && id != KSPROPERTY_PIN_DATAINTERSECTION &&
      id != KSPROPERTY_PIN_COMMUNICATION && id != KSPROPERTY_PIN_CATEGORY)
    return false;
  // Returning true with an error claims the id: Property then does not search the automation
  // tables. Only a false return lets a miniport's own handler have it.
  if (call.verb != KSPROPERTY_TYPE_GET) {
    *status = STATUS_NOT_FOUND;
    return true;
  }
  const PCFILTER_DESCRIPTOR* d = call.descriptor;
  // The pin count belongs to the whole filter, so it is answered before a KSP_PIN is demanded of
  // the client.
  if (id == KSPROPERTY_PIN_CTYPES) {
    *status = Answer(&d->PinCount, sizeof(ULONG), call.value, call.valueLength, &call.valueSize);
    return true;
  }
  if (call.inputLength < sizeof(KSP_PIN)) {
    *status = STATUS_INVALID_BUFFER_SIZE;
    return true;
  }
  KSP_PIN request;
  std::memcpy(&request, call.input, sizeof request);
  // This check covers every later use of PinId as an index: the descriptor record, the filter's
  // own counts and the port's global counts.
  if (request.PinId >= d->PinCount) {
    *status = STATUS_INVALID_PARAMETER;
    return true;
  }
  const PCPIN_DESCRIPTOR& pin = PinOf(d, request.PinId);
  const KSPIN_DESCRIPTOR& ks = pin.KsPinDescriptor;
  switch (id) {
    case KSPROPERTY_PIN_CINSTANCES: {
      KSPIN_CINSTANCES instances{pin.MaxFilterInstanceCount, call.context->pinInstances[request.PinId]};
      *status = Answer(&instances, sizeof instances, call.value, call.valueLength, &call.valueSize);
      return true;
    }
    case KSPROPERTY_PIN_GLOBALCINSTANCES: {
      // Over every client's filter handle, as a mixer counting free hardware voices needs.
      KSPIN_CINSTANCES instances{pin.MaxGlobalInstanceCount, 0};
      // The global counts are guarded by the device's lock, so a port without a device reports a
      // current count of 0.
      if (Device* device = call.port->GetDevice()) {
        std::lock_guard<std::mutex> guard(device->lock);
        instances.CurrentCount = call.port->GlobalPinInstances()[request.PinId];
      }
      *status = Answer(&instances, sizeof instances, call.value, call.valueLength, &call.valueSize);
      return true;
    }
    case KSPROPERTY_PIN_DATAFLOW: {
      // Copied into a ULONG so that the answer has a ULONG's size, whatever the type of the
      // descriptor's field.
      const ULONG flow = ks.DataFlow;
      *status = Answer(&flow, sizeof flow, call.value, call.valueLength, &call.valueSize);
      return true;
    }
    case KSPROPERTY_PIN_COMMUNICATION: {
      const ULONG communication = ks.Communication;
      *status = Answer(&communication, sizeof communication, call.value, call.valueLength, &call.valueSize);
      return true;
    }
    case KSPROPERTY_PIN_CATEGORY:
      *status = ks.Category ? Answer(ks.Category, sizeof(GUID), call.value, call.valueLength, &call.valueSize)
                            : STATUS_NOT_FOUND;
      return true;
    case KSPROPERTY_PIN_DATARANGES: {
      // The header plus each range rounded up to 8 bytes. Ranges of 88 and 82 bytes give 8 + 88 +
      // 88 = 184.
      ULONG size = sizeof(KSMULTIPLE_ITEM);
      for (ULONG i = 0; i < ks.DataRangesCount; ++i) size += AlignRange(ks.DataRanges[i]->FormatSize);
      call.valueSize = size;
      if (call.valueLength == 0) {
        *status = STATUS_BUFFER_OVERFLOW;
      } else if (call.valueLength < size) {
        *status = STATUS_BUFFER_TOO_SMALL;
      } else {
        // Clears the gaps that rounding leaves between ranges, which the copies below do not
        // write.
        std::memset(call.value, 0, size);
        KSMULTIPLE_ITEM header{size, ks.DataRangesCount};
        std::memcpy(call.value, &header, sizeof header);
        ULONG offset = sizeof header;
        for (ULONG i = 0; i < ks.DataRangesCount; ++i) {
          std::memcpy(call.value + offset, ks.DataRanges[i], ks.DataRanges[i]->FormatSize);
          offset += AlignRange(ks.DataRanges[i]->FormatSize);
        }
        *status = STATUS_SUCCESS;
      }
      return true;
    }
    case KSPROPERTY_PIN_DATAINTERSECTION: {
      // KSP_PIN, then a KSMULTIPLE_ITEM of the client's ranges, each 8-byte aligned.
      if (call.inputLength < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM)) {
        *status = STATUS_INVALID_BUFFER_SIZE;
        return true;
      }
      KSMULTIPLE_ITEM list;
      std::memcpy(&list, call.input + sizeof(KSP_PIN), sizeof list);
      // Size counts from the KSMULTIPLE_ITEM itself, header included. The length check above keeps
      // the subtraction from wrapping.
      if (list.Size < sizeof list || list.Size > call.inputLength - sizeof(KSP_PIN)) {
        *status = STATUS_INVALID_BUFFER_SIZE;
        return true;
      }
      // Holds pointers into the request's pool copy, not copies of the ranges. The whole list is
      // walked before the first range is offered to the miniport, so a bad record at the end
      // refuses the request before any handler runs.
      std::vector<const KSDATARANGE*> clientRanges;
      const BYTE* ranges = call.input + sizeof(KSP_PIN);
      for (ULONG i = 0, offset = sizeof list; i < list.Count; ++i) {
        ULONG formatSize = 0;
        // With too little left for a KSDATARANGE, formatSize stays 0 and the next test refuses the
        // request. A Count larger than the list really holds therefore ends here, and does not
        // read past it.
        if (list.Size - offset >= sizeof(KSDATARANGE))
          std::memcpy(&formatSize, ranges + offset, sizeof formatSize);
        if (formatSize < sizeof(KSDATARANGE) || formatSize > list.Size - offset) {
          *status = STATUS_INVALID_PARAMETER;
          return true;
        }
        clientRanges.push_back(reinterpret_cast<const KSDATARANGE*>(ranges + offset));
        // The last record need not be padded, so the step is clamped to the end of the list. With
        // a Size of 90 and a record of 82 bytes at offset 8, the next offset would be 96 and
        // becomes 90. This keeps list.Size - offset from wrapping on the next pass.
        offset = std::min(list.Size, offset + AlignRange(formatSize));
      }
      *status = STATUS_NO_MATCH;
      // The client's ranges form the outer loop, so its order of preference decides before the
      // pin's. The first pair that yields anything but STATUS_NO_MATCH ends the search, and that
      // includes a size query or a failure.
      for (const KSDATARANGE* client : clientRanges) {
        for (ULONG r = 0; r < ks.DataRangesCount; ++r) {
          const KSDATARANGE* mine = ks.DataRanges[r];
          if (!MajorFormatsMeet(mine, client)) continue;
          ULONG resultSize = 0;
          // The miniport gets a null buffer on a size query and reports the size it needs through
          // resultSize.
          NTSTATUS result = call.port->Miniport()->DataRangeIntersection(
              request.PinId, const_cast<PKSDATARANGE>(client), const_cast<PKSDATARANGE>(mine),
              call.valueLength, call.valueLength ? call.value : nullptr, &resultSize);
          // A miniport may leave the work to the port by answering STATUS_NOT_IMPLEMENTED; the
          // default intersection then stands in for it. Its STATUS_NO_MATCH moves on to the next
          // pair in the same way.
          if (result == STATUS_NOT_IMPLEMENTED)
            result = DefaultIntersection(client, mine, call.valueLength, call.value, &resultSize);
          if (result == STATUS_NO_MATCH) continue;
          *status = result;
          call.valueSize = resultSize;
          return true;
        }
      }
      return true;
    }
    default: return false;
  }
}

// A KSMULTIPLE_ITEM of `count` records of `recordSize` bytes each, `record(i, destination)` writing one.
template <typename WriteRecord>
NTSTATUS AnswerList(PropertyCall& call, ULONG count, ULONG recordSize, WriteRecord record) {
  // Three GUIDs of 16 bytes make 8 + 3 * 16 = 56, and record 2 is then written at offset 8 + 2 *
  // 16 = 40. The size is stored before the room is checked, so a size query gets it too.
  const ULONG size = sizeof(KSMULTIPLE_ITEM) + count * recordSize;
  call.valueSize = size;
  if (call.valueLength == 0) return STATUS_BUFFER_OVERFLOW;
  if (call.valueLength < size) return STATUS_BUFFER_TOO_SMALL;
  const KSMULTIPLE_ITEM header{size, count};
  std::memcpy(call.value, &header, sizeof header);
  for (ULONG i = 0; i < count; ++i) record(i, call.value + sizeof header + i * recordSize);
  return STATUS_SUCCESS;
}

// KSPROPSETID_Topology on a filter: the node types and the connections of its descriptor, so that a client
// can follow a stream's path through the nodes. False when the id is not one of the port's.
bool TopologyProperty(PropertyCall& call, NTSTATUS* status) {
  if (call.id != KSPROPERTY_TOPOLOGY_NODES && call.id != KSPROPERTY_TOPOLOGY_CONNECTIONS) return false;
  if (call.verb != KSPROPERTY_TYPE_GET) {
    *status = STATUS_NOT_FOUND;
    return true;
  }
  const PCFILTER_DESCRIPTOR* d = call.descriptor;
  if (call.id == KSPROPERTY_TOPOLOGY_NODES) {
    *status = AnswerList(call, d->NodeCount, sizeof(GUID), [&](ULONG i, BYTE* out) {
      // A node without a type still takes its place as GUID_NULL. The client finds a node's type
      // by its position in the list, so skipping one would shift all that follow.
      const GUID* type = NodeOf(d, i).Type;
      const GUID none = GUID_NULL;
      std::memcpy(out, type ? type : &none, sizeof(GUID));
    });
  } else {
    *status = AnswerList(call, d->ConnectionCount, sizeof(KSTOPOLOGY_CONNECTION), [&](ULONG i, BYTE* out) {
      std::memcpy(out, &d->Connections[i], sizeof(KSTOPOLOGY_CONNECTION));
    });
  }
  return true;
}

// KSPROPSETID_Connection on a pin. False when the id is not one of the port's.
bool ConnectionProperty(PropertyCall& call, NTSTATUS* status) {
  // Set for every caller, since Property comes here only for a pin's file.
  WavePin* pin = call.context->pin;
  if (call.id != KSPROPERTY_CONNECTION_STATE && call.id != KSPROPERTY_CONNECTION_DATAFORMAT) return false;
  if (call.verb == KSPROPERTY_TYPE_GET) {
    if (call.id == KSPROPERTY_CONNECTION_STATE) {
      const ULONG state = pin->GetState();
      *status = Answer(&state, sizeof state, call.value, call.valueLength, &call.valueSize);
    } else {
      *status = Answer(pin->Format(), pin->FormatSize(), call.value, call.valueLength, &call.valueSize);
    }
    return true;
  }
  // What is left here is a basic-support query, which the port does not answer for these two ids.
  if (call.verb != KSPROPERTY_TYPE_SET) {
    *status = STATUS_NOT_FOUND;
    return true;
  }
  if (call.id == KSPROPERTY_CONNECTION_STATE) {
    ULONG state;
    if (call.valueLength < sizeof state) {
      *status = STATUS_BUFFER_TOO_SMALL;
      return true;
    }
    // The state is compared as a ULONG before it becomes a KSSTATE. KSSTATE_RUN is 3, so 4 and
    // above are refused and SetState sees only the four defined states.
    std::memcpy(&state, call.value, sizeof state);
    // A set answers with no bytes, so Information must not keep the client's buffer length that
    // valueSize started with.
    call.valueSize = 0;
    *status = state > KSSTATE_RUN ? STATUS_INVALID_PARAMETER : pin->SetState(static_cast<KSSTATE>(state));
    return true;
  }
  KSDATAFORMAT header;
  if (call.valueLength < sizeof header) {
    *status = STATUS_BUFFER_TOO_SMALL;
    return true;
  }
  std::memcpy(&header, call.value, sizeof header);
  // The format's own size must cover at least the header and lie within the value that was sent.
  // Bytes behind it are ignored, as only FormatSize is passed on from here.
  if (header.FormatSize < sizeof header || header.FormatSize > call.valueLength) {
    *status = STATUS_INVALID_BUFFER_SIZE;
    return true;
  }
  // This is the pool copy, so the bytes matched against the pin's ranges are the very bytes that
  // SetFormat receives.
  auto* format = reinterpret_cast<const KSDATAFORMAT*>(call.value);
  *status = MatchPinDataRanges(PinOf(call.descriptor, pin->PinId()), format, header.FormatSize);
  if (NT_SUCCESS(*status)) *status = pin->SetFormat(format, header.FormatSize);
  call.valueSize = 0;
  return true;
}

// Copies the request and value into pool, takes the verb and node out of the flags, lets the port
// answer its own sets, and otherwise looks for a handler in the automation tables. The answer is
// copied to the client at the end, in one place. A request for a node skips the port's own sets.
NTSTATUS Property(FileContext* context, PIRP irp, ULONG_PTR* information) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (inputLength < sizeof(KSPROPERTY)) return STATUS_INVALID_BUFFER_SIZE;
  PoolCopy input(stack->Parameters.DeviceIoControl.Type3InputBuffer, inputLength);
  // The output buffer is copied in as well, because a set request carries its value there.
  PoolCopy value(irp->UserBuffer, outputLength);
  if (input.Failed() || value.Failed()) return STATUS_INSUFFICIENT_RESOURCES;

  KSPROPERTY property;
  std::memcpy(&property, input.Data(), sizeof property);
  // The topology bit only says that a node id follows. Without it the rest must be exactly one
  // verb, so a request that combines get and set is refused.
  const ULONG verb = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  if (verb != KSPROPERTY_TYPE_GET && verb != KSPROPERTY_TYPE_SET && verb != KSPROPERTY_TYPE_BASICSUPPORT)
    return STATUS_INVALID_PARAMETER;
  PortBase* port = context->port;
  const PCFILTER_DESCRIPTOR* descriptor = port->Descriptor();
  ULONG node = kNoNode;
  ULONG headerSize = sizeof(KSPROPERTY);
  if (property.Flags & KSPROPERTY_TYPE_TOPOLOGY) {
    if (inputLength < sizeof(KSNODEPROPERTY)) return STATUS_INVALID_BUFFER_SIZE;
    KSNODEPROPERTY nodeProperty;
    std::memcpy(&nodeProperty, input.Data(), sizeof nodeProperty);
    node = nodeProperty.NodeId;
    // Whatever follows the header is instance data for the handler, so a node request must skip
    // the longer header.
    headerSize = sizeof(KSNODEPROPERTY);
    if (node >= descriptor->NodeCount) return STATUS_INVALID_PARAMETER;
  }

  PropertyCall call{context,      port,        descriptor,   verb,         property.Id,
                    input.Data(), inputLength, value.Data(), outputLength, outputLength};
  NTSTATUS status = STATUS_NOT_FOUND;
  bool handled = false;
  if (node == kNoNode && context->kind == FileKind::Filter && property.Set == KSPROPSETID_Pin)
    handled = PinProperty(call, &status);
  if (node == kNoNode && context->kind == FileKind::Pin && property.Set == KSPROPSETID_Connection)
    handled = ConnectionProperty(call, &status);
  if (node == kNoNode && context->kind == FileKind::Filter && property.Set == KSPROPSETID_Topology)
    handled = TopologyProperty(call, &status);

  if (!handled) {
    const PCPROPERTY_ITEM* item = nullptr;
    // A node's property is looked up in that node's table alone. A pin's request tries the pin's
    // table first and then the filter's, so a pin can override what the filter offers.
    if (node != kNoNode) {
      item = FindProperty(NodeOf(descriptor, node).AutomationTable, property.Set, property.Id);
    } else {
      if (context->kind == FileKind::Pin)
        item =
            FindProperty(PinOf(descriptor, context->pin->PinId()).AutomationTable, property.Set, property.Id);
      if (!item) item = FindProperty(descriptor->AutomationTable, property.Set, property.Id);
    }
    // The item's flags use the same bits as the verbs, so an item that only supports get is
    // reported as not found for a set.
    if (!item || !(item->Flags & verb)) return STATUS_NOT_FOUND;
    // The instance data is what the client sent after the header: 40 bytes of input behind a
    // 24-byte KSPROPERTY leave 16. With nothing behind it the pointer is null.
    PCPROPERTY_REQUEST request{port->MajorTarget(),
                               context->kind == FileKind::Pin ? context->pin->MinorTarget() : nullptr,
                               node,
                               item,
                               verb,
                               inputLength - headerSize,
                               inputLength > headerSize ? input.Data() + headerSize : nullptr,
                               outputLength,
                               value.Data(),
                               irp};
    status = item->Handler(&request);
    call.valueSize = request.ValueSize;
    // A property request cannot be finished later: the pool copies are freed on return and the IRP
    // is completed right after. A pending answer is therefore reported and turned into a failure.
    if (status == STATUS_PENDING) {
      ReportFault("portcls", "a property handler returned STATUS_PENDING");
      status = STATUS_UNSUCCESSFUL;
    }
    // Only a success is cut down to the buffer. A size query's warning keeps its larger value,
    // which is the answer the client asked for.
    if (NT_SUCCESS(status) && call.valueSize > outputLength) {
      ReportFaultF("portcls", "a property handler answered %u bytes into a value of %u", call.valueSize,
                   outputLength);
      call.valueSize = outputLength;
    }
  }
  // Warnings copy too, up to the room there is, while errors and sets leave the client's buffer
  // untouched.
  if (!NT_ERROR(status) && verb != KSPROPERTY_TYPE_SET && outputLength)
    std::memcpy(irp->UserBuffer, value.Data(), std::min(call.valueSize, outputLength));
  *information = call.valueSize;
  // User mode's mixers hear of a volume or mute control that was set.
  if (NT_SUCCESS(status) && verb == KSPROPERTY_TYPE_SET && node != kNoNode && property.Set == KSPROPSETID_Audio &&
      (property.Id == KSPROPERTY_AUDIO_VOLUMELEVEL || property.Id == KSPROPERTY_AUDIO_MUTE))
    sim::IoReportControlChange(stack->DeviceObject, node);
  return status;
}

// ---- events ----

const PCAUTOMATION_TABLE* EventTableFor(FileContext* context, ULONG node, const GUID& set, ULONG id,
                                        const PCEVENT_ITEM** item) {
  const PCFILTER_DESCRIPTOR* d = context->port->Descriptor();
  // An event on a node is searched in the node's table only, with no fallback to the filter's.
  if (node != kNoNode) {
    *item = FindEvent(NodeOf(d, node).AutomationTable, set, id);
    return NodeOf(d, node).AutomationTable;
  }
  *item = nullptr;
  if (context->kind == FileKind::Pin)
    *item = FindEvent(PinOf(d, context->pin->PinId()).AutomationTable, set, id);
  // Reached with no item when the file is a filter, or when the pin's table lacks the event.
  if (!*item) *item = FindEvent(d->AutomationTable, set, id);
  return d->AutomationTable;
}

// Undoes a successful EnableEvent. The handler hears of the removal while the entry is still
// whole; then the entry leaves the port's list, the client's object loses its reference, and the
// memory is freed. The entry must not be used after the call.
void RemoveEvent(FileContext* context, PKSEVENT_ENTRY entry) {
  auto* item = static_cast<const PCEVENT_ITEM*>(entry->EventItem);
  PCEVENT_REQUEST request{context->port->MajorTarget(),
                          context->kind == FileKind::Pin ? context->pin->MinorTarget() : nullptr,
                          entry->NodeId,
                          item,
                          entry,
                          PCEVENT_VERB_REMOVE,
                          nullptr};
  // Without a major target there is no miniport to tell, but the entry and its object are still
  // given back.
  if (context->port->MajorTarget()) item->Handler(&request);
  context->port->DropEventEntry(entry);
  ObDereferenceObject(entry->Object);
  PoolDelete(entry, kTagEvent);
}

void RemoveFileEvents(FileContext* context) {
  // RemoveEvent takes the found entry off the port's list, so each pass finds another one until
  // none is left for this file.
  while (PKSEVENT_ENTRY entry = context->port->FindEventEntry(context->file, nullptr))
    RemoveEvent(context, entry);
}

NTSTATUS EnableEvent(FileContext* context, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  const BYTE* input = static_cast<const BYTE*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
  if (inputLength < sizeof(KSEVENT)) return STATUS_INVALID_BUFFER_SIZE;
  KSEVENT event;
  std::memcpy(&event, input, sizeof event);
  ULONG node = kNoNode;
  if (event.Flags & KSEVENT_TYPE_TOPOLOGY) {
    if (inputLength < sizeof(KSE_NODE)) return STATUS_INVALID_BUFFER_SIZE;
    KSE_NODE nodeEvent;
    std::memcpy(&nodeEvent, input, sizeof nodeEvent);
    node = nodeEvent.NodeId;
    if (node >= context->port->Descriptor()->NodeCount) return STATUS_INVALID_PARAMETER;
  }
  const ULONG type = event.Flags & ~KSEVENT_TYPE_TOPOLOGY;
  ULONG verb;
  ULONG needed;
  // The verb tells the handler what to do, and the needed flag is what the item must declare.
  // One-shot and lasting events are both added, but each needs its own flag.
  if (type == KSEVENT_TYPE_ENABLE || type == KSEVENT_TYPE_ONESHOT) {
    verb = PCEVENT_VERB_ADD;
    needed = type == KSEVENT_TYPE_ONESHOT ? PCEVENT_ITEM_FLAG_ONESHOT : PCEVENT_ITEM_FLAG_ENABLE;
  } else if (type == KSEVENT_TYPE_BASICSUPPORT) {
    verb = PCEVENT_VERB_SUPPORT;
    needed = PCEVENT_ITEM_FLAG_BASICSUPPORT;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  const PCEVENT_ITEM* item;
  EventTableFor(context, node, event.Set, event.Id, &item);
  if (!item || !(item->Flags & needed)) return STATUS_NOT_FOUND;

  PCEVENT_REQUEST request{context->port->MajorTarget(),
                          context->kind == FileKind::Pin ? context->pin->MinorTarget() : nullptr,
                          node,
                          item,
                          nullptr,
                          verb,
                          irp};
  // A support query registers nothing, so it returns before any KSEVENTDATA is asked for.
  if (verb == PCEVENT_VERB_SUPPORT) return item->Handler(&request);

  // The notification record arrives in the output buffer, as the input buffer holds the event's
  // identity.
  if (outputLength < sizeof(KSEVENTDATA)) return STATUS_INVALID_BUFFER_SIZE;
  auto* clientData = static_cast<const KSEVENTDATA*>(irp->UserBuffer);
  KSEVENTDATA data;
  std::memcpy(&data, clientData, sizeof data);
  PVOID object = nullptr;
  NTSTATUS status;
  if (data.NotificationType == KSEVENTF_EVENT_HANDLE) {
    // The handle is turned into a referenced object, checked for type and access. The object then
    // outlives the client's closing of the handle, and the entry owns the reference until
    // RemoveEvent.
    status = ObReferenceObjectByHandle(data.EventHandle.Event, EVENT_MODIFY_STATE, *ExEventObjectType,
                                       irp->RequestorMode, &object, nullptr);
  } else if (data.NotificationType == KSEVENTF_SEMAPHORE_HANDLE) {
    status = ObReferenceObjectByHandle(data.SemaphoreHandle.Semaphore, EVENT_MODIFY_STATE,
                                       *ExSemaphoreObjectType, irp->RequestorMode, &object, nullptr);
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  if (!NT_SUCCESS(status)) return status;

  PKSEVENT_ENTRY entry = PoolNew<KSEVENT_ENTRY>(kTagEvent);  // zeroed
  if (!entry) {
    ObDereferenceObject(object);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  entry->FileObject = context->file;
  entry->NotificationType = data.NotificationType;
  entry->Object = object;
  // Has a meaning for semaphores only; NotificationType tells which kind of object the entry
  // holds.
  entry->SemaphoreAdjustment = data.SemaphoreHandle.Adjustment;
  entry->Set = event.Set;
  entry->EventId = event.Id;
  entry->PinId = context->kind == FileKind::Pin ? context->pin->PinId() : kNoNode;
  entry->NodeId = node;
  entry->Flags = event.Flags;
  // The client's address is kept as the entry's key. DisableEvent looks the entry up by the
  // address it is given, so the client must pass the same one again.
  entry->ClientEventData = clientData;
  entry->EventItem = item;
  // The port takes the entry before the handler runs, so the handler gets an entry the port
  // already knows. If the handler fails, the entry is dropped, its object released and its memory
  // freed, in that order.
  context->port->TakeEventEntry(entry);
  request.EventEntry = entry;
  status = item->Handler(&request);
  if (!NT_SUCCESS(status)) {
    context->port->DropEventEntry(entry);
    ObDereferenceObject(object);
    PoolDelete(entry, kTagEvent);
  }
  return status;
}

NTSTATUS DisableEvent(FileContext* context, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  // An empty request disables all events of this file and succeeds even when there are none.
  if (inputLength == 0) {
    RemoveFileEvents(context);
    return STATUS_SUCCESS;
  }
  if (inputLength < sizeof(KSEVENTDATA)) return STATUS_INVALID_BUFFER_SIZE;
  // Serves only as the key to look up; the record behind it is not read here.
  auto* clientData = static_cast<const KSEVENTDATA*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
  PKSEVENT_ENTRY entry = context->port->FindEventEntry(context->file, clientData);
  if (!entry) return STATUS_NOT_FOUND;
  RemoveEvent(context, entry);
  return STATUS_SUCCESS;
}

// ---- streaming ----

NTSTATUS Stream(FileContext* context, PIRP irp, bool write, ULONG_PTR* information) {
  // A render pin takes writes and a capture pin takes reads. The kind is tested first because a
  // filter's file has no pin to ask.
  if (context->kind != FileKind::Pin || context->pin->IsCapture() == write)
    return STATUS_INVALID_DEVICE_REQUEST;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  BYTE* headers = static_cast<BYTE*>(irp->UserBuffer);
  if (length < sizeof(KSSTREAM_HEADER)) return STATUS_INVALID_BUFFER_SIZE;
  // Check every header before moving any data.
  for (ULONG offset = 0; offset < length;) {
    KSSTREAM_HEADER header;
    if (length - offset < sizeof header) return STATUS_INVALID_BUFFER_SIZE;
    std::memcpy(&header, headers + offset, sizeof header);
    if (header.Size < sizeof header || header.Size > length - offset) return STATUS_INVALID_BUFFER_SIZE;
    // A write moves DataUsed bytes, a read may fill the whole FrameExtent. A null data pointer is
    // accepted only for a packet with no bytes to move.
    const ULONG bytes = write ? header.DataUsed : header.FrameExtent;
    if ((write && header.DataUsed > header.FrameExtent) || (bytes && !header.Data))
      return STATUS_INVALID_PARAMETER;
    offset += header.Size;
  }
  for (ULONG offset = 0; offset < length;) {
    KSSTREAM_HEADER header;
    std::memcpy(&header, headers + offset, sizeof header);
    ULONG done = 0;
    NTSTATUS status = write
                          ? context->pin->Write(static_cast<const BYTE*>(header.Data), header.DataUsed, &done)
                          : context->pin->Read(static_cast<BYTE*>(header.Data), header.FrameExtent, &done);
    // The count is written back before the status is looked at, so a read that fails partway still
    // tells the client how much arrived.
    if (!write) {
      header.DataUsed = done;
      std::memcpy(headers + offset, &header, sizeof header);
    }
    // Stops at the first failing packet. Those before it stay done, but Information remains 0.
    if (!NT_SUCCESS(status)) return status;
    offset += header.Size;
  }
  *information = length;
  return STATUS_SUCCESS;
}

// ---- creation ----

NTSTATUS CreateFilter(Device* device, PFILE_OBJECT file) {
  // FileName.Length counts bytes: 20 bytes are 10 characters. The name need not end in a null, so
  // it is handled as a view.
  std::u16string_view name(file->FileName.Buffer, file->FileName.Length / sizeof(WCHAR));
  if (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  PortBase* port = nullptr;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    // Tested before the started flag, so that a removed device is reported as gone and not merely
    // as not ready.
    if (device->surpriseRemoved) return STATUS_DEVICE_DOES_NOT_EXIST;
    if (!device->started) return STATUS_DEVICE_NOT_READY;
    for (const Subdevice& subdevice : device->subdevices) {
      if (EqualWideNoCase(subdevice.name, name)) {
        port = subdevice.port;
        // The reference is taken while the lock still holds the subdevice list steady, because the
        // port is used after the lock is released.
        port->NonDelegatingAddRef();
        break;
      }
    }
  }
  if (!port) return STATUS_OBJECT_NAME_NOT_FOUND;
  FileContext* context = PoolNew<FileContext>(kTagFile);
  if (!context) {
    port->ReleasePort();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  context->kind = FileKind::Filter;
  context->file = file;
  context->port = port;
  // One counter per pin of the descriptor, which CreatePin checks against MaxFilterInstanceCount.
  context->pinInstances.assign(port->Descriptor()->PinCount, 0);
  port->FilterOpened();
  file->FsContext = context;
  // The record is entered last, once it is filled in, so FindFile cannot hand out a half-built
  // one.
  std::lock_guard<std::mutex> guard(device->lock);
  device->files[file] = context;
  return STATUS_SUCCESS;
}

bool IdentifierListed(const KSIDENTIFIER& wanted, ULONG count, const KSIDENTIFIER* list,
                      const GUID& standardSet) {
  // A pin that lists nothing accepts just the standard set's id 0. A pin with a list accepts only
  // what is on it, and the standard one must then be listed too.
  if (count == 0) return wanted.Set == standardSet && wanted.Id == 0;
  for (ULONG i = 0; i < count; ++i)
    if (list[i].Set == wanted.Set && list[i].Id == wanted.Id) return true;
  return false;
}

// Parses the name, checks the request against the descriptor, matches the format, reserves an
// instance, and only then builds the pin. The cheap refusals come first, so there is nothing to
// undo until the instance is counted.
NTSTATUS CreatePin(Device* device, PFILE_OBJECT file, FileContext* filter) {
  // "{KSNAME_Pin}\" then KSPIN_CONNECT and the data format, as binary data in the name.
  std::u16string_view name(file->FileName.Buffer, file->FileName.Length / sizeof(WCHAR));
  if (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  const std::u16string_view pinName(KSSTRING_Pin);
  // The name must be at least one character longer than the pin's name, or the separator test
  // below would read past its end.
  if (name.size() < pinName.size() + 1 || !EqualWideNoCase(name.substr(0, pinName.size()), pinName) ||
      name[pinName.size()] != u'\\')
    return STATUS_OBJECT_NAME_NOT_FOUND;
  const BYTE* binary = reinterpret_cast<const BYTE*>(name.data() + pinName.size() + 1);
  // What follows the separator, in bytes: a name of 139 characters with a 38-character pin name
  // leaves 100 characters, or 200 bytes.
  const ULONG available = static_cast<ULONG>((name.size() - pinName.size() - 1) * sizeof(WCHAR));
  if (available < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT)) return STATUS_INVALID_BUFFER_SIZE;
  KSPIN_CONNECT connect;
  std::memcpy(&connect, binary, sizeof connect);
  KSDATAFORMAT header;
  std::memcpy(&header, binary + sizeof connect, sizeof header);
  const ULONG formatSize = header.FormatSize;
  if (formatSize < sizeof header || formatSize > available - sizeof connect)
    return STATUS_INVALID_BUFFER_SIZE;

  PortBase* port = filter->port;
  const PCFILTER_DESCRIPTOR* d = port->Descriptor();
  // Only a client can be the other end; connecting to another pin is not supported.
  if (connect.PinToHandle) return STATUS_NOT_SUPPORTED;
  if (connect.PinId >= d->PinCount) return STATUS_INVALID_PARAMETER;
  const PCPIN_DESCRIPTOR& pin = PinOf(d, connect.PinId);
  const KSPIN_DESCRIPTOR& ks = pin.KsPinDescriptor;
  if (ks.Communication != KSPIN_COMMUNICATION_SINK && ks.Communication != KSPIN_COMMUNICATION_BOTH)
    return STATUS_INVALID_DEVICE_REQUEST;
  if (!IdentifierListed(connect.Interface, ks.InterfacesCount, ks.Interfaces, KSINTERFACESETID_Standard) ||
      !IdentifierListed(connect.Medium, ks.MediumsCount, ks.Mediums, KSMEDIUMSETID_Standard))
    return STATUS_NO_MATCH;
  if (port->GetKind() != PortBase::Kind::WaveCyclic) return STATUS_INVALID_DEVICE_REQUEST;

  // The format in the name is only aligned for characters, so it moves to storage aligned for 8
  // bytes. 82 bytes need (82 + 7) / 8 = 11 elements, or 88 bytes.
  std::vector<LONGLONG> storage((formatSize + 7) / 8);
  auto* format = reinterpret_cast<KSDATAFORMAT*>(storage.data());
  std::memcpy(format, binary + sizeof connect, formatSize);
  NTSTATUS status = MatchPinDataRanges(pin, format, formatSize);
  if (!NT_SUCCESS(status)) return status;

  {
    // Both limits are checked and both counts raised under one lock, so two requests cannot both
    // take the last instance. The count is reserved before the pin is built, and every failure
    // from here on must call undoCount.
    std::lock_guard<std::mutex> guard(device->lock);
    ULONG& global = port->GlobalPinInstances()[connect.PinId];
    if (filter->pinInstances[connect.PinId] >= pin.MaxFilterInstanceCount ||
        global >= pin.MaxGlobalInstanceCount)
      return STATUS_INSUFFICIENT_RESOURCES;
    ++filter->pinInstances[connect.PinId];
    ++global;
  }
  // Takes the device's lock itself, so it must be called without it.
  auto undoCount = [&] {
    std::lock_guard<std::mutex> guard(device->lock);
    --filter->pinInstances[connect.PinId];
    --port->GlobalPinInstances()[connect.PinId];
  };
  auto* stream = new (NonPagedPool, kTagPin) WavePin(port, connect.PinId, ks.DataFlow == KSPIN_DATAFLOW_OUT);
  FileContext* context = stream ? PoolNew<FileContext>(kTagFile) : nullptr;
  if (!context) {
    // No reference has been taken yet, so a plain delete is right here, and harmless when the
    // stream is null. After AddRef the pin is given up with Release.
    delete stream;
    undoCount();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  stream->AddRef();
  status = stream->Create(format, formatSize);
  if (!NT_SUCCESS(status)) {
    stream->Release();
    PoolDelete(context, kTagFile);
    undoCount();
    return status;
  }
  // The pin's file holds its own references on the port and on the filter's record. The filter's
  // handle may be closed first, and CloseContext still needs that record to lower its instance
  // count.
  port->NonDelegatingAddRef();
  InterlockedIncrement(&filter->references);
  context->kind = FileKind::Pin;
  context->file = file;
  context->port = port;
  context->filter = filter;
  context->pin = stream;
  file->FsContext = context;
  std::lock_guard<std::mutex> guard(device->lock);
  device->files[file] = context;
  return STATUS_SUCCESS;
}

// The file is closed (or the device goes): its events go, its pin stops and leaves the service group. What
// requests still being served hold stays until they are done.
void CloseContext(Device* device, FileContext* context) {
  // The events go first, while the pin is still there: RemoveEvent hands its minor target to the
  // handler.
  RemoveFileEvents(context);
  PortBase* port = context->port;
  if (context->kind == FileKind::Pin) {
    const ULONG pinId = context->pin->PinId();
    // Runs before the lock is taken. The instance is counted as free only after the pin has shut
    // down, so a new pin cannot claim the place early.
    context->pin->Shutdown();
    std::lock_guard<std::mutex> guard(device->lock);
    --context->filter->pinInstances[pinId];
    --port->GlobalPinInstances()[pinId];
  } else {
    // Balances the FilterOpened call in CreateFilter.
    port->FilterClosed();
  }
  if (context->file->FsContext == context) context->file->FsContext = nullptr;
  // Gives up the record's own reference, the one it had from its creation. A request still holding
  // one from FindFile delays the freeing until it lets go.
  ReleaseFile(context);
}

}  // namespace

NTSTATUS DispatchCreate(Device* device, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (!file) return Complete(irp, STATUS_INVALID_PARAMETER);
  NTSTATUS status;
  // A related file means a pin is being opened on a filter; otherwise the name is looked up among
  // the subdevices.
  if (file->RelatedFileObject) {
    FileContext* related = FindFile(device, file->RelatedFileObject);
    if (!related)
      status = STATUS_INVALID_PARAMETER;
    else if (related->kind != FileKind::Filter)
      status = STATUS_INVALID_DEVICE_REQUEST;
    else if (device->surpriseRemoved)
      status = STATUS_DEVICE_DOES_NOT_EXIST;
    else
      status = CreatePin(device, file, related);
    // CreatePin took a reference of its own if it succeeded, so the one from the lookup goes back
    // in either case.
    if (related) ReleaseFile(related);
  } else {
    status = CreateFilter(device, file);
  }
  return Complete(irp, status);
}

NTSTATUS DispatchDeviceControl(Device* device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Held for the whole request, so that a close in the meantime cannot free the record, its pin or
  // its port under the handler.
  FileContext* context = FindFile(device, stack->FileObject);
  if (!context) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  ULONG_PTR information = 0;
  NTSTATUS status;
  if (device->surpriseRemoved || !context->port->Miniport()) {
    status = STATUS_DEVICE_DOES_NOT_EXIST;
  } else {
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
      case IOCTL_KS_PROPERTY: status = Property(context, irp, &information); break;
      case IOCTL_KS_ENABLE_EVENT: status = EnableEvent(context, irp); break;
      case IOCTL_KS_DISABLE_EVENT: status = DisableEvent(context, irp); break;
      case IOCTL_KS_WRITE_STREAM: status = Stream(context, irp, true, &information); break;
      case IOCTL_KS_READ_STREAM: status = Stream(context, irp, false, &information); break;
      default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
  }
  ReleaseFile(context);
  return Complete(irp, status, information);
}

NTSTATUS DispatchCleanup(Device* device, PIRP irp) {
  if (FileContext* context = FindFile(device, IoGetCurrentIrpStackLocation(irp)->FileObject)) {
    // Cleanup only stops the pin. The record stays in the table until the close request arrives.
    if (context->kind == FileKind::Pin) context->pin->SetState(KSSTATE_STOP);
    ReleaseFile(context);
  }
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchClose(Device* device, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  FileContext* context = nullptr;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    auto it = device->files.find(file);
    if (it != device->files.end()) {
      context = it->second;
      // Once erased, the record can no longer be found by new requests. CloseContext runs after
      // the lock is released because it takes the same lock, which is not recursive.
      device->files.erase(it);
    }
  }
  if (context) CloseContext(device, context);
  return Complete(irp, STATUS_SUCCESS);
}

// Stops the pins but leaves their files open. They are collected under the lock and stopped
// outside it, so the lock is not held during SetState.
void StopAllPins(Device* device) {
  std::vector<WavePin*> pins;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    for (auto& [file, context] : device->files) {
      if (context->kind != FileKind::Pin) continue;
      // Keeps the pin alive if its file is closed between the two loops; the second loop gives it
      // back.
      context->pin->AddRef();
      pins.push_back(context->pin);
    }
  }
  for (WavePin* pin : pins) {
    pin->SetState(KSSTATE_STOP);
    pin->Release();
  }
}

void CloseAllFiles(Device* device) {
  std::vector<FileContext*> contexts;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    // Emptying the table makes this function the only one to close these records. A later
    // DispatchClose finds nothing and just completes its request.
    for (auto& [file, context] : device->files) contexts.push_back(context);
    device->files.clear();
  }
  // Pins before the filters they were created on.
  std::stable_partition(contexts.begin(), contexts.end(),
                        [](FileContext* context) { return context->kind == FileKind::Pin; });
  // Called without the lock, which CloseContext takes itself for each pin.
  for (FileContext* context : contexts) CloseContext(device, context);
}

}  // namespace sim::pc
