// CFxRenderNode: the graph's last node, the consumer of the main mix. For every block the engine renders,
// the host's render sink asks it (pull slot 13) to render into the sink's buffer: it pulls 128 frames of
// the main mix into its work lines, runs the fixed chain of stages over them, brings them to the
// endpoint's channel count and rate, and writes them in the endpoint's sample type at the sink's write
// position, in one piece or in two at the buffer's wrap. Its node operations reach the sink.
//
// The period, in order:
//   karaoke and setting prologue; pitch shifter; vocal fading; pre-effects stereo source (adds);
//   surround block: fold-downs, virtual-speaker panner, headphone room stage, FFT virtualisers or the
//     virtual surround (fx_fold_downs.h, fx_cross_fade.h);
//   equaliser; 6 to 8 channels; virtual bass; bass manager; LFE mute;
//   rate stage to the output buffers (fx_output_stages.h): 128 frames, 256 at 88.2/96 kHz, 512 at
//     176.4/192 kHz, 21 or 22 at 8 kHz;
//   high-rate voices (added to the front pair); adaptive volume or smart volume; dither (fx_dither.h);
//   write-out, then the post-effects stereo source added into the front pair of what was written.
//
// Samples inside the node are float in 16-bit scale (full scale +-32768). Work lines are in internal
// channel order (front pair, back pair, centre, LFE, side pair); the mix always fills all eight, the
// positions its channel count lacks staying silent. Output line c is internal position c for c below the
// output channel count; the output map gives the line of each interleaved output channel.
//
// Stages are made at set-up (the pitch shifter, virtual bass and adaptive volume when first switched on);
// a stage that cannot be made is left out. Only the buffer block and the rate and dither stages fail the
// set-up.
#pragma once

#include "driver/engine/fx_cross_fade.h"
#include "driver/engine/fx_hand_over.h"
#include "driver/engine/fx_node.h"
#include "driver/engine/fx_unknown.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxBassManager;
class CFxDecimator6;
class CFxDither;
class CFxDolbyHeadphoneStage;
class CFxEngine;
class CFxEqualizerStage;
class CFxInterpolator4x;
class CFxNodeLink;
class CFxParams;
class CFxPitchShifter;
class CFxSmartVolume;
class CFxVirtualSpeakerPanner;

// Output sample types (the parameter block's sample-type code).
inline constexpr ULONG kFxSample16 = 0;
inline constexpr ULONG kFxSample24Packed = 1;
inline constexpr ULONG kFxSample24In32High = 2;  // the 24-bit value shifted left by 8
inline constexpr ULONG kFxSample24In32Low = 3;   // the 24-bit value as it is
inline constexpr ULONG kFxSampleNone = 4;        // nothing is written
inline constexpr ULONG kFxSampleFloat = 5;

enum class FxStereoSlot { kPreEffects, kPostEffects };

