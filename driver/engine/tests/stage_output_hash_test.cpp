// The speaker chain's stages give the same bits as ever: a minute of 48 kHz audio through the dither, the
// smart volume, the equaliser and bass management, hashed and compared with the hashes the stages gave
// before they were vectorised. A change of any sample, gain, meter or the rand seed shows here. The smart
// volume's weighting filter and the equaliser have four- and eight-lane paths: both run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "driver/engine/fx_bass_manager.h"
#include "driver/engine/fx_dither.h"
#include "driver/engine/fx_equalizer_stage.h"
#include "driver/engine/fx_params.h"
#include "driver/engine/fx_smart_volume.h"
#include "driver/engine/tests/render_test_support.h"
#include "platform/dsp/setup.h"
#include "platform/kernel/crt.h"
#include "platform/testing/bit_hash.h"

namespace {

constexpr ULONG kRate = 48000;
constexpr ULONG kMinute = 60 * kRate;
constexpr int kChannels = 8;

using Hash = sim::testing::BitHash;

// kChannels lines of equal length and the pointers the stages take.
struct ChannelLines {
  explicit ChannelLines(size_t frames) : storage(kChannels, std::vector<float>(frames)) {
    for (int c = 0; c < kChannels; ++c) pointers[c] = storage[size_t(c)].data();
  }
  ChannelLines(const ChannelLines&) = delete;  // the pointers point into this object's storage
  ChannelLines& operator=(const ChannelLines&) = delete;
  std::vector<float>& operator[](size_t c) { return storage[c]; }

  std::vector<std::vector<float>> storage;
  float* pointers[kChannels];
};

// A minute of programme in 16-bit scale, one stream per channel: a tone under noise, with a level that
// walks from silence through quiet passages to bursts beyond full scale, so that limiters, rises and
// falls all run.
class Programme {
 public:
  Programme() {
    for (int c = 0; c < kChannels; ++c) {
      const double w = 2.0 * std::numbers::pi * (60.0 + 97.0 * c) / kRate;
      turn_[c][0] = std::cos(w);
      turn_[c][1] = std::sin(w);
      tone_[c][0] = 1.0;
      tone_[c][1] = 0.0;
      count_[c] = ULONG(0.37 * c * kRate);
    }
  }
  float Next(int c) {
    seed_ = seed_ * 1664525u + 1013904223u;
    const double noise = double(int32_t(seed_) >> 8) / double(1 << 23);
    const double re = tone_[c][0] * turn_[c][0] - tone_[c][1] * turn_[c][1];
    tone_[c][1] = tone_[c][0] * turn_[c][1] + tone_[c][1] * turn_[c][0];
    tone_[c][0] = re;
    const double level = Level(count_[c]++);
    return float(level * (0.7 * tone_[c][1] + 0.3 * noise));
  }
  void Fill(int c, float* line, ULONG frames) {
    for (ULONG i = 0; i < frames; ++i) line[i] = Next(c);
  }

