#include "driver/effects/fx_pl2x_decoder.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "driver/engine/fx_engine.h"
#include "platform/dsp/setup.h"

namespace {

constexpr double kUnitGain = 0.999969;
constexpr double kHalfPower = 0.707106781;
constexpr double kTwoTo16 = 65536.0;
constexpr ULONG kInitialised = 2097;
constexpr ULONG kMaxDelayMs = 20;
constexpr ULONG kLookAheadMinimum = 2048;

// Output masks by layout code: bit 15 is o0 ... bit 8 is o7.
constexpr USHORT kOutputMasks[16] = {0xA000, 0x4000, 0xA000, 0xE000, 0xB000, 0xF000, 0xB800, 0xF800,
                                     0xFA00, 0xFB00, 0,      0,      0,      0,      0,      0};
constexpr bool Writes(ULONG layout, int k) { return (kOutputMasks[layout & 15] >> (15 - k)) & 1; }

// The control's curves two values at a time, each lane exactly as its scalar form: log2(x) / 16 and
// 2^(16 z) by quadratics, the dominance curve and the surround shape. Limits are blended in.
__m128d Select(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// log2(x) / 16 by a quadratic on the mantissa. Between the two limits x is a normal number, so its
// exponent field gives the count f of doublings that brings it to [0.5, 1) at once.
[[gnu::always_inline]] inline __m128d Log16(__m128d envelope) {
  const __m128d x = _mm_add_pd(envelope, _mm_set1_pd(1.5556349182e-5));
  const __m128i exponentMask = _mm_set1_epi64x(0x7FF0000000000000ll);
  const __m128i bits = _mm_castpd_si128(x);
  const __m128i exponent = _mm_shuffle_epi32(_mm_srli_epi64(bits, 52), _MM_SHUFFLE(2, 0, 2, 0));
  const __m128d f = _mm_sub_pd(_mm_set1_pd(1022.0), _mm_cvtepi32_pd(exponent));
  const __m128d m = _mm_castsi128_pd(
      _mm_or_si128(_mm_andnot_si128(exponentMask, bits), _mm_set1_epi64x(0x3FE0000000000000ll)));
  const __m128d poly = _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(0.99642469), m), _mm_set1_pd(0.6654749)),
                                  _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(0.3309498), m), m));
  const __m128d y = _mm_sub_pd(_mm_mul_pd(poly, _mm_set1_pd(0.25)), _mm_mul_pd(_mm_set1_pd(0.0625), f));
  const __m128d low = Select(_mm_cmple_pd(x, _mm_set1_pd(1.0 / kTwoTo16)), _mm_set1_pd(-1.0), y);
  return Select(_mm_cmpge_pd(x, _mm_set1_pd(kUnitGain)), _mm_setzero_pd(), low);
}

// 2^(16 z) by a quadratic on the fraction; n = ceil(-16 z) - 1 counts the halvings, made exactly from
// the truncation, and 2^-n straight from its exponent.
[[gnu::always_inline]] inline __m128d Exp16(__m128d z) {
  const __m128d t = _mm_mul_pd(_mm_set1_pd(-16.0), z);
  const __m128i whole = _mm_cvttpd_epi32(t);
  const __m128d truncated = _mm_cvtepi32_pd(whole);
  const __m128d exact = _mm_cmpge_pd(truncated, t);  // t is whole: ceil(t) - 1 is one less
  const __m128d n = _mm_sub_pd(truncated, _mm_and_pd(exact, _mm_set1_pd(1.0)));
  const __m128i less = _mm_shuffle_epi32(_mm_castpd_si128(exact), _MM_SHUFFLE(2, 0, 2, 0));  // 0 or -1
  const __m128i count = _mm_add_epi32(whole, less);
  const __m128i halvings = _mm_unpacklo_epi32(count, _mm_setzero_si128());
  const __m128i exponent = _mm_sub_epi64(_mm_set1_epi64x(1023), halvings);
  const __m128d inverse = _mm_castsi128_pd(_mm_slli_epi64(exponent, 52));
  const __m128d f = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(16.0), z), n);
  const __m128d poly = _mm_add_pd(_mm_add_pd(_mm_set1_pd(kUnitGain), _mm_mul_pd(_mm_set1_pd(0.6715729), f)),
                                  _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(0.1715729), f), f));
  const __m128d y = _mm_mul_pd(poly, inverse);
  const __m128d high = Select(_mm_cmpge_pd(z, _mm_setzero_pd()), _mm_set1_pd(kUnitGain), y);
  return Select(_mm_cmple_pd(z, _mm_set1_pd(-1.0)), _mm_set1_pd(1.0 / kTwoTo16), high);
}

// std::min(a, b) and std::max(a, b), NaN and signed zeros included.
__m128d Min(__m128d a, __m128d b) { return _mm_min_pd(b, a); }
__m128d Max(__m128d a, __m128d b) { return _mm_max_pd(b, a); }

// The dominance curve of a difference of Log16 values.
[[gnu::always_inline]] inline __m128d DominanceOf(__m128d difference) {
  const __m128d scaled = _mm_mul_pd(_mm_mul_pd(difference, _mm_set1_pd(0.795683)), _mm_set1_pd(128.0));
  const __m128d z = Max(Min(scaled, _mm_set1_pd(kUnitGain)), _mm_set1_pd(-1.0));
  const __m128d magnitude = _mm_and_pd(z, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll)));
  const __m128d slope = _mm_mul_pd(_mm_set1_pd(0.406707), z);
  const __m128d outer = Select(_mm_cmpgt_pd(z, _mm_setzero_pd()), _mm_add_pd(slope, _mm_set1_pd(0.593293)),
                               _mm_sub_pd(slope, _mm_set1_pd(0.593293)));
  return Select(_mm_cmplt_pd(magnitude, _mm_set1_pd(0.240714)), _mm_mul_pd(_mm_set1_pd(2.871432), z), outer);
}

[[gnu::always_inline]] inline __m128d Dominance(__m128d a, __m128d b) {
  return DominanceOf(_mm_sub_pd(Log16(a), Log16(b)));
}

// The detector's gains from the controls (left/right low, centre/surround high): 0.2375 x - 0.24 and
// -0.2375 x - 0.24 of each.
[[gnu::always_inline]] inline void DetectorGains(__m128d controls, double* gains) {
  const __m128d slopes = _mm_set_pd(-0.2375, 0.2375), offset = _mm_set1_pd(0.24);
  _mm_storeu_pd(gains, Exp16(_mm_sub_pd(_mm_mul_pd(slopes, _mm_unpacklo_pd(controls, controls)), offset)));
  _mm_storeu_pd(gains + 2, Exp16(_mm_sub_pd(_mm_mul_pd(slopes, _mm_unpackhi_pd(controls, controls)), offset)));
}

[[gnu::always_inline]] inline __m128d SurroundShape(__m128d z) {
  const __m128d w = Min(_mm_mul_pd(_mm_set1_pd(0.7255), z), _mm_setzero_pd());
  return Exp16(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(-0.3083), w), _mm_set1_pd(0.15415)));
}

