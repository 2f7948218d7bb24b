/*
 * Plays a filter's processed audio through a ring buffer that two independent paths meet in. On
 * the timer path, OnTimer ticks the filter host, which runs one engine period. The engine's node
 * calls reach the stream through the render sink, and Process pulls new audio into the ring at the
 * write position. On the device path, stream-engine frames copy ring data into the DMA region at
 * the read position and move the play position. The ring and its positions are shared under
 * ringLock_, while a second lock guards the host's period. The stream needs Init before Start, and
 * a sink must be bound before Process has anything to pull.
 */
#include "driver/core/phys_render.h"

#include <cstring>

#include "driver/core/kernel_mutex.h"
#include "driver/core/phys_stream_client.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_stream_dma.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_interfaces.h"
#include "platform/kernel/ktime.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kWaveTag = sim::PoolTagFromString("WAVC");
constexpr ULONG kRingTag = sim::PoolTagFromString("PHND");
constexpr ULONG kSinkTag = sim::PoolTagFromString("REND");
constexpr ULONG kFrameBlock = 512;
constexpr ULONG kRingRateUnit = 11025;
constexpr ULONG kPowerD0 = 1;
constexpr ULONG kRenderSinkKind = 1;

bool IsSinkChannelCount(ULONG channels) {
  return channels == 2 || channels == 4 || channels == 6 || channels == 8;
}

}  // namespace

// ---- CPhysRender ----

ULONG CPhysRender::RingBytesFor(const WAVEFORMATEX& format) {
  // The division is a whole-number one, so 48000 Hz gives 4 units and, with a 4-byte frame, 4 x
  // 512 x 4 = 8192 bytes, about 43 ms. The lower bound of 1 keeps rates below 11025 Hz from giving
  // an empty ring.
  const ULONG units = format.nSamplesPerSec > kRingRateUnit ? format.nSamplesPerSec / kRingRateUnit : 1;
  return format.nBlockAlign * kFrameBlock * units;
}

NTSTATUS CPhysRender::Create(CKernelLibWaveCyclic* filter, IAudioHal* adapter, IStreamEngine* streamEngine,
                             IPhysRenderControl** control) {
  *control = nullptr;
  auto* stream = new (NonPagedPool, kWaveTag) CPhysRender(filter, adapter, streamEngine);
  if (!stream) return STATUS_INSUFFICIENT_RESOURCES;
  // This is the reference that leaves with *control; the caller releases it.
  stream->NonDelegatingAddRef();
  *control = static_cast<IPhysRenderControl*>(stream);
  return STATUS_SUCCESS;
}

CPhysRender::CPhysRender(CKernelLibWaveCyclic* filter, IAudioHal* adapter, IStreamEngine* streamEngine)
    : CUnknown(nullptr), filter_(filter), adapter_(adapter), streamEngine_(streamEngine) {
  adapter_->AddRef();
  streamEngine_->AddRef();
  KeInitializeSpinLock(&ringLock_);
  KeInitializeTimerEx(&timer_, NotificationTimer);
  KeInitializeDpc(&dpc_, &CPhysRender::OnTimer, this);
}

CPhysRender::~CPhysRender() {
  // Cancelling stops further expiries, but a DPC may already be queued or running with this object
  // as its context. The flush waits for it, so it has to come before anything OnTimer reaches is
  // torn down.
  KeCancelTimer(&timer_);
  KeFlushQueuedDpcs();
  if (client_) {
    if (running_) control_->Stop(registration_, 0, 0);
    CloseClient();
  }
  FreeBuffers();
  if (control_) control_->Release();
  streamEngine_->Release();
  adapter_->Release();
}