 private:
  static double Level(ULONG n) {
    const ULONG phase = n % (7 * kRate);
    if (phase < kRate / 2) return 0.0;
    if (phase < 2 * kRate) return 300.0;
    if (phase < 4 * kRate) return 9000.0;
    if (phase < 4 * kRate + kRate * 6 / 10) return 52000.0;
    return 2500.0 * (1.0 + double(phase % kRate) / kRate);
  }
  double turn_[kChannels][2];
  double tone_[kChannels][2];
  ULONG count_[kChannels];
  uint32_t seed_ = 12345;
};

using HashTest = fxrender::RenderTest;

// Every channel's dither over its 512 samples in channel order, as the render node runs them. Some
// periods carry values far out of range, infinities and NaN.
std::uint64_t DitherMinute(const std::function<void(CFxDither* const*, float* const*)>& run) {
  kcrt::srand(7);
  std::unique_ptr<CFxDither> dithers[kChannels];
  CFxDither* raw[kChannels];
  for (int c = 0; c < kChannels; ++c) raw[c] = (dithers[c].reset(CFxDither::Create()), dithers[c].get());
  ChannelLines lines(CFxDither::kSamples);
  float** pointers = lines.pointers;
  Programme programme;
  Hash hash;
  for (ULONG p = 0; p < kMinute / 128; ++p) {
    for (int c = 0; c < kChannels; ++c) {
      programme.Fill(c, lines[size_t(c)].data(), CFxDither::kSamples);
      if (p % 997 == 5) {
        lines[size_t(c)][3] = std::numeric_limits<float>::quiet_NaN();
        lines[size_t(c)][40] = std::numeric_limits<float>::infinity();
        lines[size_t(c)][41] = -std::numeric_limits<float>::infinity();
        lines[size_t(c)][100] = 3e7f;
        lines[size_t(c)][101] = -5e9f;
      }
    }
    run(raw, pointers);
    for (int c = 0; c < kChannels; ++c) hash.Add(lines[size_t(c)].data(), CFxDither::kSamples * sizeof(float));
  }
  for (int c = 0; c < kChannels; ++c) hash.AddValue(raw[c]->Error());
  hash.AddValue(kcrt::rand());
  return hash.Value();
}

constexpr std::uint64_t kDitherHash = 11560989844649851872ull;

// The one-by-one form, the channel-parallel one and a sparse set of channels, all against the pin.
void DitherMinuteForms() {
  EXPECT_EQ(DitherMinute([](CFxDither* const* dithers, float* const* lines) {
              for (int c = 0; c < kChannels; ++c) dithers[c]->Process(lines[c]);
            }),
            kDitherHash);
  EXPECT_EQ(DitherMinute([](CFxDither* const* dithers, float* const* lines) {
              CFxDither::ProcessChannels(dithers, lines, kChannels);
            }),
            kDitherHash);
  // Six channels with a missing dither among them, beside the same channels one by one.
  const auto sparse = [](CFxDither* const* dithers, float* const* lines) {
    CFxDither* some[kChannels];
    std::copy(dithers, dithers + kChannels, some);
    some[2] = some[7] = nullptr;
    CFxDither::ProcessChannels(some, lines, 7);
  };
  const auto sparseOneByOne = [](CFxDither* const* dithers, float* const* lines) {
    for (int c : {0, 1, 3, 4, 5, 6}) dithers[c]->Process(lines[c]);
  };
  EXPECT_EQ(DitherMinute(sparse), DitherMinute(sparseOneByOne));
}

// At each vector width, each its own case (minutes in the unoptimised tree).
class DitherHashTest : public HashTest, public ::testing::WithParamInterface<int> {};

TEST_P(DitherHashTest, MinuteKeepsItsBits) {
  dsp::LimitVectorLanes(GetParam());
  DitherMinuteForms();
  dsp::LimitVectorLanes(16);
}

INSTANTIATE_TEST_SUITE_P(Lanes, DitherHashTest, ::testing::ValuesIn(dsp::kVectorLaneLimits),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Lanes" + std::to_string(info.param);
                         });

struct SmartVolumeCase {
  ULONG rate;
  ULONG block;
  LONG mode;
  ULONG vectorFlag;
  std::uint64_t hash;
  bool nan = false;  // once, one sample of one channel is NaN where the block peak keeps it
  bool ceilingMoves = false;  // the output ceiling drops for a while, then comes back
};

// The leveller and the limiter in both lane forms, at 48 kHz and at a rate with the other weighting table;
// the volumes move twice and the mode flips for a while, leaving the leveller's history as it was.
class SmartVolumeHashTest : public HashTest, public ::testing::WithParamInterface<SmartVolumeCase> {};

std::uint64_t SmartVolumeMinute(CFxParams& params, const SmartVolumeCase& k) {
  params.outputCeiling = 30000;
  CFxSmartVolume stage(kChannels, k.block, &params, k.vectorFlag);
  if (stage.Init(k.rate) != 1) return 0;
  stage.SetMode(k.mode);
  ChannelLines lines(k.block);
  float** pointers = lines.pointers;
  Programme programme;
  Hash hash;
  const ULONG blocks = kMinute / k.block;
  for (ULONG b = 0; b < blocks; ++b) {
    if (b == blocks / 3) {
      const float volumes[kChannels] = {0.5f, 1.0f, 0.25f, 2.0f, 1.0f, 0.0f, 0.7f, 1.3f};
      stage.SetVolumes(volumes);
    }
    if (b == blocks / 2) stage.SetMode(k.mode ? 0 : 1);
    if (b == blocks / 2 + 300) stage.SetMode(k.mode);
    if (k.ceilingMoves && b == blocks / 5) params.outputCeiling = 12000;
    if (k.ceilingMoves && b == blocks / 5 + 1000) params.outputCeiling = 30000;
    if (b == 2 * blocks / 3) {
      const float volumes[kChannels] = {1.0f, 0.8f, 1.0f, 1.0f, 0.3f, 1.0f, 1.0f, 0.9f};
      stage.SetVolumes(volumes);
    }
    for (int c = 0; c < kChannels; ++c)
      programme.Fill(c, lines[size_t(c)].data(), k.block);
    if (k.nan && b == blocks / 4) lines[3][k.block - 4] = std::numeric_limits<float>::quiet_NaN();
    // Calls of two blocks and of part of one, besides whole blocks.
    if (b % 50 == 7) {
      stage.Process(pointers, k.block / 2 + 3);
      float* rest[kChannels];
      for (int c = 0; c < kChannels; ++c) rest[c] = pointers[c] + k.block / 2 + 3;
      stage.Process(rest, k.block / 2 - 3);
    } else {
      stage.Process(pointers, k.block);
    }
    for (int c = 0; c < kChannels; ++c) {
      hash.Add(lines[size_t(c)].data(), k.block * sizeof(float));
      hash.AddValue(stage.CurrentGain(ULONG(c)));
      hash.AddValue(stage.TargetGain(ULONG(c)));
      hash.AddValue(params.channelOutputLevels[c]);
    }
  }
  return hash.Value();
}

