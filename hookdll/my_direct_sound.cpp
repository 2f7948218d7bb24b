/*
 * Stands between an application and a DirectSound device, passing calls on to the real object when
 * there is one and answering from its own state when there is none. CreateSoundBuffer vets a
 * request, wraps the result in a buffer proxy and appends that to a linked list; the proxy's
 * destructor later calls back to unlink itself and return its hardware charge. The list, the
 * primary buffer pointer, the late-release flag and the free counters are shared with the buffer
 * proxies and guarded by ProxyLock. Stopping and destroying buffers happens outside that lock. A
 * second, thinner proxy forwards full-duplex calls.
 */
#include "hookdll/my_direct_sound.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <new>

#include "hookdll/hook_log.h"
#include "hookdll/hook_state.h"
#include "hookdll/my_sound_buffer.h"
#include "platform/gui/input.h"

namespace {

constexpr WORD WAVE_FORMAT_DOLBY_AC3_SPDIF = 0x0092;
constexpr DWORD kEmulatedCapsFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT |
                                     DSCAPS_PRIMARY16BIT | DSCAPS_CONTINUOUSRATE | DSCAPS_CERTIFIED |
                                     DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                                     DSCAPS_SECONDARY16BIT;
// Reported as the maximum; the free counters start one lower. So 128 hardware buffers can be
// charged before the counter reaches 0 and creation has to salvage one.
constexpr DWORD kHardwareMixingBuffers = 129;
constexpr GUID GUID_NULL = {};

// The last configuration an application set through a proxy without a real object.
DWORD g_rememberedSpeakerConfig = DSSPEAKER_STEREO;

// The foreground window for the log lines that show it; asked only when they are written.
HWND ForegroundForLog() { return HookLogWants("[DSI]") ? GetForegroundWindow() : nullptr; }

// Must agree with the default location myDirectSoundBuffer::Initialize fills in, or requests would
// be tested by one rule and charged by another. Flags without any location bit count as hardware,
// a primary buffer without one counts as software, and an explicit DSBCAPS_LOCHARDWARE wins in
// both cases.
bool HardwareLocated(DWORD flags) {
  if (flags & DSBCAPS_LOCHARDWARE) return true;
  return !(flags & (DSBCAPS_LOCSOFTWARE | DSBCAPS_PRIMARYBUFFER));
}

bool ProcessNameStartsWithRa3() {
  // The comparison ignores case and leaves at the first difference. A name shorter than three
  // characters therefore stops at its terminator and is not read beyond it.
  for (int i = 0; i < 3; ++i)
    if (std::tolower(static_cast<unsigned char>(g_processName[i])) != "ra3"[i]) return false;
  return true;
}

}  // namespace

// ---- myDirectSound ----

myDirectSound::myDirectSound(IDirectSound* real, const GUID& device) : real_(real), device_(device) {
  caps_.dwSize = sizeof(DSCAPS);
  caps_.dwFlags = kEmulatedCapsFlags;
  caps_.dwMinSecondarySampleRate = 100;
  caps_.dwMaxSecondarySampleRate = 192000;
  caps_.dwPrimaryBuffers = 1;
  caps_.dwMaxHwMixingAllBuffers = caps_.dwMaxHwMixingStaticBuffers = caps_.dwMaxHwMixingStreamingBuffers =
      kHardwareMixingBuffers;
  caps_.dwMaxHw3DAllBuffers = caps_.dwMaxHw3DStaticBuffers = caps_.dwMaxHw3DStreamingBuffers = kHardwareMixingBuffers;
  // Of the 129, one is never free.
  for (DWORD* counter : {&caps_.dwFreeHwMixingAllBuffers, &caps_.dwFreeHwMixingStaticBuffers,
                         &caps_.dwFreeHwMixingStreamingBuffers, &caps_.dwFreeHw3DAllBuffers,
                         &caps_.dwFreeHw3DStaticBuffers, &caps_.dwFreeHw3DStreamingBuffers})
    *counter = kHardwareMixingBuffers - 1;
  HookLog("[DSI] *** myDirectSound constructed.\n");
}

