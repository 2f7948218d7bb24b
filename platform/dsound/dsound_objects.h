// The stand-in's objects: device objects with their feeder thread, sound buffers (the primary, hardware
// buffers on a render pin each, software buffers mixed into the device's one pin) with their 3D buffer,
// listener, property set and notification interfaces, capture objects and buffers, and full duplex.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/ks_pin.h"
#include "platform/kernel/object.h"
#include "platform/win32/audio_endpoints.h"

namespace dsound {

// Feeder timing: the period, how far ahead of play the pins are fed, and the write cursor's lead.
inline constexpr DWORD kFeederPeriodMs = 10;
inline constexpr double kFeedLeadSeconds = 0.030;
inline constexpr double kWriteLeadSeconds = 0.020;
inline constexpr ULONG kMixRate = 48000;

// Every object of the stand-in: counted, and torn down with its process when that ends holding it.
class StandInObject {
 public:
  StandInObject();
  virtual ~StandInObject();
  StandInObject(const StandInObject&) = delete;
  StandInObject& operator=(const StandInObject&) = delete;
  PEPROCESS Process() const { return process_; }
  // Stops threads and closes pins and handles; the object is deleted right after, without touching others.
  virtual void Abandon() = 0;
  void Expose(const void* interfacePointer);

 private:
  PEPROCESS process_;
};
// At the end of `process` (or the module's unload): every object it holds is abandoned and deleted.
void AbandonProcessObjects(PEPROCESS process);
bool Abandoning();
// Objects the process holds.
size_t ProcessObjects(PEPROCESS process);

LONGLONG Ticks();
double TicksPerSecond();

// A device of the list, by creation GUID (null, GUID_NULL and the defaults name the first). False: unknown.
bool FindDevice(const GUID* id, bool capture, sim::AudioEndpoint* endpoint);
std::vector<sim::AudioEndpoint> DeviceList(bool capture);

HRESULT CheckBufferFormat(const WAVEFORMATEX* wave, bool spdif, bool primary);
// GetFormat of a buffer: the size alone when `out` is null.
HRESULT CopyFormat(const std::vector<BYTE>& format, void* out, DWORD allocated, DWORD* written);
// Lock of `bytes` at `offset` in a cyclic buffer: the part up to its end, then the part from its start
// (which needs `second`).
HRESULT LockRegion(std::vector<BYTE>& data, DWORD offset, DWORD bytes, void** first, DWORD* firstBytes,
                   void** second, DWORD* secondBytes);

class SoundBuffer;

class Device final : public IDirectSound8, public StandInObject {
 public:
  explicit Device(bool is8);
  ~Device() override;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) override;
  HRESULT GetCaps(DSCAPS* caps) override;
  HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) override;
  HRESULT SetCooperativeLevel(HWND window, DWORD level) override;
  HRESULT Compact() override;
  HRESULT GetSpeakerConfig(DWORD* config) override;
  HRESULT SetSpeakerConfig(DWORD config) override;
  HRESULT Initialize(const GUID* device) override;
  HRESULT VerifyCertification(DWORD* certified) override;
  void Abandon() override;

  bool Is8() const { return is8_; }
  bool IsSpdif() const { return endpoint_.formFactor == sim::kFormFactorSpdif; }
  HANDLE Filter() const { return filter_; }
  std::mutex& Lock() { return lock_; }

  // Buffers register and leave under the device's lock.
  void AddBuffer(SoundBuffer* buffer);
  void RemoveBuffer(SoundBuffer* buffer);

  // The listener (the primary buffer's interface) and the 3D pin it is sent through.
  const DS3DLISTENER& Listener() const { return listener_; }
  HRESULT SetListener(const DS3DLISTENER& values, ULONG id, DWORD apply);
  HRESULT CommitDeferred();
  // A 3D pin opened: the first gets the listener.
  void ThreeDPinOpened(const std::shared_ptr<KsPin>& pin);

  // One feeder period's work (also the benchmark's unit).
  void FeedOnce();

 private:
  static DWORD FeederMain(LPVOID self);
  std::shared_ptr<KsPin> ListenerPin();
  BOOL SendListener(KsPin& pin, ULONG id);
  void StopFeeder();

  const bool is8_;
  LONG refs_ = 1;
  bool initialized_ = false;
  sim::AudioEndpoint endpoint_{};
  HANDLE filter_ = nullptr;
  std::shared_ptr<KsPin> mixPin_;
  std::mutex lock_;
  std::vector<SoundBuffer*> buffers_;  // not referenced: each buffer holds one on the device
  DS3DLISTENER listener_{};
  bool listenerBatch_ = false;
  DWORD level_ = 0;
  HANDLE feeder_ = nullptr;
  HANDLE stopFeeder_ = nullptr;
  LONGLONG mixStart_ = 0;
  LONGLONG lastPass_ = 0;
  double mixFed_ = 0;
};