// At each vector width (the weighting filter and the block peaks have wider forms).
TEST_P(SmartVolumeHashTest, MinuteKeepsItsBits) {
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    EXPECT_EQ(SmartVolumeMinute(Params(), GetParam()), GetParam().hash) << lanes << " lanes";
  }
  dsp::LimitVectorLanes(16);
}

INSTANTIATE_TEST_SUITE_P(Forms, SmartVolumeHashTest,
                         ::testing::Values(SmartVolumeCase{48000, 128, 1, 1, 291255502648621027ull}, SmartVolumeCase{48000, 128, 1, 0, 3357498120589685216ull},
                                           SmartVolumeCase{48000, 128, 0, 1, 6018721447291160443ull},
                                           SmartVolumeCase{44100, 128, 1, 1, 16989266445604192631ull},
                                           SmartVolumeCase{96000, 256, 1, 1, 8753742717298910024ull},
                                           SmartVolumeCase{48000, 128, 1, 1, 974605015862906614ull, true},
                                           SmartVolumeCase{48000, 128, 0, 1, 5984157202571344502ull, true},
                                           SmartVolumeCase{48000, 128, 1, 1, 12319435794429978077ull, false, true}),
                         [](const auto& info) {
                           const SmartVolumeCase& k = info.param;
                           return "Rate" + std::to_string(k.rate) + (k.mode ? "Leveller" : "Limiter") +
                                  (k.vectorFlag ? "FourLane" : "Scalar") + (k.nan ? "WithNan" : "") +
                                  (k.ceilingMoves ? "CeilingMoves" : "");
                         });

struct EqualizerCase {
  ULONG rate;
  ULONG vectorFlag;
  LONG equalize;
  std::uint64_t hash;
};

class EqualizerHashTest : public HashTest, public ::testing::WithParamInterface<EqualizerCase> {};

// Eight lines with their own band gains (one channel changes its gains half-way), meters on.
std::uint64_t EqualizerMinute(CFxEngine* engine, const EqualizerCase& k) {
  engine->processingRate = k.rate;
  engine->vectorFlag = k.vectorFlag;
  CFxParams& p = *engine->params;
  p.equalizerEnable = k.equalize;
  p.meterEnable = 1;
  for (int c = 0; c < kChannels; ++c)
    for (int b = 0; b < CFxEqualizerStage::kBands; ++b) p.appliedBandGains[c][b] = LONG((b * 5 + c * 3) % 25 - 12) << 16;
  ChannelLines lines(128);
  float** pointers = lines.pointers;
  CFxEqualizerStage stage;
  stage.Init(pointers, kChannels, engine);
  Programme programme;
  Hash hash;
  for (ULONG b = 0; b < kMinute / 128; ++b) {
    if (b == 10000) {
      for (int band = 0; band < CFxEqualizerStage::kBands; ++band) p.appliedBandGains[2][band] = 9 << 16;
      p.bandGainChangeMask |= 1u << 2;
    }
    for (int c = 0; c < kChannels; ++c)
      programme.Fill(c, lines[size_t(c)].data(), 128);
    stage.Process(b % 100 == 3 ? 100 : 128);
    for (int c = 0; c < kChannels; ++c) hash.Add(lines[size_t(c)].data(), 128 * sizeof(float));
    hash.Add(p.meters, sizeof p.meters);
  }
  return hash.Value();
}

// At each vector width.
TEST_P(EqualizerHashTest, MinuteKeepsItsBits) {
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    EXPECT_EQ(EqualizerMinute(engine, GetParam()), GetParam().hash) << lanes << " lanes";
  }
  dsp::LimitVectorLanes(16);
}