// The block loops below run eight values to a register where the processor has sixteen-lane vectors,
// then two: their counts are not known at compile time, which keeps the compiler from vectorising them
// itself. Each sixteen-lane form does the whole blocks of eight and answers how many values it did.
#pragma GCC push_options
#pragma GCC target("avx512f")
// The zero-masked conversions: the plain ones' undefined fill reads as uninitialised to g++ 12.
__m256 Narrowed(__m512d x) { return _mm512_maskz_cvtpd_ps(0xFF, x); }
__m512d Widened(__m256 x) { return _mm512_maskz_cvtps_pd(0xFF, x); }

ULONG NarrowScaledSixteen(const double* __restrict src, double scale, float* __restrict dst, ULONG n) {
  const __m512d k = _mm512_set1_pd(scale);
  ULONG i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(dst + i, Narrowed(_mm512_mul_pd(k, _mm512_loadu_pd(src + i))));
  return i;
}

ULONG AddNarrowScaledSixteen(const double* __restrict src, double scale, float* __restrict dst, ULONG n) {
  const __m512d k = _mm512_set1_pd(scale);
  ULONG i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 narrowed = Narrowed(_mm512_mul_pd(k, _mm512_loadu_pd(src + i)));
    _mm256_storeu_ps(dst + i, _mm256_add_ps(_mm256_loadu_ps(dst + i), narrowed));
  }
  return i;
}

ULONG WidenSixteen(const float* __restrict src, double scale, double* __restrict dst, ULONG n) {
  const __m512d k = _mm512_set1_pd(scale);
  ULONG i = 0;
  for (; i + 8 <= n; i += 8) _mm512_storeu_pd(dst + i, _mm512_mul_pd(Widened(_mm256_loadu_ps(src + i)), k));
  return i;
}
#pragma GCC pop_options

void NarrowScaled(const double* __restrict src, double scale, float* __restrict dst, ULONG n) {
  const __m128d k = _mm_set1_pd(scale);
  ULONG i = dsp::SixteenLaneVectors() ? NarrowScaledSixteen(src, scale, dst, n) : 0;
  for (; i + 2 <= n; i += 2)
    _mm_storel_pi(reinterpret_cast<__m64*>(dst + i), _mm_cvtpd_ps(_mm_mul_pd(k, _mm_loadu_pd(src + i))));
  for (; i < n; ++i) dst[i] = float(scale * src[i]);
}

void AddNarrowScaled(const double* __restrict src, double scale, float* __restrict dst, ULONG n) {
  const __m128d k = _mm_set1_pd(scale);
  ULONG i = dsp::SixteenLaneVectors() ? AddNarrowScaledSixteen(src, scale, dst, n) : 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(k, _mm_loadu_pd(src + i)));
    const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(k, _mm_loadu_pd(src + i + 2)));
    _mm_storeu_ps(dst + i, _mm_add_ps(_mm_loadu_ps(dst + i), _mm_movelh_ps(low, high)));
  }
  for (; i < n; ++i) dst[i] += float(scale * src[i]);
}

void Widen(const float* __restrict src, double scale, double* __restrict dst, ULONG n) {
  const __m128d k = _mm_set1_pd(scale);
  ULONG i = dsp::SixteenLaneVectors() ? WidenSixteen(src, scale, dst, n) : 0;
  for (; i + 2 <= n; i += 2) {
    const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
    _mm_storeu_pd(dst + i, _mm_mul_pd(_mm_cvtps_pd(pair), k));
  }
  for (; i < n; ++i) dst[i] = src[i] * scale;
}

// One biquad on a left/right pair, in the order of Biquad::Run.
struct PairFilter {
  __m128d x1, x2, y1, y2;
  __m128d na1, a2, b0, b1, b2;
  static PairFilter Make(__m128d x1, __m128d x2, __m128d y1, __m128d y2, const FxPl2xBiquad& c) {
    return PairFilter{x1, x2, y1, y2, _mm_set1_pd(-c.a1), _mm_set1_pd(c.a2), _mm_set1_pd(c.b0),
                      _mm_set1_pd(c.b1), _mm_set1_pd(c.b2)};
  }
  __m128d Run(__m128d x) {
    const __m128d y = _mm_add_pd(
        _mm_add_pd(_mm_add_pd(_mm_sub_pd(_mm_mul_pd(na1, y1), _mm_mul_pd(a2, y2)), _mm_mul_pd(b0, x)),
                   _mm_mul_pd(b1, x1)),
        _mm_mul_pd(b2, x2));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The detector's band filters over one step's rotated pair, left and right side by side in one register
// through both filters, from a saved state and back into it.
struct DetectorRun {
  PairFilter low, high;
  const double* left;
  const double* right;
  double (*filtered)[2];

  static DetectorRun Start(const double (*state)[2], const FxPl2xRateRecord& rec, const double* left,
                           const double* right, double (*filtered)[2]) {
    const auto at = [state](int k) { return _mm_loadu_pd(state[k]); };
    return DetectorRun{PairFilter::Make(at(0), at(1), at(2), at(3), rec.detectorLow),
                       PairFilter::Make(at(4), at(5), at(6), at(7), rec.detectorHigh), left, right, filtered};
  }
  void Samples(ULONG from, ULONG to) {
    for (ULONG i = from; i < to; ++i)
      _mm_storeu_pd(filtered[i], high.Run(low.Run(_mm_set_pd(right[i], left[i]))));
  }
  void Keep(double (*state)[2]) const {
    const __m128d kept[8] = {low.x1, low.x2, low.y1, low.y2, high.x1, high.x2, high.y1, high.y2};
    for (int k = 0; k < 8; ++k) _mm_storeu_pd(state[k], kept[k]);
  }
  // The four envelopes of the step, each with its detector gain of the step before.
  static void Envelopes(const FxPl2xRateRecord& rec, const double* gains, double* env,
                        const double (*filtered)[2]) {
    const __m128d decay = _mm_set1_pd(rec.envelope[1]), attack = _mm_set1_pd(rec.envelope[0]);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d openSides = _mm_sub_pd(one, _mm_loadu_pd(gains));
    const __m128d openMids = _mm_sub_pd(one, _mm_loadu_pd(gains + 2));
    // The four envelopes in two registers.
    __m128d sides = _mm_loadu_pd(env), mids = _mm_loadu_pd(env + 2);
    for (ULONG i = 0; i < CFxPl2xDecoder::kStep; ++i) {
      const __m128d x = _mm_loadu_pd(filtered[i]);
      const __m128d swapped = _mm_shuffle_pd(x, x, 1);
      // (xl + xr) / 2 and (xr - xl) / 2; halving is exact either way.
      const __m128d mid = _mm_mul_pd(_mm_unpacklo_pd(_mm_add_pd(x, swapped), _mm_sub_pd(swapped, x)), half);
      sides = _mm_add_pd(_mm_mul_pd(decay, sides),
                         _mm_mul_pd(attack, _mm_and_pd(_mm_mul_pd(x, openSides), magnitude)));
      mids = _mm_add_pd(_mm_mul_pd(decay, mids),
                        _mm_mul_pd(attack, _mm_and_pd(_mm_mul_pd(mid, openMids), magnitude)));
    }
    _mm_storeu_pd(env, sides);
    _mm_storeu_pd(env + 2, mids);
  }
  // Left/right dominance of the envelopes in the low lane, centre/surround in the high one.
  static __m128d Dominance(const double* env) {
    return ::Dominance(_mm_set_pd(env[2], env[0]), _mm_set_pd(env[3], env[1]));
  }
  static void Gains(__m128d controls, double* gains) { DetectorGains(controls, gains); }
};

#pragma GCC push_options
#pragma GCC target("avx512f")
// Log16 and Exp16 four values at a time, each lane as the two-lane forms compute it. The exponent
// fields and the halving counts are small whole numbers, which the conversions used here make exactly.
__m256d Select(__m256d mask, __m256d yes, __m256d no) {
  return _mm256_or_pd(_mm256_and_pd(mask, yes), _mm256_andnot_pd(mask, no));
}

[[gnu::always_inline]] inline __m256d Log16(__m256d envelope) {
  const __m256d x = _mm256_add_pd(envelope, _mm256_set1_pd(1.5556349182e-5));
  const __m256i exponentMask = _mm256_set1_epi64x(0x7FF0000000000000ll);
  const __m256i bits = _mm256_castpd_si256(x);
  // The shifted field below 2^52, made a double by the bits of 2^52 and a subtraction.
  const __m256i twoTo52 = _mm256_set1_epi64x(0x4330000000000000ll);
  const __m256d exponent = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), twoTo52)), _mm256_castsi256_pd(twoTo52));
  const __m256d f = _mm256_sub_pd(_mm256_set1_pd(1022.0), exponent);
  const __m256d m = _mm256_castsi256_pd(
      _mm256_or_si256(_mm256_andnot_si256(exponentMask, bits), _mm256_set1_epi64x(0x3FE0000000000000ll)));
  const __m256d poly =
      _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(0.99642469), m), _mm256_set1_pd(0.6654749)),
                    _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(0.3309498), m), m));
  const __m256d y =
      _mm256_sub_pd(_mm256_mul_pd(poly, _mm256_set1_pd(0.25)), _mm256_mul_pd(_mm256_set1_pd(0.0625), f));
  const __m256d low = Select(_mm256_cmp_pd(x, _mm256_set1_pd(1.0 / kTwoTo16), _CMP_LE_OS), _mm256_set1_pd(-1.0), y);
  return Select(_mm256_cmp_pd(x, _mm256_set1_pd(kUnitGain), _CMP_GE_OS), _mm256_setzero_pd(), low);
}

