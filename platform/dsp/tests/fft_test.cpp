/*
 * Checks the complex and real FFTs against a direct sum in double, for split and interleaved data,
 * in and out of place, aligned and misaligned. Small sizes compare whole spectra; large ones
 * compare a few bins and then rely on a round trip. Transform copies the input into freshly
 * aligned arrays, runs one form and returns the bins in double, and RelativeError reduces the
 * comparison to one number. Other tests cover equal bits across memory layouts, refused orders,
 * failed allocation, overlapping buffers and one plan shared by two threads.
 */
#include "platform/dsp/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "platform/dsp/setup.h"
#include "platform/testing/fault_capture.h"
#include "platform/testing/fft_reference.h"

namespace {

using sim::testing::DirectBin;
using sim::testing::RandomFloats;

using Spectrum = std::vector<std::complex<double>>;

// Each bin is a sum over the whole input, so the cost grows with the square of the size; that is
// why whole spectra are compared only up to 4096 points. Both parts must have the same length.
Spectrum DirectDft(const std::vector<float>& re, const std::vector<float>& im) {
  Spectrum out(re.size());
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = DirectBin(re, im, k);
  return out;
}

// ||got - expected|| / ||expected|| over the bins given.
double RelativeError(const Spectrum& expected, const Spectrum& got) {
  // std::norm is the squared magnitude, so the root is taken once, over the ratio of the sums. An
  // error of 0.05 against the bins {3, 4} gives sqrt(0.0025 / 25) = 0.01. got must have at least
  // as many bins as expected, and expected must not be all zero.
  double error = 0.0, norm = 0.0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    error += std::norm(got[k] - expected[k]);
    norm += std::norm(expected[k]);
  }
  return std::sqrt(error / norm);
}

// Arrays at the SIMD boundary or one float off it, so both kinds of plan are exercised.
class Arrays {
 public:
  // Steps forward one float at a time until the address is 0 or 4 modulo 32. Eight floats span 32
  // bytes, so at most seven steps are needed and the 8 spare floats leave room for the requested
  // length after the offset.
  Arrays(std::size_t floats, bool misaligned) : storage_(floats + 8), offset_(0) {
    while (reinterpret_cast<std::uintptr_t>(storage_.data() + offset_) % 32 != (misaligned ? 4u : 0u))
      ++offset_;
  }
  float* data() { return storage_.data() + offset_; }
  // The same memory seen as pairs of re and im, so n complex values need an array of 2n floats.
  dsp::ComplexFloat* complex() { return reinterpret_cast<dsp::ComplexFloat*>(data()); }

 private:
  std::vector<float> storage_;
  // Holds only for the address storage_ has now; a buffer at another address would need its own
  // search.
  std::size_t offset_;
};

// Split keeps real and imaginary parts in two arrays, interleaved keeps them in pairs. In place
// means that the output pointers are the input pointers.
enum class Form { kSplit, kSplitInPlace, kInterleaved, kInterleavedInPlace };

struct FormCase {
  Form form;
  bool misaligned;
};

// The order matters: the test of large sizes picks entries 0, 3 and 5 by index to get split
// aligned, split in place misaligned and interleaved misaligned.
const FormCase kForms[] = {
    {Form::kSplit, false},
    {Form::kSplit, true},
    {Form::kSplitInPlace, false},
    {Form::kSplitInPlace, true},
    {Form::kInterleaved, false},
    {Form::kInterleaved, true},
    {Form::kInterleavedInPlace, false},
    {Form::kInterleavedInPlace, true},
};

