// A game's 32 looping hardware 3D buffers through "dsound.dll" on the booted card, their positions changed
// every 10 ms, for 10 s of machine time into the 48 kHz stereo speaker endpoint; beside it the same audio
// written by 32 audio clients straight into render pins with the same position requests sent as KS node
// requests. Figures: CPU ms per second of audio for each run and their ratio, the stand-in's own share
// (its feeder's copying and mixing) with the worst feeder pass and gap, and the CPU microseconds of one
// SetPosition from the application until the driver holds the value, beside one raw node request (medians).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "bench/thread_cpu_time.h"
#include "outside/asiohost/sound_card_boot.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_sim.h"
#include "platform/kernel/io.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "bench/median.h"

namespace {

// Each of these becomes one hardware buffer in the first run and one client in the peer run, so
// both loads carry 32 voices.
constexpr int kBuffers = 32;
constexpr int kSteps = 1000;  // 10 ms each
constexpr ULONG kRate = 22050;
// 1000 steps at 100 steps per second give 10.0 s. The divisor has to follow the 10 ms that both
// measured loops advance per step.
constexpr double kAudioSeconds = kSteps / 100.0;

// Counts the CPU time of the whole process, so work done on other threads is included. 1 s and
// 500,000,000 ns come back as 1500.
double ProcessCpuMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

using bench::Median;

// Makes 16-bit mono samples as raw bytes, two per frame: one second is 22050 frames or 44100
// bytes. At 440 Hz a second holds a whole number of cycles, so the looping buffers join end to
// start without a click.
std::vector<BYTE> Tone(double seconds, double hertz) {
  std::vector<BYTE> bytes(size_t(seconds * kRate) * 2);
  auto* samples = reinterpret_cast<SHORT*>(bytes.data());
  for (size_t n = 0; n < bytes.size() / 2; ++n)
    samples[n] = SHORT(std::lround(8000 * std::sin(2 * std::numbers::pi * hertz * double(n) / kRate)));
  return bytes;
}

// Where buffer `i` stands at step `step`: circling the listener at 2 m.
D3DVECTOR PositionAt(int i, int step) {
  // Neighbouring buffers stand 1/32 of a turn (11.25 degrees) apart, and a full turn takes 400
  // steps, or 4 s. Buffer 8 at step 0 has a quarter turn and stands at (2, 0, 0). Each step moves
  // a buffer by 0.9 degrees, so successive requests carry different positions.
  const double angle = 2 * std::numbers::pi * (double(i) / kBuffers + step / 400.0);
  return {FLOAT(2 * std::sin(angle)), 0, FLOAT(2 * std::cos(angle))};
}

// Owns one booted machine. The directory has to be current before the card starts and stay so
// until the card is gone, which the constructor and destructor keep to. The caller tests `card`
// for null to learn of a failed start and finds the reason in `error`.
struct Booted {
  std::unique_ptr<sim::MachineDirectory> machine = sim::MachineDirectory::CreateTemporary();
  std::unique_ptr<BootedSoundCard> card;
  std::string error;
  Booted() {
    sim::SetCurrentMachineDirectory(machine.get());
    card = BootedSoundCard::Start("ref_a_codec_a", &error);
  }
  ~Booted() {
    // The card goes first, while its machine directory is still current; the directory itself is
    // freed afterwards as a member.
    card.reset();
    sim::SetCurrentMachineDirectory(nullptr);
  }
};

void BM_DirectSound3DBuffers(benchmark::State& state) {
  sim::AddModuleDirectory(RV_DSOUND_DIR);
  for (auto _ : state) {
    Booted booted;
    if (!booted.card) {
      state.SkipWithError(("the card did not start: " + booted.error).c_str());
      break;
    }
    // The game gets a process of its own, ended before the peer clients are opened, so the two
    // runs do not overlap.
    PEPROCESS game = sim::CreateUserProcess("game.exe", true);
    std::vector<double> setPosition;
    int failed = 0;
    double cpu = 0;
    sim::dsound::FeederStats feeding;
    {
      sim::ProcessScope scope(game);
      HMODULE module = LoadLibraryW(u"dsound.dll");
      // Ordinal 11 of dsound.dll is DirectSoundCreate8. A failed load leaves the pointer null,
      // which the check below reports along with a failed create.
      auto create8 = module ? reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(module, MAKEINTRESOURCEA(11)))
                            : nullptr;
      IDirectSound8* ds = nullptr;
      if (!create8 || create8(nullptr, &ds, nullptr) != DS_OK) {
        state.SkipWithError("no device object");
        break;
      }
      ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
      WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
      const std::vector<BYTE> tone = Tone(1, 440);
      std::vector<IDirectSoundBuffer*> buffers;
      std::vector<IDirectSound3DBuffer*> spatial;
      for (int i = 0; i < kBuffers; ++i) {
        // DSBCAPS_LOCHARDWARE makes creation fail when no hardware voice is free instead of
        // falling back to software mixing, so the count after the loop proves that all 32 are
        // hardware buffers. DirectSound wants mono data for DSBCAPS_CTRL3D, hence the single
        // channel in the format.
        DSBUFFERDESC desc{sizeof desc, DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE, DWORD(tone.size()), 0, &format, {}};
        IDirectSoundBuffer* buffer = nullptr;
        if (ds->CreateSoundBuffer(&desc, &buffer, nullptr) != DS_OK) break;
        void* data = nullptr;
        DWORD bytes = 0;
        // DSBLOCK_ENTIREBUFFER overrides the zero length. A lock from offset 0 does not wrap, so
        // the second pointer and size can be null.
        buffer->Lock(0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
        std::copy(tone.begin(), tone.begin() + bytes, static_cast<BYTE*>(data));
        buffer->Unlock(data, bytes, nullptr, 0);
        void* three = nullptr;
        buffer->QueryInterface(IID_IDirectSound3DBuffer, &three);
        buffers.push_back(buffer);
        spatial.push_back(static_cast<IDirectSound3DBuffer*>(three));
        buffer->Play(0, 0, DSBPLAY_LOOPING);
      }
      if (buffers.size() != size_t(kBuffers)) {
        state.SkipWithError("not every hardware buffer was made");
        break;
      }
      // These 100 ms pass before the CPU baseline is read, which keeps buffer creation and the
      // start of playback out of the figure.
      sim::RunFor(sim::Ms(100));
      sim::dsound::Reset();
      const double before = ProcessCpuMilliseconds();
      for (int step = 0; step < kSteps; ++step) {
        for (int i = 0; i < kBuffers; ++i) {
          const D3DVECTOR p = PositionAt(i, step);
          // Only the SetPosition call lies between the two clock reads, giving 32 x 1000 = 32000
          // samples for the median. DS3D_IMMEDIATE applies the position in the call itself rather
          // than leaving it for CommitDeferredSettings.
          const double start = bench::CpuMicroseconds();
          if (spatial[size_t(i)]->SetPosition(p.x, p.y, p.z, DS3D_IMMEDIATE) != DS_OK) ++failed;
          setPosition.push_back(bench::CpuMicroseconds() - start);
        }
        sim::RunFor(sim::Ms(10));
      }
      cpu = ProcessCpuMilliseconds() - before;
      // The feeder's figures are taken while the buffers still exist, before the teardown below
      // can add to them.
      feeding = sim::dsound::Feeding();
      // The 3D interface and its buffer hold separate references, so both are released. The device
      // follows, and the module goes last because the Release calls run its code.
      for (size_t i = 0; i < buffers.size(); ++i) {
        spatial[i]->Release();
        buffers[i]->Release();
      }
      ds->Release();
      FreeLibrary(module);
    }
    sim::EndUserProcess(game);

    // The peer: audio clients writing the same audio, the same positions as node requests.
    const std::u16string speaker = sim::ListAudioEndpoints(false).at(0).reference;
    std::vector<std::unique_ptr<sim::AudioClient>> clients;
    std::vector<std::unique_ptr<sim::BufferSource>> sources;
    // Sends one position as a user-mode set request. KSPROPERTY_TYPE_TOPOLOGY marks it as
    // addressed to a node, so NodeId counts, and the three floats travel in the data buffer. The
    // pin handle belongs to the client's process, so the call is made in that process's scope.
    auto nodeRequest = [](sim::AudioClient& client, const D3DVECTOR& p) {
      KSNODEPROPERTY_AUDIO_CHANNEL request{};
      request.NodeProperty.Property = {KSPROPSETID_DirectSound3DBuffer, KSPROPERTY_DIRECTSOUND3DBUFFER_POSITION,
                                       KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY};
      request.NodeProperty.NodeId = 1;
      FLOAT value[3] = {p.x, p.y, p.z};
      sim::ProcessScope scope(client.Process());
      IO_STATUS_BLOCK io{};
      sim::IoDeviceControl(client.PinHandle(), IOCTL_KS_PROPERTY, &request, sizeof request, value, sizeof value,
                           UserMode, &io);
    };
    for (int i = 0; i < kBuffers; ++i) {
      sim::AudioClientOptions options;
      options.referenceString = speaker;
      options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, kRate, 16, 1);
      options.pinId = 0;
      options.is32Bit = true;
      std::unique_ptr<sim::AudioClient> client;
      if (!NT_SUCCESS(sim::AudioClient::Open(options, &client))) break;
      // The starting position is sent before StartRender, so the stream does not begin at a
      // default place.
      nodeRequest(*client, PositionAt(i, 0));
      // 12 s of tone outlast the 100 ms lead-in and the 10 s measured. StartRender gets a raw
      // pointer, so `sources` must keep the object alive while the client plays.
      sources.push_back(std::make_unique<sim::BufferSource>(Tone(kAudioSeconds + 2, 440)));
      client->StartRender(sources.back().get());
      clients.push_back(std::move(client));
    }
    if (clients.size() != size_t(kBuffers)) {
      state.SkipWithError("not every peer client was opened");
      break;
    }
    sim::RunFor(sim::Ms(100));
    std::vector<double> peerRequest;
    const double peerBefore = ProcessCpuMilliseconds();
    // Same rounds, positions and 10 ms steps as the DirectSound loop, so the CPU figures can be
    // divided by each other.
    for (int step = 0; step < kSteps; ++step) {
      for (int i = 0; i < kBuffers; ++i) {
        const double start = bench::CpuMicroseconds();
        nodeRequest(*clients[size_t(i)], PositionAt(i, step));
        peerRequest.push_back(bench::CpuMicroseconds() - start);
      }
      sim::RunFor(sim::Ms(10));
    }
    const double peerCpu = ProcessCpuMilliseconds() - peerBefore;
    // All clients are stopped and destroyed here, while the sources they read from still exist.
    for (auto& client : clients) client->Stop();
    clients.clear();

    state.counters["failed_calls"] = failed;
    // 500 ms of CPU over the 10 s run would show as 50. The peer figure is scaled alike, and the
    // ratio below falls back to 0 if the peer used no measurable time.
    state.counters["dsound_cpu_ms_per_audio_s"] = cpu / kAudioSeconds;
    state.counters["peer_cpu_ms_per_audio_s"] = peerCpu / kAudioSeconds;
    state.counters["dsound_vs_peer"] = peerCpu > 0 ? cpu / peerCpu : 0;
    // Microseconds become milliseconds, then a share per second of audio: 200,000 us over 10 s
    // give 20.
    state.counters["standin_share_ms_per_audio_s"] = feeding.cpuMicroseconds / 1000.0 / kAudioSeconds;
    state.counters["worst_feeder_pass_us"] = feeding.worstPassMicroseconds;
    state.counters["worst_feeder_gap_ms"] = feeding.worstGapMilliseconds;
    state.counters["setposition_us_median"] = Median(setPosition);
    state.counters["node_request_us_median"] = Median(peerRequest);
    const double peerMedian = Median(peerRequest);
    state.counters["setposition_vs_node_request"] = peerMedian > 0 ? Median(setPosition) / peerMedian : 0;
  }
  // The breaks above leave only the iteration loop, so the module directories are cleared after a
  // failed run too.
  sim::ClearModuleDirectories();
}
// An iteration boots a card and plays both runs, so one is enough per repetition; the three
// repetitions are reported only as aggregates.
BENCHMARK(BM_DirectSound3DBuffers)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