[[gnu::always_inline]] inline __m256d Exp16(__m256d z) {
  const __m256d t = _mm256_mul_pd(_mm256_set1_pd(-16.0), z);
  const __m256d truncated = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(t));
  const __m256d exact = _mm256_cmp_pd(truncated, t, _CMP_GE_OS);  // t is whole: ceil(t) - 1 is one less
  const __m256d n = _mm256_sub_pd(truncated, _mm256_and_pd(exact, _mm256_set1_pd(1.0)));
  const __m256i halvings = _mm256_cvtepu32_epi64(_mm256_cvttpd_epi32(n));
  const __m256i exponent = _mm256_sub_epi64(_mm256_set1_epi64x(1023), halvings);
  const __m256d inverse = _mm256_castsi256_pd(_mm256_slli_epi64(exponent, 52));
  const __m256d f = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(16.0), z), n);
  const __m256d poly =
      _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(kUnitGain), _mm256_mul_pd(_mm256_set1_pd(0.6715729), f)),
                    _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(0.1715729), f), f));
  const __m256d y = _mm256_mul_pd(poly, inverse);
  const __m256d high = Select(_mm256_cmp_pd(z, _mm256_setzero_pd(), _CMP_GE_OS), _mm256_set1_pd(kUnitGain), y);
  return Select(_mm256_cmp_pd(z, _mm256_set1_pd(-1.0), _CMP_LE_OS), _mm256_set1_pd(1.0 / kTwoTo16), high);
}

// The same two filters in one four-lane register, one frame apart: frame j's low-pass beside frame
// j - 1's high-pass, which takes the low-pass output of the pass before. Each lane runs Biquad::Run's
// operations in its order, so the values are those of DetectorRun; the first pass keeps the high-pass
// state and the last (in Keep) the low-pass state.
struct DetectorRunFour {
  __m256d x1, x2, y1, y2;  // low-pass left, right, high-pass left, right
  __m256d na1, a2, b0, b1, b2;
  __m128d lowOut;  // the low-pass output of the previous pass
  const double* left;
  const double* right;
  double (*filtered)[2];

  static DetectorRunFour Start(const double (*state)[2], const FxPl2xRateRecord& rec, const double* left,
                               const double* right, double (*filtered)[2]) {
    const FxPl2xBiquad& low = rec.detectorLow;
    const FxPl2xBiquad& high = rec.detectorHigh;
    DetectorRunFour run;
    __m256d* const kept[4] = {&run.x1, &run.x2, &run.y1, &run.y2};
    for (int k = 0; k < 4; ++k) *kept[k] = _mm256_set_m128d(_mm_loadu_pd(state[k + 4]), _mm_loadu_pd(state[k]));
    run.na1 = _mm256_set_pd(-high.a1, -high.a1, -low.a1, -low.a1);
    run.a2 = _mm256_set_pd(high.a2, high.a2, low.a2, low.a2);
    run.b0 = _mm256_set_pd(high.b0, high.b0, low.b0, low.b0);
    run.b1 = _mm256_set_pd(high.b1, high.b1, low.b1, low.b1);
    run.b2 = _mm256_set_pd(high.b2, high.b2, low.b2, low.b2);
    run.lowOut = _mm_setzero_pd();
    run.left = left;
    run.right = right;
    run.filtered = filtered;
    return run;
  }
  // One pass; `kept` lanes (a blend mask) hold their state. The high-pass output goes to `out` if any.
  template <int kept>
  void Pass(__m128d in, double* out) {
    const __m256d x = _mm256_set_m128d(lowOut, in);
    const __m256d y = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(na1, y1), _mm256_mul_pd(a2, y2)),
                                    _mm256_mul_pd(b0, x)),
                      _mm256_mul_pd(b1, x1)),
        _mm256_mul_pd(b2, x2));
    x2 = _mm256_blend_pd(x1, x2, kept);
    x1 = _mm256_blend_pd(x, x1, kept);
    y2 = _mm256_blend_pd(y1, y2, kept);
    y1 = _mm256_blend_pd(y, y1, kept);
    lowOut = _mm256_castpd256_pd128(y);
    if (out) _mm_storeu_pd(out, _mm256_extractf128_pd(y, 1));
  }
  // Frames [from, to) through the low-pass, the frames before each through the high-pass.
  void Samples(ULONG from, ULONG to) {
#pragma GCC unroll 8
    for (ULONG i = from; i < to; ++i) {
      const __m128d in = _mm_set_pd(right[i], left[i]);
      if (i == 0) {
        Pass<0b1100>(in, nullptr);
      } else {
        Pass<0>(in, filtered[i - 1]);
      }
    }
  }
  // The last frame's high-pass, then the state.
  void Keep(double (*state)[2]) {
    Pass<0b0011>(_mm_setzero_pd(), filtered[CFxPl2xDecoder::kStep - 1]);
    const __m256d kept[4] = {x1, x2, y1, y2};
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_pd(state[k], _mm256_castpd256_pd128(kept[k]));
      _mm_storeu_pd(state[k + 4], _mm256_extractf128_pd(kept[k], 1));
    }
  }
  // DetectorRun::Envelopes with the four envelopes in one register.
  static void Envelopes(const FxPl2xRateRecord& rec, const double* gains, double* env,
                        const double (*filtered)[2]) {
    const __m256d decay = _mm256_set1_pd(rec.envelope[1]), attack = _mm256_set1_pd(rec.envelope[0]);
    const __m128d half = _mm_set1_pd(0.5);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m256d open = _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_loadu_pd(gains));
    __m256d envelopes = _mm256_loadu_pd(env);
