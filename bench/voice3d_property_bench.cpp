// One DirectSound 3D position write as a game's audio runtime sends it: a user-mode KS node property on
// the 3D node of a running 22.05 kHz mono 3D stream on the simulated card, through the port, the wave
// filter's node handler, the render stream and the voice's property handler to the re-planned voice.
//
// Reported: time per request (the positions alternate, so every write moves the source).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/speaker_filter.h"
#include "platform/hw/audio_io.h"
#include "platform/kernel/io.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG k3dNode = 1;
constexpr ULONG kPosition = 1;

NTSTATUS SetPosition(sim::AudioClient& client, float x, float z) {
  KSNODEPROPERTY_AUDIO_CHANNEL request{};
  request.NodeProperty.Property = {KSPROPSETID_DirectSound3DBuffer, kPosition,
                                   KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY};
  request.NodeProperty.NodeId = k3dNode;
  float position[3] = {x, 0.0f, z};
  sim::ProcessScope scope(client.Process());
  IO_STATUS_BLOCK io{};
  return sim::IoDeviceControl(client.PinHandle(), IOCTL_KS_PROPERTY, &request, sizeof request, position,
                              sizeof position, UserMode, &io);
}

void BM_Voice3DPositionWriteFromUserMode(benchmark::State& state) {
  {
    bench::SpeakerCard card;
    PWSTR name = nullptr;
    std::unique_ptr<sim::AudioClient> client;
    sim::hw::ToneSource tone(1000.0, 0.5);
    if (card.Booted()) {
      bench::SpeakerFilter()->GetSubdeviceName(&name);
      sim::AudioClientOptions options;
      options.referenceString = name;
      options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 22050, 16, 1);
      options.pinId = 0;
      sim::AudioClient::Open(options, &client);
    }
    // The first position makes the stream's voice a 3D voice; then it runs.
    if (!client || !NT_SUCCESS(SetPosition(*client, 0.0f, 1.0f)) || !NT_SUCCESS(client->StartRender(&tone))) {
      state.SkipWithError("the 3D stream did not start");
    } else {
      sim::RunFor(sim::Ms(100));
      bool left = false;
      for (auto _ : state) {
        left = !left;
        if (!NT_SUCCESS(SetPosition(*client, left ? -1.0f : 1.0f, 1.0f))) {
          state.SkipWithError("a position write failed");
          break;
        }
      }
      client->Stop();
    }
    client.reset();
  }
}

BENCHMARK(BM_Voice3DPositionWriteFromUserMode)->Unit(benchmark::kMicrosecond);

}  // namespace
