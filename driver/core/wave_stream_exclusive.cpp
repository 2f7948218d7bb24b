/*
 * Plays a compressed stream as a client of the filter's shared stream engine, which calls back
 * into OnFrame. Entering RUN opens and starts that client; its frames then report progress, name
 * the current master and ask for bytes from the cyclic buffer. Two offsets run through the buffer:
 * position_ follows playback for the port, readOffset_ follows what the engine has taken. State
 * changes, position queries and callbacks share them under bufferLock_, which is released before
 * engine calls and port notifications. When a master with another byte rate drives the engine, its
 * byte counts are turned into milliseconds and then into this stream's bytes.
 */
#include "driver/core/wave_stream_exclusive.h"

#include <cstring>

#include "driver/core/kernel_mutex.h"
#include "platform/kernel/ktime.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kBufferTag = sim::PoolTagFromString("AC3S");

}  // namespace

NTSTATUS CMiniportWaveStreamExclusive::Create(CKernelLibWaveCyclic* filter, PKSDATAFORMAT dataFormat,
                                             PMINIPORTWAVECYCLICSTREAM* stream, PDMACHANNEL* dmaChannel) {
  return CreateWaveStream<CMiniportWaveStreamExclusive>(filter, dataFormat, stream, dmaChannel);
}

// The base receives only the address of bufferLock_. Bases are built before members, so the lock
// is initialized in the body, and both classes then use the same lock.
CMiniportWaveStreamExclusive::CMiniportWaveStreamExclusive(CKernelLibWaveCyclic* filter)
    : CUnknown(nullptr), CWaveStreamDma(kBufferTag, &bufferLock_), filter_(filter) {
  KeInitializeSpinLock(&bufferLock_);
}

CMiniportWaveStreamExclusive::~CMiniportWaveStreamExclusive() {
  // Down one state at a time; a step that fails is not tried again.
  while (state_ != KSSTATE_STOP) {
    // KSSTATE values are consecutive, so a running stream goes from 3 to pause, acquire and stop.
    // If Initialize failed, state_ is still KSSTATE_STOP and SetState, which needs streamEngine_,
    // is not called.
    if (!NT_SUCCESS(SetState(static_cast<KSSTATE>(state_ - 1)))) break;
  }
  if (client_ && streamEngine_) {
    // A failed step may leave the client open: the engine must not call a freed stream.
    PVOID control = nullptr;
    if (NT_SUCCESS(streamEngine_->QueryInterface(IID_ICyclicStreamControl, &control))) {
      auto* cyclic = static_cast<ICyclicStreamControl*>(control);
      if (client_->running) cyclic->Stop(registration_, 0, 0);
      cyclic->Close(registration_);
      cyclic->Release();
    }
    client_ = nullptr;
  }
  FreeBuffer();
  if (streamEngine_) streamEngine_->Release();
  // counted_ is set at the end of Initialize, so a stream that failed earlier does not undo a
  // count it never made.
  if (counted_) {
    filter_->StreamDestroyed();
    filter_->SetPassThroughStreamOpen(false);
  }
}

NTSTATUS CMiniportWaveStreamExclusive::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // Several bases carry IUnknown, and COM identity needs the same pointer for it on each query, so
  // one fixed base answers.
  if (iid == IID_IUnknown || iid == IID_IMiniportWaveCyclicStream)
    return PcAnswerInterface(static_cast<IMiniportWaveCyclicStream*>(this), object);
  if (iid == IID_IDmaChannel) return PcAnswerInterface(static_cast<IDmaChannel*>(this), object);
  if (iid == IID_IDrmAudioStream) return PcAnswerInterface(static_cast<IDrmAudioStream*>(this), object);
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CMiniportWaveStreamExclusive::Initialize(PKSDATAFORMAT dataFormat) {
  streamEngine_ = filter_->StreamEngine();
  if (!streamEngine_) return STATUS_INSUFFICIENT_RESOURCES;
  streamEngine_->AddRef();
  PWAVEFORMATEX wave = nullptr;
  NTSTATUS status = filter_->CheckFormat(dataFormat, &wave);
  if (!NT_SUCCESS(status)) return status;
  CopyStreamFormat(&format_, wave);
  status = AllocateFormatBuffer(format_.Format);
  if (!NT_SUCCESS(status)) return status;
  filter_->StreamCreated();
  counted_ = true;
  filter_->SetPassThroughStreamOpen(true);
  return STATUS_SUCCESS;
}

