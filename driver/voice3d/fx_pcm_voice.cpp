/*
 * Plays a PCM stream through a voice node, with an optional send into the environment reverb. Init
 * checks the format, stores it and asks the engine for a slot; UpdateRouting decides on a send and
 * has ChooseMixRate obtain the node, the conversion buffer and the send. While the voice runs,
 * PullPart converts a block and passes its mono mix to the send. Listener and source changes enter
 * through Replan3D, which feeds the environment block and lets PlanConverter set pitch and pan.
 * Changes to the environment block on these paths are made under the listener set's lock, and
 * volumes are kept in the voice so that a new node can receive them again.
 */
#include "driver/voice3d/fx_pcm_voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_environment_node.h"
#include "driver/voice3d/fx_listener_params.h"
#include "driver/voice3d/fx_voice3d_node.h"
#include "driver/voice3d/fx_voice_plan.h"
#include "driver/voice3d/fx_voice_send_node.h"
#include "platform/kernel/interlocked.h"

namespace {

constexpr size_t kPlainFormatBytes = 18;
// Reaches past the 18 bytes of WAVEFORMATEX over the valid-bits field and the channel mask, but
// not over the sub-format.
constexpr size_t kFormatHeadBytes = 24;
constexpr ULONG kDefaultMaxSourceRate = 192000;
// Room for 128 floats, which bounds the mixdown in RenderSend.
constexpr size_t kScratchBytes = 512;

FxVoiceSendMaker g_sendMaker = nullptr;

bool IsExtensible(const WAVEFORMATEXTENSIBLE& format) {
  return format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
}

bool PansOverSpeakers(ULONG speakerMode) {
  return speakerMode == 3 || speakerMode == 5 || speakerMode == 6 || speakerMode == 7 || speakerMode == 19;
}

CFxVoice* MakePcmVoice(CFxEngine* engine, IFxUnknown* outer) { return new CFxPcmVoice(engine, outer); }

}  // namespace

// The maker is shared by the voices of the process; while it is null, ChooseSend gives them no
// send.
void SetFxVoiceSendMaker(FxVoiceSendMaker maker) { g_sendMaker = maker; }

FxVoiceSendMaker GetFxVoiceSendMaker() { return g_sendMaker; }

void FxRegisterVoiceRenderer() {
  SetFxVoiceMaker(MakePcmVoice);
  SetFxVoiceNodeMaker(FxMakeVoice3DNode);
  SetFxVoiceSendMaker(CFxVoiceSendNode::Make);
}

void FxRemoveVoiceRenderer() {
  SetFxVoiceMaker(nullptr);
  SetFxVoiceNodeMaker(nullptr);
  SetFxVoiceSendMaker(nullptr);
}

CFxPcmVoice::CFxPcmVoice(CFxEngine* engine, IFxUnknown* outer)
    : CFxVoice(engine, outer), pull_(*this), state3D_(*this), handler_(engine, &state3D_) {
  // The state is initialised before the listener set can reach it.
  state3D_.Init();
  if (CFxListener3DSet* listeners = FxListeners3D(engine_)) listeners->Add(&state3D_);
}

CFxPcmVoice::~CFxPcmVoice() {
  // Leaves the listener set and the engine first, so neither still lists the voice while it is
  // taken apart. ReleaseOutput must precede ReleaseSource because it detaches the environment
  // block from the send, and the scratch goes last because a running node may still render into
  // it.
  if (CFxListener3DSet* listeners = FxListeners3D(engine_)) listeners->Remove(&state3D_);
  engine_->RemoveVoice(this);
  ReleaseOutput();
  ReleaseSource();
  FxFree(scratch_);
}

void CFxPcmVoice::ReleaseSource() {
  delete env_;
  env_ = nullptr;
}

CFxVoiceEnvParamsEax2* CFxPcmVoice::MakeEnvironmentBlock(HRESULT* hr) {
  // Without a listener in the graph the answer is E_NOTIMPL, and a block made earlier stays as it
  // is.
  IFxListenerBlock* block = engine_->graph.Listener();
  if (!block) {
    *hr = E_NOTIMPL;
    return nullptr;
  }
  // Only the renderer's own listener lists blocks; any other listener block leaves the block unlisted.
  auto* listener = dynamic_cast<CFxListenerParamsEax2*>(block);
  // A block listed on a listener that has gone, or on another one, starts again on the current one.
  if (env_ && env_->Listener() != listener) ReleaseSource();
  if (!env_) {
    env_ = new CFxVoiceEnvParamsEax2(listener);
    if (!env_) {
      *hr = E_OUTOFMEMORY;
      return nullptr;
    }
    // A send that already exists is joined to the new block here; in the opposite order SetUpSend
    // makes the connection.
    if (send_) env_->Attach(send_->VoiceNode());
  }
  *hr = S_OK;
  return env_;
}

