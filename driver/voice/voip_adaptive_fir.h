// The FIR filter inside every adaptive canceller of the voice engine: the last N inputs, N taps, the
// output for the newest input, the energy of the window kept up to date sample by sample, and the
// normalised tap update. The canceller around it decides when and how strongly to adapt.
//
// The delay line is linear, not circular, so that the product and the update always run over one
// contiguous window: the window slides forward one sample per Advance and is copied back to the start of
// the line every 3N - 5 samples (every sample for N < 3).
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

  // The same sequence with the work of two samples in one pass over the taps, for the same results:
  // UpdateLater leaves the tap update to the next Output (or Settle), which adds it as it forms the
  // product; OutputWithNext also forms the next sample's output with the same taps, given that sample,
  // for the next Output to return (no update may come between). Settle before the taps are read or
  // written from outside.
  float UpdateLater(float step);
  float OutputWithNext(float next);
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
  LONG tapCount_;
  CVoipArray<float> line_;  // 4N delay-line samples followed by the N taps
  float* taps_ = nullptr;
  LONG windowStart_ = 1;
  LONG write_ = 0;
  LONG compactionLimit_ = 0;
  float windowEnergy_ = 0.0f;
  float output_ = 0.0f;
  float pendingStep_ = 0.0f;  // of the update left to the next pass, over the window at pendingStart_
  LONG pendingStart_ = -1;
  float nextOutput_ = 0.0f;  // the output of the window at nextStart_, formed a sample early
  LONG nextStart_ = -1;
};
