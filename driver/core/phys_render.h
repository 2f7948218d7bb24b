// Between a render filter's effects engine and its endpoint's stream engine:
// - CPhysRender, the physical render stream: a ring in the endpoint's format, a stream-engine client that
//   copies ring data into the DMA buffer on the engine's render frames and keeps the play position, and
//   the filter's 2 ms timer, whose DPC serves the wave port's streams and runs one engine period;
// - CRenderSink, the sink the engine's graph asks for: it joins the engine's render node to CPhysRender;
// - CFilterHost, the filter's IFxHost: it makes the sink and runs the engine period without ever waiting.
#pragma once

#include "driver/core/audio_hal.h"
#include "driver/core/master_byte_rate.h"
#include "driver/core/stream_engine_interface.h"
#include "driver/engine/fx_host.h"
#include "driver/engine/fx_node.h"
#include "platform/base/guid.h"
#include "platform/kernel/dispatcher.h"
#include "platform/portcls/unknown.h"

class CKernelLibWaveCyclic;
class CFilterHost;

// {8E37B365-9801-487D-824A-45A64ECA04BE}
inline constexpr IID IID_IPhysRenderControl = {
    0x8E37B365, 0x9801, 0x487D, {0x82, 0x4A, 0x45, 0xA6, 0x4E, 0xCA, 0x04, 0xBE}};
// Further identifiers the physical render stream answers with its control interface.
inline constexpr IID IID_IPhysRenderControlAlt1 = {
    0x4896880A, 0x4973, 0x409C, {0x8D, 0x63, 0x9F, 0xCC, 0xBD, 0x96, 0x83, 0xB5}};
inline constexpr IID IID_IPhysRenderControlAlt2 = {
    0x57F44E55, 0xE64A, 0x475D, {0xBD, 0xDC, 0xC5, 0x8A, 0x29, 0xCC, 0xE7, 0x2F}};
// The render sink's own identifier, answered with its control interface.
inline constexpr IID IID_IRenderSink = {
    0x6F80FF3E, 0x6A30, 0x4409, {0x84, 0x56, 0xE4, 0x6C, 0x2C, 0xB4, 0xBE, 0xDD}};

inline constexpr ULONG kPowerChangeDevice = 1;

struct IPhysRenderControl : IUnknown {
  virtual NTSTATUS Init(PWAVEFORMATEX format) = 0;
  virtual NTSTATUS Close() = 0;
  // Only IID_IFxPull; a pull interface binds, null unbinds.
  virtual NTSTATUS BindSource(REFIID iid, IFxPull* source) = 0;
  // Kind kPowerChangeDevice with a device power state (1 = D0 .. 4 = D3).
  virtual NTSTATUS PowerChange(ULONG kind, PULONG state) = 0;
};

class CPhysRender final : public CUnknown, public IPhysRenderControl, public IFxNode {
 public:
  static constexpr ULONG kTimerPeriodMs = 2;

  // Makes the stream of `filter` (not referenced) with its timer and DPC; the adapter and the stream
  // engine are referenced. *control gets the control interface with one reference.
  static NTSTATUS Create(CKernelLibWaveCyclic* filter, IAudioHal* adapter, IStreamEngine* streamEngine,
                         IPhysRenderControl** control);
  // Ring bytes for a format: block align x 512 x (rate / 11025) above 11025 Hz, else block align x 512.
  static ULONG RingBytesFor(const WAVEFORMATEX& format);

  DECLARE_STD_UNKNOWN();

  // IPhysRenderControl
  NTSTATUS Init(PWAVEFORMATEX format) override;
  NTSTATUS Close() override;
  NTSTATUS BindSource(REFIID iid, IFxPull* source) override;
  NTSTATUS PowerChange(ULONG kind, PULONG state) override;

  // IFxNode, the render sink's consumer.
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Process() override;
  HRESULT QueryStatus(FxNodeStatus* status) override;
  HRESULT SetWriteLead(ULONG frames) override;
  ULONG QueryRoom(ULONG frames) override;

  // For tests and tools.
  ULONG RingBytes() const { return ringBytes_; }
  const BYTE* Ring() const { return ring_; }
  ULONG ReadPosition() const { return readPosition_; }
  ULONG PlayPosition() const { return playPosition_; }
  ULONG WritePosition() const { return writePosition_; }
  ULONG Period() const { return period_; }
  bool Running() const { return running_; }
  StreamClient* Client() const { return client_; }
  PKDPC TimerDpc() { return &dpc_; }

 private:
  CPhysRender(CKernelLibWaveCyclic* filter, IAudioHal* adapter, IStreamEngine* streamEngine);
  ~CPhysRender() override;

