// CFxPhaseSplitter: a crossover from two all-pass sections, one of second and one of third order. Half
// their sum is the low band, half their difference the high band; both are 3 dB down at the corner and
// their squared magnitudes add up to one at every frequency. Histories carry across calls, and a
// redesign keeps them, so the corner can move while audio runs.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxPhaseSplitter {
 public:
  FX_ALLOCATED_CLASS

  // Coefficients for a corner frequency and sample rate in Hz; the histories stay.
  void Design(FLOAT corner, FLOAT rate);
  // Design, then silence every history.
  void Init(FLOAT corner, FLOAT rate);
  // Splits `frames` samples of `input` into `high` (the half-difference) and `low` (the half-sum). Either
  // output may be the input block itself; the two outputs must differ. A null `low` keeps only the high
  // band.
  void Process(const float* input, float* high, float* low, ULONG frames);
  // Process on two splitters and their own blocks at once: the same results, with the two recursions
  // side by side in one register. A null `low` keeps only the high bands.
  static void ProcessPair(CFxPhaseSplitter* const splitters[2], const float* const input[2], float* const high[2],
                          float* const low[2], ULONG frames);
  // Process on `count` splitters (up to kMaxGroup) at once, four or eight to a register where the processor
  // has the lanes, else in pairs: the same results in every form. Any output may be its own splitter's
  // input. A null `low` keeps only the high bands.
  static constexpr ULONG kMaxGroup = 8;
  static void ProcessGroup(CFxPhaseSplitter* const* splitters, const float* const* input, float* const* high,
                           float* const* low, ULONG count, ULONG frames);

 private:
  template <typename Lanes>
  struct Interleaved;
  template <bool kLow>
  void Run(const float* input, float* high, float* low, ULONG frames);
  static void RunFour(CFxPhaseSplitter* const* s, const float* const* input, float* const* high, float* const* low,
                      ULONG frames);
  template <bool kLow>
  struct SectionPairs;
  static void RunFourSectionPairs(CFxPhaseSplitter* const* s, const float* const* input, float* const* high,
                                  float* const* low, ULONG frames);
  static void RunEight(CFxPhaseSplitter* const* s, const float* const* input, float* const* high, float* const* low,
                       ULONG frames);

  double p1_ = 0, p2_ = 0;           // second-order section
  double q1_ = 0, q2_ = 0, q3_ = 0;  // third-order section
  // Last inputs and outputs of each section, newest first.
  double x1_ = 0, x2_ = 0, x3_ = 0;
  double a1_ = 0, a2_ = 0;
  double b1_ = 0, b2_ = 0, b3_ = 0;
};
