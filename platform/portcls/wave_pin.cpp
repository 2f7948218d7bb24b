// A wave-cyclic pin: the miniport's stream, its state, and the data path between the client and the
// stream's cyclic buffer.
//
// Render: the client's writes go into a queue the size of the cyclic buffer. Whenever the stream is served
// (and whenever the client writes while the pin is paused or running) the port reads the stream's position
// and copies queued bytes into the cyclic buffer ahead of it, up to a whole buffer; the part of the buffer
// that holds no client data is silenced, so running out of data plays silence, not old audio.
// Capture: on each service the bytes behind the position since the last service go into the queue, which
// drops its oldest bytes when the client does not keep up; reads take from it.

#include <algorithm>
#include <cstring>

#include "platform/base/fault.h"
#include "platform/portcls/portcls_internal.h"

namespace sim::pc {

namespace {
constexpr ULONG kNotificationMs = 10;
}

WavePin::WavePin(PortBase* port, ULONG pinId, bool capture)
    : CUnknown(nullptr), port_(port), pinId_(pinId), capture_(capture) {
  port_->NonDelegatingAddRef();
  KeInitializeMutex(&stateMutex_, 0);
  KeInitializeSpinLock(&lock_);
  KeInitializeEvent(&changed_, NotificationEvent, FALSE);
}

WavePin::~WavePin() {
  if (member_) ReportFault("portcls", "a pin destroyed while still a member of its service group");
  if (stream_) stream_->Release();
  if (dma_) dma_->Release();
  if (group_) group_->Release();
  if (format_) ExFreePoolWithTag(format_, kTagFormat);
  if (fifo_) ExFreePoolWithTag(fifo_, kTagFifo);
  port_->ReleasePort();
}

NTSTATUS WavePin::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IServiceSink)) return PcAnswerInterface(static_cast<IServiceSink*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

bool WavePin::TakeBuffer() {
  const WAVEFORMATEX* wave = WaveFormatOf(format_, formatSize_);
  const ULONG blockAlign = wave && wave->nBlockAlign ? wave->nBlockAlign : 1;
  if (dma_->AllocatedBufferSize() == 0) {
    // The miniport left the buffer to the port: 100 ms of the format.
    const ULONG perSecond = wave ? wave->nAvgBytesPerSec : 0;
    const ULONG size = std::max(blockAlign, perSecond / 10 / blockAlign * blockAlign);
    if (!NT_SUCCESS(dma_->AllocateBuffer(size, nullptr))) return false;
  }
  ULONG size = dma_->BufferSize();
  if (size % blockAlign) {
    dma_->SetBufferSize(size - size % blockAlign);
    size = dma_->BufferSize();
  }
  BYTE* buffer = static_cast<BYTE*>(dma_->SystemAddress());
  if (!buffer || size == 0 || size % blockAlign) return false;

  BYTE* fifo = fifo_;
  if (size != fifoSize_) {
    fifo = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, size, kTagFifo));
    if (!fifo) return false;
  }
  KIRQL irql;
  KeAcquireSpinLock(&lock_, &irql);
  BYTE* old = fifo_ == fifo ? nullptr : fifo_;
  fifo_ = fifo;
  fifoSize_ = size;
  buffer_ = buffer;
  bufferSize_ = size;
  FlushLocked();
  KeReleaseSpinLock(&lock_, irql);
  if (old) ExFreePoolWithTag(old, kTagFifo);
  return true;
}

NTSTATUS WavePin::Create(const KSDATAFORMAT* format, ULONG formatSize) {
  format_ = static_cast<KSDATAFORMAT*>(ExAllocatePoolWithTag(NonPagedPool, formatSize, kTagFormat));
  if (!format_) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(format_, format, formatSize);
  formatSize_ = formatSize;

  auto* wave = static_cast<PMINIPORTWAVECYCLIC>(port_->Miniport());
  NTSTATUS status =
      wave->NewStream(&stream_, nullptr, NonPagedPool, pinId_, capture_, format_, &dma_, &group_);
  if (!NT_SUCCESS(status)) {
    if (stream_) stream_->Release();
    if (dma_) dma_->Release();
    if (group_) group_->Release();
    stream_ = nullptr;
    dma_ = nullptr;
    group_ = nullptr;
    return status;
  }
  if (!stream_ || !dma_) {
    ReportFault("portcls", "NewStream succeeded without a stream or a DMA channel");
    return STATUS_UNSUCCESSFUL;
  }
  if (!TakeBuffer()) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG framingSize = 0;
  stream_->SetNotificationFreq(kNotificationMs, &framingSize);
  if (group_) {
    status = group_->AddMember(this);
    if (!NT_SUCCESS(status)) return status;
    member_ = true;
  }
  return STATUS_SUCCESS;
}

