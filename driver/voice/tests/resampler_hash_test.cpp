// The three-to-one resampler gives the same bits as ever: a minute of noise through the decimator and
// the interpolator in calls of changing length (and both on one state), hashed and compared with the
// hashes the one-output-at-a-time ring form gave.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/voice/voip_resampler.h"
#include "platform/testing/bit_hash.h"

namespace {

CResampler3 FreshState() {
  CResampler3 state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  state.Reset();
  return state;
}

struct Noise {
  std::uint32_t seed = 777;
  float Next() {
    seed = seed * 1664525u + 1013904223u;
    return float(std::int32_t(seed) >> 8) / float(1 << 8);
  }
};

constexpr LONG kLengths[] = {480, 1, 2, 160, 7, 333, 3, 479, 64, 5};

TEST(Resampler3Hash, DecimatedMinuteKeepsItsBits) {
  CResampler3 state = FreshState();
  Noise noise;
  sim::testing::BitHash hash;
  std::vector<float> in(480), out(480);
  LONG done = 0;
  for (int call = 0; done < 60 * 48000; ++call) {
    const LONG n = kLengths[call % 10];
    for (LONG i = 0; i < n; ++i) in[size_t(i)] = noise.Next();
    const LONG written = state.Decimate(in.data(), out.data(), n);
    hash.AddValue(written);
    hash.Add(out.data(), size_t(written) * sizeof(float));
    done += n;
  }
  EXPECT_EQ(hash.Value(), 8724219939434257950ull);
}

TEST(Resampler3Hash, InterpolatedMinuteKeepsItsBits) {
  CResampler3 state = FreshState();
  Noise noise;
  sim::testing::BitHash hash;
  std::vector<float> in(480), out(3 * 480);
  LONG done = 0;
  for (int call = 0; done < 60 * 16000; ++call) {
    const LONG n = kLengths[call % 10] / 3 + 1;
    for (LONG i = 0; i < n; ++i) in[size_t(i)] = noise.Next();
    state.Interpolate(in.data(), out.data(), n);
    hash.Add(out.data(), size_t(3 * n) * sizeof(float));
    done += n;
  }
  EXPECT_EQ(hash.Value(), 2087680982442964656ull);
}

// Both directions on one state share its history and the decimator's count of waiting samples.
TEST(Resampler3Hash, MixedCallsOnOneStateKeepTheirBits) {
  CResampler3 state = FreshState();
  Noise noise;
  sim::testing::BitHash hash;
  std::vector<float> in(480), out(3 * 480);
  for (int call = 0; call < 4000; ++call) {
    const LONG n = kLengths[call % 10] / 4 + 1;
    for (LONG i = 0; i < n; ++i) in[size_t(i)] = noise.Next();
    if (call % 3 == 1) {
      state.Interpolate(in.data(), out.data(), n);
      hash.Add(out.data(), size_t(3 * n) * sizeof(float));
    } else {
      const LONG written = state.Decimate(in.data(), out.data(), n);
      hash.AddValue(written);
      hash.Add(out.data(), size_t(written) * sizeof(float));
    }
    if (call == 2500) state.Reset();
  }
  EXPECT_EQ(hash.Value(), 9175365863298229384ull);
}

}  // namespace