// Runs the forward transform of (re, im) in the given form and gives the result back as split arrays.
Spectrum Transform(const dsp::ComplexFft* fft, const FormCase& c, const std::vector<float>& re,
                   const std::vector<float>& im) {
  const std::size_t n = re.size();
  // Input, output and work area share the same alignment. In place the out array stays unused, and
  // the interleaved calls take no work area.
  Arrays in(2 * n, c.misaligned), out(2 * n, c.misaligned), work(dsp::FftWorkLength(fft), c.misaligned);
  Spectrum result(n);
  switch (c.form) {
    case Form::kSplit:
    case Form::kSplitInPlace: {
      std::copy(re.begin(), re.end(), in.data());
      std::copy(im.begin(), im.end(), in.data() + n);
      // The imaginary part follows the real one after n floats, in the input and in the target, so
      // one pointer describes both parts.
      float* target = c.form == Form::kSplit ? out.data() : in.data();
      dsp::ForwardFft(fft, in.data(), in.data() + n, target, target + n, work.data());
      for (std::size_t k = 0; k < n; ++k) result[k] = {target[k], target[n + k]};
      break;
    }
    case Form::kInterleaved:
    case Form::kInterleavedInPlace: {
      for (std::size_t j = 0; j < n; ++j) in.complex()[j] = {re[j], im[j]};
      dsp::ComplexFloat* target = c.form == Form::kInterleaved ? out.complex() : in.complex();
      dsp::ForwardFft(fft, in.complex(), target);
      for (std::size_t k = 0; k < n; ++k) result[k] = {target[k].re, target[k].im};
      break;
    }
  }
  return result;
}

// Compares all bins with the direct sum. One plan per order serves the eight forms in turn, so a
// form that changed the plan would spoil the ones after it.
TEST(ComplexFft, MatchesTheDirectTransformInEveryFormUpTo4096Points) {
  for (int order = dsp::kFftMinOrder; order <= 12; ++order) {
    const std::size_t n = std::size_t{1} << order;
    // Different seeds for the two parts, so that exchanging real and imaginary parts somewhere
    // can't go unnoticed.
    const std::vector<float> re = RandomFloats(n, 10 + order), im = RandomFloats(n, 50 + order);
    const Spectrum expected = DirectDft(re, im);
    dsp::ComplexFft* fft = dsp::CreateComplexFft(order);
    ASSERT_NE(fft, nullptr);
    EXPECT_EQ(dsp::FftSize(fft), n);
    for (const FormCase& c : kForms) {
      SCOPED_TRACE(testing::Message() << n << " points, form " << static_cast<int>(c.form)
                                      << (c.misaligned ? ", misaligned" : ""));
      EXPECT_LT(RelativeError(expected, Transform(fft, c, re, im)), 1e-5);
    }
    dsp::DestroyComplexFft(fft);
  }
}

