#include "driver/engine/fx_dither.h"

#include <immintrin.h>

#include "platform/dsp/setup.h"
#include "platform/kernel/crt.h"

namespace {
constexpr float kLimit = 1.0e9f;
constexpr int kLanes = 4;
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

}  // namespace

// Each channel's noise, drawn in channel order as the one-by-one form draws it: two values per sample.
void CFxDither::DrawNoise() {
  int draws[2 * kDrawChunk];
  for (ULONG start = 0; start < kSamples; start += kDrawChunk) {
    kcrt::rand_fill(draws, 2 * kDrawChunk);
    SumPairs(draws, noise_ + 1 + start, kDrawChunk);
  }
}

// The scalar steps per sample were: clamp 256 x into +-kLimit with NaN to -kLimit (the maximum takes its
// second operand for NaN), truncate to t, v = t - e, q = (v + n) & ~0xFF, e' = q - v, and out the 16-bit
// clamp of q >> 8. With h = t + n - e that is q = h & ~0xFF, e' = n - (h & 0xFF), so in wrapping 32-bit
// arithmetic h_i = (t_i + n_i - n_(i-1)) + (h_(i-1) & 0xFF), q >> 8 = h >> 8 and the carried error is
// n_last - (h_last & 0xFF): only an add and an and run along the channel. The noise line's first slot
// holds the error carried in, standing for n_(-1) with a zero low byte before it.
void CFxDither::ProcessChannels(CFxDither* const* dithers, float* const* lines, ULONG channels) {
  if (dsp::WideVectors()) {
    const bool sixteen = dsp::SixteenLaneVectors();
    for (ULONG c = 0; c < channels; ++c) {
      if (!dithers[c]) continue;
      if (sixteen) {
        dithers[c]->RunSixteen(lines[c]);
      } else {
        dithers[c]->RunWide(lines[c]);
      }
    }
    return;
  }
  CFxDither* group[kLanes];
  float* groupLines[kLanes];
  ULONG used = 0;
  for (ULONG c = 0; c < channels; ++c) {
    if (!dithers[c]) continue;
    dithers[c]->DrawNoise();
    dithers[c]->noise_[0] = dithers[c]->error_;
    group[used] = dithers[c];
    groupLines[used] = lines[c];
    if (++used == ULONG(kLanes)) {
      RunLanes(group, groupLines, used);
      used = 0;
    }
  }
  if (used) RunLanes(group, groupLines, used);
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

// The seeds of a block's draws: lane j holds the seed of sample j's first draw (2j + 1 steps on from the
// seed before the block) and of its second (2j + 2 steps). The eight-lane form takes the first eight.
struct BlockJumps {
  alignas(64) unsigned firstFactor[16], firstOffset[16], secondFactor[16], secondOffset[16];
};
constexpr BlockJumps kBlockJumps = [] {
  BlockJumps jumps{};
  for (unsigned j = 0; j < 16; ++j) {
    const kcrt::RandJump first = kcrt::RandJumpOf(2 * j + 1), second = kcrt::RandJumpOf(2 * j + 2);
    jumps.firstFactor[j] = first.multiplier;
    jumps.firstOffset[j] = first.increment;
    jumps.secondFactor[j] = second.multiplier;
    jumps.secondOffset[j] = second.increment;
  }
  return jumps;
}();
constexpr kcrt::RandJump kChannelStep = kcrt::RandJumpOf(2 * CFxDither::kSamples);  // one channel's draws

}  // namespace