INSTANTIATE_TEST_SUITE_P(Forms, EqualizerHashTest,
                         ::testing::Values(EqualizerCase{48000, 1, 1, 6964126369059696888ull}, EqualizerCase{48000, 0, 1, 6964126369059696888ull},
                                           EqualizerCase{96000, 1, 1, 15763390121598800041ull}, EqualizerCase{48000, 1, 0, 1631576422454825311ull}),
                         [](const auto& info) {
                           const EqualizerCase& k = info.param;
                           return "Rate" + std::to_string(k.rate) + (k.vectorFlag ? "FourLane" : "Scalar") +
                                  (k.equalize ? "Equalizing" : "MetersOnly");
                         });

// Fewer channels than a register's lanes take other paths: each count, with one channel changing its
// gains and odd block lengths, against the scalar form of the same stage, samples and meters alike.
// With `switchLanes` the vector width changes every few blocks, so that each form takes over the
// histories another form left.
// `lengths`, when given, replaces the block lengths: block b is lengths[b % size] frames long.
std::vector<std::uint64_t> EqualizerChannelsMinute(CFxEngine* engine, ULONG channels, ULONG vectorFlag,
                                                   bool switchLanes = false,
                                                   const std::vector<ULONG>* lengths = nullptr) {
  engine->processingRate = 48000;
  engine->vectorFlag = vectorFlag;
  CFxParams& p = *engine->params;
  p.equalizerEnable = 1;
  p.meterEnable = 1;
  for (ULONG c = 0; c < channels; ++c)
    for (int b = 0; b < CFxEqualizerStage::kBands; ++b) p.appliedBandGains[c][b] = LONG((b * 7 + c * 5) % 25 - 12) << 16;
  // Each channel's own gain scales its meter readings, so that they show which channel held a band's peak.
  for (ULONG c = 0; c < channels; ++c) p.channelCurrentGains[c] = 1.0f - 0.0625f * float(c);
  std::vector<std::vector<float>> lines(channels, std::vector<float>(128));
  std::vector<float*> pointers;
  for (auto& line : lines) pointers.push_back(line.data());
  CFxEqualizerStage stage;
  stage.Init(pointers.data(), channels, engine);
  Programme programme;
  std::vector<Hash> hashes(channels + 1);
  for (ULONG b = 0; b < kMinute / 128; ++b) {
    if (b == 9000) {
      for (int band = 0; band < CFxEqualizerStage::kBands; ++band) p.appliedBandGains[0][band] = 11 << 16;
      p.bandGainChangeMask |= 1u;
    }
    for (ULONG c = 0; c < channels; ++c) programme.Fill(int(c), lines[c].data(), 128);
    if (switchLanes) dsp::LimitVectorLanes(dsp::kVectorLaneLimits[(b / 5) % std::size(dsp::kVectorLaneLimits)]);
    stage.Process(lengths ? (*lengths)[b % lengths->size()]
                          : b % 100 == 3 ? 1 : b % 100 == 4 ? 9 : b % 100 == 5 ? 100 : 128);
    for (ULONG c = 0; c < channels; ++c) hashes[c].Add(lines[c].data(), 128 * sizeof(float));
    hashes[channels].Add(p.meters, sizeof p.meters);
  }
  std::fill(std::begin(p.channelCurrentGains), std::end(p.channelCurrentGains), 1.0f);
  std::vector<std::uint64_t> values;
  for (const Hash& h : hashes) values.push_back(h.Value());
  return values;
}

TEST_F(HashTest, EqualizerChannelCountsMatchTheScalarForm) {
  for (ULONG channels : {1u, 2u, 3u, 4u, 5u, 6u}) {
    const std::vector<std::uint64_t> scalar = EqualizerChannelsMinute(engine, channels, 0);
    for (int lanes : dsp::kVectorLaneLimits) {
      dsp::LimitVectorLanes(lanes);
      EXPECT_EQ(EqualizerChannelsMinute(engine, channels, 1), scalar)
          << channels << " channels, " << lanes << " lanes";
    }
    dsp::LimitVectorLanes(16);
  }
}

TEST_F(HashTest, EqualizerFormsTakingOverMidStreamMatchTheScalarForm) {
  for (ULONG channels : {3u, 6u, 8u}) {
    const std::vector<std::uint64_t> scalar = EqualizerChannelsMinute(engine, channels, 0);
    EXPECT_EQ(EqualizerChannelsMinute(engine, channels, 1, true), scalar) << channels << " channels";
    dsp::LimitVectorLanes(16);
  }
}

