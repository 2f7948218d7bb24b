/*
 * Collects captured audio in a ring, runs the microphone settings over it and hands it to the
 * attached sinks. Stream-engine callbacks fill the ring and move its positions; a periodic timer
 * DPC works out how far the data may be read, processes the new stretch in place and delivers it.
 * The first sink attached opens the client and fixes the ring's format, and the last one detached
 * closes it and frees the ring. A set-up mutex orders attaching, starting, stopping and power
 * changes, while a spin lock keeps callbacks and timer from using the ring at the same time.
 */
#include "driver/core/phys_capture.h"

#include <cstring>

#include "driver/core/endpoint_type.h"
#include "driver/core/feature_record.h"
#include "driver/core/hda_codec.h"
#include "driver/core/kernel_mutex.h"
#include "driver/core/mic_array_setting.h"
#include "driver/core/phys_render.h"
#include "driver/core/phys_stream_client.h"
#include "driver/core/sample_converter.h"
#include "driver/core/wave_stream_dma.h"
#include "platform/dsp/float_control.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/ktime.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kWaveTag = sim::PoolTagFromString("WAVC");
constexpr ULONG kRingTag = sim::PoolTagFromString("PHCP");
constexpr ULONG kPowerD0 = 1;
// Bounds the recursion in PinTypeOf, so a loop among the codec's nodes cannot use up the kernel
// stack.
constexpr ULONG kPinSearchDepth = 16;

// True for 44100, 88200 and 176400, false for 48000 and 96000.
bool IsFamilyOf44100(ULONG rate) { return rate % 44100 == 0; }

// Clears the caller's pointer as well, so releasing twice through the same variable does no harm.
void ReleaseSetting(IEffectSetting*& setting) {
  if (setting) setting->Release();
  setting = nullptr;
}

}  // namespace

// ---- the filter's side ----

NTSTATUS CKernelLibWaveCyclic::CreatePhysicalCapture() {
  return CPhysCapture::Create(this, adapter_, streamEngine_, &physCapture_);
}

// ---- creation ----

NTSTATUS CPhysCapture::Create(CKernelLibWaveCyclic* filter, IAudioHal* adapter, IStreamEngine* streamEngine,
                              IPhysCaptureControl** control) {
  *control = nullptr;
  if (!adapter || !streamEngine) return STATUS_INVALID_PARAMETER;
  // The object comes from non-paged pool because it contains the timer, the DPC and the spin lock,
  // which are used at DISPATCH_LEVEL. The caller receives the reference added below.
  auto* stream = new (NonPagedPool, kWaveTag) CPhysCapture(filter, adapter, streamEngine);
  if (!stream) return STATUS_INSUFFICIENT_RESOURCES;
  stream->NonDelegatingAddRef();
  *control = static_cast<IPhysCaptureControl*>(stream);
  return STATUS_SUCCESS;
}

// The settings work on 16-bit PCM at the base rate of the hardware's family, with the channel
// count kept. Stereo at 96000 Hz gives 48000 Hz, 4 bytes a frame and 192000 bytes a second.
WAVEFORMATEXTENSIBLE CPhysCapture::ProcessingFormatFor(const WAVEFORMATEX& hardware) {
  WAVEFORMATEXTENSIBLE format{};
  const WORD channels = hardware.nChannels;
  const DWORD rate = IsFamilyOf44100(hardware.nSamplesPerSec) ? 44100 : 48000;
  format.Format = {WAVE_FORMAT_PCM, channels, rate, rate * channels * 2u, WORD(channels * 2), 16, 0};
  return format;
}

CPhysCapture::CPhysCapture(CKernelLibWaveCyclic* filter, IAudioHal* adapter, IStreamEngine* streamEngine)
    : CUnknown(nullptr), filter_(filter), adapter_(adapter), streamEngine_(streamEngine) {
  adapter_->AddRef();
  streamEngine_->AddRef();
  KeInitializeSpinLock(&ringLock_);
  KeInitializeTimerEx(&timer_, NotificationTimer);
  KeInitializeDpc(&dpc_, &CPhysCapture::OnTimer, this);
}

