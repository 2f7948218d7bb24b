// The sound buffer proxy: what the application holds for every buffer a DirectSound proxy makes. It
// passes its calls to the real buffer where there is one and otherwise answers from its own copies of
// the description, capabilities and format.
#pragma once

#include <memory>

#include "hookdll/my_3d_proxies.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/interlocked.h"

class myDirectSound;

class myDirectSoundBuffer final : public IDirectSoundBuffer8 {
 public:
  myDirectSoundBuffer();
  myDirectSoundBuffer(const myDirectSoundBuffer&) = delete;
  myDirectSoundBuffer& operator=(const myDirectSoundBuffer&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetCaps(DSBCAPS* caps) override;
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override;
  HRESULT GetFormat(void* format, DWORD allocated, DWORD* written) override;
  HRESULT GetVolume(LONG* volume) override;
  HRESULT GetPan(LONG* pan) override;
  HRESULT GetFrequency(DWORD* frequency) override;
  HRESULT GetStatus(DWORD* status) override;
  // Run by the owner right after making the proxy, with the owner as `device`.
  HRESULT Initialize(IDirectSound* device, const DSBUFFERDESC* desc) override;
  HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second, DWORD* secondBytes,
               DWORD flags) override;
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetFormat(const void* format) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT SetPan(LONG pan) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Stop() override;
  HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) override;
  HRESULT Restore() override;
  HRESULT SetFX(DWORD count, DSEFFECTDESC* effects, DWORD* results) override;
  HRESULT AcquireResources(DWORD flags, DWORD count, DWORD* results) override;
  HRESULT GetObjectInPath(REFGUID object, DWORD index, REFGUID iid, void** result) override;

  // ---- the owner's side ----
  void SetOwner(myDirectSound* owner) { owner_ = owner; }
  // The owner goes first: the proxy no longer reaches it (under the proxy lock).
  void ForgetOwner() { owner_ = nullptr; }
  void SetRealBuffer(IDirectSoundBuffer* real) { real_ = real; }
  IDirectSoundBuffer* RealBuffer() const { return real_; }
  void MarkDuplicated() { duplicated_ = true; }
  LONG RefCount() const { return __atomic_load_n(&refs_, __ATOMIC_SEQ_CST); }
  // AddRef in two halves, for the owner that hands its primary buffer out again: the reference under the
  // proxy lock (the buffer cannot go meanwhile), the log line after it.
  LONG AddRefLocked() { return InterlockedIncrement(&refs_); }
  void LogAddRef(LONG count);
  DWORD Status() const { return status_; }
  DWORD EffectiveFlags() const { return caps_.dwFlags; }
  const DSBUFFERDESC& Description() const { return desc_; }
  // The stored description with its format pointer on the stored format (for an emulated duplicate).
  const DSBUFFERDESC* DescriptionForDuplicate();
  // Destroys the proxy (its owner's salvage, its own last release).
  void Destroy();

 private:
  ~myDirectSoundBuffer();
  // The real buffer's IDirectSoundBuffer8, with one reference, or null.
  IDirectSoundBuffer8* Real8();

  volatile LONG refs_ = 1;
  IDirectSoundBuffer* real_ = nullptr;
  myDirectSound* owner_ = nullptr;
  DWORD status_ = 0;
  DSBUFFERDESC desc_{};
  DSBCAPS caps_{};
  WAVEFORMATEXTENSIBLE format_{};
  myDirectSound3DBuffer buffer3d_;
  myDirectSound3DListener listener_;
  myKsPropertySet properties_;
  bool duplicated_ = false;
  // What Lock hands out without a real buffer: a block of the effective size, made at the first Lock.
  std::unique_ptr<BYTE[]> emulatedData_;
};
