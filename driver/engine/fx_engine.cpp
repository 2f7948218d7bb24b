/*
 * Turns an engine from a set of parameters into a running mixer and back again. The order is Init
 * for the blocks, Initialize for the capacities and capability bits, then Start, which checks its
 * arguments, fixes the rates, allocates the voice slot tables and builds the graph; Stop undoes
 * the tables and the graph but leaves the voices listed. Voices and stereo modules are made by
 * factory methods that check the wave format first and then share one private maker each. Control
 * values travel through the parameter block, and RunPeriod hands each period to the graph.
 */
#include "driver/engine/fx_engine.h"

#include <algorithm>
#include <cstring>

#include "driver/engine/fx_coefficient_reader.h"
#include "driver/engine/fx_db_gain.h"
#include "driver/engine/fx_listener3d.h"
#include "driver/engine/fx_module.h"
#include "driver/engine/fx_render_node.h"
#include "driver/engine/fx_stereo_module.h"
#include "driver/engine/fx_voice_effect_module.h"
#include "platform/dsp/setup.h"

// Room, reflections and reverb are all at -10000, which in the I3DL2 unit of hundredths of a
// decibel is -100 dB. The reverb is therefore inaudible, and the decay, delay and density values
// only keep the record well formed.
const FxI3dl2ListenerRecord kFxEnvironmentWithoutReverb = {.room = -10000,
                                                           .roomHf = 0,
                                                           .roomRolloffFactor = 0.0f,
                                                           .decayTime = 1.0f,
                                                           .decayHfRatio = 0.5f,
                                                           .reflections = -10000,
                                                           .reflectionsDelay = 0.02f,
                                                           .reverb = -10000,
                                                           .reverbDelay = 0.04f,
                                                           .diffusion = 100.0f,
                                                           .density = 100.0f,
                                                           .hfReference = 5000.0f};

// Expects the bare mode code. Start masks the configuration with 0xFF before asking, so a
// configuration of 0x0113 is tested as 19 and passes.
bool FxIsSpeakerModeCode(ULONG code) { return (code >= 1 && code <= 7) || code == 19 || code == 20; }

bool FxIsOutputRate(ULONG rate) {
  switch (rate) {
    case 8000:
    case 44100:
    case 48000:
    case 88200:
    case 96000:
    case 176400:
    case 192000:
      return true;
    default:
      return false;
  }
}

// The rate families stay apart so that the ratio between mixing and output is a whole number:
// 192000 is mixed at 48000 (4 to 1) and 176400 at 44100 (4 to 1), while 8000 is mixed six times
// faster than it is played. The default branch passes 44100 and 48000 through.
ULONG FxProcessingRateFor(ULONG outputRate) {
  switch (outputRate) {
    case 8000:
    case 96000:
    case 192000:
      return 48000;
    case 88200:
    case 176400:
      return 44100;
    default:
      return outputRate;
  }
}

namespace {

// Zero is accepted because it means no override: SetRates then derives the processing rate from
// the output rate.
bool IsProcessingRateOverride(ULONG rate) { return rate == 0 || rate == 96000 || rate == 192000; }

FxStereoSlot StereoSlotOf(ULONG kind) {
  return kind == kFxStereoInputKind ? FxStereoSlot::kPreEffects : FxStereoSlot::kPostEffects;
}

}  // namespace

CFxEngine::CFxEngine(IFxUnknown* outer)
    : CFxUnknown(outer), graph(*this), globalEnvironment(kFxEnvironmentWithoutReverb) {}

// Stop comes first, while the graph, the parameter block and the voices it touches still exist.
// The voices are then unlinked, not deleted, since the engine's list holds no reference to them.
CFxEngine::~CFxEngine() {
  if (running) Stop();
  while (voiceList) RemoveVoice(voiceList);
  // The slot is emptied before the module is released, so a call to ForgetStereoSource during the
  // release finds null and returns at once.
  for (CFxStereoModule*& module : stereoModules) {
    CFxStereoModule* held = module;
    module = nullptr;
    if (held) {
      held->ForgetEngine();
      static_cast<CFxUnknown*>(held)->Release();
    }
  }
  // The effect module waits for the module event as it goes: before the events go.
  if (moduleInterface) moduleInterface->Release();
  moduleInterface = nullptr;
  delete coefficients;
  delete listeners3D;
  delete events;
  delete params;
}

