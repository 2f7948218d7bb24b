// The device object: one render wave filter, its software mix pin, its buffers, the listener and the
// feeder thread that keeps every playing pin fed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/dsound/dsound_objects.h"
#include "platform/dsound/dsound_sim.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace dsound {
namespace {

// Pin number used for the software mix pin and for the pin queries in GetCaps.
constexpr ULONG kRenderPin = 0;
// Listener at the origin, at rest, looking along +z with +y up, and all three factors at 1. The
// order follows DS3DLISTENER field by field.
constexpr DS3DLISTENER kDefaultListener = {
    sizeof(DS3DLISTENER), {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1.0f, 1.0f, 1.0f};

// The speaker masks of the DirectSound speaker configurations.
constexpr DWORD kSpeakerMasks[] = {0x0, 0x3, 0x4, 0x33, 0x3, 0x107, 0x3F, 0xFF, 0x63F, 0x60F};

// Each device has its own key, named by its identifier, so two devices keep separate speaker
// settings.
std::u16string SpeakerKey(const GUID& device) {
  return u"Software\\Microsoft\\Multimedia\\DirectSound\\Speaker Configuration\\" + sim::FormatGuidWide(device);
}
constexpr char16_t kSpeakerValue[] = u"Speaker Configuration";

}  // namespace

Device::Device(bool is8) : is8_(is8) {
  Expose(static_cast<IDirectSound8*>(this));
  listener_ = kDefaultListener;
}

Device::~Device() {
  if (Abandoning()) return;
  // The feeder goes first because it writes to the mix pin; the pin goes before the filter it was
  // opened on.
  StopFeeder();
  mixPin_.reset();
  if (filter_) CloseHandle(filter_);
}

// Does the destructor's work early and clears filter_, so that nothing closes the handle a second
// time.
void Device::Abandon() {
  StopFeeder();
  mixPin_.reset();
  if (filter_) CloseHandle(filter_);
  filter_ = nullptr;
}

HRESULT Device::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The newer interface is granted only to objects created as version 8; others answer for
  // IDirectSound although they share the same class.
  if (iid == IID_IUnknown || iid == IID_IDirectSound || (is8_ && iid == IID_IDirectSound8)) {
    *object = static_cast<IDirectSound8*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG Device::AddRef() { return ULONG(++refs_); }

ULONG Device::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return ULONG(left);
}

// Opens the render filter, primes the software mix and starts the feeder. A missing mix pin is not
// an error here: the feeder then skips mixing and serves hardware buffers alone.
HRESULT Device::Initialize(const GUID* device) {
  if (initialized_) return DSERR_ALREADYINITIALIZED;
  if (sim::dsound::DeviceBusy()) return DSERR_ALLOCATED;
  if (!FindDevice(device, false, &endpoint_)) return DSERR_NODRIVER;
  filter_ = OpenFilter(endpoint_.path);
  if (!filter_) return DSERR_NODRIVER;
  // The software mix: 48 kHz stereo, 16 bits, running from now on.
  WAVEFORMATEX mix{WAVE_FORMAT_PCM, 2, kMixRate, kMixRate * 4, 4, 16, 0};
  mixPin_ = KsPin::Create(filter_, kRenderPin, FormatRecordOf(&mix), false);
  if (mixPin_) {
    // The pin gets its lead as silence while paused, 4 bytes a frame, so it has data to play from
    // the moment it runs.
    const std::vector<BYTE> silence(ULONG(kFeedLeadSeconds * kMixRate) * 4);
    if (mixPin_->SetState(KSSTATE_PAUSE) && mixPin_->Write(silence.data(), ULONG(silence.size())) &&
        mixPin_->SetState(KSSTATE_RUN)) {
      // From here the feeder derives the frames due from the clock. mixFed_ starts at the lead
      // because that much silence has already been written.
      mixStart_ = Ticks();
      mixFed_ = kFeedLeadSeconds * kMixRate;
    }
  }
  // Manual reset and initially unsignaled: once set it stays set, so the feeder sees the request
  // even if it is in the middle of a pass.
  stopFeeder_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  feeder_ = CreateThread(nullptr, 0, &Device::FeederMain, this, 0, nullptr);
  // Balanced by FeederEnded in StopFeeder, which is reached only when a feeder thread exists.
  if (feeder_) sim::dsound::FeederStarted();
  initialized_ = true;
  return DS_OK;
}

// Asks the feeder to leave and waits for it. It returns at once when there is no thread, so
// Abandon and the destructor may both call it.
void Device::StopFeeder() {
  if (!feeder_) return;
  SetEvent(stopFeeder_);
  // Ten periods are enough for a feeder that is not held up. Only after that are pins stopped, so
  // a normal shutdown does not touch them here.
  if (WaitForSingleObject(feeder_, 10 * kFeederPeriodMs) == WAIT_TIMEOUT) {
    // A pin that stopped taking data holds the feeder in a write; stopping the pins lets it go.
    std::vector<std::shared_ptr<KsPin>> pins;
    {
      // The list is read under the lock but the pins are stopped outside it. The feeder does not
      // hold lock_ while writing, so a blocked write cannot keep this from getting the lock.
      std::lock_guard<std::mutex> guard(lock_);
      for (SoundBuffer* buffer : buffers_)
        if (buffer->IsHardware()) pins.push_back(buffer->Pin());
    }
    if (mixPin_) pins.push_back(mixPin_);
    for (auto& pin : pins) pin->SetState(KSSTATE_STOP);
  }
  WaitForSingleObject(feeder_, INFINITE);
  CloseHandle(feeder_);
  CloseHandle(stopFeeder_);
  feeder_ = stopFeeder_ = nullptr;
  sim::dsound::FeederEnded();
}

// The stop event's wait doubles as the timer: a timeout means a period has passed and a pass is
// due, any other result ends the thread.
DWORD Device::FeederMain(LPVOID self) {
  auto* device = static_cast<Device*>(self);
  while (WaitForSingleObject(device->stopFeeder_, kFeederPeriodMs) == WAIT_TIMEOUT) device->FeedOnce();
  return 0;
}

namespace {
// Processor time of the calling thread alone, so time spent waiting or preempted does not count
// toward a pass.
double ThreadCpuMicroseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}
}  // namespace

