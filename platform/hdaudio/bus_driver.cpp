/*
 * Plays the HD Audio bus driver for function drivers, on top of a simulated controller.
 * QueryInterface fills a record of function pointers whose Context is the codec's Function; the
 * static routines in Routines find the bus through it. Those returning a status check the IRQL
 * first, then take an injected failure, then check arguments, and only then lock mu_, which guards
 * engines, tags and fault lists. Unsolicited responses and verb completions go through a separate
 * queue with its own lock, which a DPC drains, calling the driver with neither lock held.
 */
#include "platform/hdaudio/bus_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/base/fault.h"
#include "platform/hw/codec.h"
#include "platform/hw/stream_format.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/irql.h"

namespace sim::hda {

using hw::StreamDirection;

namespace {

constexpr int kTags = 64;       // 6-bit tags; 0 is never given out
constexpr int kStreamIds = 16;  // 1..15 per direction
constexpr SIZE_T kPage = 4096;

// 4-bit verbs may be named in their 12-bit spelling (0xA00 for 0xA).
ULONG NormalizeVerb(ULONG verb) {
  // 0xA and 0xA00 both give 0xA, while 0x705 and 0xF00 are true 12-bit verbs and stay as they are.
  // TransferCodecVerbs compares the result with the verb it cut from a command.
  if (verb <= 0xF) return verb;
  const ULONG top = verb >> 8;
  return (top == 0x7 || top == 0xF) ? verb : top;
}

}  // namespace

// One per codec address, made by the first QueryInterface and kept until the bus goes. Drivers
// hold its address as Context, so it must not move or be freed earlier.
struct BusDriver::Function {
  BusDriver* bus;
  UCHAR codecAddress;
  UCHAR startNode;
  // Changed by interlocked calls without mu_. Reaching 0 releases nothing; the count serves to
  // report unbalanced dereferences and to be queried.
  LONG references = 0;
  // A null routine marks the tag as free.
  struct Registration {
    PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK routine = nullptr;
    PVOID context = nullptr;
  };
  std::array<Registration, kTags> tags{};
};

// An allocated DMA engine. Its address is the handle given to the driver, so it lives on the heap
// from AllocateEngine until FreeDmaEngine or the end of the bus.
struct BusDriver::Engine {
  Function* owner;
  hw::DmaEngine* hw;
  StreamDirection direction;
  USHORT formatWord = 0;
  UCHAR streamId = 0;
  // The driver-visible state, which decides what calls are allowed. SetDmaEngineState changes it
  // together with the hardware.
  HDAUDIO_STREAM_STATE state = ResetState;
  // Null while no buffer is allocated. The engine owns the memory, and FreeBufferLocked releases
  // it.
  BYTE* buffer = nullptr;
  SIZE_T allocated = 0;
  // Handed to the driver by address, so that pointer is good only as long as the engine, and
  // describes memory only until the buffer is freed.
  MDL mdl{};
};

// One queued call to the driver. Unsolicited uses the codec address and response; Completion uses
// the callback, transfers and context.
struct BusDriver::Delivery {
  enum class Kind { Unsolicited, Completion } kind = Kind::Unsolicited;
  UCHAR codecAddress = 0;
  ULONG response = 0;
  PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback = nullptr;
  PHDAUDIO_CODEC_TRANSFER transfers = nullptr;
  PVOID context = nullptr;
};

// The record's routines: Context is the codec's Function.
struct Routines {
  static BusDriver::Function* F(PVOID context) { return static_cast<BusDriver::Function*>(context); }

  static void Reference(PVOID context) { InterlockedIncrement(&F(context)->references); }

  static void Dereference(PVOID context) {
    if (InterlockedDecrement(&F(context)->references) < 0)
      ReportFault("hdaudio", "InterfaceDereference without a matching reference");
  }