NTSTATUS CPhysRender::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IPhysRenderControl || iid == IID_IPhysRenderControlAlt1 || iid == IID_IPhysRenderControlAlt2)
    return PcAnswerInterface(static_cast<IPhysRenderControl*>(this), object);
  if (iid == IID_IFxNode) return PcAnswerInterface(static_cast<IFxNode*>(this), object);
  if (iid == IID_IUnknown) return CUnknown::NonDelegatingQueryInterface(iid, object);
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CPhysRender::Init(PWAVEFORMATEX format) {
  if (!format) return STATUS_INVALID_PARAMETER;
  // The format is checked before the old buffers go, so a format the stream engine rejects leaves
  // the current ring as it was.
  NTSTATUS status = streamEngine_->CheckFormat(format);
  if (!NT_SUCCESS(status)) return status;
  // The control interface is fetched once, kept across later Init calls and released in the
  // destructor.
  if (!control_) {
    status = streamEngine_->QueryInterface(IID_ICyclicStreamControl, reinterpret_cast<PVOID*>(&control_));
    if (!NT_SUCCESS(status)) return status;
  }
  FreeBuffers();
  // Clearing first makes the part of the extensible format that the copy does not cover read as
  // zero.
  std::memset(&format_, 0, sizeof format_);
  std::memcpy(&format_, format, PhysStreamFormatBytes(*format));
  // Later code divides by the block align to count frames. The old buffers are already gone here,
  // so this failure leaves the stream without a ring.
  if (format_.Format.nBlockAlign == 0) return STATUS_INVALID_PARAMETER;

  const ULONG ringBytes = RingBytesFor(format_.Format);
  {
    // The lock keeps frame callbacks from seeing a new ring with an old size or old positions.
    // Non-paged pool may be allocated at the raised IRQL the spin lock brings. The staging block
    // is as large as the ring, so one pull can deliver up to a full ring.
    CSpinLockScope lock(&ringLock_);
    ring_ = static_cast<PBYTE>(ExAllocatePoolWithTag(NonPagedPool, ringBytes, kRingTag));
    staging_ = static_cast<PBYTE>(ExAllocatePoolWithTag(NonPagedPool, ringBytes, kRingTag));
    if (ring_ && staging_) {
      std::memset(ring_, 0, ringBytes);
      ringBytes_ = ringBytes;
      writePosition_ = readPosition_ = playPosition_ = 0;
      period_ = kPeriodStreams;
      masterRate_.SetOwn(format_.Format);
    }
  }
  if (!ring_ || !staging_) {
    FreeBuffers();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  status = OpenClient();
  if (!NT_SUCCESS(status)) FreeBuffers();
  return status;
}

NTSTATUS CPhysRender::OpenClient() {
  return OpenPhysStreamClient(control_, &ringLock_, &format_.Format, period_,
                              &CPhysRender::OnStreamEngineFrame, this, client_, registration_);
}

void CPhysRender::CloseClient() { ClosePhysStreamClient(control_, &ringLock_, client_, registration_); }

void CPhysRender::FreeBuffers() { FreePhysStreamBlocks(&ringLock_, kRingTag, ringBytes_, ring_, staging_); }

NTSTATUS CPhysRender::Close() {
  // Only a stopped client closes.
  if (client_ && running_) {
    StopClient();
    running_ = false;
  }
  if (client_) CloseClient();
  FreeBuffers();
  return STATUS_SUCCESS;
}

// Binding works only when nothing is bound, and unbinding only when something is; other
// combinations fail. Connect hands this stream to the source as its consumer, and the render sink
// takes a reference on it, so the unbinding call with null is what gives that reference back.
NTSTATUS CPhysRender::BindSource(REFIID iid, IFxPull* source) {
  if (iid != IID_IFxPull) return STATUS_UNSUCCESSFUL;
  if (source && !source_) {
    source_ = source;
    return source_->Connect(static_cast<IFxNode*>(this));
  }
  if (!source && source_) {
    IFxPull* old = source_;
    source_ = nullptr;
    return old->Connect(nullptr);
  }
  return STATUS_UNSUCCESSFUL;
}

// Leaving D0 stops and closes the client but leaves running_ set. Together with suspended_, that
// tells the return to D0 that playback was under way and that the client has to be opened and
// started again. The ring is kept, though Restart clears its contents.
NTSTATUS CPhysRender::PowerChange(ULONG kind, PULONG state) {
  if (kind != kPowerChangeDevice || !state) return STATUS_SUCCESS;
  if (*state == kPowerD0) {
    if (running_ && suspended_ && control_) {
      if (NT_SUCCESS(OpenClient())) Restart();
      suspended_ = false;
    }
    return STATUS_SUCCESS;
  }
  if (running_ && client_) {
    StopClient();
    CloseClient();
    suspended_ = true;
  }
  return STATUS_SUCCESS;
}

HRESULT CPhysRender::Start() {
  if (running_) return S_OK;
  const NTSTATUS status = Restart();
  if (NT_SUCCESS(status)) {
    running_ = true;
    // Position estimates count from this time. Without the update, SetWriteLead, whose elapsed
    // time is not capped, would count the whole idle time as played.
    lastPositionTime_ = KeQueryInterruptTime();
  }
  return status;
}

NTSTATUS CPhysRender::Restart() {
  {
    CSpinLockScope lock(&ringLock_);
    // Writing starts again at the beginning of a cleared ring, so audio left from before the stop
    // is not played again.
    writePosition_ = 0;
    if (ring_) std::memset(ring_, 0, ringBytes_);
  }
  NTSTATUS status = client_ ? control_->Start(registration_, 0, &period_) : STATUS_UNSUCCESSFUL;
  // A due time of zero has already passed, so the first expiry comes at once and the following
  // ones every kTimerPeriodMs.
  LARGE_INTEGER now{};
  KeSetTimerEx(&timer_, now, kTimerPeriodMs, &dpc_);
  return status;
}

// Leaves running_ alone on purpose for its callers: Stop and Close clear it themselves, while
// PowerChange needs it to stay set.
void CPhysRender::StopClient() {
  KeCancelTimer(&timer_);
  if (client_) control_->Stop(registration_, 0, 0);
}

HRESULT CPhysRender::Stop() {
  if (client_ && running_) {
    StopClient();
    running_ = false;
  }
  return S_OK;
}

// Handles the stream engine's callbacks. The client in a frame is the current master, which may be
// another stream, so byte counts come in the master's format and are passed on together with it.
void CPhysRender::OnStreamEngineFrame(PVOID context, PVOID argument, PVOID) {
  auto* self = static_cast<CPhysRender*>(context);
  auto* frame = static_cast<StreamEngineFrame*>(argument);
  if (!self->client_ || !frame) return;
  StreamClient* master = frame->client;
  switch (frame->kind) {
    case kFrameMasterChange: {
      CSpinLockScope lock(&self->ringLock_);
      // The read and play positions restart only when this stream's own client becomes master from
      // a stop; a change between running masters keeps them.
      if (master == self->client_ && (frame->value & kMasterChangeFromStop)) {
        self->readPosition_ = self->playPosition_ = 0;
      }
      // The value carries the new period and a flag together, so the flag is masked off before the
      // period is stored.
      const ULONG period = frame->value & ~kMasterChangeFromStop;
      if (master) {
        self->TakeMaster(period, master->format.Format);
      } else {
        self->period_ = period;
      }
      break;
    }
    case kFramePosition:
      if (self->client_->running && master) {
        CSpinLockScope lock(&self->ringLock_);
        self->AdvancePosition(frame->value, master->format.Format);
      }
      break;
    case kFrameRenderRegion:
      if (self->client_->running && master) {
        CSpinLockScope lock(&self->ringLock_);
        self->FeedRegion(static_cast<PBYTE>(frame->data), frame->count, master == self->client_,
                         master->format.Format);
      }
      break;
    default: break;
  }
}

void CPhysRender::TakeMaster(ULONG period, const WAVEFORMATEX& master) {
  masterRate_.TakeMaster(format_.Format, master);
  period_ = period;
}

// Moves the play position by what the master played, converted to this stream's byte rate when the
// two differ. With a ring of 8192 bytes, position 8000 and 384 own bytes it wraps to 192. The time
// stamp is renewed along with it because ElapsedBytes measures from the last update.
void CPhysRender::AdvancePosition(ULONG bytes, const WAVEFORMATEX& master) {
  if (!ringBytes_) return;
  const ULONG own =
      master.nAvgBytesPerSec == format_.Format.nAvgBytesPerSec ? bytes : masterRate_.OwnBytes(bytes);
  playPosition_ = (playPosition_ + own) % ringBytes_;
  lastPositionTime_ = KeQueryInterruptTime();
}

// Only the master's stream fills the DMA region; with an equal byte rate, another stream just
// moves its read position by the same size to stay in step. The caller holds ringLock_.
void CPhysRender::FeedRegion(PBYTE region, ULONG size, bool master, const WAVEFORMATEX& masterFormat) {
  if (!ring_ || !ringBytes_) return;
  if (masterFormat.nAvgBytesPerSec == format_.Format.nAvgBytesPerSec) {
    // A region of the ring's size or more is passed over entirely, and the read position stays
    // too.
    if (size >= ringBytes_) return;
    if (master && region) CopyOutOfRing(region, ring_, ringBytes_, readPosition_, size);
    readPosition_ = (readPosition_ + size) % ringBytes_;
    return;
  }
  const ULONG blockAlign = format_.Format.nBlockAlign;
  // With different byte rates the region size says nothing about this ring, so the read position
  // moves by one period of its own, in whole frames. A period of 10 ms at 176400 bytes per second
  // with 4-byte frames gives 441 frames, or 1764 bytes.
  const ULONG frames = ULONG(ULONGLONG(period_) * format_.Format.nAvgBytesPerSec / (blockAlign * 1000ull));
  readPosition_ = ULONG((readPosition_ + ULONGLONG(frames) * blockAlign) % ringBytes_);
}

ULONG CPhysRender::ElapsedBytes(bool bounded) const {
  const ULONGLONG now = KeQueryInterruptTime();
  // Both times are unsigned, so a stamp that is not in the past must count as zero instead of
  // wrapping to a huge span.
  const ULONGLONG since = now > lastPositionTime_ ? now - lastPositionTime_ : 0;
  // Interrupt time runs in 100 ns units, so this counts in steps of 0.1 ms: 50000 units are 50
  // steps, and at 192000 bytes per second that is 960 bytes. The result need not end on a frame
  // boundary.
  ULONGLONG elapsed = (since / 1000) * format_.Format.nAvgBytesPerSec / 10000;
  if (bounded) {
    // The cap is one millisecond less than the period, so an estimate cannot run a full period
    // past the last real update. A period of 10 at 192000 bytes per second allows 1728 bytes.
    const ULONGLONG limit = ULONGLONG(period_ ? period_ - 1 : 0) * format_.Format.nAvgBytesPerSec / 1000;
    if (elapsed > limit) elapsed = limit;
  }
  return ULONG(elapsed);
}

// Adds the capped elapsed bytes to the play position, rounds down to a whole frame and wraps: 8000
// + 960 in a ring of 8192 gives 768. Callers hold ringLock_ and have checked that ringBytes_ is
// not zero.
ULONG CPhysRender::EstimatedPosition() const {
  const ULONG blockAlign = format_.Format.nBlockAlign;
  const ULONGLONG position = ULONGLONG(playPosition_) + ElapsedBytes(true);
  return ULONG((position / blockAlign * blockAlign) % ringBytes_);
}

// Answers 1 or 0, not an amount. The room runs from the write position forward to the estimated
// play position: 768 - 6000 + 8192 = 2960 bytes, so 480 frames of 4 bytes fit and 1024 do not.
// Equal positions count as no room at all.
ULONG CPhysRender::QueryRoom(ULONG frames) {
  CSpinLockScope lock(&ringLock_);
  if (!client_ || !ringBytes_) return 0;
  LONG free = LONG(EstimatedPosition()) - LONG(writePosition_);
  if (free < 0) free += LONG(ringBytes_);
  return ULONGLONG(free) >= ULONGLONG(frames) * format_.Format.nBlockAlign ? 1 : 0;
}

HRESULT CPhysRender::QueryStatus(FxNodeStatus* status) {
  CSpinLockScope lock(&ringLock_);
  if (!client_ || !ringBytes_ || !status) return STATUS_UNSUCCESSFUL;
  // The counterpart of the room in QueryRoom: 6000 + 8192 - 768, wrapped, is 5232 bytes or 1308
  // frames of 4 bytes. Adding the ring size first keeps the unsigned difference from going below
  // zero.
  const ULONG queued = (writePosition_ + ringBytes_ - EstimatedPosition()) % ringBytes_;
  status->queuedFrames = queued / format_.Format.nBlockAlign;
  return STATUS_SUCCESS;
}

// Puts the write position the given number of frames ahead of where playback should be now. With
// 480 frames, 960 elapsed bytes, 4-byte frames and play position 8000, that is 4 x 720 + 8000 =
// 10880, which wraps to 2688 in a ring of 8192.
HRESULT CPhysRender::SetWriteLead(ULONG frames) {
  CSpinLockScope lock(&ringLock_);
  if (!client_ || !ringBytes_) return STATUS_UNSUCCESSFUL;
  const ULONG blockAlign = format_.Format.nBlockAlign;
  const ULONGLONG lead = ULONGLONG(blockAlign) * (frames + ElapsedBytes(false) / blockAlign) + playPosition_;
  writePosition_ = ULONG(lead % ringBytes_);
  return STATUS_SUCCESS;
}

// Pulls into the staging block without ringLock_, so frame callbacks are not held up while the
// source produces audio, and takes the lock just for the copy. It does not look at the free room:
// without a QueryRoom beforehand, new data can overwrite audio still queued.
HRESULT CPhysRender::Process() {
  if (!ring_ || !source_ || !staging_) return STATUS_UNSUCCESSFUL;
  ULONG count = 0;
  const NTSTATUS pulled = source_->Render(staging_, ringBytes_, &count);
  // A failed or empty pull leaves the ring alone: what is queued there is still to be played.
  if (!NT_SUCCESS(pulled) || count == 0) return STATUS_SUCCESS;
  CSpinLockScope lock(&ringLock_);
  // The ring is tested again because the first test was made without the lock.
  if (!ring_ || count > ringBytes_) return STATUS_SUCCESS;
  CopyIntoRing(ring_, ringBytes_, writePosition_, staging_, count);
  writePosition_ = (writePosition_ + count) % ringBytes_;
  return STATUS_SUCCESS;
}

// Runs as a DPC: it first lets the wave port serve its streams, then ticks the host if the stream
// is running. The host interface is fetched and released on each expiry, and without a configured
// engine neither step happens.
void CPhysRender::OnTimer(PKDPC, PVOID context, PVOID, PVOID) {
  auto* self = static_cast<CPhysRender*>(context);
  CKernelLibWaveCyclic* filter = self ? self->filter_ : nullptr;
  if (!filter || !filter->EngineConfigured()) return;
  if (filter->Port()) filter->Port()->Notify(filter->StreamServiceGroup());
  IFxHost* host = nullptr;
  if (!NT_SUCCESS(filter->QueryInterface(IID_IFxHost, reinterpret_cast<PVOID*>(&host))) || !host) return;
  if (self->running_) host->OnTick();
  host->Release();
}

// ---- CRenderSink ----

CRenderSink::CRenderSink(CKernelLibWaveCyclic* filter, CFilterHost* host, IPhysRenderControl* physRender)
    : CUnknown(nullptr), filter_(filter), host_(host), physRender_(physRender) {
  physRender_->AddRef();
}

// The host drops its pointer first. Unbinding then makes the stream call Connect with null on this
// sink, which releases the consumer reference, so the stream can no longer pull from here when it
// is closed. The ready flag is cleared only by a sink that set it, so one whose Init failed leaves
// it untouched.
CRenderSink::~CRenderSink() {
  if (host_) host_->ForgetSink(this);
  physRender_->BindSource(IID_IFxPull, nullptr);
  physRender_->Close();
  physRender_->Release();
  if (consumer_) consumer_->Release();
  if (initialised_) filter_->SetRenderSinkReady(false);
}

NTSTATUS CRenderSink::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IPhysRenderControl || iid == IID_IRenderSink)
    return PcAnswerInterface(static_cast<IPhysRenderControl*>(this), object);
  if (iid == IID_IFxNode) return PcAnswerInterface(static_cast<IFxNode*>(this), object);
  if (iid == IID_IFxPull) return PcAnswerInterface(static_cast<IFxPull*>(this), object);
  if (iid == IID_IUnknown) return CUnknown::NonDelegatingQueryInterface(iid, object);
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CRenderSink::Init(PWAVEFORMATEX engineFormat) {
  if (!engineFormat) return STATUS_INVALID_PARAMETER;
  // Copies 24 bytes, more than a plain WAVEFORMATEX holds, so the caller must supply that many.
  std::memcpy(engineFormat_, engineFormat, sizeof engineFormat_);
  const WAVEFORMATEX& engine = *engineFormat;
  if (!IsSinkChannelCount(engine.nChannels)) return STATUS_INVALID_PARAMETER;
  frameBytes_ = engine.wBitsPerSample / 8u * engine.nChannels;
  deviceFormat_ = filter_->CurrentFormat();
  NTSTATUS status = physRender_->Init(&deviceFormat_.Format);
  if (!NT_SUCCESS(status)) return status;
  // Audio passes from the engine to the ring without rate conversion here, so the two rates must
  // be equal. The stream is already initialised by now and is closed again on refusal.
  if (deviceFormat_.Format.nSamplesPerSec != engine.nSamplesPerSec) {
    physRender_->Close();
    return STATUS_INVALID_PARAMETER;
  }
  deviceFrameBytes_ = deviceFormat_.Format.wBitsPerSample / 8u * deviceFormat_.Format.nChannels;
  LONG positions[8];
  filter_->ChannelPositions(positions);
  if (filter_->Engine()) filter_->Engine()->SetChannelMap(positions);
  initialised_ = true;
  filter_->SetRenderSinkReady(true);
  return STATUS_SUCCESS;
}

