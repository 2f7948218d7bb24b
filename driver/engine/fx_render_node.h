// CFxRenderNode: the graph's last node, the consumer of the main mix. It pulls one block of the main mix
// every period and hands it to the render sink that the host made for it; its node operations reach the
// sink.
//
// This is the stand-in used until the render pass exists (fx_render_node_stub.cpp): each period it copies
// the main mix into its own lines and tells the sink a period passed; no effect stage runs and nothing is
// written to an endpoint buffer.
#pragma once

#include "driver/engine/fx_node.h"
#include "driver/engine/fx_unknown.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxEngine;
class CFxMixNode;
class CFxNodeLink;

class CFxRenderNode final : public CFxUnknown,
                            public CFxForwardingInterface<CFxRenderNode, IFxNode>,
                            public CFxForwardingInterface<CFxRenderNode, IFxPull> {
 public:
  static constexpr int kMaxChannels = 8;

  CFxRenderNode() : CFxUnknown(nullptr) {}
  ~CFxRenderNode() override;

  // Makes the work lines and becomes the main mix's consumer. E_OUTOFMEMORY.
  HRESULT Setup(CFxEngine* engine, CFxMixNode* mainMix, ULONG speakerMode, ULONG processingRate,
                ULONG outputRate, ULONG mixChannels);
  // Takes over the host's reference on the sink (null is allowed: periods then find no room).
  void SetSink(IFxNode* sink);
  void SetHighRateLink(CFxNodeLink* link) { highRateLink_ = link; }
  CFxNodeLink* HighRateLink() const { return highRateLink_; }

  // Node interface: 3, 4, 8, 9 and 12 reach the sink; a period (5) renders one block.
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Process() override;
  HRESULT QueryStatus(FxNodeStatus* status) override;
  HRESULT SetWriteLead(ULONG frames) override;
  ULONG QueryRoom(ULONG frames) override;

  // The render-node hand-offs of the engine's setters.
  void SetChannelMap(const LONG* map) {}
  HRESULT ReadLevels(SHORT* levels, ULONG count);
  void SetOption(ULONG value) {}
  void SetVirtualSpeakerChannel(ULONG index, FLOAT azimuth, FLOAT gain) {}
  HRESULT SwitchHeadphoneRoomStage(ULONG enable) { return S_OK; }
  void SetHeadphoneRoom(ULONG room) {}
  void SetSmartVolumeMode(ULONG mode) {}

  ULONG BlockFrames() const { return block_; }
  ULONG OutputChannels() const { return outputChannels_; }
  ULONG Periods() const { return periods_; }
  const float* Line(int channel) const { return lines_[channel]; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  CFxEngine* engine_ = nullptr;
  CFxMixNode* mainMix_ = nullptr;  // not referenced: the main mix holds this node
  IFxNode* sink_ = nullptr;
  CFxNodeLink* highRateLink_ = nullptr;  // held by the high-rate mix
  ULONG mixChannels_ = 0;
  ULONG outputChannels_ = 0;
  ULONG block_ = 0;
  ULONG periods_ = 0;
  float* memory_ = nullptr;
  float* lines_[kMaxChannels] = {};
};
