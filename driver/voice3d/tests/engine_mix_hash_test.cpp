// The road from the streams to the render sink gives the same bits as ever: voices of every width, many
// rates and channel counts, 2D and 3D, run through the real graph (voice nodes, the mix nodes' rate
// converters and cross-feed, the decoder module, the fold-downs and the render node) for eight seconds,
// and every rendered block is hashed. Voices start, stop and change pitch on the way, so that stages
// fall silent, start again and the converters leave the unity step. The hashes were taken before the
// mix path was made faster; they are those again since a node's full gain 0xFFFF plays at unity under the
// unity scale once more (it had been 0xFFFF / 65536 for a while), but for the stereo layouts, moved when
// the channel copy (on in this engine) stopped running on two speakers. Any changed sample shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "driver/voice3d/tests/voice_test_support.h"
#include "platform/dsp/setup.h"

namespace fxvoice {
namespace {

// Programme in 16-bit units from integers only: a triangle per channel under noise, with a level that
// steps from silence to beyond full scale.
double Programme(ULONG n, ULONG channel) {
  std::uint32_t x = (n + 1) * 2654435761u ^ (channel + 1) * 40503u;
  x ^= x >> 13;
  x *= 0x5BD1E995u;
  x ^= x >> 15;
  const int noise = int(x & 0x1FFF) - 4096;
  const ULONG period = 97 + 31 * channel;
  const int phase = int(n % period);
  const int triangle = (phase < int(period / 2) ? phase : int(period) - phase) * 40000 / int(period) - 10000;
  static constexpr int kLevels[] = {0, 1, 4, 8, 3, 12, 0, 8};
  const int level = kLevels[(n / 9000) % 8];
  return double((triangle + noise) * level / 8);
}

std::uint64_t Fnv(std::uint64_t hash, const BYTE* data, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
  return hash;
}

struct VoiceCase {
  WORD channels;
  DWORD rate;
  WORD bits;
  ULONG flags3D;
  int startPeriod;
  int stopPeriod;  // -1: plays to the end
  int pitchPeriod;  // -1: keeps its frequency
};

struct EngineCase {
  const char* name;
  ULONG rate;
  ULONG speakerMode;
  ULONG outputs;
  bool crossFeed;  // the pan switch off: the stages' cross-feed runs on speaker layouts
  std::uint64_t hash;
};

constexpr VoiceCase kVoices[] = {
    {2, 48000, 16, 0, 0, -1, -1},     // the plain path at the unity step
    {2, 44100, 16, 0, 40, 2100, -1},  // the 44.1 kHz group, stopping half-way
    {2, 22050, 16, 0, 300, -1, 900},  // doubled twice, then off the unity step
    {1, 11025, 8, 0, 10, -1, -1},     // 8-bit mono
    {2, 48000, 8, 0, 500, 1500, -1},  // 8-bit stereo
    {2, 96000, 32, 0, 0, -1, 1200},   // 32-bit, halved
    {2, 192000, 16, 0, 700, -1, -1},  // halved twice
    {6, 48000, 16, 0, 0, 2600, 2000}, // mapped channels
    {1, 48000, 16, 1, 100, -1, -1},   // a 3D voice on the 44.1 kHz voice mix
    {2, 48000, 16, 0, 1800, -1, -1},  // a second stereo voice joins late
};

class MixRoadTest : public VoiceTest {
 protected:
  // Starts the engine for the layout, runs `periods` blocks with the voices starting, stopping and
  // changing pitch on their periods, and hashes every rendered block; `sounding` counts blocks with sound.
  // `skipped` frames of the programme are left out at the start (it opens with 9000 of silence). With
  // `madeWhenStarted` each voice is made on its start period, else all are made before the first.
  void RenderAndHash(const EngineCase& c, const VoiceCase* voices, size_t count, int periods,
                     std::uint64_t* hash, int* sounding, ULONG skipped = 0, bool madeWhenStarted = false) {
    if (c.crossFeed) Params().fixedSwitch = 0;
    engineInterface->SetOutputChannels(c.outputs);
    ASSERT_EQ(engineInterface->Start(c.rate, c.speakerMode, 0), S_OK);
    std::vector<CFxPcmVoice*> made(count, nullptr);
    const auto make = [&](size_t k) {
      const VoiceCase& v = voices[k];
      made[k] = MakeVoice(Pcm(v.channels, v.rate, v.bits), v.flags3D);
      ASSERT_NE(made[k], nullptr) << v.channels << " channels at " << v.rate;
      streams.back()->signal = [skipped](ULONG n, ULONG channel) { return Programme(n + skipped, channel); };
    };
    if (!madeWhenStarted) {
      for (size_t k = 0; k < count; ++k) make(k);
    }
    *hash = 0xCBF29CE484222325ull;
    *sounding = 0;
    for (int period = 0; period < periods; ++period) {
      for (size_t k = 0; k < made.size(); ++k) {
        const VoiceCase& v = voices[k];
        if (period == v.startPeriod) {
          if (madeWhenStarted) make(k);
          ASSERT_NE(made[k], nullptr);
          ASSERT_EQ(made[k]->Run(), S_OK);
        }
        if (period == v.stopPeriod) made[k]->Stop();
        if (period == v.pitchPeriod) {
          ASSERT_EQ(made[k]->SetFrequency(v.rate * 9 / 10), S_OK);
        }
      }
      RunOnePeriod();
      const std::vector<BYTE>& block = host.sink->staging;
      *hash = Fnv(*hash, block.data(), block.size());
      *sounding += std::any_of(block.begin(), block.end(), [](BYTE b) { return b != 0; });
    }
    EXPECT_EQ(host.sink->periods, ULONG(periods));
  }
};

// Each layout at each vector width: the wide forms give the same bits.
class EngineMixHashTest : public MixRoadTest,
                          public ::testing::WithParamInterface<std::tuple<EngineCase, int>> {
 protected:
  void TearDown() override {
    dsp::LimitVectorLanes(16);
    VoiceTest::TearDown();
  }
};

TEST_P(EngineMixHashTest, RenderedBlocksKeepTheirBits) {
  const EngineCase& c = std::get<0>(GetParam());
  dsp::LimitVectorLanes(std::get<1>(GetParam()));
  std::uint64_t hash = 0;
  int sounding = 0;
  constexpr int kPeriods = 3000;  // 8 s of 128-frame blocks at 48 kHz
  RenderAndHash(c, kVoices, std::size(kVoices), kPeriods, &hash, &sounding);
  EXPECT_GT(sounding, kPeriods * 9 / 10);
  EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
}

constexpr EngineCase kLayouts[] = {
    {"StereoSpeakers48k", 48000, 4, 2, false, 0x035860ff8a007dd7ull},
    {"StereoCrossFeed48k", 48000, 4, 2, true, 0x177647000a0920fdull},
    {"StereoSpeakers44k", 44100, 4, 2, false, 0x1f13c04fc312b9e4ull},
    {"FivePointOne96k", 96000, 6, 6, false, 0xfdcf213f7021569cull},
    {"SevenPointOneCrossFeed48k", 48000, 7, 8, true, 0x030f4a75f1883372ull},
    {"StereoCrossFeed192k", 192000, 4, 2, true, 0x4358d796a96671a5ull},
};

INSTANTIATE_TEST_SUITE_P(Layouts, EngineMixHashTest,
                         ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::ValuesIn(dsp::kVectorLaneLimits)),
                         [](const ::testing::TestParamInfo<std::tuple<EngineCase, int>>& info) {
                           return std::string(std::get<0>(info.param).name) + "Lanes" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Voices far below and far above the processing rate start only after the graph has run for a while, on
// different periods, so that the rates between them and the processing rate, which no voice feeds, start
// converting on blocks of every length the 44.1 and 48 kHz groups take; a plain voice sounds from the
// start. The late voices are made before the first period or only when they start.
struct LateStartCase {
  EngineCase layout;
  int start;
  bool madeWhenStarted;  // else the voices are linked to their mixes from the first period on
};

class LateStartHashTest : public MixRoadTest, public ::testing::WithParamInterface<LateStartCase> {
 protected:
  // 200 periods of the voices on the case's layout: most of them sound, and the output keeps its hash.
  template <size_t N>
  void ExpectPinnedHash(const VoiceCase (&voices)[N]) {
    const LateStartCase& c = GetParam();
    std::uint64_t hash = 0;
    int sounding = 0;
    RenderAndHash(c.layout, voices, N, 200, &hash, &sounding, 3 * 9000, c.madeWhenStarted);
    EXPECT_GT(sounding, 150);
    EXPECT_EQ(hash, c.layout.hash) << std::hex << "0x" << hash;
  }
};

std::string LateStartName(const ::testing::TestParamInfo<LateStartCase>& info) {
  return std::string(info.param.layout.name);
}

class LateVoiceHashTest : public LateStartHashTest {};

TEST_P(LateVoiceHashTest, RatesThatStartLateKeepTheirBits) {
  const LateStartCase& c = GetParam();
  const VoiceCase voices[] = {
      {2, 48000, 16, 0, 0, -1, -1},
      {1, 11025, 16, 0, c.start, -1, -1},
      {2, 192000, 16, 0, c.start + 1, -1, -1},
  };
  ExpectPinnedHash(voices);
}

constexpr LateStartCase kLateStarts[] = {
    {{"Stereo48kLinkedAt4", 48000, 4, 2, false, 0x804bf52bfa8aa2bfull}, 4, false},
    {{"Stereo48kLinkedAt5", 48000, 4, 2, false, 0x4f7eed0d4b40b3c1ull}, 5, false},
    {{"Stereo48kLinkedAt6", 48000, 4, 2, false, 0x6e1c22e98223fe88ull}, 6, false},
    {{"Stereo48kLinkedAt7", 48000, 4, 2, false, 0xf1499c7224fdc099ull}, 7, false},
    {{"Stereo48kLinkedAt8", 48000, 4, 2, false, 0xc06767f5cabdade5ull}, 8, false},
    {{"Stereo48kLinkedAt9", 48000, 4, 2, false, 0x6f6b02ad6ebad322ull}, 9, false},
    {{"Stereo44kLinkedAt4", 44100, 4, 2, false, 0xb38c174ee7908434ull}, 4, false},
    {{"Stereo44kLinkedAt5", 44100, 4, 2, false, 0xcbcc7c6176e914fdull}, 5, false},
    {{"Stereo44kLinkedAt6", 44100, 4, 2, false, 0x71c265f070320555ull}, 6, false},
    {{"Stereo44kLinkedAt7", 44100, 4, 2, false, 0xd49f9ff988e62469ull}, 7, false},
    {{"Stereo44kLinkedAt8", 44100, 4, 2, false, 0xf190859bce183d91ull}, 8, false},
    {{"Stereo44kLinkedAt9", 44100, 4, 2, false, 0x7962763614a4a44aull}, 9, false},
    {{"FivePointOne96kLinkedAt6", 96000, 6, 6, false, 0xb74020f34690724eull}, 6, false},
    {{"SevenPointOne48kLinkedAt6", 48000, 7, 8, true, 0xb0e8515a57291cddull}, 6, false},
    {{"Stereo192kLinkedAt6", 192000, 4, 2, false, 0xd4f02422cd183bd5ull}, 6, false},
    {{"Stereo48kMadeAt4", 48000, 4, 2, false, 0x804bf52bfa8aa2bfull}, 4, true},
    {{"Stereo48kMadeAt5", 48000, 4, 2, false, 0x4f7eed0d4b40b3c1ull}, 5, true},
    {{"Stereo48kMadeAt6", 48000, 4, 2, false, 0x6e1c22e98223fe88ull}, 6, true},
    {{"Stereo48kMadeAt7", 48000, 4, 2, false, 0xf1499c7224fdc099ull}, 7, true},
    {{"Stereo48kMadeAt8", 48000, 4, 2, false, 0xc06767f5cabdade5ull}, 8, true},
    {{"Stereo48kMadeAt9", 48000, 4, 2, false, 0x6f6b02ad6ebad322ull}, 9, true},
    {{"Stereo44kMadeAt4", 44100, 4, 2, false, 0xb38c174ee7908434ull}, 4, true},
    {{"Stereo44kMadeAt5", 44100, 4, 2, false, 0xcbcc7c6176e914fdull}, 5, true},
    {{"Stereo44kMadeAt6", 44100, 4, 2, false, 0x71c265f070320555ull}, 6, true},
    {{"Stereo44kMadeAt7", 44100, 4, 2, false, 0xd49f9ff988e62469ull}, 7, true},
    {{"Stereo44kMadeAt8", 44100, 4, 2, false, 0xf190859bce183d91ull}, 8, true},
    {{"Stereo44kMadeAt9", 44100, 4, 2, false, 0x7962763614a4a44aull}, 9, true},
    {{"FivePointOne96kMadeAt6", 96000, 6, 6, false, 0xb74020f34690724eull}, 6, true},
    {{"SevenPointOne48kMadeAt6", 48000, 7, 8, true, 0xb0e8515a57291cddull}, 6, true},
    {{"Stereo192kMadeAt6", 192000, 4, 2, false, 0xd4f02422cd183bd5ull}, 6, true},
};

INSTANTIATE_TEST_SUITE_P(Starts, LateVoiceHashTest, ::testing::ValuesIn(kLateStarts), LateStartName);

// The same on a 44.1 kHz layout for voices at and above 48 kHz: there the 48 kHz class is the source of
// the 48 -> 44.1 kHz step, and no voice feeds it before they start. The plain voice runs at 44.1 kHz.
class LateFastVoiceHashTest : public LateStartHashTest {};

TEST_P(LateFastVoiceHashTest, FastRatesThatStartLateKeepTheirBits) {
  const LateStartCase& c = GetParam();
  const VoiceCase voices[] = {
      {2, 44100, 16, 0, 0, -1, -1},
      {2, 48000, 16, 0, c.start, -1, -1},
      {1, 96000, 16, 0, c.start + 2, -1, -1},
  };
  ExpectPinnedHash(voices);
}

constexpr LateStartCase kLateFastStarts[] = {
    {{"Stereo44kLinkedAt4", 44100, 4, 2, false, 0x78a3c9350baf69a5ull}, 4, false},
    {{"Stereo44kLinkedAt5", 44100, 4, 2, false, 0x542b1e992fa46c8full}, 5, false},
    {{"Stereo44kLinkedAt6", 44100, 4, 2, false, 0x3fcd8d1be4cff0e7ull}, 6, false},
    {{"Stereo44kLinkedAt7", 44100, 4, 2, false, 0x1574998cd69011c0ull}, 7, false},
    {{"Stereo44kLinkedAt8", 44100, 4, 2, false, 0xce36fecbc2b08a2dull}, 8, false},
    {{"Stereo44kLinkedAt9", 44100, 4, 2, false, 0x04f070c26eb69d3dull}, 9, false},
    {{"Stereo44kMadeAt4", 44100, 4, 2, false, 0x78a3c9350baf69a5ull}, 4, true},
    {{"Stereo44kMadeAt7", 44100, 4, 2, false, 0x1574998cd69011c0ull}, 7, true},
    {{"FivePointOne44kMadeAt6", 44100, 6, 6, false, 0x296ea1bc4e3185caull}, 6, true},
    {{"SevenPointOneCrossFeed44kLinkedAt5", 44100, 7, 8, true, 0x7351b7a36ce25598ull}, 5, false},
};

INSTANTIATE_TEST_SUITE_P(Starts, LateFastVoiceHashTest, ::testing::ValuesIn(kLateFastStarts), LateStartName);

// 3D voices that start late on the 44.1 kHz voice mix, which has been silent until then while the main
// mix linked to it.
class Late3DVoiceHashTest : public LateStartHashTest {};

TEST_P(Late3DVoiceHashTest, VoiceMixThatStartsLateKeepsItsBits) {
  const LateStartCase& c = GetParam();
  const VoiceCase voices[] = {
      {2, 48000, 16, 0, 0, -1, -1},
      {1, 48000, 16, 1, c.start, 150, -1},
      {1, 22050, 16, 1, c.start + 3, -1, -1},
  };
  ExpectPinnedHash(voices);
}

constexpr LateStartCase kLate3DStarts[] = {
    {{"Stereo48kLinkedAt4", 48000, 4, 2, false, 0x632e8d333e0e459bull}, 4, false},
    {{"Stereo48kLinkedAt7", 48000, 4, 2, false, 0x75c922e412fd2b80ull}, 7, false},
    {{"Stereo48kMadeAt5", 48000, 4, 2, false, 0x6f1f0b19f1bf9d0cull}, 5, true},
    {{"Stereo48kMadeAt9", 48000, 4, 2, false, 0x127a7c84b6c12c64ull}, 9, true},
    {{"Stereo44kMadeAt6", 44100, 4, 2, false, 0xf07504fe0f4d527bull}, 6, true},
    {{"FivePointOne96kMadeAt6", 96000, 6, 6, false, 0xe19bf493beb20335ull}, 6, true},
    {{"SevenPointOneCrossFeed48kLinkedAt5", 48000, 7, 8, true, 0x68cc718375826f60ull}, 5, false},
    {{"SevenPointOne48kMadeAt8", 48000, 7, 8, false, 0x68adc53b65d072bdull}, 8, true},
};

INSTANTIATE_TEST_SUITE_P(Starts, Late3DVoiceHashTest, ::testing::ValuesIn(kLate3DStarts), LateStartName);

}  // namespace
}  // namespace fxvoice