HRESULT CFxPcmVoice::UseBasicSource() { return UseSourceAtLeast(kFxModelEax1); }

HRESULT CFxPcmVoice::UseI3dl2Source() { return UseSourceAtLeast(kFxModelI3dl2); }

HRESULT CFxPcmVoice::UseEax2Source() { return UseSourceAtLeast(kFxModelEax2); }

HRESULT CFxPcmVoice::UseSourceAtLeast(ULONG model) {
  HRESULT hr;
  CFxVoiceEnvParamsEax2* block = MakeEnvironmentBlock(&hr);
  // The model is only ever raised: a block already at this model or a higher one keeps its
  // settings. Without a block, `hr` carries the reason.
  if (!block || block->Model() >= model) return hr;
  if (model == kFxModelEax2)
    block->ResetEax2Voice();
  else if (model == kFxModelI3dl2)
    block->ResetModel2();
  else
    block->ResetEax1Voice();
  return hr;
}

HRESULT CFxPcmVoice::UseSourceOfModel(ULONG model) {
  switch (model) {
    case kFxModelEax1:
      return UseBasicSource();
    case kFxModelI3dl2:
    // The global reverb works on the I3DL2 form of the block. A model not listed here makes no
    // block and still counts as success.
    case kFxModelGlobal:
      return UseI3dl2Source();
    case kFxModelEax2:
      return UseEax2Source();
    default:
      return S_OK;
  }
}

HRESULT CFxPcmVoice::NonDelegatingQueryInterface(REFIID iid, void** result) {
  // IFxUnknown is answered through the same base as the node interfaces, so the voice keeps one
  // identity pointer as COM demands.
  if (iid == IID_IFxUnknown || iid == IID_IFxNode || iid == IID_IFxChannelVolume)
    return FxAnswerInterface<IFxMixerVoice>(this, result);
  if (iid == IID_IFxVoiceFormat) return FxAnswerInterface<IFxVoiceFormat>(this, result);
  if (iid == IID_IFxPropertyHandler && is3D) return FxAnswerInterface<IFxPropertyHandler>(this, result);
  *result = nullptr;
  return E_NOINTERFACE;
}

// Nine or more channels would index past the channel map and the node's lines.
bool CFxPcmVoice::FormatAllowed(const WAVEFORMATEX& format) const {
  const WORD bits = format.wBitsPerSample;
  const WORD channels = format.nChannels;
  if (channels < 1 || channels > kFxMaxVoiceChannels) return false;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (format.nSamplesPerSec == 0) return false;
  // The multichannel kind takes exactly 6 or 8 channels at 16 bits or more, while the stereo kind
  // and 3D voices stop at 2 channels.
  if (kind_ == kFxVoiceKindMultichannel) return bits != 8 && (channels == 6 || channels == 8);
  if (kind_ == kFxVoiceKindStereo || is3D) return channels <= 2;
  return true;
}

void CFxPcmVoice::StoreFormat(const WAVEFORMATEX& format, size_t headBytes) {
  // Cleared first, so that fields past `headBytes` read as zero; a plain format therefore ends up
  // with channel mask 0.
  sourceFormat_ = WAVEFORMATEXTENSIBLE{};
  std::memcpy(&sourceFormat_, &format, headBytes);
  sourceRate_ = format.nSamplesPerSec;
}

