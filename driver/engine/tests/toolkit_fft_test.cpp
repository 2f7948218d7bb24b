/*
 * Checks the toolkit's FFT against a bin-by-bin reference and watches the cache of FFT objects
 * that all toolkits share. Each handle has its own error state and work area, while the cache
 * entries and their order are common to the process and last until the last toolkit goes.
 * ReadCache copies that list out, so tests compare it before and after a call. Because of the
 * sharing, tests also cover failed allocations and two threads that transform at the same time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "driver/engine/fx_dsp_toolkit.h"
#include "platform/kernel/pool.h"
#include "platform/testing/fft_reference.h"

namespace {

using sim::testing::DirectBin;
using sim::testing::RandomFloats;

constexpr ULONG kEngineTag = sim::PoolTagFromString("Wdm ");
using Cache = CFxDspToolkit::CacheEntry[CFxDspToolkit::kCacheEntries];

class ToolkitFftTest : public testing::Test {
 protected:
  void TearDown() override {
    sim::PoolResetInjection();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
};

// ||got - expected|| / ||expected|| over the bins given (all when `bins` is empty).
double RelativeError(const std::vector<float>& re, const std::vector<float>& im,
                     const std::vector<float>& gotRe, const std::vector<float>& gotIm,
                     std::vector<std::size_t> bins = {}) {
  // Callers leave bins empty for a full comparison and name a few where computing each bin
  // separately would take too long.
  if (bins.empty()) {
    for (std::size_t k = 0; k < re.size(); ++k) bins.push_back(k);
  }
  double error = 0.0, norm = 0.0;
  for (std::size_t k : bins) {
    const std::complex<double> expected = DirectBin(re, im, k);
    error += std::norm(std::complex<double>(gotRe[k], gotIm[k]) - expected);
    norm += std::norm(expected);
  }
  // The expected bins must not all be zero, or this divides by zero; the callers pass random
  // signals.
  return std::sqrt(error / norm);
}

// Gives -1 for a size that is not in the list. Some callers use the answer directly as an index,
// so they ask only for sizes the list holds.
int IndexOf(const Cache& cache, LONG size) {
  for (int i = 0; i < CFxDspToolkit::kCacheEntries; ++i) {
    if (cache[i].size == size) return i;
  }
  return -1;
}

TEST_F(ToolkitFftTest, EverySizeOfTheListMatchesTheDirectTransform) {
  CFxDspToolkitHandle handle;
  for (LONG n = 8; n <= 32768; n *= 2) {
    SCOPED_TRACE(n);
    const auto size = static_cast<std::size_t>(n);
    const std::vector<float> re = RandomFloats(size, static_cast<unsigned>(n)), im = RandomFloats(size, 3);
    std::vector<float> outRe(size), outIm(size);
    ASSERT_EQ(handle.Fft(re.data(), im.data(), outRe.data(), outIm.data(), n), n);
    // In place through the convolvers' entry.
    std::vector<float> a = re, b = im;
    // The in-place form must match the other one exactly, not just closely. It leaves the spectrum
    // in a and b, which the inverse further down starts from.
    ASSERT_EQ(handle.Hook13(a.data(), b.data(), n), n);
    EXPECT_EQ(a, outRe);
    EXPECT_EQ(b, outIm);

    // Up to 4096 each bin is compared. Above that five bins are sampled, for 8192 these are 0, 1,
    // 5, 4096 and 8190, and a round trip through the inverse covers the rest.
    if (n <= 4096) {
      EXPECT_LT(RelativeError(re, im, outRe, outIm), 1e-5);
      continue;
    }
    EXPECT_LT(RelativeError(re, im, outRe, outIm, {0, 1, 5, size / 2, size - 2}), 1e-5);
    // Inverse by exchanging the parts around the forward transform and dividing by N.
    ASSERT_EQ(handle.Hook13(b.data(), a.data(), n), n);
    double error = 0.0, norm = 0.0;
    for (std::size_t j = 0; j < size; ++j) {
      // The parts went in exchanged and come out exchanged, so after the division a is the real
      // part again.
      error += std::norm(std::complex<double>(a[j] / n - re[j], b[j] / n - im[j]));
      norm += std::norm(std::complex<double>(re[j], im[j]));
    }
    EXPECT_LT(std::sqrt(error / norm), 1e-5);
  }
}

TEST_F(ToolkitFftTest, SizesOutsideTheListAreRefusedAndTouchNothing) {
  CFxDspToolkitHandle handle;
  std::vector<float> re(40000, 1.0f), im(40000, 2.0f);
  // The list holds the powers of two from 8 to 32768. 65536 is also larger than these buffers, so
  // it has to be refused before any sample is read.
  for (LONG size : {100, 0, 1, 4, -8, 65536, 513}) {
    EXPECT_EQ(handle.Fft(re.data(), im.data(), re.data(), im.data(), size), 0) << size;
    EXPECT_EQ(handle.Hook13(re.data(), im.data(), size), 0) << size;
  }
  EXPECT_EQ(re, std::vector<float>(40000, 1.0f));
  EXPECT_EQ(im, std::vector<float>(40000, 2.0f));
  // A refused size is answered with 0 but does not put the toolkit into its error state.
  EXPECT_EQ(handle.Implementation()->ErrorState(), 0);
}

// The first 512 lookup moves it to the front; later ones and sizes in the first five places move nothing.
TEST_F(ToolkitFftTest, SizesFoundFromIndexFiveMoveToTheFront) {
  CFxDspToolkitHandle handle;
  std::vector<float> re(512), im(512);
  Cache before, after;
  CFxDspToolkit::ReadCache(before);
  // The starting position is looked up because the order of the list depends on earlier lookups.
  const int index = IndexOf(before, 512);
  ASSERT_GE(index, 0);
  ASSERT_EQ(handle.Fft(re.data(), im.data(), re.data(), im.data(), 512), 512);
  CFxDspToolkit::ReadCache(after);
  EXPECT_EQ(after[0].size, 512);
  EXPECT_TRUE(after[0].cached);
  for (int i = 1; i < CFxDspToolkit::kCacheEntries; ++i) {
    // If 512 was found at index 7, entries 1 to 7 must hold what was at 0 to 6, and those from 8
    // on stay where they were.
    const int from = index >= 5 && i <= index ? i - 1 : i;
    EXPECT_EQ(after[i].size, before[from].size) << "entry " << i;
  }

  handle.Hook13(re.data(), im.data(), 512);
  CFxDspToolkit::ReadCache(before);
  EXPECT_EQ(before[0].size, 512);

  // Index 3 lies within the first five places, so using this size must fill its entry without
  // moving it.
  const LONG third = before[3].size;
  std::vector<float> a(static_cast<std::size_t>(third)), b(a.size());
  EXPECT_EQ(handle.Hook13(a.data(), b.data(), third), third);
  CFxDspToolkit::ReadCache(after);
  for (int i = 0; i < CFxDspToolkit::kCacheEntries; ++i) EXPECT_EQ(after[i].size, before[i].size) << i;
  EXPECT_TRUE(after[3].cached);
}

TEST_F(ToolkitFftTest, TheCacheLastsUntilTheLastToolkitGoes) {
  const std::vector<float> re = RandomFloats(1024, 1), im = RandomFloats(1024, 2);
  std::vector<float> first(1024), firstIm(1024), again(1024), againIm(1024);
  // Made with new so that the two can be destroyed at separate moments.
  auto* a = new CFxDspToolkitHandle;
  auto* b = new CFxDspToolkitHandle;
  ASSERT_EQ(a->Fft(re.data(), im.data(), first.data(), firstIm.data(), 1024), 1024);
  // This gives b a work area for 64 points only, so the later 1024 transform has to enlarge it.
  ASSERT_EQ(b->Fft(re.data(), im.data(), again.data(), againIm.data(), 64), 64);
  const size_t blocksWithBoth = sim::PoolLiveCount(kEngineTag);
  delete a;

  Cache cache;
  CFxDspToolkit::ReadCache(cache);
  EXPECT_TRUE(cache[IndexOf(cache, 1024)].cached);
  EXPECT_TRUE(cache[IndexOf(cache, 64)].cached);
  // The FFT object for 1024 was made through a and must still serve b with identical results.
  ASSERT_EQ(b->Fft(re.data(), im.data(), again.data(), againIm.data(), 1024), 1024);
  EXPECT_EQ(again, first);
  EXPECT_EQ(againIm, firstIm);
  // Only a's own blocks went (handle, toolkit, work area); b grew its work area for 1024.
  EXPECT_EQ(sim::PoolLiveCount(kEngineTag), blocksWithBoth - 3);

  delete b;
  CFxDspToolkit::ReadCache(cache);
  for (const auto& entry : cache) EXPECT_FALSE(entry.cached) << entry.size;
  EXPECT_EQ(sim::PoolLiveCount(kEngineTag), 0u);
}

TEST_F(ToolkitFftTest, AltTransformLooksUpButTransformsNothing) {
  CFxDspToolkitHandle handle;
  std::vector<float> re(2048, 1.0f), im(2048, 2.0f), out(2048, 3.0f);
  EXPECT_EQ(handle.AltTransform(re.data(), im.data(), out.data(), out.data(), 2048), 0);
  EXPECT_EQ(handle.AltTransformInPlace(re.data(), im.data(), 2048), 0);
  Cache cache;
  CFxDspToolkit::ReadCache(cache);
  // The lookup has its usual effect on the list and the cache although the answer is 0 and the
  // buffers keep their values.
  EXPECT_EQ(cache[0].size, 2048);
  EXPECT_TRUE(cache[0].cached);
  EXPECT_EQ(re, std::vector<float>(2048, 1.0f));
  EXPECT_EQ(out, std::vector<float>(2048, 3.0f));
}

TEST_F(ToolkitFftTest, AFailedAllocationSetsTheToolkitsErrorStateAndAnswersZero) {
  struct Case {
    unsigned failingAllocation;  // 1: the FFT object, 2: the toolkit's work area
    bool cachedAfter;
  };
  for (const Case& c : {Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE(c.failingAllocation);
    // The handle is made before the failure is armed, so its own allocations are not counted. Both
    // toolkits go at the end of each pass and take the cache with them, so the second case has to
    // allocate the FFT object again.
    CFxDspToolkitHandle handle;
    std::vector<float> re(256, 1.0f), im(256, 2.0f);
    sim::PoolFailAllocation(kEngineTag, c.failingAllocation);
    EXPECT_EQ(handle.Hook13(re.data(), im.data(), 256), 0);
    EXPECT_EQ(handle.Implementation()->ErrorState(), -1);
    EXPECT_EQ(re, std::vector<float>(256, 1.0f));
    Cache cache;
    CFxDspToolkit::ReadCache(cache);
    // When the work area is what fails, the FFT object has already been made and stays in the
    // cache for others.
    EXPECT_EQ(cache[IndexOf(cache, 256)].cached, c.cachedAfter);
    // Another engine's toolkit is not affected.
    CFxDspToolkitHandle other;
    EXPECT_EQ(other.Hook13(re.data(), im.data(), 256), 256);
    EXPECT_EQ(other.Implementation()->ErrorState(), 0);
  }
}

// Two engines on two threads, each with its own toolkit, start at the same moment (so they also race to
// make the cache entries and reorder the list) and transform their own signals many times. Each gets what
// it gets alone, bit for bit, and that is the transform.
TEST_F(ToolkitFftTest, TwoEnginesTransformingAtOnceGetWhatEachGetsAlone) {
  const LONG kSizes[] = {512, 1024, 64, 2048, 8192, 256};
  constexpr int kRounds = 200;
  struct Engine {
    CFxDspToolkitHandle toolkit;
    // The results of round 0, which later rounds of the same engine are compared with. During the
    // run only the engine's own thread touches them and mismatches.
    std::vector<std::vector<float>> re, im, firstRe, firstIm;
    int mismatches = 0;
  };
  Engine engines[2];
  for (unsigned e = 0; e < 2; ++e) {
    for (LONG n : kSizes) {
      engines[e].re.push_back(RandomFloats(static_cast<std::size_t>(n), 20 * e + static_cast<unsigned>(n)));
      engines[e].im.push_back(RandomFloats(static_cast<std::size_t>(n), 21 * e + static_cast<unsigned>(n)));
    }
  }
  std::barrier start(2);
  auto run = [&](Engine& engine) {
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t s = 0; s < std::size(kSizes); ++s) {
        // The transform overwrites its input, so each call works on a new copy.
        std::vector<float> a = engine.re[s], b = engine.im[s];
        if (engine.toolkit.Hook13(a.data(), b.data(), kSizes[s]) != kSizes[s]) ++engine.mismatches;
        if (round == 0) {
          engine.firstRe.push_back(a);
          engine.firstIm.push_back(b);
        } else if (a != engine.firstRe[s] || b != engine.firstIm[s]) {
          ++engine.mismatches;
        }
      }
    }
  };
  // std::ref hands each thread the engine itself; the results are read only after both joins.
  std::thread first(run, std::ref(engines[0])), second(run, std::ref(engines[1]));
  first.join();
  second.join();

  for (Engine& engine : engines) {
    EXPECT_EQ(engine.mismatches, 0);
    for (std::size_t s = 0; s < std::size(kSizes); ++s) {
      // Round 0 ran while the other thread was busy too, so it is checked here against a transform
      // made alone.
      std::vector<float> a = engine.re[s], b = engine.im[s];
      engine.toolkit.Hook13(a.data(), b.data(), kSizes[s]);
      EXPECT_EQ(a, engine.firstRe[s]) << kSizes[s];
      EXPECT_EQ(b, engine.firstIm[s]) << kSizes[s];
    }
    EXPECT_LT(RelativeError(engine.re[0], engine.im[0], engine.firstRe[0], engine.firstIm[0]), 1e-5);
  }
}

}  // namespace