// One feeder pass. Under the lock it collects the bytes each pin needs, advances the buffers and
// notes what must follow; after unlocking it writes, stops and signals. Nothing that may block
// runs under the lock, or StopFeeder could not reach the pins to free a stuck write.
void Device::FeedOnce() {
  const LONGLONG now = Ticks();
  const double cpuStart = ThreadCpuMicroseconds();
  double cpuOwn = 0;
  struct Work {
    // A shared pointer, so the pin outlives its buffer should the application release that buffer
    // between the unlock and the write.
    std::shared_ptr<KsPin> pin;
    std::vector<BYTE> bytes;
  };
  std::vector<Work> work;
  std::vector<std::shared_ptr<KsPin>> finished;
  std::vector<HANDLE> events;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (SoundBuffer* buffer : buffers_) {
      if (buffer->IsPrimary()) continue;
      if (buffer->IsHardware()) {
        Work item{buffer->Pin(), {}};
        // Takes what this pin is due by `now`; pins with nothing due get no write.
        buffer->TakeHardwareBytes(now, &item.bytes);
        if (!item.bytes.empty()) work.push_back(std::move(item));
      }
    }
    if (mixPin_) {
      // Frames that should have been written by now: elapsed time in frames plus the lead. At 48
      // kHz, 100 ms after the start this is 4800 plus the lead; if 4320 plus the lead were fed,
      // 480 frames are due, or 1920 bytes.
      const double target = double(now - mixStart_) / TicksPerSecond() * kMixRate + kFeedLeadSeconds * kMixRate;
      // The fraction cut off here is not lost: mixFed_ grows by whole frames, so the remainder
      // counts in the next pass. A target that is not ahead of mixFed_ gives 0.
      const ULONG frames = target > mixFed_ ? ULONG(target - mixFed_) : 0;
      if (frames) {
        // Interleaved stereo, zeroed, so buffers add into it and a pass without software buffers
        // still sends silence to keep the pin fed.
        std::vector<float> mix(size_t(frames) * 2, 0.0f);
        for (SoundBuffer* buffer : buffers_)
          if (!buffer->IsPrimary() && !buffer->IsHardware()) buffer->MixInto(mix.data(), frames);
        Work item{mixPin_, std::vector<BYTE>(size_t(frames) * 4)};
        // The sum of several buffers can leave the range, so it is clamped first. The upper limit
        // is 32767/32768 because 1.0 times 32768 would not fit a SHORT; -1.0 becomes -32768.
        auto* out = reinterpret_cast<SHORT*>(item.bytes.data());
        for (size_t i = 0; i < mix.size(); ++i)
          out[i] = SHORT(std::lround(std::clamp(mix[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f));
        work.push_back(std::move(item));
        mixFed_ += frames;
      }
    }
    // Advancing comes after the bytes are taken and mixed, so both work from the positions before
    // this pass. It gathers the events to signal and tells which buffers have finished; only
    // hardware ones have a pin of their own to stop.
    for (SoundBuffer* buffer : buffers_)
      if (!buffer->IsPrimary() && buffer->Advance(now, &events) && buffer->IsHardware())
        finished.push_back(buffer->Pin());
    // Measured before unlocking, so it covers collecting and mixing but not the pin writes.
    cpuOwn = ThreadCpuMicroseconds() - cpuStart;
  }
  // Milliseconds since the previous pass, or 0 for the first one, when there is nothing to compare
  // with.
  const double gap = lastPass_ ? double(now - lastPass_) * 1000.0 / TicksPerSecond() : 0.0;
  lastPass_ = now;
  sim::dsound::FeederPass(cpuOwn, gap);
  // Writes come before stops, so a buffer ending in this pass still gets its last bytes to the
  // pin. Events are signaled last, after the audio has been handed over.
  for (Work& item : work) item.pin->Write(item.bytes.data(), ULONG(item.bytes.size()));
  for (auto& pin : finished) pin->SetState(KSSTATE_STOP);
  for (HANDLE event : events) SetEvent(event);
}

void Device::AddBuffer(SoundBuffer* buffer) {
  std::lock_guard<std::mutex> guard(lock_);
  buffers_.push_back(buffer);
}

// Taking the lock waits for the collecting part of a running pass. The feeder uses buffer pointers
// only under that lock, so after this returns it no longer reaches the buffer.
void Device::RemoveBuffer(SoundBuffer* buffer) {
  std::lock_guard<std::mutex> guard(lock_);
  std::erase(buffers_, buffer);
}

HRESULT Device::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) {
  if (!buffer) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (!initialized_) return DSERR_UNINITIALIZED;
  if (outer) return DSERR_NOAGGREGATION;
  if (!desc || (desc->dwSize != sizeof(DSBUFFERDESC) && desc->dwSize != sizeof(DSBUFFERDESC1)))
    return DSERR_INVALIDPARAM;
  // level_ stays 0 until SetCooperativeLevel succeeds, so an application has to make that call
  // before creating any buffer, the primary one included.
  if (!level_) return DSERR_PRIOLEVELNEEDED;
  auto* made = new SoundBuffer(this, (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0);
  const HRESULT hr = made->Create(desc);
  if (FAILED(hr)) {
    // Releases the half-made buffer; the caller's pointer is still null from above.
    made->Release();
    return hr;
  }
  *buffer = made;
  return DS_OK;
}

HRESULT Device::DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) {
  if (!duplicate || !original) return DSERR_INVALIDPARAM;
  *duplicate = nullptr;
  if (!initialized_) return DSERR_UNINITIALIZED;
  // The cast below is valid only for a buffer of this module, so a foreign object is turned away
  // before it is treated as a SoundBuffer.
  if (!sim::dsound::IsStandInObject(original)) return DSERR_INVALIDPARAM;
  auto* source = static_cast<SoundBuffer*>(static_cast<IDirectSoundBuffer8*>(original));
  // Only secondary buffers can be duplicated.
  if (source->IsPrimary()) return DSERR_INVALIDCALL;
  auto* made = new SoundBuffer(this, false);
  const HRESULT hr = made->Duplicate(source);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *duplicate = made;
  return DS_OK;
}

