#include "platform/kernel/crt.h"

#include <immintrin.h>

#include <atomic>

namespace kcrt {
namespace {

std::atomic<unsigned> g_seed{1};

constexpr unsigned kMultiplier = kRandMultiplier;
constexpr unsigned kIncrement = kRandIncrement;

unsigned Step(unsigned seed) { return seed * kMultiplier + kIncrement; }

// The low 32 bits of each lane's product with a constant (SSE2 has only the even-lane widening multiply).
__m128i MultiplyLow(__m128i v, __m128i constant) {
  const __m128i even = _mm_mul_epu32(v, constant);
  const __m128i odd = _mm_mul_epu32(_mm_srli_si128(v, 4), constant);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

}  // namespace

// The kernel's run-time keeps its seed in a plain shared variable: concurrent callers may draw the same
// value, which is harmless for noise, and a call costs no locked instruction.
int rand() {
  unsigned next = g_seed.load(std::memory_order_relaxed) * 214013u + 2531011u;
  g_seed.store(next, std::memory_order_relaxed);
  return static_cast<int>((next >> 16) & 0x7FFF);
}

namespace {

// Eight seeds at a time, each lane moved on by eight steps at once (the generator's multiplier and
// increment composed eight times), which gives the same sequence as stepping one by one. Answers the seed
// of the last value written; `count` is at least 8.
unsigned FillEightLanesBase(int* values, unsigned count, unsigned seed, unsigned* done) {
  unsigned multiplier8 = 1, increment8 = 0;
  for (int k = 0; k < 8; ++k) {
    multiplier8 *= kMultiplier;
    increment8 = increment8 * kMultiplier + kIncrement;
  }
  alignas(16) unsigned first[8];
  for (unsigned& s : first) s = seed = Step(seed);
  __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(first));
  __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(first + 4));
  const __m128i multiplier = _mm_set1_epi32(int(multiplier8));
  const __m128i increment = _mm_set1_epi32(int(increment8));
  const __m128i mask = _mm_set1_epi32(0x7FFF);
  unsigned i = 0;
  for (;;) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i), _mm_and_si128(_mm_srli_epi32(low, 16), mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i + 4), _mm_and_si128(_mm_srli_epi32(high, 16), mask));
    i += 8;
    if (i + 8 > count) break;
    low = _mm_add_epi32(MultiplyLow(low, multiplier), increment);
    high = _mm_add_epi32(MultiplyLow(high, multiplier), increment);
  }
  alignas(16) unsigned last[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), high);
  *done = i;
  return last[3];
}

constexpr unsigned kSeeds = 32;  // four registers of eight lanes

// The generator composed 1..kSeeds times: k + 1 steps from s give s * multiplier[k] + increment[k].
struct Jumps {
  alignas(32) unsigned multiplier[kSeeds];
  alignas(32) unsigned increment[kSeeds];
};
constexpr Jumps kJumps = [] {
  Jumps jumps{};
  unsigned m = 1, c = 0;
  for (unsigned k = 0; k < kSeeds; ++k) {
    m *= kMultiplier;
    c = c * kMultiplier + kIncrement;
    jumps.multiplier[k] = m;
    jumps.increment[k] = c;
  }
  return jumps;
}();

// The same with AVX2's eight-lane multiply, thirty-two seeds at a time in four registers, so that the
// multiplies' latencies overlap.
__attribute__((target("avx2"))) unsigned FillEightLanesWide(int* values, unsigned count, unsigned seed,
                                                             unsigned* done) {
  if (count < kSeeds) return FillEightLanesBase(values, count, seed, done);
  // Lane j starts j + 1 steps on: seed * kJumps.multiplier[j] + kJumps.increment[j], all at once. The four
  // registers are named so that they stay in registers.
  const __m256i start = _mm256_set1_epi32(int(seed));
  const auto* factors = reinterpret_cast<const __m256i*>(kJumps.multiplier);
  const auto* offsets = reinterpret_cast<const __m256i*>(kJumps.increment);
  __m256i l0 = _mm256_add_epi32(_mm256_mullo_epi32(start, _mm256_load_si256(factors)), _mm256_load_si256(offsets));
  __m256i l1 = _mm256_add_epi32(_mm256_mullo_epi32(start, _mm256_load_si256(factors + 1)), _mm256_load_si256(offsets + 1));
  __m256i l2 = _mm256_add_epi32(_mm256_mullo_epi32(start, _mm256_load_si256(factors + 2)), _mm256_load_si256(offsets + 2));
  __m256i l3 = _mm256_add_epi32(_mm256_mullo_epi32(start, _mm256_load_si256(factors + 3)), _mm256_load_si256(offsets + 3));
  const __m256i multiplier = _mm256_set1_epi32(int(kJumps.multiplier[kSeeds - 1]));
  const __m256i increment = _mm256_set1_epi32(int(kJumps.increment[kSeeds - 1]));
  const __m256i mask = _mm256_set1_epi32(0x7FFF);
  unsigned i = 0;
  for (;;) {
    auto* out = reinterpret_cast<__m256i*>(values + i);
    _mm256_storeu_si256(out, _mm256_and_si256(_mm256_srli_epi32(l0, 16), mask));
    _mm256_storeu_si256(out + 1, _mm256_and_si256(_mm256_srli_epi32(l1, 16), mask));
    _mm256_storeu_si256(out + 2, _mm256_and_si256(_mm256_srli_epi32(l2, 16), mask));
    _mm256_storeu_si256(out + 3, _mm256_and_si256(_mm256_srli_epi32(l3, 16), mask));
    i += kSeeds;
    if (i + kSeeds > count) break;
    l0 = _mm256_add_epi32(_mm256_mullo_epi32(l0, multiplier), increment);
    l1 = _mm256_add_epi32(_mm256_mullo_epi32(l1, multiplier), increment);
    l2 = _mm256_add_epi32(_mm256_mullo_epi32(l2, multiplier), increment);
    l3 = _mm256_add_epi32(_mm256_mullo_epi32(l3, multiplier), increment);
  }
  alignas(32) unsigned last[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(last), l3);
  *done = i;
  return last[7];
}

}  // namespace

void rand_fill(int* values, unsigned count) {
  static const bool wide = __builtin_cpu_supports("avx2");
  unsigned seed = g_seed.load(std::memory_order_relaxed);
  unsigned i = 0;
  if (count >= 8) seed = (wide ? FillEightLanesWide : FillEightLanesBase)(values, count, seed, &i);
  for (; i < count; ++i) {
    seed = Step(seed);
    values[i] = static_cast<int>((seed >> 16) & 0x7FFF);
  }
  g_seed.store(seed, std::memory_order_relaxed);
}

void srand(unsigned seed) { g_seed.store(seed, std::memory_order_relaxed); }

unsigned rand_seed() { return g_seed.load(std::memory_order_relaxed); }

}  // namespace kcrt
