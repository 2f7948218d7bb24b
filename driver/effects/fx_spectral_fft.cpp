#include "driver/effects/fx_spectral_fft.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

#include "platform/dsp/setup.h"
#include "platform/dsp/transpose.h"

namespace {

bool IsTransformSize(LONG n) { return n >= 2 && (n & (n - 1)) == 0; }

// The twiddle of group g in the stage of half-length h is the same single-precision value in every
// transform; for the sizes the processors use they are computed once, at first use (a program that makes
// no transform does not pay for them), at index h + g. A transform looks the table up once and hands it to
// its stages, which read it directly: the lookup's guard stays out of the butterflies.
constexpr LONG kTabledSize = 4096;
struct TwiddleTable {
  TwiddleTable() {
    for (LONG h = 1; h < kTabledSize; h <<= 1) {
      for (LONG g = 0; g < h; ++g) {
        const float theta = std::numbers::pi_v<float> * float(g) / float(h);
        cosine[h + g] = std::cos(theta);
        sine[h + g] = std::sin(theta);
      }
    }
  }
  float cosine[kTabledSize];
  float sine[kTabledSize];
};
const TwiddleTable& Twiddles() {
  static const TwiddleTable table;
  return table;
}

// The exchanges of the bit-reversal permutation for each tabled order: index pairs i < j with j the
// reversal of i, in increasing i, as the counting loop meets them.
constexpr int kTabledOrders = 12;  // kTabledSize == 1 << kTabledOrders
struct ReversalTable {
  ReversalTable() {
    LONG used = 0;
    for (int order = 1; order <= kTabledOrders; ++order) {
      first[order] = used;
      const LONG n = LONG(1) << order;
      for (LONG i = 1; i < n; ++i) {
        LONG j = 0;
        for (int bit = 0; bit < order; ++bit) j |= ((i >> bit) & 1) << (order - 1 - bit);
        if (i < j) pairs[used++] = {USHORT(i), USHORT(j)};
      }
    }
    first[kTabledOrders + 1] = used;
  }
  struct Pair {
    USHORT i, j;
  };
  // The pairs of all orders together: at most 2^(order - 1) each.
  Pair pairs[kTabledSize];
  LONG first[kTabledOrders + 2] = {};
};
const ReversalTable& Reversals() {
  static const ReversalTable table;
  return table;
}

}  // namespace

namespace {

// One stage one group at a time: the reference form, and the only one for stages past the table.
void StageByGroups(const TwiddleTable& twiddles, float* a, float* b, LONG n, LONG h) {
  for (LONG g = 0; g < h; ++g) {
    float c, s;
    if (h < kTabledSize) {
      c = twiddles.cosine[h + g];
      s = twiddles.sine[h + g];
    } else {
      const float theta = std::numbers::pi_v<float> * float(g) / float(h);
      c = std::cos(theta);
      s = std::sin(theta);
    }
    for (LONG i = g; i < n; i += 2 * h) {
      const float ta = a[i + h] * c - b[i + h] * s;
      const float tb = a[i + h] * s + b[i + h] * c;
      a[i + h] = a[i] - ta;
      b[i + h] = b[i] - tb;
      a[i] += ta;
      b[i] += tb;
    }
  }
}

// Four butterflies with their twiddles: the same products, sums and differences as the group form.
struct Butterflies {
  __m128 lowA, lowB, highA, highB;
  void Run(__m128 c, __m128 s) {
    const __m128 ta = _mm_sub_ps(_mm_mul_ps(highA, c), _mm_mul_ps(highB, s));
    const __m128 tb = _mm_add_ps(_mm_mul_ps(highA, s), _mm_mul_ps(highB, c));
    highA = _mm_sub_ps(lowA, ta);
    highB = _mm_sub_ps(lowB, tb);
    lowA = _mm_add_ps(lowA, ta);
    lowB = _mm_add_ps(lowB, tb);
  }
};

// Half-lengths 1 and 2 together on each eight neighbours: for the first the pairs split into their even
// and odd members, for the second two blocks of four with their low and high halves side by side.
void FirstTwoStages(const TwiddleTable& twiddles, float* a, float* b, LONG n) {
  const __m128 c1 = _mm_set1_ps(twiddles.cosine[1]);
  const __m128 s1 = _mm_set1_ps(twiddles.sine[1]);
  const __m128 c2 = _mm_setr_ps(twiddles.cosine[2], twiddles.cosine[3], twiddles.cosine[2], twiddles.cosine[3]);
  const __m128 s2 = _mm_setr_ps(twiddles.sine[2], twiddles.sine[3], twiddles.sine[2], twiddles.sine[3]);
  for (LONG i = 0; i < n; i += 8) {
    __m128 a0 = _mm_loadu_ps(a + i), a1 = _mm_loadu_ps(a + i + 4);
    __m128 b0 = _mm_loadu_ps(b + i), b1 = _mm_loadu_ps(b + i + 4);
    Butterflies f{_mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)),
                  _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1)), _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1))};
    f.Run(c1, s1);
    a0 = _mm_unpacklo_ps(f.lowA, f.highA);
    a1 = _mm_unpackhi_ps(f.lowA, f.highA);
    b0 = _mm_unpacklo_ps(f.lowB, f.highB);
    b1 = _mm_unpackhi_ps(f.lowB, f.highB);
    Butterflies g{_mm_movelh_ps(a0, a1), _mm_movelh_ps(b0, b1), _mm_movehl_ps(a1, a0), _mm_movehl_ps(b1, b0)};
    g.Run(c2, s2);
    _mm_storeu_ps(a + i, _mm_movelh_ps(g.lowA, g.highA));
    _mm_storeu_ps(a + i + 4, _mm_movehl_ps(g.highA, g.lowA));
    _mm_storeu_ps(b + i, _mm_movelh_ps(g.lowB, g.highB));
    _mm_storeu_ps(b + i + 4, _mm_movehl_ps(g.highB, g.lowB));
  }
}

