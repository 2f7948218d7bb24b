/*
 * Builds, rebuilds and drops the engine's node graph, and renders it block by block. BuildNodes
 * makes the main mix and the render node first, since the rest connect to them, and routes the
 * voices last; ReleaseNodes lets go of the main mix last. changeCounter_ ties building and
 * rendering together: each raise needs one matching decrement, given by Build after Reset or
 * TearDown, or by the method itself when the nodes stay, and RunPeriod renders only at 0. A failed
 * build leaves the counter raised, so nothing renders until a later Build succeeds.
 */
#include "driver/engine/fx_graph.h"

#include "driver/engine/fx_stereo_module.h"

#include "driver/engine/fx_decoder_module.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_mix_node.h"
#include "driver/engine/fx_render_node.h"
#include "platform/kernel/interlocked.h"

namespace {

// The engine's own reference on an object with several interfaces.
CFxUnknown* Own(CFxUnknown* object) { return object; }

WORD SampleBits(LONG sampleType) { return sampleType == 0 ? 16 : sampleType == 1 ? 24 : 32; }

bool IsEnvironmentModel(ULONG model) {
  return model == kFxModelEax1 || model == kFxModelI3dl2 || model == kFxModelGlobal || model == kFxModelEax2;
}

// Sets the processing event on every way out of a period.
class ProcessingScope {
 public:
  explicit ProcessingScope(CFxEngineEvent& events) : events_(events) {
    events_.Clear(CFxEngineEvent::kProcessing);
  }
  // Also runs on the early return in RunPeriod; without it a graph change would go on waiting for
  // a period that has ended.
  ~ProcessingScope() { events_.Set(CFxEngineEvent::kProcessing); }
  ProcessingScope(const ProcessingScope&) = delete;
  ProcessingScope& operator=(const ProcessingScope&) = delete;

 private:
  CFxEngineEvent& events_;
};

}  // namespace

// Only the low byte counts, so a whole configuration can be passed: 0x106 gives 6 channels, as
// mode 6 does.
ULONG FxOutputChannelsForMode(ULONG mode) {
  switch (mode & 0xFF) {
    case 3:
    case 5:
      return 4;
    case 6:
    case 19:
    case 20:
      return 6;
    case 7:
      return 8;
    default:
      return 2;
  }
}

// 512 frames at 192 kHz, 256 at 96 kHz and 128 at 48 kHz all last about 2.67 ms, so a period
// covers the same time at these rates.
ULONG FxPeriodFramesForRate(ULONG outputRate) {
  switch (outputRate) {
    case 176400:
    case 192000:
      return 512;
    case 88200:
    case 96000:
      return 256;
    case 8000:
      return 22;
    default:
      return 128;
  }
}

CFxGraph::~CFxGraph() {
  ReleaseNodes();
  delete listener_;
}

void CFxGraph::Reset() {
  ReleaseNodes();
  built_ = false;
  changeCounter_ = 1;
  environmentRate_ = 44100;
}

void CFxGraph::RaiseAndWait() {
  InterlockedIncrement(&changeCounter_);
  engine_.events->Wait(CFxEngineEvent::kProcessing);
}

// The slot is written only once set-up has succeeded; a failed mix is deleted here, so
// ReleaseNodes finds null and passes over it.
HRESULT CFxGraph::MakeMix(CFxMixNode** slot, ULONG rate, ULONG channels, ULONG role) {
  auto* mix = new CFxMixNode;
  if (!mix) return E_OUTOFMEMORY;
  HRESULT hr = mix->Setup(&engine_, rate, channels, role);
  if (FAILED(hr)) {
    delete mix;
    return hr;
  }
  mix->SetSpeakerMode(engine_.activeConfig);
  *slot = mix;
  return S_OK;
}

HRESULT CFxGraph::MakeDecoder(int instance, CFxMixNode* source, ULONG mixChannels) {
  auto* module = new CFxMatrixDecoderModule;
  if (!module) return E_OUTOFMEMORY;
  Own(module)->AddRef();
  HRESULT hr = module->Setup(&engine_, static_cast<IFxPull*>(source), engine_.activeConfig,
                             engine_.processingRate, mixChannels, ULONG(instance));
  if (SUCCEEDED(hr))
    hr = mainMix_->ConnectProducer(static_cast<IFxPull*>(module), engine_.processingRate, 1, 1);
  // Kept as a bare pointer without a reference of its own, so it is good only as long as the
  // source mix lives.
  if (SUCCEEDED(hr)) decoders_[instance] = module;
  // From here the source mix holds the module.
  Own(module)->Release();
  return hr;
}

