// DirectSoundCreate8 of a served game on the booted card, in a 32-bit process: through the replacement,
// with the whole device test each time (library load, enumeration, registry read, device open, one I/O
// control) and a proxy, against the direct call; alternating blocks, thread CPU time, medians, logging off.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/hook_bench_game.h"
#include "bench/thread_cpu_time.h"
#include "hookdll/hook_state.h"
#include "hookdll/hooked_creation.h"
#include "platform/dsound/dsound.h"

namespace {

constexpr int kRounds = 15;
constexpr int kCalls = 20;

// Microseconds per creation and release of a device object.
double PerCreation(LPFNDIRECTSOUNDCREATE8 create, bool* ok) {
  const double start = bench::CpuMicroseconds();
  for (int i = 0; i < kCalls; ++i) {
    IDirectSound8* ds = nullptr;
    if (create(nullptr, &ds, nullptr) != DS_OK || !ds) *ok = false;
    if (ds) ds->Release();
  }
  return (bench::CpuMicroseconds() - start) / kCalls;
}

void BM_HookedCreationCost(benchmark::State& state) {
  for (auto _ : state) {
    std::string error;
    auto game = bench::HookBenchGame::Start(&error);
    if (!game) {
      state.SkipWithError(("no game on the card: " + error).c_str());
      break;
    }
    RealDirectSoundCreate8 = game->Create8();
    bool ok = true;
    std::vector<double> direct, hooked;
    for (int round = 0; ok && round < kRounds; ++round) {
      direct.push_back(PerCreation(RealDirectSoundCreate8, &ok));
      hooked.push_back(PerCreation(&HookedDirectSoundCreate8, &ok));
    }
    if (!ok) {
      state.SkipWithError("a creation failed");
    } else {
      const double d = bench::MedianOf(direct), h = bench::MedianOf(hooked);
      state.counters["create8_direct_us"] = d;
      state.counters["create8_hooked_us"] = h;
      state.counters["create8_hooked_vs_direct"] = h / d;
    }
    RealDirectSoundCreate8 = nullptr;
  }
}
BENCHMARK(BM_HookedCreationCost)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