// Half-length 4 and more within the table: each block's groups are contiguous, four at a time, with
// their twiddles contiguous in the table.
void StageOfBlocks(const TwiddleTable& twiddles, float* a, float* b, LONG n, LONG h) {
  const float* cosine = twiddles.cosine + h;
  const float* sine = twiddles.sine + h;
  for (LONG start = 0; start < n; start += 2 * h) {
    float* lowA = a + start;
    float* lowB = b + start;
    float* highA = lowA + h;
    float* highB = lowB + h;
    for (LONG g = 0; g < h; g += 4) {
      Butterflies f{_mm_loadu_ps(lowA + g), _mm_loadu_ps(lowB + g), _mm_loadu_ps(highA + g), _mm_loadu_ps(highB + g)};
      f.Run(_mm_loadu_ps(cosine + g), _mm_loadu_ps(sine + g));
      _mm_storeu_ps(lowA + g, f.lowA);
      _mm_storeu_ps(lowB + g, f.lowB);
      _mm_storeu_ps(highA + g, f.highA);
      _mm_storeu_ps(highB + g, f.highB);
    }
  }
}

// The same with eight groups to a register where the processor has them (AVX without FMA: the same
// products, sums and differences).
__attribute__((target("avx"))) void StageOfBlocksWide(const TwiddleTable& twiddles, float* a, float* b, LONG n,
                                                     LONG h) {
  const float* cosine = twiddles.cosine + h;
  const float* sine = twiddles.sine + h;
  for (LONG start = 0; start < n; start += 2 * h) {
    float* lowA = a + start;
    float* lowB = b + start;
    float* highA = lowA + h;
    float* highB = lowB + h;
    for (LONG g = 0; g < h; g += 8) {
      const __m256 c = _mm256_loadu_ps(cosine + g), s = _mm256_loadu_ps(sine + g);
      const __m256 la = _mm256_loadu_ps(lowA + g), lb = _mm256_loadu_ps(lowB + g);
      const __m256 ha = _mm256_loadu_ps(highA + g), hb = _mm256_loadu_ps(highB + g);
      const __m256 ta = _mm256_sub_ps(_mm256_mul_ps(ha, c), _mm256_mul_ps(hb, s));
      const __m256 tb = _mm256_add_ps(_mm256_mul_ps(ha, s), _mm256_mul_ps(hb, c));
      _mm256_storeu_ps(highA + g, _mm256_sub_ps(la, ta));
      _mm256_storeu_ps(highB + g, _mm256_sub_ps(lb, tb));
      _mm256_storeu_ps(lowA + g, _mm256_add_ps(la, ta));
      _mm256_storeu_ps(lowB + g, _mm256_add_ps(lb, tb));
    }
  }
}

