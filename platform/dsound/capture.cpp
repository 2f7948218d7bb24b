// Capture objects on a capture wave filter, their buffers filled by a reader thread while capturing, and
// the full-duplex object that makes a capture buffer and a render buffer in one call.
#include <algorithm>
#include <cstring>

#include "platform/dsound/dsound_objects.h"
#include "platform/dsound/dsound_sim.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace dsound {
namespace {
// Pin number that CaptureBuffer::Create passes to KsPin::Create for every capture pin it opens on
// the device's filter.
constexpr ULONG kCapturePin = 0;
}

// ---- the capture object ----

CaptureDevice::CaptureDevice() { Expose(static_cast<IDirectSoundCapture*>(this)); }

// Closes the filter handle unless the object is being abandoned. Abandon closes the same handle
// and clears filter_, so the two paths cannot close it twice.
CaptureDevice::~CaptureDevice() {
  if (!Abandoning() && filter_) CloseHandle(filter_);
}

void CaptureDevice::Abandon() {
  if (filter_) CloseHandle(filter_);
  filter_ = nullptr;
}

// Answers for IUnknown and the capture interface, and clears the out pointer before the identifier
// check, so a refused caller is left holding null.
HRESULT CaptureDevice::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IDirectSoundCapture) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IDirectSoundCapture*>(this);
  return S_OK;
}

ULONG CaptureDevice::AddRef() { return ULONG(++refs_); }
ULONG CaptureDevice::Release() {
  // The count is copied to a local because the object, refs_ included, is gone once delete has
  // run.
  const LONG left = --refs_;
  if (left == 0) delete this;
  return ULONG(left);
}

// Looks up the endpoint, opens its filter and sets initialized_ last, so a failed call leaves the
// object uninitialized and a later call may try again. After a success, another call is refused.
HRESULT CaptureDevice::Initialize(const GUID* device) {
  if (initialized_) return DSERR_ALREADYINITIALIZED;
  if (sim::dsound::DeviceBusy()) return DSERR_ALLOCATED;
  // The true argument asks for a capture endpoint; Device::Initialize passes false for a render
  // one.
  if (!FindDevice(device, true, &endpoint_)) return DSERR_NODRIVER;
  filter_ = OpenFilter(endpoint_.path);
  if (!filter_) return DSERR_NODRIVER;
  initialized_ = true;
  return DS_OK;
}

HRESULT CaptureDevice::GetCaps(DSCCAPS* caps) {
  // The caller must fill in dwSize beforehand. A size that differs from this build's record is
  // refused before anything is written.
  if (!caps || caps->dwSize != sizeof(DSCCAPS)) return DSERR_INVALIDPARAM;
  if (!initialized_) return DSERR_UNINITIALIZED;
  caps->dwFlags = 0;
  caps->dwFormats = 0x00000FFF;  // every WAVE_FORMAT_ 11 to 44 kHz mono and stereo, 8 and 16 bits
  caps->dwChannels = 2;
  return DS_OK;
}

HRESULT CaptureDevice::CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer** buffer,
                                           IUnknown* outer) {
  if (!buffer) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (!initialized_) return DSERR_UNINITIALIZED;
  if (outer) return DSERR_NOAGGREGATION;
  // Both the full and the shorter descriptor are accepted, because CaptureBuffer::Create reads
  // just the fields the two layouts share. The effect fields at the end of the longer one are not
  // read.
  if (!desc || (desc->dwSize != sizeof(DSCBUFFERDESC) && desc->dwSize != sizeof(DSCBUFFERDESC1)))
    return DSERR_INVALIDPARAM;
  auto* made = new CaptureBuffer(this);
  const HRESULT hr = made->Create(desc);
  if (FAILED(hr)) {
    // Dropping the new buffer through Release also runs its destructor, which gives back the
    // reference its constructor took on this device.
    made->Release();
    return hr;
  }
  *buffer = made;
  return DS_OK;
}

