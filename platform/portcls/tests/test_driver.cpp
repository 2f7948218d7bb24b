/*
 * Implements a complete audio adapter driver in memory, plus the machine and user-mode client that
 * tests drive it with. Machine resets the shared recorder and creates the device node; booting
 * that node leads through DriverEntry and AddDevice to StartDevice, which builds the two
 * miniports, binds each to a port and connects them. The wave miniport creates streams whose timer
 * plays the part of the hardware: each tick moves one period through the cyclic buffer and then
 * notifies the port. Handlers, miniports and streams write what they see into the recorder, which
 * also holds the settings a test uses to provoke failures. Because the recorder is one object per
 * process, two machines cannot usefully exist at once.
 */
#include "platform/portcls/tests/test_driver.h"

#include <cstring>

#include "platform/base/wstring.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/portcls_internal.h"
#include "platform/win32/process.h"

namespace pctest {
namespace {

constexpr ULONG kTagObject = sim::PoolTagFromString("TstM");
constexpr ULONG kTagBuffer = sim::PoolTagFromString("TstB");
constexpr ULONG kNoNode = 0xFFFFFFFF;

// PowerDeviceD0 is not zero in the enumeration, so it is subtracted to make the digit match the
// state's name.
std::string PowerName(POWER_STATE state) { return "D" + std::to_string(state.DeviceState - PowerDeviceD0); }

// ---- descriptors ----

KSDATARANGE MakeRange(const GUID& sub, const GUID& specifier, ULONG size) {
  // FormatSize covers the whole record that starts with this header, so an audio range passes its
  // larger size and a bridge range the plain one.
  KSDATARANGE range{};
  range.FormatSize = size;
  range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  range.SubFormat = sub;
  range.Specifier = specifier;
  return range;
}

KSDATARANGE_AUDIO MakeAudioRange(const GUID& sub, ULONG channels, ULONG minBits, ULONG maxBits, ULONG minRate,
                                 ULONG maxRate) {
  return KSDATARANGE_AUDIO{MakeRange(sub, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, sizeof(KSDATARANGE_AUDIO)),
                           channels,
                           minBits,
                           maxBits,
                           minRate,
                           maxRate};
}

// Follows the size-query convention: a ValueSize of 0 gets the needed 4 bytes back with
// STATUS_BUFFER_OVERFLOW, 1 to 3 are refused as too small, and 4 or more receive the value with
// ValueSize cut to 4.
NTSTATUS ValueAnswer(PCPROPERTY_REQUEST* request, LONG answer) {
  if (request->ValueSize == 0) {
    request->ValueSize = sizeof answer;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (request->ValueSize < sizeof answer) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(request->Value, &answer, sizeof answer);
  request->ValueSize = sizeof answer;
  return STATUS_SUCCESS;
}

// The handlers call this before they validate anything, so refused requests are recorded too, with
// the ValueSize the caller sent rather than the one the answer writes back.
void Record(PCPROPERTY_REQUEST* request) {
  LONG channel = -1;
  // The instance is copied rather than cast, so its alignment does not matter. With fewer than 4
  // bytes the channel stays -1.
  if (request->InstanceSize >= sizeof(LONG)) std::memcpy(&channel, request->Instance, sizeof channel);
  Rec().properties.push_back(PropertyCall{request->Node == kNoNode, request->PropertyItem->Id, request->Node,
                                          request->Verb, request->InstanceSize, channel, request->ValueSize,
                                          request->MinorTarget != nullptr});
}

// These values live as long as the process. Starting a new Machine replaces the recorder but
// leaves them alone, so a test should set a value before it relies on reading it.
LONG g_filterValue = 0;
LONG g_levels[8] = {};

// A set stores the value without looking at the item id; which verbs an item accepts is declared
// by its flags in WaveTables.
NTSTATUS FilterHandler(PCPROPERTY_REQUEST* request) {
  Record(request);
  if (request->Verb == KSPROPERTY_TYPE_SET) {
    if (request->ValueSize < sizeof(LONG)) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(&g_filterValue, request->Value, sizeof(LONG));
    return STATUS_SUCCESS;
  }
  return ValueAnswer(
      request, request->PropertyItem->Id == kGetOnlyId ? static_cast<LONG>(kGetOnlyAnswer) : g_filterValue);
}

NTSTATUS VolumeHandler(PCPROPERTY_REQUEST* request) {
  Record(request);
  // Answered before the instance is read, so a basic support request needs no channel.
  if (request->Verb == KSPROPERTY_TYPE_BASICSUPPORT) return ValueAnswer(request, 0x203);
  LONG channel = 0;
  if (request->InstanceSize < sizeof channel) return STATUS_INVALID_PARAMETER;
  std::memcpy(&channel, request->Instance, sizeof channel);
  // The channel comes from the caller and indexes g_levels. It is signed, so both ends of 0 to 7
  // are checked.
  if (channel < 0 || channel >= 8) return STATUS_INVALID_PARAMETER;
  if (request->Verb == KSPROPERTY_TYPE_SET) {
    if (request->ValueSize < sizeof(LONG)) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(&g_levels[channel], request->Value, sizeof(LONG));
    return STATUS_SUCCESS;
  }
  return ValueAnswer(request, g_levels[channel]);
}

NTSTATUS VolumeEventHandler(PCEVENT_REQUEST* request) {
  switch (request->Verb) {
    case PCEVENT_VERB_ADD:
      Rec().log.push_back("event add " + std::to_string(request->Node));
      // The entry goes on the list of the wave port, reached through the pointer that
      // WaveMiniport::Init published. Without a successful Init of an unbroken miniport there is
      // no list to add to.
      Rec().waveEvents->AddEventToEventList(request->EventEntry);
      return STATUS_SUCCESS;
    case PCEVENT_VERB_REMOVE: Rec().log.push_back("event remove"); return STATUS_SUCCESS;
    case PCEVENT_VERB_SUPPORT: Rec().log.push_back("event support"); return STATUS_SUCCESS;
    default: return STATUS_INVALID_PARAMETER;
  }
}

// The descriptors point at one another inside this object, so it must not be copied or moved: a
// copy would still point into the original. Wave() therefore keeps a single static instance.
// Counts are written out by hand and must change together with their arrays.
struct WaveTables {
  KSDATARANGE_AUDIO pcm = MakeAudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 8, 24, 44100, 48000);
  KSDATARANGE_AUDIO ac3 =
      MakeAudioRange(KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, 2, 16, 16, 48000, 48000);
  KSDATARANGE bridge =
      MakeRange(KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE, sizeof(KSDATARANGE));
  // Points at the header of the larger audio range; its FormatSize tells the reader that channel,
  // bit and rate limits follow.
  PKSDATARANGE pcmRanges[1] = {&pcm.DataRange};
  PKSDATARANGE ac3Ranges[1] = {&ac3.DataRange};
  PKSDATARANGE bridgeRanges[1] = {&bridge};
  PCPROPERTY_ITEM filterItems[2] = {
      {&kTestSet, kGetOnlyId, PCPROPERTY_ITEM_FLAG_GET, FilterHandler},
      {&kTestSet, kGetSetId, PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET, FilterHandler}};
  PCPROPERTY_ITEM volumeItems[1] = {
      {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
       PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT,
       VolumeHandler}};
  PCEVENT_ITEM volumeEvents[1] = {{&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                                   PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT,
                                   VolumeEventHandler}};
  // Two property items, no methods and no events. The volume node's table adds one event item.
  PCAUTOMATION_TABLE filterTable = {sizeof(PCPROPERTY_ITEM), 2, filterItems, 0, 0, nullptr, 0, 0, nullptr, 0};
  PCAUTOMATION_TABLE volumeTable = {sizeof(PCPROPERTY_ITEM), 1, volumeItems,  0, 0, nullptr,
                                    sizeof(PCEVENT_ITEM),    1, volumeEvents, 0};
  // The index in this array is the pin number that the connections and the header's pin constants
  // use, so inserting a pin means renumbering both.
  PCPIN_DESCRIPTOR pins[5] = {
      Pin(2, pcmRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK),
      Pin(0, bridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE),
      Pin(1, pcmRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK),
      Pin(0, bridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE),
      Pin(1, ac3Ranges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK),
  };
  // Node numbers are indexes too: volume is 0 and ADC is 1. The ADC has no automation table and so
  // no properties.
  PCNODE_DESCRIPTOR nodes[2] = {{0, &volumeTable, &KSNODETYPE_VOLUME, nullptr},
                                {0, nullptr, &KSNODETYPE_ADC, nullptr}};
  // Each entry reads from node, from pin, to node, to pin, with PCFILTER_NODE standing for the
  // filter itself. Render runs from pin 0 through the volume node to pin 1, capture from pin 3
  // through the ADC to pin 2, and pass-through from pin 4 straight to pin 1.
  PCCONNECTION_DESCRIPTOR connections[5] = {{PCFILTER_NODE, 0, 0, 1},
                                            {0, 0, PCFILTER_NODE, 1},
                                            {PCFILTER_NODE, 3, 1, 1},
                                            {1, 0, PCFILTER_NODE, 2},
                                            {PCFILTER_NODE, 4, PCFILTER_NODE, 1}};
  PCCONNECTION_DESCRIPTOR brokenConnections[5] = {{PCFILTER_NODE, 0, 0, 1},
                                                  {0, 0, 5, 1},  // node 5 does not exist
                                                  {PCFILTER_NODE, 3, 1, 1},
                                                  {1, 0, PCFILTER_NODE, 2},
                                                  {PCFILTER_NODE, 4, PCFILTER_NODE, 1}};
  PCFILTER_DESCRIPTOR filter = {
      0, &filterTable, sizeof(PCPIN_DESCRIPTOR), 5, pins, sizeof(PCNODE_DESCRIPTOR), 2, nodes, 5, connections,
      0, nullptr};
  // Shares everything but the connection list with the good descriptor, so a rejection can be put
  // down to the one bad entry.
  PCFILTER_DESCRIPTOR broken = {0,
                                &filterTable,
                                sizeof(PCPIN_DESCRIPTOR),
                                5,
                                pins,
                                sizeof(PCNODE_DESCRIPTOR),
                                2,
                                nodes,
                                5,
                                brokenConnections,
                                0,
                                nullptr};

  // One limit serves both the global and the per-filter instance count. Bridge pins pass 0 because
  // clients do not open them.
  static PCPIN_DESCRIPTOR Pin(ULONG instances, PKSDATARANGE* ranges, KSPIN_DATAFLOW flow,
                              KSPIN_COMMUNICATION communication) {
    PCPIN_DESCRIPTOR pin{};
    pin.MaxGlobalInstanceCount = instances;
    pin.MaxFilterInstanceCount = instances;
    // The range arrays here hold one entry each; a longer array needs a count parameter.
    pin.KsPinDescriptor.DataRangesCount = 1;
    pin.KsPinDescriptor.DataRanges = ranges;
    pin.KsPinDescriptor.DataFlow = flow;
    pin.KsPinDescriptor.Communication = communication;
    pin.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
    return pin;
  }
};

WaveTables& Wave() {
  static WaveTables tables;
  return tables;
}

// Like WaveTables, this object points into itself and is kept as one static instance. Its pin 0 is
// the end that StartDevice connects to the wave filter.
struct TopologyTables {
  KSDATARANGE bridge =
      MakeRange(KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE, sizeof(KSDATARANGE));
  PKSDATARANGE ranges[1] = {&bridge};
  PCPIN_DESCRIPTOR pins[2] = {WaveTables::Pin(0, ranges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE),
                              WaveTables::Pin(0, ranges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE)};
  PCNODE_DESCRIPTOR nodes[1] = {{0, nullptr, &KSNODETYPE_MUTE, nullptr}};
  PCCONNECTION_DESCRIPTOR connections[2] = {{PCFILTER_NODE, 0, 0, 1}, {0, 0, PCFILTER_NODE, 1}};
  PCFILTER_DESCRIPTOR filter = {
      0, nullptr, sizeof(PCPIN_DESCRIPTOR), 2, pins, sizeof(PCNODE_DESCRIPTOR), 1, nodes, 2, connections,
      0, nullptr};
};

TopologyTables& Topology() {
  static TopologyTables tables;
  return tables;
}

// ---- the stream and its "hardware" ----

class TestStream final : public CUnknown, public IMiniportWaveCyclicStream, public IDmaChannel {
 public:
  // One object serves as both the stream and its DMA channel, so the two interfaces share a single
  // reference count.
  DECLARE_STD_UNKNOWN()

