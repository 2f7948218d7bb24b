/*
 * Renders two-microphone scenes and checks the samples against values worked out from geometry and
 * configured levels: the lag between channels, the coherence of diffuse noise, loudness,
 * repeatability and the conversion to PCM frames. Record builds a fresh scene per call, so two
 * recordings share no state. The delay and coherence tests pass a recording through Welch to get
 * cross-spectra, and CorrelationPeak turns those into a lag in samples.
 */
#include "platform/hw/mic_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "platform/testing/cross_spectra.h"

namespace sim::hw {
namespace {

using Floats = std::vector<float>;
using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

struct Recording {
  Floats mic0, mic1;
};

Recording Record(const MicSceneConfig& config, std::size_t frames) {
  MicScene scene(config);
  Recording r{Floats(frames), Floats(frames)};
  scene.Render(r.mic0.data(), r.mic1.data(), frames);
  return r;
}

using Spectra = sim::testing::CrossSpectra;

Spectra Welch(const Recording& r, std::size_t n, std::size_t bins) {
  return sim::testing::Welch(r.mic0, r.mic1, n, bins);
}

// Lag (samples) at which microphone 1's cross-correlation with microphone 0 peaks, from the cross-spectrum,
// so the peak is found between samples without interpolation error.
double CorrelationPeak(const Spectra& s, std::size_t n) {
  const auto correlation = [&](double lag) {
    double sum = 0.0;
    // Bin 0 adds the same amount at any lag, so leaving it out does not move the peak.
    for (std::size_t k = 1; k < s.p01.size(); ++k)
      sum += (s.p01[k] * std::polar(1.0, 2.0 * kPi * double(k) * lag / double(n))).real();
    return sum;
  };
  double best = 0.0;
  // Three passes narrow the search: steps of 0.25 over -24 to 24 samples, then 0.01 over 0.4 to
  // either side of the best, then 0.0005 over 0.02 to either side. The finer windows are wider
  // than the step before them, so they cover the gap to the neighbouring grid points.
  for (double step : {0.25, 0.01, 0.0005}) {
    const double from = step == 0.25 ? -24.0 : best - 40 * step, to = step == 0.25 ? 24.0 : best + 40 * step;
    double bestValue = -1e300;
    for (double lag = from; lag <= to; lag += step) {
      if (const double v = correlation(lag); v > bestValue) bestValue = v, best = lag;
    }
  }
  return best;
}

// Mean square in decibels, leaving out the first `from` samples; x must be longer than that. A
// constant 0.5 has a mean square of 0.25 and gives about -6.02.
double RmsDb(const Floats& x, std::size_t from) {
  double sum = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
  return 10.0 * std::log10(sum / double(x.size() - from));
}

TEST(MicScene, PlaneWavesReachMicrophoneOneLateByTheirPathDifference) {
  struct Case {
    MicArray array;
    double spacingMm, degrees;
  };
  const Case cases[] = {
      {MicArray::kEndFire, 40, 0},    {MicArray::kEndFire, 40, 60},    {MicArray::kEndFire, 40, 90},
      {MicArray::kEndFire, 40, 180},  {MicArray::kEndFire, 100, 30},   {MicArray::kBroadside, 40, 0},
      {MicArray::kBroadside, 40, 45}, {MicArray::kBroadside, 40, 270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.array == MicArray::kEndFire ? "end-fire " : "broadside ")
                                    << c.spacingMm << " mm, " << c.degrees << " degrees");
    MicSceneConfig config;
    config.array = c.array;
    config.spacingMm = c.spacingMm;
    config.sources = {{SceneSignal::kPinkNoise, c.degrees, -20.0}};
    const double theta = c.degrees * kPi / 180.0;
    // Path difference over 342 m/s, in samples: 40 mm end-fire at 0 degrees gives 0.04 / 342 *
    // 48000, about 5.61, and 180 degrees gives -5.61, where microphone 1 leads.
    const double expected = c.spacingMm / 1000.0 *
                            (c.array == MicArray::kEndFire ? std::cos(theta) : std::sin(theta)) / 342.0 *
                            48000.0;
    EXPECT_NEAR(MicDelaySeconds(config, c.degrees) * 48000.0, expected, 1e-9);
    constexpr std::size_t n = 1024;
    const Spectra s = Welch(Record(config, 48000), n, 410);  // up to 19 kHz
    EXPECT_NEAR(CorrelationPeak(s, n), expected, 0.1);
  }
}

TEST(MicScene, DiffuseNoiseHasTheCoherenceOfAnIsotropicField) {
  for (double spacingMm : {40.0, 100.0}) {
    SCOPED_TRACE(::testing::Message() << spacingMm << " mm");
    MicSceneConfig config;
    config.spacingMm = spacingMm;
    config.diffuseNoiseDbfs = -20.0;
    constexpr std::size_t n = 512;
    const Spectra s = Welch(Record(config, 4 * 48000), n, 44);  // up to 4 kHz
    // Bin 0 would divide zero by zero in sin(kd) / kd. The expected curve first crosses zero near
    // 4275 Hz for 40 mm and near 1710 Hz for 100 mm, so the wider spacing also tests negative
    // coherence.
    for (std::size_t k = 1; k < s.p01.size(); ++k) {
      const double kd = 2.0 * kPi * (48000.0 * double(k) / n) / 342.0 * spacingMm / 1000.0;
      EXPECT_NEAR(s.p01[k].real() / std::sqrt(s.p00[k] * s.p11[k]), std::sin(kd) / kd, 0.1) << "bin " << k;
    }
  }
}

TEST(MicScene, LevelsFollowTheSourcesAndTheMicrophoneOffsets) {
  struct Case {
    SceneSignal signal;
    double levelDbfs, mic1OffsetDb;
  };
  const Case cases[] = {{SceneSignal::kSpeech, -20.0, 0.0},
                        {SceneSignal::kSpeech, -35.0, -3.0},
                        {SceneSignal::kPinkNoise, -26.0, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.signal == SceneSignal::kSpeech ? "speech " : "pink ")
                                    << c.levelDbfs);
    MicSceneConfig config;
    // Broadside at 0 degrees has no path difference, so the channels differ by gain alone and
    // their levels can be compared to 0.01 dB.
    config.array = MicArray::kBroadside;
    config.sources = {{c.signal, 0.0, c.levelDbfs}};
    config.micGainDb[1] = c.mic1OffsetDb;
    const Recording r = Record(config, 2 * 48000 + 100);  // eight whole syllables after the filters' delay
    EXPECT_NEAR(RmsDb(r.mic0, 100), c.levelDbfs, 0.5);
    EXPECT_NEAR(RmsDb(r.mic1, 100) - RmsDb(r.mic0, 100), c.mic1OffsetDb, 0.01);
  }
}

