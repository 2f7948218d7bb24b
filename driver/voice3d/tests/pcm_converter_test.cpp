/*
 * Drives CFxPcmConverter with short sources whose results can be worked out by hand. The usual
 * path is Prepare, which sets format, rates and buffer size, then a pull that reads frames from a
 * FakeSource, steps through them at a 16.16 fixed-point rate and writes samples in 16-bit units.
 * Frames read ahead stay in the converter for the next pull, so the fill level and the count of
 * frames read are tested too. FxBuildChannelMap and FxMixSendMono are called directly, without a
 * converter.
 */
#include "driver/voice3d/fx_pcm_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Plays a fixed block of interleaved frames, then silence (zero bytes); counts what it was asked for.
class FakeSource : public IFxPcmSource {
 public:
  FakeSource(std::vector<uint8_t> bytes, ULONG bytesPerFrame)
      : bytes_(std::move(bytes)), frameBytes_(bytesPerFrame) {}

  // position_ keeps moving past the end of the data, and from there the output is zero bytes. For
  // 8-bit samples that is not silence: byte 0 converts to -32768.
  void Read(void* buffer, ULONG frames) override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < static_cast<size_t>(frames) * frameBytes_; ++i) {
      out[i] = position_ < bytes_.size() ? bytes_[position_] : 0;
      ++position_;
    }
    framesRead += frames;
  }

  ULONG framesRead = 0;

 private:
  std::vector<uint8_t> bytes_;
  ULONG frameBytes_;
  size_t position_ = 0;
};

// Builds a 48 kHz format. A nonzero mask also switches the tag to WAVE_FORMAT_EXTENSIBLE; fields
// not set here, such as SubFormat and nAvgBytesPerSec, stay zero.
WAVEFORMATEXTENSIBLE Format(USHORT channels, USHORT bits, DWORD mask = 0) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = mask ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
  format.Format.nChannels = channels;
  format.Format.wBitsPerSample = bits;
  format.Format.nSamplesPerSec = 48000;
  format.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.dwChannelMask = mask;
  return format;
}

std::vector<uint8_t> Int16Bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Eight output lines filled with -999, so that a line the converter left alone can be told from
// one it silenced. The pointers refer to this object's own vectors, so a copy would still point
// into the original.
struct Lines {
  explicit Lines(ULONG count) {
    for (auto& line : storage) line.assign(count, -999.0f);
    for (int i = 0; i < 8; ++i) pointers[i] = storage[i].data();
  }
  std::vector<float> storage[8];
  float* pointers[8];
};

// A converter at unity step for a format, with room for `frames` held frames.
void Prepare(CFxPcmConverter& converter, const WAVEFORMATEXTENSIBLE& format, ULONG frames = 64) {
  // A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
  ASSERT_TRUE(converter.SetFormat(format, format.dwChannelMask != 0));
  converter.SetRates(48000, 48000, 192000);
  ASSERT_TRUE(converter.AllocateBuffer(frames));
}

TEST(PcmConverterTest, SampleFormsGiveSixteenBitUnits) {
  struct Case {
    USHORT bits;
    std::vector<uint8_t> sample;
    float expected;
  };
  // 8-bit samples are unsigned around 128: (255 - 128) × 256 = 32512. 24-bit values are divided by
  // 256, so 0x7FFFFF gives 32767.99609375, and 32-bit values by 65536, so 0x00010000 gives 1.0. A
  // float holds these results exactly, which is why plain equality works.
  const Case cases[] = {
      {8, {128}, 0.0f},
      {8, {255}, 32512.0f},
      {8, {0}, -32768.0f},
      {16, {0xFB, 0xFF}, -5.0f},
      {24, {0xFF, 0xFF, 0x7F}, 32767.99609375f},
      {24, {0x00, 0x00, 0x80}, -32768.0f},
      {32, {0x00, 0x00, 0x01, 0x00}, 1.0f},
      {32, {0x00, 0x00, 0x00, 0x80}, -32768.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << "-bit");
    CFxPcmConverter converter;
    Prepare(converter, Format(1, c.bits));
    FakeSource source(c.sample, c.bits / 8);
    Lines lines(1);
    converter.Pull(&source, lines.pointers, 1);
    EXPECT_EQ(lines.storage[0][0], c.expected);
  }
}

