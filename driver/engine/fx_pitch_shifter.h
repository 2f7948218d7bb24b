// CFxPitchShifter: the karaoke pitch shift. It raises or lowers the pitch of every channel by whole
// semitones (-12..12) without changing the duration: each block is resampled by the pitch ratio (16.16
// linear interpolation), then whole pitch periods are removed or repeated with linear cross-fades, the
// period coming from a least-squares search on the first channel. All signal arithmetic is 16-bit integer
// with 32-bit intermediates; the output runs half the output buffer (2 x block + 2 x longest period)
// plus one sample late.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxParams;

class CFxPitchShifter {
 public:
  FX_ALLOCATED_CLASS

  // `owner` (may be null) gives the starting level at Init.
  explicit CFxPitchShifter(const CFxParams* owner = nullptr) : owner_(owner) {}
  ~CFxPitchShifter() { Free(); }
  CFxPitchShifter(const CFxPitchShifter&) = delete;
  CFxPitchShifter& operator=(const CFxPitchShifter&) = delete;

  // 2, 4, 6 or 8 channels, calls of up to `blockFrames`; the long period range (500..750 samples) with
  // `longRange` 1, else 300..450, the search reaching down to half the longest period. 1, or 0 for
  // another channel count or without memory. Once made, a second Init changes nothing and answers 1.
  // Blocks above 16384 frames are refused.
  LONG Init(ULONG channels, ULONG blockFrames, ULONG longRange);
  // Clamped to -12..12; taken at the next call.
  void SetLevel(LONG semitones);
  // In place over float lines in 16-bit scale (converted to 16 bits with clipping) or over 16-bit lines;
  // the frame count. Longer calls than the block are taken in block-sized pieces.
  ULONG Process(float* const* lines, ULONG frames);
  ULONG Process16(SHORT* const* lines, ULONG frames);
  void Free();

  LONG Level() const { return requested_; }
  ULONG MinPeriod() const { return minPeriod_; }
  ULONG MaxPeriod() const { return maxPeriod_; }
  // Frames by which the output trails the input at level 0.
  ULONG Latency() const { return outputCapacity_ / 2 + 1; }

  // 16.16 ratio of a level (clamped), round(65536 x 2^(level / 12)).
  static ULONG RatioOf(LONG semitones);

 private:
  template <class Sample>
  ULONG Run(Sample* const* lines, ULONG frames);
  template <class Sample>
  void Block(Sample* const* lines, ULONG offset, ULONG frames);
  void Resample();
  void Restore();
  ULONG Splice(ULONG r, ULONG period, ULONG* written);
  ULONG CopyStraight(ULONG r, ULONG count, ULONG* written);
  ULONG FindPeriod(ULONG r) const;

  SHORT* Input(ULONG c) const { return area_ + c * stride_; }  // two history samples, then the block
  SHORT* Resampled(ULONG c) const { return Input(c) + blockFrames_ + 2; }
  SHORT* Output(ULONG c) const { return Resampled(c) + resampledCapacity_; }

  const CFxParams* owner_;
  ULONG initialised_ = 0;
  ULONG channels_ = 0;
  ULONG blockFrames_ = 0;
  ULONG minPeriod_ = 0;
  ULONG maxPeriod_ = 0;
  ULONG resampledCapacity_ = 0;
  ULONG outputCapacity_ = 0;
  ULONG stride_ = 0;
  SHORT* area_ = nullptr;
  ULONG inputCount_ = 0;
  ULONG resampledCount_ = 0;
  ULONG outputCount_ = 0;
  LONG readPosition_ = 0;  // 16.16, relative to the first new input sample
  LONG applied_ = 0;
  LONG requested_ = 0;
  ULONG ratio_ = 0x10000;
  ULONG inverse_ = 0x8000;
  ULONG pending_ = 0;   // samples still to copy unchanged before the next splice
  SHORT held_[8] = {};  // the last sample given out per channel
};