TEST(MicScene, TheSeedFixesTheSamples) {
  MicSceneConfig config;
  config.sources = {{SceneSignal::kSpeech, 0.0, -20.0}, {SceneSignal::kPinkNoise, 120.0, -30.0}};
  config.diffuseNoiseDbfs = -40.0;
  const Recording first = Record(config, 4800), again = Record(config, 4800);
  EXPECT_EQ(first.mic0, again.mic0);
  EXPECT_EQ(first.mic1, again.mic1);
  config.seed = 2;
  EXPECT_NE(Record(config, 4800).mic0, first.mic0);
}

TEST(MicScene, ReadsMicrophoneZeroOnTheLeftAndSilenceBeyondTheSecondChannel) {
  MicSceneConfig config;
  config.sources = {{SceneSignal::kSpeech, 0.0, -12.0}};
  // A gain of 1e-10 makes microphone 1 round to zero in 16 bits, so a swap of the two channels
  // would show up in channel 0.
  config.micGainDb[1] = -200.0;
  MicScene scene(config);
  const Recording expected = Record(config, 960);
  const PcmFormat format{48000, 16, 16, 4};
  std::vector<BYTE> data(960 * format.BlockAlign());
  scene.Read(format, data.data(), 960);
  for (std::size_t f = 0; f < 960; ++f) {
    const BYTE* frame = data.data() + f * format.BlockAlign();
    // The expected sample is scaled to 32 bits and then cut, not rounded, to its top 16. A value
    // of 0.25 becomes 0x20000000 and stays so; a scaled -21475 becomes -65536, which is -1 in 16
    // bits.
    const LONG full = LONG(std::lround(double(expected.mic0[f]) * 2147483647.0));
    ASSERT_EQ(ReadSample(frame, 16), LONG(ULONG(full) & 0xFFFF0000u)) << "frame " << f;
    for (int c = 1; c < 4; ++c)
      ASSERT_EQ(ReadSample(frame + 2 * c, 16), 0) << "frame " << f << ", channel " << c;
  }
}

}  // namespace
}  // namespace sim::hw