HRESULT CreateCapture(const GUID* device, IDirectSoundCapture** object) {
  *object = nullptr;
  // Creates and initializes in one step. On failure the caller sees null and the error from
  // Initialize; on success the pointer goes out without a further AddRef.
  auto* made = new CaptureDevice();
  const HRESULT hr = made->Initialize(device);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *object = made;
  return DS_OK;
}

// ---- the capture buffer ----

CaptureBuffer::CaptureBuffer(CaptureDevice* device) : device_(device) {
  // The buffer holds a reference on its device, so the filter its pin was opened on stays open
  // while the buffer lives, even if the application releases the capture object first.
  device_->AddRef();
  Expose(static_cast<IDirectSoundCaptureBuffer8*>(this));
}

CaptureBuffer::~CaptureBuffer() {
  if (Abandoning()) return;
  // The reader uses pin_, data_ and lock_, so it must have ended before any of them goes away. The
  // device comes last because releasing it may close the filter under the pin.
  StopReader();
  pin_.reset();
  device_->Release();
}

// Ends the thread and closes the pin but leaves the device reference alone; the destructor returns
// early while Abandoning() holds and does not release it either.
void CaptureBuffer::Abandon() {
  StopReader();
  pin_.reset();
}

HRESULT CaptureBuffer::Create(const DSCBUFFERDESC* desc) {
  const WAVEFORMATEX* wave = desc->lpwfxFormat;
  HRESULT hr = CheckBufferFormat(wave, false, false);
  if (FAILED(hr)) return hr;
  // At least one whole frame is required. The rounding below would otherwise give an empty ring,
  // and the position arithmetic divides by its size.
  if (desc->dwBufferBytes < wave->nBlockAlign || desc->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
  // Keeps the plain WAVEFORMATEX part and drops any extension bytes that follow it, which is why
  // cbSize is then set to 0.
  format_.assign(reinterpret_cast<const BYTE*>(wave), reinterpret_cast<const BYTE*>(wave) + sizeof(WAVEFORMATEX));
  reinterpret_cast<WAVEFORMATEX*>(format_.data())->cbSize = 0;
  // The size is rounded down to whole frames: a request for 1003 bytes with 4-byte frames gives a
  // ring of 1000, so a frame does not straddle the wrap. The ring starts zeroed.
  data_.assign(desc->dwBufferBytes - desc->dwBufferBytes % wave->nBlockAlign, 0);
  pin_ = KsPin::Create(device_->Filter(), kCapturePin, FormatRecordOf(wave), true);
  return pin_ ? DS_OK : DSERR_ALLOCATED;
}

HRESULT CaptureBuffer::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IDirectSoundCaptureBuffer && iid != IID_IDirectSoundCaptureBuffer8)
    return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IDirectSoundCaptureBuffer8*>(this);
  return S_OK;
}

ULONG CaptureBuffer::AddRef() { return ULONG(++refs_); }
ULONG CaptureBuffer::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return ULONG(left);
}

HRESULT CaptureBuffer::GetCaps(DSCBCAPS* caps) {
  if (!caps || caps->dwSize != sizeof(DSCBCAPS)) return DSERR_INVALIDPARAM;
  caps->dwFlags = 0;
  // Reports the rounded size, which can be smaller than what the application asked for.
  caps->dwBufferBytes = DWORD(data_.size());
  caps->dwReserved = 0;
  return DS_OK;
}

// captured_ counts all bytes stored, and its remainder is the place in the ring: 20000 bytes into
// an 8000-byte ring gives 4000. Both cursors get the same value because bytes are readable as soon
// as they are stored. Either pointer may be null.
HRESULT CaptureBuffer::GetCurrentPosition(DWORD* capture, DWORD* read) {
  std::lock_guard<std::mutex> guard(lock_);
  const DWORD at = DWORD(captured_ % data_.size());
  if (capture) *capture = at;
  if (read) *read = at;
  return DS_OK;
}

