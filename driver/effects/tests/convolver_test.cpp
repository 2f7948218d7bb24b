// The convolution engines on impulses and noise against direct convolution, their re-blocking delay, the
// reload cross-fade, the room tables and the generated data's checksum.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/effects/fx_convolver.h"
#include "driver/effects/fx_room_filter.h"
#include "driver/effects/tests/effects_test_support.h"
#include "driver/effects/tests/surround_test_support.h"

namespace {

using namespace fxsurround;

// Gain expected of the tested inputs in the six-channel layout; the stereo case expects 2 instead.
constexpr float kSix = 1.414f;

class ConvolverTest : public fxtest::PoolCheckedTest {
 protected:
  // Group 0, set 2 of the bank into a convolver for `channels` input channels.
  static void Load(CFxConvolver& convolver, int channels, int set = 2, int groupIndex = 0) {
    // The format has to be set before the filters are loaded. A failed ASSERT here leaves only
    // Load, not the calling test, which then runs on with an unloaded convolver.
    const WAVEFORMATEXTENSIBLE format = Format(WORD(channels));
    ASSERT_EQ(convolver.SetFormat(&format), 0);
    const FxSurroundGroup& g = kFxSurroundBank[groupIndex];
    // Order the convolver expects: the front pair of the chosen set, the centre, then the surround
    // pair. Only the front pair depends on the set; the other filters and the tails belong to the
    // group.
    const float* shortFilters[5] = {g.front[set][0], g.front[set][1], g.centre, g.surround[0], g.surround[1]};
    const float* tails[2] = {g.tail[0], g.tail[1]};
    convolver.LoadFilters(shortFilters, kFxShortTaps, tails, kFxTailTaps);
  }

