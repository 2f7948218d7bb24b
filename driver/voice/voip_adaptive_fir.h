// The FIR filter inside every adaptive canceller of the voice engine: the last N inputs, N taps, the
// output for the newest input, the energy of the window kept up to date sample by sample, and the
// normalised tap update. The canceller around it decides when and how strongly to adapt.
//
// The delay line is linear, not circular, so that the product and the update always run over one
// contiguous window: the window slides forward one sample per Advance and is copied back to the start of
// the line every 3N + 1 samples.
#pragma once

#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

class CAdaptiveFir {
 public:
  static constexpr LONG kMaxTaps = 1024;

  // 1 to kMaxTaps taps; the memory comes from the owner's pool tag. Starts reset.
  CAdaptiveFir(LONG taps, ULONG poolTag);
  CAdaptiveFir(const CAdaptiveFir&) = delete;
  CAdaptiveFir& operator=(const CAdaptiveFir&) = delete;

  // False when the allocation failed (or the tap count is out of range); nothing else may be used then.
  bool IsValid() const { return line_.Data() != nullptr; }

  // Clears the delay line, the taps and the window energy.
  void Reset();

  // Per sample, in this order: Push, Output, optionally Update, Advance.
  void Push(float x);
  // Sum of window[k] x taps[k]; tap N - 1 meets the newest input, tap 0 the input N - 1 samples old.
  float Output();
  // taps += step x window; returns the output of the new taps for the current window, found from the
  // old output and the window energy without a second product.
  float Update(float step);
  void Advance();

  // The same arithmetic for up to kBlock samples at a time, with one pass over the taps. BeginBlock pushes
  // the next `count` inputs and forms the product of each of their windows with the taps as they stand
  // (the updates of the previous block added first); the owner then corrects each product for the
  // updates made earlier in the block: the product of window j with the taps updated by step s at window
  // p is outputs[j] + s x lags[j][j - p]. EndBlock takes the block's steps (0 for a sample that does not
  // adapt), leaves them for the next pass, and moves the window on by `count`. Settle before the taps are
  // read or written from outside (the per-sample operations settle by themselves).
  static constexpr LONG kBlock = 4;
  struct Block {
    float outputs[kBlock];
    float energies[kBlock];       // the window energy after each push
    float lags[kBlock][kBlock];   // lags[j][d]: window j times window j - d, d from 1
  };
  const Block& BeginBlock(const float* next, LONG count);
  void EndBlock(const float* steps);
  void Settle();

  // True when the older half of the taps holds more than half the magnitude of the newer half.
  bool IsDiverging() const;

  // The owner may read or overwrite the taps between samples.
  float* Taps() { return taps_; }
  const float* Taps() const { return taps_; }
  LONG TapCount() const { return tapCount_; }
  // The N inputs the next Output meets, oldest first (valid between Push and Advance).
  const float* Window() const { return line_.Data() + windowStart_; }
  float WindowEnergy() const { return windowEnergy_; }

 private:
  void RecomputeLags();

  LONG tapCount_;
  CVoipArray<float> line_;  // 4N + 2 kBlock delay-line samples, then the N taps
  float* taps_ = nullptr;
  LONG windowStart_ = kBlock;  // kBlock samples kept before the window for the lagged products
  LONG write_ = 0;
  LONG compactionLimit_ = 0;
  float windowEnergy_ = 0.0f;
  float output_ = 0.0f;
  // lags_[d]: the window times itself moved back by d samples, kept up to date by the blocks like the
  // energy (and worked out afresh after samples pushed one at a time).
  double lags_[kBlock] = {};
  bool lagsCurrent_ = true;
  // Updates not yet in the taps: updateSteps_[p] over the window at updateBase_ + p.
  float updateSteps_[kBlock] = {};
  LONG updateBase_ = 0;
  bool updatesPending_ = false;
  Block block_ = {};
  LONG blockCount_ = 0;
};