  static NTSTATUS TransferCodecVerbs(PVOID context, ULONG count, PHDAUDIO_CODEC_TRANSFER transfers,
                                     PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback, PVOID callbackContext) {
    // Without a completion routine the call waits for the responses, which only passive callers may.
    if (!CheckIrql(callback ? DISPATCH_LEVEL : PASSIVE_LEVEL, "TransferCodecVerbs"))
      return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    // STATUS_SUCCESS is 0, so the test passes only for an injected status. Coming after the IRQL
    // check, a call at the wrong level does not use up a fault.
    if (NTSTATUS injected = bus.Injected(BusRoutine::TransferCodecVerbs)) return injected;
    if (count == 0 || !transfers) return STATUS_INVALID_PARAMETER;
    NTSTATUS result = STATUS_SUCCESS;
    // Transfers run in order, and one that fails does not stop those after it.
    for (ULONG i = 0; i < count; ++i) {
      HDAUDIO_CODEC_TRANSFER& transfer = transfers[i];
      const ULONG command = transfer.Output.Command;
      std::memset(&transfer.Input, 0, sizeof transfer.Input);
      // Clearing Input first leaves IsValid 0 unless a response arrives. The top four bits of a
      // command are the codec address.
      transfer.Input.SDataIn = command >> 28;
      std::optional<VerbFault> fault;
      {
        std::lock_guard<std::mutex> lock(bus.mu_);
        // Command 0x01470C02 splits into node 0x14, verb 0x70C and payload 0x02; 0x014A0011 is the
        // short form, with verb 0xA and payload 0x0011. The cast drops the codec address from the
        // node.
        const UCHAR node = static_cast<UCHAR>(command >> 20);
        const ULONG top = (command >> 16) & 0xF;
        const bool longVerb = top == 0x7 || top == 0xF;
        const ULONG verb = longVerb ? (command >> 8) & 0xFFF : top;
        const ULONG payload = longVerb ? command & 0xFF : command & 0xFFFF;
        // The first match wins, in the order of injection. The lock covers this search only and is
        // released before the command is sent.
        for (VerbFault& candidate : bus.verbFaults_) {
          if (candidate.times == 0 || candidate.node != node || NormalizeVerb(candidate.verb) != verb)
            continue;
          if (candidate.payload && *candidate.payload != payload) continue;
          // A positive count runs down to 0, after which the entry is passed over; a negative one
          // never runs out.
          if (candidate.times > 0) --candidate.times;
          // Copied, because the list may change once the lock is released.
          fault = candidate;
          break;
        }
      }
      if (fault) {
        // The command is not sent for any fault. A Fail fault also sets the call's status, the
        // first one winning; other kinds show only as a response that is not valid.
        if (fault->kind == VerbFault::Kind::Fail && NT_SUCCESS(result)) result = fault->status;
        continue;
      }
      ULONG response = 0;
      // A command without an answer leaves the status at success, so callers have to look at
      // IsValid in each transfer.
      if (bus.controller_.SendCommand(command, &response)) {
        transfer.Input.Response = response;
        transfer.Input.IsValid = 1;
      }
    }
    // Queued even if the result is a failure. Only the pointer to the transfers is kept, so the
    // caller's array must live until the callback has run.
    if (callback)
      bus.Queue({BusDriver::Delivery::Kind::Completion, 0, 0, callback, transfers, callbackContext});
    return result;
  }

  static NTSTATUS AllocateCaptureDmaEngine(PVOID context, UCHAR codecAddress, PHDAUDIO_STREAM_FORMAT format,
                                           PHANDLE handle, PHDAUDIO_CONVERTER_FORMAT converterFormat) {
    if (!CheckIrql(PASSIVE_LEVEL, "AllocateCaptureDmaEngine")) return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    if (NTSTATUS injected = bus.Injected(BusRoutine::AllocateCaptureDmaEngine)) return injected;
    // A function may capture only from its own codec.
    if (codecAddress != F(context)->codecAddress) return STATUS_INVALID_PARAMETER;
    return bus.AllocateEngine(F(context), StreamDirection::Capture, format, handle, converterFormat);
  }

  static NTSTATUS AllocateRenderDmaEngine(PVOID context, PHDAUDIO_STREAM_FORMAT format, BOOLEAN stripe,
                                          PHANDLE handle, PHDAUDIO_CONVERTER_FORMAT converterFormat) {
    if (!CheckIrql(PASSIVE_LEVEL, "AllocateRenderDmaEngine")) return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    if (NTSTATUS injected = bus.Injected(BusRoutine::AllocateRenderDmaEngine)) return injected;
    if (stripe) return STATUS_INVALID_PARAMETER;  // the controller has one SDO line
    return bus.AllocateEngine(F(context), StreamDirection::Render, format, handle, converterFormat);
  }