#pragma GCC unroll 8
    for (ULONG i = 0; i < CFxPl2xDecoder::kStep; ++i) {
      const __m128d x = _mm_loadu_pd(filtered[i]);
      const __m128d swapped = _mm_shuffle_pd(x, x, 1);
      const __m128d mid = _mm_mul_pd(_mm_unpacklo_pd(_mm_add_pd(x, swapped), _mm_sub_pd(swapped, x)), half);
      const __m256d level = _mm256_set_m128d(mid, x);
      envelopes = _mm256_add_pd(_mm256_mul_pd(decay, envelopes),
                                _mm256_mul_pd(attack, _mm256_and_pd(_mm256_mul_pd(level, open), magnitude)));
    }
    _mm256_storeu_pd(env, envelopes);
  }
  static __m128d Dominance(const double* env) {
    const __m256d logs = Log16(_mm256_loadu_pd(env));
    const __m128d sides = _mm256_castpd256_pd128(logs), mids = _mm256_extractf128_pd(logs, 1);
    return DominanceOf(_mm_sub_pd(_mm_unpacklo_pd(sides, mids), _mm_unpackhi_pd(sides, mids)));
  }
  static void Gains(__m128d controls, double* gains) {
    const __m256d slopes = _mm256_set_pd(-0.2375, 0.2375, -0.2375, 0.2375);
    const __m256d pairs = _mm256_permute4x64_pd(_mm256_castpd128_pd256(controls), 0b01010000);
    _mm256_storeu_pd(gains, Exp16(_mm256_sub_pd(_mm256_mul_pd(slopes, pairs), _mm256_set1_pd(0.24))));
  }
};
#pragma GCC pop_options

}  // namespace

void CFxPl2xDecoder::BlockDelay::Clear() {
  std::memset(ring, 0, capacity * sizeof(float));
  std::memset(tail, 0, capacity * sizeof(float));
  head = length = lastFrames = 0;
}

void CFxPl2xDecoder::BlockDelay::KeepLastBlock() {
  for (ULONG i = 0; i < lastFrames; ++i) {
    ULONG at = lastAt + i;
    if (at >= capacity) at -= capacity;
    tail[length + i] = ring[at];
  }
  lastFrames = 0;
}

void CFxPl2xDecoder::BlockDelay::Resize(ULONG delay) {
  for (ULONG j = length; j < delay; ++j) ring[(head + j) % capacity] = tail[j];
  for (ULONG j = delay; j < length; ++j) tail[j] = ring[(head + j) % capacity];
  length = delay;
}

void CFxPl2xDecoder::BlockDelay::Run(const double* in, double scale, float* out, ULONG frames, ULONG delay) {
  if (lastFrames > 0 && (delay != length || frames < lastFrames)) KeepLastBlock();
  if (delay != length) Resize(delay);
  // The block goes into the ring at D; the tail, where the moving line would also hold it, takes it only
  // when it is read from there. The ring's write at D and read at 0 each take two spans where they pass
  // its end.
  ULONG at = head + delay;
  if (at >= capacity) at -= capacity;
  const ULONG writeFirst = std::min(frames, capacity - at);
  NarrowScaled(in, scale, ring + at, writeFirst);
  NarrowScaled(in + writeFirst, scale, ring, frames - writeFirst);
  lastAt = at;
  lastFrames = frames;
  const ULONG readFirst = std::min(frames, capacity - head);
  std::memcpy(out, ring + head, readFirst * sizeof(float));
  std::memcpy(out + readFirst, ring, (frames - readFirst) * sizeof(float));
  head += frames;
  if (head >= capacity) head -= capacity;
}

CFxPl2xDecoder::CFxPl2xDecoder(CFxEngine* engine) : engine_(engine), params_(engine->params) {}

CFxPl2xDecoder::~CFxPl2xDecoder() { Release(); }

void CFxPl2xDecoder::Release() {
  for (auto*& splitter : splitters_) {
    delete splitter;
    splitter = nullptr;
  }
  FxFree(memory_);
  memory_ = nullptr;
}

HRESULT CFxPl2xDecoder::Init(ULONG layout, ULONG instance, ULONG rate) {
  configured_ = false;
  layout_ = layout;
  instance_ = instance;
  rate_ = rate;
  rateCode_ = rate == 44100 ? 1 : 2;
  mode_ = 3;
  dimension_ = 7;
  width_ = 3;
  panorama_ = 0;
  opt0_ = opt1_ = opt2_ = invOpt3_ = 0;
  enable_ = 0;

  // 5 ms of both channels, in the same four-frame steps as the module's delay of the untouched lines.
  lookLength_ = 2 * ((rate * 5 / 1000 + 3) / 4 * 4);
  lookCapacity_ = std::max(kLookAheadMinimum, lookLength_ + 2 * kStep);
  delayCapacity_ = rate * kMaxDelayMs / 1000;
  const ULONG delayValues = delayCapacity_ + kMaxFrames;
  const size_t bytes = lookCapacity_ * sizeof(double) + size_t(delayValues) * 8 * sizeof(float);
  memory_ = FxAlloc(bytes);
  if (!memory_) return E_OUTOFMEMORY;
  std::memset(memory_, 0, bytes);
  look_ = static_cast<double*>(memory_);
  float* const delayLines = reinterpret_cast<float*>(look_ + lookCapacity_);
  for (int k = 0; k < 4; ++k) {
    float* const ring = delayLines + 2 * k * delayValues;
    delays_[k] = BlockDelay{ring, ring + delayValues, delayValues};
  }
  std::memset(lines_, 0, sizeof(lines_));
  if (instance == 1) return S_OK;

  const int count = params_->IsSurroundModeActive() ? 2 : 4;
  for (int k = 0; k < count; ++k) {
    splitters_[k] = new CFxPhaseSplitter;
    if (!splitters_[k]) return E_OUTOFMEMORY;
    splitters_[k]->Init(80.0f, FLOAT(rate));
  }
  return S_OK;
}

void CFxPl2xDecoder::SetEnable(ULONG enable) {
  if (enable_ == 0 && enable != 0 && memory_) {
    std::memset(lines_, 0, sizeof(lines_));
    for (auto& delay : delays_) delay.Clear();
  }
  enable_ = enable;
}

void CFxPl2xDecoder::SetMode(ULONG mode) { mode_ = std::min(mode, 10u); }

void CFxPl2xDecoder::SetDimension(ULONG value) {
  dimension_ = std::min(value, 14u);
  if (dimension_ == 14 && look_) {
    std::memset(look_, 0, lookCapacity_ * sizeof(double));
    std::fill(std::begin(shelfX_), std::end(shelfX_), 0.0);
    std::fill(std::begin(shelfY_), std::end(shelfY_), 0.0);
  }
}

void CFxPl2xDecoder::SetWidth(ULONG value) { width_ = std::min(value, 7u); }

void CFxPl2xDecoder::SetSwitch(ULONG on) { panorama_ = on ? 1 : 0; }

