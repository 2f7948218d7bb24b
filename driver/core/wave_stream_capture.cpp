/*
 * Receives blocks captured in the hardware format and puts them into a cyclic buffer, copying,
 * converting or writing silence as the two formats require. Initialize attaches the stream to the
 * filter's physical capture stream, entering KSSTATE_RUN starts delivery, and DeliverData then
 * moves the write offset that GetPosition reports. streamMutex_ serialises setup, state and format
 * changes, while bufferLock_ guards what DeliverData shares with them: buffer, offset, stream
 * format and converting_.
 */
#include "driver/core/wave_stream_capture.h"

#include <cstring>

#include "driver/core/sample_converter.h"
#include "platform/dsp/float_control.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/ktime.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kBufferTag = sim::PoolTagFromString("CAPT");

}  // namespace

NTSTATUS CMiniportWaveStreamCapture::Create(CKernelLibWaveCyclic* filter, PKSDATAFORMAT dataFormat,
                                           PMINIPORTWAVECYCLICSTREAM* stream, PDMACHANNEL* dmaChannel) {
  return CreateWaveStream<CMiniportWaveStreamCapture>(filter, dataFormat, stream, dmaChannel);
}

CMiniportWaveStreamCapture::CMiniportWaveStreamCapture(CKernelLibWaveCyclic* filter)
    : CUnknown(nullptr), CWaveStreamDma(kBufferTag, &bufferLock_), filter_(filter) {
  // The base has stored only the lock's address so far, and no buffer call comes before this line.
  KeInitializeSpinLock(&bufferLock_);
}

// Also runs for a stream whose Initialize failed, so attached_ and counted_ tell which steps there
// are to undo.
CMiniportWaveStreamCapture::~CMiniportWaveStreamCapture() {
  CKernelMutexLock lock(streamMutex_);
  if (destination_) destination_->Release();
  destination_ = nullptr;
  IPhysCaptureControl* physical = filter_->PhysicalCapture();
  // Comes before the filter's release, because the physical stream is reached through the filter,
  // and before the converter goes, because DeliverData uses it.
  if (attached_ && physical) physical->DetachSink(this);
  if (counted_) {
    filter_->SetCaptureStreamOpen(false);
    filter_->StreamDestroyed();
    filter_->Release();
  }
  DestroyFormatConverter(converter_);
}

// Several bases derive from IUnknown, so the casts pick one; IUnknown and the stream interface get
// the same pointer, which keeps the object's identity stable.
NTSTATUS CMiniportWaveStreamCapture::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMiniportWaveCyclicStream)
    return PcAnswerInterface(static_cast<IMiniportWaveCyclicStream*>(this), object);
  if (iid == IID_IDmaChannel) return PcAnswerInterface(static_cast<IDmaChannel*>(this), object);
  if (iid == IID_IDrmAudioStream) return PcAnswerInterface(static_cast<IDrmAudioStream*>(this), object);
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// A failing step returns without undoing the earlier ones; the destructor does that when the
// creator drops its reference.
NTSTATUS CMiniportWaveStreamCapture::Initialize(PKSDATAFORMAT dataFormat) {
  CKernelMutexLock lock(streamMutex_);
  PWAVEFORMATEX wave = nullptr;
  NTSTATUS status = filter_->CheckFormat(dataFormat, &wave);
  if (!NT_SUCCESS(status)) return status;
  converter_ = CreateFormatConverter(kBufferTag);
  if (!converter_ || !converter_->IsReady()) return STATUS_INSUFFICIENT_RESOURCES;
  CopyStreamFormat(&format_, wave);
  hardwareFormat_ = filter_->CurrentFormat();

  IPhysCaptureControl* physical = filter_->PhysicalCapture();
  if (!physical) return STATUS_INVALID_DEVICE_REQUEST;
  status = physical->AttachSink(this, &hardwareFormat_.Format);
  if (!NT_SUCCESS(status)) return status;
  // Set at once, so that a failure in any later step still makes the destructor detach the sink.
  attached_ = true;
  status = QueryDestination();
  if (!NT_SUCCESS(status)) return status;
  status = AllocateFormatBuffer(format_.Format);
  if (!NT_SUCCESS(status)) return status;
  // A stream the converter cannot reach from the hardware would never get data: refuse it now.
  if (!PrepareConversion(format_.Format)) return STATUS_NO_MATCH;

  // Nothing can fail from here on, so the reference, the stream count and the open flag are taken
  // together and counted_ stands for all three.
  filter_->AddRef();
  filter_->StreamCreated();
  filter_->SetCaptureStreamOpen(true);
  counted_ = true;
  return STATUS_SUCCESS;
}