  static NTSTATUS ChangeBandwidthAllocation(PVOID context, HANDLE handle, PHDAUDIO_STREAM_FORMAT format,
                                            PHDAUDIO_CONVERTER_FORMAT converterFormat) {
    if (!CheckIrql(PASSIVE_LEVEL, "ChangeBandwidthAllocation")) return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    if (NTSTATUS injected = bus.Injected(BusRoutine::ChangeBandwidthAllocation)) return injected;
    if (!format || !converterFormat) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(bus.mu_);
    BusDriver::Engine* engine = bus.FindEngine(F(context), handle, "ChangeBandwidthAllocation");
    if (!engine) return STATUS_INVALID_HANDLE;
    if (engine->state == RunState) return STATUS_INVALID_DEVICE_REQUEST;
    // Encoded before anything is changed, so a bad format leaves the engine on its old one.
    auto word = EncodeFormat(*format);
    if (!word) return STATUS_INVALID_PARAMETER;
    engine->formatWord = *word;
    engine->hw->Program(engine->streamId, *word);
    converterFormat->ConverterFormat = *word;
    return STATUS_SUCCESS;
  }

  // Gives an engine its one cyclic buffer. The outputs are written only on success.
  static NTSTATUS AllocateDmaBuffer(PVOID context, HANDLE handle, SIZE_T requested, PMDL* mdl,
                                    PSIZE_T allocated, PUCHAR streamId, PULONG fifoSize) {
    if (!CheckIrql(PASSIVE_LEVEL, "AllocateDmaBuffer")) return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    if (NTSTATUS injected = bus.Injected(BusRoutine::AllocateDmaBuffer)) return injected;
    if (!mdl || !allocated || !streamId || !fifoSize || requested == 0) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(bus.mu_);
    BusDriver::Engine* engine = bus.FindEngine(F(context), handle, "AllocateDmaBuffer");
    if (!engine) return STATUS_INVALID_HANDLE;
    if (engine->buffer) return STATUS_INVALID_DEVICE_REQUEST;
    // The rule may return another size than requested, and the driver has to work with the one in
    // *allocated.
    const SIZE_T size = bus.config_.allocatedSize ? bus.config_.allocatedSize(requested) : requested;
    // The MDL and the hardware take the size as a 32-bit value, so larger ones are refused before
    // the casts below.
    if (size == 0 || size > 0xFFFFFFFFu) return STATUS_INSUFFICIENT_RESOURCES;
    // Rounded up to whole pages, as aligned_alloc wants a multiple of the alignment: 5000 bytes
    // reserve 8192, 4096 stay 4096. The driver is told the unrounded size.
    const SIZE_T reserved = (size + kPage - 1) / kPage * kPage;
    auto* memory = static_cast<BYTE*>(std::aligned_alloc(kPage, reserved));
    if (!memory) return STATUS_INSUFFICIENT_RESOURCES;
    // The memory would otherwise hold leftovers, which an engine started before the driver wrote
    // to it would play.
    std::memset(memory, 0, reserved);
    engine->buffer = memory;
    engine->allocated = size;
    engine->mdl = {};
    engine->mdl.Size = static_cast<CSHORT>(sizeof(MDL));
    engine->mdl.MdlFlags = MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA;
    engine->mdl.StartVa = memory;
    engine->mdl.MappedSystemVa = memory;
    engine->mdl.ByteCount = static_cast<ULONG>(size);
    engine->hw->SetBuffer(memory, static_cast<ULONG>(size));
    *mdl = &engine->mdl;
    *allocated = size;
    *streamId = engine->streamId;
    *fifoSize = bus.config_.fifoSize;
    return STATUS_SUCCESS;
  }

