// The game's voice (outside/dsgame) as it reaches the jack, measured as the hook's tests measure it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "driver/voice3d/tests/reverb_decay.h"
#include "platform/base/types.h"
#include "platform/dsp/fft.h"

namespace hook_test {

// The game's voice at the jack: its knock (the loudest sample in its first second) and the steady tone that
// follows once the room has rung out (the voice's loop: a 10 ms knock at 0.25 s, tone from 3 s to 5 s).
struct VoiceAtJack {
  struct Lines {
    std::vector<double> left, right;  // full scale 1.0
  };
  static constexpr ULONG kJackRate = 48000;
  Lines jack;
  size_t knock = 0;

  explicit VoiceAtJack(Lines heard) : jack(std::move(heard)) {
    const size_t first = std::min<size_t>(kJackRate, jack.left.size());
    for (size_t n = 0; n < first; ++n)
      if (std::max(std::fabs(jack.left[n]), std::fabs(jack.right[n])) >
          std::max(std::fabs(jack.left[knock]), std::fabs(jack.right[knock])))
        knock = n;
  }
  // The level in dB of `hertz` in the tone (a Hann-windowed single-bin transform from 2.9 s to 4.5 s after
  // the knock).
  double ToneDb(const std::vector<double>& line, double hertz) const {
    const size_t from = knock + kJackRate * 29 / 10, count = kJackRate * 16 / 10;
    if (from + count > line.size()) return 0;
    double re = 0, im = 0, weight = 0;
    for (size_t n = 0; n < count; ++n) {
      const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(n) / double(count - 1));
      const double phase = 2 * std::numbers::pi * hertz * double(from + n) / kJackRate;
      re += hann * line[from + n] * std::cos(phase);
      im += hann * line[from + n] * std::sin(phase);
      weight += hann;
    }
    return 20 * std::log10(2 * std::hypot(re, im) / weight + 1e-20);
  }
  // The decay time of the knock's tail, from 50 ms after it to just before the tone, over 500 Hz to 2 kHz
  // (clear of the music's chord): the energy of that band in 20 ms steps.
  double KnockDecaySeconds() const {
    constexpr int kOrder = 12;
    constexpr size_t kFrame = size_t(1) << kOrder, kHop = kJackRate / 50;
    const size_t from = knock + kJackRate / 20, to = std::min(knock + kJackRate * 27 / 10, jack.left.size());
    std::vector<float> window(kFrame), frame(kFrame), band;
    for (size_t n = 0; n < kFrame; ++n) {  // four-term low-sidelobe window
      const double x = 2 * std::numbers::pi * double(n) / double(kFrame - 1);
      window[n] = float(0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x));
    }
    dsp::RealFft* fft = dsp::CreateRealFft(kOrder);
    std::vector<dsp::ComplexFloat> bins(kFrame / 2 + 1);
    for (size_t start = from; fft && start + kFrame <= to; start += kHop) {
      double energy = 0;
      for (const auto* line : {&jack.left, &jack.right}) {
        for (size_t n = 0; n < kFrame; ++n) frame[n] = float((*line)[start + n]) * window[n];
        dsp::ForwardRealFft(fft, frame.data(), bins.data());
        for (size_t k = 500 * kFrame / kJackRate; k <= 2000 * kFrame / kJackRate; ++k)
          energy += double(bins[k].re) * bins[k].re + double(bins[k].im) * bins[k].im;
      }
      band.push_back(float(std::sqrt(energy)));
    }
    dsp::DestroyRealFft(fft);
    return band.empty() ? 0 : fxreverb::SchroederT60({band}, kJackRate / kHop, -40.0);
  }
};

// The voice placed at the listener's left (`left`) and right (`right`) through the hook: its 1 kHz tone
// heard, the far channel at least 40 dB below the near one; `direct`, placed left without the hook, within
// 0.1 dB of `left` on both channels.
inline void ExpectPlacedAsWithoutTheHook(const VoiceAtJack& left, const VoiceAtJack& right,
                                         const VoiceAtJack& direct) {
  const double nearDb = left.ToneDb(left.jack.left, 1000), farDb = left.ToneDb(left.jack.right, 1000);
  EXPECT_GT(nearDb, -20.0) << "heard";
  EXPECT_LE(farDb, nearDb - 40);
  EXPECT_LE(right.ToneDb(right.jack.left, 1000), right.ToneDb(right.jack.right, 1000) - 40);
  EXPECT_NEAR(direct.ToneDb(direct.jack.left, 1000), nearDb, 0.1);
  EXPECT_NEAR(direct.ToneDb(direct.jack.right, 1000), farDb, 0.1);
}

}  // namespace hook_test
