// CFxMixNode: a mix node of the engine's graph. It collects producers (voice nodes and other graph nodes)
// at six source rates, 11025 to 192000 Hz, in per-rate stereo-pair stages (CFxMixStage), converts every
// rate into its own (44100, 48000, 96000 or 192000 Hz) each period and hands the result to its consumer
// through its pull interface. On the stereo and multichannel voice mixes voice clarity and treble
// brilliance run on the own-rate lines.
//
// A period is counted in 128-frame units: the own group (44.1 or 48 kHz base) delivers 128 frames at its
// base rate (256 at 96 kHz, 512 at 192 kHz); the other group delivers the same time on average, taking
// half or twice its usual block when its converter's staging runs ahead or behind.
#pragma once

#include "driver/engine/fx_mix_stage.h"
#include "driver/engine/fx_node.h"
#include "driver/engine/fx_unknown.h"
#include "platform/base/guid.h"
#include "platform/base/wave_format.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxEngine;
class CFxParams;
class IFxVoicePull;

// {302EFA20-2112-11D4-AF01-0050044F07BE}: the mix node's own identifier; answered with the pull interface.
inline constexpr IID IID_IFxMixNode = {
    0x302EFA20, 0x2112, 0x11D4, {0xAF, 0x01, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE}};

// Role codes of the graph's mix nodes; the stages read them.
//   0 main mix: multichannel voices, decoder outputs, reverb output. Its period has two passes: the
//     opening pass (flag 4) mixes voice links, the closing pass (flag 8) only links of class 1, the
//     graph nodes that rendered earlier in the period; then it converts and feeds the render node.
//   1 44.1 kHz voice mix: 3D voices; serves three rates (11025 to 44100 Hz) and gives back the 20 dB the
//     game-audio focus takes from every 3D voice when it hands its lines on.
//   2 matrix mix 1: stereo and mono voices; feeds matrix decoder module instance 0.
//   3 matrix mix 2: voices of 3 to 6 channels; feeds decoder instance 1; lifts its centre line by the
//     focus boost.
//   4 multichannel mix: voices of 7 or more channels.
//   5 high-rate mix: stereo voices at 96 kHz or more, read by the render node.
//   6 environment mix: reverb sends of 3D voices; serves three rates; feeds the reverb node.
// Voice clarity and brilliance run on roles 2, 3 and 4.
inline constexpr ULONG kFxRoleMain = 0;
inline constexpr ULONG kFxRole44k = 1;
inline constexpr ULONG kFxRoleMatrix1 = 2;
inline constexpr ULONG kFxRoleMatrix2 = 3;
inline constexpr ULONG kFxRoleMultichannel = 4;
inline constexpr ULONG kFxRoleHighRate = 5;
inline constexpr ULONG kFxRoleEnvironment = 6;

// Index of a source rate: 11025 0, 22050 1, 44100 2, 48000 3, 96000 4, 192000 5; -1 for any other.
int FxRateClassOf(ULONG rate);

// An enhancement processor as a mix node runs it, in place on its own-rate lines (internal channel
// order): voice clarity (settings 0 and 1: its two level words) or treble brilliance (setting 0: level).
class IFxMixProcessor {
 public:
  virtual LONG GetSetting(int index) = 0;
  virtual void SetSetting(int index, LONG value) = 0;
  virtual void Process(float* const* lines, ULONG channels, ULONG frames) = 0;
  virtual void Destroy() = 0;

 protected:
  ~IFxMixProcessor() = default;
};

// Makes a processor for a rate and channel count, or answers null; a node without one leaves the
// effect out for that period and asks again the next.
using FxMixProcessorMaker = IFxMixProcessor* (*)(ULONG rate, ULONG channels);
void SetFxMixProcessorMakers(FxMixProcessorMaker voiceClarity, FxMixProcessorMaker brilliance);

class CFxMixNode final : public CFxUnknown, public CFxForwardingInterface<CFxMixNode, IFxPull> {
 public:
  static constexpr int kRateClasses = 6;
  static constexpr int kPairs = 4;
  static constexpr int kMaxChannels = 8;

  CFxMixNode() : CFxUnknown(nullptr) {}
  ~CFxMixNode() override;