class SoundBuffer final : public IDirectSoundBuffer8, public StandInObject {
 public:
  // Takes a reference on `device`.
  SoundBuffer(Device* device, bool primary);
  ~SoundBuffer() override;

  // Sets the buffer up from its description (or as a duplicate of `original`).
  HRESULT Create(const DSBUFFERDESC* desc);
  HRESULT Duplicate(SoundBuffer* original);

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
  void Abandon() override;

  // ---- 3D buffer, listener, property set, notification (the tear-offs call these) ----
  const DS3DBUFFER& Params3D() const { return params3d_; }
  HRESULT Set3D(const DS3DBUFFER& values, ULONG id, DWORD apply);
  void Commit3D();  // under no lock
  HRESULT PropertyGet(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG dataLength,
                      ULONG* returned);
  HRESULT PropertySet(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG dataLength);
  HRESULT PropertySupport(REFGUID set, ULONG id, ULONG* support);
  HRESULT SetNotifications(DWORD count, const DSBPOSITIONNOTIFY* positions);
  Device* Owner() const { return device_; }
  DS3DLISTENER ListenerValues() const { return device_->Listener(); }

  // ---- the feeder's view, under the device's lock ----
  bool IsPrimary() const { return primary_; }
  bool IsHardware() const { return bool(pin_); }
  bool Is3D() const { return (flags_ & DSBCAPS_CTRL3D) != 0; }
  const std::shared_ptr<KsPin>& Pin() const { return pin_; }
  // Appends this period's bytes for the hardware pin, or mixes `frames` at kMixRate into `mix` (stereo).
  void TakeHardwareBytes(LONGLONG now, std::vector<BYTE>* bytes);
  void MixInto(float* mix, ULONG frames);
  // Notifications passed by play, and the end of a one-shot buffer: its events go into *events; true when
  // it just stopped.
  bool Advance(LONGLONG now, std::vector<HANDLE>* events);

 private:
  struct Buffer3D;
  struct Listener3D;
  struct PropertySet3D;
  struct Notify;

  ULONG BlockAlign() const;
  ULONG Frames() const;
  double PlayFrames(LONGLONG now) const;
  void Rebase(LONGLONG now);
  void StopEvents(std::vector<HANDLE>* events) const;
  std::vector<BYTE> BytesOf(double from, double to) const;
  HRESULT OpenPin();
  void ApplyLevels();
  BOOL Send3D(ULONG id);

  Device* device_;
  const bool primary_;
  LONG refs_ = 1;
  DWORD flags_ = 0;
  std::vector<BYTE> format_;  // WAVEFORMATEX, with its extra bytes
  std::shared_ptr<std::vector<BYTE>> data_;
  std::shared_ptr<KsPin> pin_;
  LONG volume_ = 0, pan_ = 0;
  DWORD frequency_ = 0;
  bool playing_ = false, looping_ = false;
  double base_ = 0;      // frames, unwrapped: where play stood at baseTick_
  LONGLONG baseTick_ = 0;
  double fed_ = 0;       // frames handed to the pin (hardware) or mixed (software), unwrapped
  double notified_ = 0;  // frames up to which notifications went
  std::vector<DSBPOSITIONNOTIFY> notifications_;
  DS3DBUFFER params3d_{};
  DS3DBUFFER pending3d_{};
  bool pending_ = false;
  std::unique_ptr<Buffer3D> buffer3d_;
  std::unique_ptr<Listener3D> listener3d_;
  std::unique_ptr<PropertySet3D> properties_;
  std::unique_ptr<Notify> notify_;
};

