// The three-to-one resampler gives the same bits as ever: a minute of noise through the decimator and
// the interpolator in calls of changing length (and both on one state), hashed and compared with the
// hashes the one-output-at-a-time ring form gave, in every vector width.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/voice/voip_resampler.h"
#include "platform/dsp/setup.h"
#include "platform/testing/bit_hash.h"

namespace {

// Each run starts from a zeroed, reset state and a freshly seeded noise source, so its hash
// depends only on the resampler's arithmetic and the sequence of call lengths. The three run
// functions feed that noise through the resampler and hash what comes out. The parameterised test
// repeats each run under every lane limit and expects the same pinned value each time.
CResampler3 FreshState() {
  CResampler3 state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  state.Reset();
  return state;
}

struct Noise {
  std::uint32_t seed = 777;
  // The unsigned product wraps by definition. The shift leaves a signed 24-bit value, which a
  // float holds exactly, and dividing by 256 gives -32768 up to just below 32768.
  float Next() {
    seed = seed * 1664525u + 1013904223u;
    return float(std::int32_t(seed) >> 8) / float(1 << 8);
  }
};

constexpr LONG kLengths[] = {480, 1, 2, 160, 7, 333, 3, 479, 64, 5};

std::uint64_t DecimatedMinute() {
  CResampler3 state = FreshState();
  Noise noise;
  sim::testing::BitHash hash;
  std::vector<float> in(480), out(480);
  LONG done = 0;
  for (int call = 0; done < 60 * 48000; ++call) {
    const LONG n = kLengths[call % 10];
    for (LONG i = 0; i < n; ++i) in[size_t(i)] = noise.Next();
    const LONG written = state.Decimate(in.data(), out.data(), n);
    // Hashing the count as well pins how outputs are divided among calls, not just their values.
    hash.AddValue(written);
    hash.Add(out.data(), size_t(written) * sizeof(float));
    done += n;
  }
  return hash.Value();
}

std::uint64_t InterpolatedMinute() {
  CResampler3 state = FreshState();
  Noise noise;
  sim::testing::BitHash hash;
  std::vector<float> in(480), out(3 * 480);
  LONG done = 0;
  for (int call = 0; done < 60 * 16000; ++call) {
    // The added 1 keeps short entries from giving empty calls: 480 becomes 161, and 1 and 2 both
    // become 1.
    const LONG n = kLengths[call % 10] / 3 + 1;
    for (LONG i = 0; i < n; ++i) in[size_t(i)] = noise.Next();
    state.Interpolate(in.data(), out.data(), n);
    hash.Add(out.data(), size_t(3 * n) * sizeof(float));
    done += n;
  }
  return hash.Value();
}

// Both directions on one state share its history and the decimator's count of waiting samples.
std::uint64_t MixedCallsOnOneState() {
  CResampler3 state = FreshState();
  Noise noise;
  sim::testing::BitHash hash;
  std::vector<float> in(480), out(3 * 480);
  for (int call = 0; call < 4000; ++call) {
    const LONG n = kLengths[call % 10] / 4 + 1;
    for (LONG i = 0; i < n; ++i) in[size_t(i)] = noise.Next();
    // Ten lengths against a cycle of three calls means each length meets both directions.
    if (call % 3 == 1) {
      state.Interpolate(in.data(), out.data(), n);
      hash.Add(out.data(), size_t(3 * n) * sizeof(float));
    } else {
      const LONG written = state.Decimate(in.data(), out.data(), n);
      hash.AddValue(written);
      hash.Add(out.data(), size_t(written) * sizeof(float));
    }
    // Call 2500 interpolates (2500 % 3 is 1), so the decimator is next to run on the cleared
    // state.
    if (call == 2500) state.Reset();
  }
  return hash.Value();
}

struct Case {
  const char* name;
  std::uint64_t (*run)();
  std::uint64_t hash;
};

class Resampler3Hash : public ::testing::TestWithParam<Case> {};

TEST_P(Resampler3Hash, KeepsItsBitsInEveryVectorWidth) {
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    const std::uint64_t value = GetParam().run();
    // A mismatch doesn't stop the loop, so the remaining widths still run and the limit is put
    // back below.
    EXPECT_EQ(value, GetParam().hash) << lanes << " lanes: " << value;
  }
  // The limit outlives this test, so the first entry is set again for whatever runs next.
  dsp::LimitVectorLanes(dsp::kVectorLaneLimits[0]);
}

INSTANTIATE_TEST_SUITE_P(Runs, Resampler3Hash,
                         ::testing::Values(Case{"DecimatedMinute", DecimatedMinute, 8724219939434257950ull},
                                           Case{"InterpolatedMinute", InterpolatedMinute, 2087680982442964656ull},
                                           Case{"MixedCallsOnOneState", MixedCallsOnOneState,
                                                9175365863298229384ull}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