// The bit-reversal permutation of 64 or more points on AVX, in place, with the stages of half-length 1,
// 2 and 4 on the way. An index splits into its top three bits t, middle bits m and low three bits l, and
// its reversal is (rev l, rev m, rev t): the 64 points of middle m (eight rows t of eight neighbours l)
// trade places with those of rev m, transposed, with rows and columns taken in the reversed order of
// three bits. After the transpose each row is one block of eight, so before it the first three stages'
// butterflies run between whole registers, a twiddle to each register pair.
struct ReversedTile {
  __m256 a[8], b[8];

  // A null fromB: b is all zeros, as a real input's imaginary part.
  [[gnu::always_inline]] __attribute__((target("avx"))) inline void Load(const float* fromA, const float* fromB,
                                                                         LONG stride) {
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) {
      a[c] = _mm256_loadu_ps(fromA + kReversed3[c] * stride);
      b[c] = fromB ? _mm256_loadu_ps(fromB + kReversed3[c] * stride) : _mm256_setzero_ps();
    }
  }
  [[gnu::always_inline]] __attribute__((target("avx"))) inline void Butterfly(const TwiddleTable& twiddles, int low,
                                                                              int high, LONG twiddle) {
    // The first group's twiddle is the table's cos 0 and sin 0, exactly 1 and 0: as constants the compiler
    // drops the products by 1 (those by 0 stay, for the signs of zeros) and, before the first stage of a
    // real input, the sums with its zero imaginary part.
    const bool firstGroup = (twiddle & (twiddle - 1)) == 0;
    const __m256 c = firstGroup ? _mm256_set1_ps(1.0f) : _mm256_set1_ps(twiddles.cosine[twiddle]);
    const __m256 s = firstGroup ? _mm256_setzero_ps() : _mm256_set1_ps(twiddles.sine[twiddle]);
    const __m256 ta = _mm256_sub_ps(_mm256_mul_ps(a[high], c), _mm256_mul_ps(b[high], s));
    const __m256 tb = _mm256_add_ps(_mm256_mul_ps(a[high], s), _mm256_mul_ps(b[high], c));
    a[high] = _mm256_sub_ps(a[low], ta);
    b[high] = _mm256_sub_ps(b[low], tb);
    a[low] = _mm256_add_ps(a[low], ta);
    b[low] = _mm256_add_ps(b[low], tb);
  }
  [[gnu::always_inline]] __attribute__((target("avx"))) inline void FirstThreeStages(const TwiddleTable& twiddles) {
#pragma GCC unroll 8
    for (int h = 1; h < 8; h <<= 1) {
#pragma GCC unroll 8
      for (int low = 0; low < 8; ++low) {
        if ((low & h) == 0) Butterfly(twiddles, low, low + h, h + (low & (h - 1)));
      }
    }
  }
  // Column j of the rows goes to row rev j of the target.
  [[gnu::always_inline]] __attribute__((target("avx"))) static inline void StoreTransposed(const __m256* r, float* to,
                                                                                          LONG stride) {
    __m256 column[8] = {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]};
    dsp::Transpose8x8(column);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) _mm256_storeu_ps(to + kReversed3[j] * stride, column[j]);
  }
  // The tile read from one place, through the three stages, to its reversed place (which may be the same:
  // every load comes before the first store).
  [[gnu::always_inline]] __attribute__((target("avx"))) inline void Move(const TwiddleTable& twiddles,
                                                                         const float* fromA, const float* fromB,
                                                                         LONG fromStride, float* toA, float* toB,
                                                                         LONG toStride) {
    Load(fromA, fromB, fromStride);
    FirstThreeStages(twiddles);
    StoreTransposed(a, toA, toStride);
    StoreTransposed(b, toB, toStride);
  }
  static constexpr int kReversed3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
};