// A failure returns at once and frees nothing here. The members made so far stay set, or null, and
// the destructor deletes them when CreateFxEngine destroys the engine.
HRESULT CFxEngine::Init(IFxHost* filterHost) {
  host = filterHost;
  params = new CFxParams(this);
  if (!params) return E_OUTOFMEMORY;
  events = new CFxEngineEvent;
  if (!events || !events->Create()) return E_OUTOFMEMORY;
  LoadCoefficients();
  std::memset(identification, 0, sizeof identification);
  deviceRecord = FxDeviceRecord{};
  // These words are zero from construction until this point, so an object that copies them has to
  // be made after Init.
  floatMode = 1;
  reservedMode = 0;
  vectorFlag = 1;
  return S_OK;
}

// The event record is made by Init before this runs. Without the file the engine has no reader and the
// headphone room stage is never made.
HRESULT CFxEngine::LoadCoefficients() {
  coefficients = new CFxCoefficientReader;
  // A reader that could not load its file is dropped, so a non-null pointer means that the
  // coefficients were read.
  if (coefficients && !coefficients->LoadFilterFile(kFxCoefficientFileName)) {
    delete coefficients;
    coefficients = nullptr;
  }
  return S_OK;
}

HRESULT CreateFxEngine(IFxEngine** result, IFxHost* host, IFxUnknown* outer) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  dsp::Init();
  CFxEngine* engine = new CFxEngine(outer);
  if (!engine) return E_OUTOFMEMORY;
  CFxUnknown* own = engine;
  void* temporary = nullptr;
  HRESULT hr = engine->Init(host);
  // The interface is taken twice and the temporary reference is given back below, which leaves the
  // caller's reference in place. The temporary one keeps the engine referenced between the two
  // steps.
  if (SUCCEEDED(hr)) hr = own->QueryInterface(IID_IFxEngine, &temporary);
  if (SUCCEEDED(hr)) hr = own->QueryInterface(IID_IFxEngine, reinterpret_cast<void**>(result));
  if (temporary) static_cast<IFxEngine*>(temporary)->Release();
  if (FAILED(hr)) {
    *result = nullptr;
    delete engine;
    // The code from Init is not passed on: an event that cannot be created makes Init return
    // E_OUTOFMEMORY, but the caller sees E_FAIL.
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CFxEngine::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (!result) return E_INVALIDARG;
  struct Entry {
    const IID& iid;
    IFxUnknown* object;
  };
  // Each interface is a separate base with its own address, so the cast has to be made per entry;
  // handing out the plain object pointer would give callers the wrong method table. IFxUnknown is
  // answered with the IFxEngine base each time, which keeps the identity pointer constant as COM
  // requires. Both auxiliary control identifiers lead to the same interface.
  const Entry map[] = {
      {IID_IFxUnknown, static_cast<IFxEngine*>(this)},
      {IID_IFxEngine, static_cast<IFxEngine*>(this)},
      {IID_IFxVirtualSpeaker, static_cast<IFxVirtualSpeaker*>(this)},
      {IID_IFxEqualizer, static_cast<IFxEqualizer*>(this)},
      {IID_IFxKaraoke, static_cast<IFxKaraoke*>(this)},
      {IID_IFxPl2x, static_cast<IFxPl2x*>(this)},
      {IID_IFxDolbyHeadphone, static_cast<IFxDolbyHeadphone*>(this)},
      {IID_IFxDolbyVirtualSpeaker, static_cast<IFxDolbyVirtualSpeaker*>(this)},
      {IID_IFxNeo, static_cast<IFxNeo*>(this)},
      {IID_IFxBassManagement, static_cast<IFxBassManagement*>(this)},
      {IID_IFxSmartVolume, static_cast<IFxSmartVolume*>(this)},
      {IID_IFxZu, static_cast<IFxZu*>(this)},
      {IID_IFxSfx, static_cast<IFxSfx*>(this)},
      {IID_IFxHeadphoneVirtualizer, static_cast<IFxHeadphoneVirtualizer*>(this)},
      {IID_IFxSpeakerVirtualizer, static_cast<IFxSpeakerVirtualizer*>(this)},
      {IID_IFxMisc, static_cast<IFxMisc*>(this)},
      {IID_IFxSfxEffect, static_cast<IFxSfxEffect*>(this)},
      {IID_IFxAuxControl, static_cast<IFxAuxControl*>(this)},
      {IID_IFxAuxControl2, static_cast<IFxAuxControl*>(this)},
      {IID_IFxGlobalReverb, static_cast<IFxGlobalReverb*>(this)},
      {IID_IFxRenderStream, static_cast<IFxRenderStream*>(this)},
  };
  for (const Entry& entry : map) {
    if (IsEqualGUID(iid, entry.iid)) {
      entry.object->AddRef();
      *result = entry.object;
      return S_OK;
    }
  }
  *result = nullptr;
  return E_NOINTERFACE;
}

