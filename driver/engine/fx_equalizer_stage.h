// CFxEqualizerStage: the render chain's ten-band graphic equaliser and its band meters. Every channel but
// the LFE runs ten second-order band-pass sections in parallel, scale[k] (1 - z^-2) / (1 + a1 z^-1 +
// a2 z^-2), and adds each output to the dry sample with the weight (10^(G/20) - 1) of its band gain G, so
// gains of 0 dB leave the signal as it is. The same sections drive the meters: the largest band output of
// each band over all channels, in 16.16 decibels with a 20-block peak hold, goes to the parameter block's
// meter record.
//
// The vector form runs four (or, with AVX, eight) channels side by side in the lanes of a register,
// with the scalar form's arithmetic in each lane: both forms give the same samples and meters. The state
// rows keep two spare band lanes (weight 1e-12, never filtered).
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxEngine;
class CFxParams;

class CFxEqualizerStage {
 public:
  FX_ALLOCATED_CLASS
  static constexpr int kBands = 10;
  static constexpr int kLanes = 12;
  static constexpr int kMaxChannels = 8;
  static constexpr ULONG kLfeChannel = 5;
  static constexpr int kHoldBlocks = 20;
  static constexpr float kSpareLaneWeight = 1e-12f;
  static constexpr ULONG kChunkFrames = 128;

  // One band's section at the processing rate.
  struct Section {
    float a1, a2, scale;
  };
  // The sections of a processing rate: 96000 and 192000 have their own, every other rate the first set.
  static const Section* SectionsFor(ULONG processingRate);

  CFxEqualizerStage();

  // Work lines (processed in place), min(work channels, output channels), and the engine whose
  // processing rate, vector flag and parameter block the stage takes.
  void Init(float* const* lines, ULONG channels, CFxEngine* engine);
  void ResetMeters();
  void Process(ULONG frames);

  float Weight(ULONG channel, int band) const { return weights_[channel][band]; }

 private:
  void TakeChangedGains();
  void FilterScalar(ULONG channel, ULONG frames, bool equalize, float* tracked, ULONG* trackedChannel);
  void FilterChannelLanes(ULONG frames, bool equalize, float* tracked, ULONG* trackedChannel);
  void UpdateMeters(const float* tracked, const ULONG* trackedChannel, bool equalize);
  bool UsesPairedForm() const;
  void FilterPaired(ULONG frames, bool equalize, float* tracked, ULONG* trackedChannel);
  void SettlePairedHistories();

  CFxParams* params_ = nullptr;
  float* lines_[kMaxChannels] = {};
  ULONG channels_ = 0;
  ULONG vectorForm_ = 0;
  const Section* sections_ = nullptr;
  alignas(16) float weights_[kMaxChannels][kLanes];
  alignas(16) float w1_[kMaxChannels][kLanes];
  alignas(16) float w2_[kMaxChannels][kLanes];
  // A chunk of one channel group's samples, lane by lane, and their sums with the band outputs.
  float interleaved_[kChunkFrames][8];
  float sums_[kChunkFrames][8];
  // The sixteen-lane form for five to eight channels keeps its histories in its own layout (two bands to
  // a row of sixteen lanes) from block to block, and w1_/w2_ are brought up to date only when another
  // form takes over; its tables follow the weights.
  static constexpr int kPairRows = kBands / 2;
  float pairedHistories_[2][kPairRows][16];
  float pairedTables_[3][kPairRows][16];
  bool pairedHistoriesLive_ = false;
  bool pairedTablesLive_ = false;
  // The hold keeps each block's level before it becomes decibels: the reading of the largest level is the
  // largest reading, so the logarithm is taken only when the held level changes.
  LONG meters_[kBands];
  double heldLevel_[kBands];
  double history_[kBands][kHoldBlocks];
  ULONG historyPosition_ = 0;
};
