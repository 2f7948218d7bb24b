// The headphone room stage (room 2 of the generated coefficient file) on one second of 48 kHz audio in
// 128-frame calls: ms_per_audio_s and the worst call; and the cost of one room reload, which the stage
// does inside the period that follows the request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_headphone_room_stage.h"
#include "driver/engine/fx_params.h"
#include "outside/rvifltr/rvifltr_rooms.h"
#include "platform/machine/machine_directory.h"

namespace {

constexpr ULONG kCall = 128;
constexpr int kCallsPerSecond = 48000 / kCall;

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
    stage->RequestRoom(2, 48000);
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

void BM_HeadphoneRoomSecond(benchmark::State& state) {
  Rig rig;
  rig.Call();  // the reload to room 2
  double worst = 0, totalUs = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerSecond; ++i) {
      const auto start = std::chrono::steady_clock::now();
      rig.Call();
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      worst = std::max(worst, us);
      totalUs += us;
    }
    benchmark::DoNotOptimize(rig.lines.data());
  }
  state.counters["ms_per_audio_s"] = totalUs / 1e3 / double(state.iterations());
  state.counters["worst_call_us"] = worst;
}
BENCHMARK(BM_HeadphoneRoomSecond)->Unit(benchmark::kMillisecond);

void BM_HeadphoneRoomReload(benchmark::State& state) {
  Rig rig;
  rig.Call();
  ULONG room = 2;
  for (auto _ : state) {
    room = room == 2 ? 3 : 2;
    rig.stage->RequestRoom(room, 48000);
    rig.Call();
  }
}
BENCHMARK(BM_HeadphoneRoomReload)->Unit(benchmark::kMicrosecond);

}  // namespace
