// Scoped floating-point control for audio loops: denormal results and inputs become zero (they are
// inaudible and very slow on x86), and rounding is to nearest. The previous control word, flags included,
// comes back when the guard goes out of scope.
#pragma once

#include <xmmintrin.h>

namespace dsp {

class FloatControlGuard {
 public:
  static constexpr unsigned kFlushToZero = 0x8000;       // denormal results -> 0
  static constexpr unsigned kDenormalsAreZero = 0x0040;  // denormal inputs read as 0
  static constexpr unsigned kRoundingMask = 0x6000;      // 00 = to nearest

  FloatControlGuard() : saved_(_mm_getcsr()) {
    _mm_setcsr((saved_ & ~kRoundingMask) | kFlushToZero | kDenormalsAreZero);
  }
  ~FloatControlGuard() { _mm_setcsr(saved_); }

  FloatControlGuard(const FloatControlGuard&) = delete;
  FloatControlGuard& operator=(const FloatControlGuard&) = delete;

 private:
  unsigned saved_;
};

}  // namespace dsp
