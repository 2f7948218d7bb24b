/*
 * Plays one render stream: the port fills a cyclic pool buffer, and the mixer engine pulls frames
 * out of it through Read at its own pace. MakeRenderStream builds the object and Init sizes the
 * buffer, starts the shared engine if no earlier stream has, and counts the stream on the filter;
 * the destructor undoes this and stops the engine with the last stream. The voice is made late, by
 * the first run, rate or 3D request, so levels and the 3D mode set earlier are stored and used
 * when it appears. Buffer replacement and pulls meet under bufferLock_, while engine start, stop
 * and voice teardown run inside the filter's SetupScope. 3D and environment properties are
 * re-addressed and passed to the property handler the voice exposes.
 */
#include "driver/core/wave_render_stream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "driver/core/effect_setting.h"
#include "driver/core/wave_stream_dma.h"
#include "driver/engine/fx_engine.h"
#include "driver/voice3d/fx_voice_interfaces.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/ktime.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kStreamBufferTag = sim::PoolTagFromString("CCST");
// 1.0 in 16.16; a channel factor of this value leaves the gain as computed.
constexpr ULONG kUnityFactor = 0x10000;
constexpr LONG kSilentLevel = -0x640000;  // -100 dB in 16.16
constexpr ULONG kGlobalEnvironmentId = 6;
// The global environment value is the listener record followed directly by one ULONG, the enable
// flag.
constexpr ULONG kGlobalEnvironmentBytes = sizeof(FxI3dl2ListenerRecord) + sizeof(ULONG);
constexpr ULONG kDs3dAllParameters = 0;
constexpr ULONG kDs3dRecordWords = 15;
constexpr ULONG kDs3dLastId = 8;
constexpr ULONG kBasicSupportBytes = sizeof(KSPROPERTY_DESCRIPTION);

// T[k] = round(0xFFFFFF x 10^(-k / 20)) for k = 0..99; T[100] = T[101] = 0.
const std::array<ULONG, 102>& AttenuationTable() {
  // Built on the first call and kept. The value-initialised array supplies the zeros at the end,
  // so interpolation between 99 and 100 dB fades to silence.
  static const std::array<ULONG, 102> table = [] {
    std::array<ULONG, 102> t{};
    for (int k = 0; k < 100; ++k) t[k] = ULONG(std::lround(double(0xFFFFFF) * std::pow(10.0, -k / 20.0)));
    return t;
  }();
  return table;
}

// The engine's sample type for the filter's format: 16-bit below 24 bits, 24-bit to 31, else 32-bit.
ULONG SampleTypeOf(const WAVEFORMATEXTENSIBLE& format) {
  // For the extensible tag the subformat decides whether the data is PCM. Anything that is not PCM
  // gets type 2, the same as 32-bit PCM.
  bool pcm = format.Format.wFormatTag == WAVE_FORMAT_PCM;
  if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) pcm = format.SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
  if (!pcm) return 2;
  const WORD bits = format.Format.wBitsPerSample;
  return bits < 24 ? 0 : bits < 32 ? 1 : 2;
}

// Returns a reference the caller must release, or null when the object is null or refuses the
// interface. The pointer comes back through void*, so Interface must be the type the object really
// hands out for that iid.
template <class Interface>
Interface* QueryFx(IFxUnknown* object, REFIID iid) {
  void* found = nullptr;
  if (!object || FAILED(object->QueryInterface(iid, &found))) return nullptr;
  return static_cast<Interface*>(found);
}

}  // namespace

// Adds two 16.16 dB levels and turns the sum into a 16.16 linear gain by interpolating between
// whole-dB table entries. With a = -6 dB and b = -0.5 dB, down is 0x68000, so whole is 6 and
// fraction 128; halfway between T[6] = 8408526 and T[7] = 7494107, scaled down, gives 31059, about
// 0.474 of full scale.
ULONG DbToLinearGain(LONG a, LONG b) {
  // Summed in 64 bits because two LONG levels can overflow 32.
  const LONGLONG sum = LONGLONG(a) + b;
  // One level at -100 dB mutes the result even if the other is a boost: -100 dB plus +20 dB gives
  // 0, not -80 dB.
  if (a <= kSilentLevel || b <= kSilentLevel || sum <= kSilentLevel) return 0;
  // The levels are attenuations; a boost is not served above unity.
  if (sum >= 0) return 0xFFFF;
  // The checks above leave down between 1 and 0x63FFFF, so whole is at most 99 and whole + 1 stays
  // inside the table.
  const ULONGLONG down = ULONGLONG(-sum);
  const ULONG whole = ULONG(down >> 16);
  const ULONG fraction = ULONG((down & 0xFFFF) >> 8);
  const auto& t = AttenuationTable();
  const ULONGLONG gain = (ULONGLONG(t[whole]) * (256 - fraction) + ULONGLONG(t[whole + 1]) * fraction) >> 16;
  return ULONG(std::min<ULONGLONG>(gain, 0xFFFF));
}