// One channel, eight samples to a register (AVX2), its noise drawn in the registers: the lanes step the
// kernel's generator sixteen draws at a time. A draw's 15 bits sit at bits 16..30 of its seed, so with
// m = max << 16, (r1 + r2 - max) >> 8 is ((s1 & m) + (s2 & m) - m) >> 24, and (s2 & m) - m is -(~s2 & m).
// The carries are a running sum: the low byte of h_(i-1) is that of the sum of the steps before i, so
// h_i = step_i + ((sum_i - step_i) & 0xFF) with sum_i the steps up to i (wrapping), worked out per block by
// shifted adds. The error carried on is n_last - (sum_last & 0xFF).
__attribute__((target("avx2"))) void CFxDither::RunWide(float* samples) {
  const unsigned seed = kcrt::rand_seed();
  const __m256i start = _mm256_set1_epi32(int(seed));
  const auto* factors1 = reinterpret_cast<const __m256i*>(kBlockJumps.firstFactor);
  const auto* offsets1 = reinterpret_cast<const __m256i*>(kBlockJumps.firstOffset);
  const auto* factors2 = reinterpret_cast<const __m256i*>(kBlockJumps.secondFactor);
  const auto* offsets2 = reinterpret_cast<const __m256i*>(kBlockJumps.secondOffset);
  __m256i first = _mm256_add_epi32(_mm256_mullo_epi32(start, _mm256_load_si256(factors1)), _mm256_load_si256(offsets1));
  __m256i second =
      _mm256_add_epi32(_mm256_mullo_epi32(start, _mm256_load_si256(factors2)), _mm256_load_si256(offsets2));
  constexpr kcrt::RandJump kBlockStep = kcrt::RandJumpOf(16);
  const __m256i stepFactor = _mm256_set1_epi32(int(kBlockStep.multiplier));
  const __m256i stepOffset = _mm256_set1_epi32(int(kBlockStep.increment));
  const __m256i drawBits = _mm256_set1_epi32(kcrt::kRandMax << 16);
  const __m256 scale = _mm256_set1_ps(256.0f);
  const __m256 upper = _mm256_set1_ps(kLimit);
  const __m256 lower = _mm256_set1_ps(-kLimit);
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i top = _mm256_set1_epi32(32767);
  const __m256i bottom = _mm256_set1_epi32(-32768);
  const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  const __m256i last = _mm256_set1_epi32(7);
  // Lane 0 of `rotated` is the noise before the block's first sample; every lane of `sum` holds the sum
  // of the steps before it.
  __m256i rotated = _mm256_set1_epi32(error_);
  __m256i sum = _mm256_setzero_si256();
  for (ULONG i = 0; i < kSamples; i += 8) {
    const __m256 scaled =
        _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(scale, _mm256_loadu_ps(samples + i)), lower), upper);
    const __m256i pair = _mm256_sub_epi32(_mm256_and_si256(first, drawBits), _mm256_andnot_si256(second, drawBits));
    const __m256i noise = _mm256_srai_epi32(pair, 24);
    first = _mm256_add_epi32(_mm256_mullo_epi32(first, stepFactor), stepOffset);
    second = _mm256_add_epi32(_mm256_mullo_epi32(second, stepFactor), stepOffset);
    const __m256i shifted = _mm256_permutevar8x32_epi32(noise, rotate);
    const __m256i before = _mm256_blend_epi32(shifted, rotated, 0x01);
    rotated = shifted;
    const __m256i step = _mm256_sub_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(scaled), noise), before);
    // The running sum within each half, then the low half's total into the high half.
    __m256i run = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
    run = _mm256_add_epi32(run, _mm256_slli_si256(run, 8));
    run = _mm256_add_epi32(run, _mm256_shuffle_epi32(_mm256_permute2x128_si256(run, run, 0x08), 0xFF));
    run = _mm256_add_epi32(run, sum);
    sum = _mm256_permutevar8x32_epi32(run, last);
    const __m256i h = _mm256_add_epi32(step, _mm256_and_si256(_mm256_sub_epi32(run, step), lowByte));
    const __m256i whole = _mm256_max_epi32(_mm256_min_epi32(_mm256_srai_epi32(h, 8), top), bottom);
    _mm256_storeu_ps(samples + i, _mm256_cvtepi32_ps(whole));
  }
  error_ = _mm256_cvtsi256_si32(rotated) - (_mm256_cvtsi256_si32(sum) & 0xFF);
  kcrt::srand(seed * kChannelStep.multiplier + kChannelStep.increment);
}