  static NTSTATUS FreeDmaBuffer(PVOID context, HANDLE handle) {
    if (!CheckIrql(PASSIVE_LEVEL, "FreeDmaBuffer")) return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    if (NTSTATUS injected = bus.Injected(BusRoutine::FreeDmaBuffer)) return injected;
    std::lock_guard<std::mutex> lock(bus.mu_);
    BusDriver::Engine* engine = bus.FindEngine(F(context), handle, "FreeDmaBuffer");
    if (!engine) return STATUS_INVALID_HANDLE;
    // A running engine still uses the memory, so it has to be stopped first.
    if (!engine->buffer || engine->state == RunState) return STATUS_INVALID_DEVICE_REQUEST;
    bus.FreeBufferLocked(*engine);
    return STATUS_SUCCESS;
  }

  // Takes the engine out of engines_, which destroys it, ends the handle and makes its index and
  // stream id available again.
  static NTSTATUS FreeDmaEngine(PVOID context, HANDLE handle) {
    if (!CheckIrql(PASSIVE_LEVEL, "FreeDmaEngine")) return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    if (NTSTATUS injected = bus.Injected(BusRoutine::FreeDmaEngine)) return injected;
    std::lock_guard<std::mutex> lock(bus.mu_);
    BusDriver::Engine* engine = bus.FindEngine(F(context), handle, "FreeDmaEngine");
    if (!engine) return STATUS_INVALID_HANDLE;
    // The buffer goes first, and never while the engine runs.
    if (engine->buffer || engine->state == RunState) return STATUS_INVALID_DEVICE_REQUEST;
    engine->hw->Reset();
    // Stream id 0 is not given to any engine, so this unties the hardware from its stream.
    engine->hw->Program(0, 0);
    auto it =
        std::find_if(bus.engines_.begin(), bus.engines_.end(), [&](auto& e) { return e.get() == engine; });
    bus.engines_.erase(it);
    return STATUS_SUCCESS;
  }

  // The way up is reset, stop, run, and the way down the reverse; going straight between reset and
  // run is refused. Asking for the current state is allowed.
  static bool Allowed(HDAUDIO_STREAM_STATE from, HDAUDIO_STREAM_STATE to) {
    if (from == to) return true;
    switch (to) {
      case ResetState: return from == StopState;
      case StopState: return true;  // from reset (arming) or from run (pause)
      case RunState: return from == StopState;
    }
    return false;
  }

  // Works in two passes under one lock: every handle is checked before any engine is touched, so a
  // bad handle or transition at the end of the list changes nothing.
  static NTSTATUS SetDmaEngineState(PVOID context, HDAUDIO_STREAM_STATE state, ULONG count, PHANDLE handles) {
    if (!CheckIrql(DISPATCH_LEVEL, "SetDmaEngineState")) return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    if (NTSTATUS injected = bus.Injected(BusRoutine::SetDmaEngineState)) return injected;
    if (count == 0 || !handles || (state != ResetState && state != StopState && state != RunState))
      return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(bus.mu_);
    std::vector<BusDriver::Engine*> engines;
    for (ULONG i = 0; i < count; ++i) {
      BusDriver::Engine* engine = bus.FindEngine(F(context), handles[i], "SetDmaEngineState");
      if (!engine) return STATUS_INVALID_HANDLE;
      // An engine cannot run without a buffer.
      if (!Allowed(engine->state, state) || (state == RunState && !engine->buffer))
        return STATUS_INVALID_DEVICE_REQUEST;
      engines.push_back(engine);
    }
    // All engines change at the same instant of the machine clock.
    for (BusDriver::Engine* engine : engines) {
      if (state == RunState)
        engine->hw->Run();
      else if (state == StopState)
        engine->hw->Stop();
      else
        engine->hw->Reset();
      engine->state = state;
    }
    return STATUS_SUCCESS;
  }

  static void GetWallClockRegister(PVOID context, PULONG* wallClock) {
    // There is no status to return, so on refusal the caller's pointer is left as it was.
    if (!CheckIrql(DISPATCH_LEVEL, "GetWallClockRegister") || !wallClock) return;
    *wallClock = const_cast<PULONG>(F(context)->bus->controller_.WallClockRegister());
  }