HRESULT CFxPcmVoice::Init(void** result, IFxPull* source, const WAVEFORMATEX* format, ULONG flags3D,
                          ULONG deferred, ULONGLONG, ULONG, ULONG kind) {
  if (result) *result = nullptr;
  if (!result || !source || !format) return E_INVALIDARG;
  void* stream = nullptr;
  if (FAILED(source->QueryInterface(IID_IFxStreamSource, &stream))) return E_NOINTERFACE;
  stream_ = static_cast<IFxStreamSource*>(stream);
  // The reference from the query is given back at once, so `stream_` is borrowed and the stream
  // must outlive its use by the voice.
  stream_->Release();
  reader_.stream = stream_;
  // FormatAllowed reads `is3D` and `kind_`, so they are set before it is called.
  is3D = flags3D ? 1 : 0;
  deferred_ = deferred;
  kind_ = kind;
  if (!FormatAllowed(*format)) return FX_E_UNSUPPORTED;

  // The 22 extra bytes complete the 40 of WAVEFORMATEXTENSIBLE, so the long copy needs them
  // announced. A format with the extensible tag but a smaller cbSize keeps its tag with mask 0,
  // which the converter treats like a missing mask.
  const bool extensible = format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22;
  StoreFormat(*format, extensible ? sizeof(WAVEFORMATEXTENSIBLE) : kPlainFormatBytes);
  if (!converter_.SetFormat(sourceFormat_, IsExtensible(sourceFormat_))) return FX_E_UNSUPPORTED;

  std::fill(std::begin(volumes_), std::end(volumes_), 0xFFFFu);
  volumesChanged_ = 1;
  playStatus_ = kFxVoiceHalted;
  runState = kFxVoiceNew;
  managerPriority = 0;
  slotUse = 0;
  // 3D voices take the block of a 3D listener model, the others that of the driver's global reverb.
  const ULONG model = engine_->GetEnvironmentMode();
  // The comparison is an exclusive or: the global model with a 2D voice passes, as does EAX 2 with
  // a 3D voice, and the crossed pairs do not. A failure here does not fail Init.
  if (model != 0 && (model == kFxModelGlobal) != (is3D != 0)) UseSourceOfModel(model);

  engine_->AddVoice(this);
  HRESULT hr = engine_->AllocateVoiceSlot(this, 0);
  // Success codes other than S_OK also end here, with `*result` still null.
  if (hr != S_OK) return hr;
  FxAnswerInterface<IFxMixerVoice>(this, result);
  Replan3D();
  return stream_->SetVoice(static_cast<IFxMixerVoice*>(this));
}

ULONG CFxPcmVoice::ChooseSend() const {
  if (kind_ == kFxVoiceKindStereo || !g_sendMaker || !engine_->graph.EnvironmentMix()) return 0;
  // Under voice routing such a voice plays on the high-rate mix, which a send would hold at 44.1 kHz.
  if (!is3D && SourceChannels() == 2 && sourceRate_ > 48000 && engine_->params->voiceRouting) return 0;
  switch (engine_->GetEnvironmentMode()) {
    case kFxModelEax1:
    case kFxModelI3dl2:
    case kFxModelEax2:
      // The three listener models send 3D voices and the global model sends the rest, the same
      // pairing as in Init.
      return is3D;
    case kFxModelGlobal:
      return !is3D;
    default:
      return 0;
  }
}

HRESULT CFxPcmVoice::UpdateRouting(ULONG force) {
  // Decided before ChooseMixRate, which uses it both for the mixing rate and to know whether to
  // build a send.
  envSend_ = ChooseSend();
  speakerMode_ = engine_->activeConfig & 0xFF;
  HRESULT hr = ChooseMixRate(force);
  if (FAILED(hr)) return hr;
  // A node made by ChooseMixRate knows nothing of earlier volumes, so the stored ones are sent
  // again.
  if (channelVolume_) {
    for (ULONG c = 0; c < SourceChannels(); ++c) SetChannelVolume(LONG(c), volumes_[c]);
  } else {
    const LONG pair[2] = {LONG(volumes_[0]), LONG(volumes_[1])};
    SetVolumes(pair);
  }
  if (runState == kFxVoiceRunning) {
    // Run returns at once for a running voice; marking it stopped makes it start the new node and
    // plan the pitch again.
    runState = kFxVoiceStopped;
    Run();
  }
  return S_OK;
}