// RunWide with sixteen samples to a register (AVX-512F). The running sum is four shifted adds across the
// register; the noise before each sample is the block's noise moved up one lane, the last block's below.
// GCC 12's AVX-512 intrinsics fill their unused merge operand with a self-initialised value, which its
// own uninitialised-use warnings take for a fault (the "maybe" form in some builds).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"))) void CFxDither::RunSixteen(float* samples) {
  const unsigned seed = kcrt::rand_seed();
  const __m512i start = _mm512_set1_epi32(int(seed));
  __m512i first = _mm512_add_epi32(_mm512_mullo_epi32(start, _mm512_load_si512(kBlockJumps.firstFactor)),
                                   _mm512_load_si512(kBlockJumps.firstOffset));
  __m512i second = _mm512_add_epi32(_mm512_mullo_epi32(start, _mm512_load_si512(kBlockJumps.secondFactor)),
                                    _mm512_load_si512(kBlockJumps.secondOffset));
  constexpr kcrt::RandJump kBlockStep = kcrt::RandJumpOf(32);
  const __m512i stepFactor = _mm512_set1_epi32(int(kBlockStep.multiplier));
  const __m512i stepOffset = _mm512_set1_epi32(int(kBlockStep.increment));
  const __m512i drawBits = _mm512_set1_epi32(kcrt::kRandMax << 16);
  const __m512 scale = _mm512_set1_ps(256.0f);
  const __m512 upper = _mm512_set1_ps(kLimit);
  const __m512 lower = _mm512_set1_ps(-kLimit);
  const __m512i lowByte = _mm512_set1_epi32(0xFF);
  const __m512i top = _mm512_set1_epi32(32767);
  const __m512i bottom = _mm512_set1_epi32(-32768);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i last = _mm512_set1_epi32(15);
  __m512i previous = _mm512_set1_epi32(error_);  // lane 15: the noise before the block's first sample
  __m512i sum = zero;
  for (ULONG i = 0; i < kSamples; i += 16) {
    const __m512 scaled =
        _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(scale, _mm512_loadu_ps(samples + i)), lower), upper);
    const __m512i pair = _mm512_sub_epi32(_mm512_and_si512(first, drawBits), _mm512_andnot_si512(second, drawBits));
    const __m512i noise = _mm512_srai_epi32(pair, 24);
    first = _mm512_add_epi32(_mm512_mullo_epi32(first, stepFactor), stepOffset);
    second = _mm512_add_epi32(_mm512_mullo_epi32(second, stepFactor), stepOffset);
    const __m512i before = _mm512_alignr_epi32(noise, previous, 15);
    previous = noise;
    const __m512i step = _mm512_sub_epi32(_mm512_add_epi32(_mm512_cvttps_epi32(scaled), noise), before);
    __m512i run = _mm512_add_epi32(step, _mm512_alignr_epi32(step, zero, 15));
    run = _mm512_add_epi32(run, _mm512_alignr_epi32(run, zero, 14));
    run = _mm512_add_epi32(run, _mm512_alignr_epi32(run, zero, 12));
    run = _mm512_add_epi32(run, _mm512_alignr_epi32(run, zero, 8));
    run = _mm512_add_epi32(run, sum);
    sum = _mm512_permutexvar_epi32(last, run);
    const __m512i h = _mm512_add_epi32(step, _mm512_and_si512(_mm512_sub_epi32(run, step), lowByte));
    const __m512i whole = _mm512_max_epi32(_mm512_min_epi32(_mm512_srai_epi32(h, 8), top), bottom);
    _mm512_storeu_ps(samples + i, _mm512_cvtepi32_ps(whole));
  }
  const LONG lastNoise = _mm_cvtsi128_si32(_mm512_castsi512_si128(_mm512_permutexvar_epi32(last, previous)));
  error_ = lastNoise - (_mm_cvtsi128_si32(_mm512_castsi512_si128(sum)) & 0xFF);
  kcrt::srand(seed * kChannelStep.multiplier + kChannelStep.increment);
}
#pragma GCC diagnostic pop