class CFxRenderNode final : public CFxUnknown,
                            public CFxForwardingInterface<CFxRenderNode, IFxNode>,
                            public CFxForwardingInterface<CFxRenderNode, IFxPull> {
 public:
  static constexpr int kMaxChannels = 8;
  static constexpr ULONG kBlockFrames = 128;
  static constexpr ULONG kOutputCapacity = 512;  // floats of every output line
  // The node's bit in the parameter block's change words.
  static constexpr ULONG kChangeBit = 8;

  CFxRenderNode() : CFxUnknown(nullptr) {}
  ~CFxRenderNode() override;

  // Makes the buffer block and the stages for the speaker mode (1 to 7, 19, 20) and rates, takes the
  // engine's channel-position list and becomes the consumer of `mainMix` (through its pull interface).
  // E_OUTOFMEMORY, or E_NOINTERFACE for a main mix without a pull interface.
  HRESULT Setup(CFxEngine* engine, IFxUnknown* mainMix, ULONG speakerMode, ULONG processingRate,
                ULONG outputRate, ULONG inputChannels);
  // Takes over the host's reference on the sink it made (null leaves the current sink).
  void SetSink(IFxNode* sink);
  void SetHighRateLink(CFxNodeLink* link) { highRateLink_ = link; }
  CFxNodeLink* HighRateLink() const { return highRateLink_; }

  // Node interface: Start readies the equaliser's meters and the surround chain, then starts the sink;
  // the other operations reach the sink (room 0 and an empty status without one).
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Process() override;
  HRESULT QueryStatus(FxNodeStatus* status) override;
  HRESULT SetWriteLead(ULONG frames) override;
  ULONG QueryRoom(ULONG frames) override;

  // Pull interface: slot 4 holds the sink (with a reference; null lets it go). Render answers a failed
  // pull of the main mix at once, writing nothing, and STATUS_INVALID_PARAMETER for a buffer that does
  // not hold a whole number of frames or is shorter than the largest block, or a position off a frame.
  NTSTATUS Connect(IFxNode* sink) override;
  NTSTATUS Render(void* buffer, ULONG bufferBytes, ULONG* writePosition) override;
  NTSTATUS Render16(void* buffer, ULONG bufferBytes, ULONG* writePosition) override;
  NTSTATUS Render17(void* buffer, ULONG bufferBytes, ULONG* writePosition) override;
  NTSTATUS Render22(void* buffer, ULONG bufferBytes, ULONG* writePosition) override;

  // The engine's hand-offs.
  // Internal positions of the mix's channels in interleaved order; entries outside 0..7 are ignored.
  void SetChannelMap(const LONG* positions);
  // The parameter block's per-channel output levels in the interleaved order of `count` channels;
  // E_INVALIDARG unless count is the output channel count.
  HRESULT ReadLevels(SHORT* levels, ULONG count);
  void SetOption(ULONG value) { option_ = value; }
  void SetVirtualSpeakerChannel(ULONG index, FLOAT angle, FLOAT gain);
  // Switching on makes (or resets) the headphone room stage when the engine has coefficient records;
  // E_OUTOFMEMORY when it cannot be made.
  HRESULT SwitchHeadphoneRoomStage(ULONG enable);
  void SetHeadphoneRoom(ULONG room);
  void SetSmartVolumeMode(ULONG mode);
  // A stereo module as the source added before the effects or after the write-out. The slot keeps its
  // pull interface without a reference; the module holds the node as its consumer until detached.
  HRESULT AttachStereoSource(FxStereoSlot slot, IFxUnknown* module);
  void DetachStereoSource(FxStereoSlot slot);

  ULONG SpeakerMode() const { return speakerMode_; }
  ULONG OutputChannels() const { return outputChannels_; }
  ULONG MainChannels() const { return mainChannels_; }
  ULONG InputChannels() const { return inputChannels_; }
  ULONG OutputMap(int channel) const { return outputMap_.Latest().line[channel]; }
  ULONG Option() const { return option_; }
  // Blocks rendered so far.
  ULONG Periods() const { return periods_; }
  // Frames of the last block at the output rate.
  ULONG LastOutputFrames() const { return lastOutputFrames_; }
  const float* Line(int channel) const { return work_[channel]; }
  const float* OutputLine(int channel) const { return output_[channel]; }
  FLOAT ChannelGain(int channel) const { return channelGains_[channel]; }
  CFxSmartVolume* SmartVolume() const { return smartVolume_; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  struct Piece {
    ULONG offset;  // bytes into the buffer
    ULONG firstFrame;
    ULONG frames;
  };

  void FreeAll();
  HRESULT MakeRateStages();
  void DeriveOutputMap();
  HRESULT PrepareHeadphoneRoom();
  void SwitchPitchShifter(bool on);
  void ApplyChannelGains();
  ULONG FrameBytes() const;

  void RunPass(BYTE* buffer, ULONG bufferBytes, ULONG* writePosition);
  void Prologue();
  void FadeVocals();
  void AddPreEffectsSource();
  void RunSurroundBlock();
  ULONG RunRateStage();
  void RunVolumeStage(ULONG frames);
  ULONG PlanPieces(ULONG bufferBytes, ULONG writePosition, ULONG frames, Piece* pieces) const;
  // `wholeNumbers`: the output lines hold whole numbers within the 16-bit range (the dither ran on each).
  void WritePiece(BYTE* at, const Piece& piece, bool wholeNumbers) const;
  void AddPostEffectsSource(BYTE* buffer, const Piece& piece);

  CFxEngine* engine_ = nullptr;
  CFxParams* params_ = nullptr;
  IFxPull* mix_ = nullptr;        // not referenced: the main mix holds this node
  IFxPull* preSource_ = nullptr;  // not referenced: the module holds this node
  IFxPull* postSource_ = nullptr;
  IFxNode* sink_ = nullptr;
  CFxNodeLink* highRateLink_ = nullptr;  // held by the high-rate mix

  CFxVirtualSpeakerPanner* panner_ = nullptr;
  CFxEqualizerStage* equalizer_ = nullptr;
  CFxPitchShifter* pitchShifter_ = nullptr;
  CFxBassManager* bassManager_ = nullptr;
  CFxDolbyHeadphoneStage* headphoneRoom_ = nullptr;  // the period's
  // A stage made on the request side reaches the period through this; the request side reads it back.
  CFxHandOver<CFxDolbyHeadphoneStage*> madeRoomStage_;
  CFxSmartVolume* smartVolume_ = nullptr;
  CFxVirtualSurroundStage virtualSurround_;
  CFxVirtualBassStage virtualBass_;
  CFxAdaptiveVolumeStage adaptiveVolume_;
  CFxInterpolator4x* interpolators_[kMaxChannels] = {};
  CFxDecimator6* decimators_[kMaxChannels] = {};
  CFxDither* dithers_[kMaxChannels] = {};

  ULONG speakerMode_ = 0;
  ULONG outputChannels_ = 0;
  ULONG inputChannels_ = 0;
  ULONG mainChannels_ = 0;
  bool hasLfe_ = false;
  ULONG processingRate_ = 0;
  ULONG outputRate_ = 0;
  ULONG sampleType_ = 0;
  ULONG maxOutputFrames_ = kBlockFrames;
  ULONG option_ = 1;

  float* memory_ = nullptr;
  float* work_[kMaxChannels] = {};  // each after its 36 samples of history
  float* output_[kMaxChannels] = {};
  float* dryOutput_[kMaxChannels] = {};
  float* scratch_[2] = {};

  ULONG virtualSpeakerOn_ = 0;
  FLOAT channelGains_[kMaxChannels] = {1, 1, 1, 1, 1, 1, 1, 1};
  LONG inputMap_[kMaxChannels] = {0, 1, 2, 3, 4, 5, 6, 7};
  // The output line of each buffer channel; set from the request side, taken at a period's start.
  struct OutputMapSet {
    ULONG line[kMaxChannels] = {0, 1, 2, 3, 4, 5, 6, 7};
  };
  CFxHandOver<OutputMapSet> outputMap_;
  ULONG vocalFadingOn_ = 0;
  LONG vocalFadingLevel_ = 0;
  LONG pitchLevel_ = 0;

  ULONG periods_ = 0;
  ULONG lastOutputFrames_ = 0;
};
