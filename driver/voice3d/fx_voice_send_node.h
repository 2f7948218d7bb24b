// A voice's environment send. The voice renders each converted block into it once: two one-pole filters
// split the block into the direct copy, which goes back to the voice, and the send copy, which the node
// keeps until the environment mix pulls it panned into two or four channels. A change of gains, or
// between two and four outputs, is cross-faded over the block.
#pragma once

#include "driver/engine/fx_node.h"
#include "driver/engine/fx_unknown.h"
#include "driver/voice3d/fx_voice_interfaces.h"
#include "platform/base/types.h"

// One filter of a block: pass, silence, gain only, or one-pole low-pass s = s·pole + gain·x.
struct CFxOnePole {
  float pole = 0.0f;
  float gain = 0.0f;
  float* state = nullptr;
  ULONG mode = 0;

  // y may be x.
  void Apply(const float* x, float* y, ULONG n) const;
  // From a level and an HF level (millibels) at `referenceHz`.
  void Set(LONG level, LONG hfLevel, float referenceHz, ULONG rate);
};

// Flags of the send node.
inline constexpr ULONG kFxSendRendered = 0x1;
inline constexpr ULONG kFxSendPending = 0x2;
inline constexpr ULONG kFxSendMixedTwo = 0x4;
inline constexpr ULONG kFxSendMixedFour = 0x8;
inline constexpr ULONG kFxSendGainChanged = 0x10;
inline constexpr ULONG kFxSendVolumesChanged = 0x20;

class CFxVoiceNode : public CFxUnknown, public CFxForwardingInterface<CFxVoiceNode, IFxPull> {
 public:
  CFxVoiceNode();
  ~CFxVoiceNode() override;

  // The link to the environment input.
  NTSTATUS Connect(IFxNode* link) override;
  // The environment input's pulls; only a pending node with a rendered block in pass 0 writes.
  NTSTATUS PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG pass) override;
  NTSTATUS PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft, float* backRight,
                    ULONG* backFlag, ULONG frames, ULONG pass) override;
  // The two-output mix into a pair that holds nothing yet, pending or not.
  NTSTATUS MixInto2Fresh(float* left, float* right, ULONG frames);

  // Frees the buffers and stores the values; 1.
  virtual ULONG Setup(ULONG rate, ULONG frames, ULONG channelMode);
  virtual void RenderMono(float* direct, float* input, ULONG count) {}
  void FreeBuffers();

  void Render(float* direct, float* input, ULONG count);
  void SetPending();
  void ClearPending();

  void SetDirectFilter(LONG hfLevel, float referenceHz) { directFilter_.Set(0, hfLevel, referenceHz, sampleRate_); }
  void SetSendFilter(LONG hfLevel, float referenceHz) { sendFilter_.Set(0, hfLevel, referenceHz, sampleRate_); }
  void SetVolumes(ULONG volume0, ULONG volume1);
  // `position` is the voice's direction (length at most 1), copied: the pan follows it at the next gain
  // change.
  void SetGainAndPosition(float gain, const float* position);

  ULONG Flags() const { return flags_; }
  float Gain(ULONG channel) const { return gains_[channel]; }
  const CFxOnePole& DirectFilter() const { return directFilter_; }
  const CFxOnePole& SendFilter() const { return sendFilter_; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;
  void ComputeStereoGains();
  // The rendered block into two outputs by the pair's accumulate word, which it sets.
  void MixIntoTwo(float* left, float* right, ULONG* flag, ULONG frames);
  void ComputeQuadGains();

  ULONG sampleRate_ = 0;
  ULONG blockFrames_ = 0;
  ULONG channelMode_ = 1;
  float* block_ = nullptr;
  float gain_ = 0.0f;
  ULONG volume_[2] = {};
  CFxOnePole directFilter_;
  CFxOnePole sendFilter_;
  float directState_[2] = {};
  float sendState_[2] = {};
  float gains_[4] = {};
  ULONG flags_ = 0;
  float position_[3] = {};
  IFxNode* link_ = nullptr;
};

class CFxVoiceSendNode final : public CFxVoiceNode, public IFxVoiceSend {
 public:
  // Allocates the send block; 0 when it cannot be had.
  ULONG Setup(ULONG rate, ULONG frames, ULONG channelMode) override;
  void RenderMono(float* direct, float* input, ULONG count) override;

  // What the voice drives.
  void Reset() override;
  void Render(float* direct, float* input, ULONG count) override { CFxVoiceNode::Render(direct, input, count); }
  void SetPending() override { CFxVoiceNode::SetPending(); }
  void ClearPending() override { CFxVoiceNode::ClearPending(); }
  IFxPull* PullInterface() override { return this; }
  CFxVoiceNode* VoiceNode() override { return this; }
  void Destroy() override { static_cast<CFxUnknown*>(this)->Release(); }

  static IFxVoiceSend* Make();
};