// Does nothing that can fail; buffer, engine and filter count wait for Init. Unity factors keep
// the first gains governed by the levels alone.
CMiniportWaveStreamRender::CMiniportWaveStreamRender(PUNKNOWN outerUnknown, CKernelLibWaveCyclic* filter)
    : CUnknown(outerUnknown), filter_(filter) {
  KeInitializeSpinLock(&bufferLock_);
  std::fill(std::begin(factors_), std::end(factors_), ULONGLONG(kUnityFactor));
}

NTSTATUS CMiniportWaveStreamRender::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMiniportWaveCyclicStream)
    return PcAnswerInterface(static_cast<IMiniportWaveCyclicStream*>(this), object);
  if (iid == IID_IDmaChannel) return PcAnswerInterface(static_cast<IDmaChannel*>(this), object);
  if (iid == IID_IDrmAudioStream) return PcAnswerInterface(static_cast<IDrmAudioStream*>(this), object);
  if (iid == IID_IWaveStreamVolume) return PcAnswerInterface(static_cast<IWaveStreamVolume*>(this), object);
  if (iid == IID_IWaveStream3D) return PcAnswerInterface(static_cast<IWaveStream3D*>(this), object);
  // The voice asks the pull interface it was given for the source it reads.
  if (iid == IID_IFxStreamSource) return PcAnswerInterface(static_cast<IFxStreamSource*>(this), object);
  // An unknown interface clears the caller's pointer, so a stale value cannot be taken for an
  // answer.
  if (object) *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// The steps go from private to shared: format, buffer, engine, count. A failure on the way returns
// with counted_ unset, which tells the destructor to free only the buffer and leave the filter's
// counts alone.
NTSTATUS CMiniportWaveStreamRender::Init(PKSDATAFORMAT dataFormat) {
  state_ = KSSTATE_STOP;
  PWAVEFORMATEX wave = nullptr;
  NTSTATUS status = filter_->CheckFormat(dataFormat, &wave);
  if (!NT_SUCCESS(status)) return status;
  CopyStreamFormat(&format_, wave);
  // One twentieth of a second of audio: 48 kHz 16-bit stereo is 192000 bytes per second, giving
  // 9600 bytes.
  status = AllocateBuffer(format_.Format.nAvgBytesPerSec / 20, nullptr);
  if (!NT_SUCCESS(status)) return status;
  {
    // Starting the engine and raising the count happen in one scope, so another stream's teardown
    // cannot stop the engine between the two.
    CKernelLibWaveCyclic::SetupScope setup(*filter_);
    status = StartEngineIfNeeded();
    if (!NT_SUCCESS(status)) return status;
    ++filter_->RenderStreamCount();
  }
  // Keeps the filter alive as long as this stream uses filter_; the destructor gives the reference
  // back as its last step.
  filter_->NonDelegatingAddRef();
  counted_ = true;
  filter_->StreamCreated();
  return STATUS_SUCCESS;
}

// Under the engine mutex. The engine runs in the filter's format, whatever the stream's own.
NTSTATUS CMiniportWaveStreamRender::StartEngineIfNeeded() {
  // Only the first stream gets past this line; later ones share the running engine.
  if (filter_->EngineStarted()) return STATUS_SUCCESS;
  IFxEngine* engine = filter_->Engine();
  if (!engine) return STATUS_UNSUCCESSFUL;
  const WAVEFORMATEXTENSIBLE& current = filter_->CurrentFormat();
  engine->SetSampleType(SampleTypeOf(current));
  const HRESULT hr = engine->Start(current.Format.nSamplesPerSec,
                                   CKernelLibWaveCyclic::SpeakerCodeFromFormat(&current.Format), 0);
  if (FAILED(hr)) return hr == E_OUTOFMEMORY ? STATUS_INSUFFICIENT_RESOURCES : STATUS_UNSUCCESSFUL;
  // The interface is optional: an engine without it still counts as started.
  if (auto* stream = QueryFx<IFxRenderStream>(engine, IID_IFxRenderStream)) {
    stream->SetStreamWord(1);
    stream->Release();
  }
  // Set only after Start has succeeded, so after a failure the next stream tries again.
  filter_->SetEngineStarted(true);
  return STATUS_SUCCESS;
}

