// General recursive filter of the enhancement processors: numerator and denominator of any length, run
// sample by sample in direct form I over circular histories.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxIirSection {
 public:
  FX_ALLOCATED_CLASS

  CFxIirSection() = default;
  ~CFxIirSection() { Free(); }
  CFxIirSection(const CFxIirSection&) = delete;
  CFxIirSection& operator=(const CFxIirSection&) = delete;

  // Copies b[0..nb) and a[0..na) (a[0] is taken as 1 and never read) and clears both histories. A part of
  // fewer than two coefficients is absent: no numerator passes the input on, no denominator adds no
  // feedback. Drops any earlier coefficients first. False, with ok() clear, when an allocation failed.
  bool Create(const float* numerator, LONG nb, const float* denominator, LONG na);
  // Takes new coefficients only when both lengths equal the current ones; the histories stay.
  void SetCoefficients(const float* numerator, LONG nb, const float* denominator, LONG na);
  void Reset();
  // Filters count samples into output, which may be the input itself; returns output.
  float* Process(float* output, const float* input, LONG count);
  float* ProcessInPlace(float* data, LONG count) { return Process(data, data, count); }
  void Free();

  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  // Each part is one block: the coefficients, then a history of the same length.
  float* denominator_ = nullptr;
  float* numerator_ = nullptr;
  LONG na_ = 0;
  LONG nb_ = 0;
  LONG numeratorPos_ = 0;
  LONG denominatorPos_ = 0;
};