HRESULT CFxEngine::NotifyOwner(ULONG code, IFxUnknown* engineObject, IFxNode** sink,
                               const WAVEFORMATEX* format) {
  if (code != 1 && code != 129) return E_NOTIMPL;
  if (!host || !format) return E_FAIL;
  // The host reads the first 24 bytes; the copy keeps the bytes past the 18-byte header zero.
  WAVEFORMATEXTENSIBLE copy{};
  // Only the basic header is copied, whatever the caller's format carries behind it, so the valid
  // bits and the channel mask of an extensible format reach the host as zero.
  std::memcpy(&copy.Format, format, sizeof(WAVEFORMATEX));
  NTSTATUS status = host->CreateRenderSink(code, engineObject, sink, &copy.Format);
  if (status == STATUS_INSUFFICIENT_RESOURCES) return FX_E_UNSUPPORTED;
  return NT_SUCCESS(status) ? S_OK : E_FAIL;
}

// An override of 0 selects the derived rate: (96000, 0) stores a processing rate of 48000, while
// (96000, 96000) mixes at the full 96000. Neither value is checked here; Start and SetSampleRate
// do that before they call.
void CFxEngine::SetRates(ULONG newOutputRate, ULONG newProcessingRate) {
  outputRate = newOutputRate;
  processingRate = newProcessingRate ? newProcessingRate : FxProcessingRateFor(newOutputRate);
}

// Inserts at the head, so a walk meets the newest voice first. The voice must not be in the list
// already: adding the head again would make it its own successor and the walk in Stop would not
// end.
void CFxEngine::AddVoice(CFxVoice* voice) {
  voice->previousVoice = nullptr;
  voice->nextVoice = voiceList;
  if (voiceList) voiceList->previousVoice = voice;
  voiceList = voice;
  ++voiceCount;
}

// A voice without a predecessor that is not the head counts as unlisted. Because both links are
// cleared on removal, a second call for the same voice falls into that case and leaves voiceCount
// alone.
void CFxEngine::RemoveVoice(CFxVoice* voice) {
  if (voice->previousVoice) {
    voice->previousVoice->nextVoice = voice->nextVoice;
  } else if (voiceList == voice) {
    voiceList = voice->nextVoice;
  } else {
    return;  // not in the list
  }
  if (voice->nextVoice) voice->nextVoice->previousVoice = voice->previousVoice;
  // Moves the cursor on before the links are cleared, so that a walk resumed from it neither meets
  // the removed voice nor loses the rest of the list.
  if (voiceCursor == voice) voiceCursor = voice->nextVoice;
  voice->nextVoice = voice->previousVoice = nullptr;
  --voiceCount;
}

// Both pointers are cleared so that a repeated Stop does not free the same memory twice.
void CFxEngine::FreeVoiceTables() {
  FxFree(slots3D);
  FxFree(slots2D);
  slots3D = slots2D = nullptr;
}