CMiniportWaveStreamRender::~CMiniportWaveStreamRender() {
  // Init did not finish, so there is no filter reference, count or engine share to give back.
  if (!counted_) {
    FreeBuffer();
    return;
  }
  {
    // The voice goes while the period is kept out, so no period reads the buffer freed below.
    CKernelLibWaveCyclic::SetupScope setup(*filter_);
    if (voice_) {
      voice_->Stop();
      // voice_ is cleared before the release, so code reached from Release finds no voice on this
      // stream.
      IFxMixerVoice* voice = voice_;
      voice_ = nullptr;
      voice->Release();
    }
    if (sink_) sink_->Release();
    sink_ = nullptr;
    // The decrement comes first in the condition so that it happens whatever the engine's state.
    // The started flag is cleared even if Stop fails, and the next stream then starts the engine
    // anew.
    if (--filter_->RenderStreamCount() == 0 && filter_->EngineStarted()) {
      filter_->SetEngineStarted(false);
      if (FAILED(filter_->Engine()->Stop())) DbgPrint("Failed to close stream manager\n");
    }
  }
  FreeBuffer();
  filter_->StreamDestroyed();
  // Must stay last: this can drop the final reference to the filter, and the lines above still use
  // it.
  filter_->NonDelegatingRelease();
}

// ---- IMiniportWaveCyclicStream

NTSTATUS CMiniportWaveStreamRender::SetFormat(PKSDATAFORMAT dataFormat) {
  // Refused while running, since the change replaces the buffer and the layout that Read works
  // from.
  if (state_ == KSSTATE_RUN) return STATUS_UNSUCCESSFUL;
  PWAVEFORMATEX wave = nullptr;
  NTSTATUS status = filter_->CheckFormat(dataFormat, &wave);
  if (!NT_SUCCESS(status)) return status;
  // An equal layout keeps the buffer, its contents and the read position as they are.
  if (SameStreamLayout(*wave, format_.Format)) return STATUS_SUCCESS;
  WAVEFORMATEXTENSIBLE next = {};
  CopyStreamFormat(&next, wave);
  // An existing voice must accept the format before the stream adopts it; on refusal, format_ and
  // the buffer stay unchanged. Only S_OK counts as acceptance, so another success code is a
  // refusal too.
  if (voice_) {
    auto* format = QueryFx<IFxVoiceFormat>(voice_, IID_IFxVoiceFormat);
    if (!format) return STATUS_UNSUCCESSFUL;
    const HRESULT hr = format->SetFormat(&next.Format);
    format->Release();
    if (hr != S_OK) return STATUS_UNSUCCESSFUL;
    if (buffer_) Silence(buffer_, allocatedSize_);
  }
  status = AllocateBuffer(next.Format.nAvgBytesPerSec / 20, nullptr);
  if (!NT_SUCCESS(status)) return status;
  format_ = next;
  return STATUS_SUCCESS;
}

// The requested interval is ignored and the stream's own notificationMs_ is returned. The frame
// count is truncated before it is multiplied by the frame size, so framingSize covers whole
// frames: 10 ms of 44.1 kHz 16-bit stereo is 441 frames, or 1764 bytes.
ULONG CMiniportWaveStreamRender::SetNotificationFreq(ULONG, PULONG framingSize) {
  if (framingSize) {
    *framingSize =
        (format_.Format.nSamplesPerSec * notificationMs_ / 1000) * (format_.Format.wBitsPerSample / 8) * Channels();
  }
  return notificationMs_;
}