  TestStream(PPORTWAVECYCLIC port, PSERVICEGROUP group, bool capture, ULONG bytesPerSecond)
      : CUnknown(nullptr), port_(port), group_(group), capture_(capture), bytesPerSecond_(bytesPerSecond) {
    // Tick uses the port and the service group, so the stream keeps a reference on both until its
    // destructor has stopped the timer.
    port_->AddRef();
    group_->AddRef();
    KeInitializeTimerEx(&timer_, NotificationTimer);
    KeInitializeDpc(&dpc_, Tick, this);
  }

  ~TestStream() override {
    // Order matters. Cancelling first stops new ticks from being queued, and the flush waits out
    // one already queued. A tick holds a plain pointer to this stream, so the buffer, group and
    // port may go only afterwards.
    KeCancelTimer(&timer_);
    KeFlushQueuedDpcs();
    FreeBuffer();
    group_->Release();
    port_->Release();
  }

  // IMiniportWaveCyclicStream
  NTSTATUS SetFormat(PKSDATAFORMAT) override {
    Rec().log.push_back("stream format");
    return STATUS_SUCCESS;
  }
  // The requested interval is ignored: the period is fixed at 10 ms, and the framing size is the
  // bytes of one such period, 1920 at 192000 bytes per second.
  ULONG SetNotificationFreq(ULONG, PULONG FramingSize) override {
    *FramingSize = BytesPerPeriod();
    return kStreamPeriodMs;
  }
  NTSTATUS SetState(KSSTATE State) override {
    // Recorded before the refusal check, so a state the stream turned down still appears in the
    // list. A refusal leaves the timer and state_ as they were.
    Rec().states.push_back(State);
    if (static_cast<int>(State) == Rec().refuseState) return STATUS_UNSUCCESSFUL;
    if (State == KSSTATE_RUN) {
      LARGE_INTEGER due;
      // A negative due time is relative and counts units of 100 ns: 10 ms become -100000. After
      // that first expiry the timer repeats every 10 ms.
      due.QuadPart = -static_cast<LONGLONG>(kStreamPeriodMs) * 10000;
      KeSetTimerEx(&timer_, due, kStreamPeriodMs, &dpc_);
    } else if (state_ == KSSTATE_RUN) {
      // Leaving RUN stops the ticks but keeps position_, so a later RUN carries on from the same
      // place in the buffer.
      KeCancelTimer(&timer_);
    }
    state_ = State;
    return STATUS_SUCCESS;
  }
  // A byte offset within the cyclic buffer, not a running total. It advances by whole periods and
  // wraps to the start.
  NTSTATUS GetPosition(PULONG Position) override {
    *Position = position_;
    return STATUS_SUCCESS;
  }
  // Converts bytes to units of 100 ns in place: 1920 bytes at 192000 per second become 100000,
  // which is 10 ms. Multiplying before dividing keeps the fraction of a second.
  NTSTATUS NormalizePhysicalPosition(PLONGLONG PhysicalPosition) override {
    *PhysicalPosition = *PhysicalPosition * 10000000 / bytesPerSecond_;
    return STATUS_SUCCESS;
  }
  void Silence(PVOID Buffer, ULONG ByteCount) override { std::memset(Buffer, 0, ByteCount); }