HRESULT Device::GetCaps(DSCAPS* caps) {
  if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
  if (!initialized_) return DSERR_UNINITIALIZED;
  // Starts at zero, so a query that writes nothing reports no hardware voices.
  KSPIN_CINSTANCES instances{0, 0};
  PinProperty(filter_, KSPROPERTY_PIN_GLOBALCINSTANCES, kRenderPin, &instances, sizeof instances);
  // The comparison keeps the unsigned subtraction from wrapping. With 32 possible and 5 open pins
  // 27 are free; with more open than possible the answer is 0.
  const DWORD free = instances.PossibleCount > instances.CurrentCount ? instances.PossibleCount - instances.CurrentCount : 0;
  // 512 bytes for the range list, held as LONGLONG so the driver gets an 8-byte aligned block.
  std::vector<LONGLONG> ranges(64);
  DWORD minRate = DSBFREQUENCY_MIN, maxRate = DSBFREQUENCY_MAX;
  // The reply is a KSMULTIPLE_ITEM header followed by ranges, and only the first range sets the
  // rate limits. A failed query or an empty list keeps the general limits of 100 to 200000 Hz.
  if (PinProperty(filter_, KSPROPERTY_PIN_DATARANGES, kRenderPin, ranges.data(), DWORD(ranges.size() * 8))) {
    KSMULTIPLE_ITEM header;
    std::memcpy(&header, ranges.data(), sizeof header);
    if (header.Count) {
      KSDATARANGE_AUDIO audio;
      std::memcpy(&audio, reinterpret_cast<BYTE*>(ranges.data()) + sizeof header, sizeof audio);
      minRate = audio.MinimumSampleFrequency;
      maxRate = audio.MaximumSampleFrequency;
    }
  }
  // Cleared after the queries and before filling, so fields not set below, such as the hardware
  // memory sizes, read 0. dwSize is wiped too and has to be put back.
  std::memset(caps, 0, sizeof *caps);
  caps->dwSize = sizeof(DSCAPS);
  caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                  DSCAPS_CONTINUOUSRATE | DSCAPS_CERTIFIED | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO |
                  DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
  caps->dwMinSecondarySampleRate = minRate;
  caps->dwMaxSecondarySampleRate = maxRate;
  caps->dwPrimaryBuffers = 1;
  caps->dwMaxHwMixingAllBuffers = caps->dwMaxHwMixingStaticBuffers = caps->dwMaxHwMixingStreamingBuffers =
      instances.PossibleCount;
  caps->dwFreeHwMixingAllBuffers = caps->dwFreeHwMixingStaticBuffers = caps->dwFreeHwMixingStreamingBuffers = free;
  caps->dwMaxHw3DAllBuffers = caps->dwMaxHw3DStaticBuffers = caps->dwMaxHw3DStreamingBuffers =
      instances.PossibleCount;
  caps->dwFreeHw3DAllBuffers = caps->dwFreeHw3DStaticBuffers = caps->dwFreeHw3DStreamingBuffers = free;
  return DS_OK;
}

