// CAsioPort: the adapter's ASIO private interface over its stream engines: the sessions and their owner,
// the settings, the rings and their stream-engine clients. It lives as long as the adapter, which hands it
// out for IID_IAsioPrivate, and counts its references on the adapter's.
#pragma once

#include "driver/core/asio_private.h"
#include "driver/core/audio_hal.h"
#include "driver/core/kernel_mutex.h"
#include "platform/kernel/dispatcher.h"

struct StreamEngineFrame;

// Defaults of the ASIO settings, which the registry values override.
inline constexpr ULONG kAsioDefaultSampleType = 27;
inline constexpr LONG kAsioDefaultLatencyIndex = 4;
inline constexpr ULONG kAsioDefaultSampleRate = 48000;

class CAsioPort final : public IAsioPrivate {
 public:
  // A port of `adapter`, which gives the stream engines, their feature records and the device of the
  // settings key (non-paged, "PcCr"); null when the pool fails. Destroy frees it.
  static CAsioPort* Create(IAudioHal& adapter);
  static void Destroy(CAsioPort* port);
  CAsioPort(const CAsioPort&) = delete;
  CAsioPort& operator=(const CAsioPort&) = delete;

  // IUnknown: the adapter's.
  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override { return adapter_.QueryInterface(iid, object); }
  ULONG AddRef() override { return adapter_.AddRef(); }
  ULONG Release() override { return adapter_.Release(); }

  // IAsioPrivate
  NTSTATUS Open(PFILE_OBJECT file) override;
  NTSTATUS Reserved() override { return STATUS_UNSUCCESSFUL; }
  // Disposes the session's rings, drops its events and frees it.
  NTSTATUS Close(PFILE_OBJECT file) override;
  NTSTATUS GetDeviceName(PFILE_OBJECT file, PCHAR buffer, PULONG length) override;
  NTSTATUS GetChannels(PFILE_OBJECT file, PVOID buffer, ULONG length) override;
  NTSTATUS GetChannelInfo(PFILE_OBJECT file, ASIOChannelInfo* record, ULONG length) override;
  NTSTATUS SetNotifyEvent(PFILE_OBJECT file, HANDLE event) override;
  NTSTATUS ClearNotifyEvent(PFILE_OBJECT file) override;
  NTSTATUS GetInUse(PFILE_OBJECT file, PULONG buffer, PULONG length) override;
  NTSTATUS GetSampleTypes(PFILE_OBJECT file, PULONG buffer, PULONG length) override;
  NTSTATUS GetLatencyList(PFILE_OBJECT file, AsioLatencyList* buffer, PULONG length) override;
  // Refused with STATUS_DEVICE_BUSY while another session's rings exist: they are sized for the current
  // sample type and latency.
  NTSTATUS SetSampleType(PFILE_OBJECT file, ULONG type) override;
  NTSTATUS SetLatency(PFILE_OBJECT file, ULONG index) override;
  NTSTATUS GetLatencies(PFILE_OBJECT file, AsioLatencies* latencies) override;
  NTSTATUS GetSampleRate(PFILE_OBJECT file, PULONG rate) override;
  NTSTATUS CanSampleRate(PFILE_OBJECT file, ULONG rate) override;
  NTSTATUS SetSampleRate(PFILE_OBJECT file, ULONG rate) override;
  NTSTATUS GetBufferSize(PFILE_OBJECT file, AsioBufferSizes* sizes) override;
  // Makes a ring per ASIO engine, maps them into the calling process and starts the clients of the rings
  // that hold a requested channel.
  NTSTATUS CreateBuffers(PFILE_OBJECT file, const AsioCreateBuffersRequest* request, PULONGLONG reply,
                         ULONG replyLength) override;
  NTSTATUS DisposeBuffers(PFILE_OBJECT file) override;
  NTSTATUS Start(PFILE_OBJECT file, HANDLE event) override;
  NTSTATUS Stop(PFILE_OBJECT file) override;

  // The bring-up's part, once the stream engines exist: a ring entry per engine (non-paged, "HalH"), and
  // the settings from the registry, a stored sample type the formats do not offer replaced.
  NTSTATUS AllocateRings();
  void LoadSettings();
  // Power: the rings' clients stop on the way down and start again on the return to D0.
  void SuspendStreaming();
  void ResumeStreaming();
  // Teardown: every session closed, the owner's rings first.
  void FreeSessions();

  // One entry per stream engine (null without engines).
  AsioRingEntry* Rings() const { return rings_; }
  ULONG SampleType() const { return sampleType_; }
  LONG LatencyIndex() const { return latencyIndex_; }
  ULONG SampleRate() const { return sampleRate_; }

 private:
  explicit CAsioPort(IAudioHal& adapter);
  ~CAsioPort();

  // All under the ASIO lock.
  AsioSession* FindSession(PFILE_OBJECT file);
  // The distinct sample types of the first ASIO render engine's formats, in format order, into `types`
  // (room for every type of the table); their count, or kNoRenderEngine.
  ULONG OfferedSampleTypes(ULONG* types);
  static constexpr ULONG kNoRenderEngine = ~0u;
  bool OffersSampleType(ULONG type);
  // The ASIO engines' channel totals and count; STATUS_INVALID_PARAMETER without any.
  NTSTATUS CountChannels(AsioChannelCounts* counts);
  NTSTATUS MakeRings(const AsioCreateBuffersRequest* request);
  // Unmaps every ring from the owner's process and frees it; empty entries are passed over.
  void FreeRings();
  NTSTATUS StartStreaming();
  NTSTATUS StopStreaming();
  // Stops and closes the ring's engine client and forgets it.
  NTSTATUS CloseClient(ULONG index);
  void ResetRings(PKEVENT event);
  void NotifySessions();
  // Takes the owner's data-ready event away from the ring callback and drops the session's reference.
  void DisarmEvent(AsioSession* session);
  void ReleaseOwner();
  static void RingCallback(PVOID context, PVOID frame, PVOID);
  void OnFrame(const StreamEngineFrame& frame);

  IAudioHal& adapter_;
  AsioRingEntry* rings_ = nullptr;  // non-paged, "HalH"
  ULONG sampleType_ = kAsioDefaultSampleType;
  LONG latencyIndex_ = kAsioDefaultLatencyIndex;
  ULONG sampleRate_ = kAsioDefaultSampleRate;
  CKernelMutex lock_;
  KSPIN_LOCK ringLock_ = 0;
  ULONG ringCount_ = 0;
  AsioSession* sessions_ = nullptr;  // newest first
  AsioSession* owner_ = nullptr;
  ULONG inUse_ = 0;
  PEPROCESS ringProcess_ = nullptr;  // referenced while rings are mapped into it
  PKEVENT armedEvent_ = nullptr;     // the owner's data-ready event, under the ring spin lock
  bool streaming_ = false;
  bool suspended_ = false;
};