HRESULT CFxGraph::BuildEnvironment() {
  HRESULT hr = MakeMix(&environmentMix_, environmentRate_, 2, kFxRoleEnvironment);
  if (FAILED(hr)) return hr;
  const FxEnvironmentMakers* makers = GetFxEnvironmentMakers();
  reverb_ = makers && makers->makeReverb ? makers->makeReverb(&engine_) : nullptr;
  if (!reverb_) return E_OUTOFMEMORY;
  auto* node = new CFxEnvironmentNode;
  if (!node) return E_OUTOFMEMORY;
  Own(node)->AddRef();
  hr = node->Setup(&engine_, reverb_, environmentMix_, mainMix_, environmentRate_);
  if (SUCCEEDED(hr)) environmentNode_ = node;
  Own(node)->Release();
  if (FAILED(hr)) return hr;

  // The listener block outlives a rebuild but the reverb is new each time, so the block is given
  // the new reverb and then its settings again. A global hold wins over the block's own model.
  listener_->InitParams(reverb_);
  ULONG model = listener_->Model();
  if (model == kFxModelGlobal || engine_.globalReverbHold) {
    listener_->SetPresetRecord(engine_.globalEnvironment, engine_.globalReverbHold);
  } else if (model == kFxModelEax1 || model == kFxModelI3dl2 || model == kFxModelEax2) {
    listener_->SetI3dl2Listener(listener_->CurrentI3dl2Listener());
  }
  return S_OK;
}

HRESULT CFxGraph::BuildNodes() {
  const ULONG mode = engine_.activeConfig & 0xFF;
  const ULONG mixChannels = engine_.outputChannels;
  const ULONG processingRate = engine_.processingRate;
  const ULONG outputRate = engine_.outputRate;
  CFxParams& params = *engine_.params;

  HRESULT hr = MakeMix(&mainMix_, processingRate, mixChannels, kFxRoleMain);
  if (FAILED(hr)) return hr;

  auto* render = new CFxRenderNode;
  if (!render) return E_OUTOFMEMORY;
  Own(render)->AddRef();
  hr = render->Setup(&engine_, Own(mainMix_), mode, processingRate, outputRate, mixChannels);
  if (SUCCEEDED(hr)) renderNode_ = render;
  Own(render)->Release();  // the main mix holds it
  if (FAILED(hr)) return hr;

  WORD channels = WORD(FxOutputChannelsForMode(mode));
  WORD bits = SampleBits(params.sampleType);
  // For mode 6 with sampleType 1 this is 24 * 6 / 8 = 18 bytes a frame, which makes 864000 bytes a
  // second at 48 kHz.
  WORD blockAlign = WORD(bits * channels / 8);
  const WAVEFORMATEX format = {WAVE_FORMAT_PCM, channels, outputRate, outputRate * blockAlign,
                               blockAlign,      bits,     0};
  IFxNode* sink = nullptr;
  hr = engine_.NotifyOwner(1, Own(render), &sink, &format);
  if (FAILED(hr)) return hr;
  renderNode_->SetSink(sink);

  if (listener_) {
    hr = BuildEnvironment();
    if (FAILED(hr)) return hr;
  }

  hr = MakeMix(&mix44k_, 44100, mixChannels, kFxRole44k);
  if (SUCCEEDED(hr)) hr = mainMix_->ConnectMixProducer(mix44k_, 44100, 1, 1);
  if (SUCCEEDED(hr)) hr = MakeMix(&matrixMix1_, processingRate, 2, kFxRoleMatrix1);
  if (SUCCEEDED(hr)) hr = MakeDecoder(0, matrixMix1_, mixChannels);
  if (FAILED(hr)) return hr;

  if (mixChannels > 6) {
    hr = MakeMix(&matrixMix2_, processingRate, mixChannels, kFxRoleMatrix2);
    if (SUCCEEDED(hr)) hr = MakeDecoder(1, matrixMix2_, mixChannels);
    if (SUCCEEDED(hr)) hr = MakeMix(&multichannelMix_, processingRate, mixChannels, kFxRoleMultichannel);
    if (SUCCEEDED(hr)) hr = mainMix_->ConnectProducer(multichannelMix_, processingRate, 1, 1);
    if (FAILED(hr)) return hr;
  }

  if ((outputRate == 96000 || outputRate == 192000) && params.voiceRouting) {
    hr = MakeMix(&highRateMix_, outputRate, mixChannels, kFxRoleHighRate);
    if (SUCCEEDED(hr)) hr = CFxNodeLink::CreateOnRenderNode(renderNode_, highRateMix_);
    if (FAILED(hr)) return hr;
  }

  if (engine_.running && engine_.host) engine_.host->NotifySpeakerMode(mode);

  hr = mainMix_->StartChain();
  if (FAILED(hr)) return hr;
  for (CFxMixNode* mix :
       {environmentMix_, mix44k_, matrixMix1_, matrixMix2_, multichannelMix_, highRateMix_}) {
    if (mix) mix->StartChain();
  }

  // The stereo modules belong to the engine and not to the graph, so every build attaches them
  // again and ReleaseNodes detaches them.
  if (engine_.stereoModules[kFxStereoInputKind])
    renderNode_->AttachStereoSource(FxStereoSlot::kPreEffects,
                                    static_cast<IFxNode*>(engine_.stereoModules[kFxStereoInputKind]));
  if (engine_.stereoModules[kFxStereoOutputKind])
    renderNode_->AttachStereoSource(FxStereoSlot::kPostEffects,
                                    static_cast<IFxNode*>(engine_.stereoModules[kFxStereoOutputKind]));
  // Turns milliseconds into output frames: 20 at 48000 gives 960. The product is 64-bit because at
  // 192000 an unsigned 32-bit one would overflow above 22369.
  renderNode_->SetWriteLead(ULONG(ULONGLONG(params.mixNodeParameter) * outputRate / 1000));
  if (listener_) listener_->Apply();
  // Voices come last, after the mixes have been started, and before Build lowers the counter, so
  // no period meets a half-routed graph.
  RouteVoices();
  return S_OK;
}

