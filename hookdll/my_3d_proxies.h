// The interfaces a buffer proxy hands out besides its own: the 3D buffer, the 3D listener and the
// property set. They live inside the buffer proxy and count on it; each passes its calls to the real
// interface of the real buffer, and the property set answers the EAX support questions itself.
#pragma once

#include "platform/dsound/dsound.h"

// A forward declaration is enough because the proxies only store pointers to it; the calls on it
// are in the .cpp, which includes the full class.
class myDirectSoundBuffer;

// Besides forwarding, this proxy keeps one piece of state: whether the application has deferred a
// setting. The setters feed it through NoteApply; the getters leave it alone.
class myDirectSound3DBuffer final : public IDirectSound3DBuffer {
 public:
  // `owner` is used later without a null check and must outlive this object. The real interface is
  // not known yet at this point and arrives through SetReal.
  explicit myDirectSound3DBuffer(myDirectSoundBuffer* owner) : owner_(owner) {}
  // A copy would hold the same two pointers without having counted on either of them.
  myDirectSound3DBuffer(const myDirectSound3DBuffer&) = delete;
  myDirectSound3DBuffer& operator=(const myDirectSound3DBuffer&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetAllParameters(DS3DBUFFER* parameters) override;
  HRESULT GetConeAngles(DWORD* inside, DWORD* outside) override;
  HRESULT GetConeOrientation(D3DVECTOR* orientation) override;
  HRESULT GetConeOutsideVolume(LONG* volume) override;
  HRESULT GetMaxDistance(FLOAT* distance) override;
  HRESULT GetMinDistance(FLOAT* distance) override;
  HRESULT GetMode(DWORD* mode) override;
  HRESULT GetPosition(D3DVECTOR* position) override;
  HRESULT GetVelocity(D3DVECTOR* velocity) override;
  HRESULT SetAllParameters(const DS3DBUFFER* parameters, DWORD apply) override;
  HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override;
  HRESULT SetConeOrientation(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override;
  HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override;
  HRESULT SetMaxDistance(FLOAT distance, DWORD apply) override;
  HRESULT SetMinDistance(FLOAT distance, DWORD apply) override;
  HRESULT SetMode(DWORD mode, DWORD apply) override;
  HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override;
  HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override;

  // Set once the application deferred a 3D setting; never cleared.
  bool Deferred() const { return deferred_; }
  IDirectSound3DBuffer* Real() const { return real_; }
  // Only stores the pointer: it neither adds a reference to the new interface nor releases the old
  // one, so the references are the caller's business.
  void SetReal(IDirectSound3DBuffer* real) { real_ = real; }

 private:
  // Only an exact DS3D_DEFERRED sets the flag; any other value leaves it as it was.
  void NoteApply(DWORD apply) {
    if (apply == DS3D_DEFERRED) deferred_ = true;
  }

  bool deferred_ = false;
  myDirectSoundBuffer* owner_;
  // Null means that there is no real 3D buffer, and the methods test for it before they forward.
  IDirectSound3DBuffer* real_ = nullptr;
};

// Has the same shape as the 3D buffer proxy but no deferred flag; `apply` passes straight through.
class myDirectSound3DListener final : public IDirectSound3DListener {
 public:
  explicit myDirectSound3DListener(myDirectSoundBuffer* owner) : owner_(owner) {}
  myDirectSound3DListener(const myDirectSound3DListener&) = delete;
  myDirectSound3DListener& operator=(const myDirectSound3DListener&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetAllParameters(DS3DLISTENER* parameters) override;
  HRESULT GetDistanceFactor(FLOAT* factor) override;
  HRESULT GetDopplerFactor(FLOAT* factor) override;
  HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) override;
  HRESULT GetPosition(D3DVECTOR* position) override;
  HRESULT GetRolloffFactor(FLOAT* factor) override;
  HRESULT GetVelocity(D3DVECTOR* velocity) override;
  HRESULT SetAllParameters(const DS3DLISTENER* parameters, DWORD apply) override;
  HRESULT SetDistanceFactor(FLOAT factor, DWORD apply) override;
  HRESULT SetDopplerFactor(FLOAT factor, DWORD apply) override;
  HRESULT SetOrientation(FLOAT frontX, FLOAT frontY, FLOAT frontZ, FLOAT topX, FLOAT topY, FLOAT topZ,
                         DWORD apply) override;
  HRESULT SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override;
  HRESULT SetRolloffFactor(FLOAT factor, DWORD apply) override;
  HRESULT SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD apply) override;
  // Acts on what the real listener has queued; the proxies themselves hold back no settings.
  HRESULT CommitDeferredSettings() override;

  IDirectSound3DListener* Real() const { return real_; }
  // References taken before this call were counted on the owner alone, yet later Release calls
  // also reach the new interface, so the caller has to keep the two counts in step.
  void SetReal(IDirectSound3DListener* real) { real_ = real; }

 private:
  myDirectSoundBuffer* owner_;
  IDirectSound3DListener* real_ = nullptr;
};

// Get and Set need the real property set, while QuerySupport works without it. An application can
// therefore be told that a set is supported and still get DSERR_CONTROLUNAVAIL when it uses it.
class myKsPropertySet final : public IKsPropertySet {
 public:
  explicit myKsPropertySet(myDirectSoundBuffer* owner) : owner_(owner) {}
  myKsPropertySet(const myKsPropertySet&) = delete;
  myKsPropertySet& operator=(const myKsPropertySet&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG dataLength,
              ULONG* returned) override;
  HRESULT Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
              ULONG dataLength) override;
  // `support` may be null, but the result is then E_NOTIMPL whatever the set.
  HRESULT QuerySupport(REFGUID set, ULONG id, ULONG* support) override;

  IKsPropertySet* Real() const { return real_; }
  // Takes no reference of its own, like the SetReal of the other two proxies.
  void SetReal(IKsPropertySet* real) { real_ = real; }

 private:
  // Receives the identity and lifetime calls; it is not owned here, since this object is itself a
  // part of the owner.
  myDirectSoundBuffer* owner_;
  IKsPropertySet* real_ = nullptr;
};
