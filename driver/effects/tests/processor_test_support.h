// Signals, a period-by-period runner and the failing-allocation sweep shared by the enhancement-processor
// tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/effects/fx_adaptive_volume.h"
#include "platform/base/types.h"
#include "platform/kernel/pool.h"

namespace fxtest {

inline constexpr float kOffset = 3.2768e-6f;  // the base's guard against denormals, full scale × 1e-10
inline constexpr size_t kPeriod = 128;

// A processor that is released through its Destroy.
struct Destroyer {
  template <class Processor>
  void operator()(Processor* p) const {
    p->Destroy();
  }
};
template <class Processor>
using Owned = std::unique_ptr<Processor, Destroyer>;

// Planar audio: one vector per channel.
using Audio = std::vector<std::vector<float>>;

inline std::vector<float> Noise(size_t length, double rms, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, float(rms));
  std::vector<float> x(length);
  for (float& v : x) v = normal(random);
  return x;
}

// Speech-like content: noise in 4 Hz syllables (150 ms on, 100 ms off at 48 kHz).
inline std::vector<float> Syllables(double rms, size_t frames, unsigned seed = 1) {
  std::vector<float> x = Noise(frames, rms, seed);
  for (size_t n = 0; n < frames; ++n)
    if (n % 12000 >= 7200) x[n] = 0.0f;
  return x;
}

// Syllables scaled so that the adaptive volume's own integrated level of them (identical channels) is
// `levelDb`.
inline std::vector<float> CalibratedSyllables(double levelDb, size_t frames, LONG rate = 48000) {
  std::vector<float> x = Syllables(1000.0, frames);
  IFxAdaptiveVolumeProcessor* probe = nullptr;
  CreateFxAdaptiveVolume(rate, 1, &probe);
  const size_t probeFrames = std::min(frames, size_t(4 * rate));
  std::vector<float> head(x.begin(), x.begin() + long(probeFrames));
  for (size_t at = 0; at < probeFrames; at += 256) {
    float* line = head.data() + at;
    probe->Process(&line, 1, &line, 1, LONG(std::min<size_t>(256, probeFrames - at)));
  }
  const double scale = std::pow(10.0, (levelDb - static_cast<CFxAdaptiveVolume*>(probe)->IntegratedLevel()) / 20);
  probe->Destroy();
  for (float& v : x) v = float(v * scale);
  return x;
}

// Voiced speech-like content of peak `amplitude`: a harmonic complex (falling 1/k, harmonics up to `topHz`)
// whose pitch glides between 110 and 170 Hz once a second, under a 4 Hz syllabic envelope that never closes.
inline std::vector<float> VoicedSpeech(double rate, size_t frames, double amplitude, double topHz = 4800) {
  std::vector<float> x(frames);
  double phase = 0;
  double norm = 0;
  for (int k = 1; k * 170.0 < topHz; ++k) norm += 1.0 / k;
  for (size_t n = 0; n < frames; ++n) {
    const double t = double(n) / rate;
    const double pitch = 140 + 30 * std::sin(2 * std::numbers::pi * t);
    phase += 2 * std::numbers::pi * pitch / rate;
    double sum = 0;
    for (int k = 1; k * pitch < topHz; ++k) sum += std::sin(k * phase) / k;
    const double envelope = 0.55 - 0.45 * std::cos(2 * std::numbers::pi * 4 * t);
    x[n] = float(amplitude * envelope * sum / norm);
  }
  return x;
}

inline Audio NoiseAudio(LONG channels, size_t frames, double rms = 3000.0) {
  Audio audio;
  for (LONG c = 0; c < channels; ++c) audio.push_back(Noise(frames, rms, unsigned(100 + c)));
  return audio;
}

// Runs the audio through in place, in periods of `period`; outputCount of its channels come back. The
// callback, when given, runs after every period with the frames done so far.
template <class Processor, class AfterPeriod>
Audio RunThrough(Processor& p, Audio audio, LONG outputCount, AfterPeriod after, size_t period = kPeriod) {
  const LONG channels = LONG(audio.size());
  const size_t frames = audio[0].size();
  for (size_t at = 0; at < frames; at += period) {
    std::vector<float*> lines;
    for (auto& channel : audio) lines.push_back(channel.data() + at);
    p.Process(lines.data(), outputCount, lines.data(), channels, LONG(std::min(period, frames - at)));
    after(at + std::min(period, frames - at));
  }
  audio.resize(size_t(outputCount));
  return audio;
}
template <class Processor>
Audio RunThrough(Processor& p, Audio audio, LONG outputCount) {
  return RunThrough(p, std::move(audio), outputCount, [](size_t) {});
}

// |H(e^{iw})| of a filter of `count` numerator and denominator values.
inline double Magnitude(const float* b, const float* a, LONG count, double w) {
  std::complex<double> num = 0, den = 0;
  for (LONG j = 0; j < count; ++j) {
    num += double(b[j]) * std::polar(1.0, -w * j);
    den += double(a[j]) * std::polar(1.0, -w * j);
  }
  return std::abs(num / den);
}

// Where a magnitude response crosses 1/√2 between lo and hi (it must cross once).
template <class Response>
double HalfPowerEdge(Response magnitude, double lo, double hi) {
  const double target = 1 / std::sqrt(2.0);
  const bool risingThrough = magnitude(lo) < target;
  for (int i = 0; i < 60; ++i) {
    const double m = 0.5 * (lo + hi);
    ((magnitude(m) < target) == risingThrough ? lo : hi) = m;
  }
  return lo;
}

// Each allocation of a set-up in turn fails (make() builds the processor, answering null or it); check(p,
// failing) runs on every processor that came back not ready. Stops at the first set-up that needs no
// more allocations, and answers how many it took.
template <class Make, class IsReady, class Check>
unsigned SweepFailingAllocations(Make make, IsReady isReady, Check check) {
  unsigned failing = 1;
  for (;; ++failing) {
    sim::PoolFailNthAllocation(failing);
    auto p = make();
    sim::PoolResetInjection();
    if (p && isReady(*p)) break;
    if (p) check(*p, failing);
    p.reset();
    EXPECT_EQ(sim::PoolLeakReport(), "") << "allocation " << failing;
    if (failing > 1000) break;
  }
  return failing;
}

}  // namespace fxtest