  // Hands out the address of the register, not its value, so the driver can read the position
  // later without another call.
  static NTSTATUS GetLinkPositionRegister(PVOID context, HANDLE handle, PULONG* position) {
    if (!CheckIrql(PASSIVE_LEVEL, "GetLinkPositionRegister")) return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    if (NTSTATUS injected = bus.Injected(BusRoutine::GetLinkPositionRegister)) return injected;
    if (!position) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(bus.mu_);
    BusDriver::Engine* engine = bus.FindEngine(F(context), handle, "GetLinkPositionRegister");
    if (!engine) return STATUS_INVALID_HANDLE;
    *position = const_cast<PULONG>(engine->hw->LinkPositionRegister());
    return STATUS_SUCCESS;
  }

  static NTSTATUS RegisterEventCallback(PVOID context, PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK routine,
                                        PVOID callbackContext, PUCHAR tag) {
    if (!CheckIrql(PASSIVE_LEVEL, "RegisterEventCallback")) return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    if (NTSTATUS injected = bus.Injected(BusRoutine::RegisterEventCallback)) return injected;
    if (!routine || !tag) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(bus.mu_);
    auto& tags = F(context)->tags;
    // Takes the lowest free tag. Since 0 is skipped, a function can hold 63 registrations before
    // this runs out.
    for (int i = 1; i < kTags; ++i) {
      if (tags[i].routine) continue;
      tags[i] = {routine, callbackContext};
      *tag = static_cast<UCHAR>(i);
      return STATUS_SUCCESS;
    }
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  static NTSTATUS UnregisterEventCallback(PVOID context, UCHAR tag) {
    if (!CheckIrql(PASSIVE_LEVEL, "UnregisterEventCallback")) return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    if (NTSTATUS injected = bus.Injected(BusRoutine::UnregisterEventCallback)) return injected;
    std::lock_guard<std::mutex> lock(bus.mu_);
    auto& tags = F(context)->tags;
    // The range test comes before the lookup, as a UCHAR can go up to 255 and the array ends at
    // 63.
    if (tag == 0 || tag >= kTags || !tags[tag].routine) return STATUS_INVALID_PARAMETER;
    // A response already queued with this tag is dropped at delivery if the tag is still free
    // then, because DeliverDpc looks the routine up only at that point.
    tags[tag] = {};
    return STATUS_SUCCESS;
  }

  static NTSTATUS GetDeviceInformation(PVOID context, PHDAUDIO_DEVICE_INFORMATION information) {
    if (!CheckIrql(DISPATCH_LEVEL, "GetDeviceInformation")) return STATUS_UNSUCCESSFUL;
    BusDriver& bus = *F(context)->bus;
    if (NTSTATUS injected = bus.Injected(BusRoutine::GetDeviceInformation)) return injected;
    if (!information) return STATUS_INVALID_PARAMETER;
    // The caller must set Size beforehand; it shows that the structure has room for the fields
    // written below.
    if (information->Size < sizeof(HDAUDIO_DEVICE_INFORMATION)) return STATUS_BUFFER_TOO_SMALL;
    information->DeviceVersion = 0x0100;
    information->DriverVersion = 0x0100;
    information->CodecsDetected = static_cast<USHORT>(bus.controller_.CodecCount());
    information->IsStripingSupported = FALSE;
    return STATUS_SUCCESS;
  }

  static void GetResourceInformation(PVOID context, PUCHAR codecAddress, PUCHAR startNode) {
    if (!CheckIrql(DISPATCH_LEVEL, "GetResourceInformation")) return;
    // Either output may be null if the caller does not want it.
    if (codecAddress) *codecAddress = F(context)->codecAddress;
    if (startNode) *startNode = F(context)->startNode;
  }

  // Turns a format into the word the converter and the engine are programmed with. It is empty
  // when the container size does not fit the valid bits or the encoder refuses the format; callers
  // return that as an invalid parameter.
  static std::optional<USHORT> EncodeFormat(const HDAUDIO_STREAM_FORMAT& format) {
    if (format.ContainerSize != hw::ContainerBitsFor(format.ValidBitsPerSample)) return std::nullopt;
    return hw::EncodeStreamFormat(format.SampleRate, format.ValidBitsPerSample, format.NumberOfChannels);
  }
};

BusDriver::BusDriver(hw::HdaController& controller, BusConfig config)
    : controller_(controller), config_(std::move(config)) {
  // The DPC is set up before the handler is installed, because a response may be queued as soon as
  // the handler is there. Both keep `this`, so the object must stay at its address.
  KeInitializeDpc(&dpc_, &BusDriver::DeliverDpc, this);
  controller_.SetUnsolicitedHandler(
      [this](UCHAR address, ULONG response) { OnUnsolicited(address, response); });
}

BusDriver::~BusDriver() {
  // The handler goes first so that no new response is queued, then the pending DPC, and last the
  // engines.
  controller_.SetUnsolicitedHandler(nullptr);
  KeRemoveQueueDpc(&dpc_);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& engine : engines_) {
    // Stopped before its buffer is freed, so the hardware is not running on released memory.
    engine->hw->Stop();
    FreeBufferLocked(*engine);
    engine->hw->Reset();
  }
}

NTSTATUS BusDriver::QueryInterface(UCHAR codecAddress, const GUID& interfaceType, USHORT size, USHORT version,
                                   PVOID record) {
  if (!CheckIrql(PASSIVE_LEVEL, "IRP_MN_QUERY_INTERFACE")) return STATUS_UNSUCCESSFUL;
  if (interfaceType != GUID_HDAUDIO_BUS_INTERFACE || version != HDAUDIO_BUS_INTERFACE_VERSION)
    return STATUS_NOT_SUPPORTED;
  // A larger record is accepted; only the known part is filled, and Size reports that part.
  if (size < sizeof(HDAUDIO_BUS_INTERFACE) || !record) return STATUS_BUFFER_TOO_SMALL;
  hw::Codec* codec = controller_.CodecAt(codecAddress);
  if (!codec) return STATUS_NO_SUCH_DEVICE;
  Function* function;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto& slot = functions_[codecAddress];
    // Later queries for the same codec reuse this Function, so they share tags and the reference
    // count.
    if (!slot) {
      // The slot stays null here, so a later query tries again.
      if (codec->Description().groups.empty()) return STATUS_NO_SUCH_DEVICE;
      slot = std::make_unique<Function>();
      slot->bus = this;
      slot->codecAddress = codecAddress;
      slot->startNode = codec->Description().groups.front().nid;
    }
    function = slot.get();
  }
  auto* out = static_cast<HDAUDIO_BUS_INTERFACE*>(record);
  out->Size = sizeof(HDAUDIO_BUS_INTERFACE);
  out->Version = HDAUDIO_BUS_INTERFACE_VERSION;
  out->Context = function;
  out->InterfaceReference = &Routines::Reference;
  out->InterfaceDereference = &Routines::Dereference;
  out->TransferCodecVerbs = &Routines::TransferCodecVerbs;
  out->AllocateCaptureDmaEngine = &Routines::AllocateCaptureDmaEngine;
  out->AllocateRenderDmaEngine = &Routines::AllocateRenderDmaEngine;
  out->ChangeBandwidthAllocation = &Routines::ChangeBandwidthAllocation;
  out->AllocateDmaBuffer = &Routines::AllocateDmaBuffer;
  out->FreeDmaBuffer = &Routines::FreeDmaBuffer;
  out->FreeDmaEngine = &Routines::FreeDmaEngine;
  out->SetDmaEngineState = &Routines::SetDmaEngineState;
  out->GetWallClockRegister = &Routines::GetWallClockRegister;
  out->GetLinkPositionRegister = &Routines::GetLinkPositionRegister;
  out->RegisterEventCallback = &Routines::RegisterEventCallback;
  out->UnregisterEventCallback = &Routines::UnregisterEventCallback;
  out->GetDeviceInformation = &Routines::GetDeviceInformation;
  out->GetResourceInformation = &Routines::GetResourceInformation;
  // The record is handed out with one reference already taken, which the driver gives back through
  // InterfaceDereference.
  out->InterfaceReference(function);
  return STATUS_SUCCESS;
}

