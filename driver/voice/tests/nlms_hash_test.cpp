// The normalised-LMS canceller keeps the bits pinned here: a talker-like reference leaking into a
// primary through a short path, in calls of changing length under masks that adapt fully, partly and not
// at all, for filter lengths from a few taps (the window moved back every sample) to a long echo path,
// hashed (errors, estimates, the update count and the final taps) and compared with the pinned hashes, in
// every vector width this machine has.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/voice/voip_nlms_filter.h"
#include "platform/dsp/setup.h"
#include "platform/testing/bit_hash.h"

namespace {

struct Noise {
  std::uint32_t seed = 4242;
  float Next() {
    seed = seed * 1664525u + 1013904223u;
    return float(std::int32_t(seed) >> 8) / float(1 << 23);
  }
};

struct Case {
  const char* name;
  LONG rate;
  float lengthMs, frameMs;
  LONG interval;
  std::uint64_t hash;
};

class NlmsHash : public ::testing::TestWithParam<Case> {};

std::uint64_t HashOfRun(const Case& c) {
  CNlmsFilter filter(c.rate, c.lengthMs, c.frameMs, 32768.0f);
  EXPECT_TRUE(filter.IsValid());
  if (!filter.IsValid()) return 0;
  filter.SetAdaptation(0.58f, 0.1f, c.interval);
  const LONG frame = filter.MaskLength();
  const std::size_t size = std::size_t(frame);
  Noise noise;
  sim::testing::BitHash hash;
  std::vector<float> reference(size), primary(size), error(size), estimate(size), mask(size);
  float history[3] = {};
  const LONG lengths[] = {frame, 1, frame / 2 + 1, 2, frame - 1, 3};
  for (int call = 0; call < 600; ++call) {
    const LONG n = lengths[call % 6];
    for (LONG i = 0; i < n; ++i) {
      const float x = 8000.0f * noise.Next();
      reference[size_t(i)] = x;
      primary[size_t(i)] = 0.6f * history[0] - 0.3f * history[1] + 0.1f * history[2] + 30.0f * noise.Next();
      history[2] = history[1];
      history[1] = history[0];
      history[0] = x;
      // Runs of full, partial and no adaptation, changing within calls.
      const int phase = (call * 7 + int(i) / 5) % 4;
      mask[size_t(i)] = phase == 0 ? 0.0f : phase == 1 ? 0.5f : 1.0f;
    }
    filter.SetMask(mask.data(), n);
    filter.Process(reference.data(), primary.data(), error.data(), estimate.data(), n);
    if (call % 50 == 49) filter.CheckDivergence(200, 100);
    hash.Add(error.data(), size_t(n) * sizeof(float));
    hash.Add(estimate.data(), size_t(n) * sizeof(float));
    hash.AddValue(filter.UpdateCount());
  }
  hash.Add(filter.Fir().Taps(), size_t(filter.TapCount()) * sizeof(float));
  return hash.Value();
}

TEST_P(NlmsHash, KeepsItsBits) {
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    const std::uint64_t value = HashOfRun(GetParam());
    EXPECT_EQ(value, GetParam().hash) << lanes << " lanes: " << value;
  }
  dsp::LimitVectorLanes(dsp::kVectorLaneLimits[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, NlmsHash,
                         ::testing::Values(Case{"EchoPath512", 16000, 32.0f, 10.0f, 2, 16595069075973204337ull},
                                           Case{"EveryStep100", 16000, 6.25f, 10.0f, 1, 159261090526215848ull},
                                           Case{"EveryThird17", 8000, 2.1f, 4.0f, 3, 826673443016457380ull},
                                           Case{"TwoTaps", 8000, 0.25f, 2.0f, 2, 13222093440568426818ull},
                                           Case{"OneTap", 8000, 0.1f, 2.0f, 1, 3615086001876315588ull}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