CPhysCapture::~CPhysCapture() {
  // The callback goes first, so that no jack notification arrives while the members are being
  // taken down.
  if (adapterRegistration_) adapter_->UnregisterCallback(adapterRegistration_);
  // Cancelling does not recall a DPC that is already queued, so the flush waits for it. Only then
  // may the client, the settings, the converters and the ring go, since Service uses them.
  KeCancelTimer(&timer_);
  KeFlushQueuedDpcs();
  if (client_) {
    if (running_) control_->Stop(registration_, 0, 0);
    CloseClient();
  }
  ReleaseSetting(micEffect_);
  ReleaseSetting(micArray_);
  if (work_) ExFreePoolWithTag(work_, kRingTag);
  DestroyFormatConverter(converterIn_);
  DestroyFormatConverter(converterOut_);
  if (control_) control_->Release();
  streamEngine_->Release();
  adapter_->Release();
  FreeRing();
}

NTSTATUS CPhysCapture::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IPhysCaptureControl) return PcAnswerInterface(static_cast<IPhysCaptureControl*>(this), object);
  if (iid == IID_IPhysCaptureDestination)
    return PcAnswerInterface(static_cast<IPhysCaptureDestination*>(this), object);
  if (iid == IID_IUnknown) return CUnknown::NonDelegatingQueryInterface(iid, object);
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CPhysCapture::Init() {
  converterIn_ = CreateFormatConverter(kRingTag);
  converterOut_ = CreateFormatConverter(kRingTag);
  // Four bytes a frame: two channels of 16 bits.
  work_ = static_cast<PBYTE>(ExAllocatePoolWithTag(NonPagedPool, kWorkFrames * 4, kRingTag));
  if (!converterIn_ || !converterOut_ || !work_ || !converterIn_->IsReady() || !converterOut_->IsReady())
    return STATUS_INSUFFICIENT_RESOURCES;

  NTSTATUS status = CreateCaptureSettings();
  // A device without power does not stop the set-up: the selector and the microphone input are
  // still looked up, but the status is returned and no adapter callback is registered.
  const bool powerFailure = status == STATUS_DEVICE_POWER_FAILURE;
  if (!NT_SUCCESS(status) && !powerFailure) return status;

  // The search ends at the first selector that offers the mux interface.
  for (ULONG i = 0; i < streamEngine_->GetPinCount() && !mux_; ++i) {
    ICodecNode* pin = nullptr;
    if (!NT_SUCCESS(streamEngine_->GetPin(i, &pin)) || !pin || pin->GetKind() != kNodeSelector) continue;
    PVOID mux = nullptr;
    if (NT_SUCCESS(pin->QueryInterface(IID_INodeMux, &mux)) && mux) {
      mux_ = static_cast<INodeMux*>(mux);
      mux_->Release();  // the adapter's node list keeps it alive
    }
  }
  micInput_ = FindMicInput();
  if (powerFailure) return status;
  return adapter_->RegisterCallback(&CPhysCapture::OnAdapterNotification, this, &adapterRegistration_);
}