HRESULT CFxGraph::Build() {
  HRESULT hr = BuildNodes();
  if (FAILED(hr)) {
    ReleaseNodes();
    return hr;
  }
  // Opens the graph to the period, so it must follow everything that can fail. A call without an
  // earlier raise would give -1, which RunPeriod also treats as closed.
  InterlockedDecrement(&changeCounter_);
  built_ = true;
  return S_OK;
}

// Works on a half-built graph and can be repeated, as null members are passed over. When a graph
// has been in use, the period must be shut out and the voices detached beforehand.
void CFxGraph::ReleaseNodes() {
  auto drop = [](CFxMixNode*& mix) {
    if (!mix) return;
    mix->StopChain();
    Own(mix)->Release();
    mix = nullptr;
  };
  drop(environmentMix_);
  // The environment mix held this node, so the pointer must not be used once the mix is dropped.
  // The reverb goes only after the node that was set up with it.
  environmentNode_ = nullptr;
  if (reverb_) {
    reverb_->Free();
    delete reverb_;
    reverb_ = nullptr;
  }
  drop(mix44k_);
  drop(matrixMix1_);
  drop(matrixMix2_);
  decoders_[0] = decoders_[1] = nullptr;
  drop(multichannelMix_);
  if (renderNode_) {
    renderNode_->SetHighRateLink(nullptr);
    // A stereo module holds the render node as its consumer until it lets it go.
    renderNode_->DetachStereoSource(FxStereoSlot::kPreEffects);
    renderNode_->DetachStereoSource(FxStereoSlot::kPostEffects);
  }
  drop(highRateMix_);
  drop(mainMix_);
  renderNode_ = nullptr;
}

// Every voice gives up its node (and slot) before the mixes go.
void CFxGraph::DetachVoices() {
  for (CFxVoice* voice = engine_.voiceList; voice; voice = voice->nextVoice) voice->ReleaseOutput();
}

// Every voice takes a slot and a node on the new graph; a running one plays on.
void CFxGraph::RouteVoices() {
  for (CFxVoice* voice = engine_.voiceList; voice; voice = voice->nextVoice) engine_.AllocateVoiceSlot(voice, 0);
}

void CFxGraph::TearDown() {
  // After Reset, a teardown or a failed build the counter is already raised; raising it again
  // would leave it at 1 after the next Build, and the period would stay shut out.
  if (!built_) return;
  RaiseAndWait();
  DetachVoices();
  ReleaseNodes();
  built_ = false;
}