// The window is ignored, and any of the four levels is merely stored; in this file the level
// serves just to show that one was chosen.
HRESULT Device::SetCooperativeLevel(HWND, DWORD level) {
  if (!initialized_) return DSERR_UNINITIALIZED;
  if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
  level_ = level;
  return DS_OK;
}

HRESULT Device::Compact() { return initialized_ ? DS_OK : DSERR_UNINITIALIZED; }

// Answers stereo unless the device's key holds a usable value. One of another type, or too long
// for a DWORD, is passed over and the call still succeeds.
HRESULT Device::GetSpeakerConfig(DWORD* config) {
  if (!config) return DSERR_INVALIDPARAM;
  if (!initialized_) return DSERR_UNINITIALIZED;
  *config = DSSPEAKER_STEREO;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, SpeakerKey(endpoint_.deviceId).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExW(key, kSpeakerValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
      *config = value;
    RegCloseKey(key);
  }
  return DS_OK;
}

HRESULT Device::SetSpeakerConfig(DWORD config) {
  if (!initialized_) return DSERR_UNINITIALIZED;
  // Only the low byte selects the layout; the full value, upper bits included, is what goes into
  // the registry and comes back from GetSpeakerConfig.
  const DWORD speakers = DSSPEAKER_CONFIG(config);
  // This bound also keeps the index inside kSpeakerMasks, which has ten entries for configurations
  // 0 to 9.
  if (speakers > DSSPEAKER_5POINT1_SURROUND) return DSERR_INVALIDPARAM;
  if (sim::dsound::RefuseSurroundConfigs() &&
      (speakers == DSSPEAKER_7POINT1_SURROUND || speakers == DSSPEAKER_5POINT1_SURROUND))
    return DSERR_INVALIDPARAM;
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, SpeakerKey(endpoint_.deviceId).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return DSERR_GENERIC;
  // The setting is stored before the filter is told, so a registry failure leaves the filter's
  // channel layout unchanged.
  const LSTATUS written =
      RegSetValueExW(key, kSpeakerValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&config), sizeof config);
  RegCloseKey(key);
  if (written != ERROR_SUCCESS) return DSERR_GENERIC;
  // For example DSSPEAKER_QUAD is 3 and selects 0x33, while DSSPEAKER_5POINT1 is 6 and selects
  // 0x3F.
  LONG mask = LONG(kSpeakerMasks[speakers]);
  KsProperty(filter_, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_SET, kDacNode, nullptr, 0,
             &mask, sizeof mask);
  return DS_OK;
}

