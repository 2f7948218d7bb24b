/*
 * Checks the parts of the voice frame processor from the bottom up: IIR filter, taper window,
 * transform workspace, and then the framing itself, driven through a subclass that only copies.
 * The fixtures are one class under several names, and its teardown asks the simulated pool for
 * leaks after each test. The filter and half-rate tests share a path: Sine makes a tone, the code
 * under test runs over it, AmplitudeAt measures its last second, and the level in dB is held
 * between two bounds. Injected allocation failures live in the pool rather than in a test, so they
 * have to be reset before other code allocates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "driver/voice/voip_frame_processor.h"
#include "driver/voice/voip_iir_filter.h"
#include "driver/voice/voip_pool.h"
#include "driver/voice/voip_transforms.h"
#include "platform/kernel/pool.h"

namespace {

class VoipPoolTest : public testing::Test {
 protected:
  // Runs after the test body, so the objects local to the test have already given back their
  // memory when the report is read. The reset keeps a failure that is still armed from reaching
  // the next test.
  void TearDown() override {
    sim::PoolResetInjection();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
};

// Amplitude of the `hz` component of x over its last `rate` samples (a whole number of cycles).
double AmplitudeAt(const std::vector<float>& x, double hz, int rate) {
  // Correlates the last second with a turning phasor; what came earlier, such as a filter
  // settling, is left out. A sine of amplitude 1000 at 16 kHz sums to a magnitude of 1000 x 16000
  // / 2, and the factor 2 / rate brings that back to 1000. x needs at least `rate` samples, or the
  // unsigned start index wraps.
  std::complex<double> sum = 0.0;
  for (std::size_t i = x.size() - std::size_t(rate); i < x.size(); ++i)
    sum += double(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(i) / rate);
  return 2.0 * std::abs(sum) / rate;
}

// The default amplitude of 1000 is the 0 dB reference that the tests divide by.
std::vector<float> Sine(double hz, int rate, std::size_t count, double amplitude = 1000.0) {
  std::vector<float> x(count);
  for (std::size_t i = 0; i < count; ++i)
    x[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
  return x;
}

using FilterTest = VoipPoolTest;

TEST_F(FilterTest, CoefficientSetsHaveTheirStatedResponses) {
  struct Case {
    LONG kind, rate;
    double hz, lowDb, highDb;
  };
  const Case cases[] = {
      // Pre-filter: zeros at DC and near 52 Hz, -3 dB between 100 and 110 Hz, flat above.
      {CVoipIirFilter::kPreFilter, 16000, 52, -300, -50},
      {CVoipIirFilter::kPreFilter, 16000, 100, -6, -3},
      {CVoipIirFilter::kPreFilter, 16000, 110, -3, -2},
      {CVoipIirFilter::kPreFilter, 16000, 300, -0.1, 0},
      {CVoipIirFilter::kPreFilter, 16000, 1000, -0.01, 0.01},
      {CVoipIirFilter::kPreFilter, 8000, 52, -300, -50},
      {CVoipIirFilter::kPreFilter, 8000, 100, -6, -3},
      {CVoipIirFilter::kPreFilter, 8000, 110, -3, -2},
      {CVoipIirFilter::kPreFilter, 8000, 500, -0.01, 0.01},
      // Half-band: flat within about 1 dB to 3.5 kHz at 16 kHz, about -29 dB at 4 kHz.
      {CVoipIirFilter::kHalfBand, 16000, 1, 1.0, 1.4},
      {CVoipIirFilter::kHalfBand, 16000, 1000, -0.6, -0.3},
      {CVoipIirFilter::kHalfBand, 16000, 3000, -1, -0.5},
      {CVoipIirFilter::kHalfBand, 16000, 3500, -1, 0},
      {CVoipIirFilter::kHalfBand, 16000, 4000, -30, -28},
      {CVoipIirFilter::kHalfBand, 16000, 6000, -300, -60},
      // Any other kind copies.
      {7, 16000, 1000, -0.001, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " at " << c.rate << " Hz, " << c.hz << " Hz");
    CVoipIirFilter filter;
    ASSERT_TRUE(filter.InitKind(c.rate, c.kind));
    // Three seconds of tone: two for the filter to settle and one to measure.
    std::vector<float> x = Sine(c.hz, c.rate, std::size_t(3 * c.rate));
    filter.Filter(x.data(), LONG(x.size()));
    // The 1e-15 keeps the logarithm finite: an amplitude of zero reads as about -300 dB.
    const double db = 20.0 * std::log10(AmplitudeAt(x, c.hz, c.rate) / 1000.0 + 1e-15);
    EXPECT_GE(db, c.lowDb);
    EXPECT_LE(db, c.highDb);
  }
}

TEST_F(FilterTest, FiltersIntoAnotherBufferAsInPlace) {
  // A filter carries history from call to call, so each way of calling gets a fresh one.
  CVoipIirFilter inPlace, apart;
  ASSERT_TRUE(inPlace.InitKind(16000, CVoipIirFilter::kHalfBand));
  ASSERT_TRUE(apart.InitKind(16000, CVoipIirFilter::kHalfBand));
  std::vector<float> x = Sine(700, 16000, 300), y(300);
  // This call has to come first, because the in-place call overwrites x. The comparison afterwards
  // is exact, not within a tolerance.
  apart.Filter(x.data(), LONG(x.size()), y.data());
  inPlace.Filter(x.data(), LONG(x.size()));
  EXPECT_EQ(x, y);
}

TEST_F(FilterTest, FailedCoefficientAllocationMakesTheFilterInvalid) {
  CVoipIirFilter filter;
  sim::PoolFailAllocation(kIirfTag, 2);
  EXPECT_FALSE(filter.InitKind(16000, CVoipIirFilter::kPreFilter));
  EXPECT_FALSE(filter.IsValid());
}

using WindowTest = VoipPoolTest;

// The squares of samples one overlap apart add up to 1, so a signal windowed twice and
// overlap-added keeps its level. The pair at 255 and 511 shows it at the extreme: 1 x 1 + 0 x 0.
TEST_F(WindowTest, TaperHalvesAreComplementary) {
  constexpr LONG kOverlap = 256, kLength = 512;
  std::vector<float> w(kLength);
  VoipTaperWindow(w.data(), kOverlap, kLength);
  EXPECT_EQ(w[kOverlap - 1], 1.0f);
  EXPECT_EQ(w[kLength - 1], 0.0f);
  for (LONG i = 0; i < kOverlap; ++i)
    EXPECT_NEAR(w[i] * w[i] + w[i + kOverlap] * w[i + kOverlap], 1.0, 1e-6) << i;

  // With an overlap of 2 in a length of 10, two samples are tapered at each end and the 6 between
  // them stay at exactly 1.
  std::vector<float> flat(10);
  VoipTaperWindow(flat.data(), 2, 10);
  EXPECT_EQ(std::vector<float>(flat.begin() + 2, flat.end() - 2), std::vector<float>(6, 1.0f));
}

using TransformTest = VoipPoolTest;

TEST_F(TransformTest, InverseUndoesForwardForEverySize) {
  // Covers the powers of two from 2^3 to 2^15, with a new workspace for each size.
  for (LONG n = 8; n <= 32768; n *= 2) {
    SCOPED_TRACE(testing::Message() << "N = " << n);
    CVoipWorkspace workspace;
    ASSERT_TRUE(workspace.PrepareTransform(n));
    std::vector<float> x(static_cast<std::size_t>(n)), re, im(static_cast<std::size_t>(n), 123.0f);
    for (LONG i = 0; i < n; ++i) x[std::size_t(i)] = float(std::sin(0.37 * i) + 0.5 * std::cos(1.9 * i * i));
    re = x;
    workspace.ForwardTransform(re.data(), im.data(), n);
    workspace.InverseTransform(re.data(), im.data(), n);
    // The error is relative to the signal's energy, so one bound serves all sizes.
    double error = 0.0, norm = 0.0;
    for (LONG i = 0; i < n; ++i) {
      error += std::pow(double(re[std::size_t(i)]) - x[std::size_t(i)], 2);
      norm += std::pow(double(x[std::size_t(i)]), 2);
    }
    EXPECT_LT(std::sqrt(error / norm), 1e-5);
  }
}

TEST_F(TransformTest, ImpulseAtOneTurnsForward) {
  constexpr LONG n = 64;
  CVoipWorkspace workspace;
  ASSERT_TRUE(workspace.PrepareTransform(n));
  // The 5s must be ignored, as the forward transform takes real input. Were they read, the
  // constant imaginary part would put 5 x 64 = 320 into im[0], where 0 is expected.
  std::vector<float> re(n, 0.0f), im(n, 5.0f);
  re[1] = 1.0f;
  workspace.ForwardTransform(re.data(), im.data(), n);
  for (LONG k = 0; k < n; ++k) {
    // The forward transform turns with a positive exponent and no scaling: at k = 16 of 64 the
    // impulse gives (0, +1), not (0, -1). The factor 1 / n is therefore left to the inverse.
    const std::complex<double> expected = std::polar(1.0, 2.0 * std::numbers::pi * k / n);
    EXPECT_NEAR(re[k], expected.real(), 1e-6) << k;
    EXPECT_NEAR(im[k], expected.imag(), 1e-6) << k;
  }
}

TEST_F(TransformTest, SizesNotPreparedLeaveTheArraysAlone) {
  CVoipWorkspace workspace;
  ASSERT_TRUE(workspace.PrepareTransform(512));
  EXPECT_FALSE(workspace.PrepareTransform(100));
  EXPECT_FALSE(workspace.PrepareTransform(65536));
  // 256 is a valid size but was not prepared, and having 512 does not cover it. 100 is no power of
  // two, 4 is below the sizes tested above and 65536 was refused.
  for (LONG n : {100, 4, 256, 65536}) {
    std::vector<float> re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n));
    for (LONG i = 0; i < n; ++i) re[std::size_t(i)] = float(i), im[std::size_t(i)] = float(-i);
    const std::vector<float> re0 = re, im0 = im;
    workspace.ForwardTransform(re.data(), im.data(), n);
    workspace.InverseTransform(re.data(), im.data(), n);
    EXPECT_EQ(re, re0) << "N = " << n;
    EXPECT_EQ(im, im0) << "N = " << n;
  }
}

// A request within the prepared size gets a buffer holding three vectors of that length, and a
// larger one gets null, so callers have to check. Preparing fewer than before does not shrink it.
TEST_F(TransformTest, ScratchIsWhatWasPrepared) {
  CVoipWorkspace workspace;
  EXPECT_EQ(workspace.Scratch(1), nullptr);
  ASSERT_TRUE(workspace.PrepareScratch(300));
  ASSERT_TRUE(workspace.PrepareScratch(200));  // smaller: kept
  EXPECT_NE(workspace.Scratch(300), nullptr);
  EXPECT_NE(workspace.IndexScratch(300), nullptr);
  EXPECT_EQ(workspace.Scratch(301), nullptr);
  workspace.Scratch(300)[3 * 300 - 1] = 1.0f;  // the third vector's end is inside
  workspace.IndexScratch(300)[3 * 300 - 1] = 1;
}

// Copies its first input to the output and counts frames, so the output is the first input one hop late.
class CopyProcessor : public CVoipFrameProcessor {
 public:
  using CVoipFrameProcessor::CVoipFrameProcessor;
  // Lets a test tell how many frames ran, apart from what came out.
  int frames = 0;
  LONG PreFilterEnable() const { return preFilterEnable_; }

 protected:
  void ProcessFrame(float* out, float* in0, float*, float*) override {
    for (LONG i = 0; i < innerHop_; ++i) out[i] = in0[i];
    ++frames;
  }
};

// 32 and 16 are the window and hop in milliseconds: at 16 kHz they give 512 and 256 samples. The
// pointer can be null when the pool is made to fail.
std::unique_ptr<CopyProcessor> MakeCopy(LONG rate, LONG channels, LONG halfRate) {
  return std::unique_ptr<CopyProcessor>(new CopyProcessor(rate, channels, 32.0f, 16.0f, halfRate, 32768.0f));
}

using FrameProcessorTest = VoipPoolTest;

TEST_F(FrameProcessorTest, HandsEachFrameBackOneHopLater) {
  auto p = MakeCopy(16000, 1, 0);
  ASSERT_TRUE(p->IsValid());
  EXPECT_EQ(p->Hop(), 256);
  EXPECT_EQ(p->Window(), 512);
  // The pre-filter would change the samples, and the comparisons below are exact.
  p->SetPreFilterEnable(0);
  std::vector<float> first(256), out(256, -1.0f);
  for (int i = 0; i < 256; ++i) first[std::size_t(i)] = float(i + 1);

  // An empty call runs no frame and leaves the output untouched, so the -1 survives.
  EXPECT_EQ(p->Process(0, out.data(), first.data(), nullptr, nullptr), 0);
  EXPECT_EQ(out[0], -1.0f);
  std::vector<LONG> returned;
  // The blocks add up to 256, one hop, so only the last call completes a frame and returns 1.
  for (LONG at = 0; LONG block : {100, 100, 56}) {
    returned.push_back(p->Process(block, out.data() + at, first.data() + at, nullptr, nullptr));
    at += block;
  }
  EXPECT_EQ(returned, (std::vector<LONG>{0, 0, 1}));
  EXPECT_EQ(out, std::vector<float>(256, 0.0f));  // no frame before the first

  std::vector<float> second(first.rbegin(), first.rend());
  // Other block sizes on purpose: the delay must depend on the samples counted, not on how they
  // are split.
  for (LONG at = 0; LONG block : {56, 100, 100}) {
    p->Process(block, out.data() + at, second.data() + at, nullptr, nullptr);
    at += block;
  }
  EXPECT_EQ(out, first);
  EXPECT_EQ(p->frames, 2);

  // In place: the output may be the input.
  p->Process(256, second.data(), second.data(), nullptr, nullptr);
  EXPECT_EQ(second, std::vector<float>(first.rbegin(), first.rend()));
}

TEST_F(FrameProcessorTest, PreFilterRemovesDcOnlyWhenEnabled) {
  for (LONG enable : {1, 0}) {
    auto p = MakeCopy(16000, 2, 0);
    p->SetPreFilterEnable(enable);
    // Two seconds, or 125 whole hops, let the pre-filter's response to the sudden onset die away
    // before the last sample is read.
    std::vector<float> dc(2 * 16000, 1000.0f), out(dc.size());
    p->Process(LONG(dc.size()), out.data(), dc.data(), dc.data(), nullptr);
    if (enable) {
      // Down by more than 54 dB: single-precision rounding of the zeros at DC leaves a residue of about 1.
      EXPECT_LT(std::fabs(out.back()), 2.0f);
    } else {
      EXPECT_EQ(out.back(), 1000.0f);
    }
  }
}

TEST_F(FrameProcessorTest, HalfRateRunsFramesAtEightKilohertz) {
  auto p = MakeCopy(16000, 2, 1);
  ASSERT_TRUE(p->IsValid());
  EXPECT_EQ(p->InnerRate(), 8000);
  EXPECT_EQ(p->InnerHop(), 128);
  // The window counts inner samples: 256 at 8 kHz is still 32 ms.
  EXPECT_EQ(p->Window(), 256);
  // 500 Hz comes back at its level (the interpolation's factor 2 makes up for the zeros between the
  // samples); 6 kHz, above the inner band, does not.
  for (auto [hz, lowDb, highDb] : {std::tuple{500.0, -1.0, 1.0}, std::tuple{6000.0, -300.0, -40.0}}) {
    // Both tones go through the same processor, so the second starts on the first one's history;
    // measuring only the last second leaves that out.
    std::vector<float> x = Sine(hz, 16000, 3 * 16000), out(x.size());
    p->Process(LONG(x.size()), out.data(), x.data(), x.data(), nullptr);
    const double db = 20.0 * std::log10(AmplitudeAt(out, hz, 16000) / 1000.0 + 1e-15);
    EXPECT_GE(db, lowDb) << hz << " Hz";
    EXPECT_LE(db, highDb) << hz << " Hz";
  }

  // At 8 kHz the half-rate request changes nothing, and the inner hop equals the outer one.
  auto fullRate = MakeCopy(8000, 1, 1);
  EXPECT_EQ(fullRate->InnerRate(), 8000);
  EXPECT_EQ(fullRate->InnerHop(), fullRate->Hop());
}

TEST_F(FrameProcessorTest, AnyFailedAllocationMakesItInvalidAndLeaksNothing) {
  // Fails the first allocation, then the second, and so on. The first nth that yields a valid
  // object lies past the last allocation made, so by then each one has failed once; the cap of 100
  // stops a loop that would not end.
  for (unsigned nth = 1;; ++nth) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
    sim::PoolFailNthAllocation(nth);
    auto p = MakeCopy(16000, 3, 1);
    // Disarms the failure before p is used or the next round begins.
    sim::PoolResetInjection();
    if (p && p->IsValid()) break;
    ASSERT_LT(nth, 100u);
  }
}

}  // namespace