// Returns the status a test planted for the routine, or success. It locks mu_ itself, and the
// mutex is not recursive, so routines must call it before they take the lock.
NTSTATUS BusDriver::Injected(BusRoutine routine) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = routineFaults_.begin(); it != routineFaults_.end(); ++it) {
    if (it->routine != routine) continue;
    const NTSTATUS status = it->status;
    // With a count of 2 the entry fails two calls and is then erased. A count starting at 0 or
    // below does not reach 0 this way and keeps failing calls. The status is copied first because
    // erasing destroys the entry.
    if (--it->times == 0) routineFaults_.erase(it);
    return status;
  }
  return STATUS_SUCCESS;
}

// The caller holds mu_. The handle is only compared, never followed, so a stale value does no
// harm. The owner test keeps one function from using another's engine, and a miss is reported as a
// fault.
BusDriver::Engine* BusDriver::FindEngine(Function* function, HANDLE handle, const char* caller) {
  for (auto& engine : engines_)
    if (engine.get() == handle && engine->owner == function) return engine.get();
  ReportFaultF("hdaudio", "%s: %p is no DMA engine handle of this function", caller, handle);
  return nullptr;
}

// Picks the lowest free hardware engine and the lowest free stream id, counted separately for
// capture and render. With ids 1 and 2 taken in a direction, the next is 3. Running out of either
// gives STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS BusDriver::AllocateEngine(Function* function, StreamDirection direction,
                                   PHDAUDIO_STREAM_FORMAT format, PHANDLE handle,
                                   PHDAUDIO_CONVERTER_FORMAT converterFormat) {
  if (!format || !handle || !converterFormat) return STATUS_INVALID_PARAMETER;
  auto word = Routines::EncodeFormat(*format);
  if (!word) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<bool> engineUsed(static_cast<size_t>(controller_.EngineCount(direction)));
  bool idUsed[kStreamIds] = {};
  for (auto& engine : engines_) {
    if (engine->direction != direction) continue;
    engineUsed[static_cast<size_t>(engine->hw->Index())] = true;
    idUsed[engine->streamId] = true;
  }
  int index = 0;
  while (index < controller_.EngineCount(direction) && engineUsed[static_cast<size_t>(index)]) ++index;
  int streamId = 1;
  while (streamId < kStreamIds && idUsed[streamId]) ++streamId;
  if (index == controller_.EngineCount(direction) || streamId == kStreamIds)
    return STATUS_INSUFFICIENT_RESOURCES;

  auto engine = std::make_unique<Engine>();
  engine->owner = function;
  engine->hw = &controller_.Engine(direction, index);
  engine->direction = direction;
  engine->formatWord = *word;
  engine->streamId = static_cast<UCHAR>(streamId);
  // Clears what an earlier owner may have left, before the new id and format are programmed.
  engine->hw->Reset();
  engine->hw->SetBuffer(nullptr, 0);
  engine->hw->Program(engine->streamId, *word);
  *handle = engine.get();
  converterFormat->ConverterFormat = *word;
  // Moving the pointer does not move the Engine, so the handle written above stays good even when
  // the vector grows.
  engines_.push_back(std::move(engine));
  return STATUS_SUCCESS;
}

