// One EAX 2.0 listener write as a game's audio runtime sends it: a user-mode node property request on the
// 3D node of a playing render stream of the speaker wave filter, through the port and the stream to the
// voice's property handler, the listener block's writer, its apply and the environment reverb's update.
//
// Reported: time per request, for a committed write (the whole road to the reverb) and a deferred one
// (stored only), beside a plain DirectSound 3D buffer position write on the same node.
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
constexpr ULONG kDecayTime = 5;
constexpr ULONG kDeferred = 0x80000000;

// The booted card with a 3D stream playing a tone under an EAX 2.0 listener.
class GameStream {
 public:
  GameStream() {
    if (!speaker_.Booted()) return;
    PWSTR name = nullptr;
    bench::SpeakerFilter()->GetSubdeviceName(&name);
    sim::AudioClientOptions options;
    options.referenceString = name;
    options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2);
    options.pinId = 0;
    if (!NT_SUCCESS(sim::AudioClient::Open(options, &client_))) return;
    const FLOAT ahead[3] = {0, 0, 1};
    const ULONG environment = 5;
    if (!NT_SUCCESS(Set(KSPROPSETID_DirectSound3DBuffer, 1, ahead, sizeof ahead)) ||
        !NT_SUCCESS(Set(DSPROPSETID_EAX20_ListenerProperties, 11, &environment, sizeof environment)) ||
        !NT_SUCCESS(client_->StartRender(&tone_)))
      return;
    sim::RunFor(sim::Ms(100));
    ready_ = true;
  }
  ~GameStream() {
    if (client_) client_->Stop();
    client_.reset();
  }
  bool Ready() const { return ready_; }

  NTSTATUS Set(const GUID& set, ULONG id, const void* value, ULONG size) {
    KSNODEPROPERTY request{};
    request.Property = {set, id, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeId = k3dNode;
    sim::ProcessScope scope(client_->Process());
    IO_STATUS_BLOCK io{};
    return sim::IoDeviceControl(client_->PinHandle(), IOCTL_KS_PROPERTY, &request, sizeof request,
                                const_cast<void*>(value), size, UserMode, &io);
  }

 private:
  bench::SpeakerCard speaker_;
  std::unique_ptr<sim::AudioClient> client_;
  sim::hw::ToneSource tone_{1000.0, 0.5};
  bool ready_ = false;
};

// Alternates between two values so that every request changes what the reverb runs.
template <class T>
void WriteLoop(benchmark::State& state, const GUID& set, ULONG id, T a, T b) {
  GameStream game;
  if (!game.Ready()) {
    state.SkipWithError("the 3D stream did not start");
    return;
  }
  bool flip = false;
  for (auto _ : state) {
    const T value = (flip = !flip) ? a : b;
    if (!NT_SUCCESS(game.Set(set, id, &value, sizeof value))) {
      state.SkipWithError("the request failed");
      break;
    }
  }
}

void BM_Eax2ListenerWrite(benchmark::State& state) {
  WriteLoop(state, DSPROPSETID_EAX20_ListenerProperties, kDecayTime, 1.5f, 2.5f);
}
void BM_Eax2ListenerWriteDeferred(benchmark::State& state) {
  WriteLoop(state, DSPROPSETID_EAX20_ListenerProperties, kDecayTime | kDeferred, 1.5f, 2.5f);
}
void BM_DirectSound3DPositionWrite(benchmark::State& state) {
  struct Position {
    FLOAT x, y, z;
  };
  WriteLoop(state, KSPROPSETID_DirectSound3DBuffer, 1, Position{0, 0, 1}, Position{1, 0, 1});
}

BENCHMARK(BM_Eax2ListenerWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Eax2ListenerWriteDeferred)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectSound3DPositionWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