// Block lengths on and around each multiple of eight frames, where the sixteen-lane form changes from
// its eight-frame groups to single frames; with the LFE among the lines and without.
TEST_F(HashTest, EqualizerBlockLengthsAroundTheFrameGroupsMatchTheScalarForm) {
  const std::vector<ULONG> lengths = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  15,  16,
                                      17, 18, 19, 23, 24, 25, 26, 31, 33, 63, 64, 65, 66, 127, 128};
  for (ULONG channels : {6u, 7u, 8u}) {
    const std::vector<std::uint64_t> scalar = EqualizerChannelsMinute(engine, channels, 0, false, &lengths);
    EXPECT_EQ(EqualizerChannelsMinute(engine, channels, 1, false, &lengths), scalar) << channels << " channels";
  }
}

// The main speakers at their standard angles (the first one turned by `firstTurn` degrees) and the
// distances `distance` gives; the low-frequency entry at 3 m.
template <class Distance>
void PlaceBassSpeakers(CFxParams& p, ULONG mains, float firstTurn, Distance distance) {
  const float angles[] = {-30, 30, -90, 90, 0, -135, 135};
  const float quad[] = {-45, 45, -135, 135};
  for (ULONG j = 0; j < mains; ++j) {
    const float standard = mains == 4 ? quad[j] : angles[j];
    const float a = (j == 0 ? standard + firstTurn : standard) * float(std::numbers::pi) / 180.0f;
    const float d = distance(j);
    p.speakerPositionsA[j] = d * std::sin(a);
    p.speakerPositionsB[j] = d * std::cos(a);
  }
  p.speakerPositionsA[7] = 3.0f;
}

struct BassCase {
  ULONG mains;
  ULONG lfe;
  LONG compensation;
  bool repan;
  LONG fullRange;
  LONG largeKeep;
  std::uint64_t hash;
};

class BassHashTest : public HashTest, public ::testing::WithParamInterface<BassCase> {};

// Bass management over the layouts, with and without compensation and re-pan; the speakers are sized
// small and large in turn.
TEST_P(BassHashTest, MinuteKeepsItsBits) {
  const BassCase& k = GetParam();
  CFxParams& p = Params();
  p.bassEnable = 1;
  p.bassFullRange = k.fullRange;
  p.bassLargeKeep = k.largeKeep;
  p.speakerCompensation = k.compensation;
  for (int c = 0; c < kChannels; ++c) p.speakerSizes[c] = c % 2;
  PlaceBassSpeakers(p, k.mains, k.repan ? -20.0f : 0.0f, [](ULONG j) { return 2.0f + 0.37f * float(j); });
  // Every vector width gives the same bits.
  for (int lanes : dsp::kVectorLaneLimits) {
    SCOPED_TRACE(lanes);
    dsp::LimitVectorLanes(lanes);
    p.bassChangeMask |= kFxBassSwitchChanged | kFxCompensationChanged | kFxSpeakerPositionsChanged |
                        kFxSpeakerSizesChanged;
    CFxBassManager manager(&p, k.mains, k.lfe, 100.0, kRate, k.fullRange, k.largeKeep);
    ASSERT_EQ(manager.Init(), 1);
    ChannelLines lines(128);
    float** pointers = lines.pointers;
    Programme programme;
    Hash hash;
    for (ULONG b = 0; b < kMinute / 128; ++b) {
      for (int c = 0; c < kChannels; ++c)
        programme.Fill(c, lines[size_t(c)].data(), 128);
      manager.Process(pointers, b % 100 == 3 ? 77 : 128);
      for (int c = 0; c < kChannels; ++c) hash.Add(lines[size_t(c)].data(), 128 * sizeof(float));
    }
    EXPECT_EQ(hash.Value(), k.hash);
  }
  dsp::LimitVectorLanes(16);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BassHashTest,
                         ::testing::Values(BassCase{7, 1, 1, false, 0, 0, 3898590010790584755ull}, BassCase{7, 1, 1, true, 0, 0, 3892270621751455700ull},
                                           BassCase{7, 1, 0, false, 0, 0, 16857043204673650524ull}, BassCase{5, 1, 1, false, 1, 0, 14239450075828955483ull},
                                           BassCase{4, 0, 1, true, 0, 1, 4428794167498463039ull}, BassCase{2, 0, 1, false, 0, 0, 17818909063310729705ull}),
                         [](const auto& info) {
                           const BassCase& k = info.param;
                           return std::to_string(k.mains) + "Mains" + (k.lfe ? "Lfe" : "") +
                                  (k.compensation ? "Compensated" : "") + (k.repan ? "Repanned" : "") +
                                  (k.fullRange ? "FullRange" : "") + (k.largeKeep ? "LargeKeep" : "");
                         });