NTSTATUS CMiniportWaveStreamRender::SetState(KSSTATE state) {
  // Acquire is treated as pause, so moving between the two is no change and returns early.
  if (state == KSSTATE_ACQUIRE) state = KSSTATE_PAUSE;
  if (state == state_) return STATUS_SUCCESS;
  switch (state) {
    case KSSTATE_PAUSE:
      // Pausing stops the voice but keeps it, and readOffset_ is left alone, so the next run goes
      // on from the same place in the buffer.
      if (state_ == KSSTATE_RUN && voice_) {
        voice_->Stop();
        bytesRead_ = 0;
      }
      break;
    case KSSTATE_RUN: {
      // state_ is written only at the end of the method, so a run that fails here or below leaves
      // the stream in its former state.
      if (!buffer_) return STATUS_UNSUCCESSFUL;
      NTSTATUS status = CreateVoice();
      if (!NT_SUCCESS(status)) return status;
      const HRESULT hr = voice_->Run();
      if (FAILED(hr)) return hr;
      runTime_ = lastReadTime_ = KeQueryInterruptTime();
      break;
    }
    default:
      break;
  }
  state_ = state;
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveStreamRender::GetPosition(PULONG position) {
  // The position is the byte offset of the next pull, relative to the start of the cyclic buffer.
  if (!position) return STATUS_INVALID_PARAMETER;
  *position = readOffset_;
  return STATUS_SUCCESS;
}

// Converts a byte position in place to 100 ns units. For 48 kHz 16-bit stereo, 192000 bytes
// becomes 2500000 * 192000 / 48000 = 10000000, one second.
NTSTATUS CMiniportWaveStreamRender::NormalizePhysicalPosition(PLONGLONG physicalPosition) {
  if (!physicalPosition) return STATUS_INVALID_PARAMETER;
  const ULONG frameBytes = (format_.Format.wBitsPerSample / 8) * Channels();
  const ULONG rate = format_.Format.nSamplesPerSec;
  // Both values are divisors below.
  if (!frameBytes || !rate) return STATUS_UNSUCCESSFUL;
  *physicalPosition = LONGLONG(10000000 / frameBytes) * *physicalPosition / rate;
  return STATUS_SUCCESS;
}

// Checks a range against the whole allocation, not the smaller size the port may have set. The
// start is tested first, so the subtraction cannot go negative, and comparing bytes with the
// remaining room avoids an address sum that could wrap.
bool CMiniportWaveStreamRender::InsideBuffer(const void* address, ULONG bytes) const {
  if (!buffer_ || !address) return false;
  const BYTE* begin = static_cast<const BYTE*>(address);
  return begin >= buffer_ && begin <= buffer_ + allocatedSize_ && bytes <= ULONG(buffer_ + allocatedSize_ - begin);
}

void CMiniportWaveStreamRender::Silence(PVOID buffer, ULONG byteCount) {
  if (!InsideBuffer(buffer, byteCount)) return;
  // 8-bit PCM is unsigned and rests at 0x80; the wider formats are signed and rest at zero.
  std::memset(buffer, format_.Format.wBitsPerSample == 8 ? 0x80 : 0, byteCount);
}

// ---- IDmaChannel

NTSTATUS CMiniportWaveStreamRender::AllocateBuffer(ULONG bufferSize, PPHYSICAL_ADDRESS) {
  // Allocated and cleared before the lock is taken, to keep the locked part short. If it fails,
  // the present buffer stays in use. The address limit in the second parameter is ignored.
  auto* fresh = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, bufferSize, kStreamBufferTag));
  if (!fresh) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(fresh, 0, bufferSize);
  KIRQL irql;
  KeAcquireSpinLock(&bufferLock_, &irql);
  BYTE* old = buffer_;
  buffer_ = fresh;
  allocatedSize_ = bufferSize_ = bufferSize;
  // The old offset may lie beyond the new size, so reading restarts at zero.
  readOffset_ = 0;
  KeReleaseSpinLock(&bufferLock_, irql);
  // Freed only after the swap: Read copies under the same lock, so no pull can still be using the
  // old block.
  if (old) ExFreePoolWithTag(old, kStreamBufferTag);
  return STATUS_SUCCESS;
}

// Detaches the buffer under the lock and frees it afterwards. A pull that comes later sees a null
// buffer_ and delivers silence.
void CMiniportWaveStreamRender::FreeBuffer() {
  KIRQL irql;
  KeAcquireSpinLock(&bufferLock_, &irql);
  BYTE* old = buffer_;
  buffer_ = nullptr;
  allocatedSize_ = 0;
  readOffset_ = 0;
  KeReleaseSpinLock(&bufferLock_, irql);
  if (old) ExFreePoolWithTag(old, kStreamBufferTag);
}

void CMiniportWaveStreamRender::SetBufferSize(ULONG bufferSize) {
  // The port may use less than was allocated; a size not below the allocation changes nothing, so
  // reads stay within the block.
  if (bufferSize >= allocatedSize_) return;
  KIRQL irql;
  KeAcquireSpinLock(&bufferLock_, &irql);
  bufferSize_ = bufferSize;
  // Keeps readOffset_ below the size, which Read relies on. Shrinking to 1000 with the offset at
  // 2500 moves it to 500; a size of zero is kept out of the modulo.
  if (bufferSize_ && readOffset_ >= bufferSize_) readOffset_ %= bufferSize_;
  KeReleaseSpinLock(&bufferLock_, irql);
}

PHYSICAL_ADDRESS CMiniportWaveStreamRender::PhysicalAddress() {
  // The buffer is pool memory read by the processor, so there is no bus address to report.
  PHYSICAL_ADDRESS none{};
  return none;
}

void CMiniportWaveStreamRender::CopyTo(PVOID destination, PVOID source, ULONG byteCount) {
  // A range that does not fit in the buffer drops the whole copy without an error. Only the buffer
  // side is checked; the source must be valid for byteCount.
  if (InsideBuffer(destination, byteCount)) std::memcpy(destination, source, byteCount);
}

void CMiniportWaveStreamRender::CopyFrom(PVOID destination, PVOID source, ULONG byteCount) {
  if (InsideBuffer(source, byteCount)) std::memcpy(destination, source, byteCount);
}

// ---- IDrmAudioStream

