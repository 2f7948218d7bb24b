/*
 * Checks the audio sources and sinks by comparing exact bytes. Generated data goes through a WAV
 * file and back, a hand-made file is read in other layouts, and the generators are compared with
 * short expected sequences. Sources keep their position between reads, so the expectations within
 * a test depend on the order of the calls.
 */
#include "platform/hw/audio_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/hw/wav_file.h"

namespace sim::hw {
namespace {

std::string TempPath(const char* name) { return ::testing::TempDir() + "/" + name; }

std::vector<BYTE> Generate(AudioSource& source, const PcmFormat& format, size_t frames) {
  std::vector<BYTE> data(frames * format.BlockAlign());
  source.Read(format, data.data(), frames);
  return data;
}

TEST(AudioIo, WavFileSinkWritesWhatAWavFileSourcePlaysBack) {
  const PcmFormat formats[] = {{48000, 16, 16, 2}, {44100, 24, 32, 2}, {96000, 32, 32, 1}};
  for (const PcmFormat& format : formats) {
    SCOPED_TRACE(format.containerBits);
    const std::string path = TempPath("round_trip.wav");
    CounterSource counter;
    const std::vector<BYTE> written = Generate(counter, format, 1001);
    {
      // The scope ends the sink's life before the file is opened for reading.
      WavFileSink sink(path);
      // 1001 frames are an odd number, so in each of the three formats the halfway split falls
      // inside a frame.
      sink.Write(format, written.data(), written.size() / 2);
      sink.Write(format, written.data() + written.size() / 2, written.size() - written.size() / 2);
      sink.Write(PcmFormat{8000, 16, 16, 1}, written.data(), 2);  // another format: dropped
      EXPECT_EQ(sink.DroppedBytes(), 2u);
    }
    WavFileSource source(path);
    ASSERT_TRUE(source.Ok()) << source.Error();
    EXPECT_EQ(source.FileFormat().sampleRate, format.sampleRate);
    EXPECT_EQ(source.FileFormat().channels, format.channels);
    PcmFormat asWritten = format;
    asWritten.validBits = format.containerBits;  // a plain header records the container only
    std::vector<BYTE> played = Generate(source, asWritten, 1001 + 5);
    // The played data is five frames longer; this compares just the part that was written.
    EXPECT_TRUE(std::equal(written.begin(), written.end(), played.begin()));
    EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(written.size()), played.end(),
                            [](BYTE b) { return b == 0; }))
        << "silence after the end";
    std::remove(path.c_str());
  }
}

TEST(AudioIo, WavFileSourceConvertsContainersAndChannels) {
  const std::string path = TempPath("packed24.wav");
  // Little-endian, so the samples are 0x123456 and 0x80FFFE.
  const BYTE samples[] = {0x56, 0x34, 0x12, 0xFE, 0xFF, 0x80};  // two mono 24-bit samples
  {
    WavWriter writer;
    ASSERT_TRUE(writer.Open(path, {48000, 24, 24, 1}));
    writer.Append(samples, sizeof samples);
  }
  WavFileSource source(path, /*loop=*/true);
  ASSERT_TRUE(source.Ok()) << source.Error();
  const std::vector<BYTE> stereo16 = Generate(source, {48000, 16, 16, 2}, 3);
  // 16 bits keep the upper two bytes of each sample, the second channel stays zero, and the third
  // frame is the first sample again.
  EXPECT_EQ(stereo16, (std::vector<BYTE>{0x34, 0x12, 0, 0, 0xFF, 0x80, 0, 0, 0x34, 0x12, 0, 0}));
  const std::vector<BYTE> mono32 = Generate(source, {48000, 24, 32, 1}, 1);
  // The 24 valid bits sit at the top of the 32-bit container, above a zero byte.
  EXPECT_EQ(mono32, (std::vector<BYTE>{0x00, 0xFE, 0xFF, 0x80})) << "the loop goes on with sample 2";
  std::remove(path.c_str());

  WavFileSource missing(TempPath("none.wav"));
  EXPECT_FALSE(missing.Ok());
}

TEST(AudioIo, GeneratedSignals) {
  CounterSource counter;
  EXPECT_EQ(Generate(counter, {48000, 8, 8, 2}, 2), (std::vector<BYTE>{0, 1, 2, 3}));
  // The count goes on from 4 although the format has changed.
  EXPECT_EQ(Generate(counter, {48000, 16, 16, 1}, 2), (std::vector<BYTE>{4, 0, 5, 0}));

  ToneSource tone(12000, 1.0);  // a quarter period per frame at 48 kHz
  // The sine passes through 0, 1, 0 and -1, so both ends of the 16-bit range are reached: 0x7FFF
  // and 0x8000.
  EXPECT_EQ(Generate(tone, {48000, 16, 16, 1}, 4), (std::vector<BYTE>{0, 0, 0xFF, 0x7F, 0, 0, 0x00, 0x80}));

  SilenceSource silence;
  EXPECT_EQ(Generate(silence, {48000, 8, 8, 1}, 2), (std::vector<BYTE>{0x80, 0x80})) << "8-bit is unsigned";
}

}  // namespace
}  // namespace sim::hw
