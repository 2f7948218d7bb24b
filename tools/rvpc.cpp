// rvpc: boots the simulated PC from its machine directory and reports what it holds.
//
//   rvpc [--machine DIR] [--realtime] [info]
//
// DIR defaults to $RV_MACHINE, else ./machines/default. The machine keeps its registry, system root and
// user folders there between runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/version.h"
#include "platform/machine/machine_directory.h"

namespace {

struct Options {
  std::string machine;
  bool realTime = false;
  std::string command = "info";
};

int Usage() {
  std::fprintf(stderr, "usage: rvpc [--machine DIR] [--realtime] [info]\n");
  return 2;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  const char* fromEnvironment = std::getenv("RV_MACHINE");
  options->machine = fromEnvironment && *fromEnvironment ? fromEnvironment : "machines/default";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--machine") && i + 1 < argc) {
      options->machine = argv[++i];
    } else if (!std::strcmp(argv[i], "--realtime")) {
      options->realTime = true;
    } else if (argv[i][0] != '-') {
      options->command = argv[i];
    } else {
      return false;
    }
  }
  return options->command == "info";
}

const char* OsName() {
  if (RtlIsNtDdiVersionAvailable(NTDDI_WIN10)) return "Windows 10";
  if (RtlIsNtDdiVersionAvailable(NTDDI_WIN8)) return "Windows 8";
  if (RtlIsNtDdiVersionAvailable(NTDDI_WIN7)) return "Windows 7";
  if (RtlIsNtDdiVersionAvailable(NTDDI_VISTA)) return "Windows Vista";
  return "Windows XP";
}

void TickDpc(PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<int*>(context); }

int Info(const sim::MachineDirectory& machine) {
  std::printf("machine directory: %s\n", machine.Root().c_str());
  std::printf("  registry:        %s\n", machine.RegistryDir().c_str());
  std::printf("  system root:     %s\n", machine.SystemRoot().c_str());
  std::printf("  programs:        %s\n", machine.ProgramsDir().c_str());
  std::printf("operating system:  %s\n", OsName());
  std::printf("clock:             %s\n", sim::GetClockMode() == sim::ClockMode::Virtual ? "virtual" : "real time");

  // Boot check: the machine's timer and DPC processor run on its clock.
  KTIMER timer;
  KDPC dpc;
  int ticks = 0;
  KeInitializeTimerEx(&timer, NotificationTimer);
  KeInitializeDpc(&dpc, TickDpc, &ticks);
  LARGE_INTEGER due{};
  KeSetTimerEx(&timer, due, 10, &dpc);
  sim::RunFor(sim::Ms(100));
  KeCancelTimer(&timer);
  std::printf("timer check:       %d ticks of 10 ms in %lld ms\n", ticks,
              static_cast<long long>(sim::Now() / sim::kTicksPerMs));
  std::printf("threads:           %d\n", sim::LiveThreadCount());
  std::printf("pool blocks live:  %zu\n", sim::PoolLiveTotal());
  return ticks == 11 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return Usage();
  if (options.realTime) sim::SetClockMode(sim::ClockMode::RealTime);
  std::unique_ptr<sim::MachineDirectory> machine = sim::MachineDirectory::Open(options.machine);
  if (!machine) {
    std::fprintf(stderr, "rvpc: cannot open the machine directory %s\n", options.machine.c_str());
    return 1;
  }
  sim::SetCurrentMachineDirectory(machine.get());
  int result = Info(*machine);
  sim::SetCurrentMachineDirectory(nullptr);
  return result;
}