NTSTATUS CMiniportWaveStreamRender::SetContentId(ULONG, PCDRMRIGHTS) {
  // The stream engine has no content-protection interface, so protected content is refused.
  PVOID drm = nullptr;
  IStreamEngine* engine = filter_->StreamEngine();
  NTSTATUS status = engine ? engine->QueryInterface(IID_IStreamEngineDrm, &drm) : STATUS_INVALID_PARAMETER;
  if (NT_SUCCESS(status) && drm) static_cast<PUNKNOWN>(drm)->Release();
  // Both outcomes are failures: finding the interface still yields STATUS_INVALID_PARAMETER.
  return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
}

// ---- IWaveStreamVolume

void CMiniportWaveStreamRender::MirrorLevels(bool withFactors) {
  // Channels 0 and 1 drive the rest on 4, 6 and 8 channels; other counts are left alone. With six
  // channels at -6 and -10 dB, channels 4 and 5 get -6 and -10, while 2 and 3 both get the larger,
  // -6.
  auto mirror = [](auto* set, ULONG channels, bool larger) {
    auto big = std::max(set[0], set[1]);
    if (channels == 4) {
      set[2] = set[0];
      set[3] = set[1];
    } else if (channels == 6 || channels == 8) {
      set[4] = set[0];
      set[5] = set[1];
      if (channels == 8) {
        set[6] = set[0];
        set[7] = set[1];
      }
      if (larger) {
        set[2] = set[3] = big;
      } else {  // factors follow their side
        set[2] = set[0];
        set[3] = set[1];
      }
    }
  };
  const ULONG channels = Channels();
  mirror(levels_, channels, true);
  mirror(levels2_, channels, true);
  // Factors change only along with the first level set, so a change to levels2_ leaves them as
  // they are.
  if (withFactors) mirror(factors_, channels, false);
}

// Recomputes the gains from both level sets and the factors, then hands them to the voice if there
// is one. With both levels at 0 dB and a factor of 0x8000, 0xFFFF becomes 0x7FFF. Without a voice
// the results stay in gains_, and CreateVoice calls this again.
void CMiniportWaveStreamRender::ApplyGains() {
  for (ULONG i = 0; i < LevelChannels() && i < kMaxChannels; ++i) {
    ULONGLONG gain = DbToLinearGain(levels_[i], levels2_[i]);
    if (factors_[i] != kUnityFactor) gain = (gain * factors_[i]) >> 16;
    // The limits apply after the factor, so a muted channel is still raised to gainMinimum_.
    // std::clamp requires gainMinimum_ not to exceed gainMaximum_.
    gains_[i] = ULONG(std::clamp<ULONGLONG>(gain, gainMinimum_, gainMaximum_));
  }
  if (!voice_) return;
  for (ULONG i = 0; i < LevelChannels() && i < kMaxChannels; ++i) voice_->SetChannelVolume(LONG(i), gains_[i]);
}

NTSTATUS CMiniportWaveStreamRender::ChannelLevel(ULONG verb, LONG channel, PLONG value, ULONG factor) {
  // Channel -1 addresses the whole set. Negative values are ruled out before the cast to ULONG,
  // where they would turn into large indexes.
  if (!value || (channel != -1 && (channel < 0 || ULONG(channel) >= LevelChannels()))) return STATUS_INVALID_PARAMETER;
  if (verb == kStreamVerbGet) {
    *value = levels_[channel == -1 ? 0 : channel];
    return STATUS_SUCCESS;
  }
  if (verb != kStreamVerbSet) return STATUS_INVALID_PARAMETER;
  if (channel == -1) {
    // The fill covers the full arrays, so no mirroring is needed on this path.
    std::fill(std::begin(levels_), std::end(levels_), *value);
    std::fill(std::begin(factors_), std::end(factors_), ULONGLONG(factor));
  } else {
    levels_[channel] = *value;
    factors_[channel] = factor;
    MirrorLevels(true);
  }
  ApplyGains();
  return STATUS_SUCCESS;
}

