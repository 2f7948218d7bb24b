// The engine's processing graph: its nodes, their construction and teardown for the speaker mode and
// rates, the environment chain, and the period entry.
//
//   voices -> 44.1 kHz voice mix (role 1) -------------------------------+
//   voices -> matrix mix 1 (role 2) -> decoder module 0 ------------------+
//   voices -> matrix mix 2 (role 3) -> decoder module 1 (mixes over 6 ch) +-> main mix (role 0) -> render
//   voices -> multichannel mix (role 4) (mixes over 6 channels) ----------+          node -> render sink
//   sends  -> environment mix (role 6) -> environment reverb node --------+             ^
//   voices -> high-rate mix (role 5, 96 and 192 kHz output) ------------------------------+
//
// Graph changes run on the caller's thread and exclude the period by the graph-change counter and the
// processing event: a change raises the counter first, then waits for the event, which the period clears
// while it renders; a period that finds the counter raised does nothing. The counter stays raised while
// there is no graph, so it is 0 exactly while a built graph may render. A graph exists only while the
// engine runs; a speaker change while it is stopped only stores the configuration for the next Start.
#pragma once

#include "driver/engine/fx_environment_node.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxEngine;
class CFxMatrixDecoderModule;
class CFxMixNode;
class CFxRenderNode;

// Output channels of a speaker mode: 3 and 5 give 4; 6, 19 and 20 give 6; 7 gives 8; any other 2.
ULONG FxOutputChannelsForMode(ULONG mode);
// Output frames of one engine period: 512 at 176.4 and 192 kHz, 256 at 88.2 and 96 kHz, 22 at 8 kHz
// (the rate stage gives 21 or 22), else 128.
ULONG FxPeriodFramesForRate(ULONG outputRate);

class CFxGraph {
 public:
  explicit CFxGraph(CFxEngine& engine) : engine_(engine) {}
  ~CFxGraph();
  CFxGraph(const CFxGraph&) = delete;
  CFxGraph& operator=(const CFxGraph&) = delete;

  // Start: forgets every node, raises the graph-change counter to 1 and takes the environment rate.
  void Reset();
  // Builds the graph for the engine's mode and rates; E_OUTOFMEMORY or the failing set-up's code, with
  // nothing left built.
  HRESULT Build();
  // Raises the counter, waits for the period to finish and releases every node (nothing without a graph).
  void TearDown();
  // Stores the configuration and rebuilds for its mode: a 5.1 request that cannot be built falls back to
  // quad with the same geometry; another failure goes back to the previous request.
  HRESULT ApplySpeakerConfig(ULONG speakerConfig);
  // Rebuilds for the effective mode (E_INVALIDARG when it is none), after telling the host.
  HRESULT RebuildForSpeakerMode();
  // Environment model 1 (EAX 1.0), 2 or 4 (I3DL2 form) or 8 (EAX 2.0): the first one makes the listener
  // block and rebuilds with the environment chain. E_NOTIMPL without a graph or for another model,
  // E_OUTOFMEMORY when no listener block can be had.
  HRESULT SetEnvironmentModel(ULONG model);
  HRESULT UseEax1Environment();
  HRESULT UseEax2Environment();
  // Gives the listener block the engine's global environment record (making one for model 4 first);
  // E_NOTIMPL without a main mix.
  HRESULT ApplyGlobalReverb();
  // The last 3D listener went: the listener block takes the global record at model 4 and every voice its
  // slot and node again, off the render period.
  void ReturnToGlobalReverb();
  // Stop: deletes the listener block.
  void ReleaseListener();
  // The period entry: renders blocks while the sink has room and holds less than the latency target.
  void RunPeriod();

  bool IsBuilt() const { return built_; }
  bool HasRenderNode() const { return renderNode_ != nullptr; }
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

  // Graph members, null when absent.
  CFxMixNode* MainMix() const { return mainMix_; }
  CFxMixNode* VoiceMix44k() const { return mix44k_; }
  CFxMixNode* MatrixMix1() const { return matrixMix1_; }
  CFxMixNode* MatrixMix2() const { return matrixMix2_; }
  CFxMixNode* MultichannelMix() const { return multichannelMix_; }
  CFxMixNode* HighRateMix() const { return highRateMix_; }
  CFxMixNode* EnvironmentMix() const { return environmentMix_; }
  CFxEnvironmentNode* EnvironmentNode() const { return environmentNode_; }
  CFxMatrixDecoderModule* Decoder(int instance) const { return decoders_[instance]; }
  CFxRenderNode* RenderNode() const { return renderNode_; }
  IFxListenerBlock* Listener() const { return listener_; }
  ULONG EnvironmentRate() const { return environmentRate_; }

 private:
  HRESULT MakeMix(CFxMixNode** mix, ULONG rate, ULONG channels, ULONG role);
  void DetachVoices();
  void RouteVoices();
  HRESULT MakeDecoder(int instance, CFxMixNode* source, ULONG mixChannels);
  HRESULT BuildEnvironment();
  HRESULT BuildNodes();
  HRESULT RebuildAs(ULONG effectiveConfig);
  void ReleaseNodes();
  void ConfigurePeriod();
  void RaiseAndWait();

  CFxEngine& engine_;
  volatile LONG changeCounter_ = 0;
  bool built_ = false;
  ULONG environmentRate_ = 44100;

  CFxMixNode* mainMix_ = nullptr;
  CFxMixNode* mix44k_ = nullptr;
  CFxMixNode* matrixMix1_ = nullptr;
  CFxMixNode* matrixMix2_ = nullptr;
  CFxMixNode* multichannelMix_ = nullptr;
  CFxMixNode* highRateMix_ = nullptr;
  CFxMixNode* environmentMix_ = nullptr;
  // Held by the nodes they feed from: the environment mix holds the reverb node, each matrix mix its
  // decoder module, the main mix the render node.
  CFxEnvironmentNode* environmentNode_ = nullptr;
  CFxMatrixDecoderModule* decoders_[2] = {};
  CFxRenderNode* renderNode_ = nullptr;
  IFxEnvironmentReverb* reverb_ = nullptr;
  IFxListenerBlock* listener_ = nullptr;
};