HRESULT CFxPcmVoice::ChooseMixRate(ULONG force) {
  // Drops the Doppler pitch of the old route; PlanConverter sets it again for a voice with a pan
  // interface.
  converter_.SetStepBase(kFxUnityStep);
  if (runState != kFxVoiceRunning && !force) {
    if ((engine_->deviceRecord.capabilities & kFxSteal2DSlots) ||
        (is3D && (deferred_ || engine_->voiceSlotPolicy))) {
      converter_.ClearFraction();
      // The node waits for Run, the environment block does not: EAX writes made before Play are kept in
      // it and reach the send node when it arrives. Run retries a block that could not be made here.
      if (envSend_) UseSourceOfModel(engine_->GetEnvironmentMode());
      return S_OK;
    }
  }
  // A node already taken goes; the voice gets the one of its new route. Only then, with no pull left to
  // race, does the converter start again on a whole source frame.
  if (node_) ReleaseOutput();
  converter_.ClearFraction();

  // Starts from the source format, so fields not set below, such as the format tag, carry over. A
  // 24-bit source of 3 mapped channels becomes 6 channels at 32 bits with a block align of 24.
  outputFormat_ = sourceFormat_;
  mixingRate_ = FxChooseMixingRate(sourceRate_, is3D || envSend_, ULONG(engine_->params->rateClass));
  // Nodes take 16- or 32-bit formats: 8-bit sources play as 16-bit, 24-bit ones as 32-bit.
  const WORD bits = sourceFormat_.Format.wBitsPerSample <= 16 ? 16 : 32;
  const WORD channels = converter_.OutputChannels();
  outputFormat_.Format.nChannels = channels;
  outputFormat_.Format.nSamplesPerSec = mixingRate_;
  outputFormat_.Format.wBitsPerSample = bits;
  outputFormat_.Format.nBlockAlign = WORD(channels * bits / 8);
  outputFormat_.Format.nAvgBytesPerSec = mixingRate_ * outputFormat_.Format.nBlockAlign;

  // Failing to get the scratch costs the voice its send, not its output.
  if (envSend_ && !AllocScratch()) envSend_ = 0;

  // A copy goes to the engine, so `outputFormat_` stays as computed whatever the call writes to
  // it. The node itself arrives through Connect on `pull_`, which fills `node_`.
  WAVEFORMATEXTENSIBLE nodeFormat = outputFormat_;
  ULONG created = 0;
  HRESULT hr = engine_->CreateVoiceNode(&pull_, &nodeFormat, is3D, &created,
                                        kind_ == kFxVoiceKindMultichannel, kind_ == kFxVoiceKindStereo);
  if (FAILED(hr)) return hr;
  if (created) engine_->ReleaseVoiceSlot(this, created, 1);

  const ULONG maxRate = engine_->maximumRate ? engine_->maximumRate : kDefaultMaxSourceRate;
  converter_.SetRates(sourceRate_, mixingRate_, maxRate);
  // Without a buffer the node would pull nothing but silence, so it is given back.
  if (!converter_.AllocateBuffer(FxConversionBufferFrames(mixingRate_, maxRate))) {
    ReleaseOutput();
    return E_OUTOFMEMORY;
  }
  return envSend_ ? SetUpSend() : S_OK;
}

bool CFxPcmVoice::AllocScratch() {
  // Mono voices and direct stereo ones hand the send their own mono line.
  const bool hasMonoLine = SourceChannels() == 1 || (SourceChannels() == 2 && converter_.DirectLayout());
  // The scratch outlives a change of route and is allocated at most once per voice.
  if (hasMonoLine || scratch_) return true;
  scratch_ = static_cast<float*>(FxAlloc(kScratchBytes));
  if (!scratch_) return false;
  std::memset(scratch_, 0, kScratchBytes);
  return true;
}

HRESULT CFxPcmVoice::SetUpSend() {
  HRESULT hr = UseSourceOfModel(engine_->GetEnvironmentMode());
  if (FAILED(hr)) return hr;
  if (!send_) {
    send_ = g_sendMaker();
    if (!send_) return E_OUTOFMEMORY;
    send_->Reset();
  }
  // The environment runs at 44.1 kHz for 48 kHz voices.
  const ULONG rate = mixingRate_ == 48000 ? 44100 : mixingRate_;
  // The second argument scales 128 by the rate: 44100 gives 128 and 22050 gives 64. If the setup
  // fails, the voice goes on without a send and the routing still counts as successful.
  if (!send_->Setup(rate, rate * 128 / 44100, 1)) {
    send_->Destroy();
    send_ = nullptr;
    envSend_ = 0;
    return S_OK;
  }
  // Hands over the settings the block has gathered while there was no send.
  if (env_) env_->Attach(send_->VoiceNode());
  return engine_->ConnectToEnvironment(send_->PullInterface(), rate);
}