  // IDmaChannel
  NTSTATUS AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS) override {
    // The new buffer is obtained before the old one is freed, so a failed allocation leaves the
    // stream with what it had.
    auto* buffer = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, BufferSize, kTagBuffer));
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    FreeBuffer();
    // Zeroed so that parts not yet written play as silence and not as old pool contents.
    std::memset(buffer, 0, BufferSize);
    buffer_ = buffer;
    allocated_ = size_ = BufferSize;
    return STATUS_SUCCESS;
  }
  void FreeBuffer() override {
    // Calling this again is harmless because the pointer is cleared, which matters as the
    // destructor calls it as well as AllocateBuffer.
    if (buffer_) ExFreePoolWithTag(buffer_, kTagBuffer);
    buffer_ = nullptr;
    allocated_ = 0;
  }
  ULONG TransferCount() override { return allocated_; }
  ULONG MaximumBufferSize() override { return 1 << 20; }
  ULONG AllocatedBufferSize() override { return allocated_; }
  // The size in use can be smaller than the allocation; a size of 0 falls back to the whole
  // allocation.
  ULONG BufferSize() override { return size_ ? size_ : allocated_; }
  void SetBufferSize(ULONG BufferSize) override {
    // A request beyond the allocation is ignored without an error: with 9600 bytes allocated, 7680
    // is taken and 12000 leaves the size unchanged.
    if (BufferSize <= allocated_) size_ = BufferSize;
  }
  PVOID SystemAddress() override { return buffer_; }
  // No real DMA takes place. Tick reaches the buffer through its virtual address, so an empty
  // physical address and no adapter object are enough.
  PHYSICAL_ADDRESS PhysicalAddress() override { return PHYSICAL_ADDRESS{}; }
  PADAPTER_OBJECT GetAdapterObject() override { return nullptr; }
  void CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) override {
    // A range that does not lie wholly inside the buffer is dropped entirely, not clipped. Here
    // the destination is the DMA side; in CopyFrom it is the source.
    if (Inside(Destination, ByteCount)) std::memcpy(Destination, Source, ByteCount);
  }
  void CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) override {
    if (Inside(Source, ByteCount)) std::memcpy(Destination, Source, ByteCount);
  }

 private:
  // Multiplies first so that rates which are not multiples of 1000 come out right: 176400 bytes
  // per second give 1764 per period.
  ULONG BytesPerPeriod() const { return bytesPerSecond_ * kStreamPeriodMs / 1000; }
  bool Inside(PVOID address, ULONG bytes) const {
    auto* at = static_cast<BYTE*>(address);
    // Checks against the size in use, not the allocation, and answers false when there is no
    // buffer.
    return buffer_ && at >= buffer_ && at + bytes <= buffer_ + size_;
  }

  // The hardware moves one period through the buffer, then the port is told.
  static void Tick(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<TestStream*>(context);
    // Wrapping uses the size in use, so the hardware and the port agree on where the buffer ends.
    // With 9600 bytes and periods of 1920, the fifth tick brings the position back to 0.
    const ULONG size = self->BufferSize();
    for (ULONG i = 0; i < self->BytesPerPeriod(); ++i) {
      BYTE& byte = self->buffer_[(self->position_ + i) % size];
      if (self->capture_) {
        const ULONG n = static_cast<ULONG>(Rec().produced.size());
        // Each group of 4 bytes holds its own number, low byte first, in three bytes and then the
        // marker 0x5A. Group 256 starts at n = 1024 and reads 00 01 00 5A. Because n counts bytes
        // produced so far and not the buffer position, a lost or repeated period is visible.
        byte = static_cast<BYTE>(n % 4 < 3 ? (n / 4) >> (8 * (n % 4)) : 0x5A);
        Rec().produced.push_back(byte);
      } else {
        Rec().played.push_back(byte);
      }
    }
    // Moved before the port is notified, so a GetPosition made in response already sees the period
    // that has just passed.
    self->position_ = (self->position_ + self->BytesPerPeriod()) % size;
    self->port_->Notify(self->group_);
  }

  PPORTWAVECYCLIC port_;
  PSERVICEGROUP group_;
  bool capture_;
  ULONG bytesPerSecond_;
  KSSTATE state_ = KSSTATE_STOP;
  KTIMER timer_;
  KDPC dpc_;
  BYTE* buffer_ = nullptr;
  ULONG allocated_ = 0;
  ULONG size_ = 0;
  ULONG position_ = 0;
};

