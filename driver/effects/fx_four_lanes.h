// Four-lane forms of the scalar library calls the spectral estimators use, each giving the same result as
// the call for every input, NaN and signed zeros included: std::max(a, b) and std::min(a, b) keep a unless
// b is strictly beyond it, as the instructions keep their second operand unless the first is.
#pragma once

#include <xmmintrin.h>

namespace fx_lanes {

inline __m128 MaxOf(__m128 a, __m128 b) { return _mm_max_ps(b, a); }
inline __m128 MinOf(__m128 a, __m128 b) { return _mm_min_ps(b, a); }
// std::clamp(v, low, high) for low < high.
inline __m128 Clamp(__m128 v, float low, float high) {
  return MaxOf(MinOf(v, _mm_set1_ps(high)), _mm_set1_ps(low));
}
inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

}  // namespace fx_lanes
