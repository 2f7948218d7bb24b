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
  // The same outputs, errors and rand state where only the first `frames` samples of each line are read
  // afterwards and only the first `written` (at least `frames`) changed since the last call. The samples
  // past `frames` reach nothing but the carried error, and that only through the low byte of their sum
  // in 24-bit units: they are summed instead of dithered and left as whole numbers in range, and those
  // past `written`, whole numbers already, add nothing to that byte.
  static void ProcessChannels(CFxDither* const* dithers, float* const* lines, ULONG channels, ULONG frames,
                              ULONG written);

  LONG Error() const { return error_; }

 private:
  CFxDither() = default;
  void DrawNoise();
  // Each form dithers the first `count` samples, a whole number of its steps, and leaves the rand state
  // past all kSamples samples' draws.
  static void RunLanes(CFxDither* const* dithers, float* const* lines, ULONG used, ULONG count, ULONG written);
  void RunWide(float* samples, ULONG count);
  void RunSixteen(float* samples, ULONG count);
  // The error carried over samples `count` to `written`; `lastNoise` is the last sample's noise.
  void CarryPast(float* samples, ULONG count, ULONG written, LONG lastNoise);

  LONG error_ = 0;
  // The four-lane form's noise: the error carried in, then this period's triangular noise (-128..127), so
  // that the run reads each sample's noise beside the one before it.
  LONG noise_[kSamples + 1];
};
