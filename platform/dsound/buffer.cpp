// Sound buffers: memory the application locks and writes, played from a position that moves with the
// machine clock. A hardware buffer feeds a render pin of its own, whose volume, sample-rate and 3D nodes
// take its settings; a software buffer is mixed into the device's pin with its volume, pan and frequency.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/dsound/buffer_interfaces.h"
#include "platform/dsound/dsound_objects.h"
#include "platform/dsound/dsound_sim.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/sync.h"

namespace dsound {
namespace {

// Keeps a buffer's position as a frame count plus the tick it was taken at, and works out
// everything else from the clock on demand. Create or Duplicate sets up the format, the memory
// and, where possible, a pin, then registers the buffer with the device. From then on either
// TakeHardwareBytes supplies bytes ahead for the pin or MixInto adds samples to a float mix, both
// continuing from fed_, while Advance raises notifications and ends one-shot playback. Position,
// looping and level changes are made under the device's lock, which is not recursive, and the pin
// is driven after it is released.
constexpr ULONG kRenderPin = 0, kPassThroughPin = 2;
// A buffer in this format is opened on the pass-through pin and has no software fallback: Create
// fails if that pin can't be opened.
constexpr WORD kAc3Spdif = 0x92;
// Values follow the declaration order of DS3DBUFFER: size, position, velocity, inside and outside
// cone angles, cone orientation, outside volume, minimum and maximum distance, mode.
constexpr DS3DBUFFER kDefault3D = {sizeof(DS3DBUFFER),
                                   {0, 0, 0},
                                   {0, 0, 0},
                                   DS3D_DEFAULTCONEANGLE,
                                   DS3D_DEFAULTCONEANGLE,
                                   {0, 0, 1},
                                   0,
                                   DS3D_DEFAULTMINDISTANCE,
                                   DS3D_DEFAULTMAXDISTANCE,
                                   0};

// Millibels as a 16.16 dB level.
LONG LevelOf(LONG millibels) { return LONG(std::lround(double(millibels) * 65536.0 / 100.0)); }
// Linear amplitude for a level in hundredths of a decibel: 0 gives 1.0, -600 about 0.5 and -2000
// gives 0.1.
float GainOf(LONG millibels) { return float(std::pow(10.0, double(millibels) / 2000.0)); }

// Separates "the driver has no such property" from other failures, so that a caller probing for a
// property set sees E_NOTIMPL for the former.
HRESULT FailureOf(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_FOUND || error == ERROR_NOT_SUPPORTED
             ? E_NOTIMPL
             : DSERR_GENERIC;
}

}  // namespace

// The reference taken on the device here is given back in the destructor, so the device outlives
// its buffers in normal use.
SoundBuffer::SoundBuffer(Device* device, bool primary) : device_(device), primary_(primary) {
  device_->AddRef();
  Expose(static_cast<IDirectSoundBuffer8*>(this));
}

SoundBuffer::~SoundBuffer() {
  // When abandoning, the device is neither told nor released; only the members are destroyed.
  if (Abandoning()) return;
  device_->RemoveBuffer(this);
  // The pin was created on the device's filter, so it is let go while this buffer's device
  // reference is still held.
  pin_.reset();
  device_->Release();
}

void SoundBuffer::Abandon() { pin_.reset(); }

// Never less than 1, because the result is used as a divisor throughout.
ULONG SoundBuffer::BlockAlign() const {
  return std::max<ULONG>(1, reinterpret_cast<const WAVEFORMATEX*>(format_.data())->nBlockAlign);
}
// Zero for a primary buffer, which has no memory of its own; callers that divide by the count
// raise it to 1 or return early.
ULONG SoundBuffer::Frames() const { return data_ ? ULONG(data_->size() / BlockAlign()) : 0; }

// Validates the description, copies the format, allocates silence and picks hardware or software.
// A primary buffer takes neither a size nor a format from the caller and returns early with a
// default format, without data_ or a pin.
HRESULT SoundBuffer::Create(const DSBUFFERDESC* desc) {
  flags_ = desc->dwFlags;
  const bool threeD = (flags_ & DSBCAPS_CTRL3D) != 0;
  if ((flags_ & DSBCAPS_LOCHARDWARE) && (flags_ & DSBCAPS_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
  if (primary_) {
    if (desc->dwBufferBytes || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    WAVEFORMATEX standard{WAVE_FORMAT_PCM, 2, 22050, 22050 * 4, 4, 16, 0};
    format_.assign(reinterpret_cast<BYTE*>(&standard), reinterpret_cast<BYTE*>(&standard) + sizeof standard);
    frequency_ = standard.nSamplesPerSec;
    device_->AddBuffer(this);
    return DS_OK;
  }
  const WAVEFORMATEX* wave = desc->lpwfxFormat;
  HRESULT hr = CheckBufferFormat(wave, device_->IsSpdif(), false);
  if (FAILED(hr)) return hr;
  if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
  // 3D needs a mono source and a pin with a 3D node, so more channels or a demand for software
  // placement is refused.
  if (threeD && (wave->nChannels != 1 || (flags_ & DSBCAPS_LOCSOFTWARE))) return DSERR_INVALIDPARAM;
  // The tail the format says it has, up to an extensible one's (nothing past what is read here).
  const size_t extra = wave->wFormatTag == WAVE_FORMAT_PCM ? 0 : std::min<WORD>(wave->cbSize, 22);
  const size_t waveBytes = sizeof(WAVEFORMATEX) + extra;
  format_.assign(reinterpret_cast<const BYTE*>(wave), reinterpret_cast<const BYTE*>(wave) + waveBytes);
  // The stored cbSize is made to match the bytes actually kept, so later readers of format_ do not
  // run past its end. For PCM it becomes 0 whatever the caller had there.
  reinterpret_cast<WAVEFORMATEX*>(format_.data())->cbSize = WORD(extra);
  // Rounds down to whole frames: 1001 bytes with a block of 4 become 1000, so a wrap always falls
  // on a frame boundary.
  const ULONG bytes = desc->dwBufferBytes - desc->dwBufferBytes % wave->nBlockAlign;
  // Silence is 0x80 for 8-bit samples, which are unsigned, and 0 for the others.
  data_ = std::make_shared<std::vector<BYTE>>(bytes, BYTE(wave->wBitsPerSample == 8 ? 0x80 : 0));
  frequency_ = wave->nSamplesPerSec;
  params3d_ = pending3d_ = kDefault3D;
  const bool passThrough = wave->wFormatTag == kAc3Spdif;
  // Hardware is tried unless software was demanded. If the pin can't be opened, a buffer that
  // doesn't insist on hardware carries on with pin_ empty and is mixed instead.
  if (!(flags_ & DSBCAPS_LOCSOFTWARE)) {
    hr = OpenPin();
    const bool mustBeHardware = (flags_ & DSBCAPS_LOCHARDWARE) || threeD || passThrough;
    if (FAILED(hr) && mustBeHardware) return hr;
  }
  device_->AddBuffer(this);
  if (pin_ && threeD) {
    Send3D(KSPROPERTY_DIRECTSOUND3DBUFFER_ALL);  // the voice becomes 3D before its stream runs
    device_->ThreeDPinOpened(pin_);
  }
  return DS_OK;
}

// Reads format_, volume_ and pan_, so these must be set before the call. On failure pin_ is left
// empty.
HRESULT SoundBuffer::OpenPin() {
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(format_.data());
  const ULONG pinId = wave->wFormatTag == kAc3Spdif ? kPassThroughPin : kRenderPin;
  pin_ = KsPin::Create(device_->Filter(), pinId, FormatRecordOf(wave), false);
  if (!pin_) return DSERR_ALLOCATED;
  ApplyLevels();
  return DS_OK;
}

// The sample memory is shared, not copied: bytes written through either buffer are heard from
// both. Levels, frequency and 3D settings are copied once and then go their own ways, and the play
// position starts afresh.
HRESULT SoundBuffer::Duplicate(SoundBuffer* original) {
  flags_ = original->flags_;
  format_ = original->format_;
  data_ = original->data_;
  frequency_ = original->frequency_;
  volume_ = original->volume_;
  pan_ = original->pan_;
  params3d_ = pending3d_ = original->params3d_;
  // A copy of a hardware buffer needs a pin of its own; there is no fallback to software here, so
  // running out of pins fails the duplication.
  if (original->IsHardware()) {
    const HRESULT hr = OpenPin();
    if (FAILED(hr)) return hr;
  }
  device_->AddBuffer(this);
  if (pin_ && Is3D()) {
    Send3D(KSPROPERTY_DIRECTSOUND3DBUFFER_ALL);
    device_->ThreeDPinOpened(pin_);
  }
  return DS_OK;
}

// Secondary interfaces are made on first request and kept for the buffer's lifetime, so asking
// again returns the same pointer. What is on offer depends on the buffer: the listener belongs to
// a 3D primary, 3D settings to a 3D secondary, notifications to any secondary. The one reference
// added is the buffer's own, whichever interface is returned.
HRESULT SoundBuffer::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  void* answer = nullptr;
  const bool is8 = device_->Is8();
  if (iid == IID_IUnknown || iid == IID_IDirectSoundBuffer || (is8 && iid == IID_IDirectSoundBuffer8)) {
    answer = static_cast<IDirectSoundBuffer8*>(this);
  } else if (iid == IID_IDirectSound3DBuffer && !primary_ && Is3D()) {
    if (!buffer3d_) buffer3d_ = std::make_unique<Buffer3D>(this);
    answer = static_cast<IDirectSound3DBuffer*>(buffer3d_.get());
  } else if (iid == IID_IDirectSound3DListener && primary_ && Is3D()) {
    if (!listener3d_) listener3d_ = std::make_unique<Listener3D>(this);
    answer = static_cast<IDirectSound3DListener*>(listener3d_.get());
  } else if (iid == IID_IKsPropertySet && IsHardware()) {
    if (!properties_) properties_ = std::make_unique<PropertySet3D>(this);
    answer = static_cast<IKsPropertySet*>(properties_.get());
  } else if (iid == IID_IDirectSoundNotify && !primary_) {
    if (!notify_) notify_ = std::make_unique<Notify>(this);
    answer = static_cast<IDirectSoundNotify*>(notify_.get());
  }
  if (!answer) return E_NOINTERFACE;
  AddRef();
  *object = answer;
  return S_OK;
}

ULONG SoundBuffer::AddRef() { return ULONG(++refs_); }

ULONG SoundBuffer::Release() {
  // The count is kept in a local because the object may be gone by the return.
  const LONG left = --refs_;
  if (left == 0) delete this;
  return ULONG(left);
}

HRESULT SoundBuffer::GetCaps(DSBCAPS* caps) {
  if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
  // The location flags of the request are replaced by where the buffer really ended up, so one
  // created without a preference still reports hardware or software.
  caps->dwFlags = (flags_ & ~(DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE | DSBCAPS_LOCDEFER)) |
                  (primary_ || IsHardware() ? DSBCAPS_LOCHARDWARE : DSBCAPS_LOCSOFTWARE);
  caps->dwBufferBytes = data_ ? DWORD(data_->size()) : 0;
  caps->dwUnlockTransferRate = 0;
  caps->dwPlayCpuOverhead = 0;
  return DS_OK;
}

// Position in frames since the start of the data, not wrapped for a looping buffer: in 100 frames
// of data, 250 means halfway through the third pass. A one-shot stops at its length. While stopped
// the clock is ignored and base_ is the answer.
double SoundBuffer::PlayFrames(LONGLONG now) const {
  if (!playing_) return base_;
  double frames = base_ + double(now - baseTick_) / TicksPerSecond() * frequency_;
  if (!looping_) frames = std::min(frames, double(Frames()));
  return frames;
}

// Folds the time elapsed so far into base_. It must run before playing_ or frequency_ changes,
// since PlayFrames applies their current values to the whole span since baseTick_.
void SoundBuffer::Rebase(LONGLONG now) {
  base_ = PlayFrames(now);
  baseTick_ = now;
}

// Wraps the running position and converts it to bytes: frame 250.6 in 100 frames of 4 bytes is
// frame 50, byte 200. A finished one-shot wraps to 0. It takes the device's lock, so it can't be
// called with that lock held.
HRESULT SoundBuffer::GetCurrentPosition(DWORD* play, DWORD* write) {
  if (primary_) {
    if (play) *play = 0;
    if (write) *write = 0;
    return DS_OK;
  }
  std::lock_guard<std::mutex> guard(device_->Lock());
  // At least 1, since fmod by zero would give a NaN.
  const ULONG frames = std::max<ULONG>(1, Frames());
  const double at = PlayFrames(Ticks());
  const ULONG playFrame = ULONG(std::fmod(at, double(frames)));
  // While playing, the write cursor runs ahead by a fixed time, so its distance in frames grows
  // with the frequency; when stopped the two cursors coincide.
  const ULONG writeFrame =
      playing_ ? ULONG(std::fmod(at + kWriteLeadSeconds * frequency_, double(frames))) : playFrame;
  if (play) *play = playFrame * BlockAlign() % DWORD(data_->size());
  if (write) *write = writeFrame * BlockAlign() % DWORD(data_->size());
  return DS_OK;
}

HRESULT SoundBuffer::GetFormat(void* format, DWORD allocated, DWORD* written) {
  return CopyFormat(format_, format, allocated, written);
}

HRESULT SoundBuffer::GetVolume(LONG* volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  *volume = volume_;
  return DS_OK;
}

HRESULT SoundBuffer::GetPan(LONG* pan) {
  if (!pan) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  *pan = pan_;
  return DS_OK;
}

HRESULT SoundBuffer::GetFrequency(DWORD* frequency) {
  if (!frequency) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  *frequency = frequency_;
  return DS_OK;
}

HRESULT SoundBuffer::GetStatus(DWORD* status) {
  if (!status) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(device_->Lock());
  // A one-shot past its end counts as stopped even if Advance has not yet cleared playing_.
  const bool playing = playing_ && (looping_ || PlayFrames(Ticks()) < Frames());
  *status = (playing ? DSBSTATUS_PLAYING : 0) | (playing && looping_ ? DSBSTATUS_LOOPING : 0);
  if (!primary_) *status |= IsHardware() ? DSBSTATUS_LOCHARDWARE : DSBSTATUS_LOCSOFTWARE;
  return DS_OK;
}

HRESULT SoundBuffer::Initialize(IDirectSound*, const DSBUFFERDESC*) { return DSERR_ALREADYINITIALIZED; }

HRESULT SoundBuffer::Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                          DWORD* secondBytes, DWORD flags) {
  if (primary_) return DSERR_PRIOLEVELNEEDED;
  // The write cursor replaces the caller's offset. This must happen without the device's lock,
  // which GetCurrentPosition takes itself.
  if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = DWORD(data_->size());
  return LockRegion(*data_, offset, bytes, first, firstBytes, second, secondBytes);
}

HRESULT SoundBuffer::Unlock(void*, DWORD, void*, DWORD) { return primary_ ? DSERR_INVALIDCALL : DS_OK; }

// Copies the frames between two unwrapped positions, both cut to whole frames, going round the
// data as often as needed. With 100 frames, 250 to 330 yields frames 50 to 99 and then 0 to 29.
std::vector<BYTE> SoundBuffer::BytesOf(double from, double to) const {
  const ULONG frames = Frames();
  const ULONG align = BlockAlign();
  std::vector<BYTE> bytes;
  if (!frames) return bytes;
  ULONGLONG at = ULONGLONG(from);
  const ULONGLONG end = ULONGLONG(to);
  // The min keeps the unsigned subtraction from wrapping when `from` lies beyond `to`.
  bytes.reserve(size_t(end - std::min(at, end)) * align);
  while (at < end) {
    const ULONG offset = ULONG(at % frames);
    const ULONG piece = ULONG(std::min<ULONGLONG>(end - at, frames - offset));
    bytes.insert(bytes.end(), data_->begin() + size_t(offset) * align, data_->begin() + size_t(offset + piece) * align);
    at += piece;
  }
  return bytes;
}

// Starts a stopped or finished buffer, or updates the looping flag of a running one without moving
// its position. The first stretch of data is cut out under the lock, and the pin is driven
// afterwards.
HRESULT SoundBuffer::Play(DWORD, DWORD, DWORD flags) {
  if (primary_) return DS_OK;
  std::vector<BYTE> first;
  {
    std::lock_guard<std::mutex> guard(device_->Lock());
    const LONGLONG now = Ticks();
    if (!playing_ || (!looping_ && PlayFrames(now) >= Frames())) {
      if (base_ >= Frames()) base_ = 0;
      base_ = std::fmod(base_, double(std::max<ULONG>(1, Frames())));
      // Feeding and notification restart from the same frame as playback, so nothing from the
      // previous run is sent or signalled.
      fed_ = notified_ = base_;
    } else {
      // Already playing: the position so far is settled under the old looping flag before the new
      // one is stored.
      Rebase(now);
    }
    baseTick_ = now;
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    playing_ = true;
    // Prefills the pin with the feed lead. At 44100 Hz a lead of 0.1 s, say, would be 4410 frames,
    // or fewer if a one-shot ends sooner.
    if (pin_ && pin_->State() != KSSTATE_RUN) {
      double to = base_ + kFeedLeadSeconds * frequency_;
      if (!looping_) to = std::min(to, double(Frames()));
      first = BytesOf(fed_, to);
      fed_ = std::max(fed_, to);
    }
  }
  if (pin_ && pin_->State() != KSSTATE_RUN) {
    // Data is queued while the pin is paused, so that the stream has something to play the moment
    // it runs.
    if (!pin_->SetState(KSSTATE_PAUSE)) return DSERR_GENERIC;
    if (!first.empty()) pin_->Write(first.data(), ULONG(first.size()));
    if (!pin_->SetState(KSSTATE_RUN)) return DSERR_GENERIC;
  }
  return DS_OK;
}

HRESULT SoundBuffer::Stop() {
  if (primary_) return DS_OK;
  std::vector<HANDLE> events;
  {
    std::lock_guard<std::mutex> guard(device_->Lock());
    if (playing_) {
      // Must precede clearing playing_, after which PlayFrames would return the old base_ and the
      // progress would be lost.
      Rebase(Ticks());
      playing_ = false;
      StopEvents(&events);
    }
  }
  if (pin_) pin_->SetState(KSSTATE_STOP);  // what was fed ahead goes; the voice stays
  // Signalled after the lock is released, so a woken thread can call straight back into the
  // buffer. Stopping a buffer that wasn't playing signals nothing.
  for (HANDLE event : events) SetEvent(event);
  return DS_OK;
}

// An offset inside a frame is rounded down to that frame's start: byte 203 with a block of 4 is
// frame 50. Feeding and notification move along with the position.
HRESULT SoundBuffer::SetCurrentPosition(DWORD position) {
  if (primary_) return DSERR_INVALIDCALL;
  if (position >= data_->size()) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(device_->Lock());
  base_ = fed_ = notified_ = double(position / BlockAlign());
  baseTick_ = Ticks();
  return DS_OK;
}

HRESULT SoundBuffer::SetFormat(const void* format) {
  if (!primary_) return DSERR_INVALIDCALL;
  const auto* wave = static_cast<const WAVEFORMATEX*>(format);
  const HRESULT hr = CheckBufferFormat(wave, false, true);
  if (FAILED(hr)) return hr;
  // Only the basic header is kept, hence the cbSize of 0 set next.
  format_.assign(static_cast<const BYTE*>(format), static_cast<const BYTE*>(format) + sizeof(WAVEFORMATEX));
  reinterpret_cast<WAVEFORMATEX*>(format_.data())->cbSize = 0;
  return DS_OK;
}

void SoundBuffer::ApplyLevels() {
  if (!pin_) return;
  // Pan attenuates the other side; a mono stream gets both channels too.
  const LONG left = std::max(DSBVOLUME_MIN, volume_ - std::max(LONG(0), pan_));
  // With volume -1000 and pan 500, left is -1500 and right stays -1000. The sum can pass the
  // lowest volume, so it is clamped there.
  const LONG right = std::max(DSBVOLUME_MIN, volume_ + std::min(LONG(0), pan_));
  pin_->ChannelValue(kVolumeNode, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, LevelOf(left));
  pin_->ChannelValue(kVolumeNode, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, LevelOf(right));
}

// A software buffer needs no more than the stored value, which MixInto reads on its next pass; for
// a hardware one ApplyLevels sends it to the pin.
HRESULT SoundBuffer::SetVolume(LONG volume) {
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  {
    std::lock_guard<std::mutex> guard(device_->Lock());
    volume_ = volume;
  }
  ApplyLevels();
  return DS_OK;
}

HRESULT SoundBuffer::SetPan(LONG pan) {
  if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  {
    std::lock_guard<std::mutex> guard(device_->Lock());
    pan_ = pan;
  }
  ApplyLevels();
  return DS_OK;
}

HRESULT SoundBuffer::SetFrequency(DWORD frequency) {
  if (!(flags_ & DSBCAPS_CTRLFREQUENCY) || primary_) return DSERR_CONTROLUNAVAIL;
  // Resolved before the range check, so the format's own rate has to pass it as well.
  if (frequency == DSBFREQUENCY_ORIGINAL) frequency = reinterpret_cast<const WAVEFORMATEX*>(format_.data())->nSamplesPerSec;
  if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
  {
    std::lock_guard<std::mutex> guard(device_->Lock());
    // Time already played is counted at the old rate: one second at 22050 Hz fixes the position
    // 22050 frames on, and only what follows runs at the new rate.
    Rebase(Ticks());
    frequency_ = frequency;
  }
  if (pin_) {
    ULONG rate = frequency;
    if (!pin_->Node(kSrcNode, KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE, KSPROPERTY_TYPE_SET, nullptr, 0,
                    &rate, sizeof rate))
      return DSERR_GENERIC;
  }
  return DS_OK;
}

// Nothing here takes a buffer's memory away, so there is nothing to bring back.
HRESULT SoundBuffer::Restore() { return DS_OK; }
HRESULT SoundBuffer::SetFX(DWORD, DSEFFECTDESC*, DWORD*) { return DSERR_CONTROLUNAVAIL; }
HRESULT SoundBuffer::AcquireResources(DWORD, DWORD, DWORD*) { return DSERR_CONTROLUNAVAIL; }
HRESULT SoundBuffer::GetObjectInPath(REFGUID, DWORD, REFGUID, void** result) {
  if (result) *result = nullptr;
  return DSERR_CONTROLUNAVAIL;
}

// ---- the feeder's side ----

void SoundBuffer::TakeHardwareBytes(LONGLONG now, std::vector<BYTE>* bytes) {
  if (!playing_) return;
  double to = PlayFrames(now) + kFeedLeadSeconds * frequency_;
  if (!looping_) to = std::min(to, double(Frames()));
  if (to <= fed_) return;
  *bytes = BytesOf(fed_, to);
  // BytesOf stops at a whole frame, so fed_ is set there and the fraction is left for the next
  // round.
  fed_ = std::floor(to);
}

// Adds `frames` interleaved stereo frames to `mix`, leaving what other buffers put there. Here
// fed_ is the fractional read position; each output frame moves it by the ratio of the rates, and
// neighbouring frames are blended linearly. A frequency at half the mix rate gives a step of 0.5,
// so every other output frame lies midway between two samples.
void SoundBuffer::MixInto(float* mix, ULONG frames) {
  if (!playing_) return;
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(format_.data());
  const ULONG total = Frames();
  if (!total) return;
  const double step = double(frequency_) / kMixRate;
  const float gain = GainOf(volume_);
  const float left = gain * GainOf(-std::max(LONG(0), pan_)), right = gain * GainOf(std::min(LONG(0), pan_));
  const ULONG channels = wave->nChannels;
  const bool eight = wave->wBitsPerSample == 8;
  // Scales to -1..1: 8-bit samples are centred on 128, so 192 gives 0.5, as does 16384 in 16 bits.
  // The modulo makes the frame after the last one the first, which joins the ends of a loop.
  auto sample = [&](ULONGLONG frame, ULONG channel) {
    const size_t at = size_t(frame % total) * BlockAlign() + channel * (eight ? 1 : 2);
    if (eight) return (float((*data_)[at]) - 128.0f) / 128.0f;
    SHORT value;
    std::memcpy(&value, data_->data() + at, 2);
    return float(value) / 32768.0f;
  };
  for (ULONG n = 0; n < frames; ++n) {
    const double at = fed_ + n * step;
    if (!looping_ && at >= total) break;
    const ULONGLONG whole = ULONGLONG(at);
    const float fraction = float(at - double(whole));
    for (ULONG side = 0; side < 2; ++side) {
      // A mono buffer uses channel 0 for both sides.
      const ULONG channel = std::min(side, channels - 1);
      const float x = sample(whole, channel) * (1 - fraction) + sample(whole + 1, channel) * fraction;
      mix[2 * n + side] += x * (side ? right : left);
    }
  }
  fed_ += frames * step;
}

void SoundBuffer::StopEvents(std::vector<HANDLE>* events) const {
  for (const DSBPOSITIONNOTIFY& n : notifications_)
    if (n.dwOffset == DSBPN_OFFSETSTOP) events->push_back(n.hEventNotify);
}

// Collects events for marks passed since the last call and reports true only when a one-shot has
// just finished. The handles are returned rather than set here, leaving the signalling to the
// caller.
bool SoundBuffer::Advance(LONGLONG now, std::vector<HANDLE>* events) {
  if (!playing_) return false;
  const double play = PlayFrames(now);
  const ULONG frames = std::max<ULONG>(1, Frames());
  for (const DSBPOSITIONNOTIFY& n : notifications_) {
    if (n.dwOffset == DSBPN_OFFSETSTOP) continue;
    const double mark = double(n.dwOffset / BlockAlign());
    // The first pass of `mark` at or after notified_, in unwrapped frames.
    const double cycle = std::floor(notified_ / frames) * frames;
    double at = cycle + mark;
    // With 100 frames, notified_ at 250 and a mark at 30, this pass's 230 is already behind, so
    // the next is 330.
    if (at < notified_) at += frames;
    // Strictly less: a mark exactly at `play` is left for the next call, where it equals notified_
    // and still counts. That way it fires once, not twice.
    if (at < play) events->push_back(n.hEventNotify);
  }
  notified_ = play;
  if (!looping_ && play >= Frames()) {
    playing_ = false;
    // The position rests at the end, which Play recognises and restarts from 0.
    base_ = Frames();
    StopEvents(events);
    return true;
  }
  return false;
}

HRESULT SoundBuffer::SetNotifications(DWORD count, const DSBPOSITIONNOTIFY* positions) {
  if (count && !positions) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(device_->Lock());
  if (playing_) return DSERR_INVALIDCALL;
  // All offsets are checked before the old list is replaced, so a bad entry leaves it intact. A
  // count of 0 clears the list.
  for (DWORD i = 0; i < count; ++i)
    if (positions[i].dwOffset != DSBPN_OFFSETSTOP && positions[i].dwOffset >= data_->size()) return DSERR_INVALIDPARAM;
  notifications_.assign(positions, positions + count);
  return DS_OK;
}

// ---- 3D and property sets ----

BOOL SoundBuffer::Send3D(ULONG id) {
  if (!pin_) return TRUE;
  const ULONG instance[2] = {0, 0};
  const DS3DBUFFER& p = params3d_;
  const auto set = [&](const void* value, ULONG bytes) {
    return pin_->Node(k3dNode, KSPROPSETID_DirectSound3DBuffer, id, KSPROPERTY_TYPE_SET, instance, sizeof instance,
                      const_cast<void*>(value), bytes);
  };
  switch (id) {
    // The node's record has no size field, so the leading 4-byte dwSize is skipped.
    case KSPROPERTY_DIRECTSOUND3DBUFFER_ALL: return set(reinterpret_cast<const BYTE*>(&p) + 4, sizeof p - 4);
    case KSPROPERTY_DIRECTSOUND3DBUFFER_POSITION: return set(&p.vPosition, sizeof p.vPosition);
    case KSPROPERTY_DIRECTSOUND3DBUFFER_VELOCITY: return set(&p.vVelocity, sizeof p.vVelocity);
    // Covers both angles, which lie next to each other in the structure.
    case KSPROPERTY_DIRECTSOUND3DBUFFER_CONEANGLES: return set(&p.dwInsideConeAngle, 2 * sizeof(DWORD));
    case KSPROPERTY_DIRECTSOUND3DBUFFER_CONEORIENTATION: return set(&p.vConeOrientation, sizeof(D3DVECTOR));
    case KSPROPERTY_DIRECTSOUND3DBUFFER_CONEOUTSIDEVOLUME: return set(&p.lConeOutsideVolume, sizeof(LONG));
    case KSPROPERTY_DIRECTSOUND3DBUFFER_MINDISTANCE: return set(&p.flMinDistance, sizeof(FLOAT));
    case KSPROPERTY_DIRECTSOUND3DBUFFER_MAXDISTANCE: return set(&p.flMaxDistance, sizeof(FLOAT));
    case KSPROPERTY_DIRECTSOUND3DBUFFER_MODE: return set(&p.dwMode, sizeof(DWORD));
    default: return FALSE;
  }
}

// Deferred values only replace the pending record and wait for Commit3D. Immediate ones take
// effect at once, and the pending record follows them as long as nothing is waiting in it.
HRESULT SoundBuffer::Set3D(const DS3DBUFFER& values, ULONG id, DWORD apply) {
  if (apply == DS3D_DEFERRED) {
    pending3d_ = values;
    pending_ = true;
    return DS_OK;
  }
  params3d_ = values;
  if (!pending_) pending3d_ = values;
  return Send3D(id) ? DS_OK : DSERR_GENERIC;
}

void SoundBuffer::Commit3D() {
  if (!pending_) return;
  pending_ = false;
  params3d_ = pending3d_;
  // The individual setting ids were not kept when the changes were deferred, so the whole record
  // is sent.
  Send3D(KSPROPERTY_DIRECTSOUND3DBUFFER_ALL);
}

// Hands the request to the pin's 3D node unchanged. `returned` is optional and is written only on
// success.
HRESULT SoundBuffer::PropertyGet(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                                 ULONG dataLength, ULONG* returned) {
  if (!pin_) return E_NOTIMPL;
  ULONG got = 0;
  if (!pin_->Node(k3dNode, set, id, KSPROPERTY_TYPE_GET, instance, instance ? instanceLength : 0, data, dataLength,
                  &got))
    return FailureOf(GetLastError());
  if (returned) *returned = got;
  return DS_OK;
}

HRESULT SoundBuffer::PropertySet(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data,
                                 ULONG dataLength) {
  if (!pin_) return E_NOTIMPL;
  if (!pin_->Node(k3dNode, set, id, KSPROPERTY_TYPE_SET, instance, instance ? instanceLength : 0, data, dataLength))
    return FailureOf(GetLastError());
  return DS_OK;
}

HRESULT SoundBuffer::PropertySupport(REFGUID set, ULONG id, ULONG* support) {
  if (!support) return DSERR_INVALIDPARAM;
  *support = 0;
  if (!pin_) return E_NOTIMPL;
  KSPROPERTY_DESCRIPTION description{};
  if (!pin_->Node(k3dNode, set, id, KSPROPERTY_TYPE_BASICSUPPORT, nullptr, 0, &description, sizeof description))
    return E_NOTIMPL;
  *support = description.AccessFlags & (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
  return *support ? DS_OK : E_NOTIMPL;
}

}  // namespace dsound
