#include "driver/engine/fx_dither.h"

#include <immintrin.h>

#include "platform/dsp/setup.h"
#include "platform/kernel/crt.h"

namespace {
constexpr float kLimit = 1.0e9f;
constexpr int kLanes = 4;
constexpr int kWideLanes = 8;
constexpr ULONG kDrawChunk = 128;  // samples whose noise is drawn at a time
}  // namespace

void CFxDither::Process(float* samples) {
  CFxDither* self = this;
  ProcessChannels(&self, &samples, 1);
}

// Each channel's noise, drawn in channel order as the one-by-one form draws it: two values per sample.
void CFxDither::DrawNoise() {
  int draws[2 * kDrawChunk];
  for (ULONG start = 0; start < kSamples; start += kDrawChunk) {
    kcrt::rand_fill(draws, 2 * kDrawChunk);
    // Pairs summed four at a time: the even and odd draws of eight, then (r1 + r2 - max) >> 8.
    const __m128i centre = _mm_set1_epi32(kcrt::kRandMax);
    for (ULONG i = 0; i < kDrawChunk; i += 4) {
      const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(draws + 2 * i)));
      const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(draws + 2 * i + 4)));
      const __m128i first = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i second = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
      const __m128i sum = _mm_sub_epi32(_mm_add_epi32(first, second), centre);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(noise_ + start + i), _mm_srai_epi32(sum, 8));
    }
  }
}

// Four channels in the lanes of one register, sample by sample (the error feedback runs along each
// channel). The lanes do what the scalar steps did: clamp into +-kLimit with NaN to -kLimit (the maximum
// takes its second operand for NaN), truncate, subtract the error, add the noise, cut to whole 24-bit
// steps, keep the new error, clamp to 24 bits and scale back down.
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
    group[used] = dithers[c];
    groupLines[used] = lines[c];
    if (++used == width) run();
  }
  if (used) run();
}

void CFxDither::RunLanes(CFxDither* const* dithers, float* const* lines, ULONG used) {
  alignas(16) float spareLine[kSamples] = {};
  static const LONG kSpareNoise[kSamples] = {};
  float* line[kLanes];
  const LONG* noise[kLanes];
  alignas(16) LONG errors[kLanes] = {};
  for (ULONG k = 0; k < ULONG(kLanes); ++k) {
    line[k] = k < used ? lines[k] : spareLine;
    noise[k] = k < used ? dithers[k]->noise_ : kSpareNoise;
    if (k < used) errors[k] = dithers[k]->error_;
  }
  const __m128 scale = _mm_set1_ps(256.0f);
  const __m128 upper = _mm_set1_ps(kLimit);
  const __m128 lower = _mm_set1_ps(-kLimit);
  const __m128i step = _mm_set1_epi32(~LONG(0xFF));
  __m128i error = _mm_load_si128(reinterpret_cast<const __m128i*>(errors));
  for (ULONG i = 0; i < kSamples; i += 4) {
    __m128 s0 = _mm_loadu_ps(line[0] + i), s1 = _mm_loadu_ps(line[1] + i);
    __m128 s2 = _mm_loadu_ps(line[2] + i), s3 = _mm_loadu_ps(line[3] + i);
    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
    __m128 n0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(noise[0] + i)));
    __m128 n1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(noise[1] + i)));
    __m128 n2 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(noise[2] + i)));
    __m128 n3 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(noise[3] + i)));
    _MM_TRANSPOSE4_PS(n0, n1, n2, n3);
    __m128 in[4] = {s0, s1, s2, s3};
    const __m128 noises[4] = {n0, n1, n2, n3};
    __m128i whole[4];
    for (int j = 0; j < 4; ++j) {
      const __m128 scaled = _mm_min_ps(_mm_max_ps(_mm_mul_ps(scale, in[j]), lower), upper);
      const __m128i value = _mm_sub_epi32(_mm_cvttps_epi32(scaled), error);
      const __m128i quantised = _mm_and_si128(_mm_add_epi32(value, _mm_castps_si128(noises[j])), step);
      error = _mm_sub_epi32(quantised, value);
      whole[j] = _mm_srai_epi32(quantised, 8);
    }
    // Whole 24-bit steps clamped to 24 bits and shifted down are the shifted steps clamped to 16 bits:
    // the saturating pack does that clamp, and the sign-extending unpack brings the lanes back.
    for (int j = 0; j < 4; j += 2) {
      const __m128i packed = _mm_packs_epi32(whole[j], whole[j + 1]);
      in[j] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16));
      in[j + 1] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16));
    }
    _MM_TRANSPOSE4_PS(in[0], in[1], in[2], in[3]);
    for (int k = 0; k < kLanes; ++k) _mm_storeu_ps(line[k] + i, in[k]);
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(errors), error);
  for (ULONG k = 0; k < used; ++k) dithers[k]->error_ = errors[k];
}

namespace {

__attribute__((target("avx2"))) inline void Transpose8(__m256* r) {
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

// RunLanes with eight channels to a register (AVX2): the same steps lane by lane. The saturating pack
// and the unpack work within each half of the register, so each lane comes back where it was.
__attribute__((target("avx2"))) void CFxDither::RunWideLanes(CFxDither* const* dithers, float* const* lines,
                                                              ULONG used) {
  alignas(32) float spareLine[kSamples] = {};
  static const LONG kSpareNoise[kSamples] = {};
  float* line[kWideLanes];
  const LONG* noise[kWideLanes];
  alignas(32) LONG errors[kWideLanes] = {};
  for (ULONG k = 0; k < ULONG(kWideLanes); ++k) {
    line[k] = k < used ? lines[k] : spareLine;
    noise[k] = k < used ? dithers[k]->noise_ : kSpareNoise;
    if (k < used) errors[k] = dithers[k]->error_;
  }
  const __m256 scale = _mm256_set1_ps(256.0f);
  const __m256 upper = _mm256_set1_ps(kLimit);
  const __m256 lower = _mm256_set1_ps(-kLimit);
  const __m256i step = _mm256_set1_epi32(~LONG(0xFF));
  __m256i error = _mm256_load_si256(reinterpret_cast<const __m256i*>(errors));
  for (ULONG i = 0; i < kSamples; i += 8) {
    __m256 in[8], noises[8];
    for (int k = 0; k < kWideLanes; ++k) {
      in[k] = _mm256_loadu_ps(line[k] + i);
      noises[k] = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise[k] + i)));
    }
    Transpose8(in);
    Transpose8(noises);
    __m256i whole[8];
    for (int j = 0; j < 8; ++j) {
      const __m256 scaled = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(scale, in[j]), lower), upper);
      const __m256i value = _mm256_sub_epi32(_mm256_cvttps_epi32(scaled), error);
      const __m256i quantised =
          _mm256_and_si256(_mm256_add_epi32(value, _mm256_castps_si256(noises[j])), step);
      error = _mm256_sub_epi32(quantised, value);
      whole[j] = _mm256_srai_epi32(quantised, 8);
    }
    for (int j = 0; j < 8; j += 2) {
      const __m256i packed = _mm256_packs_epi32(whole[j], whole[j + 1]);
      in[j] = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpacklo_epi16(packed, packed), 16));
      in[j + 1] = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpackhi_epi16(packed, packed), 16));
    }
    Transpose8(in);
    for (int k = 0; k < kWideLanes; ++k) _mm256_storeu_ps(line[k] + i, in[k]);
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(errors), error);
  for (ULONG k = 0; k < used; ++k) dithers[k]->error_ = errors[k];
}
