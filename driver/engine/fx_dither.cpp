#include "driver/engine/fx_dither.h"

#include <emmintrin.h>

#include "platform/kernel/crt.h"

namespace {
constexpr float kLimit = 1.0e9f;
constexpr int kLanes = 4;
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
  CFxDither* group[kLanes];
  float* groupLines[kLanes];
  ULONG used = 0;
  for (ULONG c = 0; c < channels; ++c) {
    if (!dithers[c]) continue;
    dithers[c]->DrawNoise();
    group[used] = dithers[c];
    groupLines[used] = lines[c];
    if (++used == kLanes) {
      RunLanes(group, groupLines, used);
      used = 0;
    }
  }
  if (used) RunLanes(group, groupLines, used);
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
