/*
 * Wraps one sound buffer, forwarding to the real buffer if it has one and otherwise keeping a
 * format, capabilities, a status and a memory block of its own. The owning device object creates
 * it, sets the owner and any real buffer, and then calls Initialize, which records the description
 * and works out the effective flags and size. The 3D buffer, listener and property set interfaces
 * are members that QueryInterface hands out. Release may keep a 3D buffer alive at count 0, and it
 * then ends through a further Release, a salvage by the owner or the owner's destruction. Access
 * to the owner's shared state is made under ProxyLock.
 */
#include "hookdll/my_sound_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "hookdll/hook_log.h"
#include "hookdll/hook_state.h"
#include "hookdll/my_direct_sound.h"

namespace {

constexpr WORD WAVE_FORMAT_DOLBY_AC3_SPDIF = 0x0092;
// Lower bound for the recorded primary size: 32768 bytes, applied even when the description gives
// 0.
constexpr DWORD kMinimumPrimaryBytes = 0x8000;

// Decides how many bytes may be read from or written to a caller's format record. Only the
// extensible tag promises the longer structure; reading that much for a plain tag could run past
// the caller's memory.
DWORD FormatBytes(WORD tag) { return tag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX); }

}  // namespace

myDirectSoundBuffer::myDirectSoundBuffer() : buffer3d_(this), listener_(this), properties_(this) {
  // The format in force until a description or SetFormat supplies another: two channels of 8 bits
  // make a block of 2 bytes, and 22050 blocks a second make 44100 bytes.
  format_.Format = {WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0};
}

// Undoes what creation did, in order: stop, release the real buffer, then settle with the owner
// under the lock. The real pointer is already null when Release ran first, so it is not released
// twice.
myDirectSoundBuffer::~myDirectSoundBuffer() {
  HookLog("[DSB] ~myDirectSoundBuffer() this=0x%X...\n", LogPointer(this));
  if (status_ != 0 && status_ != DSBSTATUS_TERMINATED) {
    HookLog("[DSB] IDirectSoundBuffer::Stop()... this=0x%X\n", LogPointer(this));
    if (real_)
      real_->Stop();
    else
      status_ = 0;
  }
  if (real_) real_->Release();
  real_ = nullptr;
  ProxyLock lock;
  // No owner means the device object has gone or was never set, and there is no list or account
  // left to update.
  if (!owner_) return;
  if (desc_.dwFlags & DSBCAPS_PRIMARYBUFFER) {
    if (owner_->PrimaryBuffer() == this) owner_->SetPrimaryBuffer(nullptr);
  } else if (!duplicated_ && (caps_.dwFlags & DSBCAPS_LOCHARDWARE)) {
    owner_->ChargeHardware(+1);
  }
  owner_->RemoveBufferLocked(this);
}

void myDirectSoundBuffer::Destroy() { delete this; }

// The result carries a reference that the caller must release. Null stands both for no real buffer
// and for one that lacks the version 8 interface.
IDirectSoundBuffer8* myDirectSoundBuffer::Real8() {
  IDirectSoundBuffer8* real8 = nullptr;
  if (real_ && FAILED(real_->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&real8))))
    real8 = nullptr;
  return real8;
}

// Points the stored description at this buffer's own format before lending it out. The result
// stays valid only as long as this buffer does; the duplicate's Initialize copies both records.
const DSBUFFERDESC* myDirectSoundBuffer::DescriptionForDuplicate() {
  desc_.lpwfxFormat = &format_.Format;
  return &desc_;
}