// Creates the settings that the endpoint's feature word asks for. Each local pointer holds the
// creation reference until the end; the filter's list and AdoptSettings take references of their
// own, so the locals are released on success and failure alike.
NTSTATUS CPhysCapture::CreateCaptureSettings() {
  RvFeatureFlags features{};
  NTSTATUS status = adapter_->GetStreamEngineInfo(filter_ ? filter_->EndpointIndex() : 0, &features);
  const bool powerFailure = status == STATUS_DEVICE_POWER_FAILURE;
  if (!NT_SUCCESS(status) && !powerFailure) return status;
  const ULONG word = features.effectFeatures;
  const EffectSettingContext context{adapter_->GetDeviceObject(),
                                     filter_ ? filter_->EndpointKey() : 0, filter_ ? filter_->Engine() : nullptr,
                                     word};
  IEffectSetting* effect = nullptr;
  IEffectSetting* array = nullptr;
  auto fail = [&](NTSTATUS made) {
    ReleaseSetting(effect);
    ReleaseSetting(array);
    return made;
  };
  // The filter's list holds its own reference: the property requests reach the settings through it.
  auto list = [&](ULONG id, IEffectSetting* setting) {
    if (!filter_) return STATUS_SUCCESS;
    setting->AddRef();
    const NTSTATUS added = filter_->AddEffectSetting({id, setting});
    // The list refused the setting, so the reference added on its behalf is dropped again.
    if (!NT_SUCCESS(added)) setting->Release();
    return added;
  };
  if (word & (RvEffectMicEffectFlag | RvEffectMicEffect)) {
    NTSTATUS made = CreateEffectSetting(kSettingMicEffect, context, &effect);
    if (NT_SUCCESS(made)) made = list(kSettingMicEffect, effect);
    if (!NT_SUCCESS(made)) return fail(made);
  }
  if (word & (RvEffectMicArray | RvEffectMicArraySecondConfig | RvEffectMicArrayFirstConfig)) {
    // The ring lock serves as the setting's engine lock, because Service calls the setting's
    // Process with that lock held.
    NTSTATUS made = CreateMicArraySetting(context, (word & RvEffectMicArray) == 0, &ringLock_, &array);
    if (NT_SUCCESS(made)) made = list(kSettingMicArray, array);
    if (!NT_SUCCESS(made)) return fail(made);
  }
  AdoptSettings(array, effect);
  ReleaseSetting(effect);
  ReleaseSetting(array);
  return powerFailure ? status : STATUS_SUCCESS;
}

// Puts new settings in place of the current ones and takes a reference to each. A null argument
// leaves that setting empty.
void CPhysCapture::AdoptSettings(IEffectSetting* micArray, IEffectSetting* micEffect) {
  if (micArray) micArray->AddRef();
  if (micEffect) micEffect->AddRef();
  IEffectSetting* oldArray = nullptr;
  IEffectSetting* oldEffect = nullptr;
  {
    // The service DPC uses them under the ring lock: swap there, release outside.
    CSpinLockScope lock(&ringLock_);
    oldArray = micArray_;
    oldEffect = micEffect_;
    micArray_ = micArray;
    micEffect_ = micEffect;
  }
  ReleaseSetting(oldArray);
  ReleaseSetting(oldEffect);
}

// Follows a node's first input, and that node's first input in turn, until it reaches a pin or a
// sum node, and returns the endpoint type found there. A missing node, a dead end or an exhausted
// depth gives kNoEndpointTypeIndex.
ULONG CPhysCapture::PinTypeOf(ULONG nodeId, ULONG depth) {
  if (depth == 0) return kNoEndpointTypeIndex;
  for (ULONG i = 0; i < streamEngine_->GetPinCount(); ++i) {
    ICodecNode* node = nullptr;
    if (!NT_SUCCESS(streamEngine_->GetPin(i, &node)) || !node || node->GetId() != nodeId) continue;
    const ULONG kind = node->GetKind();
    // The walk stops at a sum, which counts as the stereo mix whatever feeds it.
    if (kind == kNodeSum) return kEndpointStereoMix;
    if (kind == kNodeSourcePin || kind == kNodeSinkPin) {
      PVOID pinType = nullptr;
      if (!NT_SUCCESS(node->QueryInterface(IID_IEndpointPinType, &pinType)) || !pinType)
        return kNoEndpointTypeIndex;
      const ULONG type = static_cast<IEndpointPinType*>(pinType)->GetType();
      static_cast<IEndpointPinType*>(pinType)->Release();
      return type;
    }
    // There is room for one id only, so just the first input is asked for.
    ULONG count = 1;
    ULONG first = 0;
    if (node->GetInputCount() == 0 || !NT_SUCCESS(node->GetInputs(&count, &first)) || count == 0)
      return kNoEndpointTypeIndex;
    return PinTypeOf(first, depth - 1);
  }
  return kNoEndpointTypeIndex;
}