void CFxPcmVoice::RenderSend(float* const* lines, float* mono, ULONG count) {
  if (!send_) return;
  // The property path changes the block under the listener set's lock; the render path never waits for
  // it and takes the changes at a later block instead.
  CFxListener3DSet* listeners = env_ ? FxListeners3D(engine_) : nullptr;
  if (listeners) {
    std::unique_lock<std::recursive_mutex> hold(listeners->Lock(), std::try_to_lock);
    if (hold.owns_lock()) env_->Reapply();
  }
  // The caller's mono line is processed in place; `lines` is not looked at on this path and may be
  // null.
  if (mono) {
    send_->Render(mono, mono, count);
    return;
  }
  // Limits the mixdown to the 128 floats of the scratch, so a longer block sends its first 128
  // frames.
  const ULONG frames = std::min<ULONG>(count, kScratchBytes / sizeof(float));
  // Direct stereo has come in with its own mono line, so two channels here means a mapped voice.
  if (SourceChannels() == 2)
    converter_.MixStereoMean(lines, frames, scratch_);
  else
    FxMixSendMono(lines, SourceChannels(), frames, engine_->outputChannels == 8, scratch_);
  send_->Render(scratch_, scratch_, frames);
}

void CFxPcmVoice::Replan3D() {
  if (!is3D) return;
  CFxListener3DSet* listeners = FxListeners3D(engine_);
  if (!listeners) return;
  std::lock_guard<std::recursive_mutex> hold(listeners->Lock());
  // A Doppler change alone re-sends no gains, but the converter's pitch must follow it.
  bool changed = state3D_.Recompute(*state3D_.listener) || (state3D_.changeMask & kFx3DDoppler);
  if (env_ && FeedEnvironmentBlock()) {
    // The levels only: the render path pushes the send node's gains and filters at its next block.
    env_->ComputeLevels();
    const LONG level = env_->DirectLevel();
    // The level is in hundredths of a decibel: -2000 scales by 0.1, and -10000 or less is silence.
    // Full gain at level 0 gives 65535.5 after rounding up, which the cap takes back to 65535.
    const double scale = level > -10000 ? std::pow(10.0, level / 2000.0) : 0.0;
    state3D_.gain16 = ULONG(std::min(double(state3D_.finalGain) * 65535.0 * scale + 0.5, 65535.0));
    changed = true;
  }
  // A stopped voice needs no plan now, because Run makes one before it starts the node.
  if (changed && runState == kFxVoiceRunning) PlanConverter();
}

bool CFxPcmVoice::FeedEnvironmentBlock() {
  const CFxVoice3DState& s = state3D_;
  // Passes on just the parts the mask marks as changed. Runs under the listener set's lock, taken
  // by Replan3D, and tells whether the levels must be computed again.
  const ULONG mask = s.changeMask;
  if (mask & kFx3DRelativePosition) env_->SetDistance(FLOAT(s.distance));
  if ((mask & kFx3DDistance) && env_->Listener() && s.listener)
    env_->Listener()->SetListenerRolloff(s.listener->applied.rolloffFactor);
  if ((mask & kFx3DAngles) && env_->Model() == kFxModelEax2) {
    // The send pans in the listener's frame: x to the right, z ahead, at half their length.
    const FLOAT half = s.distance == 0.0 ? 0.0f : 0.5f;
    const FLOAT direction[3] = {half * s.sideComponent, 0.0f, half * s.frontComponent};
    env_->SetDirection(direction);
  }
  if ((mask & (kFx3DConeAngle | kFx3DConeAttenuation | kFx3DFinalGain)) && env_->Model() >= kFxModelEax2) {
    const double inside = s.applied.insideConeAngle;
    const double outside = s.applied.outsideConeAngle;
    // The share grows linearly between the two angles: with 60 inside and 180 outside, an angle of
    // 90 gives 30 / 120 = 0.25. Testing the outside angle first keeps equal angles away from the
    // division; at 360, 360 and 360 the share is 0.
    double outsideShare = 0.0;
    if (s.coneAngle >= outside)
      outsideShare = s.coneAngle > inside ? 1.0 : 0.0;
    else if (s.coneAngle > inside)
      outsideShare = (s.coneAngle - inside) / (outside - inside);
    env_->SetConeOutside(FLOAT(outsideShare));
  }
  return (mask & kFx3DFinalGain) || env_->Dirty();
}

