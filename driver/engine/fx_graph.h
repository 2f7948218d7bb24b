// The engine's processing graph as the engine object drives it: build and teardown, speaker
// configuration, the period entry, the global environment, and the hand-offs of the setters that reach
// into a render-node stage.
//
// This is the stand-in used until the graph's nodes exist (fx_graph_stub.cpp): a build creates no node,
// so there is never a main mix or a render node, and a period only toggles the processing event. The
// graph-change protocol is kept: a teardown raises the counter and waits for the processing event, a
// build lowers it again, and a period does nothing while it is raised.
#pragma once

#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxEngine;

class CFxGraph {
 public:
  explicit CFxGraph(CFxEngine& engine) : engine_(engine) {}
  CFxGraph(const CFxGraph&) = delete;
  CFxGraph& operator=(const CFxGraph&) = delete;

  // Start: forget every node and raise the graph-change counter to 1.
  void Reset();
  HRESULT Build();
  void TearDown();
  // Stores the configuration and rebuilds for its mode.
  HRESULT ApplySpeakerConfig(ULONG speakerConfig);
  // Gives the listener block the engine's global environment record; E_NOTIMPL without a main mix.
  HRESULT ApplyGlobalReverb();
  // Stop: deletes the listener block.
  void ReleaseListener();
  void RunPeriod();

  bool IsBuilt() const { return built_; }
  bool HasRenderNode() const { return false; }
  LONG ChangeCounter() const { return changeCounter_; }

  // Render-node hand-offs; each does nothing without a render node.
  void SetChannelMap(const LONG* map);
  // The render node's level read-out (E_INVALIDARG when count is not its channel count).
  HRESULT ReadLevels(SHORT* levels, ULONG count);
  void SetRenderNodeOption(ULONG value);
  void SetVirtualSpeakerChannel(ULONG index, FLOAT azimuth, FLOAT gain);
  // Switches the headphone room stage on or off; a failure means it could not be made.
  HRESULT SwitchHeadphoneRoomStage(ULONG enable);
  void SetHeadphoneRoom(ULONG room);
  void SetSmartVolumeMode(ULONG mode);

 private:
  CFxEngine& engine_;
  volatile LONG changeCounter_ = 0;
  bool built_ = false;
};