HRESULT Device::VerifyCertification(DWORD* certified) {
  if (!certified) return DSERR_INVALIDPARAM;
  if (!initialized_) return DSERR_UNINITIALIZED;
  *certified = 0;  // DS_CERTIFIED
  return DS_OK;
}

// ---- the listener ----

std::shared_ptr<KsPin> Device::ListenerPin() {
  // The listener has no pin of its own, so its settings travel through the first hardware 3D
  // buffer in creation order. This takes lock_, which is not recursive, so callers must not hold
  // it.
  std::lock_guard<std::mutex> guard(lock_);
  for (SoundBuffer* buffer : buffers_)
    if (buffer->IsHardware() && buffer->Is3D()) return buffer->Pin();
  return nullptr;
}

// Sends one part of the stored listener to the 3D node of the given pin. An identifier it does not
// know gives FALSE, which SetListener turns into DSERR_GENERIC.
BOOL Device::SendListener(KsPin& pin, ULONG id) {
  const ULONG instance[2] = {0, 0};  // listener instance 0
  const auto set = [&](const void* value, ULONG bytes) {
    return pin.Node(k3dNode, KSPROPSETID_DirectSound3DListener, id, KSPROPERTY_TYPE_SET, instance, sizeof instance,
                    const_cast<void*>(value), bytes);
  };
  const DS3DLISTENER& l = listener_;
  switch (id) {
    // The driver's record has no size field, so the first 4 of the 64 bytes are skipped and 60 are
    // sent.
    case KSPROPERTY_DIRECTSOUND3DLISTENER_ALL: return set(reinterpret_cast<const BYTE*>(&l) + 4, sizeof l - 4);
    case KSPROPERTY_DIRECTSOUND3DLISTENER_POSITION: return set(&l.vPosition, sizeof l.vPosition);
    case KSPROPERTY_DIRECTSOUND3DLISTENER_VELOCITY: return set(&l.vVelocity, sizeof l.vVelocity);
    // Front and top lie next to each other in DS3DLISTENER, so one 24-byte block starting at the
    // front vector carries both.
    case KSPROPERTY_DIRECTSOUND3DLISTENER_ORIENTATION: return set(&l.vOrientFront, 2 * sizeof(D3DVECTOR));
    case KSPROPERTY_DIRECTSOUND3DLISTENER_DISTANCEFACTOR: return set(&l.flDistanceFactor, sizeof(FLOAT));
    case KSPROPERTY_DIRECTSOUND3DLISTENER_ROLLOFFFACTOR: return set(&l.flRolloffFactor, sizeof(FLOAT));
    case KSPROPERTY_DIRECTSOUND3DLISTENER_DOPPLERFACTOR: return set(&l.flDopplerFactor, sizeof(FLOAT));
    case KSPROPERTY_DIRECTSOUND3DLISTENER_BATCH: {
      const ULONG batch = listenerBatch_ ? 1 : 0;
      return set(&batch, sizeof batch);
    }
    default: return FALSE;
  }
}

