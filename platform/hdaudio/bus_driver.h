// The HD Audio bus driver stand-in: gives each codec's function driver the HDAUDIO_BUS_INTERFACE record
// and runs its routines on the simulated controller. It enforces what the real bus driver does (levels,
// engine counts, state order, handle validity) and lets tests inject failures.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/hdaudio/hdaudio.h"
#include "platform/hw/hda_controller.h"
#include "platform/kernel/dispatcher.h"

namespace sim::hda {

enum class BusRoutine {
  TransferCodecVerbs,
  AllocateCaptureDmaEngine,
  AllocateRenderDmaEngine,
  ChangeBandwidthAllocation,
  AllocateDmaBuffer,
  FreeDmaBuffer,
  FreeDmaEngine,
  SetDmaEngineState,
  GetLinkPositionRegister,
  RegisterEventCallback,
  UnregisterEventCallback,
  GetDeviceInformation,
};

// Makes matching codec commands fail (the transfer returns `status`) or go unanswered (IsValid 0).
struct VerbFault {
  enum class Kind { Fail, NoResponse };
  UCHAR node = 0;
  // A 12-bit verb (0xF00, 0x706...) or a 4-bit verb (0x2, 0x3, 0xA, 0xB; also written 0x200 ... 0xB00).
  ULONG verb = 0;
  std::optional<ULONG> payload;  // only commands with this payload (the parameter id of 0xF00, say)
  Kind kind = Kind::Fail;
  NTSTATUS status = STATUS_IO_DEVICE_ERROR;
  int times = -1;  // matching commands it applies to; -1 for every one
};

struct BusConfig {
  // The size AllocateDmaBuffer grants for a request; empty: the size requested.
  std::function<SIZE_T(SIZE_T requested)> allocatedSize;
  ULONG fifoSize = 256;
};

class BusDriver {
 public:
  explicit BusDriver(hw::HdaController& controller, BusConfig config = {});
  ~BusDriver();
  BusDriver(const BusDriver&) = delete;
  BusDriver& operator=(const BusDriver&) = delete;

  // IRP_MN_QUERY_INTERFACE for the function group of the codec at `codecAddress`: fills the record and
  // takes one reference on it. STATUS_NOT_SUPPORTED for another interface type or version,
  // STATUS_BUFFER_TOO_SMALL for a smaller record, STATUS_NO_SUCH_DEVICE when no codec answers there.
  NTSTATUS QueryInterface(UCHAR codecAddress, const GUID& interfaceType, USHORT size, USHORT version,
                          PVOID record);

  // Failure injection.
  void InjectVerbFault(const VerbFault& fault);
  void ClearVerbFaults();
  void FailRoutine(BusRoutine routine, NTSTATUS status, int times = 1);
  void SetAllocatedSizeRule(std::function<SIZE_T(SIZE_T requested)> rule);

  // Inspection.
  LONG InterfaceReferences(UCHAR codecAddress) const;
  int EnginesAllocated(hw::StreamDirection direction) const;
  int BuffersAllocated() const;
  int EventCallbacksRegistered(UCHAR codecAddress) const;
  // The controller's engine behind a handle; null for an unknown handle.
  hw::DmaEngine* EngineOf(HANDLE handle) const;
  std::optional<HDAUDIO_STREAM_STATE> EngineState(HANDLE handle) const;

 private:
  struct Function;
  struct Engine;
  struct Delivery;
  friend struct Routines;

  NTSTATUS Injected(BusRoutine routine);
  Engine* FindEngine(Function* function, HANDLE handle, const char* caller);
  NTSTATUS AllocateEngine(Function* function, hw::StreamDirection direction, PHDAUDIO_STREAM_FORMAT format,
                          PHANDLE handle, PHDAUDIO_CONVERTER_FORMAT converterFormat);
  void FreeBufferLocked(Engine& engine);
  void OnUnsolicited(UCHAR codecAddress, ULONG response);
  void Queue(Delivery delivery);
  static void DeliverDpc(PKDPC dpc, PVOID context, PVOID, PVOID);

  hw::HdaController& controller_;
  BusConfig config_;
  mutable std::mutex mu_;
  std::array<std::unique_ptr<Function>, 16> functions_;
  std::vector<std::unique_ptr<Engine>> engines_;
  std::vector<VerbFault> verbFaults_;
  struct RoutineFault {
    BusRoutine routine;
    NTSTATUS status;
    int times;
  };
  std::vector<RoutineFault> routineFaults_;

  std::mutex queueMu_;
  std::deque<Delivery> queue_;
  KDPC dpc_;
};

// The record for the codec at `codecAddress`, as IRP_MN_QUERY_INTERFACE with this record's size and
// version gives it.
NTSTATUS GetBusInterface(BusDriver& bus, UCHAR codecAddress, HDAUDIO_BUS_INTERFACE* record);

}  // namespace sim::hda