// The arguments are checked before anything changes, so a refused call leaves a running engine as
// it was. Valid arguments on a running engine cause a full stop and a fresh start.
HRESULT CFxEngine::Start(ULONG rate, ULONG speakerConfig, ULONG processingRateOverride) {
  if (!FxIsSpeakerModeCode(speakerConfig & 0xFF) || !FxIsOutputRate(rate) ||
      !IsProcessingRateOverride(processingRateOverride))
    return E_INVALIDARG;
  // A second Start without Stop would leak the voice tables and the graph.
  if (running) Stop();
  SetRates(rate, processingRateOverride);

  voiceMixingRate = 44100;
  startedOnce = running = 1;
  deviceRecord.length = sizeof(FxDeviceRecord);
  // Holds the masked bit, so it is either 0 or 0x20. It must be set before the failure paths
  // below, because Stop reads it to decide whether to tear the graph down.
  graphDeferred = deviceRecord.capabilities & kFxNoGraph;

  requestedConfig = activeConfig = speakerConfig;
  params->speakerMode = LONG(speakerConfig & 0xFF);
  overrideConfig = 0;
  voiceSlotPolicy = 1;

  graph.Reset();
  // The use counts go back to zero together with the new, empty slot tables; a count left over
  // from the last run would make slots look taken.
  voicesInUse = voicesInUse2D = voicesInUse3D = 0;
  infoUnlock = 0;
  globalReverbHold = 0;
  streamWord = 1;
  std::fill(std::begin(auxWords), std::end(auxWords), 0);

  capacity2D = deviceRecord.voices2D;
  // The 3D capacity never exceeds the 2D one: a record of 32 2D voices and 64 3D voices gives
  // capacities of 32 and 32.
  capacity3D = std::min(deviceRecord.voices2D, deviceRecord.voices3D);
  // One entry more than the capacity is allocated, so 32 voices take 33 pointers, and a capacity
  // of 0 still asks for one entry rather than an empty block.
  size_t bytes2D = (size_t(capacity2D) + 1) * sizeof(CFxVoice*);
  size_t bytes3D = (size_t(capacity3D) + 1) * sizeof(CFxVoice*);
  slots2D = static_cast<CFxVoice**>(FxAlloc(bytes2D));
  slots3D = static_cast<CFxVoice**>(FxAlloc(bytes3D));
  if (!slots2D || !slots3D) {
    // Frees whichever table was obtained and clears the running flag. Stop also calls the graph's
    // TearDown here, before Build has run, so TearDown has to accept a graph that is not built.
    Stop();
    return E_OUTOFMEMORY;
  }
  std::memset(slots2D, 0, bytes2D);
  std::memset(slots3D, 0, bytes3D);

  if (!graphDeferred) {
    // The graph is built only after the rates, the speaker mode and the cleared slot tables are in
    // place. If it fails, Stop takes all of that down and the graph's own error code goes to the
    // caller.
    HRESULT hr = graph.Build();
    if (FAILED(hr)) {
      Stop();
      return hr;
    }
    // Without a main mix the record stays stored for the next build.
    if (globalReverbOn) graph.ApplyGlobalReverb();
  }
  // An environment change still pending from before the start is dropped here, after the build.
  pendingEnvironment = 0;
  return S_OK;
}

// The graph goes first, so that the rendering structure is gone before the slot tables and voice
// sources it worked with. The running flag is not tested, which lets Start use this method to
// clean up after a partial start.
HRESULT CFxEngine::Stop() {
  if (!graphDeferred) graph.TearDown();
  FreeVoiceTables();
  // The voices stay in the list and only give up their sources. The next link is read after
  // ReleaseSource returns, so that call must leave the voice alive and linked.
  for (CFxVoice* voice = voiceList; voice; voice = voice->nextVoice) voice->ReleaseSource();
  graph.ReleaseListener();
  running = 0;
  return S_OK;
}

// Replaces the whole device record, so capability bits from an earlier call do not survive, and
// kFxNoGraph is cleared with them. The capacities take effect at the next Start, which is also
// where the record's length is filled in.
HRESULT CFxEngine::Initialize(ULONG voices2D, ULONG voices3D, ULONG capabilityA, ULONG capabilityB,
                              ULONG spareWord, ULONG channelCopy, ULONG voiceStealing, ULONG maxRate,
                              ULONG rateClassRate, ULONG mixNodeParameter) {
  deviceRecord = FxDeviceRecord{};
  deviceRecord.voices2D = voices2D;
  deviceRecord.voices3D = voices3D;
  deviceRecord.spareWord = spareWord;
  if (capabilityA) deviceRecord.capabilities |= kFxCapabilityA;
  if (capabilityB) deviceRecord.capabilities |= kFxCapabilityB;
  if (channelCopy) deviceRecord.capabilities |= kFxChannelCopy;
  if (voiceStealing) deviceRecord.capabilities |= kFxSteal2DSlots;
  // The capability bit is already set above; this call also carries the switch into the parameter
  // block's channel-copy record.
  SetChannelCopy(channelCopy);
  maximumRate = maxRate;
  // Without a parameter block, which Init makes, these two values are not kept. A rate of 96000
  // gives class 5 and 192000 gives class 6; others, such as 48000, give 4.
  if (params) {
    params->rateClass = rateClassRate == 96000 ? 5 : rateClassRate == 192000 ? 6 : 4;
    params->mixNodeParameter = LONG(mixNodeParameter);
  }
  return S_OK;
}