// Links both sides: the source gets this sink as its node, and the physical stream gets it as its
// source. The second step calls back into Connect with the stream as consumer, and until then
// Start, Stop and Process fail.
NTSTATUS CRenderSink::BindSource(REFIID iid, IFxPull* source) {
  if (iid != IID_IFxPull) return STATUS_UNSUCCESSFUL;
  source_ = source;
  if (source_) source_->Connect(NodeInterface());
  return physRender_->BindSource(IID_IFxPull, static_cast<IFxPull*>(this));
}

// Holds one referenced consumer at a time: a second is refused until null has disconnected the
// first.
NTSTATUS CRenderSink::Connect(IFxNode* consumer) {
  if (consumer) {
    if (consumer_) return STATUS_UNSUCCESSFUL;
    consumer->AddRef();
    consumer_ = consumer;
    return STATUS_SUCCESS;
  }
  if (!consumer_) return STATUS_UNSUCCESSFUL;
  IFxNode* old = consumer_;
  consumer_ = nullptr;
  old->Release();
  return STATUS_SUCCESS;
}

NTSTATUS CRenderSink::Render(void* buffer, ULONG bufferBytes, ULONG* writePosition) {
  return source_ ? source_->Render(buffer, bufferBytes, writePosition) : STATUS_UNSUCCESSFUL;
}

