// The surround chain's room stage: a symmetric crossfeed of two 256-tap filters (left out = hA * L + hB * R,
// right out = hB * L + hA * R) by single-partition overlap-save in blocks of 768 frames, with one of five
// constant tables.
#pragma once

#include "driver/effects/fx_block_effect.h"
#include "driver/engine/fx_effect.h"

class CFxBlockConvolver : public CFxBlockEffect {
 public:
  static constexpr LONG kN = 512;
  static constexpr LONG kBins = kN + 1;
  static constexpr LONG kFilterLength = 256;
  static constexpr LONG kBlock = 2 * kN - kFilterLength;  // 768

  CFxBlockConvolver();
  ~CFxBlockConvolver() override;

  // Two or six input channels (six are folded to stereo first); a two-channel output. Zeroes the state.
  LONG SetFormat(const WAVEFORMATEXTENSIBLE* format) override;

  // table: hA (`length` taps) followed by hB (`length` taps); at most 256 taps each are used.
  void LoadFilter(const float* table, LONG length);
  LONG ProcessBlock(float* const* input, float* const* output) override;

 private:
  void ZeroState();

  CFxDspToolkitHandle toolkit_;
  CFxComplexBuffer sumFilter_;
  CFxComplexBuffer differenceFilter_;
  CFxComplexBuffer work_[3];
  float* history_[2] = {};  // mid and side, kFilterLength samples each
  float* frame_ = nullptr;  // 2 kN samples
  CFxRealTransform transform_;
  bool built_ = false;
};

class CFxRoomFilter : public CFxBlockEffectStage {
 public:
  static constexpr ULONG kTableChanged = 0x2;

  // Loads the selected table when it changed: table 0..3, any other index table 4.
  LONG UpdateParams() override;

  void SetPreset(LONG table);
  LONG Preset() const { return table_; }
  CFxBlockConvolver& Convolver() { return convolver_; }

 protected:
  CFxBlockEffect& Engine() override { return convolver_; }

 private:
  CFxBlockConvolver convolver_;
  LONG table_ = 2;
};

class CFxRoomFilterHandle : public CFxOwningEffectHandle {
 public:
  CFxRoomFilterHandle();
  void SelectTable(LONG table);
  CFxRoomFilter* RoomFilter() const { return static_cast<CFxRoomFilter*>(implementation_); }
};