myDirectSound::~myDirectSound() {
  HookLog("[DSI] *** myDirectSound destructor called...\n");
  RemoveLiveDirectSound(this);
  // Has to run while the list is still in place, since it finds the buffers to stop by walking it.
  ForceStopAllBuffer();
  // Buffers the application still holds stay alive, but no longer reach this object; those kept after
  // their last release go with it, as nothing can reach them any more.
  BufferNode* nodes;
  {
    ProxyLock lock;
    nodes = buffers_;
    buffers_ = nullptr;
    primary_ = nullptr;
    // Cutting the back pointers under the same lock that empties the list matters: a buffer
    // destroyed later finds no owner and returns before it touches the list, the primary pointer
    // or the counters of a deleted object.
    for (BufferNode* node = nodes; node; node = node->next) node->buffer->ForgetOwner();
  }
  while (nodes) {
    BufferNode* next = nodes->next;
    HookLog("[DSI] Not released DirectSoundBuffer=0x%X\n", LogPointer(nodes->buffer));
    // A count of 0 marks a buffer that Release kept alive. One with a higher count still belongs
    // to the application, which destroys it with its own last Release; only the list node is freed
    // here.
    if (nodes->buffer->RefCount() == 0) nodes->buffer->Destroy();
    delete nodes;
    nodes = next;
  }
}

// The six counters move in step, which is why CreateSoundBuffer can test dwFreeHwMixingAllBuffers
// alone. Call it under the proxy lock, and pair each -1 with one +1 from the buffer's destructor.
void myDirectSound::ChargeHardware(int delta) {
  for (DWORD* counter : {&caps_.dwFreeHwMixingAllBuffers, &caps_.dwFreeHwMixingStaticBuffers,
                         &caps_.dwFreeHwMixingStreamingBuffers, &caps_.dwFreeHw3DAllBuffers,
                         &caps_.dwFreeHw3DStaticBuffers, &caps_.dwFreeHw3DStreamingBuffers})
    *counter = DWORD(LONG(*counter) + delta);
}

HRESULT myDirectSound::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  HookLog("[DSI] IDirectSound::QueryInterface(%s)...\n", GuidToName(&iid));
  if (iid == IID_IDirectSound || iid == IID_IDirectSound8 || iid == IID_IUnknown) {
    // The known interfaces must come back as the proxy itself. Passing them to the real object
    // would hand the application a pointer that bypasses the buffer wrapping and the hardware
    // account.
    AddRef();
    *object = static_cast<IDirectSound8*>(this);
    return S_OK;
  }
  if (real_) return real_->QueryInterface(iid, object);
  return E_NOINTERFACE;
}

ULONG myDirectSound::AddRef() { return ULONG(InterlockedIncrement(&refs_)); }

ULONG myDirectSound::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  // The real reference is given back exactly once, here, because the constructor took it over
  // without adding one. The result is returned from the local copy, as the members are gone after
  // the delete.
  if (left == 0) {
    if (real_) real_->Release();
    real_ = nullptr;
    delete this;
  }
  return ULONG(left);
}

