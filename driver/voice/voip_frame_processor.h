// Base of the voice engine's mode processors: collects the engine's blocks of any length into frames of
// one hop per channel, pre-filters them (optionally after halving the rate to 8 kHz), runs the derived
// class's ProcessFrame once per frame and hands each frame's result back one hop later.
#pragma once

#include <cstddef>

#include "driver/voice/voip_iir_filter.h"
#include "driver/voice/voip_pool.h"
#include "driver/voice/voip_transforms.h"
#include "platform/base/types.h"

class CVoipFrameProcessor {
 public:
  static constexpr LONG kMaxChannels = 3;

  // Processors come zero-filled from non-paged pool; a failed allocation yields null and constructs
  // nothing.
  static void* operator new(std::size_t bytes) noexcept;
  static void operator delete(void* block);

  // Rate of the samples handed to Process; 1 to 3 channels; window and frame (hop) lengths in
  // milliseconds. Half rate is taken only at 16000 Hz. The transform of the window's length and the
  // workspace's scratch for it are prepared here (derived classes prepare what more they need).
  CVoipFrameProcessor(LONG rate, LONG channels, float windowMs, float frameMs, LONG halfRate,
                      float fullScale);
  virtual ~CVoipFrameProcessor();
  CVoipFrameProcessor(const CVoipFrameProcessor&) = delete;
  CVoipFrameProcessor& operator=(const CVoipFrameProcessor&) = delete;

  // False when any allocation of the base or of the derived class failed; such a processor must not run.
  bool IsValid() const { return valid_; }

  // Consumes n samples from each of the first `channels` inputs (the others are ignored; pass null) and
  // writes n samples to `out`, which may be one of the inputs. The output lags the input by exactly one
  // hop (zeros before the first frame completes). Returns the number of frames completed.
  LONG Process(LONG n, float* out, const float* in0, const float* in1, const float* in2);

  void SetPreFilterEnable(LONG enable) { preFilterEnable_ = enable; }

  LONG Hop() const { return hop_; }
  LONG InnerHop() const { return innerHop_; }
  LONG InnerRate() const { return innerRate_; }
  LONG Window() const { return window_; }

 protected:
  // One frame at the inner rate: inner-hop samples per input, the result into `out`. Inputs beyond the
  // channel count are `out` itself.
  virtual void ProcessFrame(float* out, float* in0, float* in1, float* in2);

  void Invalidate() { valid_ = false; }
  CVoipWorkspace& Workspace() { return workspace_; }

  LONG rate_;
  LONG channels_;
  LONG halfRate_;   // 1 only when asked for at 16000 Hz
  LONG innerRate_;  // 8000 at half rate, else the rate
  LONG factor_;     // 2 at half rate, else 1
  LONG hop_;        // samples per frame at the outer rate
  LONG innerHop_;
  LONG window_;  // transform length of the derived classes
  LONG overlap_;
  LONG bins_;
  float fullScale_;
  LONG preFilterEnable_;
  LONG secondStageEnable_;  // meaning defined by the derived class

 private:
  void CompleteFrame();

  bool valid_;
  LONG fill_;
  CVoipArray<float> frames_[kMaxChannels + 1];  // one per channel, the last holds the output frame
  CVoipIirFilter preFilters_[kMaxChannels];
  // Half rate only.
  CVoipIirFilter antiAlias_[kMaxChannels];
  CVoipArray<float> inner_[kMaxChannels + 1];  // one per channel, the last holds the inner output
  CVoipIirFilter interpolation_;
  CVoipArray<float> upsampled_;
  CVoipWorkspace workspace_;
};