HRESULT CRenderSink::Start() {
  if (!consumer_) return STATUS_UNSUCCESSFUL;
  const HRESULT hr = consumer_->Start();
  // NT_SUCCESS suits the HRESULT because both kinds of code mark failure with the sign bit, and
  // CPhysRender returns NTSTATUS values through this interface.
  if (NT_SUCCESS(hr)) started_ = true;
  return hr;
}

HRESULT CRenderSink::Stop() {
  if (!consumer_) return STATUS_UNSUCCESSFUL;
  const HRESULT hr = consumer_->Stop();
  started_ = false;
  return hr;
}

HRESULT CRenderSink::Process() { return consumer_ ? consumer_->Process() : STATUS_UNSUCCESSFUL; }

HRESULT CRenderSink::QueryStatus(FxNodeStatus* status) {
  if (!status) return STATUS_UNSUCCESSFUL;
  // Zeroed first so that a caller reads no queued frames when there is no consumer.
  status->queuedFrames = 0;
  if (!consumer_) return STATUS_UNSUCCESSFUL;
  FxNodeStatus answer{};
  const HRESULT hr = consumer_->QueryStatus(&answer);
  status->queuedFrames = answer.queuedFrames;
  return hr;
}

HRESULT CRenderSink::SetWriteLead(ULONG frames) {
  return consumer_ ? consumer_->SetWriteLead(frames) : STATUS_UNSUCCESSFUL;
}