  static void OnTimer(PKDPC dpc, PVOID context, PVOID, PVOID);
  static void OnStreamEngineFrame(PVOID context, PVOID frame, PVOID);
  NTSTATUS OpenClient();
  NTSTATUS Restart();
  void StopClient();
  void CloseClient();
  void FreeBuffers();
  void TakeMaster(ULONG period, const WAVEFORMATEX& master);
  void AdvancePosition(ULONG bytes, const WAVEFORMATEX& master);
  void FeedRegion(PBYTE region, ULONG size, bool master, const WAVEFORMATEX& masterFormat);
  // Bytes played since the last position update; `bounded` caps them below one period.
  ULONG ElapsedBytes(bool bounded) const;
  ULONG EstimatedPosition() const;

  CKernelLibWaveCyclic* filter_;
  IAudioHal* adapter_;
  IStreamEngine* streamEngine_;
  ICyclicStreamControl* control_ = nullptr;
  IFxPull* source_ = nullptr;  // the render sink's pull interface, not referenced
  KSPIN_LOCK ringLock_ = 0;
  ULONGLONG lastPositionTime_ = 0;
  ULONG writePosition_ = 0;
  WAVEFORMATEXTENSIBLE format_ = {};
  PBYTE ring_ = nullptr;  // non-paged, "PHND"
  ULONG ringBytes_ = 0;
  ULONG readPosition_ = 0;
  ULONG playPosition_ = 0;
  PBYTE staging_ = nullptr;  // non-paged, "PHND"
  PVOID registration_ = nullptr;
  StreamClient* client_ = nullptr;
  ULONG period_ = kPeriodStreams;
  KTIMER timer_;
  KDPC dpc_;
  bool running_ = false;
  bool suspended_ = false;
  CMasterByteRate masterRate_;
};

class CRenderSink final : public CUnknown, public IPhysRenderControl, public IFxPull, public IFxNode {
 public:
  CRenderSink(CKernelLibWaveCyclic* filter, CFilterHost* host, IPhysRenderControl* physRender);
  ~CRenderSink() override;

  DECLARE_STD_UNKNOWN();

  // IPhysRenderControl: Init takes the engine's format (24 bytes).
  NTSTATUS Init(PWAVEFORMATEX engineFormat) override;
  NTSTATUS Close() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS BindSource(REFIID iid, IFxPull* source) override;
  NTSTATUS PowerChange(ULONG, PULONG) override { return STATUS_SUCCESS; }

  // IFxPull
  NTSTATUS Connect(IFxNode* consumer) override;
  NTSTATUS Render(void* buffer, ULONG bufferBytes, ULONG* writePosition) override;

  // IFxNode
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Process() override;
  HRESULT QueryStatus(FxNodeStatus* status) override;
  HRESULT SetWriteLead(ULONG frames) override;
  ULONG QueryRoom(ULONG frames) override;

  IFxNode* NodeInterface() { return static_cast<IFxNode*>(this); }

 private:
  CKernelLibWaveCyclic* filter_;
  CFilterHost* host_;
  IPhysRenderControl* physRender_;  // referenced
  IFxPull* source_ = nullptr;       // the render node's pull interface
  IFxNode* consumer_ = nullptr;     // referenced
  UCHAR engineFormat_[24] = {};
  ULONG frameBytes_ = 0;
  WAVEFORMATEXTENSIBLE deviceFormat_ = {};
  ULONG deviceFrameBytes_ = 0;
  bool started_ = false;
  bool initialised_ = false;
};

class CFilterHost final : public CUnknown, public IFxHost {
 public:
  explicit CFilterHost(CKernelLibWaveCyclic* filter);
  ~CFilterHost() override;

  DECLARE_STD_UNKNOWN();

  NTSTATUS CreateRenderSink(ULONG kind, IFxUnknown* engineObject, IFxNode** sink,
                            const WAVEFORMATEX* format) override;
  NTSTATUS NotifySpeakerMode(ULONG) override { return STATUS_SUCCESS; }
  NTSTATUS OnTick() override;
  NTSTATUS Reserved6() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Reserved7() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Reserved8() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved9() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved10() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Reserved11() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved12() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved13() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved14() override { return STATUS_SUCCESS; }

  // The sink's destruction lets go of it.
  void ForgetSink(CRenderSink* sink);
  // Engine periods the host has run and skipped.
  ULONG PeriodsRun() const { return periodsRun_; }
  ULONG PeriodsSkipped() const { return periodsSkipped_; }

 private:
  CKernelLibWaveCyclic* filter_;
  KSPIN_LOCK lock_ = 0;
  CRenderSink* sink_ = nullptr;  // the graph holds it
  ULONG periodsRun_ = 0;
  ULONG periodsSkipped_ = 0;
};