// Works in stages: the real device is asked first, then format, hardware account, structure size
// and primary or secondary rules are checked, and only then is a proxy built. The real buffer is
// held apart from the caller's pointer meanwhile, so a refusal leaves that pointer null.
HRESULT myDirectSound::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) {
  HookLog("[DSI]\n");
  if (!desc || !buffer) return E_INVALIDARG;
  // The older, shorter DSBUFFERDESC1 ends before guid3DAlgorithm, so the field is read only when
  // dwSize says that it is there.
  const GUID algorithm = desc->dwSize == sizeof(DSBUFFERDESC) ? desc->guid3DAlgorithm : GUID_NULL;
  HookLog("[DSI] IDirectSound::CreateSoundBuffer()... dwBufferBytes=%d dwFlags=0x%X guid3DAlgorithm = %s\n",
          desc->dwBufferBytes, desc->dwFlags, GuidToName(&algorithm));
  *buffer = nullptr;
  HRESULT result = S_OK;
  if (real_) {
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    const HRESULT capsResult = real_->GetCaps(&caps);
    HookLog("[DSI] current free buffers: %d (Foreground=0x%X) (0x%X)\n", caps.dwFreeHwMixingAllBuffers,
            LogPointer(ForegroundForLog()), capsResult);
    result = real_->CreateSoundBuffer(desc, buffer, outer);
    if (FAILED(result)) *buffer = nullptr;
  }
  IDirectSoundBuffer* realBuffer = *buffer;
  *buffer = nullptr;
  // Refusals after the real creation have to pass through here, otherwise the real buffer already
  // obtained would leak.
  auto refuse = [&](HRESULT refusal) {
    if (realBuffer) realBuffer->Release();
    return refusal;
  };
  auto finish = [&](HRESULT answer) {
    HookLog("[DSI] IDirectSound::CreateSoundBuffer() returning 0x%X.\n", answer);
    return answer;
  };
  DWORD freeHardware;
  {
    ProxyLock lock;
    freeHardware = caps_.dwFreeHwMixingAllBuffers;
  }
  HookLog("[DSI] current free buffers: %d (Foreground=0x%X)\n", freeHardware, LogPointer(ForegroundForLog()));

  // Only PCM (plain or extensible) and S/PDIF AC-3 reach the card's game path.
  if (const WAVEFORMATEX* format = desc->lpwfxFormat) {
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
      const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
      // An extensible record carries its real format in SubFormat; the tag alone would let float
      // or compressed data through.
      if (extensible->SubFormat != KSDATAFORMAT_SUBTYPE_PCM) {
        HookLog("[DSI] !!! Non-pcm format !!! (0x%X 0x%X 0x%X)\n", extensible->SubFormat.Data1,
                extensible->SubFormat.Data2, extensible->SubFormat.Data3);
        return refuse(E_NOTIMPL);
      }
    } else if (format->wFormatTag != WAVE_FORMAT_PCM && format->wFormatTag != WAVE_FORMAT_DOLBY_AC3_SPDIF) {
      HookLog("[DSI] !!! Non-pcm or AC3 format !!! (Tag=0x%X)\n", format->wFormatTag);
      return refuse(E_NOTIMPL);
    }
  }

  // The hardware account: a buffer that goes to hardware, by its flags or by default, needs a free one.
  if (freeHardware == 0 && HardwareLocated(desc->dwFlags)) {
    HookLog("[DSI] IDirectSound::CreateSoundBuffer() FreeHwMixingAllBuffers=%d!!!\n", freeHardware);
    // Example: with 128 hardware buffers alive the counter is 0. If the salvaged buffer was
    // located in hardware, its destructor raises the counter to 1, the request passes, and the
    // charge further down brings it back to 0. If nothing was salvaged, or the buffer was a
    // software one, the counter stays 0 and the request fails.
    SalvageKeptBuffer();
    {
      ProxyLock lock;
      freeHardware = caps_.dwFreeHwMixingAllBuffers;
    }
    HookLog("[DSI] IDirectSound::CreateSoundBuffer() salvaged? (FreeHwMixingAllBuffers=%d)\n", freeHardware);
    if (freeHardware == 0) return finish(refuse(E_FAIL));
  }

  if (desc->dwSize != sizeof(DSBUFFERDESC) && desc->dwSize != sizeof(DSBUFFERDESC1))
    return finish(refuse(E_INVALIDARG));

  if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
    // A primary buffer takes its format through SetFormat, so a description that carries one is
    // refused. Secondary buffers are the opposite and must bring a format.
    if (desc->lpwfxFormat) return finish(refuse(E_INVALIDARG));
    myDirectSoundBuffer* primary;
    LONG count = 0;
    {
      ProxyLock lock;
      primary = primary_;
      // One primary proxy is shared: a second request gets the same object with one more
      // reference. The count is taken under the lock and logged after it.
      if (primary) count = primary->AddRefLocked();
    }
    if (primary) {
      primary->LogAddRef(count);
      // The real object's further reference to its primary buffer: the proxy already holds one.
      refuse(S_OK);
      *buffer = primary;
      return finish(result);
    }
  } else if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX || !desc->lpwfxFormat) {
    return finish(refuse(E_INVALIDARG));
  }

  auto* proxy = new (std::nothrow) myDirectSoundBuffer();
  if (!proxy) {
    HookLog("[DSI] Out of memory!!!\n");
    return finish(refuse(E_OUTOFMEMORY));
  }
  // The order matters. Initialize compares the device it is given with the owner and rejects the
  // call if none is set, and it forwards to the real buffer, so both must be in place first.
  proxy->SetOwner(this);
  proxy->SetRealBuffer(realBuffer);
  AddBuffer(proxy);
  proxy->Initialize(this, desc);
  // Read only after Initialize, which resolves a missing location flag to hardware or software.
  // The primary buffer is left out here just as its destructor gives nothing back.
  if ((proxy->EffectiveFlags() & DSBCAPS_LOCHARDWARE) && !(proxy->EffectiveFlags() & DSBCAPS_PRIMARYBUFFER)) {
    ProxyLock lock;
    ChargeHardware(-1);
  }
  *buffer = proxy;
  return finish(result);
}

