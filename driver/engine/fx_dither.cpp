#include "driver/engine/fx_dither.h"

#include <immintrin.h>

#include "platform/dsp/setup.h"
#include "platform/kernel/crt.h"

namespace {
constexpr float kLimit = 1.0e9f;
constexpr int kLanes = 4;
constexpr int kWideLanes = 8;
constexpr ULONG kDrawChunk = 256;  // samples whose noise is drawn at a time
}  // namespace

void CFxDither::Process(float* samples) {
  CFxDither* self = this;
  ProcessChannels(&self, &samples, 1);
}

namespace {

// (r1 + r2 - max) >> 8 of each pair of draws, four at a time: the even and odd draws of eight.
void SumPairs(const int* draws, LONG* noise, ULONG count) {
  const __m128i centre = _mm_set1_epi32(kcrt::kRandMax);
  for (ULONG i = 0; i < count; i += 4) {
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(draws + 2 * i)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(draws + 2 * i + 4)));
    const __m128i first = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i second = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i sum = _mm_sub_epi32(_mm_add_epi32(first, second), centre);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(noise + i), _mm_srai_epi32(sum, 8));
  }
}

// The same eight at a time (AVX2): the horizontal add sums the pairs within each half, the permute puts
// the halves' sums in order.
__attribute__((target("avx2"))) void SumPairsWide(const int* draws, LONG* noise, ULONG count) {
  const __m256i centre = _mm256_set1_epi32(kcrt::kRandMax);
  for (ULONG i = 0; i < count; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + 2 * i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + 2 * i + 8));
    const __m256i sums = _mm256_permute4x64_epi64(_mm256_hadd_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(noise + i), _mm256_srai_epi32(_mm256_sub_epi32(sums, centre), 8));
  }
}

}  // namespace

// Each channel's noise, drawn in channel order as the one-by-one form draws it: two values per sample.
void CFxDither::DrawNoise() {
  int draws[2 * kDrawChunk];
  const bool wide = dsp::WideVectors();
  for (ULONG start = 0; start < kSamples; start += kDrawChunk) {
    kcrt::rand_fill(draws, 2 * kDrawChunk);
    (wide ? SumPairsWide : SumPairs)(draws, noise_ + 1 + start, kDrawChunk);
  }
}

// The scalar steps per sample were: clamp 256 x into +-kLimit with NaN to -kLimit (the maximum takes its
// second operand for NaN), truncate to t, v = t - e, q = (v + n) & ~0xFF, e' = q - v, and out the 16-bit
// clamp of q >> 8. With h = t + n - e that is q = h & ~0xFF, e' = n - (h & 0xFF), so in wrapping 32-bit
// arithmetic h_i = (t_i + n_i - n_(i-1)) + (h_(i-1) & 0xFF), q >> 8 = h >> 8 and the carried error is
// n_last - (h_last & 0xFF): only an add and an and run along the channel. The noise line's first slot
// holds the error carried in, standing for n_(-1) with a zero low byte before it.
void CFxDither::ProcessChannels(CFxDither* const* dithers, float* const* lines, ULONG channels) {
  const bool wide = dsp::WideVectors();
  const ULONG width = wide ? kWideLanes : kLanes;
  CFxDither* group[kWideLanes];
  float* groupLines[kWideLanes];
  ULONG used = 0;
  const auto run = [&] {
    if (wide) {
      RunWideLanes(group, groupLines, used);
    } else {
      RunLanes(group, groupLines, used);
    }
    used = 0;
  };
  for (ULONG c = 0; c < channels; ++c) {
    if (!dithers[c]) continue;
    dithers[c]->DrawNoise();
    dithers[c]->noise_[0] = dithers[c]->error_;
    group[used] = dithers[c];
    groupLines[used] = lines[c];
    if (++used == width) run();
  }
  if (used) run();
}

