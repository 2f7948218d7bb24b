// DirectSoundCreate8 of a served game on the booted card, in a 32-bit process: through the replacement,
// with the whole device test each time (library load, enumeration, registry read, device open, one I/O
// control) and a proxy, against the direct call; alternating blocks, thread CPU time, medians, logging off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/thread_cpu_time.h"
#include "hookdll/hook_state.h"
#include "hookdll/hooked_creation.h"
#include "outside/asiohost/sound_card_boot.h"
#include "platform/dsound/dsound.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"

namespace {

constexpr int kRounds = 15;
constexpr int kCalls = 20;

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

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
  sim::AddModuleDirectory(RV_DSOUND_DIR);
  for (auto _ : state) {
    auto machine = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(machine.get());
    std::string error;
    auto card = BootedSoundCard::Start("ref_a_codec_a", &error);
    if (!card) {
      state.SkipWithError(("the card did not start: " + error).c_str());
      break;
    }
    PEPROCESS game = sim::CreateUserProcess("game.exe", true);
    {
      sim::ProcessScope scope(game);
      HookSettings = HookSettingsRecord{};
      SetHookProcessName("C:\\Games\\game.exe");
      HMODULE module = LoadLibraryW(u"dsound.dll");
      RealDirectSoundCreate8 =
          module ? reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(module, MAKEINTRESOURCEA(11))) : nullptr;
      bool ok = RealDirectSoundCreate8 != nullptr;
      std::vector<double> direct, hooked;
      for (int round = 0; ok && round < kRounds; ++round) {
        direct.push_back(PerCreation(RealDirectSoundCreate8, &ok));
        hooked.push_back(PerCreation(&HookedDirectSoundCreate8, &ok));
      }
      if (!ok) {
        state.SkipWithError("a creation failed");
      } else {
        const double d = Median(direct), h = Median(hooked);
        state.counters["create8_direct_us"] = d;
        state.counters["create8_hooked_us"] = h;
        state.counters["create8_hooked_vs_direct"] = h / d;
      }
      RealDirectSoundCreate8 = nullptr;
      if (module) FreeLibrary(module);
    }
    sim::EndUserProcess(game);
    card.reset();
    sim::SetCurrentMachineDirectory(nullptr);
  }
}
BENCHMARK(BM_HookedCreationCost)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