void CFxPl2xDecoder::SetControls(ULONG dimension, ULONG centreWidth, ULONG panorama) {
  SetDimension(dimension);
  SetWidth(centreWidth);
  SetSwitch(panorama);
}

void CFxPl2xDecoder::SetOptions(const ULONG* options) {
  opt0_ = options[0];
  opt1_ = options[1];
  opt2_ = options[2];
  invOpt3_ = options[3] == 0;
}

void CFxPl2xDecoder::FirstConfiguration() {
  configured_ = true;
  std::fill(std::begin(env_), std::end(env_), 0.0);
  v_ = c_ = y10_ = y11_ = y12_ = 0;
  std::memset(detectorState_, 0, sizeof(detectorState_));
  lowPass_ = Biquad{};
  std::fill(std::begin(shelfX_), std::end(shelfX_), 0.0);
  std::fill(std::begin(shelfY_), std::end(shelfY_), 0.0);
  std::memset(look_, 0, lookCapacity_ * sizeof(double));
  lookPos_ = 0;
  std::fill(std::begin(mat_), std::end(mat_), 0.0);
  std::fill(std::begin(inc_), std::end(inc_), 0.0);
  holdCounter_ = 0;
  e1_ = e2_ = split_ = 0;
  k1_ = k2_ = 1;
  std::fill(std::begin(detector_), std::end(detector_), 0.0707106781);
  inL_ = inR_ = kHalfPower;
  // Modes that keep the previous configuration start from mode 3's.
  m_ = invOpt3_;
  o_ = 0;
  t_ = 1;
}

void CFxPl2xDecoder::Configure() {
  if (!configured_) FirstConfiguration();
  r_ = layout_;
  s_ = p_ = w_ = g_ = 0;
  h_ = 7;
  l_ = 3;
  outputGain_ = 1.0;
  const auto full = [this](ULONG m) {
    m_ = m;
    o_ = opt1_;
    t_ = 1;
    s_ = opt2_;
    p_ = panorama_;
    w_ = width_;
    h_ = dimension_;
    g_ = opt0_;
  };
  switch (mode_) {
    case 0: m_ = 0, o_ = 2, t_ = 0; break;
    case 1: m_ = 0, o_ = 0, t_ = 1; break;
    case 2: full(1); break;
    case 3: m_ = invOpt3_, o_ = 0, t_ = 1, s_ = opt2_, g_ = opt0_; break;
    case 4: m_ = 1, o_ = 1, t_ = 1, outputGain_ = 0.79; break;
    case 5: m_ = 1, o_ = 0, t_ = 1, r_ = 3; break;
    case 6: break;
    case 7: full(invOpt3_); break;
    case 8: r_ = 3, g_ = 1; break;
    case 9: m_ = 1, o_ = 0, t_ = 1, r_ = 6; break;
    case 10: r_ = 7, g_ = 1; break;
  }
  if (g_) {
    t_ = 3;
    p_ = 0;
    h_ = 7;
  }
  if (h_ <= 3) {
    o_ = 0;
    l_ = 3 - h_;
    y10_ = 0.25 * h_;
  } else if (h_ <= 10) {
    l_ = h_ - 4;
  } else {
    l_ = 17 - h_;
    y10_ = 0.25 * (h_ - 10);
  }
  y11_ = kPl2xCentreWidth[w_];
  y12_ = kPl2xCentreWidth[7 - w_];
  outputs_ = r_ == 8 ? 7 : r_ == 9 ? 8 : 6;
  if (m_) inL_ = inR_ = kHalfPower;
  if (o_ != 1) {
    std::fill(std::begin(shelfX_), std::end(shelfX_), 0.0);
    std::fill(std::begin(shelfY_), std::end(shelfY_), 0.0);
  }
  if (o_ != 2) lowPass_ = Biquad{};
  if (p_) t_ = 2;
  tables_ = kPl2xMatrices[t_];
  record_ = &kPl2xRateRecords[rateCode_ == 1 ? 0 : 1];
}

[[gnu::always_inline]] inline void CFxPl2xDecoder::Rotate(ULONG first, StepInput& step) {
  // The step's frames in one vector of the widest registers the build allows.
  using Frames = double __attribute__((vector_size(kStep * sizeof(double))));
  Frames l, r;
  std::memcpy(&l, lines_[0] + first, sizeof(l));
  std::memcpy(&r, lines_[2] + first, sizeof(r));
  l = l * inL_;
  r = r * inR_;
  if (l_ != 3) {
    const double cl = kPl2xDimensionCos[l_], sl = kPl2xDimensionSin[l_];
    const Frames rotatedLeft = cl * l + sl * r;
    r = cl * r + sl * l;
    l = rotatedLeft;
  }
  std::memcpy(step.left, &l, sizeof(l));
  std::memcpy(step.right, &r, sizeof(r));
}

template <class Detector>
[[gnu::always_inline]] inline void CFxPl2xDecoder::Detect(ULONG first, StepInput& step) {
  Rotate(first, step);
  Detector run = Detector::Start(detectorState_, *record_, step.left, step.right, step.filtered);
  run.Samples(0, kStep);
  run.Keep(detectorState_);
}

// The ramping matrix of the step: each value's own run of additions, the five pairs' side by side.
void CFxPl2xDecoder::RampMatrix(double (*m)[kStep]) {
  static_assert(kPl2xMatrixValues == 10);
  __m128d value[5], increment[5];
  for (int p = 0; p < 5; ++p) {
    value[p] = _mm_loadu_pd(mat_ + 2 * p);
    increment[p] = _mm_loadu_pd(inc_ + 2 * p);
  }
  // Two frames at a time, regrouped by value so that each store carries two.
#pragma GCC unroll 4
  for (ULONG i = 0; i < kStep; i += 2) {
#pragma GCC unroll 5
    for (int p = 0; p < 5; ++p) {
      const __m128d now = value[p];
      const __m128d next = _mm_add_pd(now, increment[p]);
      value[p] = _mm_add_pd(next, increment[p]);
      _mm_storeu_pd(&m[2 * p][i], _mm_unpacklo_pd(now, next));
      _mm_storeu_pd(&m[2 * p + 1][i], _mm_unpackhi_pd(now, next));
    }
  }
  for (int p = 0; p < 5; ++p) _mm_storeu_pd(mat_ + 2 * p, value[p]);
}

void CFxPl2xDecoder::LookAheadByValues(StepInput& step, ULONG& ahead, ULONG& pos) {
  const auto pass = [&](double& value) {
    look_[ahead] = value;
    value = look_[pos];
    if (++ahead == lookCapacity_) ahead = 0;
    if (++pos == lookCapacity_) pos = 0;
  };
  for (ULONG i = 0; i < kStep; ++i) {
    pass(step.left[i]);
    pass(step.right[i]);
  }
}

void CFxPl2xDecoder::FilterOutputs(double (*o)[kStep]) {
  const FxPl2xRateRecord& rec = *record_;
  if (o_ == 2) {
    for (ULONG i = 0; i < kStep; ++i) {
      o[3][i] = lowPass_.Run(rec.lowPass, o[3][i]);
      o[4][i] = o[3][i];
      if (outputs_ >= 7) o[6][i] = 0;
      if (outputs_ == 8) o[7][i] = 0;
    }
  } else {
    const int shelved[4] = {3, 4, 6, 7};
    for (int k = 0; k < 4; ++k) {
      for (ULONG i = 0; i < kStep; ++i) {
        const double x = o[shelved[k]][i];
        shelfY_[k] = -rec.shelf[0] * shelfY_[k] + rec.shelf[1] * x + rec.shelf[2] * shelfX_[k];
        shelfX_[k] = x;
        o[shelved[k]][i] = shelfY_[k];
      }
    }
  }
}