bool myDirectSound::SalvageKeptBuffer() {
  myDirectSoundBuffer* kept = nullptr;
  {
    ProxyLock lock;
    // The list runs from oldest to newest, so the first buffer with a count of 0 is the one that
    // has waited longest.
    for (BufferNode* node = buffers_; node; node = node->next) {
      if (node->buffer->RefCount() == 0) {
        kept = node->buffer;
        break;
      }
    }
    // Off the list at once, so that no other request salvages it too.
    if (kept) RemoveBufferLocked(kept);
  }
  if (!kept) return false;
  HookLog("[DSI] Buffer waiting for release...(0x%X) %d 0x%X\n", LogPointer(kept), kept->RefCount(),
          kept->Description().dwFlags);
  // Called without the lock. The destructor takes it, credits the hardware counters through the
  // owner, and tries to unlink the buffer again, which finds no node and does nothing.
  kept->Destroy();
  return true;
}

HRESULT myDirectSound::GetCaps(DSCAPS* caps) {
  HookLog("[DSI] GetCaps()...\n");
  HRESULT result;
  if (!caps || caps->dwSize != sizeof(DSCAPS)) {
    result = E_INVALIDARG;
  } else if (real_) {
    HookLog("[DSI] GetCaps() true DirectSound\n");
    result = real_->GetCaps(caps);
  } else {
    ProxyLock lock;
    *caps = caps_;
    result = S_OK;
  }
  // The log line needs a readable record even for a null or wrongly sized argument; zeros are
  // shown then.
  const DSCAPS shown = caps && caps->dwSize == sizeof(DSCAPS) ? *caps : DSCAPS{};
  HookLog("[DSI] GetCaps() returns 0x%X [0x%X %d %d %d]\n", result, shown.dwFlags, shown.dwFreeHw3DAllBuffers,
          shown.dwFreeHwMixingAllBuffers, shown.dwMaxHw3DAllBuffers);
  return result;
}

// Compares addresses only and does not dereference the argument, so a foreign pointer can be
// tested before it is cast to a proxy.
bool myDirectSound::IsListed(IDirectSoundBuffer* buffer) {
  ProxyLock lock;
  for (BufferNode* node = buffers_; node; node = node->next)
    if (static_cast<IDirectSoundBuffer*>(node->buffer) == buffer) return true;
  return false;
}

