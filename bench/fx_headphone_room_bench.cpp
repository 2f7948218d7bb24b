// The headphone room stage (room 2 of the generated coefficient file) and the FFT headphone and speaker
// virtualisers on one second of 48 kHz audio in 128-frame calls: ms_per_audio_s (CPU per second of audio)
// and the worst call, both in thread CPU time. Targets: 4 ms (room stage) and 5 ms (virtualiser) per
// second, no call over 120 us.
// A room request decodes on the setter's path (BM_HeadphoneRoomRequest); the period after it only swaps
// the filter sets (BM_HeadphoneRoomPeriodAfterRequest).
//
// In the same run, as peers: room 2's responses (five channels through their 1024-tap ear filters, the
// mono send through the reverb tail from tap 1024) through zita-convolver and through a plain FFTW
// overlap-add with 512-frame partitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/convolution_peers.h"
#include "bench/thread_cpu_time.h"
#include "driver/effects/fx_fft_virtualizer.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_headphone_room_stage.h"
#include "driver/engine/fx_params.h"
#include "outside/rvifltr/rvifltr_rooms.h"
#include "platform/machine/machine_directory.h"

namespace {

constexpr ULONG kCall = 128;
constexpr int kCallsPerSecond = 48000 / kCall;
constexpr int kRoom = 2;

struct Rig {
  Rig() {
    machine = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(machine.get());
    rvifltr::WriteFile(machine->SystemRoot() / "System32" / "RviFltr.dll", rvifltr::MakeCoefficientFile());
    CreateFxEngine(&engineInterface, nullptr, nullptr);
    engine = static_cast<CFxEngine*>(engineInterface);
    engine->params->speakerMode = 1;
    engine->params->dolbyHeadphoneEnable = 1;
    stage = new CFxDolbyHeadphoneStage(engine->coefficients, engine);
    stage->CreateTransform();
    stage->Reset();
    stage->RequestRoom(kRoom, 48000);
    lines.resize(8 * kCall);
    for (ULONG n = 0; n < 8 * kCall; ++n) lines[n] = float(8000.0 * std::sin(0.05 * n));
    for (int c = 0; c < 8; ++c) buffers[c] = lines.data() + c * kCall;
  }
  ~Rig() {
    delete stage;
    engineInterface->Release();
    sim::SetCurrentMachineDirectory(nullptr);
  }
  void Call() { stage->Process(buffers, buffers, kCall); }

  std::unique_ptr<sim::MachineDirectory> machine;
  IFxEngine* engineInterface = nullptr;
  CFxEngine* engine = nullptr;
  CFxDolbyHeadphoneStage* stage = nullptr;
  std::vector<float> lines;
  float* buffers[8];
};

// Times a second of calls per iteration in thread CPU time: ms_per_audio_s from the calls' own times,
// and the worst call.
template <class Call>
void RunSeconds(benchmark::State& state, Call&& call) {
  double worst = 0, totalUs = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerSecond; ++i) {
      const double start = bench::CpuMicroseconds();
      call(i);
      const double us = bench::CpuMicroseconds() - start;
      worst = std::max(worst, us);
      totalUs += us;
    }
  }
  state.counters["ms_per_audio_s"] = totalUs / 1e3 / double(state.iterations());
  state.counters["worst_call_us"] = worst;
}

void BM_HeadphoneRoomSecond(benchmark::State& state) {
  Rig rig;
  rig.Call();
  RunSeconds(state, [&](int) { rig.Call(); });
}
BENCHMARK(BM_HeadphoneRoomSecond)->Unit(benchmark::kMillisecond);

void BM_HeadphoneRoomRequest(benchmark::State& state) {
  Rig rig;
  ULONG room = kRoom;
  for (auto _ : state) {
    room = room == 2 ? 3 : 2;
    rig.stage->RequestRoom(room, 48000);
  }
}
BENCHMARK(BM_HeadphoneRoomRequest)->Unit(benchmark::kMicrosecond);

void BM_HeadphoneRoomPeriodAfterRequest(benchmark::State& state) {
  Rig rig;
  ULONG room = kRoom;
  for (auto _ : state) {
    state.PauseTiming();
    room = room == 2 ? 3 : 2;
    rig.stage->RequestRoom(room, 48000);
    state.ResumeTiming();
    rig.Call();
  }
}
BENCHMARK(BM_HeadphoneRoomPeriodAfterRequest)->Unit(benchmark::kMicrosecond);