// The audio path of the step: the look-ahead, then every output row over the step. `split`, `k1` and
// `k2` are the previous step's control values.
void CFxPl2xDecoder::StepOutputs(ULONG first, StepInput& step, const double (*m)[kStep], double split,
                                 double k1, double k2) {
  double* left = step.left;
  double* right = step.right;
  // The audio runs M interleaved values behind the detector. The write and read ranges never meet (the
  // look-ahead is longer than a step), so where neither wraps they move as blocks.
  {
    ULONG ahead = lookPos_ + lookLength_;
    if (ahead >= lookCapacity_) ahead -= lookCapacity_;
    ULONG pos = lookPos_;
    if (ahead + 2 * kStep <= lookCapacity_ && pos + 2 * kStep <= lookCapacity_) {
      double* in = look_ + ahead;
      const double* out = look_ + pos;
      // Interleaved and back by pairs of frames.
      for (ULONG i = 0; i < kStep; i += 2) {
        const __m128d l = _mm_loadu_pd(left + i), r = _mm_loadu_pd(right + i);
        _mm_storeu_pd(in + 2 * i, _mm_unpacklo_pd(l, r));
        _mm_storeu_pd(in + 2 * i + 2, _mm_unpackhi_pd(l, r));
      }
      for (ULONG i = 0; i < kStep; i += 2) {
        const __m128d frame = _mm_loadu_pd(out + 2 * i), nextFrame = _mm_loadu_pd(out + 2 * i + 2);
        _mm_storeu_pd(left + i, _mm_unpacklo_pd(frame, nextFrame));
        _mm_storeu_pd(right + i, _mm_unpackhi_pd(frame, nextFrame));
      }
      pos += 2 * kStep;
      if (pos == lookCapacity_) pos = 0;
    } else {
      LookAheadByValues(step, ahead, pos);
    }
    lookPos_ = pos;
  }

  double o[kOutputs][kStep];
  double a[kStep], b[kStep];
  for (ULONG i = 0; i < kStep; ++i) {
    const double l = left[i], r = right[i];
    o[0][i] = 2 * (m[0][i] * l + m[1][i] * r);
    o[1][i] = 2 * (m[2][i] * l + m[3][i] * r);
    o[2][i] = 2 * (m[4][i] * l + m[5][i] * r);
    a[i] = m[6][i] * l + m[7][i] * r;
    b[i] = m[8][i] * l + m[9][i] * r;
  }
  if (outputs_ == 6) {
    for (ULONG i = 0; i < kStep; ++i) {
      o[6][i] = o[7][i] = 0;
      if (s_) b[i] = -b[i];
    }
  } else if (outputs_ == 7) {
    for (ULONG i = 0; i < kStep; ++i) {
      o[6][i] = 2 * 0.51582216507231 * (a[i] - b[i]);
      if (s_) b[i] = -b[i];
      o[7][i] = 0;
    }
  } else {
    for (ULONG i = 0; i < kStep; ++i) {
      if (s_) b[i] = -b[i];
      o[6][i] = 2 * 0.74989420933246 * a[i];
      o[7][i] = 2 * 0.74989420933246 * b[i];
      a[i] *= 0.81752303794365;
      b[i] *= 0.81752303794365;
    }
  }
  if (outputs_ != 6 && split > 0) {
    for (ULONG i = 0; i < kStep; ++i) {
      a[i] *= k1;
      b[i] *= k1;
      o[6][i] *= k2;
      o[7][i] *= k2;
    }
  }
  for (ULONG i = 0; i < kStep; ++i) {
    o[3][i] = 2 * a[i];
    o[4][i] = 2 * b[i];
    o[5][i] = 0;
  }

  if (FiltersOutputs()) FilterOutputs(o);

  const double gain = outputGain_;
  for (int k = 0; k < kOutputs; ++k) {
    if (!Writes(r_, k)) continue;
    double* out = lines_[k] + first;
    for (ULONG i = 0; i < kStep; ++i) out[i] = gain * o[k][i];
  }
}

// Each value of the ramping matrix over the step in one register, frame i in lane i: lane i takes i
// additions one after another, as the scalar ramp does, each pass adding to the lanes above it.
#pragma GCC push_options
#pragma GCC target("avx512f")
[[gnu::always_inline]] inline void CFxPl2xDecoder::RampedStepOutputsSixteen(ULONG first, StepInput& step,
                                                                            double split, double k1, double k2) {
  __m512d m[kPl2xMatrixValues];
#pragma GCC unroll 10
  for (int k = 0; k < kPl2xMatrixValues; ++k) {
    const __m512d increment = _mm512_set1_pd(inc_[k]);
    __m512d value = _mm512_set1_pd(mat_[k]);
    for (ULONG i = 1; i < kStep; ++i) {
      value = _mm512_mask_add_pd(value, __mmask8(0xFF << i), value, increment);
    }
    m[k] = value;
    // The next step starts from frame 7 plus one more increment.
    const __m512i bits = _mm512_castpd_si512(value);
    const __m512d last = _mm512_castsi512_pd(_mm512_mask_alignr_epi64(bits, 0xFF, bits, bits, 7));
    mat_[k] = _mm512_cvtsd_f64(last) + inc_[k];
  }

  // The look-ahead as in StepOutputs, the step's eight frames in two registers each way.
  __m512d left, right;
  {
    ULONG ahead = lookPos_ + lookLength_;
    if (ahead >= lookCapacity_) ahead -= lookCapacity_;
    ULONG pos = lookPos_;
    if (ahead + 2 * kStep <= lookCapacity_ && pos + 2 * kStep <= lookCapacity_) {
      const __m512d l = _mm512_loadu_pd(step.left), r = _mm512_loadu_pd(step.right);
      _mm512_storeu_pd(look_ + ahead,
                       _mm512_permutex2var_pd(l, _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), r));
      _mm512_storeu_pd(look_ + ahead + kStep,
                       _mm512_permutex2var_pd(l, _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15), r));
      const __m512d early = _mm512_loadu_pd(look_ + pos), late = _mm512_loadu_pd(look_ + pos + kStep);
      left = _mm512_permutex2var_pd(early, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), late);
      right = _mm512_permutex2var_pd(early, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), late);
      pos += 2 * kStep;
      if (pos == lookCapacity_) pos = 0;
    } else {
      LookAheadByValues(step, ahead, pos);
      left = _mm512_loadu_pd(step.left);
      right = _mm512_loadu_pd(step.right);
    }
    lookPos_ = pos;
  }

  const __m512d two = _mm512_set1_pd(2.0), zero = _mm512_setzero_pd();
  const auto rows = [&](int k) {
    return _mm512_add_pd(_mm512_mul_pd(m[2 * k], left), _mm512_mul_pd(m[2 * k + 1], right));
  };
  const __m512i signs = _mm512_set1_epi64(INT64_MIN);
  const auto negate = [signs](__m512d x) {
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(x), signs));
  };
  __m512d o[kOutputs];
  o[0] = _mm512_mul_pd(two, rows(0));
  o[1] = _mm512_mul_pd(two, rows(1));
  o[2] = _mm512_mul_pd(two, rows(2));
  __m512d a = rows(3), b = rows(4);
  if (outputs_ == 6) {
    o[6] = o[7] = zero;
    if (s_) b = negate(b);
  } else if (outputs_ == 7) {
    o[6] = _mm512_mul_pd(_mm512_set1_pd(2 * 0.51582216507231), _mm512_sub_pd(a, b));
    if (s_) b = negate(b);
    o[7] = zero;
  } else {
    if (s_) b = negate(b);
    const __m512d back = _mm512_set1_pd(2 * 0.74989420933246), sides = _mm512_set1_pd(0.81752303794365);
    o[6] = _mm512_mul_pd(back, a);
    o[7] = _mm512_mul_pd(back, b);
    a = _mm512_mul_pd(a, sides);
    b = _mm512_mul_pd(b, sides);
  }
  if (outputs_ != 6 && split > 0) {
    a = _mm512_mul_pd(a, _mm512_set1_pd(k1));
    b = _mm512_mul_pd(b, _mm512_set1_pd(k1));
    o[6] = _mm512_mul_pd(o[6], _mm512_set1_pd(k2));
    o[7] = _mm512_mul_pd(o[7], _mm512_set1_pd(k2));
  }
  o[3] = _mm512_mul_pd(two, a);
  o[4] = _mm512_mul_pd(two, b);
  o[5] = zero;

  if (FiltersOutputs()) {
    double filtered[kOutputs][kStep];
    for (int k = 0; k < kOutputs; ++k) _mm512_storeu_pd(filtered[k], o[k]);
    FilterOutputs(filtered);
    for (int k = 0; k < kOutputs; ++k) o[k] = _mm512_loadu_pd(filtered[k]);
  }

  const __m512d gain = _mm512_set1_pd(outputGain_);