HRESULT CaptureBuffer::GetFormat(void* format, DWORD allocated, DWORD* written) {
  return CopyFormat(format_, format, allocated, written);
}

// Looping is reported only together with capturing, so a stopped buffer yields 0 even if it was
// started with the looping flag.
HRESULT CaptureBuffer::GetStatus(DWORD* status) {
  if (!status) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(lock_);
  *status = (capturing_ ? DSCBSTATUS_CAPTURING : 0) | (capturing_ && looping_ ? DSCBSTATUS_LOOPING : 0);
  return DS_OK;
}

HRESULT CaptureBuffer::Initialize(IDirectSoundCapture*, const DSCBUFFERDESC*) { return DSERR_ALREADYINITIALIZED; }

HRESULT CaptureBuffer::Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                            DWORD* secondBytes, DWORD flags) {
  // The flag replaces the byte count but not the offset, which is still passed on as given.
  if (flags & DSCBLOCK_ENTIREBUFFER) bytes = DWORD(data_.size());
  return LockRegion(data_, offset, bytes, first, firstBytes, second, secondBytes);
}

HRESULT CaptureBuffer::Unlock(void*, DWORD, void*, DWORD) { return DS_OK; }

// Starting a buffer that already captures just changes its looping flag and succeeds; no second
// reader is made.
HRESULT CaptureBuffer::Start(DWORD flags) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    looping_ = (flags & DSCBSTART_LOOPING) != 0;
    if (capturing_) return DS_OK;
    capturing_ = true;
  }
  // The pin runs before the reader exists, so the first read meets a running pin.
  if (!pin_->SetState(KSSTATE_RUN)) return DSERR_GENERIC;
  // Must be cleared before the thread is created, as the reader tests it first and would otherwise
  // leave at once after an earlier stop.
  stopping_ = false;
  reader_ = CreateThread(nullptr, 0, &CaptureBuffer::ReaderMain, this, 0, nullptr);
  if (!reader_) return DSERR_GENERIC;
  sim::dsound::FeederStarted();
  return DS_OK;
}

HRESULT CaptureBuffer::Stop() {
  StopReader();
  return DS_OK;
}

// Shared by Stop, Abandon and the destructor. With no reader it returns before touching pin_, so
// it also suits a buffer whose Create failed and left no pin.
void CaptureBuffer::StopReader() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Cleared first, under the lock, so that bytes from a read finishing during the stop are
    // dropped and not stored.
    capturing_ = false;
  }
  if (!reader_) return;
  // Set before the pin stops, so that the reader, once its read returns, finds the flag and leaves
  // the loop.
  stopping_ = true;
  pin_->SetState(KSSTATE_STOP);  // a read waiting for data returns
  // The lock is not held here: the reader takes it after each read, and waiting with it held would
  // deadlock.
  WaitForSingleObject(reader_, INFINITE);
  CloseHandle(reader_);
  reader_ = nullptr;
  sim::dsound::FeederEnded();
}

DWORD CaptureBuffer::ReaderMain(LPVOID context) {
  auto* self = static_cast<CaptureBuffer*>(context);
  // One read covers about one feeder period, rounded down to whole frames but at least one. At
  // 22050 Hz, 16-bit stereo and a period of 10 ms, 88200 bytes a second give 882, which rounds to
  // 880.
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(self->format_.data());
  const ULONG chunk = std::max<ULONG>(wave->nBlockAlign, wave->nAvgBytesPerSec * kFeederPeriodMs / 1000 /
                                                             wave->nBlockAlign * wave->nBlockAlign);
  std::vector<BYTE> bytes(chunk);
  while (!self->stopping_) {
    ULONG done = 0;
    // The read may block, so it runs before the lock is taken; position and status calls can go on
    // meanwhile.
    const BOOL ok = self->pin_->Read(bytes.data(), chunk, &done);
    std::lock_guard<std::mutex> guard(self->lock_);
    if (!self->capturing_) break;
    const size_t size = self->data_.size();
    for (ULONG i = 0; i < done; ++i) {
      // Without looping, one pass over the ring is the limit. The first byte beyond it clears
      // capturing_, and the thread leaves after its next read, at the check above.
      if (!self->looping_ && self->captured_ >= size) {
        self->capturing_ = false;
        break;
      }
      self->data_[size_t(self->captured_ % size)] = bytes[i];
      ++self->captured_;
    }
    // Tested after the copy loop, so bytes delivered by a failing read are still kept.
    if (!ok) break;
  }
  return 0;
}