// Handles the second level set, which ApplyGains adds to the first in dB; it carries no factor of
// its own.
NTSTATUS CMiniportWaveStreamRender::ChannelLevel2(ULONG verb, LONG channel, PLONG value) {
  if (!value || (channel != -1 && (channel < 0 || ULONG(channel) >= LevelChannels()))) return STATUS_INVALID_PARAMETER;
  if (verb == kStreamVerbGet) {
    *value = levels2_[channel == -1 ? 0 : channel];
    return STATUS_SUCCESS;
  }
  if (verb != kStreamVerbSet) return STATUS_INVALID_PARAMETER;
  if (channel == -1) {
    std::fill(std::begin(levels2_), std::end(levels2_), *value);
  } else {
    levels2_[channel] = *value;
    MirrorLevels(false);
  }
  ApplyGains();
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveStreamRender::SamplingRate(ULONG verb, PULONG value) {
  if (!value) return STATUS_INVALID_PARAMETER;
  if (verb == kStreamVerbGet) {
    // Until a rate is set, the first query adopts the stream format's rate.
    if (playbackRate_ == 0) playbackRate_ = format_.Format.nSamplesPerSec;
    *value = playbackRate_;
    return STATUS_SUCCESS;
  }
  if (verb != kStreamVerbSet) return STATUS_INVALID_PARAMETER;
  // The frequency belongs to the voice, so one is made if needed; the test of voice_ below stands
  // in for the returned status.
  CreateVoice();
  if (voice_) {
    playbackRate_ = *value;
    voice_->SetFrequency(playbackRate_);
  }
  return STATUS_SUCCESS;
}

// ---- voice

NTSTATUS CMiniportWaveStreamRender::CreateVoice() {
  // Callers may ask repeatedly; an existing voice is kept.
  if (voice_) return STATUS_SUCCESS;
  IFxEngine* engine = filter_->Engine();
  if (!engine) return STATUS_UNSUCCESSFUL;
  // The mode is fixed when the voice is made. Changing enabled3D_ later does not alter a voice
  // that already exists, so 3D has to be switched on before the first run or rate change to take
  // effect.
  voice3DMode_ = enabled3D_;
  void* made = nullptr;
  const HRESULT hr =
      engine->CreateVoice(&made, static_cast<IFxPull*>(this), &format_.Format, voice3DMode_, 0, nullptr);
  if (FAILED(hr) || !made) return FAILED(hr) ? hr : STATUS_UNSUCCESSFUL;
  auto* created = static_cast<IFxUnknown*>(made);
  voice_ = QueryFx<IFxMixerVoice>(created, IID_IFxChannelVolume);
  // QueryFx took its own reference, so the creation reference is dropped here, whether or not the
  // query succeeded.
  created->Release();
  if (!voice_) return STATUS_UNSUCCESSFUL;
  // Brings over levels that were set before there was a voice.
  ApplyGains();
  return STATUS_SUCCESS;
}

// Called by the voice to pull frames. Copies under the lock, in pieces where the range crosses the
// end: with size 9600, offset 9000 and 1920 bytes wanted, it copies 600, then 1320 from the start,
// and leaves the offset at 1320.
void CMiniportWaveStreamRender::Read(void* destination, ULONG frames) {
  BYTE* out = static_cast<BYTE*>(destination);
  const ULONG blockAlign = format_.Format.nBlockAlign;
  ULONG bytes = frames * blockAlign;
  KIRQL irql;
  KeAcquireSpinLock(&bufferLock_, &irql);
  // Positions wrap where the port wraps them: at the size it last set.
  const ULONG size = BufferSize();
  // The engine still needs a filled destination, so a missing or zero-sized buffer gives silence.
  // The size test also guards the modulo below.
  if (!buffer_ || size == 0) {
    KeReleaseSpinLock(&bufferLock_, irql);
    std::memset(out, format_.Format.wBitsPerSample == 8 ? 0x80 : 0, bytes);
    return;
  }
  bytesRead_ += bytes;
  while (bytes) {
    // Needs readOffset_ below size; otherwise the unsigned subtraction would wrap and the copy
    // would leave the buffer.
    const ULONG piece = std::min(bytes, size - readOffset_);
    std::memcpy(out, buffer_ + readOffset_, piece);
    out += piece;
    bytes -= piece;
    readOffset_ = (readOffset_ + piece) % size;
  }
  lastReadTime_ = KeQueryInterruptTime();
  KeReleaseSpinLock(&bufferLock_, irql);
}

HRESULT CMiniportWaveStreamRender::SetVoice(IFxUnknown* sink) {
  if (sink) {
    // The new reference is taken before the old one is dropped, so passing the sink already held
    // cannot destroy it.
    sink->AddRef();
    if (sink_) sink_->Release();
    sink_ = sink;
  } else if (sink_) {
    sink_->Release();
    sink_ = nullptr;
  }
  return S_OK;
}

// ---- IWaveStream3D

NTSTATUS CMiniportWaveStreamRender::Enable3D(ULONG verb, PULONG value) {
  if (!value) return STATUS_INVALID_PARAMETER;
  if (verb == kStreamVerbGet) {
    *value = enabled3D_;
    return STATUS_SUCCESS;
  }
  if (verb != kStreamVerbSet) return STATUS_INVALID_PARAMETER;
  enabled3D_ = *value;
  // The voice is made at once because it is the source of the property handler. Switching 3D off
  // leaves an existing voice in place.
  if (enabled3D_) CreateVoice();
  return STATUS_SUCCESS;
}

// The caller must release the result; it is null without a voice or when the voice has no such
// interface.
IFxPropertyHandler* CMiniportWaveStreamRender::PropertyHandler() {
  return voice_ ? QueryFx<IFxPropertyHandler>(voice_, IID_IFxPropertyHandler) : nullptr;
}

namespace {

// The engine serves the DirectSound 3D sets under its own ids.
const GUID& HandlerSet(const GUID& set) {
  // The result may refer to the argument itself, so it must not outlive the set passed in.
  if (set == KSPROPSETID_DirectSound3DBuffer) return FXPROPSETID_Buffer3D;
  if (set == KSPROPSETID_DirectSound3DListener) return FXPROPSETID_Listener3D;
  return set;
}

// The request as the handler takes it: the set re-addressed, the request's id and verb, and the listener
// instance from the first word of the instance data.
KSNODEPROPERTY HandlerRequest(const PCPROPERTY_REQUEST& request) {
  KSNODEPROPERTY out{};
  out.Property.Set = HandlerSet(*request.PropertyItem->Set);
  out.Property.Id = request.PropertyItem->Id;
  out.Property.Flags = request.Verb;
  // Missing or short instance data leaves NodeId at zero.
  if (request.Instance && request.InstanceSize >= sizeof(ULONG))
    std::memcpy(&out.NodeId, request.Instance, sizeof(ULONG));
  return out;
}

// A verb with both the get and set bits counts as a set.
bool IsSet(const PCPROPERTY_REQUEST& request) { return (request.Verb & KSPROPERTY_TYPE_SET) != 0; }

}  // namespace

NTSTATUS CMiniportWaveStreamRender::ForwardToHandler(PPCPROPERTY_REQUEST request) {
  IFxPropertyHandler* handler = PropertyHandler();
  if (!handler) return STATUS_UNSUCCESSFUL;
  const KSNODEPROPERTY target = HandlerRequest(*request);
  HRESULT hr;
  if (IsSet(*request)) {
    hr = handler->SetProperty(&target, request->Value, request->ValueSize);
  } else {
    ULONG returned = 0;
    hr = handler->GetProperty(&target, request->Value, request->ValueSize, &returned);
    // The handler writes within the value; the answer's length is what it wrote.
    request->ValueSize = SUCCEEDED(hr) ? std::min(returned, request->ValueSize) : 0;
  }
  handler->Release();
  return StatusFromEngine(hr);
}

// The whole record travels as 15 words; the handler's record leads with its size word.
NTSTATUS CMiniportWaveStreamRender::ForwardWholeRecord(PPCPROPERTY_REQUEST request) {
  IFxPropertyHandler* handler = PropertyHandler();
  if (!handler) return STATUS_UNSUCCESSFUL;
  const KSNODEPROPERTY target = HandlerRequest(*request);
  // Sixteen words: the size word holds 64 and the caller's 15 words, 60 bytes, follow it. The
  // caller's value never includes the size word, hence the offset of one in both copies.
  ULONG record[kDs3dRecordWords + 1] = {sizeof record};
  constexpr ULONG kWordsBytes = kDs3dRecordWords * sizeof(ULONG);
  HRESULT hr;
  if (IsSet(*request)) {
    // Relies on DirectSound3D having checked that the value is present and holds at least 60
    // bytes.
    std::memcpy(record + 1, request->Value, kWordsBytes);
    hr = handler->SetProperty(&target, record, sizeof record);
  } else {
    ULONG returned = 0;
    hr = handler->GetProperty(&target, record, sizeof record, &returned);
    if (SUCCEEDED(hr)) std::memcpy(request->Value, record + 1, kWordsBytes);
    request->ValueSize = SUCCEEDED(hr) ? kWordsBytes : 0;
  }
  handler->Release();
  return StatusFromEngine(hr);
}

NTSTATUS CMiniportWaveStreamRender::DirectSound3D(PPCPROPERTY_REQUEST request) {
  if (!request || !request->PropertyItem || !request->PropertyItem->Set) return STATUS_INVALID_PARAMETER;
  // A DirectSound 3D request turns 3D on by itself, and does so before the voice is made, so that
  // a new voice gets the 3D mode.
  enabled3D_ = 1;
  CreateVoice();
  // Tested before get and set because the verb is a set of bits and may carry those as well.
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) return EnvironmentBasicSupport(request);
  if (!(request->Verb & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET))) return STATUS_UNSUCCESSFUL;
  const ULONG id = request->PropertyItem->Id;
  if (id > kDs3dLastId) return STATUS_UNSUCCESSFUL;
  if (id != kDs3dAllParameters) return ForwardToHandler(request);
  // The whole record is 15 words; a shorter value is never read or written past its end.
  if (!request->Value || request->ValueSize < kDs3dRecordWords * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  return ForwardWholeRecord(request);
}

