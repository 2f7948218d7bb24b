// The sample-format converter: its chain per pair of rates, the formats it refuses, sample conversions,
// continuity across calls and output room, the coefficient tables against their masks, and allocation
// failure.
#include "driver/core/sample_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "driver/core/sample_converter_design.h"
#include "driver/core/sample_converter_tables.h"
#include "platform/dsp/filter_design.h"
#include "platform/kernel/pool.h"
#include "platform/testing/sine_fit.h"

namespace {

// Pool tag that every converter in these tests is created with; kRates below also gives the row
// and column order of the chains table, so the two must change together.
constexpr ULONG kTag = sim::PoolTagFromString("CAPT");
constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// Builds a packed PCM format, so the frame size follows directly from the arguments: 24-bit stereo
// gives 2 x 24 / 8 = 6 bytes. Valid bits equal the container size; tests that need another value
// change it afterwards.
WAVEFORMATEXTENSIBLE Format(ULONG rate, WORD bits, WORD channels = 2) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.nBlockAlign = WORD(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  f.Format.wBitsPerSample = bits;
  // 22 is the number of bytes WAVEFORMATEXTENSIBLE adds after the 18-byte WAVEFORMATEX, which the
  // extensible tag requires.
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  // 3 is front left plus front right, 4 is front centre.
  f.dwChannelMask = channels == 2 ? 3 : 4;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// Copies just the header part out of an extensible format, then changes the tag and sets cbSize to
// 0 so that the result no longer announces an extension.
WAVEFORMATEX Plain(ULONG rate, WORD bits, WORD channels = 2) {
  WAVEFORMATEX f = Format(rate, bits, channels).Format;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.cbSize = 0;
  return f;
}

// Samples (full scale +-1) as container bytes and back.
std::vector<BYTE> Encode(const std::vector<double>& samples, WORD bits) {
  std::vector<BYTE> bytes(samples.size() * bits / 8);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Full scale is 2^(bits - 1), so 0.5 becomes 16384 at 16 bits. +1.0 becomes 32768, one step
    // too many, and the clamp takes it to 32767; -1.0 fits as -32768.
    auto value = std::int64_t(std::llround(samples[i] * std::ldexp(1.0, bits - 1)));
    value = std::clamp<std::int64_t>(value, -(std::int64_t(1) << (bits - 1)),
                                     (std::int64_t(1) << (bits - 1)) - 1);
    // Stores the lowest byte first, as PCM containers expect. The cast to unsigned makes the shift
    // work on the two's complement pattern of negative values.
    for (int b = 0; b < bits / 8; ++b) bytes[i * bits / 8 + b] = BYTE(std::uint64_t(value) >> (8 * b));
  }
  return bytes;
}

// Reads one sample as a signed integer in the container's own scale. `index` counts samples, not
// frames, so callers with several channels multiply by the channel count themselves.
std::int32_t SampleAt(const std::vector<BYTE>& bytes, WORD bits, size_t index) {
  std::uint32_t value = 0;
  for (int b = 0; b < bits / 8; ++b) value |= std::uint32_t(bytes[index * bits / 8 + b]) << (8 * b);
  int shift = 32 - bits;
  // Moves the container's sign bit up to bit 31 and back down, which extends the sign: 24-bit FF
  // FF FF becomes 0xFFFFFF00 and then -1. For 32 bits the shift is 0.
  return std::int32_t(value << shift) >> shift;
}

// Takes one channel out of the interleaved stream and scales it to +-1, the inverse of Encode
// apart from rounding. The division is done in double and narrowed to float last.
std::vector<float> Channel(const std::vector<BYTE>& bytes, WORD bits, WORD channels, WORD channel) {
  std::vector<float> out(bytes.size() / (bits / 8) / channels);
  for (size_t f = 0; f < out.size(); ++f)
    out[f] = float(SampleAt(bytes, bits, f * channels + channel) / std::ldexp(1.0, bits - 1));
  return out;
}

// A tone on the left channel and the same tone at half the level on the right.
std::vector<double> StereoTone(ULONG rate, double hertz, double amplitude, ULONG frames) {
  std::vector<double> s(2 * size_t(frames));
  for (ULONG n = 0; n < frames; ++n) {
    double v = amplitude * std::sin(2.0 * std::numbers::pi * hertz * n / rate);
    s[2 * n] = v;
    s[2 * n + 1] = v / 2;
  }
  return s;
}

// Ties each converter to DestroyFormatConverter, the counterpart of CreateFormatConverter, so that
// it is released even when an ASSERT_ leaves the test early.
struct ConverterDeleter {
  void operator()(CFormatConverter* c) const { DestroyFormatConverter(c); }
};
using Converter = std::unique_ptr<CFormatConverter, ConverterDeleter>;

// Creates a converter and sets its formats, input first. The checks are EXPECT_ because ASSERT_
// returns without a value and does not compile in a function that returns one.
Converter Make(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out) {
  Converter c(CreateFormatConverter(kTag));
  EXPECT_TRUE(c && c->IsReady());
  EXPECT_TRUE(c->SetFormats(&in.Format, &out.Format));
  return c;
}

// Feeds `input` in pieces of `pieceFrames`, each with output room for `roomFrames`, until all is consumed.
std::vector<BYTE> ConvertInPieces(CFormatConverter& c, const std::vector<BYTE>& input, ULONG pieceFrames,
                                  ULONG roomFrames) {
  const ULONG inAlign = c.InputFormat().Format.nBlockAlign, outAlign = c.OutputFormat().Format.nBlockAlign;
  const ULONG total = ULONG(input.size() / inAlign);
  std::vector<BYTE> out;
  std::vector<BYTE> room(size_t(roomFrames) * outAlign);
  // Convert takes the two counts as frames offered and room available and returns them as frames
  // consumed and written. `done` moves by the consumed count, so frames left over are offered
  // again. The loop ends with the input, so output still held inside the converter at that point
  // is not collected.
  for (ULONG done = 0; done < total;) {
    ULONG in = std::min(pieceFrames, total - done), written = roomFrames;
    c.Convert(input.data() + size_t(done) * inAlign, &in, room.data(), &written);
    out.insert(out.end(), room.begin(), room.begin() + size_t(written) * outAlign);
    // Consuming nothing is fine while output is still being written, as that empties the surplus.
    // When both counts are 0 the same call would repeat forever, so the loop records a failure and
    // leaves.
    if (in == 0 && written == 0) ADD_FAILURE() << "no progress at frame " << done;
    if (in == 0 && written == 0) break;
    done += in;
  }
  return out;
}

// Turns a stage into the short text used in the chains table: the factor or P for the family
// ratio, then u or d for the direction. An absent stage gives an empty string, which is what the
// table holds for equal rates.
std::string Describe(ChainStage stage) {
  switch (stage.kind) {
    case ResampleKind::kNone: return "";
    case ResampleKind::kPass: return "pass";
    case ResampleKind::kHalf: return stage.up ? "2u" : "2d";
    case ResampleKind::kQuarter: return stage.up ? "4u" : "4d";
    case ResampleKind::kFamily: return stage.up ? "Pu" : "Pd";
  }
  return "?";
}

// Every pair of rates: its chain, and a tone through it arrives at the output rate at its level, clean and
// with the frame count of the rate ratio.
TEST(FormatConverter, ChainsFollowTheRatesAndCarryATone) {
  // Rows are input rates and columns output rates, in kRates order. Halving and quartering come
  // before the family stage, doubling and quadrupling after it. Row 0, column 5 is 44100 x 160/147
  // = 48000, then x 4 = 192000; row 2, column 1 is 88200 / 2 = 44100, then up to 48000.
  const char* chains[6][6] = {
      {"", "Pu", "2u", "Pu 2u", "4u", "Pu 4u"}, {"Pd", "", "Pd 2u", "2u", "Pd 4u", "4u"},
      {"2d", "2d Pu", "", "Pu", "2u", "Pu 2u"}, {"2d Pd", "2d", "Pd", "", "Pd 2u", "2u"},
      {"4d", "4d Pu", "2d", "2d Pu", "", "Pu"}, {"4d Pd", "4d", "2d Pd", "2d", "Pd", ""},
  };
  for (int i = 0; i < 6; ++i) {
    for (int o = 0; o < 6; ++o) {
      const ULONG inRate = kRates[i], outRate = kRates[o];
      SCOPED_TRACE(std::to_string(inRate) + " -> " + std::to_string(outRate));
      Converter c = Make(Format(inRate, 24), Format(outRate, 32));
      // Stage 0 is a pass stage for every pair, so the rate change is described by stages 1 and 2.
      // Stage 2 is added only when present, otherwise the text would end in a space and miss its
      // table entry.
      std::string chain = Describe(c->StageAt(1));
      if (c->StageAt(2).kind != ResampleKind::kNone) chain += " " + Describe(c->StageAt(2));
      EXPECT_EQ(c->StageAt(0).kind, ResampleKind::kPass);
      EXPECT_EQ(chain, chains[i][o]);

      // One second of tone in pieces of about 2 ms: 88 frames at 44100, 384 at 192000. Even the
      // largest growth, 88 frames to about 383, stays far below the room of 4000, so room does not
      // limit the output here.
      auto out = ConvertInPieces(*c, Encode(StereoTone(inRate, 1000.0, 0.5, inRate), 24), inRate / 500, 4000);
      // The output is 32-bit stereo, 8 bytes per frame. One second went in, so the count should be
      // near outRate, with 1 % allowed: 480 frames at 48000.
      const double frames = double(out.size() / 8);
      EXPECT_NEAR(frames, double(outRate), outRate / 100.0);  // less the filters' delay
      for (WORD channel : {0, 1}) {
        auto fit = sim::testing::FitSine(Channel(out, 32, 2, channel), outRate / 20, 1000.0 / outRate);
        // The right channel carries half the level, hence 0.25 against 0.5. A limit of 0.1 dB is
        // about 1.2 % of amplitude.
        EXPECT_NEAR(20 * std::log10(fit.amplitude / (channel ? 0.25 : 0.5)), 0.0, 0.1)
            << "channel " << channel;
        EXPECT_LT(fit.thdPlusNoiseDb, -55.0) << "channel " << channel;
      }
    }
  }
}

// The capture path's round trip to 48 kHz 16-bit and back from a 44.1 kHz 24-bit card.
TEST(FormatConverter, RoundTripThrough48kHzKeepsA1kHzSineAbove80dB) {
  const WAVEFORMATEXTENSIBLE hardware = Format(44100, 24), processing = Format(48000, 16);
  Converter in = Make(hardware, processing), out = Make(processing, hardware);
  auto mid = ConvertInPieces(*in, Encode(StereoTone(44100, 1000.0, 0.5, 2 * 44100), 24), 88, 96);
  // On the way back 96 frames make 96 x 147/160 = 88.2 frames on average, but each call has room
  // for 88. The surplus therefore has to be carried between calls, and any frame lost or repeated
  // would show as distortion in the fit.
  auto back = ConvertInPieces(*out, mid, 96, 88);
  for (WORD channel : {0, 1}) {
    auto fit = sim::testing::FitSine(Channel(back, 24, 2, channel), 4410, 1000.0 / 44100);
    EXPECT_NEAR(fit.amplitude, channel ? 0.25 : 0.5, 0.005);
    // The right channel is 6 dB quieter while the 16-bit rounding error stays the same size, so
    // its limit is 6 dB looser.
    EXPECT_LT(fit.thdPlusNoiseDb, channel ? -74.0 : -80.0) << "channel " << channel;  // 16 bits in between
  }
}

// Since 44100 : 48000 is 147 : 160, one whole block of input must give one whole block of output.
// All 50 blocks go through the same converter, so a drift in its phase would change a later count.
TEST(FormatConverter, FamilyStageGivesExactly160FramesPer147) {
  struct Case {
    ULONG inRate, outRate, inFrames, outFrames;
  } cases[] = {{44100, 48000, 147, 160}, {48000, 44100, 160, 147}};
  for (const Case& k : cases) {
    Converter c = Make(Format(k.inRate, 16), Format(k.outRate, 16));
    auto input = Encode(StereoTone(k.inRate, 440.0, 0.3, 50 * k.inFrames), 16);
    // Room for 1024 frames of 4 bytes, well above the 160 expected, so the count comes from the
    // converter and not from the buffer.
    std::vector<BYTE> room(4 * 1024);
    for (ULONG piece = 0; piece < 50; ++piece) {
      ULONG in = k.inFrames, out = 1024;
      c->Convert(input.data() + size_t(piece) * k.inFrames * 4, &in, room.data(), &out);
      EXPECT_EQ(in, k.inFrames);
      // The first block is exempt because the filters are still filling and may give fewer frames.
      if (piece > 0) {
        EXPECT_EQ(out, k.outFrames) << k.inRate << " piece " << piece;
      }
    }
  }
}

// However the input is cut and however little room each call has, the output is the same stream: nothing
// lost, nothing repeated, no phase step (the surplus waits in the last stage for the next call).
TEST(FormatConverter, PiecesAndShortRoomGiveTheSameStream) {
  // The rows cover a family stage, a quarter stage down, a half stage up and a change of container
  // alone.
  struct Case {
    ULONG inRate, outRate;
    WORD inBits, outBits;
  } cases[] = {
      {44100, 48000, 24, 16}, {192000, 48000, 32, 16}, {48000, 96000, 16, 24}, {48000, 48000, 24, 16}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.inRate) + " -> " + std::to_string(k.outRate));
    auto input = Encode(StereoTone(k.inRate, 997.0, 0.7, k.inRate / 4), k.inBits);
    Converter whole = Make(Format(k.inRate, k.inBits), Format(k.outRate, k.outBits));
    Converter pieces = Make(Format(k.inRate, k.inBits), Format(k.outRate, k.outBits));
    Converter shortRoom = Make(Format(k.inRate, k.inBits), Format(k.outRate, k.outBits));
    // The piece size exceeds the quarter second of input, so the reference is offered everything
    // at once with ample room.
    auto reference = ConvertInPieces(*whole, input, k.inRate, 4 * k.outRate);
    // 37 shares no factor with 147 or 160, so the cuts fall at changing places within the family
    // stage's block.
    auto cut = ConvertInPieces(*pieces, input, 37, 4 * k.outRate);
    // Room for 7 frames is far below what a 2 ms piece yields, 96 frames at 48000, so most of the
    // output has to wait for later calls.
    auto squeezed = ConvertInPieces(*shortRoom, input, k.inRate / 500, 7);
    ASSERT_GT(reference.size(), 0u);
    // The squeezed run ends when its input is consumed, with output possibly still waiting, so it
    // may be shorter than the reference. It is compared as a prefix, and this length check keeps a
    // nearly empty result from passing.
    ASSERT_GE(squeezed.size(), reference.size() / 4);
    EXPECT_EQ(cut, reference);
    EXPECT_TRUE(std::equal(squeezed.begin(), squeezed.end(), reference.begin()));
  }
}