#pragma GCC unroll 8
  for (int k = 0; k < kOutputs; ++k) {
    if (Writes(r_, k)) _mm512_storeu_pd(lines_[k] + first, _mm512_mul_pd(gain, o[k]));
  }
}
#pragma GCC pop_options

template <class Detector, class Beside>
void CFxPl2xDecoder::StepControl(Beside beside) {
  const FxPl2xRateRecord& rec = *record_;
  beside(0);
  // Left/right in the low lane, centre/surround in the high one.
  const __m128d dominance = Detector::Dominance(env_);
  beside(1);
  const __m128d controls = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(rec.control[1]), _mm_set_pd(c_, v_)),
                                      _mm_mul_pd(_mm_set1_pd(rec.control[0]), dominance));
  _mm_storel_pd(&v_, controls);
  _mm_storeh_pd(&c_, controls);

  Detector::Gains(controls, detector_);
  beside(2);

  split_ = c_ < 0 && mode_ != 0 ? std::max(-c_ - std::fabs(0.75 * v_), 0.0) : 0.0;
  k1_ = 0.27321725755621 * split_ * split_ - 0.87511008700272 * split_ + 1;
  k2_ = 0.02977700638048 * split_ * split_ + 0.22914840541369 * split_ + 1;

  const double q = g_ ? -0.79 * c_ : 0.79 * c_;
  // e1 from max(q, -v), e2 from max(v, q).
  const __m128d shapes = _mm_mul_pd(
      _mm_sub_pd(SurroundShape(Max(_mm_set_pd(v_, q), _mm_set_pd(q, -v_))), _mm_set1_pd(0.1798371156511683)),
      _mm_set1_pd(1.21927));
  _mm_storel_pd(&e1_, shapes);
  _mm_storeh_pd(&e2_, shapes);
  if (p_) e1_ = e2_ = 0;
  beside(3);

  if (m_ == 0) {
    const double step = rec.balanceStep;
    if (c_ >= 0.87515) {
      if (v_ > 8.4e-4 && inL_ > 0.546576867) {
        inL_ -= step;
        inR_ += step;
      } else if (v_ < -8.4e-4 && inR_ > 0.546576867) {
        inR_ -= step;
        inL_ += step;
      }
      holdCounter_ = LONG(rec.holdSteps);
    } else if (holdCounter_ > 0) {
      --holdCounter_;
    } else if (inL_ > inR_) {
      inL_ -= step;
      inR_ += step;
    } else if (inR_ > inL_) {
      inR_ -= step;
      inL_ += step;
    }
  }
}

// The matrix the next step ramps to, from the gains of this step's control.
[[gnu::always_inline]] inline void CFxPl2xDecoder::StepMatrix() {
  // Gains as the matrix sees them this step; the detector keeps its own.
  double gL = detector_[0], gR = detector_[1], gC = detector_[2], gS = detector_[3];
  double e1 = e1_, e2 = e2_;
  if (mode_ == 4) gL = gR = gC = gS = e1 = e2 = 0;
  if (h_ <= 3) {
    gC *= y10_ * y10_;
    gS *= y10_ * y10_;
    e1 *= y10_;
    e2 *= y10_;
  } else if (h_ >= 11) {
    gS *= 1 - y10_;
    e1 *= 1 - y10_;
    e2 *= 1 - y10_;
  }
  constexpr double kCentreLimit = 0.06961370028;
  double* limited = g_ ? &gC : &gS;
  const double unlimited = *limited;
  if (r_ == 3) {
    *limited = std::min(*limited, kCentreLimit);
    e1 = e2 = 0;
  }

  // The weighted tables summed table by table, the ten values in five registers.
  double M[kPl2xMatrixValues];
  const double weights[7] = {1.0, gL, gR, gC, gS, e1, e2};
  {
    // The first eight values in one vector of the widest registers the build allows, the last two in a pair.
    using Eight = double __attribute__((vector_size(8 * sizeof(double))));
    Eight low = {};
    __m128d high = _mm_setzero_pd();
#pragma GCC unroll 7
    for (int j = 0; j < 7; ++j) {
      Eight table;
      std::memcpy(&table, tables_[j], sizeof(table));
      low = low + weights[j] * table;
      high = _mm_add_pd(high, _mm_mul_pd(_mm_set1_pd(weights[j]), _mm_loadu_pd(tables_[j] + 8)));
    }
    std::memcpy(M, &low, sizeof(low));
    _mm_storeu_pd(M + 8, high);
  }
  if (r_ == 3 && unlimited > 0.20884110084) {
    M[0] += 0.185 * (unlimited - 0.20884110084);
    M[5] += 0.185 * (unlimited - 0.20884110084);
  }
  if (!Writes(r_, 1)) {
    const double fromLeft = kHalfPower * M[2], fromRight = kHalfPower * M[3];
    M[0] += fromLeft;
    M[1] += fromRight;
    M[4] += g_ ? -fromLeft : fromLeft;
    M[5] += g_ ? -fromRight : fromRight;
    M[2] = M[3] = 0;
  }
  if (w_ > 0 || h_ <= 3 || h_ >= 11) {
    if (g_ && r_ == 6) {
      M[0] += y11_ * M[6];
      M[1] += y11_ * M[7];
      M[4] += y11_ * M[8];
      M[5] += y11_ * M[9];
      for (int k = 6; k < 10; ++k) M[k] *= y12_;
    } else {
      if (h_ <= 3) {
        M[6] += 0.941559724 * M[0] - 0.871668312 * M[2];
        M[9] += 0.941559724 * M[5] - 0.871668312 * M[3];
        M[7] *= y10_;
        M[8] *= y10_;
      }
      const double j = (gC - kCentreLimit) * 0.271240572 * y11_;
      M[0] += j;
      M[1] += j;
      M[4] += j;
      M[5] += j;
      M[2] *= y12_;
      M[3] *= y12_;
      if (h_ <= 3) {
        M[0] *= y10_ * y10_;
        M[5] *= y10_ * y10_;
        M[1] *= y10_;
        M[4] *= y10_;
        M[2] *= (2 - y10_) * y10_;
        M[3] *= (2 - y10_) * y10_;
      } else if (h_ >= 11) {
        M[0] += y10_ * M[6] / 3;
        M[1] += y10_ * M[7] / 3;
        M[4] += y10_ * M[8] / 3;
        M[5] += y10_ * M[9] / 3;
        for (int k = 6; k < 10; ++k) M[k] *= 1 - y10_ * y10_;
      }
    }
  }
  if (r_ == 3) M[6] = M[7] = M[8] = M[9] = 0;
  for (int k = 0; k < kPl2xMatrixValues; ++k) inc_[k] = (M[k] - mat_[k]) / kStep;
}

