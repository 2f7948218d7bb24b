#include "driver/voice/voip_fast_math.h"

#include <cstdint>
#include <cstring>

#include "platform/dsp/lanes.h"
#include "platform/dsp/setup.h"

namespace {

using dsp::Lanes8;
typedef std::int32_t Ints8 __attribute__((vector_size(32)));

constexpr float kLn2High = 0.693359375f;  // exact in a few bits, so that e x kLn2High is exact
constexpr float kLn2Low = -2.12194440e-4f;

// ln(x) = e ln 2 + ln(m) with m in [sqrt(1/2), sqrt(2)), ln(m) = 2 atanh(s) for s = (m - 1) / (m + 1),
// |s| < 0.172: five terms of its series leave less than 1e-9.
[[gnu::always_inline]] inline void Ln8(float* x) {
  Lanes8 v;
  dsp::LoadLanes(v, x);
  v = v < 1.17549435e-38f ? 1.17549435e-38f : v;
  Ints8 bits = __builtin_bit_cast(Ints8, v);
  Ints8 exponent = (bits >> 23) - 127;
  bits = (bits & 0x7fffff) | 0x3f800000;
  Lanes8 m = __builtin_bit_cast(Lanes8, bits);
  const Ints8 upper = m > 1.41421356f;  // -1 where true
  exponent -= upper;
  m = upper ? m * 0.5f : m;
  const Lanes8 s = (m - 1.0f) / (m + 1.0f), z = s * s;
  const Lanes8 series = z * (1.0f / 3.0f + z * (1.0f / 5.0f + z * (1.0f / 7.0f + z * (1.0f / 9.0f))));
  const Lanes8 e = __builtin_convertvector(exponent, Lanes8);
  const Lanes8 result = e * kLn2High + ((2.0f * s + 2.0f * s * series) + e * kLn2Low);
  dsp::StoreLanes(x, result);
}

// e^x = 2^k e^r with k the nearest integer to x / ln 2, |r| <= ln 2 / 2: seven terms of e^r's series
// leave about 1e-7.
[[gnu::always_inline]] inline void Exp8(float* x) {
  Lanes8 v;
  dsp::LoadLanes(v, x);
  v = v < -87.0f ? -87.0f : v;
  v = v > 88.0f ? 88.0f : v;
  // Adding and taking away 1.5 x 2^23 rounds to the nearest integer.
  const Lanes8 k = (v * 1.44269504f + 12582912.0f) - 12582912.0f;
  const Lanes8 r = (v - k * kLn2High) - k * kLn2Low;
  const Lanes8 p =
      1.0f +
      r * (1.0f + r * (0.5f + r * (1.0f / 6.0f + r * (1.0f / 24.0f + r * (1.0f / 120.0f + r * (1.0f / 720.0f))))));
  const Ints8 scaleBits = (__builtin_convertvector(k, Ints8) + 127) << 23;
  const Lanes8 result = p * __builtin_bit_cast(Lanes8, scaleBits);
  dsp::StoreLanes(x, result);
}

// Every whole group of eight in place, the rest through a padded group.
template <class Group>
[[gnu::always_inline]] inline void InGroups(float* x, LONG n, float padding, Group group) {
  LONG i = 0;
  for (; i + 8 <= n; i += 8) group(x + i);
  if (i == n) return;
  float rest[8] = {padding, padding, padding, padding, padding, padding, padding, padding};
  std::memcpy(rest, x + i, sizeof(float) * std::size_t(n - i));
  group(rest);
  std::memcpy(x + i, rest, sizeof(float) * std::size_t(n - i));
}

}  // namespace

void VoipLnInPlace(float* x, LONG n) {
  dsp::RunWidest([&] { InGroups(x, n, 1.0f, [](float* group) { Ln8(group); }); });
}

void VoipExpInPlace(float* x, LONG n) {
  dsp::RunWidest([&] { InGroups(x, n, 0.0f, [](float* group) { Exp8(group); }); });
}