// With realInput b is taken as all zeros and only written.
template <bool realInput>
__attribute__((target("avx"))) void ReverseWithFirstStages(const TwiddleTable& twiddles, float* a, float* b, LONG n,
                                                          int order) {
  const LONG stride = n >> 3;
  const int middleBits = order - 6;
  alignas(32) float spareA[64], spareB[64];
  ReversedTile tile;
  for (LONG m = 0; m < (LONG(1) << middleBits); ++m) {
    LONG mirror = 0;
    for (int bit = 0; bit < middleBits; ++bit) mirror |= ((m >> bit) & 1) << (middleBits - 1 - bit);
    if (mirror < m) continue;
    float* ownA = a + 8 * m;
    float* ownB = b + 8 * m;
    if (mirror == m) {
      tile.Move(twiddles, ownA, realInput ? nullptr : ownB, stride, ownA, ownB, stride);
      continue;
    }
    float* otherA = a + 8 * mirror;
    float* otherB = b + 8 * mirror;
    tile.Move(twiddles, ownA, realInput ? nullptr : ownB, stride, spareA, spareB, 8);
    tile.Move(twiddles, otherA, realInput ? nullptr : otherB, stride, ownA, ownB, stride);
    for (int row = 0; row < 8; ++row) {
      _mm256_storeu_ps(otherA + row * stride, _mm256_load_ps(spareA + 8 * row));
      _mm256_storeu_ps(otherB + row * stride, _mm256_load_ps(spareB + 8 * row));
    }
  }
}

// Eight butterflies with their twiddles on AVX: the same products, sums and differences as the group form.
struct EightButterflies {
  __m256 lowA, lowB, highA, highB;
  [[gnu::always_inline]] __attribute__((target("avx"))) inline void Run(__m256 c, __m256 s) {
    const __m256 ta = _mm256_sub_ps(_mm256_mul_ps(highA, c), _mm256_mul_ps(highB, s));
    const __m256 tb = _mm256_add_ps(_mm256_mul_ps(highA, s), _mm256_mul_ps(highB, c));
    highA = _mm256_sub_ps(lowA, ta);
    highB = _mm256_sub_ps(lowB, tb);
    lowA = _mm256_add_ps(lowA, ta);
    lowB = _mm256_add_ps(lowB, tb);
  }
};

// Half-lengths h and 2h in one pass over each block of 4h, eight groups to a register: the quarters
// q0..q3 at group g take the stage h butterflies (q0, q1) and (q2, q3), then the stage 2h ones (q0, q2)
// and (q1, q3), kept in registers between the two. Every element sees the operations of the two single
// stages in their order. `negateB` flips the sign of every b written: the forward transform's last step.
template <bool negateB>
__attribute__((target("avx"))) void StagePairWide(const TwiddleTable& twiddles, float* a, float* b, LONG n, LONG h) {
  const float* cosine = twiddles.cosine + h;
  const float* sine = twiddles.sine + h;
  const float* cosine2 = twiddles.cosine + 2 * h;
  const float* sine2 = twiddles.sine + 2 * h;
  const __m256 sign = _mm256_set1_ps(negateB ? -0.0f : 0.0f);
  for (LONG start = 0; start < n; start += 4 * h) {
    float* qa = a + start;
    float* qb = b + start;
    for (LONG g = 0; g < h; g += 8) {
      const __m256 c = _mm256_loadu_ps(cosine + g), s = _mm256_loadu_ps(sine + g);
      EightButterflies first{_mm256_loadu_ps(qa + g), _mm256_loadu_ps(qb + g), _mm256_loadu_ps(qa + h + g),
                             _mm256_loadu_ps(qb + h + g)};
      EightButterflies second{_mm256_loadu_ps(qa + 2 * h + g), _mm256_loadu_ps(qb + 2 * h + g),
                              _mm256_loadu_ps(qa + 3 * h + g), _mm256_loadu_ps(qb + 3 * h + g)};
      first.Run(c, s);
      second.Run(c, s);
      EightButterflies low{first.lowA, first.lowB, second.lowA, second.lowB};
      EightButterflies high{first.highA, first.highB, second.highA, second.highB};
      low.Run(_mm256_loadu_ps(cosine2 + g), _mm256_loadu_ps(sine2 + g));
      high.Run(_mm256_loadu_ps(cosine2 + h + g), _mm256_loadu_ps(sine2 + h + g));
      _mm256_storeu_ps(qa + g, low.lowA);
      _mm256_storeu_ps(qb + g, _mm256_xor_ps(low.lowB, sign));
      _mm256_storeu_ps(qa + h + g, high.lowA);
      _mm256_storeu_ps(qb + h + g, _mm256_xor_ps(high.lowB, sign));
      _mm256_storeu_ps(qa + 2 * h + g, low.highA);
      _mm256_storeu_ps(qb + 2 * h + g, _mm256_xor_ps(low.highB, sign));
      _mm256_storeu_ps(qa + 3 * h + g, high.highA);
      _mm256_storeu_ps(qb + 3 * h + g, _mm256_xor_ps(high.highB, sign));
    }
  }
}