// Buffer and listener requests share one path; HandlerSet tells them apart by the set named in the
// request.
NTSTATUS CMiniportWaveStreamRender::BufferProperty(PPCPROPERTY_REQUEST request) { return DirectSound3D(request); }

NTSTATUS CMiniportWaveStreamRender::ListenerProperty(PPCPROPERTY_REQUEST request) {
  return DirectSound3D(request);
}

NTSTATUS CMiniportWaveStreamRender::EnvironmentProperty(PPCPROPERTY_REQUEST request) {
  if (!request || !request->PropertyItem || !request->PropertyItem->Set) return STATUS_INVALID_PARAMETER;
  // Unlike the DirectSound 3D sets, this one does not switch 3D on; that must have happened
  // earlier.
  if (!enabled3D_) return STATUS_UNSUCCESSFUL;
  const PCPROPERTY_ITEM& item = *request->PropertyItem;
  // The global environment goes to the engine's reverb rather than to a voice, so this branch
  // creates none. It accepts a plain set only.
  if (*item.Set == FXPROPSETID_Identification && item.Id == kGlobalEnvironmentId) {
    if (request->Verb != KSPROPERTY_TYPE_SET) return STATUS_UNSUCCESSFUL;
    if (!request->Value || request->ValueSize < kGlobalEnvironmentBytes) return STATUS_BUFFER_TOO_SMALL;
    FxI3dl2ListenerRecord record;
    ULONG enable = 0;
    // Copied out of the request, so the caller's value needs no particular alignment.
    std::memcpy(&record, request->Value, sizeof record);
    std::memcpy(&enable, static_cast<BYTE*>(request->Value) + sizeof record, sizeof enable);
    if (auto* reverb = QueryFx<IFxGlobalReverb>(filter_->Engine(), IID_IFxGlobalReverb)) {
      reverb->SetEnvironment(&record, enable ? 3 : 2);
      reverb->Release();
    }
    return STATUS_SUCCESS;
  }
  // The verb must equal get or set exactly; support queries are answered by
  // EnvironmentBasicSupport.
  if (request->Verb != KSPROPERTY_TYPE_GET && request->Verb != KSPROPERTY_TYPE_SET) return STATUS_UNSUCCESSFUL;
  CreateVoice();
  return ForwardToHandler(request);
}

