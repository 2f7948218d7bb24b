#include "driver/engine/fx_dither.h"

#include <algorithm>
#include <immintrin.h>

#include "platform/dsp/setup.h"
#include "platform/kernel/crt.h"

namespace {
constexpr float kLimit = 1.0e9f;
constexpr int kLanes = 4;
constexpr ULONG kDrawChunk = 256;  // samples whose noise is drawn at a time
constexpr ULONG kSixteenPassBlocks = 4;

// The last sample's triangular noise from the seed before the channel's draws, as the wide forms make it
// from the seeds of its two draws.
LONG LastNoise(unsigned seed) {
  constexpr kcrt::RandJump kFirst = kcrt::RandJumpOf(2 * CFxDither::kSamples - 1);
  constexpr kcrt::RandJump kSecond = kcrt::RandJumpOf(2 * CFxDither::kSamples);
  constexpr unsigned kDrawBits = unsigned(kcrt::kRandMax) << 16;
  const unsigned first = seed * kFirst.multiplier + kFirst.increment;
  const unsigned second = seed * kSecond.multiplier + kSecond.increment;
  return LONG(int(first & kDrawBits) - int(~second & kDrawBits)) >> 24;
}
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
  ProcessChannels(dithers, lines, channels, kSamples, kSamples);
}

void CFxDither::ProcessChannels(CFxDither* const* dithers, float* const* lines, ULONG channels, ULONG frames,
                                ULONG written) {
  frames = std::min(frames, kSamples);
  written = std::clamp(written, frames, kSamples);
  // The forms step 64, 8 or 4 samples at a time.
  const auto dithered = [frames](ULONG step) { return (frames + step - 1) / step * step; };
  if (dsp::WideVectors()) {
    const bool sixteen = dsp::SixteenLaneVectors();
    const ULONG count = dithered(sixteen ? 16 * kSixteenPassBlocks : 8);
    for (ULONG c = 0; c < channels; ++c) {
      if (!dithers[c]) continue;
      const unsigned seed = kcrt::rand_seed();
      if (sixteen) {
        dithers[c]->RunSixteen(lines[c], count);
      } else {
        dithers[c]->RunWide(lines[c], count);
      }
      dithers[c]->CarryPast(lines[c], count, written, LastNoise(seed));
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
      RunLanes(group, groupLines, used, dithered(kLanes), written);
      used = 0;
    }
  }
  if (used) RunLanes(group, groupLines, used, dithered(kLanes), written);
}

