// CFxDither: one channel's reduction to whole 16-bit values for 16-bit endpoints, with triangular dither
// (two draws of the kernel's rand per sample) and first-order error feedback. Samples are float in
// 16-bit scale; the work is done in 24-bit units.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxDither {
 public:
  FX_ALLOCATED_CLASS
  // Every output buffer of the render node holds this many samples; the dither always runs over all of
  // them, whatever the period's frame count, so the error it carries on is the last sample's.
  static constexpr ULONG kSamples = 512;

  static CFxDither* Create() { return new CFxDither; }
  // In place over kSamples samples: each becomes a whole number in -32768..32767.
  void Process(float* samples);
  // Process on each channel's dither in turn (null entries are skipped): four channels at a time, or
  // where the processor has the wide paths one channel at a time (eight or sixteen samples to a register)
  // with its noise drawn in the run.
  static void ProcessChannels(CFxDither* const* dithers, float* const* lines, ULONG channels);

  LONG Error() const { return error_; }

 private:
  CFxDither() = default;
  void DrawNoise();
  static void RunLanes(CFxDither* const* dithers, float* const* lines, ULONG used);
  void RunWide(float* samples);
  void RunSixteen(float* samples);

  LONG error_ = 0;
  // The four-lane form's noise: the error carried in, then this period's triangular noise (-128..127), so
  // that the run reads each sample's noise beside the one before it.
  LONG noise_[kSamples + 1];
};