// The caller holds mu_ and has made sure the engine is not running. Without a buffer it does
// nothing, so the destructor can call it for every engine.
void BusDriver::FreeBufferLocked(Engine& engine) {
  if (!engine.buffer) return;
  // The hardware lets go of the memory before it is freed.
  engine.hw->SetBuffer(nullptr, 0);
  std::free(engine.buffer);
  engine.buffer = nullptr;
  engine.allocated = 0;
  engine.mdl = {};
}

// Called by the controller. It only queues and does not take mu_, so it cannot block on a routine
// that holds that lock.
void BusDriver::OnUnsolicited(UCHAR codecAddress, ULONG response) {
  Queue({Delivery::Kind::Unsolicited, codecAddress, response, nullptr, nullptr, nullptr});
}

void BusDriver::Queue(Delivery delivery) {
  {
    std::lock_guard<std::mutex> lock(queueMu_);
    queue_.push_back(delivery);
  }
  // Inserting a DPC that is already queued has no effect, which is why DeliverDpc empties the
  // whole queue instead of taking one entry per run.
  KeInsertQueueDpc(&dpc_, nullptr, nullptr);
}

// Unsolicited responses and transfer completions reach the function driver at DISPATCH_LEVEL.
void BusDriver::DeliverDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* bus = static_cast<BusDriver*>(context);
  for (;;) {
    Delivery delivery;
    {
      std::lock_guard<std::mutex> lock(bus->queueMu_);
      if (bus->queue_.empty()) return;
      // Copied out so that the lock is free during the callback, which may itself queue more, for
      // instance by sending verbs with a completion routine.
      delivery = bus->queue_.front();
      bus->queue_.pop_front();
    }
    if (delivery.kind == Delivery::Kind::Completion) {
      delivery.callback(delivery.transfers, delivery.context);
      continue;
    }
    Function::Registration registration;
    {
      std::lock_guard<std::mutex> lock(bus->mu_);
      const Function* function = bus->functions_[delivery.codecAddress & 0xF].get();
      if (!function) continue;
      // The tag is the top six bits of the response: 0x0C000001 belongs to tag 3. The registration
      // is copied under the lock and called outside it, so the routine may call back into the bus.
      registration = function->tags[delivery.response >> 26];
    }
    // Nobody registered for this tag, so the response is dropped.
    if (!registration.routine) continue;
    HDAUDIO_CODEC_RESPONSE response{};
    response.Response = delivery.response;
    response.SDataIn = delivery.codecAddress;
    response.IsUnsolicitedResponse = 1;
    response.IsValid = 1;
    registration.routine(response, registration.context);
  }
}