// Four channels at a time: each channel's step sums along its own line, the carries run across the lanes
// of one register after a transpose.
void CFxDither::RunLanes(CFxDither* const* dithers, float* const* lines, ULONG used, ULONG count, ULONG written) {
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
  for (ULONG i = 0; i < count; i += 4) {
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
  for (ULONG k = 0; k < used; ++k) {
    dithers[k]->error_ = dithers[k]->noise_[count] - lows[k];
    dithers[k]->CarryPast(lines[k], count, written, dithers[k]->noise_[kSamples]);
  }
}

namespace {

// The seeds of a pass's draws: lane j holds the seed of sample j's first draw (2j + 1 steps on from the
// seed before the pass) and of its second (2j + 2 steps). The sixteen-lane form takes entries 16k..16k + 15
// for the k-th block of a pass; the eight-lane form takes 0..7.
struct BlockJumps {
  alignas(64) unsigned firstFactor[16 * kSixteenPassBlocks], firstOffset[16 * kSixteenPassBlocks],
      secondFactor[16 * kSixteenPassBlocks], secondOffset[16 * kSixteenPassBlocks];
};
constexpr BlockJumps kBlockJumps = [] {
  BlockJumps jumps{};
  for (unsigned j = 0; j < 16 * kSixteenPassBlocks; ++j) {
    const kcrt::RandJump first = kcrt::RandJumpOf(2 * j + 1), second = kcrt::RandJumpOf(2 * j + 2);
    jumps.firstFactor[j] = first.multiplier;
    jumps.firstOffset[j] = first.increment;
    jumps.secondFactor[j] = second.multiplier;
    jumps.secondOffset[j] = second.increment;
  }
  return jumps;
}();
constexpr kcrt::RandJump kChannelStep = kcrt::RandJumpOf(2 * CFxDither::kSamples);  // one channel's draws

// The wide forms' steps, inlined into them.
#define RV_WIDE_STEP __attribute__((target("avx2"), always_inline)) inline
#define RV_SIXTEEN_STEP __attribute__((target("avx512f"), always_inline)) inline

// The seeds of a block's draws from the seed before the pass.
RV_WIDE_STEP __m256i SeedsWide(__m256i start, const unsigned* factors, const unsigned* offsets) {
  return _mm256_add_epi32(_mm256_mullo_epi32(start, _mm256_load_si256(reinterpret_cast<const __m256i*>(factors))),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets)));
}
// 256 x clamped into +-kLimit (NaN to -kLimit: the maximum takes its second operand), truncated.
RV_WIDE_STEP __m256i WholeWide(const float* in) {
  const __m256 scaled = _mm256_mul_ps(_mm256_set1_ps(256.0f), _mm256_loadu_ps(in));
  return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(scaled, _mm256_set1_ps(-kLimit)), _mm256_set1_ps(kLimit)));
}
RV_WIDE_STEP __m256i NoiseWide(__m256i first, __m256i second) {
  const __m256i drawBits = _mm256_set1_epi32(kcrt::kRandMax << 16);
  return _mm256_srai_epi32(_mm256_sub_epi32(_mm256_and_si256(first, drawBits), _mm256_andnot_si256(second, drawBits)),
                           24);
}
// The running sum within each half, then the low half's total into the high half.
RV_WIDE_STEP __m256i RunningSumWide(__m256i t) {
  __m256i run = _mm256_add_epi32(t, _mm256_slli_si256(t, 4));
  run = _mm256_add_epi32(run, _mm256_slli_si256(run, 8));
  return _mm256_add_epi32(run, _mm256_shuffle_epi32(_mm256_permute2x128_si256(run, run, 0x08), 0xFF));
}
RV_WIDE_STEP void StoreWide(float* out, __m256i h) {
  const __m256i clamped =
      _mm256_max_epi32(_mm256_min_epi32(_mm256_srai_epi32(h, 8), _mm256_set1_epi32(32767)), _mm256_set1_epi32(-32768));
  _mm256_storeu_ps(out, _mm256_cvtepi32_ps(clamped));
}

RV_SIXTEEN_STEP __m512i SeedsSixteen(__m512i start, const unsigned* factors, const unsigned* offsets) {
  return _mm512_add_epi32(_mm512_mullo_epi32(start, _mm512_load_si512(factors)), _mm512_load_si512(offsets));
}
RV_SIXTEEN_STEP __m512i WholeSixteen(const float* in) {
  const __m512 scaled = _mm512_mul_ps(_mm512_set1_ps(256.0f), _mm512_loadu_ps(in));
  return _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(scaled, _mm512_set1_ps(-kLimit)), _mm512_set1_ps(kLimit)));
}
RV_SIXTEEN_STEP __m512i NoiseSixteen(__m512i first, __m512i second) {
  const __m512i drawBits = _mm512_set1_epi32(kcrt::kRandMax << 16);
  return _mm512_srai_epi32(_mm512_sub_epi32(_mm512_and_si512(first, drawBits), _mm512_andnot_si512(second, drawBits)),
                           24);
}
RV_SIXTEEN_STEP __m512i RunningSumSixteen(__m512i t) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i run = _mm512_add_epi32(t, _mm512_alignr_epi32(t, zero, 15));
  run = _mm512_add_epi32(run, _mm512_alignr_epi32(run, zero, 14));
  run = _mm512_add_epi32(run, _mm512_alignr_epi32(run, zero, 12));
  return _mm512_add_epi32(run, _mm512_alignr_epi32(run, zero, 8));
}
RV_SIXTEEN_STEP void StoreSixteen(float* out, __m512i h) {
  const __m512i clamped =
      _mm512_max_epi32(_mm512_min_epi32(_mm512_srai_epi32(h, 8), _mm512_set1_epi32(32767)), _mm512_set1_epi32(-32768));
  _mm512_storeu_ps(out, _mm512_cvtepi32_ps(clamped));
}