HRESULT CFxGraph::RebuildAs(ULONG effectiveConfig) {
  ULONG mode = effectiveConfig & 0xFF;
  // Checked before the teardown, so a bad mode leaves the running graph alone.
  if (!FxIsSpeakerModeCode(mode)) return E_INVALIDARG;
  TearDown();
  engine_.activeConfig = effectiveConfig;
  engine_.params->speakerMode = LONG(mode);
  if (engine_.running && engine_.host && engine_.host->NotifySpeakerMode(mode) != STATUS_SUCCESS)
    return E_FAIL;
  return Build();
}

HRESULT CFxGraph::ApplySpeakerConfig(ULONG speakerConfig) {
  ULONG oldRequest = engine_.requestedConfig;
  auto effective = [this](ULONG request) {
    // A non-zero override wins, though the request is stored all the same and counts once the
    // override is zero.
    return engine_.overrideConfig ? engine_.overrideConfig : request;
  };
  engine_.requestedConfig = speakerConfig;

  if (!engine_.running) {
    ULONG config = effective(speakerConfig);
    if (!FxIsSpeakerModeCode(config & 0xFF)) {
      engine_.requestedConfig = oldRequest;
      return E_INVALIDARG;
    }
    engine_.activeConfig = config;
    engine_.params->speakerMode = LONG(config & 0xFF);
    return S_OK;
  }

  if (SUCCEEDED(RebuildAs(effective(speakerConfig)))) return S_OK;
  // A 5.1 layout that cannot be had becomes quad with the same geometry.
  if ((speakerConfig & 0xFF) == 6) {
    // Only the low byte changes: 0x1406 becomes 0x1403.
    engine_.requestedConfig = (speakerConfig & ~0xFFu) | 3;
    if (SUCCEEDED(RebuildAs(effective(engine_.requestedConfig)))) return S_OK;
  }
  engine_.requestedConfig = oldRequest;
  // S_OK here means that the earlier layout runs again, not that the new one was taken;
  // requestedConfig shows which.
  return RebuildAs(effective(oldRequest));
}

// Unlike RebuildAs, this tells the host even when the engine is not running, and a refusal comes
// back as the host's own status with the graph left down.
HRESULT CFxGraph::RebuildForSpeakerMode() {
  ULONG config = engine_.overrideConfig ? engine_.overrideConfig : engine_.requestedConfig;
  ULONG mode = config & 0xFF;
  if (!FxIsSpeakerModeCode(mode)) return E_INVALIDARG;
  TearDown();
  engine_.activeConfig = config;
  engine_.params->speakerMode = LONG(mode);
  if (engine_.host) {
    NTSTATUS status = engine_.host->NotifySpeakerMode(mode);
    if (status != STATUS_SUCCESS) return HRESULT(status);
  }
  return Build();
}

HRESULT CFxGraph::SetEnvironmentModel(ULONG model) {
  if (!mainMix_ || !IsEnvironmentModel(model)) return E_NOTIMPL;
  bool fresh = listener_ == nullptr;
  if (fresh) {
    const FxEnvironmentMakers* makers = GetFxEnvironmentMakers();
    // Made before the teardown, so a failure leaves the present graph running.
    IFxListenerBlock* listener = makers && makers->makeListener ? makers->makeListener(&engine_) : nullptr;
    if (!listener) return E_OUTOFMEMORY;
    TearDown();
    listener_ = listener;
  } else {
    // An existing block needs no new nodes: the voices step off and on again around the model
    // change, while the period is shut out.
    RaiseAndWait();
    DetachVoices();
  }
  listener_->SetModel(model);
  if (fresh) return Build();
  RouteVoices();
  InterlockedDecrement(&changeCounter_);
  return S_OK;
}

HRESULT CFxGraph::UseEax1Environment() {
  if (!mainMix_) return E_NOTIMPL;
  if (listener_ && (listener_->Model() == kFxModelEax1 || engine_.globalReverbHold)) return S_OK;
  HRESULT hr = SetEnvironmentModel(kFxModelEax1);
  if (SUCCEEDED(hr)) {
    // The defaults sound at once, not only after the application's first listener write.
    listener_->ResetEax1();
    listener_->Apply();
  }
  return hr;
}

HRESULT CFxGraph::UseEax2Environment() {
  if (!mainMix_) return E_NOTIMPL;
  if (listener_ && (listener_->Model() == kFxModelEax2 || engine_.globalReverbHold)) return S_OK;
  HRESULT hr = SetEnvironmentModel(kFxModelEax2);
  if (SUCCEEDED(hr)) {
    // The defaults sound at once, not only after the application's first listener write.
    listener_->ResetEax2();
    listener_->Apply();
  }
  return hr;
}