// Each interface is a separate base with its own address, hence the explicit casts; handing out a
// plain this would give callers the wrong method table. Unlisted interfaces fall to CUnknown.
NTSTATUS TestStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IMiniportWaveCyclicStream))
    return PcAnswerInterface(static_cast<IMiniportWaveCyclicStream*>(this), object);
  if (IsEqualGUID(iid, IID_IDmaChannel)) return PcAnswerInterface(static_cast<IDmaChannel*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// ---- miniports and adapter ----

class WaveMiniport final : public CUnknown, public IMiniportWaveCyclic, public IPowerNotify {
 public:
  DECLARE_STD_UNKNOWN()
  explicit WaveMiniport(bool broken) : CUnknown(nullptr), broken_(broken) {}
  // The members are checked because Init may not have run, or may have stopped before obtaining
  // the events or the group.
  ~WaveMiniport() override {
    if (group_) group_->Release();
    if (events_) events_->Release();
    if (port_) port_->Release();
  }

  // Hands out a pointer to the static tables, so the caller has nothing to free.
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* OutFilterDescriptor) override {
    *OutFilterDescriptor = broken_ ? &Wave().broken : &Wave().filter;
    return STATUS_SUCCESS;
  }
  NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTWAVECYCLIC Port) override {
    port_ = Port;
    port_->AddRef();
    NTSTATUS status = port_->QueryInterface(IID_IPortEvents, (PVOID*)&events_);
    if (NT_SUCCESS(status)) status = PcNewServiceGroup(&group_, nullptr);
    // Published without a reference; it stays valid through the one this miniport holds in
    // events_. A broken miniport stays out so that it cannot replace the pointer the event handler
    // uses.
    if (NT_SUCCESS(status) && !broken_) Rec().waveEvents = events_;
    return status;
  }
  NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN, POOL_TYPE PoolType, ULONG Pin,
                     BOOLEAN Capture, PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                     PSERVICEGROUP* ServiceGroup) override {
    // Counted and logged before anything can fail, so failed attempts show up as well.
    ++Rec().newStreamCalls;
    Rec().log.push_back("new stream " + std::to_string(Pin));
    const WAVEFORMATEX* wave = sim::WaveFormatOf(DataFormat, DataFormat->FormatSize);
    // The format's average byte rate sets how much each tick moves. The buffer allocated next is a
    // twentieth of a second: 9600 bytes at 192000 per second, or five periods.
    auto* stream = new (PoolType, kTagObject) TestStream(port_, group_, Capture, wave->nAvgBytesPerSec);
    if (!stream) return STATUS_INSUFFICIENT_RESOURCES;
    // The pass-through pin leaves its buffer to the port.
    if (Pin != kPassThroughPin && !NT_SUCCESS(stream->AllocateBuffer(wave->nAvgBytesPerSec / 20, nullptr))) {
      // No reference has been handed out yet, so the stream is deleted directly; its destructor
      // gives back the port and the group.
      delete stream;
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    *Stream = stream;
    *DmaChannel = stream;
    // A new object starts with no references. The stream and the DMA channel returned are the same
    // object, and the caller releases each, so it needs two.
    stream->AddRef();
    stream->AddRef();
    *ServiceGroup = group_;
    // The caller gets a reference of its own on the group, apart from the miniport's and the
    // stream's.
    group_->AddRef();
    return STATUS_SUCCESS;
  }
  void PowerChangeNotify(POWER_STATE PowerState) override {
    Rec().log.push_back("wave " + PowerName(PowerState));
  }

 private:
  bool broken_;
  PPORTWAVECYCLIC port_ = nullptr;
  PPORTEVENTS events_ = nullptr;
  PSERVICEGROUP group_ = nullptr;
};