HRESULT myDirectSound::DuplicateSoundBuffer(IDirectSoundBuffer* source, IDirectSoundBuffer** duplicate) {
  HookLog("[DSI]\n");
  HookLog("[DSI] IDirectSound::DuplicateSoundBuffer()...\n");
  // Only a buffer of this object's list is read as a proxy; anything else is the application's own.
  const bool listed = source && IsListed(source);
  auto* sourceProxy = listed ? static_cast<myDirectSoundBuffer*>(source) : nullptr;
  // The real device knows nothing of proxies, so a listed source is replaced by the real buffer
  // behind it.
  if (real_) return real_->DuplicateSoundBuffer(listed ? sourceProxy->RealBuffer() : source, duplicate);
  if (!source || !duplicate) return E_INVALIDARG;
  *duplicate = nullptr;
  if (!listed) return E_INVALIDARG;
  if (sourceProxy->Description().dwFlags & DSBCAPS_PRIMARYBUFFER) return DSERR_INVALIDCALL;
  auto* proxy = new (std::nothrow) myDirectSoundBuffer();
  if (!proxy) {
    HookLog("[DSI] Out of memory!!!\n");
    return E_OUTOFMEMORY;
  }
  proxy->SetOwner(this);
  AddBuffer(proxy);
  // A duplicate is not charged to the hardware account, and the mark keeps its destructor from
  // crediting one. With 100 free, creating and destroying a duplicate leaves 100; without the mark
  // it would end at 101.
  proxy->MarkDuplicated();
  proxy->Initialize(this, sourceProxy->DescriptionForDuplicate());
  *duplicate = proxy;
  return S_OK;
}

HRESULT myDirectSound::SetCooperativeLevel(HWND window, DWORD level) {
  HookLog("[DSI] SetCooperativeLevel(0x%X 0x%X)...\n", LogPointer(window), level);
  if (real_) return real_->SetCooperativeLevel(window, level);
  // Without a real device nothing is applied; the three listed levels are accepted, and others
  // such as DSSCL_WRITEPRIMARY are answered with E_NOTIMPL.
  return level == DSSCL_NORMAL || level == DSSCL_PRIORITY || level == DSSCL_EXCLUSIVE ? S_OK : E_NOTIMPL;
}

HRESULT myDirectSound::Compact() {
  HookLog("[DSI] IDirectSound::Compact() called...\n");
  return real_ ? real_->Compact() : S_OK;
}

// The caller owns the returned object and must release it on success. A null device pointer
// selects the default device, which is how a stored GUID_NULL is passed on.
HRESULT myDirectSound::CreateTemporary(IDirectSound** object) const {
  *object = nullptr;
  if (!RealDirectSoundCreate) return DSERR_NODRIVER;
  return RealDirectSoundCreate(device_ == GUID_NULL ? nullptr : &device_, object, nullptr);
}

HRESULT myDirectSound::GetSpeakerConfig(DWORD* config) {
  HookLog("[DSI] GetSpeakerConfig() called...\n");
  HRESULT result;
  if (real_) {
    result = real_->GetSpeakerConfig(config);
  } else if (!config) {
    result = E_INVALIDARG;
  } else {
    IDirectSound* temporary;
    // The answer comes from the device and is then translated back. If 5.1 was set through this
    // proxy, the device may hold DSSPEAKER_5POINT1_SURROUND, and the application reads
    // DSSPEAKER_5POINT1 again. For a process name beginning with ra3 that translation happens
    // whatever was remembered. The 7.1 form needs the remembered value.
    result = CreateTemporary(&temporary);
    if (SUCCEEDED(result)) {
      result = temporary->GetSpeakerConfig(config);
      temporary->Release();
    }
    // The surround forms the device keeps for the plain ones the application asked for.
    if (SUCCEEDED(result) && *config == DSSPEAKER_5POINT1_SURROUND &&
        (g_rememberedSpeakerConfig == DSSPEAKER_5POINT1 || ProcessNameStartsWithRa3()))
      *config = DSSPEAKER_5POINT1;
    else if (SUCCEEDED(result) && *config == DSSPEAKER_7POINT1_SURROUND && g_rememberedSpeakerConfig == DSSPEAKER_7POINT1)
      *config = DSSPEAKER_7POINT1;
  }
  HookLog("[DSI] GetSpeakerConfig() returning 0x%X (0x%X)\n", config ? *config : 0, result);
  return result;
}

