// The card's HD Audio controller: the link to the codecs (immediate commands, unsolicited responses) and
// the DMA engines that move stream data between cyclic buffers in memory and the link.
//
// Timing runs on the machine clock. While an engine runs, its link position advances at the byte rate of
// its format word and wraps at the buffer length; what the position crosses is carried to (render) or from
// (capture) the codecs. The engine refreshes its register from a 1 ms timer of its own; each refresh comes
// 100 ns before a whole millisecond of the run and loads that millisecond's value, so a reader at the
// millisecond sees it whatever the order of the DPCs due then. Pump brings every engine to the clock at
// once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/types.h"
#include "platform/hw/stream_format.h"
#include "platform/kernel/dispatcher.h"

namespace sim::hw {

class Codec;
class HdaController;

enum class StreamDirection : UCHAR { Render = 0, Capture = 1 };

enum class PositionGranularity {
  Frames,     // the register moves in whole frames
  Bursts128,  // in 128-byte bursts
  Jitter,     // lags the transfer by a deterministic 0 to jitterMaxBytes bytes, never moving back
};

struct ControllerConfig {
  int renderEngines = 4;
  int captureEngines = 4;
  PositionGranularity granularity = PositionGranularity::Frames;
  ULONG jitterMaxBytes = 96;
  ULONG jitterSeed = 1;
};

// One stream descriptor: cyclic buffer, stream id and format word on the link, run bit, link position.
class DmaEngine {
 public:
  DmaEngine(HdaController* controller, StreamDirection direction, int index);
  ~DmaEngine();
  DmaEngine(const DmaEngine&) = delete;
  DmaEngine& operator=(const DmaEngine&) = delete;

  StreamDirection Direction() const { return direction_; }
  int Index() const { return index_; }

  // Registers that can change only while the engine is stopped; false while it runs.
  bool Program(UCHAR streamId, USHORT formatWord);
  bool SetBuffer(BYTE* data, ULONG length);
  // Back to position 0; false while running.
  bool Reset();
  // Run continues from the position where Stop left it.
  void Run();
  void Stop();

  bool Running() const;
  UCHAR StreamId() const;
  USHORT Format() const;
  ULONG BufferLength() const;
  // The link position register: bytes into the buffer. The address stays valid for the engine's life.
  volatile ULONG* LinkPositionRegister() { return &position_; }
  ULONG LinkPosition() const;
  // Bytes the position has moved since the last reset (not wrapped).
  ULONGLONG BytesMoved() const;

 private:
  friend class HdaController;
  static void OnTimer(PKDPC dpc, PVOID context, PVOID, PVOID);
  ULONGLONG ExactBytes(LONGLONG at) const;

  HdaController* controller_;
  StreamDirection direction_;
  int index_;
  UCHAR streamId_ = 0;
  USHORT format_ = 0;
  PcmFormat pcm_;
  bool formatValid_ = false;
  BYTE* buffer_ = nullptr;
  ULONG length_ = 0;
  bool running_ = false;
  LONGLONG runStart_ = 0;
  ULONGLONG baseBytes_ = 0;   // bytes moved before the current run
  ULONGLONG shownBytes_ = 0;  // what the register shows, not wrapped
  ULONGLONG framesDone_ = 0;  // render: frames carried to the codecs; capture: frames written
  volatile ULONG position_ = 0;
  KTIMER timer_;
  KDPC dpc_;
};

class HdaController {
 public:
  using UnsolicitedHandler = std::function<void(UCHAR codecAddress, ULONG response)>;

  explicit HdaController(const ControllerConfig& config = {});
  ~HdaController();
  HdaController(const HdaController&) = delete;
  HdaController& operator=(const HdaController&) = delete;

  const ControllerConfig& Config() const { return config_; }

  // The codec answers at its own address; it must outlive the controller.
  void AttachCodec(Codec* codec);
  Codec* CodecAt(UCHAR address) const;
  int CodecCount() const;

  // Immediate command: false when no codec answers at the command's address (bits 31..28).
  bool SendCommand(ULONG command, ULONG* response);
  // Receives every unsolicited response, in the context that raised it.
  void SetUnsolicitedHandler(UnsolicitedHandler handler);

  int EngineCount(StreamDirection direction) const;
  DmaEngine& Engine(StreamDirection direction, int index);

  // Brings every running engine's position and data up to the machine clock.
  void Pump();
  // A 24 MHz counter of the machine clock, refreshed with the positions and by this call.
  volatile ULONG* WallClockRegister();

 private:
  friend class DmaEngine;
  void RefreshLocked(DmaEngine& engine, LONGLONG at);
  void CarryRenderLocked(DmaEngine& engine, ULONGLONG targetFrames);
  void FillCaptureLocked(DmaEngine& engine, ULONGLONG targetFrames);
  void OnUnsolicited(UCHAR address, ULONG response);

  ControllerConfig config_;
  mutable std::mutex mu_;  // engines; taken before a codec's own lock
  std::vector<std::unique_ptr<DmaEngine>> render_, capture_;
  Codec* codecs_[16] = {};
  std::mutex handlerMu_;
  UnsolicitedHandler handler_;
  volatile ULONG wallClock_ = 0;
  std::vector<BYTE> scratch_;
};

}  // namespace sim::hw
