/*
 * Checks the post-filter's mapping between transform bins and bands, then the gains it produces,
 * at 16 and 8 kHz. Each frame takes the same path: Analyse receives the primary and reference
 * spectra, SetPrimaryPower the primary's power, and GetGain then writes one gain per bin. The
 * filter carries state from frame to frame, so the first gain differs from the settled one and the
 * gain tests run one, 100 or 200 frames. A last test fails the constructor's allocations one at a
 * time.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_enc_postfilter.h"
#include "platform/kernel/pool.h"

namespace {

using EncPostFilterTest = voip_test::PoolTest;

// Hertz times 0.032 s gives the bin. Up to bin 64 (2 kHz) a band is one bin, up to bin 128 (4 kHz)
// two, and above that four. So 3400 Hz is bin 108.8 and band 64 + 44.8 / 2 = 86.4, cut to 86, and
// 6000 Hz is bin 192 and band 96 + 64 / 4 = 112.
TEST_F(EncPostFilterTest, FrequenciesFallInTheirBands) {
  const struct {
    float hertz;
    LONG band;
  } cases[] = {{500.0f, 16}, {2000.0f, 64}, {3400.0f, 86}, {4000.0f, 96}, {6000.0f, 112}, {8000.0f, 128}};
  for (const auto& c : cases) EXPECT_EQ(EncBandOfFrequency(c.hertz, 0.032f), c.band) << c.hertz << " Hz";
}

// The upper smoothing band is the band of 6000 Hz (112) at 16 kHz and of 3400 Hz (86) at 8 kHz.
// The 8 kHz layout stops at band 96, which is 4 kHz, so it has no four-bin bands.
TEST_F(EncPostFilterTest, LayoutOfEachRate) {
  const struct {
    LONG rate, bands, bins, groups, upperBand;
  } cases[] = {{16000, 129, 257, 22, 112}, {8000, 97, 129, 18, 86}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    CEncPostFilter filter(c.rate);
    ASSERT_TRUE(filter.IsValid());
    EXPECT_EQ(filter.Bands(), c.bands);
    EXPECT_EQ(filter.Bins(), c.bins);
    EXPECT_EQ(filter.GroupCount(), c.groups);
    EXPECT_EQ(filter.UpperSmoothingBand(), c.upperBand);
  }
}

// A flat spectrum shows each stage's kernel sum; a ramp shows that the kernels are centred where they belong
// (a symmetric kernel on a ramp gives the centre bin times the sum), and the mirror at the top end.
TEST_F(EncPostFilterTest, BandMapKernelsAndExpansion) {
  const struct {
    LONG rate, length;
    float sumAbove2k, sumAbove4k;
  } cases[] = {{16000, 512, 1.00989f, 1.01179f}, {8000, 256, 1.00989f, 1.00989f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    CEncBandMap map(c.rate, c.length);
    ASSERT_TRUE(map.IsValid());
    const LONG bins = c.length / 2 + 1, bands = map.Bands();
    const auto binCount = static_cast<std::size_t>(bins), bandCount = static_cast<std::size_t>(bands);
    std::vector<float> flat(binCount, 1.0f), out(bandCount);
    map.ToBands(flat.data(), out.data());
    EXPECT_FLOAT_EQ(out[10], 1.0f);
    EXPECT_NEAR(out[70], 1.00989f, 1e-5f);
    // The last two bands lie at the edge of the spectrum, where a kernel reaches past the last
    // bin; they must still give the full sum. At 8 kHz they belong to the 2 to 4 kHz stage, hence
    // the smaller value there.
    EXPECT_NEAR(out[std::size_t(bands - 2)], c.sumAbove4k, 1e-5f);
    EXPECT_NEAR(out[std::size_t(bands - 1)], c.sumAbove4k, 1e-5f);

    std::vector<float> ramp(binCount);
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    map.ToBands(ramp.data(), out.data());
    // Band 65 is centred on bin 64 + 2 * 1 = 66, and band 97 below on bin 128 + 4 * 1 = 132.
    EXPECT_NEAR(out[65], 66.0f * 1.00989f, 1e-3f);
    if (c.rate == 16000) {
      EXPECT_NEAR(out[97], 132.0f * 1.01179f, 1e-3f);
    }

    // With each band holding its own index, the expanded spectrum shows which band a bin reads:
    // bins 64 and 65 share band 64, bins 128 to 131 share band 96, and the last bin reads the last
    // band.
    std::vector<float> indices(bandCount), expanded(binCount);
    std::iota(indices.begin(), indices.end(), 0.0f);
    map.ToBins(indices.data(), expanded.data());
    EXPECT_EQ(expanded[63], 63.0f);
    EXPECT_EQ(expanded[64], 64.0f);
    EXPECT_EQ(expanded[65], 64.0f);
    EXPECT_EQ(expanded[127], 95.0f);
    EXPECT_EQ(expanded[std::size_t(bins - 1)], float(bands - 1));
    if (c.rate == 16000) {
      EXPECT_EQ(expanded[128], 96.0f);
      EXPECT_EQ(expanded[131], 96.0f);
      EXPECT_EQ(expanded[255], 127.0f);
    }
  }
}

// The count takes in multiples strictly below 4 kHz: 39 * 100 = 3900 Hz counts and 40 * 100 = 4000
// Hz does not. The three candidates lie on 100 + 2 * candidate Hz.
TEST_F(EncPostFilterTest, HarmonicCountsStopBelow4kHz) {
  CEncPostFilter filter(16000);
  ASSERT_TRUE(filter.IsValid());
  const struct {
    LONG candidate;
    float hertz;
    LONG harmonics;
  } cases[] = {{0, 100.0f, 39}, {150, 400.0f, 9}, {50, 200.0f, 19}};
  for (const auto& c : cases) {
    EXPECT_EQ(filter.CandidateFrequency(c.candidate), c.hertz);
    EXPECT_EQ(filter.HarmonicCount(c.candidate), c.harmonics) << c.hertz << " Hz";
  }
}

TEST_F(EncPostFilterTest, FirstGainIsHalfTheFloorAboveTheLowBins) {
  for (LONG rate : {16000, 8000}) {
    SCOPED_TRACE(rate);
    CEncPostFilter filter(rate);
    ASSERT_TRUE(filter.IsValid());
    const auto k = std::size_t(filter.Bins());
    const std::vector<float> primary = voip_test::WhiteNoise(k, 1e6, 1), reference(k, 1e5f);
    // The gains start at -1, a value the check rejects, so a bin that GetGain left unwritten would
    // show.
    std::vector<float> power(k, 1e6f), gain(k, -1.0f);
    filter.Analyse(primary.data(), reference.data());
    filter.SetPrimaryPower(power.data());
    filter.GetGain(gain.data());
    for (std::size_t i = 0; i < k; ++i) ASSERT_FLOAT_EQ(gain[i], i < 3 ? 0.05f : 0.025f) << "bin " << i;
  }
}

// Zero power in both inputs must not lead to an undefined ratio: a NaN in any bin would fail the
// comparison too.
TEST_F(EncPostFilterTest, SilenceTendsToTheFloorInEveryBin) {
  for (LONG rate : {16000, 8000}) {
    SCOPED_TRACE(rate);
    CEncPostFilter filter(rate);
    ASSERT_TRUE(filter.IsValid());
    const auto k = std::size_t(filter.Bins());
    std::vector<float> zero(k, 0.0f), gain(k);
    for (int frame = 0; frame < 100; ++frame) {
      filter.Analyse(zero.data(), zero.data());
      filter.SetPrimaryPower(zero.data());
      filter.GetGain(gain.data());
    }
    for (std::size_t i = 0; i < k; ++i) ASSERT_NEAR(gain[i], 0.05f, 1e-4f) << "bin " << i;
  }
}

// A harmonic talker in the primary only, over noise equal in both inputs: the harmonics keep a high gain
// while the bins between them fall to the floor, and the frame is found voiced.
TEST_F(EncPostFilterTest, TalkerHarmonicsPassWhereNoiseIsHeldDown) {
  CEncPostFilter filter(16000);
  ASSERT_TRUE(filter.IsValid());
  const std::size_t k = 257;
  std::vector<float> primary(k), reference(k), gain(k);
  std::uint32_t seed = 7;
  for (int frame = 0; frame < 200; ++frame) {
    // The two seeds differ, so the inputs have noise of equal level but independent values. Since
    // the noise enters as an absolute value, the power never falls below 1e5.
    const std::vector<float> n1 = voip_test::WhiteNoise(k, 1.0, seed++),
                             n2 = voip_test::WhiteNoise(k, 1.0, seed++);
    const bool talking = frame >= 150;
    for (std::size_t i = 0; i < k; ++i) {
      primary[i] = 1e5f * (1.0f + 0.3f * std::abs(n1[i]));
      reference[i] = 1e5f * (1.0f + 0.3f * std::abs(n2[i]));
      // 250 Hz pitch: harmonics every 8 bins.
      if (talking && i % 8 == 0 && i >= 8 && i < 128) primary[i] += 1e8f;
    }
    filter.SetNoisePeriod(!talking);
    filter.Analyse(primary.data(), reference.data());
    filter.SetPrimaryPower(primary.data());
    filter.GetGain(gain.data());
    // This is the last frame before the talker starts. The three lowest bins are left out, as they
    // follow a rule of their own, seen in the first-gain test.
    if (frame == 149) {
      for (std::size_t i = 3; i < k; ++i) ASSERT_LT(gain[i], 0.1f) << "noise only, bin " << i;
    }
  }
  EXPECT_TRUE(filter.Voiced());
  // These are multiples of 8 and the bins of the next line lie midway between harmonics. All are
  // below bin 64, where each band is a single bin, so a harmonic does not share its band with the
  // gap beside it.
  for (std::size_t i : {16u, 24u, 40u, 56u}) EXPECT_GT(gain[i], 0.5f) << "harmonic bin " << i;
  for (std::size_t i : {20u, 28u, 44u}) EXPECT_LT(gain[i], 0.1f) << "between harmonics, bin " << i;
}

TEST_F(EncPostFilterTest, AnyFailedAllocationMakesItInvalidAndLeaksNothing) {
  for (unsigned nth = 1;; ++nth) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
    sim::PoolFailNthAllocation(nth);
    CEncPostFilter filter(16000);
    sim::PoolResetInjection();
    // A valid filter means that nth has passed the constructor's last allocation, so each earlier
    // one has been failed once.
    if (filter.IsValid()) break;
    ASSERT_LT(nth, 100u);
  }
}

}  // namespace
