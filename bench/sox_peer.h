// What the effect benchmarks with sox beside them share: thread CPU time for our own blocks, and sox run
// on the same signal as a 16-bit stereo file (wall time per second of audio).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/thread_cpu_time.h"
#include "platform/base/types.h"
#include "platform/hw/wav_file.h"

namespace bench {

// Writes `stereo` (interleaved, at `rate`) to /tmp/rv_<name>_in.wav, runs `sox in out <effects>` once an
// iteration and reports ms_per_audio_s; skips when sox is not installed or fails.
inline void RunSoxPeer(benchmark::State& state, const std::string& name, const std::vector<SHORT>& stereo,
                       ULONG rate, const std::string& effects) {
  if (std::system("command -v sox > /dev/null 2>&1") != 0) {
    state.SkipWithError("sox is not installed");
    return;
  }
  const std::string in = "/tmp/rv_" + name + "_in.wav", out = "/tmp/rv_" + name + "_out.wav";
  sim::hw::WavWriter writer;
  if (!writer.Open(in, sim::hw::PcmFormat{rate, 16, 16, 2})) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  writer.Append(reinterpret_cast<const BYTE*>(stereo.data()), stereo.size() * sizeof(SHORT));
  writer.Close();
  const std::string command = "sox " + in + " " + out + " " + effects;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox failed");
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  const double audioSeconds = double(stereo.size() / 2) / double(rate);
  state.counters["ms_per_audio_s"] =
      seconds * 1000.0 / (audioSeconds * double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}

}  // namespace bench