// ---- capture ----

class CaptureBuffer;

class CaptureDevice final : public IDirectSoundCapture, public StandInObject {
 public:
  CaptureDevice();
  ~CaptureDevice() override;
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer** buffer,
                              IUnknown* outer) override;
  HRESULT GetCaps(DSCCAPS* caps) override;
  HRESULT Initialize(const GUID* device) override;
  void Abandon() override;
  HANDLE Filter() const { return filter_; }

 private:
  LONG refs_ = 1;
  bool initialized_ = false;
  sim::AudioEndpoint endpoint_{};
  HANDLE filter_ = nullptr;
};

class CaptureBuffer final : public IDirectSoundCaptureBuffer8, public StandInObject {
 public:
  explicit CaptureBuffer(CaptureDevice* device);
  ~CaptureBuffer() override;
  HRESULT Create(const DSCBUFFERDESC* desc);
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetCaps(DSCBCAPS* caps) override;
  HRESULT GetCurrentPosition(DWORD* capture, DWORD* read) override;
  HRESULT GetFormat(void* format, DWORD allocated, DWORD* written) override;
  HRESULT GetStatus(DWORD* status) override;
  HRESULT Initialize(IDirectSoundCapture* capture, const DSCBUFFERDESC* desc) override;
  HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second, DWORD* secondBytes,
               DWORD flags) override;
  HRESULT Start(DWORD flags) override;
  HRESULT Stop() override;
  HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) override;
  HRESULT GetObjectInPath(REFGUID object, DWORD index, REFGUID iid, void** result) override;
  HRESULT GetFXStatus(DWORD count, DWORD* results) override;
  void Abandon() override;

 private:
  static DWORD ReaderMain(LPVOID self);
  void StopReader();

  CaptureDevice* device_;
  LONG refs_ = 1;
  std::vector<BYTE> format_;
  std::vector<BYTE> data_;
  std::shared_ptr<KsPin> pin_;
  std::mutex lock_;
  bool capturing_ = false, looping_ = false;
  ULONGLONG captured_ = 0;  // bytes, unwrapped
  HANDLE reader_ = nullptr;
  volatile bool stopping_ = false;
};

class FullDuplex final : public IDirectSoundFullDuplex, public StandInObject {
 public:
  FullDuplex();
  ~FullDuplex() override;
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Initialize(const GUID* captureDevice, const GUID* renderDevice, const DSCBUFFERDESC* captureDesc,
                     const DSBUFFERDESC* renderDesc, HWND window, DWORD level,
                     IDirectSoundCaptureBuffer8** captureBuffer, IDirectSoundBuffer8** renderBuffer) override;
  void Abandon() override;

 private:
  LONG refs_ = 1;
  Device* render_ = nullptr;
  CaptureDevice* capture_ = nullptr;
};

// CLSID_DirectSoundPrivate's object: the private device enumeration.
class PrivateProperties final : public IKsPropertySet, public StandInObject {
 public:
  PrivateProperties();
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG dataLength,
              ULONG* returned) override;
  HRESULT Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
              ULONG dataLength) override;
  HRESULT QuerySupport(REFGUID set, ULONG id, ULONG* support) override;
  void Abandon() override {}

 private:
  LONG refs_ = 1;
};

// Creation as the exports do it.
HRESULT CreateDevice(const GUID* device, bool is8, IDirectSound8** object);
HRESULT CreateCapture(const GUID* device, IDirectSoundCapture** object);

}  // namespace dsound