// Parts N apart out of place run the work area's plan on the caller's memory: the bits of the path through
// the work area, for aligned and misaligned arrays alike.
TEST(ComplexFft, SplitArraysLaidOutAsTheWorkAreaGiveTheWorkAreasBits) {
  for (int order : {3, 7, 9, 10}) {
    const std::size_t n = std::size_t{1} << order;
    dsp::ComplexFft* fft = dsp::CreateComplexFft(order);
    ASSERT_NE(fft, nullptr);
    for (std::size_t shift : {std::size_t{0}, std::size_t{1}}) {
      std::vector<float> block(4 * n + 8), work(dsp::FftWorkLength(fft) + 8);
      // The address in floats modulo 4 tells how far the block is past a 16-byte boundary, and the
      // rest up to 4 is skipped: 2 floats past means skipping 2 more. With the shift of 0 or 1 at
      // most 4 floats are skipped, which the 8 spare ones cover.
      float* in = block.data() + (4 - reinterpret_cast<std::uintptr_t>(block.data()) / sizeof(float) % 4) % 4 + shift;
      float* w = work.data() + (4 - reinterpret_cast<std::uintptr_t>(work.data()) / sizeof(float) % 4) % 4 + shift;
      const std::vector<float> data = RandomFloats(2 * n, 90 + order);
      std::copy(data.begin(), data.end(), in);
      // The output follows the 2n input floats directly, so its parts are n apart as well and the
      // block holds 4n floats in all.
      float* out = in + 2 * n;
      dsp::ForwardFft(fft, in, in + n, out, out + n, w);
      std::vector<float> re(data.begin(), data.begin() + long(n)), im(data.begin() + long(n), data.end());
      std::vector<float> reOut(n), imOut(n);
      // The same data from four separate vectors, with the same work area w, so that its alignment
      // can't be what makes a difference.
      dsp::ForwardFft(fft, re.data(), im.data(), reOut.data(), imOut.data(), w);
      SCOPED_TRACE(testing::Message() << n << " points, shift " << shift);
      // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as different.
      EXPECT_EQ(std::memcmp(out, reOut.data(), n * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(out + n, imOut.data(), n * sizeof(float)), 0);
    }
    dsp::DestroyComplexFft(fft);
  }
}

// Too slow to compare whole spectra: a few bins by direct sum, then forward and inverse (the forward
// transform with the parts exchanged, divided by N) give the input back.
TEST(ComplexFft, LargeSizesMatchDirectBinsAndRoundTrip) {
  for (int order = 13; order <= dsp::kFftMaxOrder; ++order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const std::size_t n = std::size_t{1} << order;
    const std::vector<float> re = RandomFloats(n, order), im = RandomFloats(n, 100 + order);
    dsp::ComplexFft* fft = dsp::CreateComplexFft(order);
    ASSERT_NE(fft, nullptr);
    for (const FormCase& c : {kForms[0], kForms[3], kForms[5]}) {
      const Spectrum got = Transform(fft, c, re, im);
      Spectrum expected, picked;
      // The first two bins, one low bin, the middle one at N/2 and two near the end. The smallest
      // size here is 8192, so 77 is always a valid bin.
      for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{77}, n / 2, n - 3, n - 1}) {
        expected.push_back(DirectBin(re, im, k));
        picked.push_back(got[k]);
      }
      EXPECT_LT(RelativeError(expected, picked), 1e-5);
    }

    std::vector<float> a = re, b = im;
    std::vector<float> work(dsp::FftWorkLength(fft));
    dsp::ForwardFft(fft, a.data(), b.data(), a.data(), b.data(), work.data());
    // Passing the parts exchanged turns the forward transform into the inverse one without the
    // division. Its real output goes to b and its imaginary output to a, so a ends as N times the
    // original real part and b as N times the imaginary part.
    dsp::ForwardFft(fft, b.data(), a.data(), b.data(), a.data(), work.data());
    Spectrum original(n), back(n);
    for (std::size_t j = 0; j < n; ++j) {
      original[j] = {re[j], im[j]};
      back[j] = {a[j] / static_cast<double>(n), b[j] / static_cast<double>(n)};
    }
    EXPECT_LT(RelativeError(original, back), 1e-5);
    dsp::DestroyComplexFft(fft);
  }
}

