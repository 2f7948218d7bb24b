// Voice routing and voice slots: which mix a voice's node joins, the 2D and 3D slot tables and the
// policies by which a new voice takes the slot of another.
#include <algorithm>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_environment_node.h"
#include "driver/engine/fx_listener3d.h"
#include "driver/engine/fx_mix_node.h"
#include "driver/engine/fx_voice_splitter.h"

namespace {

// Gate for CreateVoice3DNode: a voice at one of these six rates gets a node. 32000 or 8000, for
// example, is refused there before the maker runs.
bool IsVoiceNodeRate(ULONG rate) {
  return rate == 11025 || rate == 22050 || rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000;
}

// Output channels of a node on the 44.1 kHz voice mix or the environment mix, by speaker mode.
ULONG SpeakerModeChannels(ULONG speakerMode) {
  // Modes not listed, and values not known here, fall back to a stereo pair, so the result is 2,
  // 4, 6 or 8 and never 0.
  switch (speakerMode) {
    case 3:
    case 5:
    case 19:
      return 4;
    case 6:
      return 6;
    case 7:
      return 8;
    default:
      return 2;
  }
}

}  // namespace

// Checks the format, then hands over to the registered maker. No maker, a null format, a width
// other than 16 or 32 bits or an unlisted rate answers FX_E_UNSUPPORTED, with the source left
// untouched.
HRESULT CFxMixNode::CreateVoice3DNode(IFxVoicePull* source, const WAVEFORMATEX* format, ULONG spatial,
                                      ULONG outputChannels) {
  FxVoiceNodeMaker maker = GetFxVoiceNodeMaker();
  if (!maker || !format || (format->wBitsPerSample != 16 && format->wBitsPerSample != 32) ||
      !IsVoiceNodeRate(format->nSamplesPerSec))
    return FX_E_UNSUPPORTED;
  return maker(this, source, format, spatial, outputChannels);
}

// The split route: the splitter becomes the voice's node and feeds a multichannel node and a stereo node.
HRESULT CFxEngine::CreateSplitVoiceNodes(IFxVoicePull* source, const WAVEFORMATEX& format, ULONG channels) {
  CFxMixNode* main = graph.MainMix();
  // A main mix of 7 or more channels leaves the remaining channels to the second matrix mix. That
  // one may be null, which the chain below tests before using it.
  CFxMixNode* multichannel = main->Channels() < 7 ? main : graph.MatrixMix2();
  auto* splitter = new CFxVoiceSplitter(params, nullptr);
  if (!splitter) return E_OUTOFMEMORY;
  // This reference keeps the splitter alive while the nodes are made. Both pull outputs count on
  // the splitter, so a node holding its output keeps the splitter beyond the Release below.
  static_cast<CFxUnknown*>(splitter)->AddRef();
  const bool connected = splitter->Init(source, format.nSamplesPerSec, channels, format.wBitsPerSample,
                                        activeConfig & 0xFF) != 0;
  WAVEFORMATEX rest = format;
  rest.nChannels = WORD(channels);
  WAVEFORMATEX front = format;
  front.nChannels = 2;
  // The tests run in order and stop at the first failure: the splitter's Init, the multichannel
  // mix, then the two nodes. Odd channel counts are rounded up to pairs, so a 5-channel voice asks
  // for 6 outputs.
  const bool made = connected && multichannel &&
                    SUCCEEDED(multichannel->CreateVoice3DNode(splitter->RestPull(), &rest, 0,
                                                              channels + (channels & 1))) &&
                    SUCCEEDED(graph.MatrixMix1()->CreateVoice3DNode(splitter->FrontPull(), &front, 0, 2));
  // Init connects the source as its last step, so there is something to undo only when it
  // succeeded. This must come before the Release, or the source could be left with a pointer to a
  // destroyed splitter.
  if (!made && connected) source->Connect(nullptr);  // the voice lets go of the splitter
  static_cast<CFxUnknown*>(splitter)->Release();
  return made ? S_OK : E_OUTOFMEMORY;
}

