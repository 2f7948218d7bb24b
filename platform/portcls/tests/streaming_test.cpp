// The audio client streaming through the test driver's wave filter on the virtual clock.

#include <gtest/gtest.h>

#include <memory>

#include "platform/hw/audio_io.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/tests/test_driver.h"
#include "platform/testing/fault_capture.h"

namespace pctest {
namespace {

// What a counter source gives for `bytes` of `format` from its start.
std::vector<BYTE> CounterBytes(const sim::hw::PcmFormat& format, size_t bytes) {
  // The source takes a count of frames, not bytes: 192000 bytes of 4-byte frames are 48000 frames.
  // Bytes left over from a partial frame would stay zero.
  sim::hw::CounterSource source;
  std::vector<BYTE> data(bytes);
  source.Read(format, data.data(), bytes / format.BlockAlign());
  return data;
}

// Gives 48000 frames of 4 bytes each second, so 192000 bytes per second, the rate behind the byte
// counts in these tests.
sim::AudioClientOptions RenderOptions() {
  sim::AudioClientOptions options;
  options.referenceString = u"Wave";
  options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2);
  return options;
}

TEST(PcStreamingTest, AfterOneSecondTheCyclicBufferHasReceivedExactlyTheClientsSamples) {
  {
    // The inner block ends the machine's lifetime before the pool report below; otherwise its live
    // allocations would count as leaks.
    Machine machine;
    ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
    std::unique_ptr<sim::AudioClient> client;
    ASSERT_EQ(sim::AudioClient::Open(RenderOptions(), &client), STATUS_SUCCESS);
    EXPECT_EQ(client->PinId(), kRenderPin);
    sim::hw::CounterSource source;
    ASSERT_EQ(client->StartRender(&source), STATUS_SUCCESS);
    sim::RunFor(sim::Seconds(1));

    // 100 periods of 10 ms at 192000 bytes per second.
    ASSERT_EQ(Rec().played.size(), 192000u);
    const sim::hw::PcmFormat format = sim::PcmFormatOf(RenderOptions().format);
    EXPECT_TRUE(Rec().played == CounterBytes(format, Rec().played.size()));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    // At least, not exactly: the client may have handed over data that the hardware had not
    // reached when it stopped.
    EXPECT_GE(client->BytesTransferred(), 192000u);
    // The client closes its stream before the device is removed, the opposite order to the next
    // test.
    client.reset();
    ASSERT_EQ(machine.Node().Remove(), STATUS_SUCCESS);
  }
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

TEST(PcStreamingTest, TheDeviceGoingAwayWhileTheClientStreamsEndsItsRequestsCleanly) {
  {
    Machine machine;
    ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
    std::unique_ptr<sim::AudioClient> client;
    ASSERT_EQ(sim::AudioClient::Open(RenderOptions(), &client), STATUS_SUCCESS);
    sim::hw::ToneSource source(1000.0);
    ASSERT_EQ(client->StartRender(&source), STATUS_SUCCESS);
    sim::RunFor(sim::Ms(100));
    // The client still holds its open stream through both removals. The 20 ms that follow give it
    // virtual time to notice that its requests have ended.
    ASSERT_EQ(machine.Node().SurpriseRemove(), STATUS_SUCCESS);
    ASSERT_EQ(machine.Node().Remove(), STATUS_SUCCESS);
    sim::RunFor(sim::Ms(20));
    EXPECT_NE(client->Stop(), STATUS_SUCCESS) << "the stream ended with the device";
    client.reset();
  }
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

TEST(PcStreamingTest, RunningOutOfDataPlaysSilence) {
  Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  std::unique_ptr<sim::AudioClient> client;
  ASSERT_EQ(sim::AudioClient::Open(RenderOptions(), &client), STATUS_SUCCESS);
  const sim::hw::PcmFormat format = sim::PcmFormatOf(RenderOptions().format);
  // 192000 / 50 is 3840 bytes, which is two hardware periods of 1920 bytes.
  std::vector<BYTE> tone(format.BytesPerSecond() / 50, 0x11);  // 20 ms
  sim::BufferSource source(tone);
  ASSERT_EQ(client->StartRender(&source), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(200));
  // 200 ms are 20 periods, 38400 bytes. The hardware keeps consuming at the same rate after the
  // source runs dry.
  ASSERT_EQ(Rec().played.size(), format.BytesPerSecond() / 5);
  std::vector<BYTE> expected(Rec().played.size(), 0);
  // The first 3840 bytes must be the tone and the other 34560 zero, so replaying stale buffer
  // contents would fail the comparison.
  std::fill(expected.begin(), expected.begin() + tone.size(), 0x11);
  EXPECT_TRUE(Rec().played == expected);
}

TEST(PcStreamingTest, CaptureDeliversWhatTheHardwareRecorded) {
  Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  sim::AudioClientOptions options = RenderOptions();
  options.capture = true;
  std::unique_ptr<sim::AudioClient> client;
  ASSERT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
  EXPECT_EQ(client->PinId(), kCapturePin);
  sim::hw::MemoryRecorder sink;
  ASSERT_EQ(client->StartCapture(&sink), STATUS_SUCCESS);
  sim::RunFor(sim::Seconds(1));
  EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
  const std::vector<BYTE> received = sink.Data();
  ASSERT_EQ(Rec().produced.size(), 192000u);
  // The last recorded data may not have reached the client when it stops. The bound allows 2000
  // missing bytes, slightly more than one period of 1920.
  ASSERT_GE(received.size(), 190000u);
  // What did arrive must match the recording from its first byte, so a gap or a repeated period
  // shows up as a mismatch.
  EXPECT_TRUE(std::equal(received.begin(), received.end(), Rec().produced.begin()));
}

TEST(PcStreamingTest, PassThroughStreamsNonPcmBytesAsTheyAre) {
  Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  sim::AudioClientOptions options = RenderOptions();
  options.format =
      sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_DOLBY_AC3_SPDIF, 48000, 16, 2);
  // The AC-3 range appears on this pin alone, so the pin is named explicitly.
  options.pinId = kPassThroughPin;
  std::unique_ptr<sim::AudioClient> client;
  ASSERT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
  std::vector<BYTE> frames(192000 / 10);
  // The pattern 1, 14, 27 and so on repeats after 256 bytes. A 1920-byte period is 7.5 repeats, so
  // neighbouring periods differ and swapping them would be seen.
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<BYTE>(i * 13 + 1);
  sim::BufferSource source(frames);
  ASSERT_EQ(client->StartRender(&source), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(100));
  EXPECT_TRUE(Rec().played == frames);
}

}  // namespace
}  // namespace pctest