// Callers check PhysicalCapture() for null first. The old destination is released only after the
// query succeeds, so a failure keeps it.
NTSTATUS CMiniportWaveStreamCapture::QueryDestination() {
  PVOID destination = nullptr;
  const NTSTATUS status =
      filter_->PhysicalCapture()->QueryInterface(IID_IPhysCaptureDestination, &destination);
  if (!NT_SUCCESS(status)) return status;
  if (destination_) destination_->Release();
  destination_ = static_cast<IPhysCaptureDestination*>(destination);
  return STATUS_SUCCESS;
}

bool CMiniportWaveStreamCapture::PrepareConversion(const WAVEFORMATEX& stream) {
  // Equal byte rates say nothing: 96 kHz 16-bit and 48 kHz 32-bit stereo have the same.
  const bool needed = FormatsNeedConversion(&hardwareFormat_.Format, &stream);
  const bool ready = !needed || converter_->SetFormats(&hardwareFormat_.Format, &stream);
  // DeliverData reads converting_ under this lock. Equal formats leave it false and still count as
  // ready, because blocks are then copied as they are.
  CSpinLockScope lock(&bufferLock_);
  converting_ = needed && ready;
  return ready;
}

NTSTATUS CMiniportWaveStreamCapture::SetFormat(PKSDATAFORMAT dataFormat) {
  CKernelMutexLock lock(streamMutex_);
  // The layout must not change while blocks are arriving; the stream has to leave KSSTATE_RUN
  // first.
  if (state_ == KSSTATE_RUN) return STATUS_UNSUCCESSFUL;
  PWAVEFORMATEX wave = nullptr;
  NTSTATUS status = filter_->CheckFormat(dataFormat, &wave);
  if (!NT_SUCCESS(status)) return status;
  // The same rate, channels and sample size keep the present buffer and write offset.
  if (SameStreamLayout(*wave, format_.Format)) return STATUS_SUCCESS;
  WAVEFORMATEXTENSIBLE requested{};
  CopyStreamFormat(&requested, wave);
  // Tested before anything is changed, so a refused format leaves the stream working with its old
  // one.
  if (FormatsNeedConversion(&hardwareFormat_.Format, &requested.Format) &&
      !FormatConverterTakes(&hardwareFormat_.Format, &requested.Format))
    return STATUS_NO_MATCH;
  status = AllocateFormatBuffer(requested.Format);
  if (!NT_SUCCESS(status)) return status;
  {
    // DeliverData uses format and offset together under this lock. An offset counted in the old
    // frames could fall inside a new frame, so writing restarts at 0.
    CSpinLockScope buffer(&bufferLock_);
    format_ = requested;
    writeOffset_ = 0;
  }
  PrepareConversion(format_.Format);
  return STATUS_SUCCESS;
}

ULONG CMiniportWaveStreamCapture::SetNotificationFreq(ULONG, PULONG framingSize) {
  return NotificationFreq(format_.Format, framingSize);
}

// Only entering or leaving KSSTATE_RUN reaches the physical stream: RUN to PAUSE calls StopSink,
// PAUSE to STOP just stores the state. When a call fails state_ stays as it was, so the same
// request can be made again.
NTSTATUS CMiniportWaveStreamCapture::SetState(KSSTATE state) {
  CKernelMutexLock lock(streamMutex_);
  if (state == state_) return STATUS_SUCCESS;
  NTSTATUS status = STATUS_SUCCESS;
  if (state == KSSTATE_RUN) {
    status = destination_ ? destination_->StartSink(this) : STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status)) runTime_ = KeQueryInterruptTime();
  } else if (state_ == KSSTATE_RUN) {
    status = destination_ ? destination_->StopSink(this) : STATUS_UNSUCCESSFUL;
  }
  if (!NT_SUCCESS(status)) return status;
  state_ = state;
  return STATUS_SUCCESS;
}

