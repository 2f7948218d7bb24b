// Base of the per-stream enhancement processors. It turns the caller's periods of any length into fixed
// blocks (one block of latency), adds a small constant to every input sample so that the recursive filters
// never meet denormal numbers, and lets a subclass run at a processing rate of its own: when the stream
// rate is 2, 3 or 4 times the processing rate (or that much below it) each block is converted before the
// subclass sees it and converted back afterwards. With band split, only the band below the processing
// rate's Nyquist frequency goes through the subclass; the band above is delayed alongside and added back.
//
// A subclass sets the configuration fields (stream rate, channel counts, processing rate and frames, band
// split, processing delay), calls Setup and then its own Initialize, in its constructor and again on a
// format change. Setup and the subclass's own set-up report allocation failures only through the ready
// flag: a processor that is not ready passes its audio through unchanged.
#pragma once

#include "driver/effects/fx_delay_line.h"
#include "driver/effects/fx_rate_converter.h"
#include "driver/effects/fx_zero_phase_filter.h"
#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxSfxProcessor {
 public:
  FX_ALLOCATED_CLASS

  static constexpr LONG kMaxChannels = 8;

  virtual ~CFxSfxProcessor();
  CFxSfxProcessor(const CFxSfxProcessor&) = delete;
  CFxSfxProcessor& operator=(const CFxSfxProcessor&) = delete;

  // The one processing entry; in place is allowed. Answers how many block ends the call crossed. Counts
  // below the configured channel counts, or a processor that is not ready, pass the audio through
  // unchanged (missing input channels give silence) and answer 0.
  LONG Process(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
               LONG frames);
  // Clears the blocks, every filter state and the delay lines; the next block starts afresh.
  void Reset();
  // The subclass's own latency, in samples at the processing rate. A new value under band split replaces
  // the upper band's delay lines, which restart from silence.
  void SetProcessDelay(LONG samples);

  bool IsReady() const { return ready_; }
  LONG BlockFrames() const { return blockFrames_; }
  LONG Mode() const { return mode_; }
  LONG Ratio() const { return ratio_; }
  LONG SplitDelay() const { return splitDelay_; }

 protected:
  // The stream rate is not stored: the subclass sets it with its rate choice.
  CFxSfxProcessor(LONG streamRate, LONG nominalFrames, LONG inputChannels, LONG outputChannels,
                  float fullScale);

  // Derives the conversion and the block length from the configuration fields and rebuilds every buffer
  // and helper; drops the pending block. Answers the ready flag: false when an allocation failed or the
  // configuration cannot be served (channel counts outside 1 to 8 or more outputs than inputs, rates that
  // are not equal or 2, 3 or 4 times apart, converted blocks above 1024 frames).
  bool Setup();
  // For the subclass's own allocation failures, after Setup.
  void MarkNotReady() { ready_ = false; }

  // One block at the processing rate: reads the processing inputs and writes the processing outputs;
  // frames is the processing frames.
  virtual void ProcessBlock(float* const* outputs, LONG outputCount, float* const* inputs, LONG inputCount,
                            LONG frames) {}
  // Builds or rebuilds the subclass's state for the current rates.
  virtual void Initialize() {}

  // Configuration, set by the subclass before Setup.
  LONG streamRate_ = 0;
  LONG processRate_ = 0;
  LONG processFrames_ = 0;
  LONG inputChannels_;
  LONG outputChannels_;
  LONG nominalFrames_;
  float fullScale_;
  bool bandSplit_ = false;
  LONG processDelay_ = 0;

 private:
  void FreeBuffers();
  void ConvertInput();
  void ConvertOutput();

  bool ready_ = false;
  LONG blockFrames_ = 0;  // frames per block at the stream rate
  LONG mode_ = 0;         // +1 convert down, -1 convert up, 0 equal rates
  LONG ratio_ = 1;
  LONG splitDelay_ = 0;    // the upper band's delay
  LONG fillPosition_ = 0;  // frames of the current block taken in
  float* inputBlock_[kMaxChannels] = {};
  float* outputBlock_[kMaxChannels] = {};
  CFxZeroPhaseFilter* upperFilter_[kMaxChannels] = {};
  CFxRateConverter* converter_[kMaxChannels] = {};
  float* upperBand_[kMaxChannels] = {};
  float* processInput_[kMaxChannels] = {};
  float* processOutput_[kMaxChannels] = {};
  CFxDelayLine* upperDelay_[kMaxChannels] = {};
};
