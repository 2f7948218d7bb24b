// The voice node: a voice's direct path into its mix. Each block it pulls the voice's converted lines and
// writes them into 2, 4, 6 or 8 outputs with per-channel gains; every gain change is cross-faded, except
// the first block after a start, which jumps to the gains. CFxVoice3DMixNode keeps the gain and pan state
// the setters write; CFxVoice3DNode adds the attachment, the lines and the processing.
#pragma once

#include <atomic>

#include "driver/engine/fx_hand_over.h"
#include "driver/engine/fx_node.h"
#include "driver/engine/fx_unknown.h"
#include "driver/voice3d/fx_voice_interfaces.h"
#include "platform/base/types.h"
#include "platform/base/wave_format.h"

class CFxMixNode;

inline constexpr ULONG kFxNodeMaxChannels = 8;
inline constexpr ULONG kFxNodeMaxDelay = 64;
inline constexpr ULONG kFxFadeTableFrames = 128;

// A node's block at its rate: 32, 64 or 128 frames up to 44.1 kHz, 256, 512 or 1024 above.
ULONG FxVoiceNodeBlockFrames(ULONG rate);
// The cross-fade's length: half a block up to 44.1 kHz, rate / 375 above (128 frames at 48 kHz).
ULONG FxVoiceNodeRampFrames(ULONG rate);
// The fixed delay of a spatial voice's centre and side feeds: 32 samples at 44.1 kHz, 16 at 22.05, else 8.
ULONG FxVoiceCentreDelay(ULONG centerRate);
// A 16.16 gain as a float: with the unity scale 0xFFFF and above play at 1.0, below it gain / 65536;
// without it gain / 98304.
float FxVoiceGain(ULONG gainQ16, ULONG unityScale);

class CFxVoice3DMixNode : public CFxUnknown,
                          public CFxForwardingInterface<CFxVoice3DMixNode, IFxVoice3DNode>,
                          public CFxForwardingInterface<CFxVoice3DMixNode, IFxPull>,
                          public CFxForwardingInterface<CFxVoice3DMixNode, IFxVoicePan> {
 public:
  CFxVoice3DMixNode();
  ~CFxVoice3DMixNode() override;

  // 3D node interface.
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Forward(ULONG, ULONG, ULONG) override { return S_OK; }
  HRESULT SetVolumes(const LONG gains[2]) override;
  HRESULT GetPosition(ULONG* position) override;
  HRESULT Pause() override;
  HRESULT Resume(IFxVoice3DNode* other) override;
  HRESULT SetChannelVolume(LONG index, ULONG gainQ16) override;

  // Node interface: the link into the mix.
  NTSTATUS Connect(IFxNode* link) override;

  // Pan interface.
  HRESULT SetPan(LONG azimuth, LONG elevation, ULONG delayLeft, ULONG delayRight, ULONG gainLeft,
                 ULONG gainRight, ULONG frontWeight, ULONG rearWeight) override;

  IFxVoice3DNode* NodeInterface() { return this; }
  IFxPull* PullInterface() { return this; }
  IFxVoicePan* PanInterface() { return this; }

  bool IsRunning() const { return running_ != 0; }
  bool IsPaused() const { return paused_ != 0; }
  ULONG OutputChannels() const { return outputChannels_; }
  ULONG RampFrames() const { return rampFrames_; }
  ULONG BlockFrames() const { return blockFrames_; }
  ULONG TargetGain(ULONG channel) const { return targetGainsQ16_[channel]; }
  ULONG RequestedGain(ULONG channel) const { return gainsQ16_[channel]; }
  ULONG TargetDelayLeft() const { return targetDelayLeft_; }
  ULONG TargetDelayRight() const { return targetDelayRight_; }

  // The requested values as the render path takes them, with how it moves to them: 1 jump at the next
  // block, 2 cross-fade.
  struct Requested {
    ULONG gainsQ16[kFxNodeMaxChannels];
    ULONG delayLeft;
    ULONG delayRight;
    ULONG rampState;
  };
  // The render path's side: the ramp state of newly taken values (then in `requested`), or 0.
  ULONG TakeRequested(Requested& requested);

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;
  // Hands the targets to the render path when they differ enough from what it plays.
  void OfferTargets();
  // Start's variant: the next block jumps to the targets.
  void JumpToTargets();

  // Hands the requested values over with ramp state `state`; a jump still waiting stays a jump.
  void Publish(ULONG state);

  IFxVoicePull* source_ = nullptr;  // not referenced: the voice owns the node
  ULONG paused_ = 0;
  ULONG hasRearPair_ = 0;
  ULONG unityScale_ = 1;
  ULONG panByAzimuth_ = 0;
  ULONG blockFrames_ = 0;
  ULONG rampFrames_ = 0;
  ULONG centerRate_ = 0;
  ULONG sampleRate_ = 0;
  ULONG sourceChannels_ = 0;
  ULONG outputChannels_ = 2;
  ULONG running_ = 0;
  ULONG spatial_ = 0;
  ULONG attached_ = 0;
  ULONG gainsQ16_[kFxNodeMaxChannels];
  ULONG delayLeft_ = 0;
  ULONG delayRight_ = 0;
  CFxMixNode* mix_ = nullptr;
  IFxNode* link_ = nullptr;
  ULONG targetDelayLeft_ = 0;
  ULONG targetDelayRight_ = 0;
  ULONG targetGainsQ16_[kFxNodeMaxChannels];
  ULONGLONG playedFrames_ = 0;
  CFxHandOver<Requested> requested_;
};