// The delays, the compensation switch and the speaker sizes changing while the lines run, at 48 kHz and
// at a rate whose delay line is shorter than a block, over blocks of one frame to a whole block.
struct BassChangeCase {
  ULONG rate;
  ULONG mains;
  ULONG lfe;
  std::uint64_t hash;
};

class BassChangesHashTest : public HashTest, public ::testing::WithParamInterface<BassChangeCase> {};

TEST_P(BassChangesHashTest, ChangesMidStreamKeepTheirBits) {
  const BassChangeCase& k = GetParam();
  CFxParams& p = Params();
  p.bassEnable = 1;
  p.bassFullRange = 0;
  p.bassLargeKeep = 0;
  p.speakerCompensation = 1;
  for (int c = 0; c < kChannels; ++c) p.speakerSizes[c] = c % 2;
  const auto place = [&](float spread) {
    PlaceBassSpeakers(p, k.mains, 0.0f, [&](ULONG j) { return 2.0f + spread * float((j * 3) % k.mains); });
    p.bassChangeMask |= kFxSpeakerPositionsChanged;
  };
  place(0.37f);
  const ULONG lengths[] = {128, 77, 1, 128, 100, 128, 3, 128};
  for (int lanes : dsp::kVectorLaneLimits) {
    SCOPED_TRACE(lanes);
    dsp::LimitVectorLanes(lanes);
    p.speakerCompensation = 1;
    for (int c = 0; c < kChannels; ++c) p.speakerSizes[c] = c % 2;
    p.bassChangeMask |= kFxBassSwitchChanged | kFxCompensationChanged | kFxSpeakerSizesChanged;
    place(0.37f);
    CFxBassManager manager(&p, k.mains, k.lfe, 100.0, k.rate, 0, 0);
    ASSERT_EQ(manager.Init(), 1);
    ChannelLines lines(128);
    float** pointers = lines.pointers;
    Programme programme;
    Hash hash;
    for (ULONG b = 0; b < 8000; ++b) {
      if (b % 1000 == 300) place(0.05f * float(b / 1000 % 7));
      if (b % 1000 == 600) {
        p.bassDelays = {LONG(b / 1000 % 21), LONG((b / 1000 * 7) % 21), LONG((b / 1000 * 13) % 21)};
        p.bassChangeMask |= kFxDelaysChanged;
      }
      if (b % 2000 == 1700 || b % 2000 == 1900) {
        p.speakerCompensation = b % 2000 == 1900;
        p.bassChangeMask |= kFxCompensationChanged;
      }
      if (b == 5000) {
        for (int c = 0; c < kChannels; ++c) p.speakerSizes[c] = 1 - c % 2;
        p.bassChangeMask |= kFxSpeakerSizesChanged;
      }
      for (int c = 0; c < kChannels; ++c) programme.Fill(c, lines[size_t(c)].data(), 128);
      manager.Process(pointers, lengths[b % std::size(lengths)]);
      for (int c = 0; c < kChannels; ++c) hash.Add(lines[size_t(c)].data(), 128 * sizeof(float));
    }
    EXPECT_EQ(hash.Value(), k.hash);
  }
  dsp::LimitVectorLanes(16);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BassChangesHashTest,
                         ::testing::Values(BassChangeCase{48000, 7, 1, 14785036356052282833ull},
                                           BassChangeCase{4000, 7, 1, 10672915653450429812ull},
                                           BassChangeCase{48000, 4, 0, 15315234466808265414ull},
                                           BassChangeCase{4000, 2, 0, 8767493423775789172ull}),
                         [](const auto& info) {
                           const BassChangeCase& k = info.param;
                           return std::to_string(k.mains) + "MainsAt" + std::to_string(k.rate) + (k.lfe ? "Lfe" : "");
                         });

// The render pass's 16-bit conversion on eight and on two outputs: ten seconds of programme scaled past
// full scale with exact halves, signed zeros and, in the last second, infinities and NaN.
class SixteenBitHashTest : public HashTest, public ::testing::WithParamInterface<std::pair<ULONG, std::uint64_t>> {};

