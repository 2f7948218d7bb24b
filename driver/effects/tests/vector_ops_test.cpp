/*
 * Checks the vector helpers against scalar formulas written beside them. A table pairs each call
 * with its law, and one loop runs the pairs over several lengths and three buffer layouts; a
 * second test covers the channel copy. Buffers carry sentinel values, so a write past the
 * requested length shows up.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver/effects/fx_vector_ops.h"

namespace {

// With the starts and steps used here, the values and their laws' results are exact in float,
// which is why the tests can compare with EXPECT_EQ.
std::vector<float> Ramp(size_t n, float start, float step) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + step * float(i);
  return v;
}

// Each operation against its element law, out of place and with the output on either input, for lengths
// around the unrolled width.
TEST(FxVectorOps, FollowTheirElementLaws) {
  struct Case {
    const char* name;
    std::function<void(const float*, const float*, float*, LONG)> run;
    std::function<float(float, float)> law;
  };
  const Case cases[] = {
      {"weighted sum",
       [](const float* a, const float* b, float* o, LONG n) { FxWeightedSum(a, 0.5f, b, -2.0f, o, n); },
       [](float a, float b) { return 0.5f * a + -2.0f * b; }},
      {"scaled add", [](const float* a, const float* b, float* o, LONG n) { FxScaledAdd(a, 3.0f, b, o, n); },
       [](float a, float b) { return 3.0f * a + b; }},
      {"power", [](const float* a, const float* b, float* o, LONG n) { FxPower(a, b, o, n); },
       [](float a, float b) { return a * a + b * b; }},
  };
  for (const Case& c : cases) {
    for (LONG n : {0, 1, 3, 4, 5, 9}) {
      SCOPED_TRACE(testing::Message() << c.name << " n " << n);
      const std::vector<float> a = Ramp(size_t(n), 1.0f, 0.5f), b = Ramp(size_t(n), -3.0f, 1.25f);
      std::vector<float> expected(static_cast<size_t>(n));
      for (size_t i = 0; i < expected.size(); ++i) expected[i] = c.law(a[i], b[i]);
      // The extra element holds 99 and must survive, also for n = 0, where nothing may be written.
      std::vector<float> out(size_t(n) + 1, 99.0f), onA = a, onB = b;
      c.run(a.data(), b.data(), out.data(), n);
      c.run(onA.data(), b.data(), onA.data(), n);
      c.run(a.data(), onB.data(), onB.data(), n);
      EXPECT_EQ(std::vector<float>(out.begin(), out.end() - 1), expected);
      EXPECT_EQ(out.back(), 99.0f);
      EXPECT_EQ(onA, expected);
      EXPECT_EQ(onB, expected);
    }
  }
}

TEST(FxVectorOps, ChannelCopyCopiesSharedChannelsAndSilencesTheRest) {
  std::vector<float> in0 = Ramp(6, 1, 1), in1 = Ramp(6, 10, 1), out0(6, 7.0f), out2(6, 7.0f);
  std::vector<float> shared = in1;
  const float* inputs[] = {in0.data(), shared.data()};
  float* outputs[] = {out0.data(), shared.data(), out2.data()};
  // Three outputs meet two inputs: channel 1 is copied onto itself, channel 2 has no input and is
  // zeroed, and the sixth frame stays untouched because only five are asked for.
  FxChannelCopy(outputs, 3, inputs, 2, 5);
  EXPECT_EQ(std::vector<float>(out0.begin(), out0.begin() + 5),
            std::vector<float>(in0.begin(), in0.begin() + 5));
  EXPECT_EQ(out0[5], 7.0f);
  EXPECT_EQ(shared, in1);
  EXPECT_EQ(out2, (std::vector<float>{0, 0, 0, 0, 0, 7}));
}

}  // namespace