// Picks one mix for the voice and has it make the node. The format is both input and output: once
// a node exists it is rewritten to what the node reads, 32 bits and at most the main mix's
// channels. On failure it keeps the caller's values and *created stays 0.
HRESULT CFxEngine::CreateVoiceNode(IFxVoicePull* source, WAVEFORMATEXTENSIBLE* format, ULONG voiceIs3D,
                                   ULONG* created, ULONG splitRequested, ULONG forceHighRate) {
  if (created) *created = 0;
  CFxMixNode* main = graph.MainMix();
  if (!format || !main) return FX_E_UNSUPPORTED;
  const ULONG mixChannels = main->Channels();
  // The routing below works with the clamped count: an 8-channel voice over a 6-channel main mix
  // is routed as 6 channels.
  const ULONG c = std::min<ULONG>(format->Format.nChannels, mixChannels);
  const ULONG rate = format->Format.nSamplesPerSec;
  const bool free2D = !voiceIs3D && voicesInUse2D < capacity2D;
  // The total, 3D voices included, is held against the 2D capacity, so playing 3D voices also use
  // up room for 2D ones.
  const bool freeOverall = voicesInUse < capacity2D;

  auto nodeFormat = [&] {
    format->Format.nChannels = WORD(c);
    format->Format.wBitsPerSample = 32;
    format->Format.nBlockAlign = WORD(c * 4);
    format->Format.nAvgBytesPerSec = rate * c * 4;
    if (created) *created = 1;
  };
  // A failed split ends the call; none of the single-node routes below is tried in its place.
  if (splitRequested && graph.MatrixMix1() && free2D) {
    HRESULT hr = CreateSplitVoiceNodes(source, format->Format, c);
    if (FAILED(hr)) return hr;
    nodeFormat();
    return S_OK;
  }

  CFxMixNode* mix = nullptr;
  // Without the force flag this route takes stereo at 96 kHz or more, with a free 2D slot and
  // voice routing switched on. The flag skips those tests, slot count included, but a 3D voice
  // still never gets here.
  if (graph.HighRateMix() && !voiceIs3D &&
      ((rate >= 96000 && c == 2 && free2D && params->voiceRouting != 0) || forceHighRate)) {
    mix = graph.HighRateMix();
  } else if (freeOverall && free2D && c >= 3) {
    // 3 to 6 channels prefer the second matrix mix and 7 or more the multichannel mix. If the
    // preferred one does not exist, the main mix takes the voice.
    if (c < 7 && graph.MatrixMix2()) {
      mix = graph.MatrixMix2();
    } else if (c > 6 && graph.MultichannelMix()) {
      mix = graph.MultichannelMix();
    } else {
      mix = main;
    }
  } else if (graph.MatrixMix1() && freeOverall && free2D && c <= 2) {
    mix = graph.MatrixMix1();
  } else if (graph.VoiceMix44k() && freeOverall && voiceIs3D && voicesInUse3D < capacity3D) {
    // A 3D voice needs room in its own count as well as in the total. It has no other route, so
    // without this mix it is refused.
    mix = graph.VoiceMix44k();
  }
  if (!mix) return FX_E_UNSUPPORTED;

  ULONG outputs = c;
  const ULONG role = mix->Role();
  // The node's outputs follow the mix it joins: the first matrix mix takes a pair even from a mono
  // voice, and the 44.1 kHz and environment mixes follow the speaker mode. Other mixes keep the
  // voice's channel count.
  if (role == kFxRoleMatrix1) {
    outputs = 2;
  } else if (role == kFxRole44k || role == kFxRoleEnvironment) {
    outputs = SpeakerModeChannels(activeConfig & 0xFF);
    // In speaker mode 7 the table gives 8 outputs, which a 6-channel mix cuts to 6.
    if (mix->Channels() == 6) outputs = std::min<ULONG>(outputs, 6);
  }
  // Nodes write pairs; an odd count (a mono voice on the main mix) still gets its front pair.
  outputs = std::max<ULONG>(2, outputs + (outputs & 1));

  // The maker must see the source's own sample width, so the format is rewritten only after this
  // call succeeds.
  HRESULT hr = mix->CreateVoice3DNode(source, &format->Format, voiceIs3D, outputs);
  if (FAILED(hr)) return hr;
  nodeFormat();
  return S_OK;
}

// Moves a voice's slot use in both directions: a nonzero `add` takes `count` slots, zero gives
// them back. The voice's own use, its table entry and the engine's counts change together here.
HRESULT CFxEngine::ReleaseVoiceSlot(CFxVoice* voice, ULONG count, ULONG add) {
  const ULONG old = voice->slotUse;
  const ULONG now = add ? old + count : (count > old ? 0 : old - count);
  // What really changed, which can be less than asked: giving back 3 from a use of 1 leaves 0 and
  // moves 1. Subtracting the full count would take slots away from other voices.
  const ULONG moved = add ? count : old - now;
  CFxVoice** table = voice->is3D ? slots3D : slots2D;
  const ULONG entries = (voice->is3D ? capacity3D : capacity2D) + 1;
  // The table changes only when the use leaves or reaches zero, so a voice using several slots
  // still has a single entry.
  if (table && old == 0 && now != 0) {
    CFxVoice** empty = std::find(table, table + entries, nullptr);
    if (empty != table + entries) *empty = voice;
  } else if (table && old != 0 && now == 0) {
    std::replace(table, table + entries, voice, static_cast<CFxVoice*>(nullptr));
  }
  voice->slotUse = now;
  ULONG& kindInUse = voice->is3D ? voicesInUse3D : voicesInUse2D;
  if (add) {
    kindInUse += moved;
    voicesInUse += moved;
  } else {
    // The counts are unsigned, so the subtraction is limited to what is there; otherwise it would
    // wrap to a huge value and every later voice would find the engine full.
    kindInUse -= std::min(kindInUse, moved);
    voicesInUse -= std::min(voicesInUse, moved);
  }
  return S_OK;
}