TEST_P(SixteenBitHashTest, RenderedSecondsKeepTheirBits) {
  const ULONG mode = GetParam().first;
  Make({.mode = mode, .sampleType = kFxSample16});
  Programme programme;
  ULONG calls = 0;
  mix->signal = [&](int channel, ULONG n) {
    const float x = programme.Next(channel % kChannels) * 1.7f;
    switch ((n * 7 + ULONG(channel)) % 23) {
      case 0:
        return std::round(x) + 0.5f;
      case 1:
        return -0.0f;
      case 2:
        return calls > 9 * 375 ? std::numeric_limits<float>::quiet_NaN() : x;
      case 3:
        return calls > 9 * 375 ? -std::numeric_limits<float>::infinity() : x;
      default:
        return x;
    }
  };
  const ULONG channels = mode == 7 ? 8 : 2;
  std::vector<BYTE> ring(2048 * channels * 2);
  ULONG position = 0;
  Hash hash;
  for (; calls < 10 * 375; ++calls) {
    const ULONG at = position;
    ASSERT_EQ(Render(ring, &position), STATUS_SUCCESS);
    hash.Add(ring.data() + at, 128 * channels * 2);
  }
  EXPECT_EQ(hash.Value(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SixteenBitHashTest,
                         ::testing::Values(std::pair<ULONG, std::uint64_t>{7, 3256895454616672997ull},
                                           std::pair<ULONG, std::uint64_t>{1, 15943649900309512002ull}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.first); });

// The same conversion into a ring of 1000 frames, so that blocks split into two pieces of every length
// the cadence gives, on eight, six, four and two outputs at every vector width, without and with the
// dither before it; the whole ring is hashed after every block.
struct SixteenBitPiecesCase {
  ULONG mode;
  LONG dither;
  std::uint64_t hash;
};
class SixteenBitPiecesHashTest : public HashTest, public ::testing::WithParamInterface<SixteenBitPiecesCase> {};

TEST_P(SixteenBitPiecesHashTest, WrappedPiecesKeepTheirBits) {
  const SixteenBitPiecesCase& k = GetParam();
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    kcrt::srand(11);
    Params().ditherEnable = k.dither;
    Make({.mode = k.mode, .sampleType = kFxSample16});
    Programme programme;
    mix->signal = [&](int channel, ULONG n) {
      const float x = programme.Next(channel % kChannels) * 1.7f;
      return (n * 5 + ULONG(channel)) % 19 == 0 ? std::round(x) - 0.5f : x;
    };
    std::vector<BYTE> ring(size_t(1000) * node->OutputChannels() * 2);
    ULONG position = 0;
    Hash hash;
    for (ULONG calls = 0; calls < 3 * 375; ++calls) {
      ASSERT_EQ(Render(ring, &position), STATUS_SUCCESS);
      hash.Add(ring.data(), ring.size());
    }
    EXPECT_EQ(hash.Value(), k.hash) << lanes << " lanes";
  }
  dsp::LimitVectorLanes(16);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SixteenBitPiecesHashTest,
                         ::testing::Values(SixteenBitPiecesCase{7, 0, 16455481045370847360ull},
                                           SixteenBitPiecesCase{6, 0, 12111055053178917462ull},
                                           SixteenBitPiecesCase{3, 0, 8003510880347945565ull},
                                           SixteenBitPiecesCase{1, 0, 2881274812761177007ull},
                                           SixteenBitPiecesCase{7, 1, 12014353897958242630ull},
                                           SixteenBitPiecesCase{6, 1, 9505206506839625904ull},
                                           SixteenBitPiecesCase{3, 1, 3711248247060570723ull},
                                           SixteenBitPiecesCase{1, 1, 17874623682719700730ull}),
                         [](const auto& info) {
                           return "Mode" + std::to_string(info.param.mode) + (info.param.dither ? "Dithered" : "");
                         });