void CFxPl2xDecoder::RunBlock(const float* left, const float* right, ULONG frames) {
  Widen(left, 1.0 / 32768.0, lines_[0], frames);
  Widen(right, 1.0 / 32768.0, lines_[2], frames);
  Configure();
  const ULONG steps = frames / kStep;
  if (steps == 0) return;
  // Each step's envelopes feed its control, whose gains the next step's envelopes use: a chain of
  // latencies. The next step's detector filters, a recursion of their own, run between the control's
  // stages on the input balance as it stands; they are kept unless the control moves the balance, when
  // they run again from the state before them.
  if (dsp::SixteenLaneVectors()) {
    RunStepsSixteen(steps);
  } else {
    RunSteps<DetectorRun>(
        steps, [](ULONG, StepInput&, double, double, double) {},
        [this](ULONG first, StepInput& now, double split, double k1, double k2) {
          double m[kPl2xMatrixValues][kStep];
          RampMatrix(m);
          StepMatrix();
          StepOutputs(first, now, m, split, k1, k2);
        });
  }
}

template <class Detector, class Ahead, class After>
[[gnu::always_inline]] inline void CFxPl2xDecoder::RunSteps(ULONG steps, Ahead ahead, After after) {
  StepInput input[2];
  Detect<Detector>(0, input[0]);
  for (ULONG s = 0; s < steps; ++s) {
    StepInput& now = input[s & 1];
    StepInput& next = input[(s & 1) ^ 1];
    const double split = split_, k1 = k1_, k2 = k2_;
    ahead(s * kStep, now, split, k1, k2);
    Detector::Envelopes(*record_, detector_, env_, now.filtered);
    if (s + 1 < steps) {
      const double balanceL = inL_, balanceR = inR_;
      Rotate((s + 1) * kStep, next);
      Detector run = Detector::Start(detectorState_, *record_, next.left, next.right, next.filtered);
      StepControl<Detector>([&run](int stage) { run.Samples(2 * stage, 2 * stage + 2); });
      if (inL_ == balanceL && inR_ == balanceR) {
        run.Keep(detectorState_);
      } else {
        Detect<Detector>((s + 1) * kStep, next);
      }
    } else {
      StepControl<Detector>([](int) {});
    }
    after(s * kStep, now, split, k1, k2);
  }
}

// The step loop with everything in it compiled for sixteen-lane processors: the same operations, in
// three-operand forms. The outputs run ahead of each step's chain, inline, so they fill its waits: they
// read only the previous step's control values and the matrix it left, and StepMatrix then reads the
// matrix as the ramp moved it on.
#pragma GCC push_options
#pragma GCC target("avx512f")
[[gnu::flatten]] void CFxPl2xDecoder::RunStepsSixteen(ULONG steps) {
  RunSteps<DetectorRunFour>(
      steps,
      [this](ULONG first, StepInput& now, double split, double k1, double k2) {
        RampedStepOutputsSixteen(first, now, split, k1, k2);
      },
      [this](ULONG, StepInput&, double, double, double) { StepMatrix(); });
}
#pragma GCC pop_options

double CFxPl2xDecoder::Scale() const { return params_->outputBoost ? 46286.0 : 32768.0; }

void CFxPl2xDecoder::Decode(float* const* lines, ULONG lineCount, ULONG frames) {
  frames = std::min(frames, kMaxFrames);
  RunBlock(lines[0], lines[1], frames);
  const double x = Scale();
  if (mode_ == 2 || mode_ == 3 || mode_ == 7) WriteFront(lines, lineCount, frames, x);
  // Only the high bands are used.
  const bool back = splitters_[2] && !params_->IsSurroundModeActive();
  if (splitters_[0] && back) {
    const float* const in[4] = {lines[2], lines[3], lines[6], lines[7]};
    float* const highs[4] = {lines[2], lines[3], lines[6], lines[7]};
    CFxPhaseSplitter* const four[4] = {splitters_[0], splitters_[1], splitters_[2], splitters_[3]};
    CFxPhaseSplitter::ProcessGroup(four, in, highs, nullptr, 4, frames);
    return;
  }
  if (splitters_[0]) {
    const float* const in[2] = {lines[2], lines[3]};
    CFxPhaseSplitter::ProcessPair(splitters_, in, lines + 2, nullptr, frames);
  }
  if (back) {
    const float* const in[2] = {lines[6], lines[7]};
    CFxPhaseSplitter::ProcessPair(splitters_ + 2, in, lines + 6, nullptr, frames);
  }
}

void CFxPl2xDecoder::WriteFront(float* const* lines, ULONG lineCount, ULONG frames, double x) {
  const ULONG surroundMs = mode_ == 2 ? 0 : 10;
  const ULONG backMs = mode_ == 2 ? 10 : mode_ == 3 ? 20 : 0;
  NarrowScaled(lines_[0], x, lines[0], frames);
  NarrowScaled(lines_[2], x, lines[1], frames);
  NarrowScaled(lines_[1], x, lines[4], frames);
  std::fill_n(lines[5], frames, 0.0f);
  const auto delayed = [&](int from, int delayLine, int to, ULONG ms) {
    const ULONG delay = ms * rate_ / 1000;
    if (delay == 0) {
      NarrowScaled(lines_[from], x, lines[to], frames);
    } else {
      delays_[delayLine].Run(lines_[from], x, lines[to], frames, delay);
    }
  };
  delayed(3, 0, 2, surroundMs);
  delayed(4, 1, 3, surroundMs);
  if (lineCount == 8 && layout_ == 9) {
    delayed(6, 2, 6, backMs);
    delayed(7, 3, 7, backMs);
  }
}

void CFxPl2xDecoder::DecodeRear(const float* left, const float* right, float* const* outputs, ULONG frames) {
  frames = std::min(frames, kMaxFrames);
  RunBlock(left, right, frames);
  const double x = Scale();
  NarrowScaled(lines_[0], x, outputs[0], frames);
  NarrowScaled(lines_[2], x, outputs[1], frames);
  AddNarrowScaled(lines_[3], x, outputs[2], frames);
  AddNarrowScaled(lines_[4], x, outputs[3], frames);
}