// The first run leaves filter history behind in both stages of the 2d Pd chain. After Reset the
// output must match a fresh converter's in length and in every byte.
TEST(FormatConverter, ResetStartsAfresh) {
  auto input = Encode(StereoTone(96000, 1000.0, 0.5, 9600), 24);
  Converter used = Make(Format(96000, 24), Format(44100, 16));
  Converter fresh = Make(Format(96000, 24), Format(44100, 16));
  ConvertInPieces(*used, input, 960, 4096);
  used->Reset();
  EXPECT_EQ(ConvertInPieces(*used, input, 960, 4096), ConvertInPieces(*fresh, input, 960, 4096));
}

TEST(FormatConverter, TakesOnlyPairsItCanConvert) {
  // Takes the format by value, changes the copy and returns it, so each case differs from a good
  // format in one respect.
  auto bad = [](WAVEFORMATEXTENSIBLE f, auto change) {
    change(f);
    return f;
  };
  const WAVEFORMATEXTENSIBLE s48 = Format(48000, 16);
  // Data1 is the first field of the subtype GUID: 1 for PCM, 3 for IEEE float.
  const WAVEFORMATEXTENSIBLE floatFormat = bad(Format(48000, 32), [](auto& f) { f.SubFormat.Data1 = 3; });
  // A 16-bit stereo frame has 4 bytes, so 8 contradicts the other fields.
  const WAVEFORMATEXTENSIBLE badAlign = bad(Format(96000, 16), [](auto& f) { f.Format.nBlockAlign = 8; });
  const WAVEFORMATEXTENSIBLE shortExtensible = bad(Format(96000, 16), [](auto& f) { f.Format.cbSize = 0; });
  // `takes` is the answer expected both from the free function and from SetFormats. In the row
  // with equal byte rates, 96000 x 4 and 48000 x 8 are both 384000, yet the pair needs converting
  // and is accepted.
  struct Case {
    const char* name;
    WAVEFORMATEXTENSIBLE in, out;
    bool takes;
  } cases[] = {
      {"equal formats", s48, s48, false},
      {"equal but for valid bits",
       bad(Format(48000, 32), [](auto& f) { f.Samples.wValidBitsPerSample = 24; }), Format(48000, 32), false},
      {"four channels", Format(48000, 16, 4), Format(96000, 16, 4), false},
      {"32 kHz", Format(32000, 16), s48, false},
      {"16 kHz stream", s48, Format(16000, 16), false},
      {"mono to stereo", Format(48000, 16, 1), Format(48000, 24), false},
      {"8-bit", Format(96000, 8), s48, false},
      {"float", floatFormat, s48, false},
      {"block align beyond the frame", badAlign, s48, false},
      {"extensible without its extension", shortExtensible, s48, false},
      {"equal byte rates, different rates", Format(96000, 16), Format(48000, 32), true},
      {"container only", Format(48000, 24), s48, true},
      {"mono", Format(44100, 16, 1), Format(192000, 32, 1), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(FormatConverterTakes(&k.in.Format, &k.out.Format), k.takes);
    Converter c(CreateFormatConverter(kTag));
    const WAVEFORMATEXTENSIBLE s44 = Format(44100, 16);
    // Sets a working conversion first, so that a refused SetFormats can be seen to leave it
    // untouched.
    ASSERT_TRUE(c->SetFormats(&s48.Format, &s44.Format));
    EXPECT_EQ(c->SetFormats(&k.in.Format, &k.out.Format), k.takes);
    if (!k.takes) {  // the earlier conversion stays
      EXPECT_EQ(c->InputFormat().Format.nSamplesPerSec, 48000u);
      EXPECT_EQ(c->OutputFormat().Format.nSamplesPerSec, 44100u);
      EXPECT_EQ(Describe(c->StageAt(1)), "Pd");
    }
  }

  // Plain headers are taken too, and only their 18 bytes are read.
  const WAVEFORMATEX plainIn = Plain(96000, 16), plainOut = Plain(48000, 32);
  Converter c(CreateFormatConverter(kTag));
  EXPECT_TRUE(c->SetFormats(&plainIn, &plainOut));
  EXPECT_EQ(Describe(c->StageAt(1)), "2d");
}

// Equal byte rates do not make equal data; valid bits inside the same container do not change it.
TEST(FormatConverter, NeedForConversionComparesTheData) {
  // Needing a conversion is a separate question from being able to do it: the 8-bit row needs one,
  // although FormatConverterTakes refuses that same pair. Its byte rates are equal too, 96000 x 2
  // = 48000 x 4.
  struct Case {
    WAVEFORMATEXTENSIBLE a, b;
    bool needed;
  } cases[] = {
      {Format(96000, 16), Format(48000, 32), true},
      {Format(96000, 8), Format(48000, 16), true},
      {Format(48000, 16), Format(48000, 16, 1), true},
      {Format(48000, 24), Format(48000, 24), false},
      {Format(48000, 32),
       [] {
         auto f = Format(48000, 32);
         f.Samples.wValidBitsPerSample = 24;
         return f;
       }(),
       false},
  };
  for (const Case& k : cases) EXPECT_EQ(FormatsNeedConversion(&k.a.Format, &k.b.Format), k.needed);
}

// A converter without a conversion returns at once with nothing consumed, so a caller's loop can stop
// instead of spinning at dispatch level.
TEST(FormatConverter, WithoutAConversionConsumesNothing) {
  Converter c(CreateFormatConverter(kTag));
  const WAVEFORMATEXTENSIBLE stream = Format(16000, 16), hardware = Format(48000, 16);
  // The 16 kHz side is refused, which leaves the converter ready but not set up.
  EXPECT_FALSE(c->SetFormats(&hardware.Format, &stream.Format));
  EXPECT_FALSE(c->IsSetUp());
  std::vector<BYTE> in(4 * 480), out(4 * 480);
  ULONG inFrames = 480, outFrames = 480;
  // The call still reports success, so a caller must look at the two counts, both set to 0, to see
  // that nothing moved.
  EXPECT_TRUE(c->Convert(in.data(), &inFrames, out.data(), &outFrames));
  EXPECT_EQ(inFrames, 0u);
  EXPECT_EQ(outFrames, 0u);
}

// Integer to float to integer at one rate: 16 and 32 bits round toward zero, 24 bits to nearest, and
// everything saturates.
TEST(FormatConverter, ContainersScaleRoundAndSaturate) {
  // Values are in each container's own scale. From 32 to 24 bits, 384 / 256 = 1.5 gives 2 and 383
  // / 256 = 1.496 gives 1, while 2147483647 / 256 would round up to 8388608 and is held at
  // 8388607. From 32 to 16 bits, -65537 / 65536 is just below -1 and gives -1, where rounding down
  // would give -2.
  struct Case {
    WORD inBits, outBits;
    std::int32_t in, out;
  } cases[] = {
      {24, 16, 383, 1},
      {24, 16, -383, -1},
      {24, 16, -8388608, -32768},
      {16, 24, -12345, -3160320},
      {16, 32, 32767, 2147418112},
      {32, 16, -65537, -1},
      {32, 24, 384, 2},
      {32, 24, 383, 1},
      {32, 24, 2147483647, 8388607},
  };
  for (const Case& k : cases) {
    // With one channel and one rate a frame is a single sample and no filter delays it, so one
    // frame in must give one frame out at once.
    Converter c = Make(Format(48000, k.inBits, 1), Format(48000, k.outBits, 1));
    std::vector<BYTE> in(k.inBits / 8);
    for (int b = 0; b < k.inBits / 8; ++b) in[b] = BYTE(std::uint32_t(k.in) >> (8 * b));
    std::vector<BYTE> out(k.outBits / 8);
    ULONG inFrames = 1, outFrames = 1;
    c->Convert(in.data(), &inFrames, out.data(), &outFrames);
    ASSERT_EQ(outFrames, 1u);
    EXPECT_EQ(SampleAt(out, k.outBits, 0), k.out) << k.inBits << " -> " << k.outBits << ": " << k.in;
  }

  // A full-scale square overshoots in the filters; the output clips where the same square at half the
  // level, doubled, goes beyond full scale, instead of wrapping.
  auto squareThrough = [](double level) {
    Converter c = Make(Format(44100, 16, 1), Format(48000, 16, 1));
    std::vector<double> square(4410);
    // The sign changes every 50 samples, a period of 100, which is 441 Hz at 44100.
    for (size_t n = 0; n < square.size(); ++n) square[n] = (n / 50) % 2 ? -level : level;
    return ConvertInPieces(*c, Encode(square, 16), 441, 4800);
  };
  auto full = squareThrough(1.0), half = squareThrough(0.5);
  ASSERT_EQ(full.size(), half.size());
  int clipped = 0;
  for (size_t n = 0; n < full.size() / 2; ++n) {
    // The half-level run has headroom for the overshoot, so doubling it shows what full scale
    // would have reached: 17000 becomes 34000 and is expected to clip at 32767.
    std::int32_t expected = std::clamp(2 * SampleAt(half, 16, n), -32768, 32767);
    // The tolerance covers truncation, which doubling enlarges on the half-level side, and the
    // encoding: +1.0 is stored as 32767, but 0.5 as 16384, whose double is 32768.
    EXPECT_NEAR(SampleAt(full, 16, n), expected, 3) << "at " << n;
    clipped += expected == 32767 || expected == -32768;
  }
  // Without at least one clipped sample the comparison would say nothing about saturation.
  EXPECT_GT(clipped, 0);
}

// A gain of 0.5 gives -6.02 dB. A gain of 0 gives minus infinity, which the maximum in WorstDb
// passes over.
double Db(double gain) { return 20.0 * std::log10(gain); }

std::vector<double> Taps(const float* taps, int count) { return std::vector<double>(taps, taps + count); }

// The two polyphase tables as their prototypes (phase p, tap k at p + phases x k).
template <int Phases, int TapsPerPhase>
std::vector<double> Prototype(const float (&rows)[Phases][TapsPerPhase]) {
  std::vector<double> h(Phases * TapsPerPhase);
  // Interleaves the rows: with 4 phases, tap 1 of phase 3 lands at 3 + 4 x 1 = 7. Each row sums to
  // 1, so dividing by the phase count brings the whole prototype to a gain of 1 at 0 Hz.
  for (int p = 0; p < Phases; ++p)
    for (int k = 0; k < TapsPerPhase; ++k) h[p + Phases * k] = rows[p][k] / double(Phases);
  return h;
}

// Finds the highest gain in a band, in steps of 1/2000 of its width. It reveals a peak but not a
// dip, so a passband needs a separate check from below. With the default rate, frequencies are in
// cycles per sample.
double WorstDb(const std::vector<double>& h, double from, double to, double rate = 1.0) {
  double worst = -400.0;
  for (double f = from; f <= to; f += (to - from) / 2000.0)
    worst = std::max(worst, Db(dsp::FirMagnitude(h.data(), h.size(), f / rate)));
  return worst;
}

// Compares bits rather than values, so even 0.0 against -0.0 fails. Any change to the design must
// therefore come with a matching change to the carried tables.
TEST(ConverterTables, CarryTheDesignsBitsExactly) {
  const ConverterTables designed = DesignConverterTables();
  const ConverterTables& carried = GetConverterTables();
  EXPECT_EQ(std::memcmp(&designed, &carried, sizeof designed), 0);
}

TEST(ConverterTables, MeetTheirMasks) {
  const ConverterTables& t = GetConverterTables();
  struct Step {
    const char* name;
    std::vector<double> taps;
    // With 0.5 the edges of the 4x filter land on the same frequencies: 0.25 of 96000 and 0.125 of
    // 192000 are both 24000 Hz, half the lower rate.
    double scale;  // band edges relative to the 2x stage
  } steps[] = {{"2x", Taps(t.halfRate, kHalfRateTaps), 1.0},
               {"4x", Taps(t.quarterRate, kQuarterRateTaps), 0.5}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    double sum = 0.0;
    for (size_t i = 0; i < s.taps.size(); ++i) {
      sum += s.taps[i];
      // Equal taps from both ends give linear phase, so every frequency is delayed by the same
      // time.
      EXPECT_EQ(s.taps[i], s.taps[s.taps.size() - 1 - i]) << "tap " << i;
    }
    // The gain at 0 Hz is 1.001, or about 0.009 dB, which lies well inside the passband limit of
    // 0.1 dB below.
    EXPECT_NEAR(sum, 1.001, 1e-5);
    EXPECT_NEAR(Db(dsp::FirMagnitude(s.taps.data(), s.taps.size(), 0.25 * s.scale)), -3.0, 0.05);
    for (double f = 0.0; f <= 0.233 * s.scale; f += 0.001 * s.scale)
      EXPECT_NEAR(Db(dsp::FirMagnitude(s.taps.data(), s.taps.size(), f)), 0.0, 0.1) << "at " << f;
    EXPECT_LT(WorstDb(s.taps, 0.28 * s.scale, 0.5), -60.0);
  }

  // Each phase must pass a constant input at the same level, otherwise the output would be
  // modulated as the phases take turns.
  for (int p = 0; p < kUpPhases; ++p) {
    double sum = 0.0;
    for (float tap : t.up[p]) sum += tap;
    EXPECT_NEAR(sum, 1.0, 1e-5) << "up phase " << p;
  }
  // Up phase 0 has a single tap of 1, so it copies an input sample unchanged.
  for (int k = 0; k < kUpPhaseTaps; ++k) EXPECT_EQ(t.up[0][k], k == 10 ? 1.0f : 0.0f);
  for (int p = 0; p < kDownPhases; ++p) {
    double sum = 0.0;
    for (float tap : t.down[p]) sum += tap;
    EXPECT_NEAR(sum, 1.0, 1e-5) << "down phase " << p;
  }

  // The common rate of both prototypes: 44100 x 160 = 48000 x 147 = 7056000.
  constexpr double kPrototypeRate = 7056000.0;
  auto up = Prototype(t.up), down = Prototype(t.down);
  auto at = [&](const std::vector<double>& h, double hertz) {
    return Db(dsp::FirMagnitude(h.data(), h.size(), hertz / kPrototypeRate));
  };
  EXPECT_NEAR(at(up, 22050.0), -6.02, 0.1);
  // The stopband is scanned in two parts for resolution: 85 Hz steps up to 200 kHz, and about 1.7
  // kHz steps above.
  EXPECT_LT(WorstDb(up, 30000.0, 200000.0, kPrototypeRate), -100.0);
  EXPECT_LT(WorstDb(up, 200000.0, kPrototypeRate / 2, kPrototypeRate), -100.0);
  EXPECT_NEAR(WorstDb(down, 0.0, 16000.0, kPrototypeRate), 0.0, 0.1);
  // WorstDb has just bounded the peak up to 16 kHz; this bounds the droop at the band edge.
  EXPECT_GT(at(down, 16000.0), -0.1);
  EXPECT_NEAR(at(down, 20000.0), -3.5, 0.1);
  // At 22050 Hz, half the lower rate, the down filter is already at -11 dB where the up filter is
  // at -6.02, at the cost of the -3.5 dB at 20 kHz.
  EXPECT_NEAR(at(down, 22050.0), -11.0, 0.2);
  EXPECT_LT(WorstDb(down, 30000.0, 200000.0, kPrototypeRate), -100.0);
  EXPECT_LT(WorstDb(down, 200000.0, kPrototypeRate / 2, kPrototypeRate), -100.0);
}

// Every allocation of the converter can fail: the object then is not ready, refuses formats and frees all.
TEST(FormatConverter, AllocationFailureLeavesItNotReady) {
  const size_t before = sim::PoolLiveTotal();
  // Fails the first allocation, then the second and so on, until a creation succeeds because n has
  // passed the last one. That ends the loop, so no count has to be kept here.
  for (unsigned n = 1;; ++n) {
    sim::PoolFailNthAllocation(n);
    CFormatConverter* c = CreateFormatConverter(kTag);
    // Ends the injection right after creation, so the refusals below come from the converter's
    // state and not from further failed allocations.
    sim::PoolResetInjection();
    if (c && c->IsReady()) {  // past the last allocation
      // Success at n above 8 means at least 8 allocations were each made to fail, so the loop did
      // not end early.
      EXPECT_GT(n, 8u);
      DestroyFormatConverter(c);
      break;
    }
    if (c) {
      const WAVEFORMATEXTENSIBLE in = Format(48000, 16), out = Format(44100, 16);
      EXPECT_FALSE(c->SetFormats(&in.Format, &out.Format));
      c->Reset();
    } else {
      // A null result is accepted only when the first allocation failed; every later failure must
      // still return an object that can be destroyed.
      EXPECT_EQ(n, 1u);
    }
    DestroyFormatConverter(c);
    EXPECT_EQ(sim::PoolLiveTotal(), before) << "failing allocation " << n;
  }
  EXPECT_EQ(sim::PoolLiveCount(sim::PoolTagFromString("SRCX")), 0u);
  EXPECT_EQ(sim::PoolLiveCount(sim::PoolTagFromString("DSPS")), 0u);
}

}  // namespace
