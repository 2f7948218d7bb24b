// Three-to-one rate conversion of one channel between 48 kHz and 16 kHz: a 71-tap linear-phase low-pass
// with its cut-off at a third of the input band, used whole by the decimator and as three 23-tap phases by
// the interpolator. The state keeps the filter history, so consecutive calls form one stream.
#pragma once

#include <array>

#include "platform/base/types.h"

inline constexpr int kResampler3Taps = 71;
// Symmetric; every tap whose index is 2 modulo 3 is zero except the centre, which is 1/3.
const std::array<float, kResampler3Taps>& Resampler3Coefficients();

class CResampler3 {
 public:
  // Clears the history.
  void Reset();

  // Consumes `length` samples and writes one output per three, returning the count written. Samples that
  // do not complete a triple wait in the state for the next call, so the output never depends on how the
  // input is cut into calls.
  LONG Decimate(const float* in, float* out, LONG length);

  // Consumes `count` samples and writes 3 x count.
  void Interpolate(const float* in, float* out, LONG count);

 private:
  // The window holds the last kHistory inputs, oldest first, then up to kChunk new ones, so that every
  // output reads contiguous memory. It slides along the line by each chunk; only when it would run off
  // the end do the newest kHistory move to the front.
  static constexpr LONG kHistory = 70;  // the decimator's longest reach back
  static constexpr LONG kChunk = 240;
  // Room for whole groups of eight triples, which the wide split reads and writes.
  static constexpr LONG kWindow = (kHistory + kChunk + 23) / 24 * 24;
  static constexpr LONG kLine = kWindow + 3 * kChunk;
  // The window split by position modulo 3 into three rows end to end, for decimator outputs side by side
  // (three inputs apart).
  static constexpr LONG kPhaseLength = kWindow / 3;

  // Where the window starts, after making room for `count` new inputs, which are copied in.
  float* TakeChunk(const float* in, LONG count);
  void KeepHistory(LONG count) { start_ += count; }

  float line_[kLine];
  float phases_[3 * kPhaseLength];
  LONG start_;  // line index of the window's oldest input
  LONG pending_;  // samples pushed since the decimator's last output (0..2)
};