  static Channels Run(CFxConvolver& convolver, const Channels& input, size_t call) {
    // The output has two channels whatever the input has, and `call` is the number of frames
    // handed over at a time. The qualification is needed because this member hides the helper of
    // the same name.
    return fxsurround::Run([&](float* const* in, float* const* out, ULONG n) { convolver.Process(in, out, n); },
                           input, 2, call);
  }
};

TEST_F(ConvolverTest, ImpulsesGiveTheScaledFiltersThenTheTails) {
  const FxSurroundGroup& g = kFxSurroundBank[0];
  struct Case {
    const char* name;
    int channels;
    int channel;
    float gain;
  } cases[] = {{"FL", 6, 0, kSix}, {"LFE", 6, 3, kSix}, {"stereo L", 2, 0, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFxConvolver convolver;
    // Loads group 0, set 2 by default, which is why the expected values below read g.front[2].
    Load(convolver, c.channels);
    Channels x = Silence(c.channels, 4096);
    x[c.channel][0] = 1.0f;
    const Channels y = Run(convolver, x, 512);
    for (int n = 0; n < 4096; ++n) {
      float left, right;
      if (n < kFxShortTaps) {
        // The LFE has no filter of its own: both ears get the mean of the two front filters. Taps
        // of 0.4 and 0.2 give 0.3 on each side, times the gain.
        const bool lfe = c.channel == 3;
        const float h0 = g.front[2][0][n], h1 = g.front[2][1][n];
        left = c.gain * (lfe ? (h0 + h1) / 2 : h0);
        right = c.gain * (lfe ? (h0 + h1) / 2 : h1);
      } else {
        // The tail starts right where the short filter ends and does not depend on the input
        // channel: each input feeds tail 0 to the left and tail 1 to the right.
        left = c.gain * g.tail[0][n - kFxShortTaps];
        right = c.gain * g.tail[1][n - kFxShortTaps];
      }
      ASSERT_NEAR(y[0][n], left, 2e-6) << n;
      ASSERT_NEAR(y[1][n], right, 2e-6) << n;
    }
  }
}

// Noise on all six channels against a double-precision time-domain convolution; calls of 128 frames run
// through the block buffers, 511 frames late, and the same as 512-frame calls otherwise.
TEST_F(ConvolverTest, SixChannelNoiseMatchesDirectConvolutionAndBufferingDelays511Frames) {
  const Channels x = Noise(6, 6144, 7);
  const Channels reference = SurroundReference(kFxSurroundBank[1], 1, x);
  CFxConvolver direct, buffered;
  // Load takes the set before the group, while SurroundReference takes the group first; both are 1
  // here, but they must be swapped with care when changed.
  Load(direct, 6, 1, 1);
  Load(buffered, 6, 1, 1);
  const Channels y = Run(direct, x, 512);
  const Channels late = Run(buffered, x, 128);
  for (int c = 0; c < 2; ++c) {
    // The tolerances scale with the reference peak. Against the double-precision reference 1e-4 is
    // allowed, but the two runs of the same convolver must agree to 1e-6.
    const double scale = Peak(reference[c]);
    for (size_t n = 0; n < y[c].size(); ++n) ASSERT_NEAR(y[c][n], reference[c][n], 1e-4 * scale) << n;
    // A 512-frame block is complete when input 511 arrives, and its first result takes that same
    // output position, hence 511 frames of delay and not 512.
    for (size_t n = 0; n < 511; ++n) ASSERT_EQ(late[c][n], 0.0f) << n;
    for (size_t n = 511; n < late[c].size(); ++n) ASSERT_NEAR(late[c][n], y[c][n - 511], 1e-6 * scale) << n;
  }
}

TEST_F(ConvolverTest, UnevenCallsKeepTheBufferedDelay) {
  const Channels x = Noise(2, 4096, 3);
  CFxConvolver direct, uneven;
  Load(direct, 2);
  Load(uneven, 2);
  const Channels y = Run(direct, x, 512);
  Channels in = x;
  Channels out = Silence(2, 4096);
  // The sizes add up to 4096 and cover calls shorter than a block, longer than a block and of a
  // single frame, none of them a multiple of 512. The delay must stay at 511 however the stream is
  // cut.
  const size_t calls[] = {100, 700, 333, 1, 1000, 1962};
  size_t at = 0;
  for (size_t n : calls) {
    float* inPtr[2] = {in[0].data() + at, in[1].data() + at};
    float* outPtr[2] = {out[0].data() + at, out[1].data() + at};
    // Each call answers its full frame count, even the first one of 100 frames, which cannot yet
    // complete a block.
    ASSERT_EQ(uneven.Process(inPtr, outPtr, ULONG(n)), n);
    at += n;
  }
  ASSERT_EQ(at, 4096u);
  for (int c = 0; c < 2; ++c) {
    for (size_t n = 511; n < 4096; ++n) ASSERT_NEAR(out[c][n], y[c][n - 511], 1e-5) << n;
  }
}

// A reload of the same lengths restarts from silent histories and fades the next block in from the old
// signal's continuation; the first load does not fade.
TEST_F(ConvolverTest, ReloadOfEqualLengthsCrossFadesFromTheContinuation) {
  const Channels x = Noise(6, 1024, 11);
  Channels first = Silence(6, 512), second = Silence(6, 512);
  for (int c = 0; c < 6; ++c) {
    std::copy(x[c].begin(), x[c].begin() + 512, first[c].begin());
    std::copy(x[c].begin() + 512, x[c].end(), second[c].begin());
  }
  CFxConvolver reloaded, fresh;
  Load(reloaded, 6);
  const Channels before = Run(reloaded, first, 512);
  Load(reloaded, 6, 3);
  const Channels after = Run(reloaded, second, 512);
  // This convolver sees only the second block with set 3, so its output is what a reload with
  // silent histories gives before any fade.
  Load(fresh, 6, 3);
  const Channels unfaded = Run(fresh, second, 512);
  for (int c = 0; c < 2; ++c) {
    // Extends the straight line through the last two old outputs by one sample: 0.2 followed by
    // 0.3 continues with 0.4.
    const float continuation = 2 * before[c][511] - before[c][510];
    const float d = continuation - unfaded[c][0];
    EXPECT_FLOAT_EQ(after[c][0], d);
    for (int i = 0; i < 512; ++i) {
      // The weight of the new signal is 0 at the first frame, one half at frame 64 and 127/128 at
      // frame 127; from frame 128 on the output is the unfaded signal.
      const float w = float(i) / 128.0f;
      const float expected = i < 128 ? (1 - w) * d + w * unfaded[c][i] : unfaded[c][i];
      ASSERT_NEAR(after[c][i], expected, 1e-6) << i;
    }
  }
  // The fresh convolver's only load gave the plain response (checked against the reference above).
  const Channels reference = SurroundReference(kFxSurroundBank[0], 3, second);
  // Frame 0 is where a fade would show most, as the new signal has no weight there, so one sample
  // is enough to prove that a first load does not fade.
  EXPECT_NEAR(unfaded[0][0], reference[0][0], 1e-6);
}

TEST_F(ConvolverTest, FormatsOtherThanTwoOrSixChannelsAreRefused) {
  CFxConvolver convolver;
  for (WORD channels : {1, 4, 8}) {
    const WAVEFORMATEXTENSIBLE format = Format(channels);
    EXPECT_EQ(convolver.SetFormat(&format), -1);
    EXPECT_EQ(convolver.FormatState(), -1);
  }
  Channels x = Silence(2, 512);
  float* p[2] = {x[0].data(), x[1].data()};
  // A refused format leaves the convolver without one, so it answers 0 frames; a valid format
  // afterwards brings it back.
  EXPECT_EQ(convolver.Process(p, p, 512), 0u);
  const WAVEFORMATEXTENSIBLE six = Format(6);
  EXPECT_EQ(convolver.SetFormat(&six), 0);
  EXPECT_EQ(convolver.GetOutputFormat()->Format.nChannels, 2);
  // Four bytes a frame for two channels, so the output format describes two bytes per sample.
  EXPECT_EQ(convolver.GetOutputFormat()->Format.nBlockAlign, 4);
}

// Every allocation of the set-up and of the block buffers may fail: the convolver then answers 0 frames
// and leaks nothing; a transform that cannot be made stops it too.
TEST_F(ConvolverTest, FailedAllocationsStopTheConvolver) {
  // Set-up, load and one buffered call; true when the convolver came through whole.
  auto scenario = [] {
    // The results of the set-up calls are ignored on purpose: a failure must show in the two
    // states read at the end, and the calls after it must cope. The fixture's Load would not do,
    // since it asserts that SetFormat succeeds.
    CFxConvolver convolver;
    const WAVEFORMATEXTENSIBLE format = Format(6);
    convolver.SetFormat(&format);
    const FxSurroundGroup& g = kFxSurroundBank[0];
    const float* shortFilters[5] = {g.front[0][0], g.front[0][1], g.centre, g.surround[0], g.surround[1]};
    const float* tails[2] = {g.tail[0], g.tail[1]};
    convolver.LoadFilters(shortFilters, kFxShortTaps, tails, kFxTailTaps);
    Channels x = Noise(6, 512, 5);
    float* p[6] = {x[0].data(), x[1].data(), x[2].data(), x[3].data(), x[4].data(), x[5].data()};
    // 128 frames are less than a block, so this call goes through the block buffers and brings
    // their allocations into the test.
    const ULONG done = convolver.Process(p, p, 128);
    const bool failed = convolver.ErrorState() != 0 || convolver.FormatState() != 0;
    // All or nothing: a convolver with either state set answers 0, never part of the frames.
    EXPECT_EQ(done, failed ? 0u : 128u);
    return !failed;
  };
  ExpectEveryFailedAllocationNoticed(scenario);
}

class RoomFilterTest : public fxtest::PoolCheckedTest {};

TEST_F(RoomFilterTest, LeftImpulseGivesTheTablesDirectAndCrossPaths) {
  // Presets outside 0 to 4 are expected to use table 4, whether too large or negative.
  struct Case {
    LONG preset;
    int table;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {9, 4}, {-1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    CFxRoomFilter room;
    const WAVEFORMATEXTENSIBLE format = Format(2);
    ASSERT_EQ(room.SetFormat(&format), 0);
    room.SetPreset(c.preset);
    // Two blocks, so that the part of the response that is carried into the second block, and the
    // silence after its last tap, are checked as well.
    Channels x = Silence(2, 768 * 2);
    x[0][0] = 1.0f;
    const Channels y = fxsurround::Run(
        [&](float* const* in, float* const* out, ULONG n) { room.Process(in, out, n); }, x, 2, 768);
    // Each table holds two filters of kFxRoomTaps taps, one after the other: the direct path to
    // the same ear, then the cross path to the opposite ear.
    const float* taps = kFxRoomTables[c.table].taps;
    for (int n = 0; n < 768 * 2; ++n) {
      ASSERT_NEAR(y[0][n], n < kFxRoomTaps ? taps[n] : 0.0f, 2e-6) << n;
      ASSERT_NEAR(y[1][n], n < kFxRoomTaps ? taps[kFxRoomTaps + n] : 0.0f, 2e-6) << n;
    }
  }
}

// Noise through the crossfeed against direct convolution; 128-frame calls are 767 frames late.
TEST_F(RoomFilterTest, CrossfeedMatchesDirectConvolutionAndBufferingDelays767Frames) {
  const Channels x = Noise(2, 768 * 4, 9);
  const float* hA = kFxRoomTables[1].taps;
  const float* hB = hA + kFxRoomTaps;
  std::vector<double> ref[2];
  // The same pair of filters serves both sides: left is L through A plus R through B, and right is
  // L through B plus R through A.
  const auto aL = Convolve(x[0], hA, kFxRoomTaps), bR = Convolve(x[1], hB, kFxRoomTaps);
  const auto bL = Convolve(x[0], hB, kFxRoomTaps), aR = Convolve(x[1], hA, kFxRoomTaps);
  CFxRoomFilter direct, buffered;
  const WAVEFORMATEXTENSIBLE format = Format(2);
  for (CFxRoomFilter* room : {&direct, &buffered}) {
    ASSERT_EQ(room->SetFormat(&format), 0);
    room->SetPreset(1);
  }
  auto run = [&](CFxRoomFilter& room, size_t call) {
    return fxsurround::Run([&](float* const* in, float* const* out, ULONG n) { room.Process(in, out, n); }, x, 2,
                           call);
  };
  const Channels y = run(direct, 768);
  const Channels late = run(buffered, 128);
  for (size_t n = 0; n < x[0].size(); ++n) {
    ASSERT_NEAR(y[0][n], aL[n] + bR[n], 1e-5) << n;
    ASSERT_NEAR(y[1][n], bL[n] + aR[n], 1e-5) << n;
    // The room filter works on blocks of 768 frames, so small calls come out one frame less than a
    // block late, as with the convolver's 511.
    if (n < 767) {
      ASSERT_EQ(late[0][n], 0.0f);
    } else {
      ASSERT_NEAR(late[0][n], y[0][n - 767], 1e-6) << n;
    }
  }
}

TEST_F(RoomFilterTest, NothingIsLoadedBeforeTheFirstPreset) {
  CFxRoomFilter room;
  const WAVEFORMATEXTENSIBLE format = Format(2);
  ASSERT_EQ(room.SetFormat(&format), 0);
  const Channels y = fxsurround::Run([&](float* const* in, float* const* out, ULONG n) { room.Process(in, out, n); },
                                     Noise(2, 768, 1), 2, 768);
  EXPECT_EQ(Peak(y[0]), 0.0);
  // The getter answers 2 although no table is loaded, so its value does not tell whether SetPreset
  // was ever called.
  EXPECT_EQ(room.Preset(), 2);
}

// The generated tables are the same bytes on every build.
TEST(SurroundTables, ChecksumIsStable) {
  // Folds in every byte in order, with the product wrapping modulo 2^64, so a single changed or
  // moved byte alters the sum.
  auto fnv = [](const void* data, size_t bytes) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < bytes; ++i) h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
    return h;
  };
  // The sums cover the raw bytes of the arrays, so a deliberate change of the tables or of their
  // struct layout needs new values here.
  EXPECT_EQ(fnv(kFxSurroundBank, sizeof(kFxSurroundBank)), 9866005937932896939ull);
  EXPECT_EQ(fnv(kFxRoomTables, sizeof(kFxRoomTables)), 16733011902766845233ull);
}

}  // namespace