NTSTATUS CMiniportWaveStreamRender::EnvironmentBasicSupport(PPCPROPERTY_REQUEST request) {
  if (!request || !request->PropertyItem || !request->PropertyItem->Set) return STATUS_INVALID_PARAMETER;
  const PCPROPERTY_ITEM& item = *request->PropertyItem;
  // Stays zero, meaning no access, while 3D is off or no handler can be reached.
  ULONG access = 0;
  if (enabled3D_) {
    if (*item.Set == FXPROPSETID_Identification && item.Id == kGlobalEnvironmentId) {
      access = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_SET;
    } else if (IFxPropertyHandler* handler = PropertyHandler()) {
      ULONG support = 0;
      handler->GetSupport(HandlerSet(*item.Set), item.Id, &support);
      handler->Release();
      // The handler's support bits go straight into the access flags, so the code relies on them
      // having the values of the matching KSPROPERTY_TYPE bits.
      access = KSPROPERTY_TYPE_BASICSUPPORT | (support & (kFxSupportGet | kFxSupportSet));
    }
  }
  // The larger answer is tried first: a full description if it fits, else the bare access flags if
  // there is room for a ULONG, else failure.
  if (request->Value && request->ValueSize >= kBasicSupportBytes) {
    KSPROPERTY_DESCRIPTION description{};
    description.AccessFlags = access;
    description.DescriptionSize = kBasicSupportBytes;
    description.PropTypeSet.Set = KSPROPSETID_Audio;
    description.PropTypeSet.Id = 11;
    std::memcpy(request->Value, &description, sizeof description);
    request->ValueSize = kBasicSupportBytes;
    return STATUS_SUCCESS;
  }
  if (request->Value && request->ValueSize >= sizeof(ULONG)) {
    std::memcpy(request->Value, &access, sizeof access);
    request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

// Returns one object through two interfaces, each output pointer owning one reference. Both
// outputs are cleared first, so they are null on failure.
NTSTATUS MakeRenderStream(CKernelLibWaveCyclic* filter, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                          PKSDATAFORMAT dataFormat, PMINIPORTWAVECYCLICSTREAM* stream, PDMACHANNEL* dmaChannel) {
  *stream = nullptr;
  *dmaChannel = nullptr;
  auto* made = new (poolType, sim::PoolTagFromString("WAVC")) CMiniportWaveStreamRender(outerUnknown, filter);
  if (!made) return STATUS_INSUFFICIENT_RESOURCES;
  // Holds the object during Init. On failure, releasing this reference destroys it; on success it
  // becomes the reference behind the stream pointer.
  made->NonDelegatingAddRef();
  const NTSTATUS status = made->Init(dataFormat);
  if (!NT_SUCCESS(status)) {
    made->NonDelegatingRelease();
    return status;
  }
  *stream = made;
  made->NonDelegatingAddRef();
  *dmaChannel = made;
  return STATUS_SUCCESS;
}