// Sixteen groups to a register on AVX-512 (no fused multiply-add: the file is built without contraction).
struct WideButterflies {
  __m512 lowA, lowB, highA, highB;
  __attribute__((target("avx512f"))) void Run(__m512 c, __m512 s) {
    const __m512 ta = _mm512_sub_ps(_mm512_mul_ps(highA, c), _mm512_mul_ps(highB, s));
    const __m512 tb = _mm512_add_ps(_mm512_mul_ps(highA, s), _mm512_mul_ps(highB, c));
    highA = _mm512_sub_ps(lowA, ta);
    highB = _mm512_sub_ps(lowB, tb);
    lowA = _mm512_add_ps(lowA, ta);
    lowB = _mm512_add_ps(lowB, tb);
  }
};

// x, or x with its sign flipped: the forward transform's negation of b, done as the last pass stores it.
template <bool negate>
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 NegatedIf(__m512 x) {
  if constexpr (negate)
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(x), _mm512_set1_epi32(INT32_MIN)));
  else
    return x;
}

template <bool negateB>
__attribute__((target("avx512f"))) void StageOfBlocksSixteen(const TwiddleTable& twiddles, float* a, float* b, LONG n,
                                                            LONG h) {
  const float* cosine = twiddles.cosine + h;
  const float* sine = twiddles.sine + h;
  for (LONG start = 0; start < n; start += 2 * h) {
    float* lowA = a + start;
    float* lowB = b + start;
    float* highA = lowA + h;
    float* highB = lowB + h;
    for (LONG g = 0; g < h; g += 16) {
      WideButterflies f{_mm512_loadu_ps(lowA + g), _mm512_loadu_ps(lowB + g), _mm512_loadu_ps(highA + g),
                        _mm512_loadu_ps(highB + g)};
      f.Run(_mm512_loadu_ps(cosine + g), _mm512_loadu_ps(sine + g));
      _mm512_storeu_ps(lowA + g, f.lowA);
      _mm512_storeu_ps(lowB + g, NegatedIf<negateB>(f.lowB));
      _mm512_storeu_ps(highA + g, f.highA);
      _mm512_storeu_ps(highB + g, NegatedIf<negateB>(f.highB));
    }
  }
}

// Half-lengths h and 2h in one pass over each block of 4h: the quarters q0..q3 at group g take the stage
// h butterflies (q0, q1) and (q2, q3), then the stage 2h ones (q0, q2) and (q1, q3), kept in registers
// between the two. Every element sees the operations of the two single stages in their order.
template <bool negateB>
__attribute__((target("avx512f"))) void StagePairSixteen(const TwiddleTable& twiddles, float* a, float* b, LONG n,
                                                        LONG h) {
  const float* cosine = twiddles.cosine + h;
  const float* sine = twiddles.sine + h;
  const float* cosine2 = twiddles.cosine + 2 * h;
  const float* sine2 = twiddles.sine + 2 * h;
  for (LONG start = 0; start < n; start += 4 * h) {
    float* qa = a + start;
    float* qb = b + start;
    for (LONG g = 0; g < h; g += 16) {
      const __m512 c = _mm512_loadu_ps(cosine + g), s = _mm512_loadu_ps(sine + g);
      WideButterflies first{_mm512_loadu_ps(qa + g), _mm512_loadu_ps(qb + g), _mm512_loadu_ps(qa + h + g),
                            _mm512_loadu_ps(qb + h + g)};
      WideButterflies second{_mm512_loadu_ps(qa + 2 * h + g), _mm512_loadu_ps(qb + 2 * h + g),
                             _mm512_loadu_ps(qa + 3 * h + g), _mm512_loadu_ps(qb + 3 * h + g)};
      first.Run(c, s);
      second.Run(c, s);
      WideButterflies low{first.lowA, first.lowB, second.lowA, second.lowB};
      WideButterflies high{first.highA, first.highB, second.highA, second.highB};
      low.Run(_mm512_loadu_ps(cosine2 + g), _mm512_loadu_ps(sine2 + g));
      high.Run(_mm512_loadu_ps(cosine2 + h + g), _mm512_loadu_ps(sine2 + h + g));
      _mm512_storeu_ps(qa + g, low.lowA);
      _mm512_storeu_ps(qb + g, NegatedIf<negateB>(low.lowB));
      _mm512_storeu_ps(qa + h + g, high.lowA);
      _mm512_storeu_ps(qb + h + g, NegatedIf<negateB>(high.lowB));
      _mm512_storeu_ps(qa + 2 * h + g, low.highA);
      _mm512_storeu_ps(qb + 2 * h + g, NegatedIf<negateB>(low.highB));
      _mm512_storeu_ps(qa + 3 * h + g, high.highA);
      _mm512_storeu_ps(qb + 3 * h + g, NegatedIf<negateB>(high.highB));
    }
  }
}