// Whole seconds and the rest are scaled separately. At 10 MHz a count of 25,000,000 gives 2 *
// 100000 + 5,000,000 * 100000 / 10,000,000 = 250000, which is 2.5 s. A zero frequency becomes 1 to
// avoid dividing by zero.
ULONGLONG CMiniportWaveStreamExclusive::Now() {
  LARGE_INTEGER frequency{};
  const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
  const ULONGLONG c = ULONGLONG(counter.QuadPart);
  const ULONGLONG f = frequency.QuadPart > 0 ? ULONGLONG(frequency.QuadPart) : 1;
  // Split so that a GHz counter does not overflow after hours.
  return c / f * 100000 + c % f * 100000 / f;
}

NTSTATUS CMiniportWaveStreamExclusive::SetFormat(PKSDATAFORMAT dataFormat) {
  if (state_ == KSSTATE_RUN) return STATUS_UNSUCCESSFUL;
  PWAVEFORMATEX wave = nullptr;
  NTSTATUS status = filter_->CheckFormat(dataFormat, &wave);
  if (!NT_SUCCESS(status)) return status;
  if (SameStreamLayout(*wave, format_.Format)) return STATUS_SUCCESS;
  // The new format waits in a local copy until the buffer is allocated, so a failure leaves
  // format_ as it was. The offsets restart with it because they index the buffer.
  WAVEFORMATEXTENSIBLE requested{};
  CopyStreamFormat(&requested, wave);
  status = AllocateFormatBuffer(requested.Format);
  if (!NT_SUCCESS(status)) return status;
  CSpinLockScope lock(&bufferLock_);
  format_ = requested;
  position_ = reportedPosition_ = readOffset_ = 0;
  return STATUS_SUCCESS;
}

ULONG CMiniportWaveStreamExclusive::SetNotificationFreq(ULONG, PULONG framingSize) {
  return NotificationFreq(format_.Format, framingSize);
}

NTSTATUS CMiniportWaveStreamExclusive::SetState(KSSTATE state) {
  PVOID control = nullptr;
  NTSTATUS status = streamEngine_->QueryInterface(IID_ICyclicStreamControl, &control);
  if (!NT_SUCCESS(status)) return status;
  auto* cyclic = static_cast<ICyclicStreamControl*>(control);
  if (state == state_) {
    cyclic->Release();
    return STATUS_SUCCESS;
  }
  status = STATUS_SUCCESS;
  if (state == KSSTATE_STOP || state == KSSTATE_ACQUIRE) {
    CSpinLockScope lock(&bufferLock_);
    position_ = bytesSinceNotify_ = lastUpdateBytes_ = reportedPosition_ = readOffset_ = 0;
  } else if (state == KSSTATE_PAUSE) {
    if (state_ == KSSTATE_RUN && client_) {
      // Both calls run without the buffer lock. The first failure is kept in status, but the
      // client fields are cleared either way, so the destructor does not close the client again.
      status = cyclic->Stop(registration_, 0, 0);
      const NTSTATUS closed = cyclic->Close(registration_);
      if (NT_SUCCESS(status)) status = closed;
      CSpinLockScope lock(&bufferLock_);
      client_ = nullptr;
      registration_ = nullptr;
    }
    // The inner block's lock ended at its brace; holding it here would deadlock. Outside RUN,
    // GetPosition returns this value as it stands.
    CSpinLockScope lock(&bufferLock_);
    reportedPosition_ = position_;
  } else if (state == KSSTATE_RUN) {
    if (!Buffer()) {
      status = STATUS_UNSUCCESSFUL;
    } else {
      {
        CSpinLockScope lock(&bufferLock_);
        streamBytesPerMs_ = format_.Format.nAvgBytesPerSec / 1000;
        streamRemainder_ = format_.Format.nAvgBytesPerSec % 1000;
      }
      StreamClient* client = nullptr;
      status = cyclic->Open(kPriorityPassThrough, &format_.Format, period_, &CMiniportWaveStreamExclusive::OnFrame,
                            this, &client);
      if (NT_SUCCESS(status)) {
        {
          // The client is stored before Start because OnFrame drops frames while client_ is null.
          CSpinLockScope lock(&bufferLock_);
          client_ = client;
          registration_ = client->registration;
        }
        // Start works on a local copy, so period_ changes only on success.
        ULONG period = period_;
        status = cyclic->Start(registration_, 0, &period);
        if (NT_SUCCESS(status)) {
          CSpinLockScope lock(&bufferLock_);
          period_ = period;
          updateTime_ = Now();
        } else {
          cyclic->Close(registration_);
          CSpinLockScope lock(&bufferLock_);
          client_ = nullptr;
          registration_ = nullptr;
        }
      }
    }
  }
  if (NT_SUCCESS(status)) state_ = state;
  cyclic->Release();
  return status;
}

