// Stand-in graph: no node is ever made (see fx_graph.h).
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_graph.h"
#include "platform/kernel/interlocked.h"

void CFxGraph::Reset() {
  built_ = false;
  changeCounter_ = 1;
}

// With no nodes to make, building cannot fail; it only marks the graph as built and gives back one
// raise of the counter.
HRESULT CFxGraph::Build() {
  built_ = true;
  InterlockedDecrement(&changeCounter_);
  return S_OK;
}

void CFxGraph::TearDown() {
  InterlockedIncrement(&changeCounter_);
  // The counter goes up first; the wait is passed over while the engine has no event object.
  if (engine_.events) engine_.events->Wait(CFxEngineEvent::kProcessing);
  built_ = false;
}

HRESULT CFxGraph::ApplySpeakerConfig(ULONG speakerConfig) {
  ULONG oldRequest = engine_.requestedConfig;
  engine_.requestedConfig = speakerConfig;
  ULONG effective = engine_.overrideConfig ? engine_.overrideConfig : speakerConfig;
  // An unusable mode drops the request and the previous one is built again, with S_OK as the
  // result; a non-zero override takes precedence in both cases.
  if (!FxIsSpeakerModeCode(effective & 0xFF)) {
    engine_.requestedConfig = oldRequest;
    effective = engine_.overrideConfig ? engine_.overrideConfig : oldRequest;
  }
  TearDown();
  engine_.activeConfig = effective;
  engine_.params->speakerMode = LONG(effective & 0xFF);
  return Build();
}

HRESULT CFxGraph::ApplyGlobalReverb() { return E_NOTIMPL; }

void CFxGraph::ReleaseListener() {}

void CFxGraph::RunPeriod() {
  // Clearing and then setting the event leaves it set, so a waiting TearDown gets through.
  engine_.events->Clear(CFxEngineEvent::kProcessing);
  // With the counter raised a graph change is under way; without a main mix there is nothing to render.
  engine_.events->Set(CFxEngineEvent::kProcessing);
}

void CFxGraph::SetChannelMap(const LONG*) {}

// No render node ever exists here, so there are no levels to read.
HRESULT CFxGraph::ReadLevels(SHORT*, ULONG) { return E_INVALIDARG; }

void CFxGraph::SetRenderNodeOption(ULONG) {}

void CFxGraph::SetVirtualSpeakerChannel(ULONG, FLOAT, FLOAT) {}

HRESULT CFxGraph::SwitchHeadphoneRoomStage(ULONG) { return S_OK; }

void CFxGraph::SetHeadphoneRoom(ULONG) {}

void CFxGraph::SetSmartVolumeMode(ULONG) {}