ULONG CRenderSink::QueryRoom(ULONG frames) { return consumer_ ? consumer_->QueryRoom(frames) : 0; }

// ---- CFilterHost ----

CFilterHost::CFilterHost(CKernelLibWaveCyclic* filter) : CUnknown(nullptr), filter_(filter) {
  KeInitializeSpinLock(&lock_);
}

// The engine goes before its host, and with it the graph that held the sink.
CFilterHost::~CFilterHost() = default;

NTSTATUS CFilterHost::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IFxHost) return PcAnswerInterface(static_cast<IFxHost*>(this), object);
  if (iid == IID_IUnknown) return CUnknown::NonDelegatingQueryInterface(iid, object);
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// The comparison matters for a sink that failed in Init: it was never stored, and its destruction
// must not clear another one.
void CFilterHost::ForgetSink(CRenderSink* sink) {
  CSpinLockScope lock(&lock_);
  if (sink_ == sink) sink_ = nullptr;
}

NTSTATUS CFilterHost::CreateRenderSink(ULONG kind, IFxUnknown* engineObject, IFxNode** sinkOut,
                                       const WAVEFORMATEX* format) {
  if (kind != kRenderSinkKind) return STATUS_NOT_IMPLEMENTED;
  if (!sinkOut || !format || !engineObject) return STATUS_UNSUCCESSFUL;
  *sinkOut = nullptr;
  // A filter has one sink at a time: either the ready flag, set by the sink's Init, or the stored
  // pointer blocks a second.
  if (filter_->RenderSinkReady() || sink_ || !FxIsOutputRate(format->nSamplesPerSec) ||
      !IsSinkChannelCount(format->nChannels) || !filter_->PhysicalRender())
    return STATUS_UNSUCCESSFUL;

  auto* sink = new (NonPagedPool, kSinkTag) CRenderSink(filter_, this, filter_->PhysicalRender());
  if (!sink) return STATUS_INSUFFICIENT_RESOURCES;
  sink->NonDelegatingAddRef();
  UCHAR engineFormat[24];
  std::memcpy(engineFormat, format, sizeof engineFormat);
  NTSTATUS status = sink->Init(reinterpret_cast<PWAVEFORMATEX>(engineFormat));
  if (!NT_SUCCESS(status)) {
    // Releasing the sink runs ForgetSink, which takes lock_, so this must not be moved inside the
    // locked block below; a spin lock cannot be taken twice.
    sink->NonDelegatingRelease();
    return status;
  }
  {
    CSpinLockScope lock(&lock_);
    sink_ = sink;
  }
  // The node interface's reference goes to the engine's render node.
  *sinkOut = sink->NodeInterface();
  void* pull = nullptr;
  // An engine object without a pull interface still gets its sink, just an unbound one. The
  // reference from the query is released after binding and the sink takes none, so the pull object
  // has to outlive its use there.
  if (SUCCEEDED(engineObject->QueryInterface(IID_IFxPull, &pull)) && pull) {
    sink->BindSource(IID_IFxPull, static_cast<IFxPull*>(pull));
    static_cast<IFxPull*>(pull)->Release();
  }
  return STATUS_SUCCESS;
}

// When a period is already in progress this tick is counted as skipped, and EndPeriod is called
// only after a successful TryBeginPeriod. The engine period runs under lock_, so nothing inside it
// may destroy the sink, whose ForgetSink call needs the same lock.
NTSTATUS CFilterHost::OnTick() {
  CSpinLockScope lock(&lock_);
  if (filter_->TryBeginPeriod()) {
    if (filter_->EngineConfigured() && filter_->Engine()) {
      filter_->Engine()->RunPeriod();
      ++periodsRun_;
    }
    filter_->EndPeriod();
  } else {
    ++periodsSkipped_;
  }
  return STATUS_SUCCESS;
}