template <class Virtualizer>
void RunVirtualizerSeconds(benchmark::State& state) {
  Rig rig;
  Virtualizer virtualizer(rig.engine);
  virtualizer.Reset();
  RunSeconds(state, [&](int) { virtualizer.Process(rig.buffers, rig.buffers, kCall); });
}

void BM_HeadphoneVirtualizerSecond(benchmark::State& state) { RunVirtualizerSeconds<CFxHeadphoneVirtualizer>(state); }
BENCHMARK(BM_HeadphoneVirtualizerSecond)->Unit(benchmark::kMillisecond);

void BM_SpeakerVirtualizerSecond(benchmark::State& state) { RunVirtualizerSeconds<CFxSpeakerVirtualizer>(state); }
BENCHMARK(BM_SpeakerVirtualizerSecond)->Unit(benchmark::kMillisecond);

// Room 2 as a 6 x 2 matrix: the five channels through their 1024-tap ear responses, and input 5, the
// send-weighted mono sum, through each ear's reverb tail, which begins at tap 1024.
constexpr int kMatrixInputs = 6;
constexpr int kResponse = 2 * rvifltr::kFilterTaps + rvifltr::kPartitions * rvifltr::kFilterTaps;

const rvifltr::RoomRecord& Room() {
  static const rvifltr::RoomRecord room = rvifltr::MakeRoom(kRoom, 48000);
  return room;
}

std::vector<float> RoomResponse(int input, int ear) {
  const rvifltr::RoomRecord& room = Room();
  std::vector<float> h;
  if (input == 5) {
    h.assign(2 * rvifltr::kFilterTaps, 0.0f);
    for (const auto& partition : room.reverb[size_t(ear)]) h.insert(h.end(), partition.begin(), partition.end());
    return h;
  }
  for (const auto& half : room.direct[size_t(input)][size_t(ear)]) h.insert(h.end(), half.begin(), half.end());
  return h;
}

void MatrixInput(const float* const* buffers, float* const* lines) {
  constexpr int kBuffer[5] = {0, 4, 1, 2, 3};  // FL, C, FR, SL, SR
  const rvifltr::RoomRecord& room = Room();
  for (ULONG n = 0; n < kCall; ++n) {
    float send = 0;
    for (int ch = 0; ch < 5; ++ch) {
      lines[ch][n] = buffers[kBuffer[ch]][n];
      send += float(room.sendGain[size_t(ch)]) * lines[ch][n];
    }
    lines[5][n] = send;
  }
}

void BM_ZitaConvolverRoom(benchmark::State& state) {
  Rig rig;
  bench_peers::ZitaStage zita;
  if (!zita.Init(kMatrixInputs, 2, kResponse, &RoomResponse)) {
    state.SkipWithError("zita-convolver set-up failed");
    return;
  }
  float* inputs[kMatrixInputs];
  for (int c = 0; c < kMatrixInputs; ++c) inputs[c] = zita.convolver_.inpdata(c);
  RunSeconds(state, [&](int) {
    MatrixInput(rig.buffers, inputs);
    zita.convolver_.process(true);
    benchmark::DoNotOptimize(zita.convolver_.outdata(0)[0]);
  });
}
BENCHMARK(BM_ZitaConvolverRoom)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_FftwOverlapAddRoom(benchmark::State& state) {
  Rig rig;
  bench_peers::FftwOverlapAdd convolver(kMatrixInputs, 2, kResponse, &RoomResponse);
  bench_peers::Planar matrix(kMatrixInputs, std::vector<float>(kCall)), ears(2, std::vector<float>(kCall));
  float* in[kMatrixInputs];
  for (int c = 0; c < kMatrixInputs; ++c) in[c] = matrix[size_t(c)].data();
  float* out[2] = {ears[0].data(), ears[1].data()};
  RunSeconds(state, [&](int) {
    MatrixInput(rig.buffers, in);
    convolver.Process(in, out, int(kCall));
    benchmark::DoNotOptimize(ears[0][0]);
  });
}
BENCHMARK(BM_FftwOverlapAddRoom)->Unit(benchmark::kMillisecond);

}  // namespace