// Half-lengths h, 2h and 4h in one pass over each block of 8h, the eighths at group g held in registers:
// stage d·h pairs eighth k with k + d (k without bit d) at twiddle d·h + (k mod d)·h + g, the same
// butterflies in the same order per element as three single stages. `negateB` flips the sign of every b
// written, as in the pair of eight lanes; the pair and the single stage of sixteen take it too.
template <bool negateB>
__attribute__((target("avx512f"))) void StageTripleSixteen(const TwiddleTable& twiddles, float* a, float* b, LONG n,
                                                          LONG h) {
  for (LONG start = 0; start < n; start += 8 * h) {
    float* qa = a + start;
    float* qb = b + start;
    for (LONG g = 0; g < h; g += 16) {
      __m512 ra[8], rb[8];
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        ra[k] = _mm512_loadu_ps(qa + k * h + g);
        rb[k] = _mm512_loadu_ps(qb + k * h + g);
      }
#pragma GCC unroll 4
      for (int d = 1; d < 8; d <<= 1) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
          if (k & d) continue;
          const LONG twiddle = d * h + (k & (d - 1)) * h + g;
          const __m512 c = _mm512_loadu_ps(twiddles.cosine + twiddle);
          const __m512 s = _mm512_loadu_ps(twiddles.sine + twiddle);
          WideButterflies f{ra[k], rb[k], ra[k + d], rb[k + d]};
          f.Run(c, s);
          ra[k] = f.lowA;
          rb[k] = f.lowB;
          ra[k + d] = f.highA;
          rb[k + d] = f.highB;
        }
      }
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        _mm512_storeu_ps(qa + k * h + g, ra[k]);
        _mm512_storeu_ps(qb + k * h + g, NegatedIf<negateB>(rb[k]));
      }
    }
  }
}

}  // namespace

namespace {

// The transform of FxFftCore. With realInput b is read as all zeros (and need not hold them); with
// negateB the b written is negated. True when the negation is done, false when the caller still has it
// to do.
bool FftCore(float* a, float* b, LONG n, bool realInput, bool negateB) {
  const int order = __builtin_ctz(ULONG(n));
  const TwiddleTable& twiddles = Twiddles();
  const bool wideReversal = order >= 6 && dsp::WideVectors();
  LONG h = 1;
  if (wideReversal) {
    if (realInput)
      ReverseWithFirstStages<true>(twiddles, a, b, n, order);
    else
      ReverseWithFirstStages<false>(twiddles, a, b, n, order);
    h = 8;
  } else {
    if (realInput) std::fill(b, b + n, 0.0f);
    if (order <= kTabledOrders) {
      const ReversalTable& reversals = Reversals();
      for (LONG p = reversals.first[order]; p < reversals.first[order + 1]; ++p) {
        const ReversalTable::Pair pair = reversals.pairs[p];
        std::swap(a[pair.i], a[pair.j]);
        std::swap(b[pair.i], b[pair.j]);
      }
    }
  }
  // Beyond the table j counts in bit-reversed order alongside i.
  LONG j = 0;
  for (LONG i = 1; !wideReversal && order > kTabledOrders && i < n; ++i) {
    LONG k = n >> 1;
    while (j & k) {
      j ^= k;
      k >>= 1;
    }
    j |= k;
    if (i < j) {
      std::swap(a[i], a[j]);
      std::swap(b[i], b[j]);
    }
  }
  bool negated = false;
  if (n >= 8) {
    if (h == 1) {
      FirstTwoStages(twiddles, a, b, n);
      h = 4;
    }
    const bool wide = dsp::WideVectors();
    const bool sixteen = dsp::SixteenLaneVectors();
    // Eight lanes take the stages two at a time, the odd one first so that the last pass is a pair.
    const bool wideOddFirst = wide && !sixteen && h == 8 && ((order - 3) & 1);
    for (; h < n && h < kTabledSize; h <<= 1) {
      if (sixteen && h >= 16 && 4 * h < n && 4 * h < kTabledSize) {
        negated = negateB && 8 * h == n;
        if (negated)
          StageTripleSixteen<true>(twiddles, a, b, n, h);
        else
          StageTripleSixteen<false>(twiddles, a, b, n, h);
        h <<= 2;
      } else if (sixteen && h >= 16 && 2 * h < n && 2 * h < kTabledSize) {
        negated = negateB && 4 * h == n;
        if (negated)
          StagePairSixteen<true>(twiddles, a, b, n, h);
        else
          StagePairSixteen<false>(twiddles, a, b, n, h);
        h <<= 1;
      } else if (sixteen && h >= 16) {
        negated = negateB && 2 * h == n;
        if (negated)
          StageOfBlocksSixteen<true>(twiddles, a, b, n, h);
        else
          StageOfBlocksSixteen<false>(twiddles, a, b, n, h);
      } else if (wide && !sixteen && h >= 8 && 2 * h < n && 2 * h < kTabledSize && !(wideOddFirst && h == 8)) {
        negated = negateB && 4 * h == n;
        if (negated)
          StagePairWide<true>(twiddles, a, b, n, h);
        else
          StagePairWide<false>(twiddles, a, b, n, h);
        h <<= 1;
      } else if (wide && h >= 8) {
        StageOfBlocksWide(twiddles, a, b, n, h);
      } else {
        StageOfBlocks(twiddles, a, b, n, h);
      }
    }
  }
  for (; h < n; h <<= 1) StageByGroups(twiddles, a, b, n, h);
  return negated;
}

}  // namespace

