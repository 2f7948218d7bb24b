// The DirectSound object proxy the application receives for a served device, and the thin proxy for
// full-duplex objects. The object proxy wraps every buffer in a buffer proxy, refuses formats the card's
// game path does not take, keeps one primary buffer and an emulated account of hardware-mixing buffers,
// and emulates the device when the real creation failed.
#pragma once

#include "platform/dsound/dsound.h"

class myDirectSoundBuffer;

class myDirectSound final : public IDirectSound8 {
 public:
  // `real` may be null (the real creation failed); the proxy takes over its reference.
  myDirectSound(IDirectSound* real, const GUID& device);
  myDirectSound(const myDirectSound&) = delete;
  myDirectSound& operator=(const myDirectSound&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) override;
  HRESULT GetCaps(DSCAPS* caps) override;
  HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* source, IDirectSoundBuffer** duplicate) override;
  HRESULT SetCooperativeLevel(HWND window, DWORD level) override;
  HRESULT Compact() override;
  HRESULT GetSpeakerConfig(DWORD* config) override;
  HRESULT SetSpeakerConfig(DWORD config) override;
  HRESULT Initialize(const GUID* device) override;
  HRESULT VerifyCertification(DWORD* certified) override;

  // Stops every listed buffer whose status says it plays.
  void ForceStopAllBuffer();
  HRESULT AddBuffer(myDirectSoundBuffer* buffer);
  HRESULT RemoveBuffer(myDirectSoundBuffer* buffer);

  // ---- the buffer proxies' side, each called under the proxy lock ----
  IDirectSound* RealObject() const { return real_; }
  myDirectSoundBuffer* PrimaryBuffer() const { return primary_; }
  void SetPrimaryBuffer(myDirectSoundBuffer* buffer) { primary_ = buffer; }
  bool LateRelease() const { return lateRelease_; }
  void SetLateRelease() { lateRelease_ = true; }
  // One hardware buffer more (-1) or less (+1) on the six free counters.
  void ChargeHardware(int delta);
  // Takes a buffer off the list; the late-release mode ends with the list.
  void RemoveBufferLocked(myDirectSoundBuffer* buffer);

 private:
  struct BufferNode {
    myDirectSoundBuffer* buffer;
    BufferNode* next;
  };

  ~myDirectSound();
  // A device object of its own on the stored device, for the speaker and certification questions of
  // an emulated device.
  HRESULT CreateTemporary(IDirectSound** object) const;
  bool IsListed(IDirectSoundBuffer* buffer);
  // Destroys the oldest buffer kept after its last release; false when there is none.
  bool SalvageKeptBuffer();

  myDirectSoundBuffer* primary_ = nullptr;
  IDirectSound* real_;
  GUID device_;
  bool lateRelease_ = false;
  volatile LONG refs_ = 1;
  DSCAPS caps_{};
  BufferNode* buffers_ = nullptr;  // oldest first
};

class myDirectSoundFullDuplex final : public IDirectSoundFullDuplex {
 public:
  // Takes over the reference on `real`.
  explicit myDirectSoundFullDuplex(IDirectSoundFullDuplex* real);
  myDirectSoundFullDuplex(const myDirectSoundFullDuplex&) = delete;
  myDirectSoundFullDuplex& operator=(const myDirectSoundFullDuplex&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Initialize(const GUID* captureDevice, const GUID* renderDevice, const DSCBUFFERDESC* captureDesc,
                     const DSBUFFERDESC* renderDesc, HWND window, DWORD level,
                     IDirectSoundCaptureBuffer8** captureBuffer, IDirectSoundBuffer8** renderBuffer) override;

 private:
  ~myDirectSoundFullDuplex() = default;
  IDirectSoundFullDuplex* real_;
  volatile LONG refs_ = 1;
};
