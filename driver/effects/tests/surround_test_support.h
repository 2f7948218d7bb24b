// Signals, formats and a direct-convolution reference for the surround chain's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/effects/fx_surround_tables.h"
#include "driver/effects/tests/effects_test_support.h"
#include "platform/base/wave_format.h"

namespace fxsurround {

// Builds the inputs of the surround tests and an independent answer to compare with. Noise or
// silence goes in as planar channels, Run feeds it to an effect block by block, and
// SurroundReference computes the expected pair by plain time-domain convolution in double
// precision. The helpers keep no state between calls, so equal arguments give equal results; the
// allocation sweep is the exception, as it drives the simulated pool's global counter and failure
// injection.
inline WAVEFORMATEXTENSIBLE Format(WORD channels, DWORD rate = 48000) {
  WAVEFORMATEXTENSIBLE f = {};
  f.Format = {WAVE_FORMAT_EXTENSIBLE, channels, rate, rate * channels * 2u, WORD(channels * 2), 16, 22};
  f.Samples.wValidBitsPerSample = 16;
  // Six channels get the 5.1 mask; other counts, such as the four used for a refused format, get
  // the front pair's mask.
  f.dwChannelMask = channels == 6 ? 0x3F : 0x3;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// Planar channels of equal length.
using Channels = std::vector<std::vector<float>>;

inline Channels Silence(int channels, size_t frames) { return Channels(channels, std::vector<float>(frames, 0.0f)); }

inline Channels Noise(int channels, size_t frames, uint32_t seed) {
  Channels c = Silence(channels, frames);
  for (auto& line : c) {
    for (float& v : line) {
      // The generator state runs on from one channel into the next, so the channels differ while a
      // given seed repeats the whole signal.
      seed = seed * 1664525u + 1013904223u;
      // The top 24 bits, 0 to 2^24 - 1, are centred to -2^23 to 2^23 - 1 and scaled, so samples
      // lie in [-0.5, 0.5).
      v = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23) * 0.5f;
    }
  }
  return c;
}

// Runs `process(pointers in, pointers out, frames)` over the whole signal in calls of `call` frames; the
// input is copied first, so the caller's signal stays.
template <class Process>
Channels Run(Process&& process, const Channels& input, int outputChannels, size_t call) {
  Channels in = input;
  const size_t frames = in[0].size();
  Channels out = Silence(outputChannels, frames);
  std::vector<float*> inPtr(in.size()), outPtr(out.size());
  // The process is told `call` frames each time, so the signal length must be a multiple of
  // `call`; a shorter last block would run past the vectors.
  for (size_t at = 0; at < frames; at += call) {
    for (size_t c = 0; c < in.size(); ++c) inPtr[c] = in[c].data() + at;
    for (size_t c = 0; c < out.size(); ++c) outPtr[c] = out[c].data() + at;
    process(inPtr.data(), outPtr.data(), ULONG(call));
  }
  return out;
}

inline std::vector<double> Convolve(const std::vector<float>& x, const float* h, size_t taps, size_t delay = 0) {
  std::vector<double> y(x.size(), 0.0);
  for (size_t n = 0; n < x.size(); ++n) {
    if (x[n] == 0.0f) continue;
    // The result keeps the input's length: whatever would ring on past the end is dropped.
    for (size_t k = 0; k < taps && n + delay + k < y.size(); ++k) y[n + delay + k] += double(x[n]) * h[k];
  }
  return y;
}

// The virtual surround's response to six channels, straight from the bank: k = 1.414.
inline Channels SurroundReference(const FxSurroundGroup& g, int set, const Channels& x) {
  const double k = double(1.414f);
  const size_t n = x[0].size();
  std::vector<float> mid(n), lfe = x[3];
  std::vector<float> h01(kFxShortTaps);
  // Channel 3 goes equally to both ears through the mean of the near and far responses.
  for (int i = 0; i < kFxShortTaps; ++i) h01[i] = (g.front[set][0][i] + g.front[set][1][i]) / 2;
  for (size_t i = 0; i < n; ++i) mid[i] = x[0][i] + x[1][i] + x[2][i] + x[3][i] + x[4][i] + x[5][i];
  const float* near = g.front[set][0];
  const float* far = g.front[set][1];
  // Left and right channels of a pair use the same two responses swapped, so the reference is
  // mirror-symmetric. Only the front responses depend on the set.
  struct Term {
    int channel;
    const float* left;
    const float* right;
  } terms[] = {{0, near, far},          {1, far, near},          {2, g.centre, g.centre},
               {3, h01.data(), h01.data()}, {4, g.surround[0], g.surround[1]}, {5, g.surround[1], g.surround[0]}};
  std::vector<double> left(n, 0.0), right(n, 0.0);
  for (const Term& t : terms) {
    const auto l = Convolve(x[t.channel], t.left, kFxShortTaps);
    const auto r = Convolve(x[t.channel], t.right, kFxShortTaps);
    for (size_t i = 0; i < n; ++i) {
      left[i] += k * l[i];
      right[i] += k * r[i];
    }
  }
  // The tail filters see the sum of all six channels and start kFxShortTaps samples late, exactly
  // where the short responses end.
  const auto tailA = Convolve(mid, g.tail[0], kFxTailTaps, kFxShortTaps);
  const auto tailB = Convolve(mid, g.tail[1], kFxTailTaps, kFxShortTaps);
  Channels out = Silence(2, n);
  for (size_t i = 0; i < n; ++i) {
    out[0][i] = float(left[i] + k * tailA[i]);
    out[1][i] = float(right[i] + k * tailB[i]);
  }
  return out;
}

inline double Peak(const std::vector<float>& v) {
  double p = 0;
  for (float x : v) p = std::max(p, double(std::fabs(x)));
  return p;
}

// Runs `scenario` (true when everything came through whole) once clean, then once with each of its pool
// allocations failing in turn: every failure must show.
template <class Scenario>
void ExpectEveryFailedAllocationNoticed(Scenario&& scenario) {
  const size_t before = sim::PoolAllocationCount();
  ASSERT_TRUE(scenario());
  // The clean run supplies the count, so the scenario must allocate the same number of times on
  // each run.
  const size_t allocations = sim::PoolAllocationCount() - before;
  for (unsigned nth = 1; nth <= allocations; ++nth) {
    SCOPED_TRACE(nth);
    sim::PoolFailAllocation(fxtest::kEngineTag, nth);
    EXPECT_FALSE(scenario()) << "a failed allocation went unnoticed";
    sim::PoolResetInjection();
  }
}

}  // namespace fxsurround