NTSTATUS WaveMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // The base miniport interface and the wave-cyclic one are answered with the same pointer, since
  // the second derives from the first.
  if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportWaveCyclic))
    return PcAnswerInterface(static_cast<IMiniportWaveCyclic*>(this), object);
  // Answering this interface is what lets the port deliver the power changes that end up in the
  // log as "wave D0" or "wave D3".
  if (IsEqualGUID(iid, IID_IPowerNotify)) return PcAnswerInterface(static_cast<IPowerNotify*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

class TopologyMiniport final : public CUnknown, public IMiniportTopology, public IPowerNotify {
 public:
  DECLARE_STD_UNKNOWN()
  TopologyMiniport() : CUnknown(nullptr) {}
  ~TopologyMiniport() override {
    if (port_) port_->Release();
  }
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* OutFilterDescriptor) override {
    *OutFilterDescriptor = &Topology().filter;
    return STATUS_SUCCESS;
  }
  NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY Port) override {
    port_ = Port;
    port_->AddRef();
    return STATUS_SUCCESS;
  }
  void PowerChangeNotify(POWER_STATE PowerState) override {
    Rec().log.push_back("topo " + PowerName(PowerState));
  }

 private:
  PPORTTOPOLOGY port_ = nullptr;
};

NTSTATUS TopologyMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportTopology))
    return PcAnswerInterface(static_cast<IMiniportTopology*>(this), object);
  if (IsEqualGUID(iid, IID_IPowerNotify)) return PcAnswerInterface(static_cast<IPowerNotify*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

class TestAdapter final : public CUnknown, public IAdapterPowerManagement {
 public:
  DECLARE_STD_UNKNOWN()
  TestAdapter() : CUnknown(nullptr) {}
  void PowerChangeState(POWER_STATE NewState) override {
    Rec().log.push_back("adapter " + PowerName(NewState));
  }
  // The test picks the answer through queryPowerStatus, so it can make the adapter object to a
  // power change. The query is logged either way.
  NTSTATUS QueryPowerChangeState(POWER_STATE NewStateQuery) override {
    Rec().log.push_back("adapter query " + PowerName(NewStateQuery));
    return Rec().queryPowerStatus;
  }
  NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES PowerDeviceCaps) override {
    PowerDeviceCaps->SurpriseRemovalOK = 1;
    return STATUS_SUCCESS;
  }
};