// Four channels at a time: each channel's step sums along its own line, the carries run across the lanes
// of one register after a transpose.
void CFxDither::RunLanes(CFxDither* const* dithers, float* const* lines, ULONG used) {
  alignas(16) float spareLine[kSamples] = {};
  static const LONG kSpareNoise[kSamples + 1] = {};
  float* line[kLanes];
  const LONG* noise[kLanes];
  for (ULONG k = 0; k < ULONG(kLanes); ++k) {
    line[k] = k < used ? lines[k] : spareLine;
    noise[k] = k < used ? dithers[k]->noise_ : kSpareNoise;
  }
  const __m128 scale = _mm_set1_ps(256.0f);
  const __m128 upper = _mm_set1_ps(kLimit);
  const __m128 lower = _mm_set1_ps(-kLimit);
  const __m128i lowByte = _mm_set1_epi32(0xFF);
  __m128i carry = _mm_setzero_si128();
  for (ULONG i = 0; i < kSamples; i += 4) {
    __m128 step[kLanes];
#pragma GCC unroll 4
    for (int k = 0; k < kLanes; ++k) {
      const __m128 scaled = _mm_min_ps(_mm_max_ps(_mm_mul_ps(scale, _mm_loadu_ps(line[k] + i)), lower), upper);
      const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise[k] + 1 + i));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise[k] + i));
      step[k] = _mm_castsi128_ps(_mm_sub_epi32(_mm_add_epi32(_mm_cvttps_epi32(scaled), n), before));
    }
    _MM_TRANSPOSE4_PS(step[0], step[1], step[2], step[3]);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const __m128i h = _mm_add_epi32(_mm_castps_si128(step[j]), carry);
      carry = _mm_and_si128(h, lowByte);
      step[j] = _mm_castsi128_ps(h);
    }
    _MM_TRANSPOSE4_PS(step[0], step[1], step[2], step[3]);
    // The saturating pack is the 16-bit clamp; the sign-extending unpack brings the values back.
    for (int k = 0; k < kLanes; k += 2) {
      const __m128i packed = _mm_packs_epi32(_mm_srai_epi32(_mm_castps_si128(step[k]), 8),
                                             _mm_srai_epi32(_mm_castps_si128(step[k + 1]), 8));
      _mm_storeu_ps(line[k] + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16)));
      _mm_storeu_ps(line[k + 1] + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16)));
    }
  }
  alignas(16) LONG lows[kLanes];
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), carry);
  for (ULONG k = 0; k < used; ++k) dithers[k]->error_ = dithers[k]->noise_[kSamples] - lows[k];
}

namespace {

__attribute__((target("avx2"))) inline void Transpose8(__m256i* rows) {
  __m256* r = reinterpret_cast<__m256*>(rows);
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

}  // namespace

// RunLanes with eight channels to a register (AVX2); the 16-bit clamp is a minimum and a maximum.
__attribute__((target("avx2"))) void CFxDither::RunWideLanes(CFxDither* const* dithers, float* const* lines,
                                                              ULONG used) {
  alignas(32) float spareLine[kSamples] = {};
  static const LONG kSpareNoise[kSamples + 1] = {};
  float* line[kWideLanes];
  const LONG* noise[kWideLanes];
  for (ULONG k = 0; k < ULONG(kWideLanes); ++k) {
    line[k] = k < used ? lines[k] : spareLine;
    noise[k] = k < used ? dithers[k]->noise_ : kSpareNoise;
  }
  const __m256 scale = _mm256_set1_ps(256.0f);
  const __m256 upper = _mm256_set1_ps(kLimit);
  const __m256 lower = _mm256_set1_ps(-kLimit);
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i top = _mm256_set1_epi32(32767);
  const __m256i bottom = _mm256_set1_epi32(-32768);
  __m256i carry = _mm256_setzero_si256();
  for (ULONG i = 0; i < kSamples; i += 8) {
    __m256i step[kWideLanes];
#pragma GCC unroll 8
    for (int k = 0; k < kWideLanes; ++k) {
      const __m256 scaled =
          _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(scale, _mm256_loadu_ps(line[k] + i)), lower), upper);
      const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise[k] + 1 + i));
      const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise[k] + i));
      step[k] = _mm256_sub_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(scaled), n), before);
    }
    Transpose8(step);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      step[j] = _mm256_add_epi32(step[j], carry);
      carry = _mm256_and_si256(step[j], lowByte);
    }
    Transpose8(step);
#pragma GCC unroll 8
    for (int k = 0; k < kWideLanes; ++k) {
      const __m256i whole = _mm256_max_epi32(_mm256_min_epi32(_mm256_srai_epi32(step[k], 8), top), bottom);
      _mm256_storeu_ps(line[k] + i, _mm256_cvtepi32_ps(whole));
    }
  }
  alignas(32) LONG lows[kWideLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lows), carry);
  for (ULONG k = 0; k < used; ++k) dithers[k]->error_ = dithers[k]->noise_[kSamples] - lows[k];
}