// Stores the whole record but sends only the part named by `id`, so `values` should be the current
// settings with that part changed. With no 3D pin yet the call succeeds, and ThreeDPinOpened sends
// the record later.
HRESULT Device::SetListener(const DS3DLISTENER& values, ULONG id, DWORD apply) {
  listener_ = values;
  listener_.dwSize = sizeof(DS3DLISTENER);
  std::shared_ptr<KsPin> pin = ListenerPin();
  if (!pin) return DS_OK;  // kept for the first 3D pin
  // The first deferred change opens a batch on the pin before its value is sent; later ones join
  // the open batch. CommitDeferred closes it.
  if (apply == DS3D_DEFERRED && !listenerBatch_) {
    listenerBatch_ = true;
    SendListener(*pin, KSPROPERTY_DIRECTSOUND3DLISTENER_BATCH);
  }
  return SendListener(*pin, id) ? DS_OK : DSERR_GENERIC;
}

// Commits each buffer's 3D settings, then closes the listener batch. The list is copied so that
// Commit3D runs without lock_ held.
HRESULT Device::CommitDeferred() {
  std::vector<SoundBuffer*> buffers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    buffers = buffers_;
  }
  for (SoundBuffer* buffer : buffers) buffer->Commit3D();
  if (listenerBatch_) {
    // The flag is cleared before sending because SendListener derives the batch value, now 0, from
    // it.
    listenerBatch_ = false;
    if (std::shared_ptr<KsPin> pin = ListenerPin()) SendListener(*pin, KSPROPERTY_DIRECTSOUND3DLISTENER_BATCH);
  }
  return DS_OK;
}

// To be called once the buffer is in the list with its pin open, since ListenerPin searches that
// list. A pin that is not the one chosen for the listener is left alone.
void Device::ThreeDPinOpened(const std::shared_ptr<KsPin>& pin) {
  if (ListenerPin() == pin) SendListener(*pin, KSPROPERTY_DIRECTSOUND3DLISTENER_ALL);
}

HRESULT CreateDevice(const GUID* device, bool is8, IDirectSound8** object) {
  *object = nullptr;
  auto* made = new Device(is8);
  const HRESULT hr = made->Initialize(device);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *object = made;
  return DS_OK;
}

}  // namespace dsound