  // Builds the stages of every rate served and takes the engine's reference. E_OUTOFMEMORY, or E_INVALIDARG
  // for a rate that is not a node rate or a channel count outside 2 to 8. After a failure the caller
  // deletes the node.
  HRESULT Setup(CFxEngine* engine, ULONG rate, ULONG channels, ULONG role);
  // Links `producer` into the first stage of `rate` with two class flags (see fx_node_link.h).
  HRESULT ConnectProducer(IFxPull* producer, ULONG rate, ULONG classFlag1, ULONG classFlag2);
  // The same for a mix node that runs its period before this one reads it: while its own rate is idle,
  // the link counts as none, and the class it feeds may be skipped.
  HRESULT ConnectMixProducer(CFxMixNode* producer, ULONG rate, ULONG classFlag1, ULONG classFlag2);
  // Makes a voice's node on this mix through the voice renderer's node maker: 16- or 32-bit formats at a
  // node rate (11025 to 192000 Hz) only, else FX_E_UNSUPPORTED.
  HRESULT CreateVoice3DNode(IFxVoicePull* source, const WAVEFORMATEX* format, ULONG spatial,
                            ULONG outputChannels);
  // Tells the first stage of every rate the engine's speaker-mode code.
  void SetSpeakerMode(ULONG speakerModeCode);
  // The consumer's start and stop; E_OUTOFMEMORY without a consumer.
  HRESULT StartChain();
  HRESULT StopChain();
  // The consumer's status query, for the voice nodes; E_NOTIMPL without a consumer.
  HRESULT QueryConsumerStatus(FxNodeStatus* status);
  // The consumer's room answer for a block of `frames`, but only while it holds less than the latency
  // target; else 0.
  ULONG Service(ULONG frames);

  ULONG GetFrames44k(ULONG frames) const;
  ULONG GetFrames48k(ULONG frames) const;
  // Stores the period's flags and frames; with a consumer mixes and converts, and with flag 8 hands the
  // period on to the consumer. Refused (nothing runs) above MaxPeriodFrames; a source-rate stage that
  // cannot hold its share of an accepted period refuses its part.
  void RunPeriod(ULONG flags, ULONG frames);
  // The longest period the own-rate stages hold, in frames at the 44.1 or 48 kHz base.
  ULONG MaxPeriodFrames() const;
  void MixRates(ULONG frames);

  // Pull interface, served by the own-rate stages.
  NTSTATUS Connect(IFxNode* consumer) override;
  NTSTATUS ReadFrontPair(float* left, float* right) override;
  NTSTATUS PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft, float* backRight,
                    ULONG* backFlag, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                   ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, ULONG frames,
                   ULONG firstPass) override;
  NTSTATUS PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                     ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, float* sideLeft,
                     float* sideRight, ULONG* sideFlag, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullSixList(float* const* lines, ULONG frames) override;
  NTSTATUS PullEightList(float* const* lines, ULONG frames) override;

  CFxEngine* Engine() const { return engine_; }
  ULONG Rate() const { return rate_; }
  ULONG Role() const { return role_; }
  ULONG Channels() const { return channels_; }
  ULONG RateClassCount() const { return classCount_; }
  ULONG Flags() const { return flags_; }
  ULONG Frames() const { return frames_; }
  IFxNode* Consumer() const { return consumer_; }
  // Null where the node serves no such rate or pair.
  CFxMixStage* Stage(int rateClass, int pair) const;
  float* OwnLine(int channel) const { return ownLines_[channel]; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  struct Enhancer {
    IFxMixProcessor* processor = nullptr;
    LONG counter = 0;
    ULONG wasOn = 0;
  };

  void RunEnhancers(ULONG frames);
  bool RunEnhancer(Enhancer& enhancer, FxMixProcessorMaker maker, const LONG* settings, int settingCount,
                   ULONG frames);
  ULONG FramesAt44k(ULONG frames) const;
  ULONG FramesAt48k(ULONG frames) const;
  CFxMixStage* OwnStage(int pair) const { return stages_[ownClass_][pair]; }
  void PlanIdleSkips();
  LONG StepPending(int rateClass) const;
  void HoldStepPosition(bool hold);
  void NoteIdleClasses(ULONG skipped);
  void RecheckLinkedIdleClasses();

  CFxEngine* engine_ = nullptr;
  CFxParams* params_ = nullptr;
  ULONG rate_ = 0;
  ULONG outputRate_ = 0;
  int ownClass_ = 0;
  ULONG channels_ = 0;
  ULONG pairCount_ = 0;
  ULONG flags_ = 0;
  ULONG frames_ = 0;
  IFxNode* consumer_ = nullptr;
  ULONG role_ = 0;
  ULONG classCount_ = 0;
  ULONG latencyMs_ = 0;
  CFxMixStage* stages_[kRateClasses][kPairs] = {};
  // Bit i: every stage of rate class i was idle at the end of the last pass (CFxMixStage::RowIsIdle).
  // The stages clear their bit when they may carry data again.
  ULONG idleClasses_ = 0;
  // Classes with a link from a mix node: their idle bit holds only while that node's own rate is idle.
  ULONG mixLinkedClasses_ = 0;
  // The classes a period skips for each value of idleClasses_ (see PlanIdleSkips).
  BYTE skippedFor_[1 << kRateClasses] = {};
  // The source class of the 44.1/48 kHz step; while it is skipped the node holds its positions.
  int stepClass_ = 0;
  bool stepHeld_ = false;
  FxStepPosition step_;
  ULONG stepSourceCapacity_ = 0;
  ULONG stepTargetCapacity_ = 0;
  float* ownLines_[kMaxChannels] = {};

  Enhancer clarity_;
  Enhancer brilliance_;
  float* dry_ = nullptr;  // channels x own capacity, made with the first processor
  float held_[kMaxChannels] = {};
};