// The playing 3D voice the slot policy gives up for `voice`; false when none may go.
bool CFxEngine::PlayingVictim(CFxVoice* voice, CFxVoice** victim) {
  *victim = nullptr;
  const ULONG entries = capacity3D + 1;
  if (voiceSlotPolicy == 1) {
    // Policy 1 looks for the running voice of lowest weight. `lowest` means nothing until a victim
    // is set; on equal weights the later entry wins.
    ULONG lowest = 0;
    for (ULONG i = 0; i < entries; ++i) {
      CFxVoice* entry = slots3D[i];
      if (!entry || entry == voice || entry->runState != kFxVoiceRunning) continue;
      ULONG weight = entry->GetPriority();
      if (!*victim || weight <= lowest) {
        *victim = entry;
        lowest = weight;
        // No unsigned weight can be lower than 0, so the search can end.
        if (weight == 0) break;
      }
    }
    // In 64 bits: full 16-bit 3D gains put the weights near 2^32, where the margin would wrap.
    return *victim && ULONGLONG(voice->GetPriority()) >= ULONGLONG(lowest) + lowest / 8;
  }
  // Here a larger managerPriority value gives way first, and a lower weight decides between
  // equals. The search starts from the new voice's own values, so an entry with a smaller
  // managerPriority is never picked.
  ULONG priority = voice->managerPriority;
  ULONG weight = voice->GetPriority();
  for (ULONG i = 0; i < entries; ++i) {
    CFxVoice* entry = slots3D[i];
    if (!entry || entry == voice || entry->runState != kFxVoiceRunning) continue;
    ULONG entryWeight = entry->GetPriority();
    // A larger value wins whatever the weight, and the weight bar restarts from that entry. For a
    // voice at 5 with weight 100, an entry at 5 with weight 80 qualifies, then one at 6 with
    // weight 900 replaces it.
    if (entry->managerPriority > priority) {
      *victim = entry;
      priority = entry->managerPriority;
      weight = entryWeight;
    } else if (entry->managerPriority == priority && entryWeight <= weight) {
      *victim = entry;
      weight = entryWeight;
    }
  }
  return *victim != nullptr;
}

HRESULT CFxEngine::AllocateVoiceSlot(CFxVoice* voice, ULONG argument) {
  // Tries to route, frees one voice and tries again. There is no limit on the passes: the loop
  // relies on ReleaseOutput taking the freed voice out of the search, or the same one would be
  // found again.
  for (;;) {
    if (voice->UpdateRouting(argument) == S_OK) return S_OK;
    if (!voice->is3D && !(deviceRecord.capabilities & kFxSteal2DSlots)) return FX_E_UNSUPPORTED;
    CFxVoice** table = voice->is3D ? slots3D : slots2D;
    if (!table) return FX_E_UNSUPPORTED;
    const ULONG entries = (voice->is3D ? capacity3D : capacity2D) + 1;
    // Stopped voices go first, whatever the slot policy, since giving one up interrupts nothing.
    CFxVoice** finished = std::find_if(table, table + entries, [voice](CFxVoice* entry) {
      return entry && entry != voice && entry->runState == kFxVoiceStopped;
    });
    if (finished != table + entries) {
      (*finished)->ReleaseOutput();
      continue;
    }
    if (!voice->is3D) return FX_E_UNSUPPORTED;
    // Policies 0 and 2 never interrupt a playing voice. Only 1 and 3 go on to PlayingVictim, and
    // an unknown policy is an error rather than a refusal.
    if (voiceSlotPolicy == 0 || voiceSlotPolicy == 2) return FX_E_UNSUPPORTED;
    if (voiceSlotPolicy != 1 && voiceSlotPolicy != 3) return E_FAIL;
    CFxVoice* victim = nullptr;
    if (!PlayingVictim(voice, &victim)) return FX_E_UNSUPPORTED;
    // The victim is still running, so it is suspended before its output is taken away.
    victim->Suspend();
    victim->ReleaseOutput();
  }
}

HRESULT CFxEngine::ConnectToEnvironment(IFxPull* sendNode, ULONG rate) {
  CFxMixNode* environment = graph.EnvironmentMix();
  if (!environment) return FX_E_UNSUPPORTED;
  return environment->ConnectProducer(sendNode, rate, 1, 0);
}

bool CFxEngine::Create3DParams(ULONG id) {
  CFxListener3DSet* listeners = FxListeners3D(this);
  if (!listeners || !listeners->Allocate(id, params->gameAudio)) return false;
  last3DParamsId = id;
  return true;
}

bool CFxEngine::Remove3DParams(ULONG id) {
  CFxListener3DSet* listeners = FxListeners3D(this);
  if (!listeners || !listeners->Destroy(id)) return false;
  // When the last listener block goes, the graph returns to the global reverb and the environment
  // is marked as pending.
  if (listeners->AllocatedCount() == 0) {
    graph.ReturnToGlobalReverb();
    pendingEnvironment = 1;
    last3DParamsId = 0;
  }
  return true;
}

ULONG CFxEngine::GetEnvironmentMode() const {
  const IFxListenerBlock* listener = graph.Listener();
  return listener ? listener->Model() : 0;
}