NTSTATUS TestAdapter::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IAdapterPowerManagement))
    return PcAnswerInterface(static_cast<IAdapterPowerManagement*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// ---- the driver ----

// Creates a port of `portClass`, binds the miniport to it and registers it as `name`.
NTSTATUS InstallSubdevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources, PUNKNOWN adapter,
                          REFCLSID portClass, PUNKNOWN miniport, const char16_t* name, PPORT* port) {
  // Each step runs only if the one before succeeded, and the port is bound to its miniport before
  // it is registered under a name. The port stays in *port when a later step fails, so the caller
  // releases it in both cases.
  NTSTATUS status = PcNewPort(port, portClass);
  if (NT_SUCCESS(status)) status = (*port)->Init(fdo, irp, miniport, adapter, resources);
  if (NT_SUCCESS(status)) status = PcRegisterSubdevice(fdo, name, *port);
  return status;
}

NTSTATUS StartDevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources) {
  Recorder& rec = Rec();
  ++rec.startCount;
  rec.fdo = fdo;
  rec.log.push_back("start");
  // Marks the driver's own area, which starts right after the part reserved for port class. The 8
  // bytes include the terminating zero and fit in the 64 that AddDevice asks for.
  std::memcpy(static_cast<BYTE*>(fdo->DeviceExtension) + PORT_CLASS_DEVICE_EXTENSION_SIZE, "TESTDRV", 8);

  auto* adapter = new (NonPagedPool, kTagObject) TestAdapter();
  auto* topology = new (NonPagedPool, kTagObject) TopologyMiniport();
  PUNKNOWN wave = nullptr;
  NTSTATUS status = adapter && topology ? CreateWaveMiniport(&wave) : STATUS_INSUFFICIENT_RESOURCES;
  // These references belong to this function and are balanced by the releases at the end, which
  // run on success and failure alike. If one allocation failed, that is also where the other
  // object is freed.
  if (adapter) adapter->AddRef();
  if (topology) topology->AddRef();
  PPORT wavePort = nullptr, topologyPort = nullptr;
  // From here the first failure skips the remaining steps but still reaches the releases below.
  if (NT_SUCCESS(status)) status = PcRegisterAdapterPowerManagement(adapter, fdo);
  if (NT_SUCCESS(status))
    status = InstallSubdevice(fdo, irp, resources, adapter, CLSID_PortWaveCyclic, wave, u"Wave", &wavePort);
  if (NT_SUCCESS(status))
    status = InstallSubdevice(fdo, irp, resources, adapter, CLSID_PortTopology,
                              static_cast<IMiniportTopology*>(topology), u"Topo", &topologyPort);
  // Joins the wave filter's bridge output, pin 1, to the topology filter's input, pin 0. Both
  // subdevices must be registered by then.
  if (NT_SUCCESS(status)) status = PcRegisterPhysicalConnection(fdo, wavePort, 1, topologyPort, 0);
  rec.wavePort = wavePort;
  rec.topologyPort = topologyPort;
  if (wavePort) wavePort->Release();
  if (topologyPort) topologyPort->Release();
  if (wave) wave->Release();
  if (topology) topology->Release();
  if (adapter) adapter->Release();
  return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject) {
  Rec().log.push_back("add device");
  // Leaves room for up to 20 objects, although StartDevice registers two, and for 64 bytes of
  // driver data behind the port class part of the extension.
  return PcAddAdapterDevice(driverObject, physicalDeviceObject, StartDevice, 20,
                            PORT_CLASS_DEVICE_EXTENSION_SIZE + 64);
}

}  // namespace