class CFxVoice3DNode final : public CFxVoice3DMixNode {
 public:
  CFxVoice3DNode() = default;
  ~CFxVoice3DNode() override;

  // Takes the voice's format, hands itself to the voice and links into `mix` at the format's rate.
  // `fadeIn` and `fadeOut` are the mix stage's 128-entry tables. E_OUTOFMEMORY, or the link's failure
  // (the voice is then told the node is gone).
  HRESULT Attach(CFxMixNode* mix, IFxVoicePull* source, const WAVEFORMATEX& format, ULONG spatial,
                 ULONG panSwitch, ULONG unityScale, const float* fadeIn, const float* fadeOut,
                 ULONG outputChannels);

  HRESULT Stop() override;

  // Node interface, in the mix's passes: 1 the spatial pass, 0 the plain pass.
  NTSTATUS PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG pass) override;
  NTSTATUS PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft, float* backRight,
                    ULONG* backFlag, ULONG frames, ULONG pass) override;
  NTSTATUS PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                   ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, ULONG frames,
                   ULONG pass) override;
  NTSTATUS PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                     ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, float* sideLeft,
                     float* sideRight, ULONG* sideFlag, ULONG frames, ULONG pass) override;

 private:
  // Outputs in node order (null where absent) and one data word per pair: front, rear, centre/LFE, side.
  struct Outputs {
    float* line[kFxNodeMaxChannels] = {};
    ULONG* word[4] = {};
  };

  void Bind(Outputs& outputs, ULONG pair, float* first, float* second, ULONG* word) const;
  void Process(Outputs& outputs, ULONG count, ULONG pass);
  void PullSource(ULONG count);
  void PlainPath(Outputs& outputs, ULONG count);
  void SpatialPath(Outputs& outputs, ULONG count);
  // The fade tables stretched to the ramp, entry i at i × 128 / rampFrames, for the first `ramp` frames.
  void SpreadFadeTables(ULONG ramp);
  // The mono line `delay` samples late into one front and (with a rear pair) one rear output, through
  // `table` (one entry per frame, as SpreadFadeTables leaves them) when it is given.
  void RenderDelayed(float* front, float* rear, ULONG delay, float gainFront, float gainRear, ULONG from,
                     ULONG to, const float* table, bool add) const;
  const float* SourceLine(ULONG output) const;

  // One set of per-ear delays and front/rear gains of the spatial path.
  struct SpatialRecord {
    ULONG delayLeft = 0;
    ULONG delayRight = 0;
    float gain[4] = {};  // front left, front right, rear left, rear right
  };
  void LoadRecord(SpatialRecord& record, const Requested& requested) const;
  void RenderRecord(const Outputs& outputs, const SpatialRecord& record, ULONG from, ULONG to,
                    const float* table, bool add) const;

  const float* fadeIn_ = nullptr;
  const float* fadeOut_ = nullptr;
  float appliedGains_[kFxNodeMaxChannels] = {};
  float nextGains_[kFxNodeMaxChannels] = {};
  float* lineStorage_ = nullptr;
  float* monoLine_ = nullptr;  // kFxNodeMaxDelay floats of history stand before it
  float* rampFadeOut_ = nullptr;  // rampFrames_ floats each, after the lines
  float* rampFadeIn_ = nullptr;
  float* channelLines_[kFxNodeMaxChannels] = {};
  SpatialRecord spatialRecords_[2];
  SpatialRecord* currentRecord_ = &spatialRecords_[0];
  SpatialRecord* nextRecord_ = &spatialRecords_[1];
};

// The voice renderer's node maker for CFxMixNode::CreateVoice3DNode.
HRESULT FxMakeVoice3DNode(CFxMixNode* mix, IFxVoicePull* source, const WAVEFORMATEX* format, ULONG spatial,
                          ULONG outputChannels);