HRESULT CFxGraph::ApplyGlobalReverb() {
  if (!mainMix_) return E_NOTIMPL;
  if (!listener_) {
    HRESULT hr = SetEnvironmentModel(kFxModelGlobal);
    if (FAILED(hr)) return hr;
    listener_->ResetModel4();
  }
  listener_->SetPresetRecord(engine_.globalEnvironment, engine_.globalReverbHold);
  return S_OK;
}

void CFxGraph::ReturnToGlobalReverb() {
  if (!mainMix_) return;
  if (listener_) {
    listener_->SetModel(kFxModelGlobal);
    listener_->SetPresetRecord(engine_.globalEnvironment, engine_.globalReverbHold);
  }
  RaiseAndWait();
  DetachVoices();
  RouteVoices();
  InterlockedDecrement(&changeCounter_);
}

void CFxGraph::ReleaseListener() {
  delete listener_;
  // The graph must be down by now, as ConfigurePeriod uses the block whenever there is an
  // environment mix.
  listener_ = nullptr;
}

void CFxGraph::ConfigurePeriod() {
  const ULONG a = mainMix_->GetFrames44k(128);
  const ULONG b = mainMix_->GetFrames48k(128);
  if (mix44k_) mix44k_->RunPeriod(kFxMixClear | kFxMixAll, a);
  // Frame counts must match each node's rate: the matrix and multichannel mixes run at the
  // processing rate, the environment mix at 44100.
  const ULONG matrixFrames = engine_.processingRate == 44100 ? a : b;
  for (CFxMixNode* mix : {matrixMix1_, matrixMix2_, multichannelMix_}) {
    if (mix) mix->RunPeriod(kFxMixClear | kFxMixClosing, matrixFrames);
  }
  if (highRateMix_) highRateMix_->RunPeriod(kFxMixClear | kFxMixClosing, 128);
  // Opened but not closed, so the environment chain can still add to it; the closing run at the
  // end does not clear, which would lose that sound.
  mainMix_->RunPeriod(kFxMixClear | kFxMixOpening, 128);
  if (environmentMix_) {
    if (listener_->Model() == kFxModelGlobal) {
      listener_->Apply();
    } else if (engine_.pendingEnvironment && engine_.globalReverbOn) {
      listener_->SetModel(kFxModelGlobal);
      listener_->SetPresetRecord(engine_.globalEnvironment, engine_.globalReverbHold);
      listener_->Apply();
      engine_.pendingEnvironment = 0;
    }
    environmentMix_->RunPeriod(kFxMixClear | kFxMixClosing, a);
  }
  mainMix_->RunPeriod(kFxMixClosing, 128);
}

void CFxGraph::RunPeriod() {
  ProcessingScope scope(*engine_.events);
  // Exchanging 0 for 0 is an atomic read. It must follow the clearing of the event: a change is
  // then either seen here or finds the event cleared and waits.
  if (InterlockedCompareExchange(&changeCounter_, 0, 0) != 0 || !mainMix_) return;
  const ULONG frames = FxPeriodFramesForRate(engine_.outputRate);
  while (mainMix_->Service(frames)) ConfigurePeriod();
}

void CFxGraph::SetChannelMap(const LONG* map) {
  // With no render node the value is dropped, not kept for the next build.
  if (renderNode_) renderNode_->SetChannelMap(map);
}

HRESULT CFxGraph::ReadLevels(SHORT* levels, ULONG count) {
  return renderNode_ ? renderNode_->ReadLevels(levels, count) : E_INVALIDARG;
}

void CFxGraph::SetRenderNodeOption(ULONG value) {
  if (renderNode_) renderNode_->SetOption(value);
}

void CFxGraph::SetVirtualSpeakerChannel(ULONG index, FLOAT azimuth, FLOAT gain) {
  if (renderNode_) renderNode_->SetVirtualSpeakerChannel(index, azimuth, gain);
}

HRESULT CFxGraph::SwitchHeadphoneRoomStage(ULONG enable) {
  // Without a render node there is nothing that could fail, hence S_OK, whereas ReadLevels has no
  // levels to give and reports an error.
  return renderNode_ ? renderNode_->SwitchHeadphoneRoomStage(enable) : S_OK;
}

void CFxGraph::SetHeadphoneRoom(ULONG room) {
  if (renderNode_) renderNode_->SetHeadphoneRoom(room);
}

void CFxGraph::SetSmartVolumeMode(ULONG mode) {
  if (renderNode_) renderNode_->SetSmartVolumeMode(mode);
}