#undef RV_WIDE_STEP
#undef RV_SIXTEEN_STEP

}  // namespace

// One channel, eight samples to a register (AVX2), its noise drawn in the registers: the lanes step the
// kernel's generator. A draw's 15 bits sit at bits 16..30 of its seed, so with m = max << 16,
// (r1 + r2 - max) >> 8 is ((s1 & m) + (s2 & m) - m) >> 24, and (s2 & m) - m is -(~s2 & m).
// The carries come from a running sum: with R_i = t_0 + ... + t_i + n_i - e (wrapping, e the error carried
// in), h_i = R_i - (R_(i-1) & ~0xFF) and R_(-1) = 0, since R_i - R_(i-1) is the step t_i + n_i - n_(i-1) and
// the low bytes of h and R agree. The sum of the t's runs per register by shifted adds and along the line by
// one add per block, off the noise; the error carried on is n_last - (R_last & 0xFF).
__attribute__((target("avx2"))) void CFxDither::RunWide(float* samples, ULONG count) {
  const unsigned seed = kcrt::rand_seed();
  const __m256i start = _mm256_set1_epi32(int(seed));
  __m256i first = SeedsWide(start, kBlockJumps.firstFactor, kBlockJumps.firstOffset);
  __m256i second = SeedsWide(start, kBlockJumps.secondFactor, kBlockJumps.secondOffset);
  constexpr kcrt::RandJump kBlockStep = kcrt::RandJumpOf(16);
  const __m256i stepFactor = _mm256_set1_epi32(int(kBlockStep.multiplier));
  const __m256i stepOffset = _mm256_set1_epi32(int(kBlockStep.increment));
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  const __m256i last = _mm256_set1_epi32(7);
  __m256i base = _mm256_set1_epi32(-error_);  // the sum of the t's before the block, less e
  __m256i rotated = _mm256_setzero_si256();   // lane 0: R of the sample before the block
  for (ULONG i = 0; i < count; i += 8) {
    const __m256i run = RunningSumWide(WholeWide(samples + i));
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(run, base), NoiseWide(first, second));
    first = _mm256_add_epi32(_mm256_mullo_epi32(first, stepFactor), stepOffset);
    second = _mm256_add_epi32(_mm256_mullo_epi32(second, stepFactor), stepOffset);
    base = _mm256_add_epi32(base, _mm256_permutevar8x32_epi32(run, last));
    const __m256i shifted = _mm256_permutevar8x32_epi32(sum, rotate);
    const __m256i before = _mm256_blend_epi32(shifted, rotated, 0x01);
    rotated = shifted;
    StoreWide(samples + i, _mm256_sub_epi32(sum, _mm256_andnot_si256(lowByte, before)));
  }
  const LONG lastSum = _mm256_cvtsi256_si32(rotated);
  error_ = (lastSum - _mm256_cvtsi256_si32(base)) - (lastSum & 0xFF);
  kcrt::srand(seed * kChannelStep.multiplier + kChannelStep.increment);
}

// RunWide with sixteen samples to a register (AVX-512F). The running sum is four shifted adds across the
// register; R before each sample is the block's R moved up one lane, the last block's below. Four blocks
// run per pass, each with its own generator lanes stepped by all four blocks' draws, so that the slow
// multiplies of the blocks overlap.
// GCC 12's AVX-512 intrinsics fill their unused merge operand with a self-initialised value, which its
// own uninitialised-use warnings take for a fault (the "maybe" form in some builds).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"))) void CFxDither::RunSixteen(float* samples, ULONG count) {
  const unsigned seed = kcrt::rand_seed();
  const __m512i start = _mm512_set1_epi32(int(seed));
  constexpr int kBlocks = kSixteenPassBlocks;
  __m512i first[kBlocks], second[kBlocks];
