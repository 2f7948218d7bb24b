// The Pl2x decoder gives the same bits as ever: a minute of moving stereo programme through each
// configuration, the decoder's own outputs, the lines it writes and its controls hashed and compared with
// the hashes the decoder gave before its audio step was rewritten.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <string>

#include "driver/effects/fx_pl2x_decoder.h"
#include "driver/engine/tests/engine_test_support.h"
#include "platform/dsp/setup.h"
#include "platform/testing/bit_hash.h"

namespace {

using Hash = sim::testing::BitHash;

// Stereo programme in 16-bit scale: two tones under noise, panned around the circle (left, centre,
// right, surround) and through quiet passages and silence, so that every steering path runs.
class MovingProgramme {
 public:
  explicit MovingProgramme(ULONG rate) : rate_(rate) {}
  void Fill(float* left, float* right, ULONG frames) {
    for (ULONG i = 0; i < frames; ++i, ++n_) {
      seed_ = seed_ * 1664525u + 1013904223u;
      const double noise = double(int32_t(seed_) >> 8) / double(1 << 23);
      const double t = double(n_) / rate_;
      const double tone = 0.6 * std::sin(2 * std::numbers::pi * 220.0 * t) + 0.3 * std::sin(2 * std::numbers::pi * 3100.0 * t);
      const double x = tone + 0.4 * noise;
      const double angle = 2 * std::numbers::pi * t / 9.0;  // once round in nine seconds
      const double phase = std::fmod(t, 7.0);
      const double level = phase < 0.5 ? 0.0 : phase < 1.5 ? 200.0 : phase < 5.5 ? 9000.0 : 30000.0;
      left[i] = float(level * x * std::cos(angle));
      right[i] = float(level * (x * std::sin(angle) + 0.1 * noise));
    }
  }

 private:
  ULONG rate_;
  ULONG n_ = 0;
  uint32_t seed_ = 4321;
};

struct Pl2xCase {
  const char* name;
  ULONG layout;
  ULONG mode;
  ULONG options[4];
  ULONG rate;
  ULONG dimension, width, panorama;
  bool rear;  // the second instance's rear decode
  std::uint64_t hash;
};

class Pl2xHashTest : public fxtest::EngineTest, public ::testing::WithParamInterface<Pl2xCase> {};

// A minute through `d` in 128-frame blocks (now and then one that is not whole steps, and one of a single
// step), hashing every line, the decoder's own outputs and its controls; `between` runs before each block.
template <class Between>
std::uint64_t DecodeMinute(CFxPl2xDecoder* d, ULONG rate, bool rear, Between between) {
  float lines[8][128] = {};
  float* pointers[8];
  for (int c = 0; c < 8; ++c) pointers[c] = lines[c];
  MovingProgramme programme(rate);
  Hash hash;
  const ULONG blocks = 60 * rate / 128;
  for (ULONG b = 0; b < blocks; ++b) {
    between(b);
    const ULONG frames = b % 50 == 7 ? 100 : b % 50 == 8 ? 8 : 128;
    programme.Fill(lines[0], lines[1], frames);
    if (rear) {
      float* outputs[4] = {lines[2], lines[3], lines[4], lines[5]};
      d->DecodeRear(lines[0], lines[1], outputs, frames);
    } else {
      d->Decode(pointers, 8, frames);
    }
    for (int c = 0; c < 8; ++c) {
      hash.Add(lines[c], frames * sizeof(float));
      hash.Add(d->Output(c), frames * sizeof(double));
    }
    hash.AddValue(d->LeftRightControl());
    hash.AddValue(d->CentreSurroundControl());
    for (int g = 0; g < 4; ++g) hash.AddValue(d->DetectorGain(g));
  }
  return hash.Value();
}

// Every vector width this machine has gives the same bits.
TEST_P(Pl2xHashTest, MinuteKeepsItsBits) {
  const Pl2xCase& k = GetParam();
  for (int lanes : dsp::kVectorLaneLimits) {
    SCOPED_TRACE(lanes);
    dsp::LimitVectorLanes(lanes);
    auto* d = new CFxPl2xDecoder(engine);
    ASSERT_EQ(d->Init(k.layout, k.rear ? 1 : 0, k.rate), S_OK);
    d->SetEnable(1);
    d->SetMode(k.mode);
    d->SetOptions(k.options);
    d->SetControls(k.dimension, k.width, k.panorama);
    EXPECT_EQ(DecodeMinute(d, k.rate, k.rear, [](ULONG) {}), k.hash);
    delete d;
  }
  dsp::LimitVectorLanes(16);
}

// The surround and back delays change length with the mode (none, 10 and 20 ms): every 1.5 s another
// mode, so the lines grow and shrink over what they held before; once the decoder is switched off and on.
TEST_F(Pl2xHashTest, ModeChangesKeepTheirBits) {
  for (int lanes : dsp::kVectorLaneLimits) {
    SCOPED_TRACE(lanes);
    dsp::LimitVectorLanes(lanes);
    auto* d = new CFxPl2xDecoder(engine);
    ASSERT_EQ(d->Init(9, 0, 48000), S_OK);
    d->SetEnable(1);
    const ULONG options[4] = {0, 0, 0, 1};
    d->SetOptions(options);
    const ULONG modes[] = {3, 2, 7, 3, 7, 2, 3, 4, 2};
    const ULONG every = 48000 * 3 / 2 / 128;
    const auto between = [&](ULONG b) {
      if (b % every == 0) d->SetMode(modes[(b / every) % std::size(modes)]);
      if (b == 20 * every + 5) d->SetEnable(0);
      if (b == 20 * every + 9) d->SetEnable(1);
    };
    EXPECT_EQ(DecodeMinute(d, 48000, false, between), 12830109602849338888ull);
    delete d;
  }
  dsp::LimitVectorLanes(16);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, Pl2xHashTest,
    ::testing::Values(
        Pl2xCase{"SevenOneMovie", 9, 3, {0, 0, 0, 1}, 48000, 7, 3, 0, false, 16828862351588595819ull},
        Pl2xCase{"SevenOneMusicShelvedNearDimension", 9, 2, {0, 1, 1, 0}, 48000, 2, 5, 0, false, 9148690166353921579ull},
        Pl2xCase{"SevenOneGameFarDimension", 9, 7, {0, 0, 1, 0}, 44100, 12, 1, 0, false, 968985744049549407ull},
        Pl2xCase{"SevenOneMatrixOption", 9, 7, {1, 0, 0, 0}, 48000, 7, 6, 1, false, 7614181289745487760ull},
        Pl2xCase{"SixOneLowPassedSurround", 8, 0, {0, 0, 0, 0}, 48000, 7, 3, 0, false, 447110530871511837ull},
        Pl2xCase{"FivePanorama", 7, 2, {0, 2, 0, 1}, 48000, 13, 6, 1, false, 4612248243034099194ull},
        Pl2xCase{"FivePassive", 7, 4, {0, 0, 0, 0}, 48000, 7, 3, 0, false, 2135517559053096730ull},
        Pl2xCase{"CentreLimited", 6, 5, {0, 0, 0, 0}, 48000, 7, 3, 0, false, 2257195714899393517ull},
        Pl2xCase{"WideCentre", 9, 9, {0, 0, 0, 0}, 96000, 7, 0, 0, false, 6757816666945781231ull},
        Pl2xCase{"SevenOneMatrixMode", 9, 10, {0, 0, 0, 0}, 48000, 7, 3, 0, false, 17052564336895888776ull},
        Pl2xCase{"RearPair", 9, 3, {0, 0, 0, 1}, 48000, 7, 3, 0, true, 8724113578152028241ull}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