TEST(PcmConverterTest, StepFollowsRatesAndStaysClamped) {
  struct Case {
    ULONG stepBase, sourceRate, mixingRate, maxSourceRate, expected;
  };
  // In 16.16 form 0x10000 is one source frame per output frame. The third row's 192000 is cut to
  // 48000 and so gives the first row's step. In the last row 0x40000 is 4.0, the ratio of the
  // 192000 maximum to the 48000 mix.
  const Case cases[] = {
      {0x10000, 48000, 44100, 192000, 0x116A0},    // truncated at every stage, not the exact 0x116A2
      {0x10000, 48000, 48000, 192000, 0x10000},
      {0x10000, 192000, 44100, 48000, 0x116A0},    // never faster than the engine's maximum source rate
      {0x10000, 200000, 8000, 4000000, kFxMaxStep},  // at most ten source frames per output frame
      {0xFFFFFFFF, 48000, 48000, 192000, 0x40000},   // an unchecked frequency does not wrap past the clamp
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.stepBase << " " << std::dec << c.sourceRate << "->"
                                    << c.mixingRate);
    CFxPcmConverter converter;
    Prepare(converter, Format(1, 16));
    converter.SetRates(c.sourceRate, c.mixingRate, c.maxSourceRate);
    converter.SetStepBase(c.stepBase);
    FakeSource source({}, 2);
    Lines lines(1);
    converter.Pull(&source, lines.pointers, 1);
    EXPECT_EQ(converter.Step(), c.expected);
  }
}

TEST(PcmConverterTest, UnityPullReturnsHeldFramesAndKeepsFour) {
  std::vector<int16_t> ramp(300);
  // Neighbouring values differ by 7, so output shifted by a single frame fails the comparison.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 7 - 1000);
  CFxPcmConverter converter;
  Prepare(converter, Format(1, 16), 300);
  FakeSource source(Int16Bytes(ramp), 2);
  Lines lines(128);

  converter.Pull(&source, lines.pointers, 128);
  // The first pull reads four frames more than it puts out and keeps them. The second needs only
  // 128 new ones, 260 in all, and its first output is frame 128.
  EXPECT_EQ(source.framesRead, 132u);
  EXPECT_EQ(converter.Filled(), 4u);
  converter.Pull(&source, lines.pointers, 128);
  EXPECT_EQ(source.framesRead, 260u);
  for (ULONG i = 0; i < 128; ++i) ASSERT_EQ(lines.storage[0][i], ramp[128 + i]) << i;
}