// The callers have checked the result pointer and the format. A missing maker and a failed
// allocation both give E_OUTOFMEMORY.
HRESULT CFxEngine::MakeVoice(void** result, IFxPull* source, const WAVEFORMATEX* format, ULONG voiceFlags,
                             ULONG secondFlag, IFxUnknown* outer, ULONG kind) {
  FxVoiceMaker maker = GetFxVoiceMaker();
  CFxVoice* voice = maker ? maker(this, outer) : nullptr;
  if (!voice) return E_OUTOFMEMORY;
  HRESULT hr = voice->Init(result, source, format, voiceFlags, secondFlag, 0, 0, kind);
  if (FAILED(hr)) {
    // Deleted directly rather than released, because a voice whose Init failed has not been handed
    // to a caller.
    delete voice;
    *result = nullptr;  // Init may already have stored the voice
  }
  return hr;
}

HRESULT CFxEngine::CreateVoice(void** result, IFxPull* source, const WAVEFORMATEX* format, ULONG voiceFlags,
                               ULONG secondFlag, IFxUnknown* outer) {
  if (!result || !format) return E_INVALIDARG;
  *result = nullptr;
  WORD bits = format->wBitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return FX_E_UNSUPPORTED;
  // Non-zero flags narrow the choice to one or two channels of 8 or 16 bits: 24-bit stereo is
  // accepted with flags of 0 and refused with any other value. With flags of 0 the channel count
  // is not checked here.
  if (voiceFlags && (format->nChannels < 1 || format->nChannels > 2 || bits > 16)) return FX_E_UNSUPPORTED;
  return MakeVoice(result, source, format, voiceFlags, secondFlag, outer, kFxVoiceKindOther);
}

HRESULT CFxEngine::CreateMultichannelVoice(void** result, IFxPull* source, const WAVEFORMATEX* format,
                                           IFxUnknown* outer) {
  if (!result || !format) return E_INVALIDARG;
  *result = nullptr;
  WORD bits = format->wBitsPerSample;
  // Only 6 or 8 channels are taken, and 8-bit samples, which the other two voice kinds accept, are
  // refused.
  if ((bits != 16 && bits != 24 && bits != 32) || (format->nChannels != 6 && format->nChannels != 8))
    return FX_E_UNSUPPORTED;
  return MakeVoice(result, source, format, 0, 0, outer, kFxVoiceKindMultichannel);
}

HRESULT CFxEngine::CreateStereoVoice(void** result, IFxPull* source, const WAVEFORMATEX* format,
                                     IFxUnknown* outer) {
  if (!result || !format) return E_INVALIDARG;
  *result = nullptr;
  WORD bits = format->wBitsPerSample;
  if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || format->nChannels < 1 || format->nChannels > 2)
    return FX_E_UNSUPPORTED;
  return MakeVoice(result, source, format, 0, 0, outer, kFxVoiceKindStereo);
}

HRESULT CFxEngine::RunPeriod() {
  graph.RunPeriod();
  return S_OK;
}

HRESULT CFxEngine::SetSpeakerConfig(ULONG speakerConfig) { return graph.ApplySpeakerConfig(speakerConfig); }