NTSTATUS CMiniportWaveStreamExclusive::GetPosition(PULONG position) {
  if (!position) return STATUS_INVALID_PARAMETER;
  CSpinLockScope lock(&bufferLock_);
  const ULONG size = BufferSize();
  const ULONG blockAlign = format_.Format.nBlockAlign;
  // While running, the answer glides from the position before the last update towards position_.
  // At 192000 bytes per second, 5 ms (500 units) after a 1920-byte update, played and ahead are
  // both 960 for 4-byte blocks; with position_ at 1920 in a 7680-byte buffer the result is 960.
  // Capping played keeps a late update from pushing the answer past position_, and adding size
  // first keeps the unsigned subtraction from wrapping.
  if (state_ == KSSTATE_RUN && size && blockAlign) {
    const ULONGLONG now = Now();
    const ULONGLONG since = now > updateTime_ ? now - updateTime_ : 0;
    const ULONGLONG elapsed = since * format_.Format.nAvgBytesPerSec / 100000;
    const ULONG played = elapsed < lastUpdateBytes_ ? ULONG(elapsed) : lastUpdateBytes_;
    const ULONG ahead = blockAlign * ((lastUpdateBytes_ - played) / blockAlign) % size;
    reportedPosition_ = (size + position_ % size - ahead) % size;
  }
  *position = reportedPosition_;
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveStreamExclusive::NormalizePhysicalPosition(PLONGLONG physicalPosition) {
  return NormalizePosition(format_.Format, physicalPosition);
}

void CMiniportWaveStreamExclusive::Silence(PVOID buffer, ULONG bytes) {
  CWaveStreamDma::Silence(format_.Format, buffer, bytes);
}

NTSTATUS CMiniportWaveStreamExclusive::SetContentId(ULONG contentId, PCDRMRIGHTS rights) {
  return SetContentIdOn(streamEngine_, contentId, rights);
}

void CMiniportWaveStreamExclusive::OnFrame(PVOID context, PVOID argument, PVOID) {
  auto* self = static_cast<CMiniportWaveStreamExclusive*>(context);
  auto* frame = static_cast<StreamEngineFrame*>(argument);
  if (!self || !frame || !self->client_) return;
  StreamClient* master = frame->client;
  switch (frame->kind) {
    case kFramePosition: {
      if (!self->client_->running || !master) break;
      ULONG due = 0;
      {
        CSpinLockScope lock(&self->bufferLock_);
        due = self->Advance(frame->value, master->format.Format);
      }
      // The port's service reads our position, which takes the buffer lock.
      PPORTWAVECYCLIC port = self->filter_->Port();
      PSERVICEGROUP group = self->filter_->PassThroughServiceGroup();
      for (; due && port && group; --due) port->Notify(group);
      break;
    }
    case kFrameMasterChange: {
      CSpinLockScope lock(&self->bufferLock_);
      if (master == self->client_ && (frame->value & kMasterChangeFromStop)) {
        // Back to us: the buffer is read from its start and the next update notifies at once.
        self->readOffset_ = self->reportedPosition_ = self->lastUpdateBytes_ = 0;
        self->bytesSinceNotify_ = self->NotifyBytes();
      }
      // The value carries the period together with a flag bit, which is masked off before the rest
      // is stored in period_.
      if (master) self->TakeMaster(frame->value & ~kMasterChangeFromStop, master->format.Format);
      break;
    }
    case kFrameRenderRegion:
      if (self->client_->running && master) {
        CSpinLockScope lock(&self->bufferLock_);
        self->FeedRegion(static_cast<PBYTE>(frame->data), frame->count, master);
      }
      break;
    default: break;
  }
}

void CMiniportWaveStreamExclusive::TakeMaster(ULONG period, const WAVEFORMATEX& master) {
  streamBytesPerMs_ = format_.Format.nAvgBytesPerSec / 1000;
  streamRemainder_ = format_.Format.nAvgBytesPerSec % 1000;
  // At equal rates Advance uses the byte count directly and needs no split. Otherwise the carries
  // restart, because they were counted in the previous master's rate.
  if (master.nAvgBytesPerSec != format_.Format.nAvgBytesPerSec) {
    masterBytesPerMs_ = master.nAvgBytesPerSec / 1000;
    masterRemainder_ = master.nAvgBytesPerSec % 1000;
    remainderCarry_ = 0;
    pendingMasterBytes_ = 0;
  }
  period_ = period;
}

ULONG CMiniportWaveStreamExclusive::Advance(ULONG bytes, const WAVEFORMATEX& master) {
  const ULONG size = BufferSize();
  if (!size) return 0;
  ULONG advance = 0;
  if (master.nAvgBytesPerSec == format_.Format.nAvgBytesPerSec) {
    advance = bytes;
  } else if (masterBytesPerMs_) {
    // Converts through whole milliseconds. With a master at 176400 bytes per second and this
    // stream at 192000, 1764 bytes give ms = 10, carried = 400 * 10 = 4000 and nothing pending,
    // and the stream advances 1920 bytes.
    const LONG all = pendingMasterBytes_ + LONG(bytes);
    const ULONG ms = all > 0 ? ULONG(all) / masterBytesPerMs_ : 0;
    const ULONG carried = masterRemainder_ * ms + remainderCarry_;
    // Bytes short of a millisecond wait for the next update. The result can drop below zero: 1760
    // bytes in the same case leave -4, which is why the field is signed and the total is tested
    // before the division.
    pendingMasterBytes_ = all - LONG(masterBytesPerMs_ * ms) - LONG(carried / 1000);
    remainderCarry_ = carried % 1000;
    advance = streamBytesPerMs_ * ms + streamRemainder_ * ms / 1000;
  }
  position_ = (position_ + advance) % size;
  lastUpdateBytes_ = advance;
  bytesSinceNotify_ += advance;
  updateTime_ = Now();
  ULONG due = 0;
  const ULONG interval = NotifyBytes();
  // A large update can cover several intervals, so they are counted one by one and the rest is
  // kept. An interval of zero would loop forever and is skipped.
  while (interval && bytesSinceNotify_ >= interval) {
    bytesSinceNotify_ -= interval;
    ++due;
  }
  return due;
}

void CMiniportWaveStreamExclusive::FeedRegion(PBYTE region, ULONG bytes, const StreamClient* master) {
  const ULONG size = BufferSize();
  if (!Buffer() || !size) return;
  if (master->format.Format.nAvgBytesPerSec == format_.Format.nAvgBytesPerSec) {
    // Bytes are copied only when this stream is the master and the region is smaller than the
    // buffer. The offset moves on even without a copy, so it keeps pace with the engine.
    if (bytes < size && master->registration == registration_ && region) {
      CopyOutOfRing(region, Buffer(), size, readOffset_, bytes);
    }
    readOffset_ = (readOffset_ + bytes) % size;
    return;
  }
  // Another master runs in its own format: our bytes are only paced.
  const ULONG blockAlign = format_.Format.nBlockAlign;
  const ULONGLONG frames = ULONGLONG(period_) * format_.Format.nAvgBytesPerSec * 4 / (blockAlign * 1000ull) + 1;
  readOffset_ = ULONG((readOffset_ + blockAlign * frames) % size);
}