TEST(PcmConverterTest, InterpolationRoundsByForm) {
  // Half step: every second output lies between two held frames. The direct forms truncate toward zero, the
  // mapped form floors.
  struct Case {
    USHORT channels;
    float expectedMidpoint;
  };
  // One channel takes a direct form, three without a mask the mapped one. The midpoint of -1 and
  // -2 is -1.5, which truncates to -1 and floors to -2.
  const Case cases[] = {{1, -1.0f}, {3, -2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    CFxPcmConverter converter;
    Prepare(converter, Format(c.channels, 16));
    converter.SetStepBase(0x8000);
    std::vector<int16_t> frames;
    for (int16_t value : {-1, -2}) frames.insert(frames.end(), c.channels, value);
    FakeSource source(Int16Bytes(frames), c.channels * 2);
    Lines lines(3);
    converter.Pull(&source, lines.pointers, 3);
    EXPECT_EQ(lines.storage[0][0], -1.0f);
    EXPECT_EQ(lines.storage[0][1], c.expectedMidpoint);
    EXPECT_EQ(lines.storage[0][2], -2.0f);
    // Three half steps advance the position by 1.5 frames, which leaves half a frame as the
    // fraction.
    EXPECT_EQ(converter.Fraction(), 0x8000u);
  }
}

TEST(PcmConverterTest, SourceChannelsLandOnNodeLines) {
  constexpr float kZero = 0.0f;
  // Zero and unwritten are different results: a line below the output count that has no source is
  // silenced, while lines from that count upward are not touched.
  constexpr float kUnwritten = -999.0f;
  struct Case {
    const char* name;
    USHORT channels;
    DWORD mask;
    bool direct;
    USHORT outputs;
    float lines[8];  // source channel c carries the value 100 × (c + 1)
  };
  const Case cases[] = {
      {"5.1 wave order", 6, 0, true, 6, {100, 200, 500, 600, 300, 400, kUnwritten, kUnwritten}},
      {"7 channels", 7, 0, true, 8, {100, 200, 500, 600, 300, 400, 700, 700}},
      {"7.1", 8, 0, true, 8, {100, 200, 700, 800, 300, 400, 500, 600}},
      {"quad", 4, 0x33, true, 4, {100, 200, 300, 400, kUnwritten, kUnwritten, kUnwritten, kUnwritten}},
      {"3 without mask", 3, 0, false, 6, {100, 200, kZero, kZero, 300, kZero, kUnwritten, kUnwritten}},
      {"5 without mask", 5, 0, false, 6, {100, 200, 400, 500, 300, kZero, kUnwritten, kUnwritten}},
      // Center, then a speaker the node has no line for: half level on both rear lines.
      {"stereo, odd mask", 2, 0x104, false, 6, {kZero, kZero, 100, 100, 100, kZero, kUnwritten, kUnwritten}},
      // Both side speakers share the rear lines with the backs; the later channel wins.
      {"quad, back and side", 4, 0x633, false, 6, {100, 200, 300, 400, kZero, kZero, kUnwritten, kUnwritten}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFxPcmConverter converter;
    Prepare(converter, Format(c.channels, 16, c.mask));
    EXPECT_EQ(converter.DirectLayout(), c.direct);
    EXPECT_EQ(converter.OutputChannels(), c.outputs);
    std::vector<int16_t> frame;
    for (int ch = 0; ch < c.channels; ++ch) frame.push_back(static_cast<int16_t>(100 * (ch + 1)));
    FakeSource source(Int16Bytes(frame), c.channels * 2);
    Lines lines(1);
    converter.Pull(&source, lines.pointers, 1);
    for (int line = 0; line < 8; ++line) EXPECT_EQ(lines.storage[line][0], c.lines[line]) << "line " << line;
  }
}

TEST(PcmConverterTest, ChannelVolumesFollowTheSamples) {
  struct Case {
    USHORT channels;
    DWORD mask;
    ULONG channel;
    ULONG lines;
  };
  const Case cases[] = {
      {6, 0, 2, 1u << 4},               // 5.1 center
      {6, 0, 4, 1u << 2},               // 5.1 back left
      {7, 0, 6, (1u << 6) | (1u << 7)},  // the seventh channel feeds both second-surround lines
      {8, 0, 4, 1u << 6},
      {2, 0x104, 1, (1u << 2) | (1u << 3)},
      {2, 0x3, 1, 1u << 1},
      {3, 0, 3, 0},                     // no such channel
  };
  for (const Case& c : cases) {
    CFxPcmConverter converter;
    ASSERT_TRUE(converter.SetFormat(Format(c.channels, 16, c.mask), c.mask != 0));
    EXPECT_EQ(converter.NodeLinesOf(c.channel), c.lines) << c.channels << " channel " << c.channel;
  }
}

TEST(PcmConverterTest, ChannelMapOfMasks) {
  struct Case {
    ULONG channels;
    DWORD mask;
    LONG map[6];
  };
  const Case cases[] = {
      {1, 0, {4, 1, 4, 5, 2, 3}},
      {3, 0, {0, 1, 4, 5, 2, 3}},
      {5, 0, {0, 1, 4, 2, 3, 3}},
      {3, 0x608, {5, 2, 3, 5, 2, 3}},
      {2, 0x40, {kFxRearPair, 1, 4, 5, 2, 3}},  // one bit for two channels: the second keeps its entry
  };
  for (const Case& c : cases) {
    LONG map[6];
    FxBuildChannelMap(c.channels, c.mask, c.mask != 0, map);
    EXPECT_EQ(std::vector<LONG>(map, map + 6), std::vector<LONG>(c.map, c.map + 6))
        << c.channels << " mask " << c.mask;
  }
}

TEST(PcmConverterTest, StereoPullGivesMeanLine) {
  for (USHORT bits : {8, 16, 24}) {
    SCOPED_TRACE(bits);
    CFxPcmConverter converter;
    Prepare(converter, Format(2, bits, 0x3));
    std::vector<uint8_t> frame;
    if (bits == 8) frame = {128 + 10, 128 - 4};                    // 2560, -1024
    if (bits == 16) frame = {0x00, 0x0A, 0x00, 0xFC};              // 2560, -1024
    if (bits == 24) frame = {0, 0x00, 0x0A, 0, 0x00, 0xFC};        // 2560, -1024
    // Two channels of bits / 8 bytes each make bits / 4 bytes per frame.
    FakeSource source(frame, bits / 4);
    float mono = 0, left = 0, right = 0;
    converter.PullStereo(&source, &mono, &left, &right, 1);
    EXPECT_EQ(left, 2560.0f);
    EXPECT_EQ(right, -1024.0f);
    EXPECT_EQ(mono, 768.0f);
  }
}

TEST(PcmConverterTest, SixteenBitMeanLineTruncates) {
  struct Case {
    USHORT bits;
    std::vector<uint8_t> frame;
    SHORT expected;
  };
  // The last row adds 32767 twice. The sum, 65534, does not fit a SHORT, so it has to be formed in
  // a wider type before it is halved.
  const Case cases[] = {
      {8, {0, 1}, -32640},                   // (0 + 256 - 65536) / 2
      {8, {255, 128}, 16256},
      {16, {0xFF, 0xFF, 0xFE, 0xFF}, -1},    // (-1 + -2) / 2 toward zero
      {16, {0xFF, 0x7F, 0xFF, 0x7F}, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    CFxPcmConverter converter;
    Prepare(converter, Format(2, c.bits));
    FakeSource source(c.frame, c.bits / 4);
    SHORT mono = 0;
    converter.PullStereoToMono16(&source, &mono, 1);
    EXPECT_EQ(mono, c.expected);
  }
}

TEST(PcmConverterTest, UnservableSourcesStaySilentAndUnread) {
  CFxPcmConverter wide;
  EXPECT_FALSE(wide.SetFormat(Format(9, 16), false));
  EXPECT_FALSE(wide.SetFormat(Format(2, 12), false));

  CFxPcmConverter eightBitQuad;
  // SetFormat accepts 8-bit quad, unlike the two formats above, so it is the pull that has to
  // cope: it writes zeros over the -999 marks and never calls the source.
  Prepare(eightBitQuad, Format(4, 8));
  FakeSource source({1, 2, 3, 4}, 4);
  Lines lines(2);
  eightBitQuad.Pull(&source, lines.pointers, 2);
  EXPECT_EQ(source.framesRead, 0u);
  for (int line = 0; line < 4; ++line) EXPECT_EQ(lines.storage[line], std::vector<float>(2, 0.0f));
}

TEST(PcmConverterTest, FastestStepNeverOverrunsTheBuffer) {
  // A buffer that cannot hold the pull's need: the converter serves what fits and silences the rest.
  CFxPcmConverter converter;
  // At ten source frames per output frame, 128 outputs would need about 1280 frames, while this
  // buffer holds 40.
  Prepare(converter, Format(2, 24), 40);
  converter.SetRates(200000, 8000, 4000000);
  converter.SetStepBase(0xFFFFFFFF);
  // 4000 bytes are 666 whole frames, well over three fills of 40, so the zero expected at
  // left[127] is the converter's own silence and not the end of the data.
  FakeSource source(std::vector<uint8_t>(4000, 0x11), 6);
  std::vector<float> mono(128), left(128), right(128);
  for (int pull = 0; pull < 3; ++pull) {
    converter.PullStereo(&source, mono.data(), left.data(), right.data(), 128);
    EXPECT_LE(converter.Filled(), 40u);
  }
  EXPECT_EQ(converter.Step(), kFxMaxStep);
  EXPECT_NE(left[0], 0.0f);
  EXPECT_EQ(left[127], 0.0f);
}

TEST(PcmConverterTest, SendMixdownByChannelCount) {
  // Powers of two give each choice of lines its own sum, so a wrong line in the mix shows in the
  // result.
  float values[8] = {1, 2, 4, 8, 16, 32, 64, 128};
  const float* lines[8];
  for (int i = 0; i < 8; ++i) lines[i] = &values[i];
  struct Case {
    ULONG channels;
    bool engineMixes8;
    float expected;
  };
  // For six channels the sum is (1 + 2 + 4 + 8 + 16) × 0.25 = 7.75; for eight it is (31 + 64 +
  // 128) × 0.25 = 55.75.
  const Case cases[] = {
      {4, false, 7.5f},                       // (1 + 2 + 4 + 8) × 0.5
      {6, false, 7.75f},                      // LFE left out, × 0.25
      {7, true, 23.75f},                      // line 6 joins
      {8, true, 55.75f},                      // lines 6 and 7 join
      {8, false, 7.75f},                      // a 6-channel engine mix leaves them out
      {3, false, -1.0f},                      // unchanged
  };
  for (const Case& c : cases) {
    float mono = -1.0f;
    FxMixSendMono(lines, c.channels, 1, c.engineMixes8, &mono);
    EXPECT_EQ(mono, c.expected) << c.channels;
  }
}

TEST(PcmConverterTest, SineKeepsItsLevelThroughRateChange) {
  // 22.05 kHz stereo into a 48 kHz mix: linear interpolation of a 1 kHz tone loses well under 0.1 dB.
  constexpr double kPi = 3.14159265358979323846;
  constexpr ULONG kSourceFrames = 22050;
  std::vector<int16_t> samples;
  for (ULONG i = 0; i < kSourceFrames; ++i) {
    const auto value = static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * kPi * 1000.0 * i / 22050.0)));
    samples.push_back(value);
    samples.push_back(value);
  }
  CFxPcmConverter converter;
  ASSERT_TRUE(converter.SetFormat(Format(2, 16), false));
  converter.SetRates(22050, 48000, 192000);
  // Room for ten source frames per output frame, the highest step, and 16 to spare.
  ASSERT_TRUE(converter.AllocateBuffer(10 * 128 + 16));
  FakeSource source(Int16Bytes(samples), 4);
  std::vector<float> mono(128), left(128), right(128);
  double power = 0;
  ULONG measured = 0;
  // 300 pulls of 128 frames at 22050 / 48000 use about 17640 source frames, so the tone of 22050
  // frames does not run out during the measurement.
  for (int pull = 0; pull < 300; ++pull) {
    converter.PullStereo(&source, mono.data(), left.data(), right.data(), 128);
    if (pull < 10) continue;
    for (float sample : left) power += static_cast<double>(sample) * sample;
    measured += 128;
  }
  // A sine of amplitude A has a mean square of A² / 2, so the root of twice the mean power gives
  // back A, which is set against the source's 16384.
  const double levelDb = 20 * std::log10(std::sqrt(2 * power / measured) / 16384.0);
  EXPECT_NEAR(levelDb, 0.0, 0.1);
}

}  // namespace