HRESULT myDirectSoundBuffer::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  HookLog("[DSB] IDirectSoundBuffer::QueryInterface(%s)...(lpDD=0x%X)\n", GuidToName(&iid), LogPointer(real_));
  *object = nullptr;
  if (iid == IID_IDirectSoundBuffer || iid == IID_IDirectSoundBuffer8) {
    *object = static_cast<IDirectSoundBuffer8*>(this);
  } else if (iid == IID_IDirectSound3DBuffer || iid == IID_IDirectSound3DListener || iid == IID_IKsPropertySet) {
    // The real sub-interface is fetched before anything is handed out, so a failure returns with
    // the caller's pointer still null and no reference added.
    if (real_) {
      void* real = nullptr;
      const HRESULT result = real_->QueryInterface(iid, &real);
      if (FAILED(result)) {
        HookLog("[DSB] IDirectSoundBuffer::QueryInterface() returning 0x%X.\n", result);
        return result;
      }
      if (iid == IID_IDirectSound3DBuffer)
        buffer3d_.SetReal(static_cast<IDirectSound3DBuffer*>(real));
      else if (iid == IID_IDirectSound3DListener)
        listener_.SetReal(static_cast<IDirectSound3DListener*>(real));
      else
        properties_.SetReal(static_cast<IKsPropertySet*>(real));
    }
    // The sub-interfaces live inside this object, so a reference to one has to keep the whole
    // buffer alive; the AddRef below counts on the buffer itself.
    if (iid == IID_IDirectSound3DBuffer)
      *object = static_cast<IDirectSound3DBuffer*>(&buffer3d_);
    else if (iid == IID_IDirectSound3DListener)
      *object = static_cast<IDirectSound3DListener*>(&listener_);
    else
      *object = static_cast<IKsPropertySet*>(&properties_);
  } else if (real_) {
    // Returns without AddRef, because the reference handed out here belongs to the real object and
    // was counted there.
    const HRESULT result = real_->QueryInterface(iid, object);
    HookLog("[DSB] IDirectSoundBuffer::QueryInterface() returning 0x%X (from m_lpDD).\n", result);
    return result;
  } else {
    HookLog("[DSB] IDirectSoundBuffer::QueryInterface() returning 0x%X.\n", E_INVALIDARG);
    return E_INVALIDARG;
  }
  AddRef();
  HookLog("[DSB] IDirectSoundBuffer::QueryInterface() returning 0x%X.\n", S_OK);
  return S_OK;
}

ULONG myDirectSoundBuffer::AddRef() {
  const LONG count = InterlockedIncrement(&refs_);
  LogAddRef(count);
  return ULONG(count);
}

// Separate from AddRef so that the owner can count a reference under the proxy lock and write the
// log line after leaving it. The logged value is the count before the increment.
void myDirectSoundBuffer::LogAddRef(LONG count) {
  HookLog("[DSB] IDirectSoundBuffer::AddRef() current count=%d this=0x%X \n", count - 1, LogPointer(this));
}

ULONG myDirectSoundBuffer::Release() {
  HookLog("[DSB] IDirectSoundBuffer::Release()... this=0x%X\n", LogPointer(this));
  // Without this test the decrement below would take the count from 0 to -1, which is not 0, and
  // the kept buffer would be reported as still referenced instead of destroyed.
  if (RefCount() == 0) {
    // A buffer kept after its last release, released once more.
    HookLog("[DSB] IDirectSoundBuffer::Release() called on count=%d !!! this=0x%X\n", 0, LogPointer(this));
    {
      ProxyLock lock;
      // An application that releases once too often may do so again, so the owner is told to keep
      // later 3D buffers as well. This comes before Destroy, after which the owner pointer can no
      // longer be read.
      if (owner_) owner_->SetLateRelease();
    }
    Destroy();
    return 0;
  }
  const LONG left = InterlockedDecrement(&refs_);
  HookLog("[DSB] IDirectSoundBuffer::Release() count=%d this=0x%X\n", left, LogPointer(this));
  if (left != 0) return ULONG(left);
  // The real voice is given up at the last reference even if the proxy is kept, so a waiting
  // buffer costs memory and a place in the hardware account but no real buffer.
  if (real_) real_->Release();
  real_ = nullptr;
  // The real sub-interfaces went with the real buffer.
  buffer3d_.SetReal(nullptr);
  listener_.SetReal(nullptr);
  properties_.SetReal(nullptr);
  bool lateRelease;
  {
    ProxyLock lock;
    lateRelease = owner_ && owner_->LateRelease();
  }
  // Keeping needs 3D control, no duplicate, and either deferred settings or the late-release mode.
  // A 3D buffer with nothing deferred is destroyed at once in normal mode, and so is a duplicate
  // in both modes. A kept buffer stays on the owner's list with count 0, which is how it is found
  // again.
  if ((caps_.dwFlags & DSBCAPS_CTRL3D) && !duplicated_ && (buffer3d_.Deferred() || lateRelease)) {
    // Kept, so that settings the application deferred on it still have a voice to reach.
    HookLog("[DSI] IDirectSoundBuffer::Release() not destructed... Flags=0x%X Deferred=%d Duplicated=%d "
            "(LateRelease=%d)\n",
            caps_.dwFlags, buffer3d_.Deferred() ? 1 : 0, 0, lateRelease ? 1 : 0);
    return 0;
  }
  Destroy();
  return 0;
}