// The result counts inputs from one: a microphone behind the third input gives 3, and 0 means none
// was found. Without a mux it is 1, the same value StartClient then takes as the current input, so
// the settings stay in use.
ULONG CPhysCapture::FindMicInput() {
  if (!mux_) return 1;
  PVOID node = nullptr;
  if (!NT_SUCCESS(mux_->QueryInterface(IID_ICodecNode, &node)) || !node) return 0;
  auto* muxNode = static_cast<ICodecNode*>(node);
  ULONG ids[16] = {};
  ULONG count = muxNode->GetInputCount();
  // The count passed on must not exceed the array; inputs after the sixteenth are not searched.
  if (count > 16) count = 16;
  const NTSTATUS status = muxNode->GetInputs(&count, ids);
  muxNode->Release();
  if (!NT_SUCCESS(status)) return 0;
  for (ULONG i = 0; i < count; ++i) {
    const ULONG type = PinTypeOf(ids[i], kPinSearchDepth);
    if (type == kEndpointMic || type == kEndpointFrontMic) return i + 1;
  }
  return 0;
}

// ---- sinks ----

NTSTATUS CPhysCapture::AttachSink(ICaptureSink* sink, PWAVEFORMATEX format) {
  if (!sink || !format) return STATUS_INVALID_PARAMETER;
  CKernelMutexLock setup(setupLock_);
  ULONG slot = kMaxSinks;
  for (ULONG i = 0; i < kMaxSinks && slot == kMaxSinks; ++i) {
    if (!sinks_[i]) slot = i;
  }
  if (slot == kMaxSinks) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = streamEngine_->CheckFormat(format);
  if (!NT_SUCCESS(status)) return status;
  // The control interface is fetched once and kept when the client closes; the destructor releases
  // it.
  if (!control_) {
    status = streamEngine_->QueryInterface(IID_ICyclicStreamControl, reinterpret_cast<PVOID*>(&control_));
    if (!NT_SUCCESS(status)) return status;
  }
  if (client_) {
    // A further sink shares the open client; its format is the one the ring holds.
    sinks_[slot] = sink;
    std::memcpy(format, &format_, PhysStreamFormatBytes(*format));
    return STATUS_SUCCESS;
  }

  std::memset(&format_, 0, sizeof format_);
  std::memcpy(&format_, format, PhysStreamFormatBytes(*format));
  if (format_.Format.nBlockAlign == 0) return STATUS_INVALID_PARAMETER;
  const ULONG ringBytes = CPhysRender::RingBytesFor(format_.Format);
  // The ring is allocated and zeroed before the spin lock is taken, so the lock covers only the
  // change of pointer, size and positions, which must agree with each other.
  auto* ring = static_cast<PBYTE>(ExAllocatePoolWithTag(NonPagedPool, ringBytes, kRingTag));
  if (!ring) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(ring, 0, ringBytes);
  {
    CSpinLockScope lock(&ringLock_);
    ring_ = ring;
    ringBytes_ = ringBytes;
    writePosition_ = playPosition_ = servicedPosition_ = lastAdvance_ = 0;
    period_ = kPeriodStreams;
    masterRate_.SetOwn(format_.Format);
  }
  status = OpenClient();
  if (!NT_SUCCESS(status)) {
    // Without a client the ring goes back and the slot stays empty, so a later attach starts from
    // the beginning.
    FreeRing();
    return status;
  }
  sinks_[slot] = sink;
  SetUpConverters();
  return STATUS_SUCCESS;
}

void CPhysCapture::SetUpConverters() {
  processingFormat_ = ProcessingFormatFor(format_.Format);
  // Data already in the processing format needs no conversion: the settings take it in place.
  const bool in = converterIn_->SetFormats(&format_.Format, &processingFormat_.Format);
  const bool out = converterOut_->SetFormats(&processingFormat_.Format, &format_.Format);
  CSpinLockScope lock(&ringLock_);
  // Both directions are needed, as processed data must return to the ring in the hardware's
  // format. The timer path reads the flag under this lock.
  converting_ = in && out;
}