HRESULT CFxEngine::SetSampleRate(ULONG speakerConfig, ULONG rate) {
  if (!FxIsOutputRate(rate)) return E_INVALIDARG;
  // The comparison has to come before SetRates, which overwrites outputRate. The flag is only
  // raised here, so setting the same rate again does not clear an earlier change.
  if (rate != outputRate) rateChanged = 1;
  // Passing 0 drops any override given to Start: an engine started at 96000 with an override of
  // 96000 goes to a processing rate of 48000 here, even if the output rate stays the same.
  SetRates(rate, 0);
  return graph.ApplySpeakerConfig(speakerConfig);
}

HRESULT CFxEngine::SetChannelLevels(LONG level0, LONG level1, LONG level2, LONG level3, LONG level4,
                                    LONG level5, LONG level6, LONG level7) {
  const LONG levels[kFxChannels] = {level0, level1, level2, level3, level4, level5, level6, level7};
  std::copy(std::begin(levels), std::end(levels), params->channelLevels);
  // Marks all the levels as changed, even those that keep their value, since the old ones are not
  // compared.
  params->channelLevelChangeMask = kFxAllChanged;
  return S_OK;
}

// The entries are all checked before any is stored, so a refused map leaves the current one in
// use. With outputChannels at 6 only six entries are read, and the last two of the stored map keep
// their values. Duplicates are accepted.
HRESULT CFxEngine::SetChannelMap(const LONG* entries) {
  if (!entries) return E_INVALIDARG;
  // The write-out indexes the output buffers with the map: an entry outside them is refused.
  for (ULONG i = 0; i < outputChannels; ++i) {
    if (entries[i] < 0 || entries[i] >= kFxChannels) return E_INVALIDARG;
  }
  std::copy(entries, entries + outputChannels, channelMap);
  graph.SetChannelMap(channelMap);
  return S_OK;
}

HRESULT CFxEngine::Reserved12() { return S_OK; }

HRESULT CFxEngine::SetBassManagement(ULONG enable, ULONG mode) {
  params->bassEnable = LONG(enable);
  // The mode becomes two switches of which at most one is on. An unknown mode leaves both as they
  // were, yet the enable word is still stored and the change still reported.
  switch (mode) {
    case 0:
      params->bassFullRange = 0;
      params->bassLargeKeep = 0;
      break;
    case 1:
      params->bassFullRange = 1;
      params->bassLargeKeep = 0;
      break;
    case 2:
      params->bassFullRange = 0;
      params->bassLargeKeep = 1;
      break;
    default:
      break;
  }
  // The bit is added rather than assigned, so a corner frequency change that the render pass has
  // not yet taken up is not lost.
  params->bassChangeMask |= kFxBassSwitchChanged;
  return S_OK;
}

HRESULT CFxEngine::SetBassCornerFrequency(ULONG hertz) {
  params->bassCornerFrequency = LONG(hertz);
  params->bassChangeMask |= kFxBassCornerChanged;
  return S_OK;
}

HRESULT CFxEngine::Reserved15() { return S_OK; }

// Makes a stereo module of the kind, registered in its engine slot and attached to the render node when
// there is one; a module that fails is destroyed and forgotten.
HRESULT CFxEngine::MakeStereoModule(void** result, IFxPull* source, const WAVEFORMATEX& format, ULONG kind) {
  auto* module = new CFxStereoModule;
  if (!module) return E_OUTOFMEMORY;
  auto* unknown = static_cast<CFxUnknown*>(module);
  // This reference keeps the module alive through Init and the attachment, whatever references are
  // taken and dropped meanwhile. It is given back on both ways out.
  unknown->AddRef();
  IFxNode* node = nullptr;
  HRESULT hr = module->Init(&node, source, this, kind, format);
  if (FAILED(hr)) {
    if (node) node->Release();
    // Init may fail before or after the module enters its slot. The comparison keeps an older
    // module of the same kind in place when the new one never got that far.
    if (stereoModules[kind] == module) ClearStereoSource(kind);
    unknown->Release();
    return hr;
  }
  if (CFxRenderNode* render = graph.RenderNode())
    render->AttachStereoSource(StereoSlotOf(kind), static_cast<IFxNode*>(module));
  *result = node;
  unknown->Release();
  return S_OK;
}

// The old module is released before the new one is referenced, so the caller must hold a reference
// of its own, as MakeStereoModule does.
void CFxEngine::SetStereoSource(ULONG kind, CFxStereoModule* module) {
  ClearStereoSource(kind);
  static_cast<CFxUnknown*>(module)->AddRef();
  stereoModules[kind] = module;
}

