/*
 * Exercises the virtual bass effect through its public setters and Process, looking into its two
 * processors where the output alone would not tell enough. Selector 0 runs processor A, selector 1
 * processor B, and selector 2 passes samples through. Most tests create an instance, choose
 * selector, crossover and level, push a tone or noise through it and compare with the delayed
 * input, with a second instance or with projected harmonics. Delays are counted as one 256-frame
 * block plus the selected processor's own latency.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/effects/fx_virtual_bass.h"
#include "driver/effects/tests/effects_test_support.h"
#include "driver/effects/tests/processor_test_support.h"

namespace {

using fxtest::Audio;
using fxtest::kOffset;

using BassPtr = fxtest::Owned<CFxVirtualBass>;

// The pointer starts as null, so a creation that stores nothing yields an empty owner instead of a
// stray pointer.
BassPtr Make(LONG rate, LONG channels) {
  CFxVirtualBass* p = nullptr;
  EXPECT_EQ(CreateFxVirtualBass(rate, channels, &p), 1);
  return BassPtr(p);
}

// The channels are identical copies, so sums over channels are simple multiples of the one tone.
Audio Sines(LONG channels, double hertz, double rate, double amplitude, size_t frames) {
  return Audio(size_t(channels), fxtest::Sine(hertz, rate, amplitude, frames));
}

class VirtualBassTest : public fxtest::PoolCheckedTest {};

TEST_F(VirtualBassTest, SelectorTwoLeavesTheSamplesUnchanged) {
  BassPtr p = Make(48000, 2);
  p->SetSelector(2);
  const Audio in = fxtest::NoiseAudio(2, 2048);
  Audio out = in;
  std::vector<float*> lines = {out[0].data(), out[1].data()};
  // Input and output are the same buffers, and the comparison is exact: selector 2 adds neither
  // delay nor offset.
  EXPECT_EQ(p->Process(lines.data(), 2, lines.data(), 2, 2048), 2);
  EXPECT_EQ(out, in);
}

// Without a front pair to add to (3, 5 or 7 channels) only the delay remains: processor A's core latency
// for the crossover (184, 160 and 290 samples at 48 kHz) or processor B's hop, both on top of the block.
TEST_F(VirtualBassTest, OddChannelCountsGetOnlyTheDelay) {
  struct Case {
    LONG selector, crossover, channels;
    size_t delay;
  } cases[] = {{0, 100, 3, 256 + 184}, {0, 150, 5, 256 + 160}, {0, 200, 7, 256 + 290},
               {1, 200, 3, 256 + 256}, {1, 400, 5, 256 + 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector << ", " << c.crossover << " Hz, " << c.channels
                                    << " channels");
    BassPtr p = Make(48000, c.channels);
    p->SetSelector(c.selector);
    p->SetCutoff(c.crossover);
    if (c.selector == 0) {
      // For crossover 100 this is 184 + 256 = 440 frames, which ties the table's delay to the
      // latency the core reports.
      EXPECT_EQ(p->ProcessorA()->CoreLatency() + 256, LONG(c.delay));
    }
    // The 2048 frames outlast the longest delay in the table, 256 + 290 = 546, so real signal is
    // compared as well as the leading silence.
    const Audio in = fxtest::NoiseAudio(c.channels, 8 * 256);
    const Audio out = fxtest::RunThrough(*p, in, c.channels);
    for (size_t ch = 0; ch < size_t(c.channels); ++ch) {
      for (size_t i = 0; i < in[ch].size(); ++i) {
        const float expected = i < c.delay ? 0.0f : in[ch][i - c.delay] + kOffset;
        ASSERT_NEAR(out[ch][i], expected, 1e-3f) << "channel " << ch << " frame " << i;
      }
    }
  }
}

// A 60 Hz tone at crossover 100 gains its 120 and 180 Hz harmonics on both front channels, and the bass
// before the final gains stays inside ±1.6 of full scale even for a full-scale input.
TEST_F(VirtualBassTest, ProcessorAGeneratesHarmonicsWithinItsHeadroom) {
  for (double amplitude : {8000.0, 32767.0}) {
    SCOPED_TRACE(amplitude);
    BassPtr p = Make(48000, 2);
    p->SetCutoff(100);
    p->SetLevel(10);
    float largest = 0.0f;
    const Audio in = Sines(2, 60, 48000, amplitude, 4 * 48000);
    // The callback gathers the peak of the core's bass buffer while the run is going on, as the
    // output already has the final gains and the dry signal in it.
    const Audio out = fxtest::RunThrough(*p, in, 2, [&](size_t) {
      const float* bass = p->ProcessorA()->Core()->Bass();
      for (int i = 0; i < 256; ++i) largest = std::max(largest, std::fabs(bass[i]));
    });
    EXPECT_LE(largest, 1.6f);
    // The lower bound keeps a silent buffer from satisfying the headroom check.
    EXPECT_GT(largest, 0.01f);
    // The first second is left out as settling time. The two seconds measured hold 120 periods of
    // the 60 Hz tone, 240 of 120 Hz and 360 of 180 Hz, so the fundamental cancels out of the
    // projections.
    const size_t first = 48000, count = 2 * 48000;
    for (double harmonic : {120.0, 180.0}) {
      const double before = std::abs(fxtest::Tone(in[0], first, count, harmonic, 48000));
      for (size_t ch = 0; ch < 2; ++ch) {
        const double after = std::abs(fxtest::Tone(out[ch], first, count, harmonic, 48000));
        // The input has next to nothing at the harmonics; the 1e-3 keeps the ratio finite. 20 dB
        // asks for a tenfold rise, and the next check asks for an absolute size, 8 for an
        // amplitude of 8000.
        EXPECT_GT(fxtest::Db(after / (before + 1e-3)), 20.0) << harmonic << " Hz, channel " << ch;
        EXPECT_GT(after, 0.001 * amplitude) << harmonic << " Hz, channel " << ch;
      }
    }
  }
}

TEST_F(VirtualBassTest, ProcessorBUsesTheSizesOfItsRate) {
  // The hop is half the frame in each row. At 192000 the processor works at 48000 and so takes
  // that rate's sizes, while 11025 is processed at its own rate.
  struct Case {
    LONG rate, processRate, fft, frame, hop, accumulator;
  } cases[] = {{8000, 8000, 512, 128, 64, 64},     {11025, 11025, 512, 128, 64, 64},
               {16000, 16000, 512, 256, 128, 32},  {48000, 48000, 1024, 512, 256, 32},
               {192000, 48000, 1024, 512, 256, 32}};
  for (const Case& c : cases) {
    BassPtr p = Make(c.rate, 2);
    const CFxVirtualBassProcessorB& b = *p->ProcessorB();
    EXPECT_EQ(b.ProcessingRate(), c.processRate) << c.rate;
    EXPECT_EQ(b.Core()->FftSize(), c.fft) << c.rate;
    EXPECT_EQ(b.Core()->FrameLength(), c.frame) << c.rate;
    EXPECT_EQ(b.Core()->Hop(), c.hop) << c.rate;
    EXPECT_EQ(b.Core()->AccumulatorLength(), c.accumulator) << c.rate;
  }
}

// A crossover change in B recomputes the bins only: the overlap-add tail and the input history stay.
TEST_F(VirtualBassTest, ProcessorBKeepsItsTailAcrossACrossoverChange) {
  BassPtr p = Make(8000, 2);
  p->SetSelector(1);
  fxtest::RunThrough(*p, Sines(2, 50, 8000, 10000, 2048), 2);
  // The reference is used again after the crossover change, so this test also relies on the core
  // object staying in place.
  const CFxBassSpectralCore& core = *p->ProcessorB()->Core();
  // Tail and history are copied because the accessors point into the core's live buffers.
  const std::vector<float> tail(core.Tail(), core.Tail() + core.Overlap());
  const std::vector<float> history(core.History(), core.History() + core.Overlap());
  // A tail of zeros would make the later comparison pass even if the change had cleared it.
  ASSERT_GT(std::fabs(tail[10]), 0.0f);
  const LONG lowBin = core.LowBin();
  p->SetCutoff(300);
  EXPECT_NE(core.LowBin(), lowBin);
  EXPECT_EQ(std::vector<float>(core.Tail(), core.Tail() + core.Overlap()), tail);
  EXPECT_EQ(std::vector<float>(core.History(), core.History() + core.Overlap()), history);
}

// Every crossover of the set at every rate stays inside the arrays (the sanitiser build checks), and the
// output stays finite; so does the spectral core for crossovers far outside the set.
TEST_F(VirtualBassTest, EveryCrossoverAtEveryRateStaysInBounds) {
  for (LONG rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 192000}) {
    for (LONG crossover : {100, 150, 200, 300, 400}) {
      for (LONG selector : {0, 1}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, crossover " << crossover << ", selector " << selector);
        BassPtr p = Make(rate, 2);
        p->SetSelector(selector);
        p->SetCutoff(crossover);
        const Audio out = fxtest::RunThrough(*p, fxtest::NoiseAudio(2, 2048, 8000.0), 2);
        for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
        const CFxBassSpectralCore& core = *p->ProcessorB()->Core();
        // The highest bin must fit both the accumulator and the half spectrum: at 48000 the limit
        // is min(31, 512) = 31, at 8000 min(63, 256) = 63.
        EXPECT_LE(core.HighBin(), std::min(core.AccumulatorLength() - 1, core.FftSize() / 2));
      }
    }
  }
  for (LONG crossover : {0, -5, 20000, 1000000}) {
    // The core is made directly because the effect keeps its previous design for values without
    // one, so such crossovers would not get this far.
    CFxBassSpectralCore* core = CFxBassSpectralCore::Create(24000, 1024, 512, 256, 32768.0f);
    ASSERT_NE(core, nullptr);
    core->SetCutoff(crossover);
    EXPECT_GE(core->LowBin(), 0) << crossover;
    EXPECT_LE(core->HighBin(), core->AccumulatorLength() - 1) << crossover;
    const std::vector<float> x = fxtest::Noise(256, 8000, 3);
    std::vector<float> out(256);
    core->ProcessFrame(x.data(), x.data(), out.data());
    for (float v : out) ASSERT_TRUE(std::isfinite(v)) << crossover;
    delete core;
  }
}

// Values without a design (0, -5 and 20000 as user mode may send them) keep the previous design but are
// answered by the getter.
TEST_F(VirtualBassTest, OutOfRangeSettingsChangeNothingButTheGetters) {
  for (LONG selector : {0, 1}) {
    SCOPED_TRACE(selector);
    // Both instances get the same valid settings; only p then receives the bad ones, so any effect
    // on the sound shows as a difference between the two runs.
    BassPtr reference = Make(48000, 2), p = Make(48000, 2);
    for (CFxVirtualBass* bass : {reference.get(), p.get()}) {
      bass->SetSelector(selector);
      bass->SetCutoff(200);
      bass->SetLevel(10);
    }
    for (LONG bad : {0, -5, 20000}) {
      p->SetCutoff(bad);
      EXPECT_EQ(p->GetCutoff(), bad);
    }
    // 290 is the latency of the 200 Hz design at 48 kHz. It is expected with selector 1 too, so
    // the crossover has to reach processor A even while B is selected.
    EXPECT_EQ(p->ProcessorA()->CoreLatency(), 290);
    const Audio in = Sines(2, 70, 48000, 8000, 8 * 256);
    EXPECT_EQ(fxtest::RunThrough(*p, in, 2), fxtest::RunThrough(*reference, in, 2));
  }
}

// The level reaches both processors as it is, beyond 10 too: the added bass is level x 0.1 of the
// core's; a NaN level counts as 0.
TEST_F(VirtualBassTest, LevelScalesTheBassUnclamped) {
  for (LONG selector : {0, 1}) {
    SCOPED_TRACE(selector);
    const Audio in = Sines(2, 70, 48000, 2000, 16 * 256);
    // Each run has a fresh instance, so no filter state carries over and the outputs differ only
    // by the level.
    auto run = [&](auto set) {
      BassPtr bass = Make(48000, 2);
      bass->SetSelector(selector);
      bass->SetCutoff(200);
      set(*bass);
      return fxtest::RunThrough(*bass, in, 2);
    };
    const Audio dry = run([](CFxVirtualBass& b) { b.SetLevel(0); });
    const Audio ten = run([](CFxVirtualBass& b) { b.SetLevel(10); });
    const Audio fifty = run([](CFxVirtualBass& b) { b.SetLevel(50); });
    EXPECT_EQ(run([](CFxVirtualBass& b) { b.SetLevelFloat(std::nanf("")); }), dry);
    double added10 = 0, added50 = 0;
    // Level 0 leaves the delayed input without bass; subtracting it isolates what was added.
    // Levels 50 and 10 must then give sums in the ratio 5, which a clamp at 10 would turn into 1.
    for (size_t i = 0; i < in[0].size(); ++i) {
      added10 += std::fabs(ten[0][i] - dry[0][i]);
      added50 += std::fabs(fifty[0][i] - dry[0][i]);
    }
    ASSERT_GT(added10, 1.0);
    EXPECT_NEAR(added50 / added10, 5.0, 0.05);
  }
}

TEST_F(VirtualBassTest, MultichannelBassComesFromHalfTheSumWithTheMixGain) {
  // Despite its name, two holds a one-channel instance.
  BassPtr six = Make(48000, 6), two = Make(48000, 1);
  // Six channels carrying the same tone: their half-sum is three times the tone, which the mono core gets.
  const Audio in6 = Sines(6, 60, 48000, 2000, 24 * 256);
  // Six channels at 2000 give a half-sum of 6 x 2000 / 2 = 6000, hence this amplitude.
  const Audio in1 = Sines(1, 60, 48000, 6000, 24 * 256);
  const Audio out6 = fxtest::RunThrough(*six, in6, 6);
  const Audio out1 = fxtest::RunThrough(*two, in1, 1);
  // No crossover is set here, so this is the delay of the default design, whose core latency is
  // the 160 samples listed for 150 Hz.
  const size_t delay = 256 + 160;
  std::vector<float> bass6, bass1;
  for (size_t i = delay; i < in6[0].size(); ++i) {
    // Taking away the delayed input and the offset leaves only the added bass. The front pair must
    // carry the same bass, and channel 2 must carry none.
    bass6.push_back(out6[0][i] - (in6[0][i - delay] + kOffset));
    bass1.push_back(out1[0][i] - (in1[0][i - delay] + kOffset));
    ASSERT_FLOAT_EQ(out6[1][i], out6[0][i]) << i;
    ASSERT_NEAR(out6[2][i], in6[2][i - delay] + kOffset, 1e-3f) << i;
  }
  // The half-sum rounds differently from the mono tone, so compare the harmonics, not the samples.
  for (double harmonic : {120.0, 180.0}) {
    // 4800 samples are 0.1 s, or 12 periods of 120 Hz and 18 of 180 Hz, so both projections span
    // whole periods.
    const double six = std::abs(fxtest::Tone(bass6, 0, 4800, harmonic, 48000));
    const double one = std::abs(fxtest::Tone(bass1, 0, 4800, harmonic, 48000));
    // Both cores see the same level, so the factor 2 is the extra gain of the multichannel mix.
    EXPECT_NEAR(six / one, 2.0, 0.05) << harmonic;
  }
}

TEST_F(VirtualBassTest, ProcessingAndSettingsDoNotAllocateBeyondARedesign) {
  BassPtr p = Make(48000, 2);
  fxtest::AllocationProbe probe;
  // The probe is armed after creation, whose allocations are expected; the loop leaves the
  // crossover alone, since a redesign may allocate.
  probe.Arm();
  for (LONG selector : {0, 1}) {
    p->SetSelector(selector);
    p->SetLevel(7);
    fxtest::RunThrough(*p, fxtest::NoiseAudio(2, 4 * 256), 2);
  }
  EXPECT_TRUE(probe.NoneSince());
}

TEST_F(VirtualBassTest, FailedAllocationsLeaveAPassThroughProcessor) {
  for (LONG selector : {0, 1}) {
    SCOPED_TRACE(selector);
    const unsigned steps = fxtest::SweepFailingAllocations(
        [] { return Make(48000, 2); },
        [](CFxVirtualBass& p) {
          return p.ProcessorA() && p.ProcessorA()->IsReady() && p.ProcessorB() && p.ProcessorB()->IsReady();
        },
        [selector](CFxVirtualBass& p, unsigned failing) {
          // The setters run on the partly built object too, so they have to cope with a processor
          // that is absent or not ready.
          p.SetSelector(selector);
          p.SetCutoff(300);
          p.SetLevel(9);
          CFxSfxProcessor* selected = selector == 0 ? static_cast<CFxSfxProcessor*>(p.ProcessorA())
                                                    : static_cast<CFxSfxProcessor*>(p.ProcessorB());
          // If the failure hit only the other processor, the selected one still changes the sound
          // and there is no pass-through to check. Otherwise the output must equal the input
          // exactly, without delay or offset.
          if (selected && selected->IsReady()) return;
          const Audio in = fxtest::NoiseAudio(2, 4 * 256);
          EXPECT_EQ(fxtest::RunThrough(p, in, 2), in) << "allocation " << failing;
        });
    // The lower bound on the steps keeps a sweep that stops early from passing unnoticed.
    EXPECT_GT(steps, 20u);
  }
}

}  // namespace