NTSTATUS WavePin::SetState(KSSTATE target) {
  KeWaitForSingleObject(&stateMutex_, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = STATUS_SUCCESS;
  while (state_ != target && stream_) {
    const KSSTATE next = static_cast<KSSTATE>(state_ < target ? state_ + 1 : state_ - 1);
    if (next == KSSTATE_RUN) {
      // What the client queued while paused goes in before the stream moves.
      KIRQL irql;
      KeAcquireSpinLock(&lock_, &irql);
      if (capture_) {
        ULONG position = 0;
        stream_->GetPosition(&position);
        cursor_ = lastPosition_ = position % bufferSize_;
      } else {
        PumpLocked();
      }
      KeReleaseSpinLock(&lock_, irql);
    }
    status = stream_->SetState(next);
    if (!NT_SUCCESS(status)) break;
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    state_ = next;
    if (next == KSSTATE_STOP) FlushLocked();
    KeSetEvent(&changed_, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&lock_, irql);
  }
  KeReleaseMutex(&stateMutex_, FALSE);
  return status;
}

NTSTATUS WavePin::SetFormat(const KSDATAFORMAT* format, ULONG formatSize) {
  auto* copy = static_cast<KSDATAFORMAT*>(ExAllocatePoolWithTag(NonPagedPool, formatSize, kTagFormat));
  if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(copy, format, formatSize);
  KeWaitForSingleObject(&stateMutex_, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = stream_->SetFormat(copy);
  if (NT_SUCCESS(status)) {
    std::swap(copy, format_);
    formatSize_ = formatSize;
    // The stream may have made its buffer anew for the format.
    if (!TakeBuffer()) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  KeReleaseMutex(&stateMutex_, FALSE);
  ExFreePoolWithTag(copy, kTagFormat);
  return status;
}

NTSTATUS WavePin::Write(const BYTE* data, ULONG bytes, ULONG* done) {
  *done = 0;
  for (bool waited = false;; waited = true) {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    if (state_ < KSSTATE_PAUSE || shutdown_) {
      KeReleaseSpinLock(&lock_, irql);
      return waited ? STATUS_CANCELLED : STATUS_INVALID_DEVICE_STATE;
    }
    // Queue what fits and let it into the cyclic buffer, for as long as that makes room.
    for (ULONG copied = 1; copied && *done < bytes;) {
      copied = 0;
      for (ULONG room = fifoSize_ - fifoCount_; room && *done < bytes;) {
        const ULONG tail = (fifoHead_ + fifoCount_) % fifoSize_;
        const ULONG piece = std::min({room, bytes - *done, fifoSize_ - tail});
        std::memcpy(fifo_ + tail, data + *done, piece);
        fifoCount_ += piece;
        *done += piece;
        room -= piece;
        copied += piece;
      }
      PumpLocked();
    }
    const bool finished = *done == bytes;
    if (!finished) KeClearEvent(&changed_);
    KeReleaseSpinLock(&lock_, irql);
    if (finished) return STATUS_SUCCESS;
    KeWaitForSingleObject(&changed_, Executive, KernelMode, FALSE, nullptr);
  }
}

NTSTATUS WavePin::Read(BYTE* data, ULONG bytes, ULONG* done) {
  *done = 0;
  for (bool waited = false;; waited = true) {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    if (state_ < KSSTATE_PAUSE || shutdown_) {
      KeReleaseSpinLock(&lock_, irql);
      return waited ? STATUS_CANCELLED : STATUS_INVALID_DEVICE_STATE;
    }
    while (fifoCount_ && *done < bytes) {
      const ULONG piece = std::min({fifoCount_, bytes - *done, fifoSize_ - fifoHead_});
      std::memcpy(data + *done, fifo_ + fifoHead_, piece);
      fifoHead_ = (fifoHead_ + piece) % fifoSize_;
      fifoCount_ -= piece;
      *done += piece;
    }
    const bool finished = *done == bytes;
    if (!finished) KeClearEvent(&changed_);
    KeReleaseSpinLock(&lock_, irql);
    if (finished) return STATUS_SUCCESS;
    KeWaitForSingleObject(&changed_, Executive, KernelMode, FALSE, nullptr);
  }
}

void WavePin::Shutdown() {
  SetState(KSSTATE_STOP);
  KIRQL irql;
  KeAcquireSpinLock(&lock_, &irql);
  shutdown_ = true;
  KeSetEvent(&changed_, IO_NO_INCREMENT, FALSE);
  KeReleaseSpinLock(&lock_, irql);
  if (member_) {
    member_ = false;
    group_->RemoveMember(this);
  }
}

void WavePin::RequestService() {
  KIRQL irql;
  KeAcquireSpinLock(&lock_, &irql);
  if (state_ == KSSTATE_RUN && !shutdown_) PumpLocked();
  KeReleaseSpinLock(&lock_, irql);
}

void WavePin::FlushLocked() {
  fifoHead_ = fifoCount_ = 0;
  queued_ = 0;
  cursor_ = lastPosition_ = 0;
}

void WavePin::PumpLocked() {
  if (!buffer_) return;
  ULONG position = 0;
  if (!NT_SUCCESS(stream_->GetPosition(&position))) return;
  position %= bufferSize_;
  const ULONG advanced = (position + bufferSize_ - lastPosition_) % bufferSize_;
  lastPosition_ = position;

  if (capture_) {
    for (ULONG fresh = (position + bufferSize_ - cursor_) % bufferSize_; fresh;) {
      const ULONG piece = std::min(fresh, bufferSize_ - cursor_);
      if (fifoSize_ - fifoCount_ < piece) {  // the client is behind: its oldest bytes go
        const ULONG drop = piece - (fifoSize_ - fifoCount_);
        fifoHead_ = (fifoHead_ + drop) % fifoSize_;
        fifoCount_ -= drop;
      }
      for (ULONG left = piece, from = cursor_; left;) {
        const ULONG tail = (fifoHead_ + fifoCount_) % fifoSize_;
        const ULONG part = std::min(left, fifoSize_ - tail);
        dma_->CopyFrom(fifo_ + tail, buffer_ + from, part);
        fifoCount_ += part;
        from += part;
        left -= part;
      }
      cursor_ = (cursor_ + piece) % bufferSize_;
      fresh -= piece;
      KeSetEvent(&changed_, IO_NO_INCREMENT, FALSE);
    }
    return;
  }

  if (advanced > queued_) {  // the hardware ran past the client's data (and played silence)
    queued_ = 0;
    cursor_ = position;
  } else {
    queued_ -= advanced;
  }
  bool moved = false;
  while (queued_ < bufferSize_ && fifoCount_) {
    const ULONG piece =
        std::min({bufferSize_ - queued_, bufferSize_ - cursor_, fifoCount_, fifoSize_ - fifoHead_});
    dma_->CopyTo(buffer_ + cursor_, fifo_ + fifoHead_, piece);
    cursor_ = (cursor_ + piece) % bufferSize_;
    queued_ += piece;
    fifoHead_ = (fifoHead_ + piece) % fifoSize_;
    fifoCount_ -= piece;
    moved = true;
  }
  for (ULONG rest = bufferSize_ - queued_, at = cursor_; rest;) {
    const ULONG piece = std::min(rest, bufferSize_ - at);
    stream_->Silence(buffer_ + at, piece);
    at = (at + piece) % bufferSize_;
    rest -= piece;
  }
  if (moved || advanced) KeSetEvent(&changed_, IO_NO_INCREMENT, FALSE);
}

}  // namespace sim::pc