HRESULT myDirectSound::SetSpeakerConfig(DWORD config) {
  HookLog("[DSI] SetSpeakerConfig(0x%X) called...\n", config);
  HRESULT result;
  if (real_) {
    result = real_->SetSpeakerConfig(config);
  } else {
    IDirectSound* temporary;
    result = CreateTemporary(&temporary);
    if (SUCCEEDED(result)) {
      // The surround form is tried first for 5.1, with the plain form as fallback. For 7.1 only
      // the surround form is tried, and its result stands.
      if (config == DSSPEAKER_5POINT1) {
        result = temporary->SetSpeakerConfig(DSSPEAKER_5POINT1_SURROUND);
        if (FAILED(result)) result = temporary->SetSpeakerConfig(DSSPEAKER_5POINT1);
      } else if (config == DSSPEAKER_7POINT1) {
        result = temporary->SetSpeakerConfig(DSSPEAKER_7POINT1_SURROUND);
      } else {
        result = temporary->SetSpeakerConfig(config);
      }
      // Remembers what the application asked for, not the form the device accepted, because
      // GetSpeakerConfig uses it to undo the substitution. A failed call leaves the earlier value.
      if (result == S_OK) g_rememberedSpeakerConfig = config;
      temporary->Release();
    }
  }
  HookLog("[DSI] SetSpeakerConfig() returning 0x%X\n", result);
  return result;
}

HRESULT myDirectSound::Initialize(const GUID* device) { return real_ ? real_->Initialize(device) : S_OK; }

HRESULT myDirectSound::VerifyCertification(DWORD* certified) {
  HookLog("[DSI] IDirectSound8::VerifyCertification() called...\n");
  HRESULT result;
  if (real_) {
    // An object made as IDirectSound need not have the call at all.
    IDirectSound8* real8 = nullptr;
    result = real_->QueryInterface(IID_IDirectSound8, reinterpret_cast<void**>(&real8));
    if (SUCCEEDED(result) && real8) {
      result = real8->VerifyCertification(certified);
      real8->Release();
    } else {
      result = E_NOINTERFACE;
    }
  } else {
    // Needs an object with the version 8 interface, so it is made by RealDirectSoundCreate8 rather
    // than by CreateTemporary, which yields a plain IDirectSound.
    IDirectSound8* temporary = nullptr;
    result = RealDirectSoundCreate8 ? RealDirectSoundCreate8(device_ == GUID_NULL ? nullptr : &device_, &temporary,
                                                             nullptr)
                                    : DSERR_NODRIVER;
    if (SUCCEEDED(result)) {
      result = temporary->VerifyCertification(certified);
      temporary->Release();
    }
  }
  HookLog("[DSI] IDirectSound8::VerifyCertification(0x%X) returns 0x%X", certified ? *certified : 0, result);
  return result;
}

