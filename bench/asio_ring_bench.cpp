// The ASIO ring copies of one 2 ms tick's region at the ASIO engine's DPC: 24 channels of 32-bit samples,
// 480 frames, between a 40 ms ring and the cyclic buffer, wrapping at the ring's end.
#include <benchmark/benchmark.h>

#include <vector>

#include "driver/core/asio_private.h"

namespace {

constexpr ULONG kChannels = 24;
constexpr ULONG kFrameBytes = kChannels * 4;
constexpr ULONG kPeriodFrames = 480;
constexpr ULONG kRingFrames = 48 * 40;

struct Ring {
  std::vector<BYTE> data = std::vector<BYTE>(kRingFrames * kFrameBytes, 0x11);
  std::vector<BYTE> region = std::vector<BYTE>(kPeriodFrames * kFrameBytes, 0x22);
  AsioRingEntry entry{};
  Ring() {
    entry.data = data.data();
    entry.dataBytes = static_cast<ULONG>(data.size());
    entry.channels = kChannels;
    entry.frameBytes = kFrameBytes;
    // Off the period grid, so that every fourth copy wraps.
    entry.driverPosition = 100 * kFrameBytes;
  }
};

void BM_AsioRingToRegion(benchmark::State& state) {
  Ring ring;
  for (auto _ : state) {
    AsioCopyRingToRegion(ring.entry, ring.region.data(), static_cast<ULONG>(ring.region.size()));
    benchmark::DoNotOptimize(ring.region.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPeriodFrames * kFrameBytes);
}
BENCHMARK(BM_AsioRingToRegion);

void BM_AsioRegionToRing(benchmark::State& state) {
  Ring ring;
  for (auto _ : state) {
    AsioCopyRegionToRing(ring.entry, ring.region.data(), static_cast<ULONG>(ring.region.size()));
    benchmark::DoNotOptimize(ring.data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPeriodFrames * kFrameBytes);
}
BENCHMARK(BM_AsioRegionToRing);

}  // namespace
