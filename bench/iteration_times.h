// Per-iteration CPU and wall times of a benchmark, reported as medians and as a share of a budget: the
// machine is shared, so a preemption must not count as a slow iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/thread_cpu_time.h"

namespace bench {

// CPU and wall milliseconds of each timed iteration.
class IterationTimes {
 public:
  void Start() {
    cpuStart_ = bench::CpuMicroseconds();
    wallStart_ = std::chrono::steady_clock::now();
  }
  void Stop() {
    cpu_.push_back((bench::CpuMicroseconds() - cpuStart_) / 1000.0);
    wall_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart_).count());
  }
  void Report(benchmark::State& state, double budgetMs) {
    const double cpu = Median(cpu_);
    state.counters["median_ms"] = cpu;
    state.counters["median_wall_ms"] = Median(wall_);
    state.counters["of_budget"] = cpu / budgetMs;
  }

 private:
  static double Median(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  }
  double cpuStart_ = 0;
  std::chrono::steady_clock::time_point wallStart_;
  std::vector<double> cpu_, wall_;
};

}  // namespace bench