void myDirectSound::ForceStopAllBuffer() {
  // Gathered under the lock, stopped outside it.
  struct Entry {
    myDirectSoundBuffer* buffer;
    DWORD status;
  };
  // A fixed batch avoids allocating while the lock is held. With 150 buffers the passes take 64,
  // 64 and 22 entries, with skip at 0, 64 and 128. Exactly 64 buffers need one pass, because more
  // is set only when a 65th node is met.
  Entry entries[64];
  size_t skip = 0;
  for (;;) {
    size_t count = 0, index = 0;
    bool more = false;
    {
      ProxyLock lock;
      for (BufferNode* node = buffers_; node; node = node->next, ++index) {
        if (index < skip) continue;
        if (count == std::size(entries)) {
          more = true;
          break;
        }
        entries[count++] = {node->buffer, node->buffer->Status()};
      }
    }
    for (size_t i = 0; i < count; ++i) {
      HookLog("[DSI] ForceStopAllBuffer() Buffer = 0x%X... (Status=0x%X)\n", LogPointer(entries[i].buffer),
              entries[i].status);
      if (entries[i].status != 0 && entries[i].status != DSBSTATUS_TERMINATED) entries[i].buffer->Stop();
    }
    if (!more) break;
    skip += count;
  }
}

HRESULT myDirectSound::AddBuffer(myDirectSoundBuffer* buffer) {
  if (!buffer) return E_INVALIDARG;
  auto* node = new (std::nothrow) BufferNode{buffer, nullptr};
  if (!node) return E_OUTOFMEMORY;
  ProxyLock lock;
  // Appending at the tail keeps the list ordered by age, which SalvageKeptBuffer relies on.
  // Walking by the address of the link makes the empty list an ordinary case.
  BufferNode** tail = &buffers_;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return S_OK;
}

HRESULT myDirectSound::RemoveBuffer(myDirectSoundBuffer* buffer) {
  if (!buffer) return E_INVALIDARG;
  ProxyLock lock;
  RemoveBufferLocked(buffer);
  return S_OK;
}

// Frees the node and leaves the buffer alone. The caller must hold the proxy lock; a buffer that
// is not listed is simply not found, so a second removal does no harm.
void myDirectSound::RemoveBufferLocked(myDirectSoundBuffer* buffer) {
  for (BufferNode** at = &buffers_; *at; at = &(*at)->next) {
    if ((*at)->buffer == buffer) {
      BufferNode* unlinked = *at;
      *at = unlinked->next;
      delete unlinked;
      break;
    }
  }
  if (!buffers_) lateRelease_ = false;
}

// ---- myDirectSoundFullDuplex ----

myDirectSoundFullDuplex::myDirectSoundFullDuplex(IDirectSoundFullDuplex* real) : real_(real) {
  HookLog("[DSC] *** myDirectSoundFullDuplex constructed.\n");
}

HRESULT myDirectSoundFullDuplex::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const HRESULT result = real_ ? real_->QueryInterface(iid, object) : E_NOINTERFACE;
  HookLog("[DSC] IDirectSoundFullDuplex::QueryInterface(%s, 0x%X)...(0x%X)\n", GuidToName(&iid), LogPointer(*object),
          result);
  return result;
}

ULONG myDirectSoundFullDuplex::AddRef() { return ULONG(InterlockedIncrement(&refs_)); }

ULONG myDirectSoundFullDuplex::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) {
    if (real_) real_->Release();
    HookLog("[DSC] *** myDirectSoundFullDuplex destructor called...\n");
    delete this;
  }
  return ULONG(left);
}

HRESULT myDirectSoundFullDuplex::Initialize(const GUID* captureDevice, const GUID* renderDevice,
                                            const DSCBUFFERDESC* captureDesc, const DSBUFFERDESC* renderDesc,
                                            HWND window, DWORD level, IDirectSoundCaptureBuffer8** captureBuffer,
                                            IDirectSoundBuffer8** renderBuffer) {
  // Nothing is emulated for full duplex: without a real object setup fails, and with one the
  // arguments go through unchanged.
  if (!real_) return E_FAIL;
  return real_->Initialize(captureDevice, renderDevice, captureDesc, renderDesc, window, level, captureBuffer,
                           renderBuffer);
}