// Built on first use and shared by the whole process; Machine's constructor assigns a fresh value
// to it instead of replacing the object, so references to it stay good.
Recorder& Rec() {
  static Recorder recorder;
  return recorder;
}

NTSTATUS CreateWaveMiniport(PUNKNOWN* unknown, bool brokenConnection) {
  auto* miniport = new (NonPagedPool, kTagObject) WaveMiniport(brokenConnection);
  *unknown = miniport ? miniport->NonDelegatingUnknown() : nullptr;
  if (!miniport) return STATUS_INSUFFICIENT_RESOURCES;
  (*unknown)->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  return PcInitializeAdapterDriver(driverObject, registryPath, AddDevice);
}

UserClient::UserClient() : process_(sim::CreateUserProcess("test client")) {}

UserClient::~UserClient() { sim::EndUserProcess(process_); }

HANDLE UserClient::OpenFilter(const GUID& category, const std::u16string& reference) {
  for (const sim::DeviceInterfaceEntry& entry : sim::IoListDeviceInterfaces(&category, true)) {
    // The leading backslash makes the whole last component match: "Wave" does not find a path
    // ending in "MyWave". The length test comes first because the subtraction below would wrap on
    // a shorter path.
    const std::u16string suffix = u"\\" + reference;
    if (entry.devicePath.size() < suffix.size() ||
        !sim::EqualWideNoCase(
            std::u16string_view(entry.devicePath).substr(entry.devicePath.size() - suffix.size()), suffix))
      continue;
    // Swaps the four-character user-mode prefix of the path for the object manager's prefix, which
    // the open call needs.
    const std::u16string name = u"\\??\\" + entry.devicePath.substr(4);
    // Lengths are in bytes, two per character. The string is only borrowed, so name must outlive
    // the open call.
    UNICODE_STRING counted{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                           const_cast<PWSTR>(name.c_str())};
    // Opened inside the client's process so that the handle belongs to it; Control and Close enter
    // the same process before they use the handle. If an open fails, the loop goes on to the next
    // matching interface.
    sim::ProcessScope scope(process_);
    HANDLE handle = nullptr;
    if (NT_SUCCESS(sim::IoOpenFile(&counted, nullptr, GENERIC_READ | GENERIC_WRITE, UserMode, &handle)))
      return handle;
  }
  return nullptr;
}