void CFxPcmVoice::PlanConverter() {
  // The pan interface comes with the node and for 3D voices only, so the plan has to be made after
  // the node is connected.
  if (!pan_) return;
  const ULONG v0 = volumes_[0];
  const ULONG v1 = volumes_[1];
  const LONG azimuth = state3D_.quantAzimuth;
  const ULONG directGain = state3D_.gain16;
  // Mode 2 leaves position out: no Doppler, no delay, and the two volumes stay separate with full
  // front and rear gain.
  if (state3D_.applied.mode == 2) {
    converter_.SetStepBase(FxClampStepBase(kFxUnityStep, sourceRate_));
    pan_->SetPan(0, 0, 0, 0, v0, v1, 0x10000, 0x10000);
    return;
  }
  converter_.SetStepBase(FxClampStepBase(state3D_.doppler, sourceRate_));
  // Both sides get the louder volume, since the direction is left to the pan. A mono voice has
  // just the first one.
  const ULONG louder = SourceChannels() > 1 ? std::max(v0, v1) : v0;
  const ULONG delay = FxInterauralDelay(mixingRate_, azimuth);
  // A positive azimuth delays the left ear, zero or a negative one the right.
  const ULONG delayLeft = azimuth > 0 ? delay : 0;
  const ULONG delayRight = azimuth > 0 ? 0 : delay;
  ULONG front;
  ULONG rear;
  if (engine_->params->fixedSwitch || PansOverSpeakers(speakerMode_)) {
    // Weight and gain multiply in 64 bits, so the product cannot wrap: 0x8000 times 0xFFFF gives
    // 0x7FFF.
    front = ULONG((ULONGLONG(state3D_.frontWeight) * directGain) >> 16);
    rear = ULONG((ULONGLONG(state3D_.rearWeight) * directGain) >> 16);
  } else {
    // Without panning over speakers, two thirds of the gain goes to the front: 65535 becomes
    // 43690.
    front = 2 * directGain / 3;
    rear = 0;
  }
  pan_->SetPan(azimuth, state3D_.quantElevation, delayLeft, delayRight, louder, louder, front, rear);
  if (env_ && (engine_->GetVoiceFlag() || is3D)) {
    // A 3D voice sends a quarter of the volume, 0xFFFF as 0x3FFF.
    const ULONG shift = is3D ? 2 : 1;
    SendVolumesToEnvironment(louder >> shift, louder >> shift);
  }
}

void CFxPcmVoice::SendVolumesToEnvironment(ULONG left, ULONG right) {
  CFxListener3DSet* listeners = env_ ? FxListeners3D(engine_) : nullptr;
  // Unchanged volumes re-send nothing: every re-send cross-fades the send node's gains once more.
  if (!listeners || (env_->Volumes()[0] == left && env_->Volumes()[1] == right)) return;
  // The mutex has to be recursive: Replan3D already holds it when it gets here through
  // PlanConverter.
  std::lock_guard<std::recursive_mutex> hold(listeners->Lock());
  env_->SetVolumes(left, right);
}

void CFxPcmVoice::ConnectNode(IFxVoice3DNode* node) {
  if (node) {
    // The voice holds its own reference besides those from the two queries. A former node is not
    // released here, so it must have been disconnected first, as ReleaseOutput does.
    node->AddRef();
    void* found = nullptr;
    if (is3D && SUCCEEDED(node->QueryInterface(IID_IFxVoicePan, &found))) pan_ = static_cast<IFxVoicePan*>(found);
    found = nullptr;
    if (SUCCEEDED(node->QueryInterface(IID_IFxChannelVolume, &found)))
      channelVolume_ = static_cast<IFxVoice3DNode*>(found);
    node_ = node;
    return;
  }
  IFxVoice3DNode* old = node_;
  IFxVoicePan* oldPan = pan_;
  IFxVoice3DNode* oldVolume = channelVolume_;
  // The members are cleared before the releases, so nothing that runs during a release finds a
  // node that is going away.
  node_ = nullptr;
  pan_ = nullptr;
  channelVolume_ = nullptr;
  if (oldPan) oldPan->Release();
  if (oldVolume) oldVolume->Release();
  if (old) old->Release();
}