// Real input of N samples has N/2 + 1 independent bins, the others being their mirrored
// conjugates: 8 points give 5 bins. Both layouts are checked against the same direct bins, then
// transformed back.
TEST(RealFft, ForwardAndInverseMatchTheDirectTransformInBothLayouts) {
  for (int order = dsp::kFftMinOrder; order <= dsp::kFftMaxOrder; ++order) {
    const std::size_t n = std::size_t{1} << order, bins = n / 2 + 1;
    SCOPED_TRACE(testing::Message() << n << " points");
    dsp::RealFft* fft = dsp::CreateRealFft(order);
    ASSERT_NE(fft, nullptr);
    EXPECT_EQ(dsp::FftSize(fft), n);
    const bool large = order > 12;
    const std::vector<float> samples = RandomFloats(n, order), zeros(n, 0.0f);
    std::vector<std::size_t> checked;
    for (std::size_t k = 0; k < bins; ++k) {
      // Large sizes check five bins only: 0, 1, 2, 333 and the last one at N/2. Up to 4096 points
      // all bins are checked.
      if (!large || k < 3 || k == 333 || k + 1 == bins) checked.push_back(k);
    }
    Spectrum expected;
    for (std::size_t k : checked) expected.push_back(DirectBin(samples, zeros, k));

    for (bool misaligned : {false, true}) {
      Arrays in(n, misaligned), re(bins, misaligned), im(bins, misaligned), interleaved(2 * bins, misaligned);
      Arrays work(dsp::FftWorkLength(fft), misaligned);
      std::copy(samples.begin(), samples.end(), in.data());
      dsp::ForwardRealFft(fft, in.data(), re.data(), im.data(), work.data());
      // Reads the same samples again, so it also depends on the split call having left its input
      // as it was.
      dsp::ForwardRealFft(fft, in.data(), interleaved.complex());
      Spectrum split, packed;
      for (std::size_t k : checked) {
        split.push_back({re.data()[k], im.data()[k]});
        packed.push_back({interleaved.complex()[k].re, interleaved.complex()[k].im});
      }
      EXPECT_LT(RelativeError(expected, split), 1e-5) << "split, misaligned " << misaligned;
      EXPECT_LT(RelativeError(expected, packed), 1e-5) << "interleaved, misaligned " << misaligned;

      // Back to N times the samples, with 1 added to bin 0; imaginary parts on bins 0 and N/2 must not
      // matter.
      re.data()[0] += 1.0f;
      interleaved.complex()[0].re += 1.0f;
      im.data()[0] = 5.0f;
      im.data()[bins - 1] = -3.0f;
      interleaved.complex()[0].im = 7.0f;
      interleaved.complex()[bins - 1].im = -2.0f;
      Arrays outSplit(n, misaligned), outPacked(n, misaligned);
      // Bins 0 and N/2 of a real signal have no imaginary part, so the values just stored there
      // have to be ignored; the checks below also want them still in place afterwards.
      dsp::InverseRealFft(fft, re.data(), im.data(), outSplit.data(), work.data());
      dsp::InverseRealFft(fft, interleaved.complex(), outPacked.data());
      EXPECT_EQ(im.data()[0], 5.0f) << "input kept";
      EXPECT_EQ(interleaved.complex()[0].im, 7.0f) << "input kept";
      Spectrum original(n), fromSplit(n), fromPacked(n);
      for (std::size_t j = 0; j < n; ++j) {
        // Bin 0 is the sum of the samples, and the inverse spreads it evenly: 1 added there adds 1
        // to each unscaled output, which is 1/N after the division.
        original[j] = samples[j] + 1.0 / static_cast<double>(n);
        fromSplit[j] = outSplit.data()[j] / static_cast<double>(n);
        fromPacked[j] = outPacked.data()[j] / static_cast<double>(n);
      }
      EXPECT_LT(RelativeError(original, fromSplit), 1e-5) << "split inverse, misaligned " << misaligned;
      EXPECT_LT(RelativeError(original, fromPacked), 1e-5)
          << "interleaved inverse, misaligned " << misaligned;
    }
    dsp::DestroyRealFft(fft);
  }
}

// Four functions for SetAllocator that never hand out memory; NoFree has nothing to release.
void* FailingAllocate(std::size_t) { return nullptr; }
void* NoArray(std::size_t, std::size_t) { return nullptr; }
void* NoReallocate(void*, std::size_t) { return nullptr; }
void NoFree(void*) {}

TEST(Fft, RefusesOrdersOutOfRangeAndFailedAllocation) {
  for (int order : {-1, 0, 2, 16, 31}) {
    EXPECT_EQ(dsp::CreateComplexFft(order), nullptr) << order;
    EXPECT_EQ(dsp::CreateRealFft(order), nullptr) << order;
  }
  // The allocator is shared by all creations, so it has to be put back before other tests create
  // filters or transforms.
  dsp::SetAllocator({FailingAllocate, NoArray, NoReallocate, NoFree});
  // Order 9 is accepted elsewhere, so a null result here can only come from the allocation.
  EXPECT_EQ(dsp::CreateComplexFft(9), nullptr);
  EXPECT_EQ(dsp::CreateRealFft(9), nullptr);
  dsp::SetAllocator(dsp::DefaultAllocator());
  // Destroying null has to be harmless, so that callers can clean up after a failed creation
  // without a check.
  dsp::DestroyComplexFft(nullptr);
  dsp::DestroyRealFft(nullptr);
}

