// The whole render road on the simulated card, on the virtual clock: an audio client streams a 48 kHz
// 16-bit stereo tone into pin 0 of the speaker wave filter, the port fills the stream's buffer, the
// stream's mixer voice feeds the effects engine (every effect off), the engine writes the physical render
// stream's ring, the stream engine copies it into the DMA buffer and the codec plays it to the jack.
//
// Reported: wall time for 60 s of virtual audio and the real-time factor (virtual seconds per wall second),
// with the frames that reached the jack.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "bench/speaker_filter.h"
#include "platform/hw/audio_io.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/sound_card.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr UCHAR kSpeakerFrontConverter = 0x02;
constexpr LONGLONG kVirtualSeconds = 60;

// Counts what reaches the jack and keeps nothing.
class CountingSink final : public sim::hw::AudioSink {
 public:
  void Write(const sim::hw::PcmFormat& format, const BYTE*, size_t bytes) override {
    if (format.BlockAlign()) frames += bytes / format.BlockAlign();
  }
  std::atomic<size_t> frames{0};
};

void BM_DriverRenderRoad48k(benchmark::State& state) {
  for (auto _ : state) {
    {
      bench::SpeakerCard speaker;
      sim::SoundCard& card = speaker.Card();
      if (!speaker.Booted()) {
        state.SkipWithError("the driver did not start");
        break;
      }
      // The sink at the first jack the speaker's front converter feeds.
      auto sink = std::make_shared<CountingSink>();
      bool placed = false;
      for (const auto& group : card.Codec().Description().groups) {
        for (const auto& widget : group.widgets) {
          if (!placed && widget.type == sim::hw::WidgetType::Pin &&
              card.Codec().ConverterFeeding(widget.nid) == kSpeakerFrontConverter) {
            card.Codec().SetSink(widget.nid, sink);
            placed = true;
          }
        }
      }
      PWSTR name = nullptr;
      bench::SpeakerFilter()->GetSubdeviceName(&name);
      sim::AudioClientOptions options;
      options.referenceString = name;
      options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2);
      options.pinId = 0;
      std::unique_ptr<sim::AudioClient> client;
      sim::hw::ToneSource tone(1000.0, 0.5);
      if (!NT_SUCCESS(sim::AudioClient::Open(options, &client)) || !NT_SUCCESS(client->StartRender(&tone))) {
        state.SkipWithError("the render stream did not start");
        break;
      }
      const auto start = Clock::now();
      sim::RunFor(sim::Seconds(kVirtualSeconds));
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      client->Stop();
      client.reset();
      state.SetIterationTime(wall);
      state.counters["real_time_factor"] = double(kVirtualSeconds) / wall;
      state.counters["jack_frames"] = double(sink->frames.load());
    }
  }
}

BENCHMARK(BM_DriverRenderRoad48k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
