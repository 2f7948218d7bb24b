// The voice engine's IIR filters give the same bits as ever: noise through each table's filter at both
// inner rates, in calls of changing length, in place and into another array, hashed and compared with
// the hashes the form with ring positions per sample gave.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/voice/voip_iir_filter.h"
#include "platform/testing/bit_hash.h"

namespace {

struct Case {
  const char* name;
  LONG rate, kind;
  std::uint64_t hash;
};

class IirHash : public ::testing::TestWithParam<Case> {};

// Calls `filterCall(in, n)` on noise in calls of changing length; the call returns where its output is.
template <class FilterCall>
std::uint64_t HashOfCalls(FilterCall filterCall) {
  std::uint32_t seed = 99;
  sim::testing::BitHash hash;
  std::vector<float> in(480);
  const LONG lengths[] = {480, 1, 2, 161, 7, 333, 3};
  for (int call = 0; call < 700; ++call) {
    const LONG n = lengths[call % 7];
    for (LONG i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      in[std::size_t(i)] = float(std::int32_t(seed) >> 8) / float(1 << 8);
    }
    hash.Add(filterCall(in.data(), n, call), std::size_t(n) * sizeof(float));
  }
  return hash.Value();
}

TEST_P(IirHash, KeepsItsBits) {
  const Case& c = GetParam();
  CVoipIirFilter filter;
  ASSERT_TRUE(filter.InitKind(c.rate, c.kind));
  std::vector<float> out(480);
  const std::uint64_t value = HashOfCalls([&](float* in, LONG n, int call) {
    if (call % 2) {
      filter.Filter(in, n);
      return in;
    }
    filter.Filter(in, n, out.data());
    return out.data();
  });
  EXPECT_EQ(value, c.hash) << value;
}

// Two filters stepping together keep each one's bits: the second, on the negated noise, gives exactly
// the negated output (a history mixed up between the two would show in both).
TEST_P(IirHash, KeepsItsBitsWhenFilteringAPair) {
  const Case& c = GetParam();
  CVoipIirFilter filters[2];
  ASSERT_TRUE(filters[0].InitKind(c.rate, c.kind) && filters[1].InitKind(c.rate, c.kind));
  std::vector<float> negated(480);
  bool mirrored = true;
  const std::uint64_t value = HashOfCalls([&](float* in, LONG n, int) {
    for (LONG i = 0; i < n; ++i) negated[std::size_t(i)] = -in[i];
    float* const samples[2] = {in, negated.data()};
    CVoipIirFilter::FilterEach(filters, samples, 2, n);
    for (LONG i = 0; i < n; ++i) mirrored &= negated[std::size_t(i)] == -in[i];
    return in;
  });
  EXPECT_EQ(value, c.hash) << value;
  EXPECT_TRUE(mirrored);
}

INSTANTIATE_TEST_SUITE_P(Cases, IirHash,
                         ::testing::Values(Case{"PreFilter16k", 16000, CVoipIirFilter::kPreFilter, 13512543994967772608ull},
                                           Case{"PreFilter8k", 8000, CVoipIirFilter::kPreFilter, 247212578923158319ull},
                                           Case{"HalfBand", 16000, CVoipIirFilter::kHalfBand, 15363914650908029051ull}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