void BusDriver::InjectVerbFault(const VerbFault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  // Added at the end, so earlier faults for the same verb are used first.
  verbFaults_.push_back(fault);
}

void BusDriver::ClearVerbFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  verbFaults_.clear();
}

void BusDriver::FailRoutine(BusRoutine routine, NTSTATUS status, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  // Several entries for one routine take effect one after another, each lasting until its count is
  // used up.
  routineFaults_.push_back({routine, status, times});
}

// Affects buffers allocated from now on. An empty rule brings back the requested size.
void BusDriver::SetAllocatedSizeRule(std::function<SIZE_T(SIZE_T)> rule) {
  std::lock_guard<std::mutex> lock(mu_);
  config_.allocatedSize = std::move(rule);
}

LONG BusDriver::InterfaceReferences(UCHAR codecAddress) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Function* function = functions_[codecAddress & 0xF].get();
  // A codec that was never queried has no Function and counts as 0.
  return function ? function->references : 0;
}

int BusDriver::EnginesAllocated(StreamDirection direction) const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(
      std::count_if(engines_.begin(), engines_.end(), [&](auto& e) { return e->direction == direction; }));
}

// Counts buffers in both directions.
int BusDriver::BuffersAllocated() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(std::count_if(engines_.begin(), engines_.end(), [](auto& e) { return e->buffer; }));
}

int BusDriver::EventCallbacksRegistered(UCHAR codecAddress) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Function* function = functions_[codecAddress & 0xF].get();
  if (!function) return 0;
  return static_cast<int>(
      std::count_if(function->tags.begin(), function->tags.end(), [](auto& r) { return r.routine; }));
}

// Looks through the engines of all functions and, unlike FindEngine, answers an unknown handle
// with null and no fault report.
hw::DmaEngine* BusDriver::EngineOf(HANDLE handle) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& engine : engines_)
    if (engine.get() == handle) return engine->hw;
  return nullptr;
}

// Empty for an unknown or freed handle, which tells it apart from an engine in reset.
std::optional<HDAUDIO_STREAM_STATE> BusDriver::EngineState(HANDLE handle) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& engine : engines_)
    if (engine.get() == handle) return engine->state;
  return std::nullopt;
}

// Asks for the one interface and version QueryInterface supports, so a failure here comes from the
// IRQL, a null record or the codec.
NTSTATUS GetBusInterface(BusDriver& bus, UCHAR codecAddress, HDAUDIO_BUS_INTERFACE* record) {
  return bus.QueryInterface(codecAddress, GUID_HDAUDIO_BUS_INTERFACE, sizeof(HDAUDIO_BUS_INTERFACE),
                            HDAUDIO_BUS_INTERFACE_VERSION, record);
}

}  // namespace sim::hda
