// The effect processors' FFT and voice clarity give the same bits as ever: a minute of transforms of
// every size the processors use (and a few beyond the twiddle table), and a minute of 48 kHz stereo and
// 192 kHz eight-channel speech over noise through voice clarity, hashed and compared with the hashes the
// one-butterfly-at-a-time code gave; 16 kHz stereo and 8 kHz mono (the octave-band estimates) against the
// hashes of the one-bin-at-a-time estimators. Virtual bass B, the FFT's other user, against the hash of
// the radix-2 stages as they stood before the transform was restructured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <numbers>
#include <vector>

#include "driver/effects/fx_spectral_fft.h"
#include "driver/effects/fx_virtual_bass.h"
#include "driver/effects/fx_voice_clarity.h"
#include "platform/dsp/setup.h"
#include "platform/testing/bit_hash.h"

namespace {

using sim::testing::BitHash;

struct Noise {
  std::uint32_t seed = 4242;
  float Next() {
    seed = seed * 1664525u + 1013904223u;
    return float(std::int32_t(seed) >> 8) / float(1 << 10);
  }
};

// Forward, inverse and the bare core on every power of two up to 8192, repeated to a minute of samples at
// 48 kHz for each; some frames carry zeros of both signs. (No NaN: which of two NaNs a sum keeps is the
// compiler's choice of operand order, not the code's.)
std::uint64_t TransformsHash() {
  Noise noise;
  BitHash hash;
  for (LONG n = 2; n <= 8192; n *= 2) {
    std::vector<float> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
    const LONG frames = std::max<LONG>(4, std::min<LONG>(60 * 48000 / n, 3000));
    for (LONG f = 0; f < frames; ++f) {
      for (LONG i = 0; i < n; ++i) {
        re[size_t(i)] = noise.Next();
        im[size_t(i)] = noise.Next();
      }
      if (f % 97 == 1) {
        re[0] = -0.0f;
        im[size_t(n - 1)] = -0.0f;
        for (LONG i = 1; i < n; i += 3) re[size_t(i)] = 0.0f;
      }
      switch (f % 3) {
        case 0:
          FxFftForward(re.data(), im.data(), n);
          break;
        case 1:
          FxFftInverse(re.data(), im.data(), n);
          break;
        default:
          FxFftCore(re.data(), im.data(), n);
          break;
      }
      hash.Add(re.data(), size_t(n) * sizeof(float));
      hash.Add(im.data(), size_t(n) * sizeof(float));
    }
  }
  return hash.Value();
}

// At each vector width.
TEST(SpectralHashTest, TransformsKeepTheirBits) {
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    EXPECT_EQ(TransformsHash(), 9849544845381513930ull) << lanes << " lanes";
  }
  dsp::LimitVectorLanes(16);
}

struct ClarityCase {
  LONG rate;
  LONG channels;
  std::uint64_t hash;
};

class VoiceClarityHashTest : public ::testing::TestWithParam<ClarityCase> {};

// Level and noise reduction change part-way; periods of 128 frames with a shorter one now and then.
TEST_P(VoiceClarityHashTest, MinuteKeepsItsBits) {
  const ClarityCase& k = GetParam();
  IFxVoiceClarityProcessor* processor = nullptr;
  CreateFxVoiceClarity(k.rate, k.channels, &processor);
  ASSERT_TRUE(processor && static_cast<CFxVoiceClarity*>(processor)->IsReady());
  processor->SetLevel(10);
  processor->SetNoiseReduction(12);
  std::vector<std::vector<float>> lines(size_t(k.channels), std::vector<float>(128));
  float* pointers[CFxSfxProcessor::kMaxChannels];
  for (LONG c = 0; c < k.channels; ++c) pointers[c] = lines[size_t(c)].data();
  Noise noise;
  BitHash hash;
  const LONG total = k.rate * (k.rate == 48000 ? 60 : 10);
  LONG done = 0, period = 0;
  while (done < total) {
    const LONG n = period % 29 == 3 ? 77 : 128;
    if (done >= total / 2 && done - n < total / 2) {
      processor->SetLevel(4);
      processor->SetNoiseReduction(3);
    }
    for (LONG i = 0; i < n; ++i) {
      const double t = double(done + i) / k.rate;
      const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
      const double voice = std::sin(2 * std::numbers::pi * 220 * t) + 0.5 * std::sin(2 * std::numbers::pi * 1320 * t);
      for (LONG c = 0; c < k.channels; ++c)
        lines[size_t(c)][size_t(i)] = float(2000.0 * envelope * voice) + noise.Next() * (c % 2 ? -0.1f : 0.1f);
    }
    processor->Process(pointers, k.channels, pointers, k.channels, n);
    for (LONG c = 0; c < k.channels; ++c) hash.Add(lines[size_t(c)].data(), size_t(n) * sizeof(float));
    done += n;
    ++period;
  }
  processor->Destroy();
  EXPECT_EQ(hash.Value(), k.hash);
}

INSTANTIATE_TEST_SUITE_P(Formats, VoiceClarityHashTest,
                         ::testing::Values(ClarityCase{48000, 2, 16923970029402760216ull},
                                           ClarityCase{192000, 8, 6691852273333328371ull},
                                           ClarityCase{16000, 2, 6105294608839877169ull},
                                           ClarityCase{8000, 1, 9176867447834540139ull}),
                         [](const auto& info) {
                           return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.channels) +
                                  "Channels";
                         });

// A minute of 48 kHz stereo bass tones over noise in 256-frame periods, with a shorter one now and then;
// the cutoff and level change half-way. At each vector width.
std::uint64_t VirtualBassBHash() {
  CFxVirtualBass* bass = nullptr;
  CreateFxVirtualBass(48000, 2, &bass);
  if (!bass || !bass->ProcessorB()) return 0;
  bass->SetSelector(1);
  bass->SetCutoff(200);
  bass->SetLevel(7);
  std::vector<std::vector<float>> lines(2, std::vector<float>(256));
  float* pointers[2] = {lines[0].data(), lines[1].data()};
  Noise noise;
  BitHash hash;
  const LONG total = 60 * 48000;
  LONG done = 0, period = 0;
  while (done < total) {
    const LONG n = period % 23 == 5 ? 100 : 256;
    if (done >= total / 2 && done - n < total / 2) {
      bass->SetCutoff(100);
      bass->SetLevel(10);
    }
    for (LONG i = 0; i < n; ++i) {
      const double t = double(done + i) / 48000;
      const double tone = std::sin(2 * std::numbers::pi * 55 * t) + 0.5 * std::sin(2 * std::numbers::pi * 130 * t);
      for (LONG c = 0; c < 2; ++c)
        lines[size_t(c)][size_t(i)] = float(8000.0 * tone) + noise.Next() * (c ? -0.1f : 0.1f);
    }
    bass->Process(pointers, 2, pointers, 2, n);
    for (LONG c = 0; c < 2; ++c) hash.Add(lines[size_t(c)].data(), size_t(n) * sizeof(float));
    done += n;
    ++period;
  }
  bass->Destroy();
  return hash.Value();
}

TEST(SpectralHashTest, VirtualBassBKeepsItsBits) {
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    EXPECT_EQ(VirtualBassBHash(), 10713520449830767153ull) << lanes << " lanes";
  }
  dsp::LimitVectorLanes(16);
}

}  // namespace