#pragma GCC unroll 4
  for (int k = 0; k < kBlocks; ++k) {
    first[k] = SeedsSixteen(start, kBlockJumps.firstFactor + 16 * k, kBlockJumps.firstOffset + 16 * k);
    second[k] = SeedsSixteen(start, kBlockJumps.secondFactor + 16 * k, kBlockJumps.secondOffset + 16 * k);
  }
  constexpr kcrt::RandJump kPassStep = kcrt::RandJumpOf(32 * kBlocks);
  const __m512i stepFactor = _mm512_set1_epi32(int(kPassStep.multiplier));
  const __m512i stepOffset = _mm512_set1_epi32(int(kPassStep.increment));
  const __m512i lowByte = _mm512_set1_epi32(0xFF);
  const __m512i last = _mm512_set1_epi32(15);
  __m512i base = _mm512_set1_epi32(-error_);  // the sum of the t's before the block, less e
  __m512i previous = _mm512_setzero_si512();  // lane 15: R of the sample before the block
  for (ULONG i = 0; i < count; i += 16 * kBlocks) {
    __m512i sums[kBlocks];
#pragma GCC unroll 4
    for (int k = 0; k < kBlocks; ++k) {
      const __m512i run = RunningSumSixteen(WholeSixteen(samples + i + 16 * k));
      sums[k] = _mm512_add_epi32(_mm512_add_epi32(run, base), NoiseSixteen(first[k], second[k]));
      base = _mm512_add_epi32(base, _mm512_permutexvar_epi32(last, run));
      first[k] = _mm512_add_epi32(_mm512_mullo_epi32(first[k], stepFactor), stepOffset);
      second[k] = _mm512_add_epi32(_mm512_mullo_epi32(second[k], stepFactor), stepOffset);
    }
#pragma GCC unroll 4
    for (int k = 0; k < kBlocks; ++k) {
      const __m512i before = _mm512_alignr_epi32(sums[k], k == 0 ? previous : sums[k - 1], 15);
      StoreSixteen(samples + i + 16 * k, _mm512_sub_epi32(sums[k], _mm512_andnot_si512(lowByte, before)));
    }
    previous = sums[kBlocks - 1];
  }
  const LONG lastSum = _mm_cvtsi128_si32(_mm512_castsi512_si128(_mm512_permutexvar_epi32(last, previous)));
  error_ = (lastSum - _mm_cvtsi128_si32(_mm512_castsi512_si128(base))) - (lastSum & 0xFF);
  kcrt::srand(seed * kChannelStep.multiplier + kChannelStep.increment);
}
#pragma GCC diagnostic pop

// With h the sum before the low byte is cut, h_i = t_i + n_i - e_i and e_(i+1) = n_i - (h_i & 0xFF), so
// modulo 256 h_511 is the sum of the t's from `count` on plus n_511 less the error after `count` samples:
// the error carried on is n_511 less that byte. A sample's t is 256 x clamped and truncated, as in the
// dithering forms; each summed sample is left as the 16-bit clamp of t >> 8, a whole number that adds
// nothing to the byte at the next call.
void CFxDither::CarryPast(float* samples, ULONG count, ULONG written, LONG lastNoise) {
  if (count >= kSamples) return;
  const __m128 scale = _mm_set1_ps(256.0f);
  const __m128 upper = _mm_set1_ps(kLimit);
  const __m128 lower = _mm_set1_ps(-kLimit);
  const auto whole = [&](__m128 x) {
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(scale, x), lower), upper));
  };
  const auto keep = [](__m128i t) {
    const __m128i q = _mm_srai_epi32(t, 8);
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(_mm_packs_epi32(q, q), _mm_packs_epi32(q, q)), 16));
  };
  __m128i sums = _mm_setzero_si128();
  ULONG i = count;
  for (; i + 4 <= written; i += 4) {
    const __m128i t = whole(_mm_loadu_ps(samples + i));
    sums = _mm_add_epi32(sums, t);
    _mm_storeu_ps(samples + i, keep(t));
  }
  for (; i < written; ++i) {  // the other lanes hold zeros
    const __m128i t = whole(_mm_load_ss(samples + i));
    sums = _mm_add_epi32(sums, t);
    _mm_store_ss(samples + i, keep(t));
  }
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  const unsigned sum = unsigned(_mm_cvtsi128_si32(sums));
  error_ = lastNoise - LONG((sum + unsigned(lastNoise) - unsigned(error_)) & 0xFFu);
}
