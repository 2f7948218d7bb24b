#include "driver/core/wave_render_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_engine.h"
#include "driver/voice3d/fx_pcm_voice.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kSpeaker = 0;
constexpr UCHAR kSpeakerFrontConverter = 0x02;

// A 1 kHz tone of 16-bit samples, the same on every channel times the channel's own factor.
std::vector<BYTE> Tone(ULONG rate, ULONG channels, double seconds, const std::vector<double>& levels) {
  const size_t frames = size_t(rate * seconds);
  std::vector<BYTE> bytes(frames * channels * 2);
  auto* samples = reinterpret_cast<SHORT*>(bytes.data());
  for (size_t n = 0; n < frames; ++n) {
    const double x = std::sin(2 * std::numbers::pi * 1000.0 * double(n) / rate);
    for (ULONG c = 0; c < channels; ++c) samples[n * channels + c] = SHORT(std::lround(x * levels[c] * 32767));
  }
  return bytes;
}

std::vector<SHORT> Samples(const std::vector<BYTE>& bytes) {
  std::vector<SHORT> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

size_t FirstNonSilentFrame(const std::vector<SHORT>& stereo) {
  size_t n = 0;
  while (2 * n + 1 < stereo.size() && stereo[2 * n] == 0 && stereo[2 * n + 1] == 0) ++n;
  return n;
}

double Rms(const std::vector<SHORT>& stereo, size_t channel, size_t from, size_t frames) {
  double sum = 0;
  for (size_t n = from; n < from + frames; ++n) sum += double(stereo[2 * n + channel]) * stereo[2 * n + channel];
  return std::sqrt(sum / double(frames));
}

class WaveRenderStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = wave_test::BootWithRecordedFilters(); }
  void TearDown() override {
    clients_.clear();
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  CKernelLibWaveCyclic* Speaker() { return wave_test::Filters()[kSpeaker]; }
  CFxEngine* Engine() { return static_cast<CFxEngine*>(Speaker()->Engine()); }

  sim::AudioClientOptions Options(ULONG rate, USHORT channels) {
    sim::AudioClientOptions options;
    PWSTR name = nullptr;
    Speaker()->GetSubdeviceName(&name);
    options.referenceString = name;
    options.format = sim::MakeAudioFormat(channels > 2 ? sim::FormatRecord::Extensible : sim::FormatRecord::WaveFormatEx,
                                          WAVE_FORMAT_PCM, rate, 16, channels);
    options.pinId = 0;
    return options;
  }
  NTSTATUS Open(ULONG rate, USHORT channels) {
    std::unique_ptr<sim::AudioClient> client;
    NTSTATUS status = sim::AudioClient::Open(Options(rate, channels), &client);
    if (NT_SUCCESS(status)) clients_.push_back(std::move(client));
    return status;
  }

  // Plays `input` through a new pin-0 stream for `seconds` and answers what reached the speaker's jack.
  std::vector<SHORT> Play(ULONG rate, USHORT channels, const std::vector<BYTE>& input, LONGLONG duration) {
    EXPECT_EQ(Open(rate, channels), STATUS_SUCCESS);
    auto recorder = wave_test::RecordConverter(*machine_, kSpeakerFrontConverter);
    sim::BufferSource source(input);
    EXPECT_EQ(clients_.back()->StartRender(&source), STATUS_SUCCESS);
    sim::RunFor(duration);
    EXPECT_EQ(clients_.back()->Stop(), STATUS_SUCCESS);
    return Samples(recorder->Data());
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  std::vector<std::unique_ptr<sim::AudioClient>> clients_;
};

TEST_F(WaveRenderStreamTest, ToneThroughTheAudioClientReachesTheJackDelayedByOneOffset) {
  const std::vector<BYTE> input = Tone(48000, 2, 2.5, {0.5, -0.25});
  const std::vector<SHORT> in = Samples(input);
  const std::vector<SHORT> out = Play(48000, 2, input, sim::Seconds(2));
  const size_t frames = out.size() / 2;
  ASSERT_GE(frames, 48000u * 19 / 10);

  // Latency bound: one DMA buffer (50 ms rounded up to 4096 bytes: 3072 frames), the engine's 30 ms write
  // lead (1440 frames), one 5 ms stream-engine period (240) and one 2 ms tick (96): 4848 frames, 101 ms.
  const size_t first = FirstNonSilentFrame(out);
  EXPECT_LE(first, 3072u + 1440 + 240 + 96) << "first sound after " << first << " frames";
  // The tone's frame 0 is silent, its frame 1 is not: the output is the input delayed by first - 1.
  ASSERT_GE(first, 1u);
  const size_t delay = first - 1;
  size_t exact = delay;
  while (exact < frames && out[2 * exact] == in[2 * (exact - delay)] &&
         out[2 * exact + 1] == in[2 * (exact - delay) + 1])
    ++exact;
  EXPECT_EQ(exact, frames) << "output left the input delayed by " << delay << " at frame " << exact;
}

TEST_F(WaveRenderStreamTest, ToneAt44100IntoThe48000EndpointKeepsItsLevel) {
  const std::vector<BYTE> input = Tone(44100, 2, 2.5, {0.5, 0.5});
  const std::vector<SHORT> out = Play(44100, 2, input, sim::Seconds(2));
  ASSERT_EQ(Engine()->outputRate, 48000u);
  const size_t first = FirstNonSilentFrame(out);
  ASSERT_LT(first + 48000, out.size() / 2);
  const double expected = 0.5 * 32767 / std::sqrt(2.0);
  for (size_t channel : {0u, 1u}) {
    const double level = 20 * std::log10(Rms(out, channel, first + 4800, 48000) / expected);
    EXPECT_LT(std::fabs(level), 0.1) << "channel " << channel << " at " << level << " dB";
  }
}

TEST_F(WaveRenderStreamTest, TwoStreamsStartTheEngineOnceWithTheFiltersFormatAndStopItOnce) {
  ASSERT_FALSE(Speaker()->EngineStarted());
  ASSERT_EQ(Open(44100, 2), STATUS_SUCCESS);
  ASSERT_TRUE(Speaker()->EngineStarted());
  EXPECT_EQ(Engine()->outputRate, Speaker()->CurrentFormat().Format.nSamplesPerSec);
  EXPECT_EQ(Engine()->streamWord, 1u);
  const CFxMixNode* graph = Engine()->graph.MainMix();
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(Open(48000, 2), STATUS_SUCCESS);
  EXPECT_EQ(Engine()->graph.MainMix(), graph) << "the second stream started the engine again";
  EXPECT_EQ(Speaker()->RenderStreamCount(), 2u);
  clients_.erase(clients_.begin());
  EXPECT_TRUE(Speaker()->EngineStarted());
  EXPECT_EQ(Engine()->graph.MainMix(), graph);
  clients_.clear();
  EXPECT_FALSE(Speaker()->EngineStarted());
  EXPECT_EQ(Engine()->running, 0u);
  EXPECT_EQ(Speaker()->RenderStreamCount(), 0u);
}

TEST_F(WaveRenderStreamTest, TheSixtySixthStreamIsRefused) {
  for (int i = 0; i < 65; ++i) ASSERT_EQ(Open(48000, 2), STATUS_SUCCESS) << "stream " << i;
  EXPECT_FALSE(NT_SUCCESS(Open(48000, 2)));
  clients_.pop_back();
  EXPECT_EQ(Open(48000, 2), STATUS_SUCCESS);
}

}  // namespace
