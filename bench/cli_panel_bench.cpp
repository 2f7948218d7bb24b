// "rvpc panel --close-after 1" as a whole process, from start to exit: on a machine where the panel is
// installed already against a fresh machine that installs it first, interleaved, with medians of wall and
// CPU time (the child's user and system time) and their ratio.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/median.h"
#include "bench/quiet_program.h"

namespace {

namespace fs = std::filesystem;

// Each run of the program is a child process, started and reaped by RunPanel, which returns its
// times. The benchmark first prepares one installed machine, then runs that machine and a new one
// in each round, and turns the collected samples into counters after the loop. A run counts only
// when ok is set; otherwise its times mean nothing.
struct Times {
  double wallS = 0, cpuS = 0;
  bool ok = false;
};

Times RunPanel(const fs::path& folder, const fs::path& machine) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = bench::StartQuietly({RVPC_PROGRAM, "--machine", machine.string(), "panel", "--close-after", "1"}, folder);
  int status = 0;
  struct rusage usage {};
  Times times;
  // wait4 reports the usage of this child alone, so earlier runs do not add to its CPU time.
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return times;
  times.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.cpuS = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  // A child ended by a signal fails here too, although its times are filled in.
  times.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return times;
}

void BM_PanelStartInstalledAgainstFresh(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("cli_panel_bench_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path installed = folder / "installed";
  // This untimed run does the installing, so that every later run on this folder finds the panel
  // in place.
  if (!RunPanel(folder, installed).ok) {
    state.SkipWithError("the first panel run failed");
    return;
  }
  std::vector<double> installedWall, installedCpu, freshWall, freshCpu;
  int round = 0;
  for (auto _ : state) {
    const fs::path fresh = folder / ("fresh" + std::to_string(round++));
    const Times again = RunPanel(folder, installed);
    const Times first = RunPanel(folder, fresh);
    // Removed before the check, so a failed round leaves no machine behind either.
    fs::remove_all(fresh);
    if (!again.ok || !first.ok) {
      state.SkipWithError("a panel run failed");
      break;
    }
    // Samples are added only when both runs succeeded, which keeps the four lists paired by round.
    installedWall.push_back(again.wallS);
    installedCpu.push_back(again.cpuS);
    freshWall.push_back(first.wallS);
    freshCpu.push_back(first.cpuS);
  }
  fs::remove_all(folder);
  const double wall = bench::Median(installedWall);
  state.counters["installed_wall_s"] = wall;
  state.counters["installed_cpu_s"] = bench::Median(installedCpu);
  // Below 1 when the process kept more than one core busy on average, above 1 when it mostly
  // waited.
  state.counters["installed_wall_of_cpu"] = wall / bench::Median(installedCpu);
  state.counters["fresh_wall_s"] = bench::Median(freshWall);
  state.counters["fresh_cpu_s"] = bench::Median(freshCpu);
  state.counters["installed_of_fresh_wall"] = wall / bench::Median(freshWall);
}
// The benchmark's own time covers both runs and the removal of a round; the counters hold the
// figures of single runs.
BENCHMARK(BM_PanelStartInstalledAgainstFresh)->Iterations(7)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