NTSTATUS UserClient::Control(HANDLE handle, ULONG code, void* input, ULONG inputSize, void* output,
                             ULONG outputSize, ULONG* returned) {
  sim::ProcessScope scope(process_);
  IO_STATUS_BLOCK status{};
  NTSTATUS result =
      sim::IoDeviceControl(handle, code, input, inputSize, output, outputSize, UserMode, &status);
  // Reported on failure too, so a caller can read the needed size after a size query. The status
  // block starts zeroed, so a call that never fills it reports 0.
  if (returned) *returned = static_cast<ULONG>(status.Information);
  return result;
}

NTSTATUS UserClient::Property(HANDLE handle, const void* request, ULONG requestSize, void* value,
                              ULONG valueSize, ULONG* returned) {
  return Control(handle, IOCTL_KS_PROPERTY, const_cast<void*>(request), requestSize, value, valueSize,
                 returned);
}

NTSTATUS UserClient::Close(HANDLE handle) {
  sim::ProcessScope scope(process_);
  return sim::IoCloseHandle(handle, UserMode);
}

Machine::Machine()
    : Machine(
          sim::PhysicalDeviceSettings{u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0001\\4&1&0&0001", kHardwareIds, {}}) {}

Machine::Machine(sim::PhysicalDeviceSettings device) : directory_(sim::MachineDirectory::CreateTemporary()) {
  // The directory has to be current before the node is created, so that whatever the node stores
  // lands in this machine's own directory.
  sim::SetCurrentMachineDirectory(directory_.get());
  // Clears the log, the counters and the settings, and drops the borrowed port and event pointers
  // of the previous machine. Settings must therefore be made after the Machine is constructed and
  // before Boot if they are to affect the start.
  Rec() = Recorder();
  sim::DeviceNodeOptions options;
  options.device = std::move(device);
  options.driverName = u"TestAudio";
  options.driverEntry = DriverEntry;
  node_ = std::make_unique<sim::DeviceNode>(std::move(options));
}

Machine::~Machine() {
  // The node goes first, while its directory is still current. The current pointer is cleared
  // next, because directory_ itself is destroyed after this body and would leave it dangling.
  node_.reset();
  sim::SetCurrentMachineDirectory(nullptr);
}

}  // namespace pctest
