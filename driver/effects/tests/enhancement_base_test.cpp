/*
 * Checks the block handling, rate conversion, band split and delays of CFxSfxProcessor through a
 * pass-through subclass, so whatever differs between input and output comes from the base. Each
 * row of the config table gives a format and test tones; the parameterised tests build a processor
 * from it, push planar audio through in periods unrelated to the block size and compare gain,
 * phase or exact samples with the input. Two further tests cover bit-exact output at equal rates
 * and formats the processor refuses. Processors live in the test bodies, so they are freed before
 * the fixtures' TearDown looks for leaked pool blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/effects/tests/effects_test_support.h"
#include "driver/effects/tests/pass_through_processor.h"

namespace {

using fxtest::PassThroughProcessor;
using Format = fxtest::PassThroughFormat;

constexpr float kFullScale = PassThroughProcessor::kFullScale;
constexpr float kOffset = 3.2768e-6f;  // full scale × 1e-10

// Planar multichannel audio and the pointer arrays that the processing entry takes.
struct Audio {
  // The samples start at zero, so a freshly made Audio doubles as the silent input of several
  // tests.
  Audio(LONG channels, size_t frames) : data(size_t(channels), std::vector<float>(frames)) {}
  // The pointers reach into `data` and hold only while its channels are not resized.
  std::vector<float*> At(size_t frame) {
    std::vector<float*> pointers;
    for (auto& channel : data) pointers.push_back(channel.data() + frame);
    return pointers;
  }
  // Reads channel 0, so there must be at least one channel, and all are taken to be equally long.
  size_t Frames() const { return data[0].size(); }
  std::vector<std::vector<float>> data;
};

// Runs the whole input through in periods of `period` frames, in place, and returns the result.
Audio RunInPlace(CFxSfxProcessor& processor, Audio audio, size_t period) {
  // `audio` is the function's own copy: callers can feed the same input to several processors and
  // still compare against it afterwards.
  const LONG channels = LONG(audio.data.size());
  for (size_t done = 0; done < audio.Frames(); done += period) {
    // The last period may be short: 1000 frames in periods of 128 make seven full calls and one of
    // 104.
    const LONG n = LONG(std::min(period, audio.Frames() - done));
    std::vector<float*> p = audio.At(done);
    processor.Process(p.data(), channels, p.data(), channels, n);
  }
  return audio;
}

struct ToneCase {
  double frequency;
  bool passes;  // within 0.1 dB and on time; else below -60 dB
};

// One row of the table: the format to build and the tones to send through it.
struct Config {
  const char* name;
  Format format;
  std::vector<ToneCase> tones;
};

// gtest finds this by argument-dependent lookup and prints the row's name in failures instead of
// the raw bytes of the struct.
void PrintTo(const Config& config, std::ostream* os) { *os << config.name; }

// Frames between a sample going in and coming out: one block, the conversion filters (64 each at the
// higher rate) and the subclass's delay at the processing rate.
double Latency(const CFxSfxProcessor& p, const Format& f) {
  // Counted in stream frames, so the processing-rate delay is scaled by the ratio. 96 to 48 kHz
  // with blocks of 256 and delay 40 gives 512 + 128 + 2 × 40 = 720; 12 to 48 kHz with delay 12
  // gives 64 + (128 + 12) / 4 = 99.
  if (p.Mode() > 0) return p.BlockFrames() + 128 + p.Ratio() * f.processDelay;
  if (p.Mode() < 0) return p.BlockFrames() + (128.0 + f.processDelay) / p.Ratio();
  return p.BlockFrames() + f.processDelay;
}

// Format fields run stream rate, processing rate, band split, process delay, inputs, outputs. A
// tone above half the processing rate survives only with the band split: 40 kHz on a 96 kHz stream
// passes in "down2_band_split" and is removed in "down2", where 48 kHz processing carries nothing
// above 24 kHz.
const Config kConfigs[] = {
    {"equal_48k", {48000, 48000}, {{1000, true}, {20000, true}}},
    {"equal_44k_with_delay", {44100, 44100, false, 37}, {{1000, true}}},
    {"down2_band_split", {96000, 48000, true}, {{1000, true}, {40000, true}}},
    {"down2_band_split_with_delay", {96000, 48000, true, 40}, {{1000, true}, {40000, true}}},
    {"down2", {96000, 48000}, {{1000, true}, {40000, false}}},
    {"down3_band_split_with_delay", {144000, 48000, true, 8}, {{1000, true}, {60000, true}}},
    {"down4_band_split_8ch", {192000, 48000, true, 0, 8, 8}, {{1000, true}, {80000, true}}},
    {"down4_with_delay", {192000, 48000, false, 16}, {{1000, true}, {80000, false}}},
    {"up2", {24000, 48000}, {{1000, true}}},
    {"up4_with_delay", {12000, 48000, false, 12}, {{1000, true}}},
};

class SfxProcessorTest : public fxtest::PoolCheckedParamTest<Config> {
 protected:
  std::unique_ptr<PassThroughProcessor> Make() {
    auto* processor = new PassThroughProcessor(GetParam().format);
    EXPECT_NE(processor, nullptr);
    EXPECT_TRUE(processor->IsReady());
    return std::unique_ptr<PassThroughProcessor>(processor);
  }
  LONG Channels() const { return GetParam().format.inputs; }
  double Rate() const { return GetParam().format.streamRate; }

  // The row's tones above `above` Hz at a level of about -12 dBFS, slightly different per channel.
  Audio Tones(size_t frames, double above = 0) const {
    Audio audio(Channels(), frames);
    for (LONG c = 0; c < Channels(); ++c)
      for (const ToneCase& tone : GetParam().tones) {
        // With `above` at half the processing rate only upper-band tones remain; a row that has
        // none yields silence.
        if (tone.frequency <= above) continue;
        const std::vector<float> s = fxtest::Sine(tone.frequency, Rate(), Amplitude(c), frames);
        for (size_t t = 0; t < frames; ++t) audio.data[size_t(c)][t] += s[t];
      }
    return audio;
  }
  // Each channel is 5 % of 8000 below the one before, at least 0.4 dB, so swapped channels fail
  // the 0.1 dB gain check.
  static double Amplitude(LONG channel) { return 8000.0 * (1.0 - 0.05 * channel); }
};

TEST_P(SfxProcessorTest, AnswersTheBlockEndsItCrosses) {
  auto p = Make();
  const Format& f = GetParam().format;
  const LONG block = p->BlockFrames();
  EXPECT_EQ(block, p->Mode() > 0 ? f.processFrames * p->Ratio() : f.processFrames / p->Ratio());

  Audio audio = Tones(size_t(6 * block));
  // Process answers how many block ends the call crossed. For a block of 256 the calls are 255, 1,
  // 768, 85 and 171 frames: one short of an end, exactly onto it, three whole blocks, a partial
  // fill and its completion.
  const struct {
    LONG frames, answer;
  } calls[] = {{block - 1, 0}, {1, 1}, {3 * block, 3}, {block / 3, 0}, {block - block / 3, 1}};
  size_t at = 0;
  for (const auto& call : calls) {
    std::vector<float*> p0 = audio.At(at);
    EXPECT_EQ(p->Process(p0.data(), Channels(), p0.data(), Channels(), call.frames), call.answer)
        << call.frames;
    if (at == 0) {  // nothing has been through a block yet: the earlier output is silence
      for (LONG t = 0; t < call.frames; ++t) ASSERT_EQ(audio.data[0][size_t(t)], 0.0f) << t;
    }
    at += size_t(call.frames);
  }
}

TEST_P(SfxProcessorTest, PassesOrRemovesEachToneAsItsBandsSay) {
  auto p = Make();
  const double latency = Latency(*p, GetParam().format);
  // All tones are multiples of 1 kHz, so 200 ms holds whole periods. At 44.1 kHz that is 441 × 20
  // = 8820 frames.
  const size_t window = size_t(Rate() / 100) * 20;  // 200 ms, whole periods of every tone
  // Skips the latency and four more blocks, so the onset of the tone stays out of the measurement.
  const size_t settle = size_t(latency) + size_t(4 * p->BlockFrames());
  const Audio out = RunInPlace(*p, Tones(settle + window), 100);
  for (const ToneCase& tone : GetParam().tones) {
    for (LONG c = 0; c < Channels(); ++c) {
      SCOPED_TRACE(testing::Message() << tone.frequency << " Hz, channel " << c);
      const std::complex<double> measured =
          fxtest::Tone(out.data[size_t(c)], settle, window, tone.frequency, Rate());
      const double gainDb = fxtest::Db(std::abs(measured) / Amplitude(c));
      if (!tone.passes) {
        // A removed tone leaves no meaningful phase, so the timing check is skipped.
        EXPECT_LT(gainDb, -60.0);
        continue;
      }
      EXPECT_NEAR(gainDb, 0.0, 0.1);
      // A sine delayed by L frames has phase −ωL.
      const double w = 2 * std::numbers::pi * tone.frequency / Rate();
      // Turning the phase forward by ωL must bring it back to zero. Even 1 kHz at 192 kHz moves
      // 0.033 rad per frame, so a latency wrong by one frame exceeds the 0.01 limit.
      EXPECT_NEAR(std::arg(measured * std::polar(1.0, w * latency)), 0.0, 0.01) << "latency " << latency;
    }
  }
}

TEST_P(SfxProcessorTest, SetFormatDropsThePendingBlockAndRestartsFromSilence) {
  auto p = Make();
  const LONG block = p->BlockFrames();
  // Stops half a block into a fill, leaving both a pending block and filter history behind.
  RunInPlace(*p, Tones(size_t(5 * block + block / 2)), 100);
  const Format& f = GetParam().format;
  EXPECT_EQ(p->SetFormat(f.streamRate, f.inputs, f.outputs, f.processFrames), 1);
  ASSERT_TRUE(p->IsReady());

  Audio silence(Channels(), size_t(block - 1));
  std::vector<float*> s = silence.At(0);
  // Had the old half block been kept, these block − 1 frames would cross a block end and the
  // answer would be 1.
  EXPECT_EQ(p->Process(s.data(), Channels(), s.data(), Channels(), block - 1), 0);  // the fill restarted
  const Audio out = RunInPlace(*p, Audio(Channels(), size_t(4 * block) + 256), 100);
  // The bound is not exact zero because the processor adds a tiny offset to the signal.
  for (const auto& channel : out.data)
    for (float v : channel) ASSERT_LT(std::abs(v), 1e-3f);
}

// The upper tones up to a block end, silence after it; at that block end the delay is set (or not).
TEST_P(SfxProcessorTest, SetProcessDelayRestartsOnlyTheUpperBandFromSilence) {
  const Format& f = GetParam().format;
  auto unchanged = Make(), sameValue = Make(), newValue = Make();
  const LONG block = unchanged->BlockFrames();
  // A whole number of blocks, so the delay changes exactly at a block end with no partial fill
  // pending.
  const size_t change = size_t(8 * block);
  const Audio tones = Tones(change, f.processRate / 2.0), silence(Channels(), size_t(3 * block));
  auto run = [&](PassThroughProcessor& p, LONG delay) {
    Audio out = RunInPlace(p, tones, 100);
    p.SetProcessDelay(delay);
    const Audio after = RunInPlace(p, silence, 100);
    for (size_t c = 0; c < out.data.size(); ++c)
      out.data[c].insert(out.data[c].end(), after.data[c].begin(), after.data[c].end());
    return out;
  };
  const Audio reference = run(*unchanged, f.processDelay);
  EXPECT_EQ(run(*sameValue, f.processDelay).data, reference.data);
  const Audio changed = run(*newValue, f.processDelay + 10);
  // Without a split upper band there is no delay line in the base to resize, so the new value must
  // not alter a single sample.
  if (!f.bandSplit || newValue->Mode() <= 0) {
    EXPECT_EQ(changed.data, reference.data);  // the subclass keeps its own delay in this test
    return;
  }
  // After the block already made, the old delay line would still hand out the tones' upper band; the new
  // one starts silent.
  EXPECT_EQ(newValue->SplitDelay(), unchanged->SplitDelay() + 10 * newValue->Ratio());
  // The block finished before the change still comes out first, hence the start one block later.
  // For 96 to 48 kHz that is frame 4096 + 512 = 4608, and the window then spans the new split
  // delay.
  const size_t from = change + size_t(block), to = from + size_t(newValue->SplitDelay());
  for (LONG c = 0; c < Channels(); ++c) {
    float before = 0, after = 0;
    for (size_t t = from; t < to; ++t) {
      before = std::max(before, std::abs(reference.data[size_t(c)][t]));
      after = std::max(after, std::abs(changed.data[size_t(c)][t]));
    }
    // Shows that the window does hold upper-band sound when the line is kept, so the silence
    // checked next means something.
    EXPECT_GT(before, 0.9 * Amplitude(c));
    EXPECT_LT(after, 1e-3 * Amplitude(c));
  }
}

TEST_P(SfxProcessorTest, AllocatesNothingInsideProcessAfterWarmUp) {
  auto p = Make();
  const Audio in = Tones(size_t(12 * p->BlockFrames()));
  RunInPlace(*p, Tones(size_t(2 * p->BlockFrames())), 128);
  fxtest::AllocationProbe probe;
  probe.Arm();
  RunInPlace(*p, in, 128);
  // 77 shares no factor with any block size in the table, so calls end at shifting places within
  // the block.
  RunInPlace(*p, in, 77);
  EXPECT_TRUE(probe.NoneSince());
}

TEST_P(SfxProcessorTest, FailedAllocationInSetupLeavesAProcessorThatPassesAudioUnchanged) {
  const Format& f = GetParam().format;
  const Audio in = Tones(size_t(1000));
  unsigned nth = 1;
  // Fails the first allocation of SetFormat, then the second, and so on, each time on a fresh
  // processor. The loop ends when `nth` exceeds the number of allocations made, because SetFormat
  // then succeeds.
  for (;; ++nth) {
    auto p = Make();
    sim::PoolResetInjection();
    sim::PoolFailAllocation(fxtest::kEngineTag, nth);
    // The answer is 1 even when an allocation fails; only IsReady tells the two outcomes apart.
    EXPECT_EQ(p->SetFormat(f.streamRate, f.inputs, f.outputs, f.processFrames), 1);
    sim::PoolResetInjection();
    if (p->IsReady()) break;
    SCOPED_TRACE(testing::Message() << "allocation " << nth << " failed");
    Audio out(Channels(), in.Frames());
    std::vector<float*> o = out.At(0);
    Audio source = in;
    std::vector<float*> i = source.At(0);
    // Separate input and output buffers first, then in place below. The answer is 0 although 1000
    // frames may span several blocks, since no block is processed.
    EXPECT_EQ(p->Process(o.data(), Channels(), i.data(), Channels(), 1000), 0);
    EXPECT_EQ(out.data, in.data);
    EXPECT_EQ(RunInPlace(*p, in, 100).data, in.data);
    // Both calls must be harmless on a processor without buffers and must not end the
    // pass-through.
    p->Reset();
    p->SetProcessDelay(f.processDelay + 1);
    EXPECT_EQ(RunInPlace(*p, in, 100).data, in.data);
  }
  // Ending at 5 or more means that at least four separate allocations were each made to fail.
  EXPECT_GT(nth, 4u);  // every buffer of the base and of the subclass was tried
}

INSTANTIATE_TEST_SUITE_P(Rates, SfxProcessorTest, testing::ValuesIn(kConfigs),
                         [](const testing::TestParamInfo<Config>& info) {
                           return std::string(info.param.name);
                         });

class SfxProcessorFormatTest : public fxtest::PoolCheckedTest {};

TEST_F(SfxProcessorFormatTest, EqualRatesHandTheBlockOnWithTheOffsetOneBlockLate) {
  EXPECT_EQ(float(double(kFullScale) * 1e-10), kOffset);
  PassThroughProcessor p(Format{48000, 48000});
  Audio in(2, 2000);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> uniform(-kFullScale, kFullScale);
  for (auto& channel : in.data)
    for (float& v : channel) v = uniform(random);
  const Audio out = RunInPlace(p, in, 100);
  // The comparison is exact, so the expected value repeats the float addition. The offset survives
  // only in small samples: 0 becomes 3.2768e-6, while 1000 stays 1000 because the sum rounds back.
  // The first 256 frames are plain zeros without it.
  for (size_t c = 0; c < 2; ++c)
    for (size_t t = 0; t < in.Frames(); ++t)
      ASSERT_EQ(out.data[c][t], t < 256 ? 0.0f : in.data[c][t - 256] + kOffset)
          << "channel " << c << " frame " << t;
}

TEST_F(SfxProcessorFormatTest, RefusedFormatsPassAudioThrough) {
  // The third row asks for 512 processing frames at ratio 4, a block of 2048 on the stream side.
  const struct {
    const char* name;
    Format format;
  } cases[] = {
      {"ratio 5", {240000, 48000}},
      {"ratio not whole", {44100, 48000}},
      {"converted block above 1024", {192000, 48000, false, 0, 2, 2, 512}},
      {"more outputs than inputs", {48000, 48000, false, 0, 1, 2}},
      {"nine channels", {48000, 48000, false, 0, 9, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PassThroughProcessor p(c.format);
    EXPECT_FALSE(p.IsReady());
    Audio in(9, 300);
    // A different frequency per channel makes a mix-up of channels visible.
    for (size_t ch = 0; ch < 9; ++ch) in.data[ch] = fxtest::Sine(1000.0 * double(ch + 1), 48000, 1000, 300);
    Audio out(9, 300);
    std::vector<float*> i = in.At(0), o = out.At(0);
    EXPECT_EQ(p.Process(o.data(), c.format.outputs, i.data(), c.format.inputs, 300), 0);
    // With one input and two outputs the second output has no source channel and is expected to be
    // silent.
    for (LONG ch = 0; ch < c.format.outputs; ++ch)
      EXPECT_EQ(out.data[size_t(ch)],
                ch < c.format.inputs ? in.data[size_t(ch)] : std::vector<float>(300, 0.0f));
  }
}

}  // namespace