HRESULT CFxPcmVoice::Run() {
  if (runState == kFxVoiceRunning) return S_OK;
  if (!node_) {
    HRESULT hr = engine_->AllocateVoiceSlot(this, 1);
    // A slot granted without a node counts as refused too. A 3D voice records the refusal in its
    // play status; a 2D voice just reports E_FAIL.
    if (hr != S_OK || !node_) {
      if (!is3D) return E_FAIL;
      playStatus_ = kFxVoiceRefused;
      return FAILED(hr) ? hr : FX_E_UNSUPPORTED;
    }
  }
  // Frames held from the previous run must not be heard in this one. Buffer and plan are settled
  // before Start, after which pulls may come.
  converter_.DropHeld();
  PlanConverter();
  InterlockedIncrement(&engine_->voiceBusy);
  node_->Start();
  if (send_) send_->SetPending();
  InterlockedDecrement(&engine_->voiceBusy);
  playStatus_ = kFxVoicePlaying;
  runState = kFxVoiceRunning;
  return S_OK;
}

HRESULT CFxPcmVoice::Stop() {
  if (runState == kFxVoiceStopped) return S_OK;
  InterlockedIncrement(&engine_->voiceBusy);
  if (node_) node_->Stop();
  if (send_) send_->ClearPending();
  InterlockedDecrement(&engine_->voiceBusy);
  playStatus_ = kFxVoiceHalted;
  runState = kFxVoiceStopped;
  return S_OK;
}

void CFxPcmVoice::Suspend() {
  // Unlike Stop, this marks the voice suspended, which GetPosition answers with E_NOTIMPL. The
  // node is kept, and Run can start it again.
  playStatus_ = kFxVoiceSuspended;
  runState = kFxVoiceStopped;
  if (node_) node_->Stop();
  if (send_) send_->ClearPending();
}

void CFxPcmVoice::ReleaseOutput() {
  if (!node_) return;
  // The node is stopped and disconnected before the send and the buffer its pulls use are taken
  // away. The environment block is detached before the send is destroyed but survives, so its
  // settings reach the next send.
  node_->Stop();
  ConnectNode(nullptr);
  engine_->ReleaseVoiceSlot(this, slotUse, 0);
  if (send_) {
    send_->ClearPending();
    if (env_) env_->Attach(nullptr);
    send_->Destroy();
    send_ = nullptr;
  }
  converter_.FreeBuffer();
}

HRESULT CFxPcmVoice::ForwardToNode(ULONG a, ULONG b, ULONG c) {
  if (node_) node_->Forward(a, b, c);
  return S_OK;
}

HRESULT CFxPcmVoice::SetFrequency(ULONG rate) {
  if (rate == sourceRate_) return S_OK;
  sourceRate_ = rate;
  // The converter keeps the rate within what its buffer can serve.
  converter_.SetRates(rate, mixingRate_ ? mixingRate_ : rate,
                      engine_->maximumRate ? engine_->maximumRate : kDefaultMaxSourceRate);
  if (runState == kFxVoiceRunning) PlanConverter();
  return S_OK;
}

HRESULT CFxPcmVoice::SetVolumes(const LONG volumes[2]) {
  if (!volumes) return E_INVALIDARG;
  volumes_[0] = ULONG(volumes[0]);
  volumes_[1] = ULONG(volumes[1]);
  volumesChanged_ = 1;
  // The volumes are already stored, so a voice without a node loses nothing: UpdateRouting sends
  // them again. A 3D voice applies them through its pan.
  if (!node_ || is3D) {
    if (runState == kFxVoiceRunning) PlanConverter();
    return S_OK;
  }
  if (engine_->GetVoiceFlag()) SendVolumesToEnvironment(volumes_[0] / 2, volumes_[1] / 2);
  return node_->SetVolumes(volumes);
}

HRESULT CFxPcmVoice::ForwardChannelVolume(ULONG channel) {
  const ULONG lines = converter_.NodeLinesOf(channel);
  HRESULT hr = S_OK;
  for (ULONG line = 0; line < kFxMaxVoiceChannels; ++line) {
    if (lines & (1u << line)) hr = channelVolume_->SetChannelVolume(LONG(line), volumes_[channel]);
  }
  return hr;
}