// With 8 points, split inputs and outputs take 8 floats per part and the real transform has 5
// bins. The six calls each break one overlap rule inside a buffer of ones, and each has to report
// one fault and leave the buffer alone.
TEST(Fft, OverlappingWorkAreasAndInterleavedOutputsAreRuleBreaksAndTransformNothing) {
  dsp::ComplexFft* fft = dsp::CreateComplexFft(3);
  dsp::RealFft* real = dsp::CreateRealFft(3);
  std::vector<float> buffer(64, 1.0f);
  const std::vector<float> before = buffer;
  float* b = buffer.data();
  auto* packed = reinterpret_cast<dsp::ComplexFloat*>(b);
  // Has to exist before the calls below, since it counts the faults raised while it is in place.
  sim::testing::FaultExpectation faults;
  dsp::ForwardFft(fft, b, b + 8, b + 16, b + 24, b + 20);  // work over the imaginary output
  // The input covers complex values 0 to 7 and the output 2 to 9. The interleaved form allows the
  // same address or separate arrays, but not a shift.
  dsp::ForwardFft(fft, packed, packed + 2);                // output shifted against the input
  dsp::ForwardRealFft(real, b, b + 8, b + 16, b + 6);      // work over the input
  dsp::ForwardRealFft(real, b, packed + 3);
  dsp::InverseRealFft(real, b, b + 8, b + 16, b + 20);  // work over the output
  // The five input bins cover floats 0 to 9, and the output would start at float 6.
  dsp::InverseRealFft(real, packed, b + 6);
  EXPECT_EQ(faults.Count("dsp"), 6u);
  // Any transform that had run despite the fault would have changed some of the ones.
  EXPECT_EQ(buffer, before);
  dsp::DestroyComplexFft(fft);
  dsp::DestroyRealFft(real);
}

// One object, two threads transforming at the same time, each on its own arrays: the results are those of
// each thread alone, bit for bit.
TEST(ComplexFft, OneObjectServesTwoThreadsAtOnce) {
  constexpr int kOrder = 10;
  constexpr std::size_t kN = 1024;
  dsp::ComplexFft* fft = dsp::CreateComplexFft(kOrder);
  ASSERT_NE(fft, nullptr);
  // One thread's input, the result computed beforehand on the main thread, and the verdict. The
  // threads share nothing but the plan.
  struct Job {
    std::vector<float> re, im, expectedRe, expectedIm;
    bool same = true;
  };
  Job jobs[2];
  for (unsigned t = 0; t < 2; ++t) {
    Job& job = jobs[t];
    job.re = RandomFloats(kN, 7 + t);
    job.im = RandomFloats(kN, 9 + t);
    job.expectedRe.resize(kN);
    job.expectedIm.resize(kN);
    std::vector<float> work(4 * kN);
    dsp::ForwardFft(fft, job.re.data(), job.im.data(), job.expectedRe.data(), job.expectedIm.data(),
                    work.data());
  }
  // Transforms in place 2000 times on arrays local to the thread, copying the input back each time
  // because the transform overwrote it. The expected values were computed out of place, so both
  // ways have to give the same values.
  auto run = [fft](Job& job) {
    std::vector<float> re(kN), im(kN);
    std::vector<float> work(4 * kN);
    for (int i = 0; i < 2000; ++i) {
      std::copy(job.re.begin(), job.re.end(), re.begin());
      std::copy(job.im.begin(), job.im.end(), im.begin());
      dsp::ForwardFft(fft, re.data(), im.data(), re.data(), im.data(), work.data());
      // One difference makes the verdict false for good. It is kept in the job and checked on the
      // main thread after the joins.
      job.same = job.same && re == job.expectedRe && im == job.expectedIm;
    }
  };
  // std::thread copies its arguments; std::ref lets each thread write its verdict into the job
  // itself.
  std::thread first(run, std::ref(jobs[0])), second(run, std::ref(jobs[1]));
  // Both threads must have ended before the verdicts are read and the plan they use is destroyed.
  first.join();
  second.join();
  EXPECT_TRUE(jobs[0].same);
  EXPECT_TRUE(jobs[1].same);
  dsp::DestroyComplexFft(fft);
}

}  // namespace
