#include "driver/effects/fx_butterworth_rows.h"

namespace {

constexpr FxThirdOrderRow kLowPass[] = {
    {{0.16666667f, 0.5f, 0.5f, 0.16666667f}, {1.0f, 0.0f, 0.33333334f, 0.0f}},
    {{0.063855924f, 0.19156778f, 0.19156778f, 0.063855924f}, {1.0f, -0.9657797f, 0.58264416f, -0.10601705f}},
    {{0.031689342f, 0.09506803f, 0.09506803f, 0.031689342f}, {1.0f, -1.4590291f, 0.910369f, -0.1978252f}},
};

constexpr FxThirdOrderRow kHighPass[] = {
    {{0.16666667f, -0.5f, 0.5f, -0.16666667f}, {1.0f, 0.0f, 0.33333334f, 0.0f}},
    {{0.3318051f, -0.99541533f, 0.99541533f, -0.3318051f}, {1.0f, -0.9657797f, 0.58264416f, -0.10601705f}},
    {{0.4459029f, -1.3377087f, 1.3377087f, -0.4459029f}, {1.0f, -1.4590291f, 0.910369f, -0.1978252f}},
};

}  // namespace

const FxThirdOrderRow* FxButterworthLowPass(LONG ratio) {
  return ratio >= 2 && ratio <= 4 ? &kLowPass[ratio - 2] : nullptr;
}

const FxThirdOrderRow* FxButterworthHighPass(LONG ratio) {
  return ratio >= 2 && ratio <= 4 ? &kHighPass[ratio - 2] : nullptr;
}