HRESULT CFxPcmVoice::SetChannelVolume(LONG index, ULONG volume) {
  // Index -1 addresses the whole range of source channels. The sign is tested before the cast,
  // which would turn a negative index into a huge one.
  if (index != -1 && (index < 0 || ULONG(index) >= SourceChannels())) return E_INVALIDARG;
  if (volume == 0) volume = 1;
  const ULONG first = index == -1 ? 0 : ULONG(index);
  const ULONG last = index == -1 ? SourceChannels() : first + 1;
  for (ULONG c = first; c < last; ++c) volumes_[c] = volume;
  volumesChanged_ = 1;
  if (!is3D) {
    SendVolumesToEnvironment(volumes_[0] >> 1, volumes_[1] >> 1);
    if (!channelVolume_) return S_OK;
    HRESULT hr = S_OK;
    for (ULONG c = first; c < last; ++c) hr = ForwardChannelVolume(c);
    return hr;
  }
  if (runState == kFxVoiceRunning) PlanConverter();
  return S_OK;
}

HRESULT CFxPcmVoice::GetPosition(ULONG* position) {
  if (!position) return E_INVALIDARG;
  *position = 0;
  if (playStatus_ == kFxVoiceSuspended) return E_NOTIMPL;
  ULONG p = 0;
  if (node_) node_->GetPosition(&p);
  // In 64 bits: the 32-bit product would wrap after a few seconds of play.
  const ULONGLONG frames = ULONGLONG(p) * sourceRate_ / 44100;
  // The node counts at 44.1 kHz and the answer is in source bytes: 44100 node frames of a 22050 Hz
  // 16-bit stereo source are 22050 frames of 4 bytes, so 88200.
  const ULONG frameBytes = ULONG(sourceFormat_.Format.wBitsPerSample / 8) * SourceChannels();
  *position = ULONG(frames * frameBytes);
  return S_OK;
}

ULONG CFxPcmVoice::IsConnected() { return node_ ? 1 : 0; }

HRESULT CFxPcmVoice::SetFormat(const WAVEFORMATEX* format) {
  if (!format) return E_INVALIDARG;
  if (runState == kFxVoiceRunning) return FX_E_VOICE_RUNNING;
  if (!FormatAllowed(*format)) return FX_E_UNSUPPORTED;
  // The old node and buffer were made for the old frame size, so they go before the format
  // changes.
  ReleaseOutput();
  StoreFormat(*format, format->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? kFormatHeadBytes : kPlainFormatBytes);
  if (!converter_.SetFormat(sourceFormat_, IsExtensible(sourceFormat_))) return FX_E_UNSUPPORTED;
  // The outcome is not reported: a voice left without a node asks for a slot again in Run.
  engine_->AllocateVoiceSlot(this, 0);
  return S_OK;
}

// Mean volume times gain. Adding 1 gives a silent voice priority 1, and with values up to 0xFFFF
// the result peaks at 0xFFFE0002, within 32 bits.
ULONG CFxPcmVoice::GetPriority() { return ((volumes_[0] + volumes_[1]) >> 1) * state3D_.gain16 + 1; }

HRESULT CFxPcmVoice::PullPart::QueryInterface(REFIID iid, void** result) {
  if (iid == IID_IFxUnknown) return FxAnswerInterface<IFxVoicePull>(this, result);
  *result = nullptr;
  return E_NOINTERFACE;
}

NTSTATUS CFxPcmVoice::PullPart::Pull(void* out, ULONG count) {
  // `out` has two meanings: for a mono voice it is the sample line itself, otherwise an array of
  // line pointers. The conversion comes first because the send is fed from the finished lines.
  if (voice_.SourceChannels() == 1) {
    float* const lines[1] = {static_cast<float*>(out)};
    voice_.converter_.Pull(&voice_.reader_, lines, count);
    voice_.RenderSend(lines, lines[0], count);
  } else {
    float* const* lines = static_cast<float* const*>(out);
    voice_.converter_.Pull(&voice_.reader_, lines, count);
    voice_.RenderSend(lines, nullptr, count);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CFxPcmVoice::PullPart::PullStereo(float* mono, float* left, float* right, ULONG count) {
  voice_.converter_.PullStereo(&voice_.reader_, mono, left, right, count);
  voice_.RenderSend(nullptr, mono, count);
  return STATUS_SUCCESS;
}

NTSTATUS CFxPcmVoice::PullPart::Connect(IFxVoice3DNode* node) {
  voice_.ConnectNode(node);
  return STATUS_SUCCESS;
}
