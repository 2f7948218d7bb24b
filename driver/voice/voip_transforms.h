// The analysis windows of the voice processors, and the transforms and scratch vectors that each processor
// owns. Everything a processor will transform or scratch is prepared when it is built, so processing never
// allocates, and no processor's memory is shared with another's (engines on different threads, or one
// destroyed while another runs, cannot meet).
#pragma once

#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"
#include "platform/dsp/fft.h"

// w[i] = 0.5 - 0.5 cos(2 pi (i + 1) / (n + 1)), i = 0 .. n - 1.
void VoipHannWindow(float* w, LONG n);
// Square-root-Hann rise over the first `overlap` samples (ending at exactly 1), 1 in the middle, and the
// mirrored fall to exactly 0 over the last `overlap`. With n = 2 x overlap the squares of the two halves
// sum to 1, so windowing before the forward and after the inverse transform and adding the halves
// reconstructs the signal.
void VoipTaperWindow(float* w, LONG overlap, LONG n);

class CVoipWorkspace {
 public:
  CVoipWorkspace() = default;
  ~CVoipWorkspace();
  CVoipWorkspace(const CVoipWorkspace&) = delete;
  CVoipWorkspace& operator=(const CVoipWorkspace&) = delete;

  // Powers of two from 8 to 32768.
  static bool IsTransformSize(LONG n);

  // Set-up, at construction of the owner. False for a size that is no transform size or when an
  // allocation failed; preparing a size twice is harmless.
  bool PrepareTransform(LONG n);
  // Three scratch vectors of n floats and three of n 32-bit words.
  bool PrepareScratch(LONG n);

  // The 3n floats (first, second and third n are separate vectors), or null when fewer were prepared.
  float* Scratch(LONG n);
  ULONG* IndexScratch(LONG n);

  // X[k] = sum of x[j] e^(+2 pi i j k / n), unscaled: the n real samples in `re` become n bins in `re` and
  // `im` (the previous contents of `im` are ignored).
  void ForwardTransform(float* re, float* im, LONG n);
  // x[j] = (1/n) sum of X[k] e^(-2 pi i j k / n): the n bins become n real samples in `re`; `im` is left
  // holding scratch.
  void InverseTransform(float* re, float* im, LONG n);
  // A size that was not prepared leaves both arrays as they were.

 private:
  static constexpr int kSizes = dsp::kFftMaxOrder - dsp::kFftMinOrder + 1;

  const dsp::ComplexFft* Find(LONG n) const;

  dsp::ComplexFft* transforms_[kSizes] = {};  // by order
  CVoipArray<float> transformWork_;
  CVoipArray<float> scratch_;
  CVoipArray<ULONG> indexScratch_;
  LONG scratchLength_ = 0;
};

// Analysis of one hop of a 50 %-style overlapped frame of n = overlap + hop samples: the frame is `history`
// (overlap samples) followed by `hop` new samples, windowed by `taper` and transformed into `re` and `im`;
// `history` then holds the frame's last overlap samples. `power` receives |X|^2 of bins 0 .. n/2.
void VoipAnalyseFrame(CVoipWorkspace& workspace, const float* taper, float* history, const float* samples,
                      LONG hop, LONG n, float* re, float* im, float* power);
// The inverse: bins 0 .. n/2 of `re` and `im` are mirrored into the upper half, transformed back and
// windowed; hop samples go to `out` (the first overlap of them added to `tail`), and `tail` takes the
// frame's samples hop .. n - 1. With unchanged bins this reproduces the analysed input one hop late.
void VoipSynthesiseFrame(CVoipWorkspace& workspace, const float* taper, float* re, float* im, LONG hop,
                         LONG n, float* tail, float* out);
