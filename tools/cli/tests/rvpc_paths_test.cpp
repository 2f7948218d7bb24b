// The program's render and capture paths through the audio client, on the port-class test driver's wave
// filter, whose hardware records what it plays and produces a known pattern.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/pool.h"
#include "platform/portcls/tests/test_driver.h"
#include "tools/cli/driver_paths.h"
#include "tools/cli/jack_io.h"
#include "tools/cli/tests/scratch_dir.h"

namespace rvpc {
namespace {

// Runs whole streams through RenderThroughEndpoint and CaptureFromEndpoint and compares them with
// the bytes the simulated hardware logged in pctest::Rec(). Each test boots the machine's node,
// streams, and removes the node again. The two streaming tests ask for leaked pool memory once the
// machine is destroyed. The endpoint built here names just the wave filter, which one test
// replaces with a name that does not exist.
Endpoint TestWaveFilter() {
  Endpoint endpoint;
  endpoint.name = "Wave";
  endpoint.waveFilter = u"Wave";
  return endpoint;
}

TEST(RvpcPaths, RenderPlaysTheWholeFileThenStops) {
  AudioData audio;
  audio.sampleRate = 48000;
  audio.channels = 2;
  // 28800 samples are 14400 stereo frames, or 0.3 s. The values run from 1 to 28800 without
  // repeating and without a zero, so a gap, a repeat or inserted silence would show.
  for (int i = 0; i < 48000 * 3 / 10 * 2; ++i) audio.samples.push_back(static_cast<LONG>((i % 30000 + 1) << 16));
  {
    pctest::Machine machine;
    ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
    StreamResult result;
    std::string error;
    ASSERT_TRUE(RenderThroughEndpoint(TestWaveFilter(), audio, nullptr, &result, &error)) << error;
    EXPECT_EQ(result.end, RunEnd::Done);
    const std::vector<BYTE>& played = pctest::Rec().played;
    const size_t bytes = audio.samples.size() * 2;
    // The hardware plays on beyond the file's last sample; that there is such a tail lets the
    // check below require silence in it.
    ASSERT_GT(played.size(), bytes);
    for (size_t i = 0; i < audio.samples.size(); ++i) {
      // The hardware's log is raw bytes, so each 16-bit sample is put together low byte first.
      const auto sample = static_cast<short>(played[2 * i] | played[2 * i + 1] << 8);
      ASSERT_EQ(sample, audio.samples[i] >> 16) << "sample " << i;
    }
    EXPECT_TRUE(std::all_of(played.begin() + bytes, played.end(), [](BYTE b) { return b == 0; }));
    ASSERT_EQ(machine.Node().Remove(), STATUS_SUCCESS);
  }
  // Asked after the block, when the machine and what it held are gone, so whatever is still
  // allocated is a leak.
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

TEST(RvpcPaths, CaptureRecordsTheAskedLengthOfWhatTheHardwareProduced) {
  testing::ScratchDir dir;
  const sim::hw::PcmFormat format{48000, 16, 16, 2};
  {
    pctest::Machine machine;
    ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
    WavOutput output;
    WavRecorder recorder(&output, (dir.path() / "rec.wav").string());
    // 0.2 s at 48000 Hz is 9600 frames; the limit makes the recording exactly that long, whatever
    // size the capture's deliveries have.
    recorder.SetFrameLimit(9600);
    StreamResult result;
    std::string error;
    ASSERT_TRUE(CaptureFromEndpoint(TestWaveFilter(), format, 0.2, &recorder, nullptr, &result, &error)) << error;
    EXPECT_EQ(result.end, RunEnd::Done);
    ASSERT_EQ(recorder.Frames(), 9600u);
    ASSERT_TRUE(output.Commit(&error)) << error;
    AudioData data;
    ASSERT_TRUE(ReadAudioFile((dir.path() / "rec.wav").string(), &data, &error)) << error;
    const std::vector<BYTE>& produced = pctest::Rec().produced;
    // The hardware may have produced more than was kept, but never less.
    ASSERT_GE(produced.size(), data.samples.size() * 2);
    for (size_t i = 0; i < data.samples.size(); ++i) {
      const auto sample = static_cast<short>(produced[2 * i] | produced[2 * i + 1] << 8);
      // Both sides are compared from their first sample, so the start of the capture may not be
      // lost either.
      ASSERT_EQ(data.samples[i] >> 16, sample) << "sample " << i;
    }
    ASSERT_EQ(machine.Node().Remove(), STATUS_SUCCESS);
  }
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

TEST(RvpcPaths, AFilterWithoutTheStreamGetsOneLine) {
  pctest::Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  Endpoint missing = TestWaveFilter();
  missing.waveFilter = u"NoSuchWave";
  AudioData audio;
  audio.sampleRate = 48000;
  audio.channels = 2;
  audio.samples.assign(960, 0);
  StreamResult result;
  std::string error;
  EXPECT_FALSE(RenderThroughEndpoint(missing, audio, nullptr, &result, &error));
  // C0000034 is the NT status for an object name that was not found. The message is compared
  // whole, so it has to be one line with nothing after it.
  EXPECT_EQ(error, "play: the render stream is not available (status C0000034)");
  // The recorder is null because the call is expected to fail before there is audio to record.
  EXPECT_FALSE(CaptureFromEndpoint(missing, {48000, 16, 16, 2}, 0.1, nullptr, nullptr, &result, &error));
  EXPECT_EQ(error, "record: the capture stream is not available (status C0000034)");
  // The node can still be removed after both failed attempts.
  ASSERT_EQ(machine.Node().Remove(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace rvpc
