// The virtual surround's convolution engine: uniformly partitioned overlap-save convolution of six (or two)
// channels with five short filters arranged as symmetric pairs, plus two long tails fed from the mono sum,
// into a stereo pair. Blocks of 512 frames, real transforms of 1024 points.
#pragma once

#include "driver/effects/fx_block_effect.h"

class CFxConvolver : public CFxBlockEffect {
 public:
  static constexpr LONG kN = 512;
  static constexpr LONG kBins = kN + 1;
  static constexpr int kShortFilters = 5;
  static constexpr int kTailFilters = 2;
  static constexpr LONG kFadeLength = 128;

  CFxConvolver();
  ~CFxConvolver() override;

  // Two or six input channels; the output is a two-channel pair at the same rate.
  LONG SetFormat(const WAVEFORMATEXTENSIBLE* format) override;

  // h0..h4 of `shortLength` taps (h0 near, h1 far front ear; h2 centre; h3 near, h4 far surround ear) and
  // the two tails of `tailLength` taps, which continue the response `shortLength` samples later. A load of
  // the lengths already loaded reuses the buffers and cross-fades the output of the next block from the
  // old signal's continuation. False when nothing was loaded (no format yet, or no memory).
  bool LoadFilters(const float* const* shortFilters, LONG shortLength, const float* const* tails, LONG tailLength);
  // One 512-frame block; the input block is the mixing scratch.
  LONG ProcessBlock(float* const* input, float* const* output) override;

 private:
  void FreePlan();
  bool Plan(LONG shortLength, LONG tailLength);
  bool TransformFilter(const float* taps, LONG length, LONG partition, float scaleA, const float* other,
                       float scaleB, CFxComplexBuffer& spectrum);
  bool ChannelPass(const float* samples, int slot, CFxComplexBuffer& accumulator, bool toMid);

  CFxDspToolkitHandle toolkit_;
  LONG shortPartitions_ = 0;
  LONG tailPartitions_ = 0;
  LONG shortPosition_ = 0;
  LONG tailPosition_ = 0;
  CFxComplexBuffer* shortHistory_ = nullptr;  // [slot * (Ps - 1) + entry]
  CFxComplexBuffer* tailHistory_ = nullptr;   // [entry]
  CFxComplexBuffer* work_ = nullptr;          // X, accumulator 0, accumulator 1, mid accumulator
  CFxComplexBuffer* shortSpectra_ = nullptr;  // [slot * Ps + partition]
  CFxComplexBuffer* tailSpectra_ = nullptr;   // [tail * Pl + partition]
  float* inputHistory_ = nullptr;             // kShortFilters x kN
  float* frame_ = nullptr;                    // 2 kN samples
  LONG shortLength_ = 0;
  LONG tailLength_ = 0;
  CFxRealTransform transform_;
  bool formatBuilt_ = false;
  LONG crossFadePending_ = 0;
  float continuation_[kMaxChannels] = {};
};