// Only the first frames read, only the first samples written since the last call: the same frames, errors
// and rand state as the whole run, at every vector width, for frame counts on and off each form's step.
// The samples written past the frames carry out-of-range values, infinities and NaN now and then.
TEST_F(HashTest, DitherOfTheReadFramesMatchesTheWholeRun) {
  const std::pair<ULONG, ULONG> cases[] = {{0, 0},    {1, 128},   {21, 128},  {22, 22},  {63, 200},
                                           {64, 64},  {65, 511},  {128, 128}, {128, 512}, {300, 301},
                                           {511, 512}, {512, 512}};
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    for (const auto& [frames, written] : cases) {
      SCOPED_TRACE(testing::Message() << lanes << " lanes, " << frames << " frames, " << written << " written");
      std::unique_ptr<CFxDither> whole[kChannels], read[kChannels];
      CFxDither* wholeRaw[kChannels];
      CFxDither* readRaw[kChannels];
      std::vector<std::vector<float>> wholeLines(kChannels, std::vector<float>(CFxDither::kSamples));
      auto readLines = wholeLines;
      float* wholePointers[kChannels];
      float* readPointers[kChannels];
      for (int c = 0; c < kChannels; ++c) {
        wholeRaw[c] = (whole[c].reset(CFxDither::Create()), whole[c].get());
        readRaw[c] = (read[c].reset(CFxDither::Create()), read[c].get());
        wholePointers[c] = wholeLines[size_t(c)].data();
        readPointers[c] = readLines[size_t(c)].data();
      }
      Programme programme;
      kcrt::srand(5);
      for (int p = 0; p < 40; ++p) {
        for (int c = 0; c < kChannels; ++c) {
          programme.Fill(c, wholePointers[c], written);
          if (p % 7 == 3 && written > frames) {
            const ULONG at = frames + ULONG(p + c) % (written - frames);
            wholePointers[c][at] = p % 2 ? std::numeric_limits<float>::quiet_NaN() : 4e9f;
            if (at + 1 < written) wholePointers[c][at + 1] = -std::numeric_limits<float>::infinity();
          }
          std::copy(wholePointers[c], wholePointers[c] + written, readPointers[c]);
        }
        const unsigned seed = kcrt::rand_seed();
        CFxDither::ProcessChannels(wholeRaw, wholePointers, kChannels);
        const unsigned wholeSeed = kcrt::rand_seed();
        kcrt::srand(seed);
        CFxDither::ProcessChannels(readRaw, readPointers, kChannels, frames, written);
        ASSERT_EQ(kcrt::rand_seed(), wholeSeed);
        for (int c = 0; c < kChannels; ++c) {
          ASSERT_EQ(readRaw[c]->Error(), wholeRaw[c]->Error()) << "period " << p << ", channel " << c;
          ASSERT_TRUE(std::equal(readPointers[c], readPointers[c] + frames, wholePointers[c]))
              << "period " << p << ", channel " << c;
        }
      }
    }
  }
  dsp::LimitVectorLanes(16);
}

// The dithered 16-bit output at every output rate, on eight outputs, at every vector width: at the doubled
// and quadrupled rates the periods fill more of the output lines, at the decimated rate fewer, and the
// virtual bass, while it is dry, leaves its copy of the whole block in them. A stretch with the dither
// switched off leaves undithered content behind. The ring of 1000 frames is hashed after every block.
struct DitheredRateCase {
  ULONG outputRate;
  bool virtualBass;
  std::uint64_t hash;
};
class DitheredRatesHashTest : public HashTest, public ::testing::WithParamInterface<DitheredRateCase> {};

TEST_P(DitheredRatesHashTest, EveryRateKeepsItsBits) {
  const DitheredRateCase& k = GetParam();
  SetFxRenderProcessorMakers(&fxrender::MakeScalingVirtualBass, &fxrender::MakeScalingAdaptiveVolume);
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    kcrt::srand(23);
    Params().ditherEnable = 1;
    engine->SetVirtualBassEnable(k.virtualBass);
    Params().virtualBassBlocks = 0;
    Make({.mode = 7, .outputRate = k.outputRate, .sampleType = kFxSample16});
    Programme programme;
    mix->signal = [&](int channel, ULONG n) {
      const float x = programme.Next(channel % kChannels) * 1.3f;
      return (n * 3 + ULONG(channel)) % 17 == 0 ? std::round(x) + 0.5f : x;
    };
    std::vector<BYTE> ring(size_t(1000) * node->OutputChannels() * 2);
    ULONG position = 0;
    Hash hash;
    for (ULONG calls = 0; calls < 2 * 375; ++calls) {
      Params().ditherEnable = calls >= 300 && calls < 340 ? 0 : 1;
      // Switched on again, the virtual bass writes its dry copy anew.
      if (k.virtualBass && (calls == 380 || calls == 420)) engine->SetVirtualBassEnable(calls == 420);
      ASSERT_EQ(Render(ring, &position), STATUS_SUCCESS);
      hash.Add(ring.data(), ring.size());
    }
    hash.AddValue(kcrt::rand());
    EXPECT_EQ(hash.Value(), k.hash) << lanes << " lanes";
  }
  dsp::LimitVectorLanes(16);
}

INSTANTIATE_TEST_SUITE_P(Rates, DitheredRatesHashTest,
                         ::testing::Values(DitheredRateCase{48000, true, 2167701874825608359ull},
                                           DitheredRateCase{48000, false, 3443354480907416112ull},
                                           DitheredRateCase{96000, false, 12667918499681744856ull},
                                           DitheredRateCase{192000, true, 15627485359271667782ull},
                                           DitheredRateCase{8000, true, 1007371083588966052ull},
                                           DitheredRateCase{8000, false, 12922008499266473302ull}),
                         [](const auto& info) {
                           const DitheredRateCase& k = info.param;
                           return std::to_string(k.outputRate) + (k.virtualBass ? "VirtualBass" : "");
                         });

}  // namespace