// The position is a byte offset in the ring, not a running total, so it falls back to 0 at each
// wrap.
NTSTATUS CMiniportWaveStreamCapture::GetPosition(PULONG position) {
  if (!position) return STATUS_INVALID_PARAMETER;
  CSpinLockScope lock(&bufferLock_);
  *position = writeOffset_;
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveStreamCapture::NormalizePhysicalPosition(PLONGLONG physicalPosition) {
  return NormalizePosition(format_.Format, physicalPosition);
}

void CMiniportWaveStreamCapture::Silence(PVOID buffer, ULONG bytes) {
  CWaveStreamDma::Silence(format_.Format, buffer, bytes);
}

NTSTATUS CMiniportWaveStreamCapture::SetContentId(ULONG contentId, PCDRMRIGHTS rights) {
  return SetContentIdOn(filter_->StreamEngine(), contentId, rights);
}

// The caller holds bufferLock_ and passes a nonzero bufferBytes above writeOffset_.
void CMiniportWaveStreamCapture::WriteSilence(ULONG frames, ULONG bufferBytes) {
  const ULONG blockAlign = format_.Format.nBlockAlign;
  const ULONGLONG bytes = ULONGLONG(frames) * blockAlign;
  // At most one whole buffer is silenced. With 9600 bytes, offset 9000 and 441 frames of 4 bytes,
  // the 1764 bytes go as 600 up to the end and 1164 from the start, leaving the offset at 1164.
  for (ULONG left = bytes < bufferBytes ? ULONG(bytes) : bufferBytes; left;) {
    const ULONG piece = left < bufferBytes - writeOffset_ ? left : bufferBytes - writeOffset_;
    CWaveStreamDma::Silence(format_.Format, Buffer() + writeOffset_, piece);
    writeOffset_ = (writeOffset_ + piece) % bufferBytes;
    left -= piece;
  }
}

void CMiniportWaveStreamCapture::DeliverData(const BYTE* data, ULONG bytes) {
  {
    CSpinLockScope lock(&bufferLock_);
    // The port reads positions modulo the buffer size it uses, which may be below the allocated one.
    const ULONG bufferBytes = BufferSize();
    const ULONG streamAlign = format_.Format.nBlockAlign;
    const ULONG hardwareAlign = hardwareFormat_.Format.nBlockAlign;
    if (!Buffer() || !data || !bufferBytes || !streamAlign || !hardwareAlign) return;
    // SetBufferSize may have shrunk the ring below the offset since the last block.
    if (writeOffset_ >= bufferBytes) writeOffset_ = 0;
    if (!FormatsNeedConversion(&hardwareFormat_.Format, &format_.Format)) {
      // CopyIntoRing wraps only once, so a longer block is cut to its first bufferBytes bytes.
      if (bytes > bufferBytes) bytes = bufferBytes;
      CopyIntoRing(Buffer(), bufferBytes, writeOffset_, data, bytes);
      writeOffset_ = (writeOffset_ + bytes) % bufferBytes;
    } else if (!converting_) {
      // No way from the hardware's format to ours: the stream gets silence of the same length.
      const ULONGLONG frames =
          ULONGLONG(bytes / hardwareAlign) * format_.Format.nSamplesPerSec / hardwareFormat_.Format.nSamplesPerSec;
      // The frame count is scaled by the rates to keep the duration: 480 hardware frames at 48000
      // Hz become 441 at 44100 Hz.
      WriteSilence(ULONG(frames), bufferBytes);
    } else {
      dsp::FloatControlGuard floatControl;
      const ULONG inputFrames = bytes / hardwareAlign;
      // Both counts go in as limits and come back as the amounts moved. Output is limited to the
      // whole frames before the ring's end: at offset 9000 of 9600 with 4-byte frames a pass
      // writes at most 150, and the next one continues at offset 0.
      for (ULONG done = 0; done < inputFrames;) {
        ULONG consumed = inputFrames - done;
        ULONG written = (bufferBytes - writeOffset_) / streamAlign;
        converter_->Convert(data + SIZE_T{done} * hardwareAlign, &consumed, Buffer() + writeOffset_, &written);
        writeOffset_ += written * streamAlign;
        if (writeOffset_ >= bufferBytes) writeOffset_ = 0;
        done += consumed;
        // A pass that moves nothing would repeat for ever at DISPATCH_LEVEL.
        if (consumed == 0 && written == 0) break;
      }
    }
    runTime_ = KeQueryInterruptTime();
  }
  // Called after the spin lock is released, since a port that answers by asking for the position
  // would wait for the same lock in GetPosition.
  if (filter_->Port()) filter_->Port()->Notify(filter_->StreamServiceGroup());
}

// Moves the stream to the filter's new hardware format. Its own format and buffer stay, and state_
// remains KSSTATE_RUN across the stop and restart.
NTSTATUS CMiniportWaveStreamCapture::FormatChange(ULONG) {
  CKernelMutexLock lock(streamMutex_);
  const bool running = state_ == KSSTATE_RUN;
  IPhysCaptureControl* physical = filter_->PhysicalCapture();
  if (!physical) return STATUS_INVALID_DEVICE_REQUEST;
  if (running && destination_) destination_->StopSink(this);
  physical->DetachSink(this);
  // Should the attach below fail, the destructor must not detach a second time.
  attached_ = false;
  hardwareFormat_ = filter_->CurrentFormat();
  NTSTATUS status = physical->AttachSink(this, &hardwareFormat_.Format);
  if (!NT_SUCCESS(status)) {
    DbgPrint("CMiniportWaveStreamCapture::FormatChange Allocate Error ntStatus = %x\n", status);
    return status;
  }
  attached_ = true;
  status = QueryDestination();
  if (!NT_SUCCESS(status)) {
    DbgPrint("CMiniportWaveStreamCapture::FormatChange QueryInterface for m_pDestination Error ntStatus = %x\n",
             status);
    return status;
  }
  // The result is not needed: if no conversion is possible, converting_ is false and DeliverData
  // writes silence.
  PrepareConversion(format_.Format);
  if (running) {
    status = destination_->StartSink(this);
    runTime_ = KeQueryInterruptTime();
  }
  return status;
}
