// One direct-form-I IIR (or FIR) section of any order, with the two coefficient sets the voice processors
// build by kind: the pre-filter (third-order high-pass, zeros at DC and about 52 Hz, -3 dB near 105 Hz)
// and the half-band low-pass of the 8 kHz path (flat within about 1 dB to 3.5 kHz at 16 kHz, about
// -29 dB at 4 kHz).
#pragma once

#include "driver/voice/voip_pool.h"
#include "platform/base/types.h"

class CVoipIirFilter {
 public:
  enum Kind : LONG {
    kPreFilter = 0,  // the set for the inner rate: 16000 Hz, or the one for 8000 Hz for any other rate
    kHalfBand = 1,
  };

  // Without coefficients the filter copies.
  CVoipIirFilter() = default;
  CVoipIirFilter(const CVoipIirFilter&) = delete;
  CVoipIirFilter& operator=(const CVoipIirFilter&) = delete;

  // The set of `kind` (any other kind: no coefficients). False when an allocation failed.
  bool InitKind(LONG innerRate, LONG kind);
  // Copies the coefficients and clears the history; a[0] is taken as 1 and not read. A set of length 0
  // or 1 is dropped. False (and the filter invalid) when an allocation failed.
  bool Init(const float* b, LONG nb, const float* a, LONG na);

  // Filters n samples from `in` into `out`, or in place when `out` is null.
  void Filter(float* in, LONG n, float* out = nullptr);
  // Filters each of `count` signals of n samples in place through its own filter: the bits of Filter,
  // two filters stepping together where both are of third order.
  static void FilterEach(CVoipIirFilter* filters, float* const* samples, LONG count, LONG n);

  bool IsValid() const { return valid_; }

 private:
  // Each array holds the coefficients followed by as many history entries.
  CVoipArray<float> feedForward_, feedback_;
  template <LONG NB, LONG NA, int K>
  static void FilterFixed(CVoipIirFilter* const* filters, const float* const* in, float* const* out, LONG n);
  bool IsThirdOrder() const;

  LONG nb_ = 0, na_ = 0;
  LONG forwardPosition_ = 0, backPosition_ = 0;
  bool valid_ = true;
};
