// CFxSmartVolume: each output channel's volume at the output rate, kept under the engine's output ceiling.
// Mode 0 is a peak limiter: the target gain is the volume unless the peak held over the last 20 blocks
// would pass the ceiling, then ceiling / peak. Any other mode is the loudness leveller: the target makes
// the peak of a loudness-weighted copy of the signal over the last 200 blocks meet the ceiling, bounded by
// the 200-block peak limit and by +18 dB. Gains move by linear ramps per sample: over one block where a
// change must happen at once (first block, a peak above the current gain), otherwise slowly (release
// 10240 samples in mode 0, rise 204800 and fall 1024 samples in the leveller). The stage reports each
// channel's gain and output level into the parameter block.
//
// The four-lane form (the engine's vector flag) ramps four samples at a time with the same slope.
#pragma once

#include <cstdint>

#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_hand_over.h"
#include "platform/base/types.h"

class CFxParams;
namespace dsp {
struct FirFilter;
}

inline constexpr int kFxLoudnessWeightingTaps = 101;

class CFxSmartVolume {
 public:
  FX_ALLOCATED_CLASS
  static constexpr int kMaxChannels = 8;
  static constexpr int kHistoryBlocks = 200;
  static constexpr int kShortHoldBlocks = 20;
  static constexpr float kMaxLevellerGain = 8.0f;

  CFxSmartVolume(ULONG channels, ULONG blockFrames, CFxParams* params, ULONG vectorFlag);
  ~CFxSmartVolume();
  CFxSmartVolume(const CFxSmartVolume&) = delete;
  CFxSmartVolume& operator=(const CFxSmartVolume&) = delete;

  // Once, for the output rate: 1, or 0 when its buffers cannot be had.
  LONG Init(ULONG rate);
  void SetMode(LONG mode);
  // SetMode from a request thread while blocks run: the next Process starts with it.
  void RequestMode(LONG mode);
  // One linear volume per channel. A set with a value that is not a finite number is refused whole.
  void SetVolumes(const float* volumes);
  // In place over the channels it was made for; longer calls run as consecutive blocks.
  void Process(float* const* lines, ULONG frames);
  void Free();

  // The weighting filter's taps for an output rate (twice the stored table; tap 0 is 1.0 at 48 kHz).
  static void WeightingTaps(ULONG rate, float* taps);

  ULONG BlockFrames() const { return blockFrames_; }
  ULONG Rate() const { return rate_; }
  LONG Mode() const { return mode_; }
  const float* Volumes() const { return volume_; }
  float CurrentGain(ULONG channel) const { return gain_[channel]; }
  float TargetGain(ULONG channel) const { return target_[channel]; }

 private:
  void ProcessBlock(float* const* lines, ULONG frames);
  float LimiterTarget(ULONG ch, float peak);
  float LevellerTarget(ULONG ch, const float* line, ULONG frames, float ratio);
  float LevelFor(ULONG ch, float ceiling);
  void Ramp(ULONG ch, float* line, ULONG frames);
  void RampFourLane(float* line, ULONG frames, float gain, float target, float step);
  float HeldPeak(ULONG ch) const;
  // The history rings with the largest entry of each group of kGroupBlocks kept on every write, so that
  // the largest of the whole ring is the largest of the groups (a ring holding NaN is scanned as it is).
  struct HistoryRing {
    float* entries;
    float* groupPeaks;
    int* nans;
  };
  HistoryRing InputRing(ULONG ch) { return {inputHistory_[ch], inputGroupPeak_[ch], &inputNans_[ch]}; }
  HistoryRing WeightedRing(ULONG ch) { return {weightedHistory_[ch], weightedGroupPeak_[ch], &weightedNans_[ch]}; }
  static float RingPeak(const HistoryRing& ring);
  static void WriteRing(const HistoryRing& ring, ULONG at, float value);
  void ClearHistories();

  CFxParams* params_;
  ULONG channels_;
  ULONG blockFrames_;
  ULONG vectorForm_;
  ULONG rate_ = 0;
  LONG mode_ = 0;
  CFxHandOver<LONG> requestedMode_;
  bool initialised_ = false;
  bool volumeChanged_ = true;
  LONG startCountdown_ = 0;
  ULONG position_ = 0;

  float gain_[kMaxChannels];
  float target_[kMaxChannels];
  float previousTarget_[kMaxChannels];
  float volume_[kMaxChannels];
  float previousVolume_[kMaxChannels];
  float longPeak_[kMaxChannels] = {};
  float shortPeak_[kMaxChannels] = {};
  float weightedPeak_[kMaxChannels] = {};
  struct LevelInputs {
    std::uint32_t volume;
    std::uint32_t ceiling;
    std::uint32_t weightedPeak;
    bool operator==(const LevelInputs&) const = default;
  };
  LevelInputs levelInputs_[kMaxChannels] = {};
  float level_[kMaxChannels] = {};
  bool levelKnown_[kMaxChannels] = {};
  bool firstBlock_[kMaxChannels];
  float inputHistory_[kMaxChannels][kHistoryBlocks];
  float weightedHistory_[kMaxChannels][kHistoryBlocks];
  static constexpr int kGroupBlocks = 20;
  static constexpr int kGroups = kHistoryBlocks / kGroupBlocks;
  float inputGroupPeak_[kMaxChannels][kGroups];
  float weightedGroupPeak_[kMaxChannels][kGroups];
  int inputNans_[kMaxChannels];
  int weightedNans_[kMaxChannels];
  dsp::FirFilter* weighting_[kMaxChannels] = {};
  float* weighted_ = nullptr;  // block frames floats, shared by the channels in turn
};