// No effects are offered on capture buffers, so both effect calls answer that the control is
// unavailable.
HRESULT CaptureBuffer::GetObjectInPath(REFGUID, DWORD, REFGUID, void** result) {
  if (result) *result = nullptr;
  return DSERR_CONTROLUNAVAIL;
}
HRESULT CaptureBuffer::GetFXStatus(DWORD, DWORD*) { return DSERR_CONTROLUNAVAIL; }

// ---- full duplex ----

FullDuplex::FullDuplex() { Expose(static_cast<IDirectSoundFullDuplex*>(this)); }

FullDuplex::~FullDuplex() {
  if (Abandoning()) return;
  // The object's own references on the two devices; the buffers handed out by Initialize belong to
  // the caller.
  if (render_) render_->Release();
  if (capture_) capture_->Release();
}

void FullDuplex::Abandon() {}

HRESULT FullDuplex::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IDirectSoundFullDuplex) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IDirectSoundFullDuplex*>(this);
  return S_OK;
}

ULONG FullDuplex::AddRef() { return ULONG(++refs_); }
ULONG FullDuplex::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return ULONG(left);
}

// Builds capture device, render device, cooperative level, capture buffer and render buffer in
// that order. The out pointers are filled only after all have succeeded. Devices made before a
// failure stay in capture_ and render_ until the destructor releases them.
HRESULT FullDuplex::Initialize(const GUID* captureDevice, const GUID* renderDevice, const DSCBUFFERDESC* captureDesc,
                               const DSBUFFERDESC* renderDesc, HWND window, DWORD level,
                               IDirectSoundCaptureBuffer8** captureBuffer, IDirectSoundBuffer8** renderBuffer) {
  if (!captureBuffer || !renderBuffer || !captureDesc || !renderDesc) return DSERR_INVALIDPARAM;
  *captureBuffer = nullptr;
  *renderBuffer = nullptr;
  if (render_ || capture_) return DSERR_ALREADYINITIALIZED;
  IDirectSoundCapture* capture = nullptr;
  HRESULT hr = CreateCapture(captureDevice, &capture);
  if (FAILED(hr)) return hr;
  // The downcast is valid because CreateCapture makes nothing but CaptureDevice objects; the same
  // holds for CreateDevice and Device below.
  capture_ = static_cast<CaptureDevice*>(capture);
  IDirectSound8* render = nullptr;
  hr = CreateDevice(renderDevice, true, &render);
  if (FAILED(hr)) return hr;
  render_ = static_cast<Device*>(render);
  // Must precede CreateSoundBuffer, which refuses to work on a device that has no cooperative
  // level yet.
  hr = render_->SetCooperativeLevel(window, level);
  if (FAILED(hr)) return hr;
  IDirectSoundCaptureBuffer* capturing = nullptr;
  hr = capture_->CreateCaptureBuffer(captureDesc, &capturing, nullptr);
  if (FAILED(hr)) return hr;
  IDirectSoundBuffer* rendering = nullptr;
  hr = render_->CreateSoundBuffer(renderDesc, &rendering, nullptr);
  if (FAILED(hr)) {
    // The capture buffer has not reached the caller yet, so it is released here; the caller keeps
    // two null pointers.
    capturing->Release();
    return hr;
  }
  *captureBuffer = static_cast<CaptureBuffer*>(capturing);
  *renderBuffer = static_cast<SoundBuffer*>(rendering);
  return DS_OK;
}

}  // namespace dsound