// The slot and the render node let go first and the reference is dropped last, so if that release
// destroys the module, neither still points at it.
void CFxEngine::ClearStereoSource(ULONG kind) {
  CFxStereoModule* held = stereoModules[kind];
  if (!held) return;
  ForgetStereoSource(kind);
  // Its callers may hold it past the engine.
  held->ForgetEngine();
  static_cast<CFxUnknown*>(held)->Release();
}

void CFxEngine::ForgetStereoSource(ULONG kind) {
  if (!stereoModules[kind]) return;
  stereoModules[kind] = nullptr;
  // The render node pulls the module without a reference of its own.
  if (CFxRenderNode* render = graph.RenderNode()) render->DetachStereoSource(StereoSlotOf(kind));
}

HRESULT CFxEngine::CreateStereoModule(void** result, IFxPull* source, const WAVEFORMATEX* format) {
  if (!result || !format) return E_INVALIDARG;
  *result = nullptr;
  // The rate need not match the engine's output rate, unlike for the output module, which must run
  // at exactly that rate.
  if (format->wBitsPerSample != 16 || format->nChannels != 2 ||
      (format->nSamplesPerSec != 48000 && format->nSamplesPerSec != 44100))
    return FX_E_UNSUPPORTED;
  return MakeStereoModule(result, source, *format, kFxStereoInputKind);
}

HRESULT CFxEngine::ReadOutputLevels(SHORT* levels, ULONG count) {
  // Without a render node the caller gets silence rather than an error. A null pointer is then
  // accepted only together with a count of 0.
  if (graph.HasRenderNode()) return graph.ReadLevels(levels, count);
  if (!levels && count) return E_INVALIDARG;
  std::fill(levels, levels + count, SHORT(0));
  return S_OK;
}

HRESULT CFxEngine::SetOutputChannels(ULONG count) {
  // The channel count shapes the graph, so it is fixed while the engine runs. Stop leaves the
  // graph alone when its building was deferred, which is why a built graph can still be met below
  // and has to be rebuilt.
  if (running) return E_NOTIMPL;
  if (count == outputChannels) return S_OK;
  // The channel map and the render node hold at most eight channels.
  if (count < 1 || count > ULONG(kFxChannels)) return E_INVALIDARG;
  outputChannels = count;
  if (graph.IsBuilt()) {
    graph.TearDown();
    return graph.Build();
  }
  return S_OK;
}

HRESULT CFxEngine::CreateVoiceEffect(void** result) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  auto* module = new CFxVoiceEffectModule(this);
  if (!module) return E_OUTOFMEMORY;
  return FxAnswerInterface(static_cast<IFxVoiceEffectControl*>(module), result);
}

HRESULT CFxEngine::SetChannelCopy(ULONG enable) {
  if (enable) {
    deviceRecord.capabilities |= kFxChannelCopy;
  } else {
    deviceRecord.capabilities &= ~kFxChannelCopy;
  }
  // Initialize may call this before the parameter block exists; then only the capability bit is
  // kept.
  if (params) {
    FxChannelCopyParam record;
    // The record is read first so that only its enable word changes and the values given through
    // SetChannelCopyParams survive.
    params->ReadChannelCopy(&record, channelCopyReaderBits);
    record.enable = enable;
    params->WriteChannelCopy(&record);
  }
  return S_OK;
}

HRESULT CFxEngine::SetChannelCopyParams(const FxChannelCopyParam* record) {
  if (!record) return E_INVALIDARG;
  // Writes the parameter record alone; the capability bit that SetChannelCopy maintains is not
  // brought into line with the record's enable word.
  params->WriteChannelCopy(record);
  return S_OK;
}

HRESULT CFxEngine::SetRenderNodeOption(ULONG value) {
  renderNodeOption = value;
  graph.SetRenderNodeOption(value);
  return S_OK;
}

HRESULT CFxEngine::SetSampleType(ULONG sampleType) {
  // Stored without a change bit, unlike the bass and channel level settings.
  // CreateOutputStereoModule reads it to decide which sample widths it accepts, so it has to be
  // set before that call.
  params->sampleType = LONG(sampleType);
  return S_OK;
}