void FxFftCore(float* a, float* b, LONG n) {
  if (IsTransformSize(n)) FftCore(a, b, n, false, false);
}

void FxFftForward(float* re, float* im, LONG n) {
  if (!IsTransformSize(n)) return;
  if (FftCore(re, im, n, true, true)) return;
  // The negation flips the sign bit, four at a time.
  const __m128 sign = _mm_set1_ps(-0.0f);
  LONG i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(im + i, _mm_xor_ps(_mm_loadu_ps(im + i), sign));
  for (; i < n; ++i) im[i] = -im[i];
}

void FxFftInverse(float* re, float* im, LONG n) {
  if (!IsTransformSize(n)) return;
  // With the parts exchanged the core's positive kernel gives the negative one; the reversal below turns
  // that into the inverse.
  FxFftCore(im, re, n);
  const float scale = 1.0f / float(n);
  const __m128 reScale = _mm_set1_ps(scale), imScale = _mm_set1_ps(-scale);
  LONG i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm_storeu_ps(re + i, _mm_mul_ps(_mm_loadu_ps(re + i), reScale));
    _mm_storeu_ps(im + i, _mm_mul_ps(_mm_loadu_ps(im + i), imScale));
  }
  for (; i < n; ++i) {
    re[i] *= scale;
    im[i] *= -scale;
  }
  // re[m] and re[n - m] change places for 0 < m < n/2: the reversal of re[1..n-1], four from each end
  // at a time.
  LONG low = 1, high = n - 1;
  for (; high - low + 1 >= 8; low += 4, high -= 4) {
    const __m128 left = _mm_loadu_ps(re + low), right = _mm_loadu_ps(re + high - 3);
    _mm_storeu_ps(re + low, _mm_shuffle_ps(right, right, _MM_SHUFFLE(0, 1, 2, 3)));
    _mm_storeu_ps(re + high - 3, _mm_shuffle_ps(left, left, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  std::reverse(re + low, re + high + 1);
}

void FxMakeWindow(float* w, LONG r, LONG T) {
  if (r <= 0 || T < 2 * r) return;
  const double pi = std::numbers::pi;
  for (LONG i = 0; i < r; ++i) w[i] = float(std::sqrt((1.0 - std::cos((i + 1) * pi / r)) / 2.0));
  for (LONG i = r; i < T - r; ++i) w[i] = 1.0f;
  for (LONG j = T - r; j < T; ++j) w[j] = float(std::sqrt((1.0 - std::cos((T - 1 - j) * pi / r)) / 2.0));
}
