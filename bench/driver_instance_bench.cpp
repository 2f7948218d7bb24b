// The driver instance's own cost per property call, against a minimal configuration DLL that answers "12":
// an uncached and a cached read and a write, each in batches of 1000 calls. Each reports the median thread
// CPU time per call (per_call_us), its share of the per-call budget (of_budget: 1 us for a DLL read or a
// write, 0.5 us for a cached read) and its ratio to the same DLL call made directly in the same run
// (of_direct), the floor under the instance, and to the three critical sections the call takes, alone
// (of_locks): the simulated platform's locks are a large share of each call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <memory>

#include "bench/thread_cpu_time.h"
#include "panel/shell/driver_instance.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"

namespace {

constexpr int kBatch = 1000;

struct Machine {
  Machine() {
    directory = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(directory.get());
    process = sim::CreateUserProcess("Tessary");
    scope = std::make_unique<sim::ProcessScope>(process);
    const std::u16string path = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";
    SHCreateDirectoryExW(nullptr, u"C:\\Program Files\\Driver\\x64\\vista\\", nullptr);
    std::filesystem::copy_file(RV_SETWRIGHT_FIXTURE, sim::ResolveWindowsPath(path).host,
                               std::filesystem::copy_options::overwrite_existing);
    instance = CDriverInstance::GetInstance();
    instance->AppendDeviceFromDll(0, 0);  // Speaker
    using ClearJournalFn = void (*)(int);
    reinterpret_cast<ClearJournalFn>(GetProcAddress(instance->Module(), "Fixture_ClearJournal"))(0);
    propertyControl = reinterpret_cast<PropertyControlFn>(GetProcAddress(instance->Module(), "PropertyControl"));
    const int32_t value = 12;
    instance->SetPropertyOnEndpoint(1, u"EQ_Slider4", &value, kValueInteger, 0, nullptr, 0, 0);
  }
  std::unique_ptr<sim::MachineDirectory> directory;
  PEPROCESS process = nullptr;
  std::unique_ptr<sim::ProcessScope> scope;
  CDriverInstance* instance = nullptr;
  PropertyControlFn propertyControl = nullptr;
};

Machine& TheMachine() {
  static Machine* machine = new Machine();
  return *machine;
}

// Median CPU microseconds per call of `call` over batches.
template <typename Call>
double PerCall(benchmark::State* state, Call call) {
  std::vector<double> perCall;
  auto run = [&] {
    const double start = bench::CpuMicroseconds();
    for (int i = 0; i < kBatch; ++i) call();
    perCall.push_back((bench::CpuMicroseconds() - start) / kBatch);
  };
  if (state) {
    for (auto _ : *state) run();
  } else {
    for (int i = 0; i < 31; ++i) run();
  }
  std::sort(perCall.begin(), perCall.end());
  return perCall[perCall.size() / 2];
}

// The three critical sections a call takes (device list, read or write, cache), alone.
double ThreeLocksUs() {
  CCritSec a, b, c;
  return PerCall(nullptr, [&] {
    CAutoLock la(a);
    CAutoLock lb(b);
    CAutoLock lc(c);
  });
}

void Report(benchmark::State& state, double perCallUs, double directUs, double budgetUs) {
  state.counters["per_call_us"] = perCallUs;
  state.counters["of_budget"] = perCallUs / budgetUs;
  state.counters["of_direct"] = directUs > 0 ? perCallUs / directUs : 0;
  state.counters["of_locks"] = perCallUs / ThreeLocksUs();
}

// The DLL's read without the instance: the floor.
double DirectReadUs() {
  Machine& m = TheMachine();
  static BYTE value[kPropertyBufferBytes], args[kPropertyBufferBytes];
  const DeviceId id = m.instance->CurrentDevice()->Id;
  return PerCall(nullptr, [&] {
    void* v = value;
    void* a = args;
    benchmark::DoNotOptimize(m.propertyControl(id, u"EQ_Slider4", &v, &a, 0));
  });
}

void BM_ReadThroughTheDll(benchmark::State& state) {
  Machine& m = TheMachine();
  const double direct = DirectReadUs();
  int32_t value = 0;
  void* buffer = &value;
  const double us = PerCall(&state, [&] {
    m.instance->GetPropertyOnEndpoint(1, u"EQ_Slider4", &buffer, kValueInteger, 0, nullptr, 0, 0, 1, 0);
  });
  Report(state, us, direct, 1.0);
}
BENCHMARK(BM_ReadThroughTheDll)->Iterations(51)->Unit(benchmark::kMicrosecond);

void BM_ReadFromTheCache(benchmark::State& state) {
  Machine& m = TheMachine();
  const double direct = DirectReadUs();
  int32_t value = 0;
  void* buffer = &value;
  const double us = PerCall(&state, [&] {
    m.instance->GetPropertyOnEndpoint(1, u"EQ_Slider4", &buffer, kValueInteger, 0, nullptr, 0, 0, 0, 1);
  });
  Report(state, us, direct, 0.5);
}
BENCHMARK(BM_ReadFromTheCache)->Iterations(51)->Unit(benchmark::kMicrosecond);

void BM_Write(benchmark::State& state) {
  Machine& m = TheMachine();
  static BYTE valueBuffer[kPropertyBufferBytes];
  const DeviceId id = m.instance->CurrentDevice()->Id;
  const double direct = PerCall(nullptr, [&] {
    void* v = valueBuffer;
    benchmark::DoNotOptimize(m.propertyControl(id, u"EQ_Slider4", &v, nullptr, 1));
  });
  int32_t value = -3;
  const double us = PerCall(&state, [&] {
    m.instance->SetPropertyOnEndpoint(1, u"EQ_Slider4", &value, kValueInteger, 0, nullptr, 0, 0);
  });
  Report(state, us, direct, 1.0);
}
BENCHMARK(BM_Write)->Iterations(51)->Unit(benchmark::kMicrosecond);


}  // namespace