HRESULT CFxEngine::EnableLevels(ULONG enable) {
  params->meterEnable = LONG(enable);
  return S_OK;
}

HRESULT CFxEngine::GetLevels(LONG* meters) {
  if (!params->meterEnable) return E_FAIL;
  if (!meters) return E_INVALIDARG;
  // With no render node nothing updates the meters, so they are set to idle first; otherwise the
  // last values of an earlier run would be reported.
  if (!graph.HasRenderNode()) std::fill(std::begin(params->meters), std::end(params->meters), kFxIdleMeter);
  std::copy(std::begin(params->meters), std::end(params->meters), meters);
  return S_OK;
}

HRESULT CFxEngine::SetLfeMute(ULONG enable) {
  params->lfeMute = LONG(enable);
  return S_OK;
}

HRESULT CFxEngine::SetBassManagementBypass(ULONG enable) {
  params->bassManagementBypass = LONG(enable);
  return S_OK;
}

HRESULT CFxEngine::SetChannelProcessors(ULONG enable) {
  if (running) return E_FAIL;
  params->ditherEnable = LONG(enable);
  return S_OK;
}

HRESULT CFxEngine::GetVersionInfo(void* buffer) {
  if (!buffer) return E_INVALIDARG;
  // The buffer must hold the whole version text field, as no size is passed and the full field is
  // copied.
  std::memcpy(buffer, params->versionText, sizeof params->versionText);
  return S_OK;
}

HRESULT CFxEngine::SetOutputBoost(ULONG enable) {
  params->outputBoost = LONG(enable);
  return S_OK;
}

HRESULT CFxEngine::SetSurroundSelect(ULONG value) {
  params->surroundSelect = LONG(value);
  return S_OK;
}

HRESULT CFxEngine::SetSurroundFlags(ULONG flags) {
  params->surroundFlags = LONG(flags);
  return S_OK;
}

HRESULT CFxEngine::SetVoiceRouting(ULONG value) {
  params->voiceRouting = LONG(value);
  return S_OK;
}

HRESULT CFxEngine::SetZuScale(FLOAT scale) { return CFxZuPart::SetScale(scale); }

HRESULT CFxEngine::CreateOutputStereoModule(void** result, IFxPull* source, const WAVEFORMATEX* format) {
  if (!result || !format) return E_INVALIDARG;
  *result = nullptr;
  WORD bits = format->wBitsPerSample;
  if (format->nSamplesPerSec != outputRate || format->nChannels != 2) return FX_E_UNSUPPORTED;
  // Only the widths the post-effects stereo source can mix into the output are taken.
  if (bits != 16 && bits != 24 && bits != 32) return FX_E_UNSUPPORTED;
  // The sample width has to fit the output's sample type: type 0 takes 16 bits only, and types 2
  // and 4 take 24 or 32 bits only. Under any other type, such as 1, each width is refused.
  if (bits == 16 && params->sampleType != 0) return FX_E_UNSUPPORTED;
  if (bits > 23 && params->sampleType != 2 && params->sampleType != 4) return FX_E_UNSUPPORTED;
  return MakeStereoModule(result, source, *format, kFxStereoOutputKind);
}

HRESULT CFxEngine::CreateModule(void** result) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  auto* module = new CFxModule(this);
  if (!module) return E_OUTOFMEMORY;
  static_cast<CFxUnknown*>(module)->AddRef();
  if (const HRESULT hr = module->Init(); FAILED(hr)) {
    static_cast<CFxUnknown*>(module)->Release();
    return hr;
  }
  // The earlier module is released only once the new one has initialised, so a failed call leaves
  // the engine with the module it had. The reference added above passes to the engine and is
  // dropped at the next successful call or in the destructor.
  if (moduleInterface) moduleInterface->Release();
  moduleInterface = static_cast<IFxModuleEaxListener*>(module);  // keeps the creation's reference
  return FxAnswerInterface(static_cast<IFxModuleControl*>(module), result);
}

HRESULT CFxEngine::SetOutputCeiling(LONG levelDb) {
  // The decibel conversion is done once here, so readers of the parameter get a scaled linear
  // gain.
  params->outputCeiling = FxDecibelToGain(levelDb) * 32;
  return S_OK;
}