HRESULT myDirectSoundBuffer::GetCaps(DSBCAPS* caps) {
  HookLog("[DSB] IDirectSoundBuffer::GetCaps()...\n");
  if (real_) return real_->GetCaps(caps);
  if (caps) *caps = caps_;
  return S_OK;
}

HRESULT myDirectSoundBuffer::GetCurrentPosition(DWORD* play, DWORD* write) {
  return real_ ? real_->GetCurrentPosition(play, write) : S_OK;
}

HRESULT myDirectSoundBuffer::GetFormat(void* format, DWORD allocated, DWORD* written) {
  HookLog("[DSB] IDirectSoundBuffer::GetFormat()...%d 0x%X\n", allocated, LogPointer(written));
  if (real_) return real_->GetFormat(format, allocated, written);
  const DWORD needed = FormatBytes(format_.Format.wFormatTag);
  // A null format pointer is a size query: the needed length is reported, and there must be
  // somewhere to write it.
  if (!format) {
    if (!written) return E_INVALIDARG;
    *written = needed;
    return S_OK;
  }
  if (allocated < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
  // Copies the full record if it fits, otherwise just the basic part. With an extensible format of
  // 40 bytes, a caller offering 30 receives 18, and written says so.
  const DWORD copied = allocated >= needed ? needed : DWORD(sizeof(WAVEFORMATEX));
  std::memcpy(format, &format_, copied);
  if (written) *written = copied;
  return S_OK;
}

// The emulated buffer has no volume, pan or frequency control, so these getters and the matching
// setters answer DSERR_CONTROLUNAVAIL, the same reply DirectSound gives for a control that was not
// requested.
HRESULT myDirectSoundBuffer::GetVolume(LONG* volume) {
  HookLog("[DSB] IDirectSoundBuffer::GetVolume()...\n");
  return real_ ? real_->GetVolume(volume) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSoundBuffer::GetPan(LONG* pan) {
  HookLog("[DSB] IDirectSoundBuffer::GetPan()...\n");
  return real_ ? real_->GetPan(pan) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSoundBuffer::GetFrequency(DWORD* frequency) {
  HookLog("[DSB] IDirectSoundBuffer::GetFrequency()...\n");
  return real_ ? real_->GetFrequency(frequency) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSoundBuffer::GetStatus(DWORD* status) {
  HookLog("[DSB] IDirectSoundBuffer::GetStatus()...\n");
  if (real_) return real_->GetStatus(status);
  if (!status) {
    HookLog("[DSB] IDirectSoundBuffer::GetStatus() NULL pointer!\n");
    return E_INVALIDARG;
  }
  *status = status_;
  return S_OK;
}

HRESULT myDirectSoundBuffer::Initialize(IDirectSound* device, const DSBUFFERDESC* desc) {
  HookLog("[DSB] IDirectSoundBuffer::Initialize()...(0x%X)\n", LogPointer(this));
  myDirectSound* owner;
  {
    ProxyLock lock;
    owner = owner_;
  }
  // Only the owner sets a proxy up; to anyone else the buffer is initialised already.
  if (!owner || device != static_cast<IDirectSound*>(owner)) return DSERR_ALREADYINITIALIZED;
  if (!desc || (desc->dwSize != sizeof(DSBUFFERDESC) && desc->dwSize != sizeof(DSBUFFERDESC1))) return E_INVALIDARG;
  HRESULT result = S_OK;
  if (real_ && owner->RealObject()) {
    const HRESULT realResult = real_->Initialize(owner->RealObject(), desc);
    // A real buffer made by CreateSoundBuffer is already set up, so DSERR_ALREADYINITIALIZED is
    // the expected answer and not a failure. Another error becomes the return value, but the
    // description is still recorded.
    if (realResult != S_OK && realResult != DSERR_ALREADYINITIALIZED) {
      HookLog("[DSB] m_lpDD initialize() returns 0x%X\n", realResult);
      result = realResult;
    }
  }
  // Cleared first because the shorter DSBUFFERDESC1 fills only part of the record; the remaining
  // fields must not hold old values. The size was checked above, so the copy cannot overrun.
  desc_ = {};
  std::memcpy(&desc_, desc, desc->dwSize);
  if (const WAVEFORMATEX* format = desc->lpwfxFormat) {
    HookLog("[DSB]\tFormat: %d %d %d Flags=0x%X\n", format->nSamplesPerSec, format->nChannels, format->wBitsPerSample,
            desc->dwFlags);
    std::memcpy(&format_, format, FormatBytes(format->wFormatTag));
    desc_.lpwfxFormat = &format_.Format;  // the application's record need not outlive the call
  }
  DWORD flags = desc_.dwFlags;
  const bool primary = flags & DSBCAPS_PRIMARYBUFFER;
  // Makes the location explicit: hardware for a secondary buffer, software for a primary one. The
  // owner's charge and the destructor's credit both depend on this result.
  if (!(flags & (DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE)))
    flags |= primary ? DSBCAPS_LOCSOFTWARE : DSBCAPS_LOCHARDWARE;
  DWORD size = desc_.dwBufferBytes;
  if (primary) {
    HookLog("[DSB] IDirectSoundBuffer:: primary buffer with size %d\n", size);
    size = std::max(size, kMinimumPrimaryBytes);
    bool hadPrimary;
    {
      // The latest primary replaces an earlier one, and the destructor clears the owner's pointer
      // only if it still names the buffer being destroyed.
      ProxyLock lock;
      hadPrimary = owner_ && owner_->PrimaryBuffer();
      if (owner_) owner_->SetPrimaryBuffer(this);
    }
    if (hadPrimary) HookLog("[DSB] Warning!!! DirectSound pPrimaryBuffer not null!!!\n");
  }
  const WORD align = format_.Format.nBlockAlign;
  // Rounds up to whole sample blocks: 1002 bytes with a block of 4 leave a remainder of 2 and
  // become 1004. The first test avoids a division by zero when the format gives no block size.
  if (align && size % align) size += align - size % align;
  caps_ = {sizeof(DSBCAPS), flags, size, 0, 0};
  HookLog("[DSB] IDirectSoundBuffer::Initialize() returning 0x%X\n", result);
  return result;
}

HRESULT myDirectSoundBuffer::Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                                  DWORD* secondBytes, DWORD flags) {
  if (real_) return real_->Lock(offset, bytes, first, firstBytes, second, secondBytes, flags);
  // Without a real buffer the application still gets memory to write into: a block of its own.
  if (!first || !firstBytes) return E_INVALIDARG;
  *first = nullptr;
  *firstBytes = 0;
  if (second) *second = nullptr;
  if (secondBytes) *secondBytes = 0;
  const DWORD size = caps_.dwBufferBytes;
  // An emulated buffer has no moving write cursor, so locking from it means locking from the
  // start.
  if (flags & DSBLOCK_FROMWRITECURSOR) offset = 0;
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
  // After this check offset lies below size and bytes is between 1 and size, so the subtraction in
  // the next step cannot wrap and the range goes round the end at most once.
  if (size == 0 || offset >= size || bytes == 0 || bytes > size) return E_INVALIDARG;
  // A range that passes the end is split in two. With a size of 1000, offset 600 and 600 bytes,
  // the head is 400 bytes at 600 and the tail 200 bytes at the start of the block.
  const DWORD head = std::min(bytes, size - offset), tail = bytes - head;
  // A wrapping range cannot be described without the second pair of pointers, so it is refused
  // before memory is allocated.
  if (tail && (!second || !secondBytes)) return E_INVALIDARG;
  if (!emulatedData_) {
    // Allocated on the first lock, zeroed, and reused by later ones, so data written earlier is
    // still there when the application locks again.
    emulatedData_.reset(new (std::nothrow) BYTE[size]());
    if (!emulatedData_) return E_OUTOFMEMORY;
  }
  *first = emulatedData_.get() + offset;
  *firstBytes = head;
  if (tail) {
    *second = emulatedData_.get();
    *secondBytes = tail;
  }
  return S_OK;
}

HRESULT myDirectSoundBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
  HookLog("[DSB] IDirectSoundBuffer::Play()...PlayFlag=0x%X BufferFlag=0x%X this=0x%X\n", flags, caps_.dwFlags,
          LogPointer(this));
  return real_ ? real_->Play(reserved, priority, flags) : S_OK;
}

HRESULT myDirectSoundBuffer::SetCurrentPosition(DWORD position) {
  HookLog("[DSB] IDirectSoundBuffer::SetCurrentPosition(%u)... this=0x%X\n", position, LogPointer(this));
  if (!real_) return S_OK;
  HookLog("[DSB] calling m_lpDD->SetCurrentPosition()...\n");
  const HRESULT result = real_->SetCurrentPosition(position);
  // The position is read back only for the log line; the caller gets the result of the set call.
  DWORD play = 0, write = 0;
  real_->GetCurrentPosition(&play, &write);
  HookLog("[DSB] IDirectSoundBuffer::SetCurrentPosition() returns 0x%X (%u %u)\n", result, play, write);
  return result;
}

HRESULT myDirectSoundBuffer::SetFormat(const void* format) {
  HookLog("[DSB] IDirectSoundBuffer::SetFormat()...\n");
  if (real_) return real_->SetFormat(format);
  if (!format) return E_INVALIDARG;
  const auto* wave = static_cast<const WAVEFORMATEX*>(format);
  // Applies the same format rule as CreateSoundBuffer, so a buffer without a real one cannot be
  // switched to a format its creation would have refused.
  if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    const auto* extensible = static_cast<const WAVEFORMATEXTENSIBLE*>(format);
    if (extensible->SubFormat != KSDATAFORMAT_SUBTYPE_PCM) {
      HookLog("[DSB] IDirectSoundBuffer::SetFormat() UNSUPPORTED FORMAT!!! (0x%X) [0x%X 0x%X 0x%X]\n",
              WAVE_FORMAT_EXTENSIBLE, extensible->SubFormat.Data1, extensible->SubFormat.Data2,
              extensible->SubFormat.Data3);
      return E_NOTIMPL;
    }
  } else if (wave->wFormatTag != WAVE_FORMAT_PCM && wave->wFormatTag != WAVE_FORMAT_DOLBY_AC3_SPDIF) {
    HookLog("[DSB] IDirectSoundBuffer::SetFormat() UNSUPPORTED FORMAT!!! (0x%X)\n", wave->wFormatTag);
    return E_NOTIMPL;
  }
  // The record is copied, so the caller may free its own afterwards; GetFormat then returns this
  // copy.
  std::memcpy(&format_, format, FormatBytes(wave->wFormatTag));
  return S_OK;
}

HRESULT myDirectSoundBuffer::SetVolume(LONG volume) {
  HookLog("[DSB] IDirectSoundBuffer::SetVolume(%d)...\n", volume);
  return real_ ? real_->SetVolume(volume) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSoundBuffer::SetPan(LONG pan) {
  HookLog("[DSB] IDirectSoundBuffer::SetPan(%d)...\n", pan);
  return real_ ? real_->SetPan(pan) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSoundBuffer::SetFrequency(DWORD frequency) {
  HookLog("[DSB] IDirectSoundBuffer::SetFrequency(%u)...this=0x%X\n", frequency, LogPointer(this));
  return real_ ? real_->SetFrequency(frequency) : DSERR_CONTROLUNAVAIL;
}

HRESULT myDirectSoundBuffer::Stop() {
  HookLog("[DSB] IDirectSoundBuffer::Stop()... this=0x%X\n", LogPointer(this));
  if (real_) return real_->Stop();
  // A terminated buffer keeps that status, so a later GetStatus still reports it; other states
  // fall back to stopped.
  if (status_ != 0 && status_ != DSBSTATUS_TERMINATED) status_ = 0;
  return S_OK;
}

HRESULT myDirectSoundBuffer::Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) {
  return real_ ? real_->Unlock(first, firstBytes, second, secondBytes) : S_OK;
}

HRESULT myDirectSoundBuffer::Restore() {
  HookLog("[DSB] IDirectSoundBuffer::Restore() called...\n");
  return real_ ? real_->Restore() : S_OK;
}

// The last three calls exist only on IDirectSoundBuffer8: a real buffer is asked for it first.
HRESULT myDirectSoundBuffer::SetFX(DWORD count, DSEFFECTDESC* effects, DWORD* results) {
  HookLog("[DSB] IDirectSoundBuffer::SetFX() called...\n");
  if (!real_) return DSERR_CONTROLUNAVAIL;
  IDirectSoundBuffer8* real8 = Real8();
  if (!real8) return E_NOINTERFACE;
  const HRESULT result = real8->SetFX(count, effects, results);
  // Gives back the reference Real8 took; the real buffer itself is still held through real_.
  real8->Release();
  return result;
}

HRESULT myDirectSoundBuffer::AcquireResources(DWORD flags, DWORD count, DWORD* results) {
  HookLog("[DSB] IDirectSoundBuffer::AcquireResources(0x%X %d) called...\n", flags, count);
  // Asking for no flags and no effects requires nothing, so it succeeds without a real buffer.
  // Effects or flags cannot be honoured there and are refused.
  if (!real_) return flags == 0 && count == 0 ? S_OK : DSERR_CONTROLUNAVAIL;
  IDirectSoundBuffer8* real8 = Real8();
  if (!real8) return E_NOINTERFACE;
  const HRESULT result = real8->AcquireResources(flags, count, results);
  real8->Release();
  return result;
}

HRESULT myDirectSoundBuffer::GetObjectInPath(REFGUID object, DWORD index, REFGUID iid, void** result) {
  HookLog("[DSB] IDirectSoundBuffer::GetObjectInPath() called...\n");
  // There is no effect path to search without a real buffer. With one, the object found is
  // returned as the real buffer delivers it, without a proxy around it.
  if (!real_) return DSERR_CONTROLUNAVAIL;
  IDirectSoundBuffer8* real8 = Real8();
  if (!real8) return E_NOINTERFACE;
  const HRESULT answer = real8->GetObjectInPath(object, index, iid, result);
  real8->Release();
  return answer;
}