NTSTATUS CPhysCapture::DetachSink(ICaptureSink* sink) {
  CKernelMutexLock setup(setupLock_);
  ULONG slot = kMaxSinks;
  for (ULONG i = 0; i < kMaxSinks && slot == kMaxSinks; ++i) {
    if (sink && sinks_[i] == sink) slot = i;
  }
  if (slot == kMaxSinks) return STATUS_UNSUCCESSFUL;
  // StopSink takes the set-up lock again, which works because a kernel mutex may be acquired
  // repeatedly by the thread that owns it.
  StopSink(sink);
  {
    // Service walks the slots under this lock, so once the slot is cleared here no delivery to the
    // sink is under way or can begin.
    CSpinLockScope lock(&ringLock_);
    sinks_[slot] = nullptr;
  }
  for (ICaptureSink* left : sinks_) {
    if (left) return STATUS_SUCCESS;
  }
  // Close the client before freeing the ring, since its callbacks write there.
  if (client_) CloseClient();
  FreeRing();
  return STATUS_SUCCESS;
}

NTSTATUS CPhysCapture::NotifyFormatChange(ULONG value) {
  ICaptureSink* attached[kMaxSinks] = {};
  {
    CKernelMutexLock setup(setupLock_);
    if (!running_) return STATUS_SUCCESS;
    std::memcpy(attached, sinks_, sizeof attached);
  }
  // A sink's format change detaches and attaches it again, which takes the set-up lock itself.
  for (ICaptureSink* sink : attached) {
    if (sink) sink->FormatChange(value);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CPhysCapture::StartSink(ICaptureSink* sink) {
  CKernelMutexLock setup(setupLock_);
  for (ULONG i = 0; i < kMaxSinks; ++i) {
    // Each slot has one bit, so slot 2 sets the value 4. The client starts with the first bit set
    // and stops when the last is cleared.
    if (sink && sinks_[i] == sink) runningMask_ |= 1u << i;
  }
  if (!running_ && runningMask_) {
    const NTSTATUS status = StartClient();
    if (!NT_SUCCESS(status)) return status;
    running_ = true;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CPhysCapture::StopSink(ICaptureSink* sink) {
  CKernelMutexLock setup(setupLock_);
  for (ULONG i = 0; i < kMaxSinks; ++i) {
    if (sink && sinks_[i] == sink) runningMask_ &= ~(1u << i);
  }
  if (running_ && !runningMask_) {
    StopClient();
    running_ = false;
  }
  return STATUS_SUCCESS;
}

// ---- the stream-engine client ----

NTSTATUS CPhysCapture::OpenClient() {
  return OpenPhysStreamClient(control_, &ringLock_, &format_.Format, period_,
                              &CPhysCapture::OnStreamEngineFrame, this, client_, registration_);
}

void CPhysCapture::CloseClient() { ClosePhysStreamClient(control_, &ringLock_, client_, registration_); }

void CPhysCapture::FreeRing() { FreePhysStreamBlocks(&ringLock_, kRingTag, ringBytes_, ring_); }

NTSTATUS CPhysCapture::StartClient() {
  {
    CSpinLockScope lock(&ringLock_);
    // Each run begins with an empty ring, so no sound from an earlier run is delivered.
    writePosition_ = playPosition_ = servicedPosition_ = lastAdvance_ = 0;
    if (ring_) std::memset(ring_, 0, ringBytes_);
    currentMuxInput_ = mux_ ? mux_->CachedSelection() : 1;
  }
  if (!client_) return STATUS_UNSUCCESSFUL;
  const NTSTATUS status = control_->Start(registration_, 0, &period_);
  if (!NT_SUCCESS(status)) return status;
  LARGE_INTEGER now{};
  // A due time of zero lets the timer expire at once and then every kTimerPeriodMs. A tick that
  // comes before StartSink has set running_ does nothing.
  KeSetTimerEx(&timer_, now, kTimerPeriodMs, &dpc_);
  CSpinLockScope lock(&ringLock_);
  lastPositionTime_ = KeQueryInterruptTime();
  return STATUS_SUCCESS;
}

void CPhysCapture::StopClient() {
  if (!registration_) return;
  // The timer and its queued DPC are finished before the client stops. The flush needs passive
  // level, so no spin lock may be held here.
  KeCancelTimer(&timer_);
  KeFlushQueuedDpcs();
  control_->Stop(registration_, 0, 0);
}

NTSTATUS CPhysCapture::PowerChange(ULONG deviceState) {
  CKernelMutexLock setup(setupLock_);
  if (deviceState == kPowerD0) {
    if (running_ && suspended_ && control_) {
      if (NT_SUCCESS(OpenClient())) StartClient();
      suspended_ = false;
    }
    return STATUS_SUCCESS;
  }
  // Losing power closes the client but keeps running_, the sinks and the ring. suspended_ records
  // that the return to D0 has to open and start the client again.
  if (running_ && client_) {
    StopClient();
    CloseClient();
    suspended_ = true;
  }
  return STATUS_SUCCESS;
}

// The master's samples can be used when the master is our own client or its format needs no
// conversion to ours.
bool CPhysCapture::MasterDataIsOurs(const StreamClient* master) const {
  return master == client_ || !FormatsNeedConversion(&master->format.Format, &format_.Format);
}

void CPhysCapture::OnStreamEngineFrame(PVOID context, PVOID argument, PVOID) {
  auto* self = static_cast<CPhysCapture*>(context);
  auto* frame = static_cast<StreamEngineFrame*>(argument);
  if (!self->client_ || !frame) return;
  StreamClient* master = frame->client;
  switch (frame->kind) {
    case kFrameMasterChange: {
      CSpinLockScope lock(&self->ringLock_);
      if (master == self->client_ && (frame->value & kMasterChangeFromStop)) {
        // Back from another master: the ring starts over, and nothing already delivered comes again.
        self->writePosition_ = self->playPosition_ = self->servicedPosition_ = self->lastAdvance_ = 0;
      }
      // The value carries the period together with a flag bit, which has to be masked off first.
      const ULONG period = frame->value & ~kMasterChangeFromStop;
      if (master) {
        self->TakeMaster(period, master->format.Format);
      } else {
        self->period_ = period;
      }
      break;
    }
    case kFramePosition:
      if (self->client_->running && master) {
        CSpinLockScope lock(&self->ringLock_);
        const ULONG advance = self->AdvancePosition(frame->value, master->format.Format);
        // Another master's samples are not ours: the ring gets silence for the time that passed.
        if (!self->MasterDataIsOurs(master)) self->SilenceAhead(advance);
      }
      break;
    case kFrameCaptureRegion:
      if (self->client_->running && master && self->MasterDataIsOurs(master)) {
        CSpinLockScope lock(&self->ringLock_);
        self->TakeRegion(static_cast<const BYTE*>(frame->data), frame->count);
      }
      break;
    default: break;
  }
}

// The caller holds the ring lock, as for the three methods that follow.
void CPhysCapture::TakeMaster(ULONG period, const WAVEFORMATEX& master) {
  masterRate_.TakeMaster(format_.Format, master);
  period_ = period;
}

// Moves the play position by the master's progress, expressed in our bytes. With a master at
// 192000 bytes a second and our stream at 96000, 1920 bytes are 10 ms and advance us by 960.
ULONG CPhysCapture::AdvancePosition(ULONG bytes, const WAVEFORMATEX& master) {
  if (!ringBytes_) return 0;
  const ULONG advance =
      master.nAvgBytesPerSec == format_.Format.nAvgBytesPerSec ? bytes : masterRate_.OwnBytes(bytes);
  lastAdvance_ = advance;
  playPosition_ = (playPosition_ + advance) % ringBytes_;
  // Service measures from this moment how much of the advance has gone by.
  lastPositionTime_ = KeQueryInterruptTime();
  return advance;
}

void CPhysCapture::TakeRegion(const BYTE* region, ULONG bytes) {
  // A region as long as the ring or longer is dropped whole and the write position stays where it
  // is.
  if (!ring_ || !region || bytes >= ringBytes_) return;
  CopyIntoRing(ring_, ringBytes_, writePosition_, region, bytes);
  writePosition_ = (writePosition_ + bytes) % ringBytes_;
}

void CPhysCapture::SilenceAhead(ULONG bytes) {
  if (!ring_ || bytes >= ringBytes_) return;
  // Silence running past the end continues at the start. In a ring of 1000 bytes with the write
  // position at 900, 300 bytes clear the last 100 and the first 200, and the position becomes 200.
  const ULONG first = bytes < ringBytes_ - writePosition_ ? bytes : ringBytes_ - writePosition_;
  std::memset(ring_ + writePosition_, 0, first);
  std::memset(ring_, 0, bytes - first);
  writePosition_ = (writePosition_ + bytes) % ringBytes_;
}

// ---- the service ----

void CPhysCapture::OnTimer(PKDPC, PVOID context, PVOID, PVOID) {
  auto* self = static_cast<CPhysCapture*>(context);
  if (self->running_) self->Service();
}

// Runs in the timer's DPC and holds the ring lock to the end, deliveries included. Sinks and
// settings called from here must therefore not wait or take the ring lock.
NTSTATUS CPhysCapture::Service() {
  CSpinLockScope lock(&ringLock_);
  const ULONG blockAlign = format_.Format.nBlockAlign;
  if (!ring_ || !ringBytes_ || !blockAlign) return STATUS_SUCCESS;
  const ULONGLONG now = KeQueryInterruptTime();
  // Interrupt time counts units of 100 ns; the comparison keeps the unsigned difference from
  // wrapping.
  const ULONGLONG since = now > lastPositionTime_ ? now - lastPositionTime_ : 0;
  // Dividing in two steps turns those units into bytes: 50000 units are 5 ms, and at 192000 bytes
  // a second that gives 50 * 192000 / 10000 = 960.
  ULONGLONG elapsed = (since / 1000) * format_.Format.nAvgBytesPerSec / 10000;
  // The last advance is treated as becoming readable evenly over time. With an advance of 1920 and
  // 960 elapsed, the end lies 960 bytes behind the play position; the cap keeps it from ever
  // passing that position.
  if (elapsed > lastAdvance_) elapsed = lastAdvance_;
  const ULONG pending = (lastAdvance_ - ULONG(elapsed)) / blockAlign * blockAlign;
  ULONG end = (playPosition_ + ringBytes_ - pending % ringBytes_) % ringBytes_;

  // The selection as last set: reading it through the node could reach the codec, which waits.
  if (mux_) {
    const ULONG selected = mux_->CachedSelection();
    // What the converters still hold comes from the previous input and must not run into the new
    // one.
    if (selected != currentMuxInput_) {
      currentMuxInput_ = selected;
      converterIn_->Reset();
      converterOut_->Reset();
      ++converterResets_;
    }
  }
  if (ConvertedPath()) {
    // Pieces end on whole groups of the rate stages, counted from the ring's start (which holds whole
    // groups), so that the way back fills every frame of a piece; the rest waits for the next service.
    const ULONG group = blockAlign * GroupFrames();
    const ULONG span = (end + ringBytes_ - servicedPosition_) % ringBytes_;
    // With the hardware at 96000 Hz, processing at 48000 and 4 bytes a frame, a group is 8 bytes,
    // so an end of 1004 moves back to 1000.
    const ULONG aligned = end - end % group;
    // If rounding falls behind what was already serviced, the distance wraps round the ring and
    // exceeds the span. The end then stays at servicedPosition_ and nothing is delivered twice.
    end = (aligned + ringBytes_ - servicedPosition_) % ringBytes_ > span ? servicedPosition_ : aligned;
  }

  struct Piece {
    ULONG start;
    ULONG bytes;
  } pieces[2] = {};
  // A stretch that wraps becomes two contiguous pieces: from 3000 to 500 in a ring of 3840 means
  // 840 bytes at 3000, then 500 at 0. Equal positions give none.
  if (end > servicedPosition_) {
    pieces[0] = {servicedPosition_, end - servicedPosition_};
  } else if (end < servicedPosition_) {
    pieces[0] = {servicedPosition_, ringBytes_ - servicedPosition_};
    pieces[1] = {0, end};
  }
  servicedPosition_ = end;
  for (const Piece& piece : pieces) {
    if (!piece.bytes) continue;
    // The settings run once for each piece, in the ring itself, so every sink receives the same
    // processed data.
    ProcessPiece(ring_ + piece.start, piece.bytes);
    for (ICaptureSink* sink : sinks_) {
      if (sink) sink->DeliverData(ring_ + piece.start, piece.bytes);
    }
  }
  return STATUS_SUCCESS;
}

// These are the conditions under which ProcessPiece goes through the converters; only then does
// the end need rounding to groups.
bool CPhysCapture::ConvertedPath() const {
  return converting_ && currentMuxInput_ == micInput_ && (micArray_ || micEffect_);
}

// Hardware frames for each processing frame: 192000 over 48000 gives 4. Without a higher hardware
// rate it is 1, so the end is only held to whole frames.
ULONG CPhysCapture::GroupFrames() const {
  const ULONG rate = processingFormat_.Format.nSamplesPerSec;
  return rate && format_.Format.nSamplesPerSec > rate ? format_.Format.nSamplesPerSec / rate : 1;
}

void CPhysCapture::ProcessPiece(PBYTE piece, ULONG bytes) {
  const bool onMic = currentMuxInput_ == micInput_;
  if (!onMic || (!micArray_ && !micEffect_)) return;
  const ULONG frames = bytes / format_.Format.nBlockAlign;
  // The array setting comes first, so the microphone effect works on its result.
  auto processInPlace = [&](PVOID data, ULONG count) {
    if (micArray_) micArray_->Process(static_cast<SHORT*>(data), count);
    if (micEffect_) micEffect_->Process(static_cast<SHORT*>(data), count);
  };
  if (!converting_) {
    // The hardware already delivers the processing format.
    if (!FormatsNeedConversion(&format_.Format, &processingFormat_.Format)) processInPlace(piece, frames);
    return;
  }
  const ULONG limit = format_.Format.nSamplesPerSec / 100;
  // At 96000 Hz the limit is 960 frames. A longer piece is left as captured, and Service still
  // delivers it.
  if (frames > limit) {
    DbgPrint("CPhysCapture::Service samps(%d) > 10ms(%d)\n", frames, limit);
    return;
  }
  dsp::FloatControlGuard floatControl;
  ULONG consumed = frames;
  ULONG produced = kWorkFrames;
  converterIn_->Convert(piece, &consumed, work_, &produced);
  if (produced) processInPlace(work_, produced);
  // The way back takes just the frames produced on the way in, and its output is limited to the
  // frames of the piece, so it cannot write beyond it.
  ULONG back = produced;
  ULONG written = frames;
  converterOut_->Convert(work_, &back, piece, &written);
}

// ---- the microphone configuration ----

void CPhysCapture::OnAdapterNotification(PVOID context, PVOID argument, PVOID) {
  auto* self = static_cast<CPhysCapture*>(context);
  const auto* notification = static_cast<const AdapterNotification*>(argument);
  if (!self || !notification || notification->code != kNotifyHeadsetJack ||
      notification->detail != kNotifyHeadsetJackDetail)
    return;
  IEffectSetting* array = nullptr;
  {
    // The reference keeps the setting alive after the lock is dropped. The work below must run
    // without the lock, because Set rebuilds the voice engine and takes this same ring lock to
    // exchange it.
    CSpinLockScope lock(&self->ringLock_);
    array = self->micArray_;
    if (array) array->AddRef();
  }
  if (!array) return;
  // The first configuration cannot beamform; the other cannot cancel noise with two microphones.
  const ULONG id = notification->flag ? kMicSwitchBeamforming : kMicSwitchEnc;
  ULONG value = 0;
  EffectSettingRequest record{id, &value};
  // The switch is cleared only when it is on, which spares a registry write and a rebuild. The
  // record points at value, so the same variable receives the answer and then carries the zero.
  if (NT_SUCCESS(array->Get(&record, sizeof value)) && value != 0) {
    value = 0;
    array->Set(&record, sizeof value);
  }
  array->Release();
}
