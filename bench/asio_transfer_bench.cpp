// The copy step of one buffer switch: 24 channels over 4 rings of 6, 3-byte samples (the slowest mover),
// one whole half per wake-up.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "asio/asio_transfer.h"

namespace {

// Builds rings and host buffers in plain memory, so TransferBuffers runs with no driver behind it.
// The stream holds only raw pointers into the local vectors, which are therefore filled completely
// before their data() is taken and outlive the loop. Before each timed call the ring positions are
// set again, so that one half is due.
void BM_AsioTransferBuffers(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0));
  constexpr uint32_t kRings = 4, kChannels = 6, kSampleBytes = 3;
  const uint32_t rate = frames * 100;  // the 10 ms cap is exactly one half
  // Room for four halves: 480 frames give a rate of 48000 and 1920 ring frames.
  const uint32_t ringFrames = rate / 1000 * 40;
  std::vector<std::vector<uint8_t>> storage(kRings);
  std::vector<AsioRingHeader*> rings;
  for (uint32_t i = 0; i < kRings; ++i) {
    storage[i].assign(sizeof(AsioRingHeader) + size_t(ringFrames) * kChannels * kSampleBytes, 0);
    auto* ring = reinterpret_cast<AsioRingHeader*>(storage[i].data());
    *ring = AsioRingHeader{1, i % 2, kChannels, (i / 2) * kChannels, ringFrames * kChannels * kSampleBytes,
                           1, 0, 0, 0, 0};
    rings.push_back(ring);
  }
  std::vector<AsioBufferRecord> records;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  for (uint32_t i = 0; i < kRings * kChannels; ++i) {
    blocks.push_back(std::make_unique<uint8_t[]>(2 * size_t(frames) * kSampleBytes));
    // Record 13, for example, belongs to ring 2 as its channel 1, and its first field, 0, matches
    // that ring's i % 2.
    AsioBufferRecord record{i / kChannels % 2, i / kChannels, i % kChannels, 0, frames, {}};
    record.half[0] = blocks.back().get();
    record.half[1] = record.half[0] + size_t(frames) * kSampleBytes;
    records.push_back(record);
  }
  AsioStream stream;
  stream.rings = rings.data();
  stream.ringCount = kRings;
  stream.records = records.data();
  stream.recordCount = uint32_t(records.size());
  stream.sampleBytes = kSampleBytes;
  stream.bufferSize = frames;
  stream.doubleSize = 2 * frames;
  stream.sampleRate = rate;
  for (auto _ : state) {
    // At 480 frames this puts the driver 8640 bytes past the client, wrapped at 34560.
    for (AsioRingHeader* ring : rings)
      ring->driverPosition = (ring->clientPosition + frames * kChannels * kSampleBytes) % ring->dataBytes;
    TransferBuffers(stream);
    benchmark::DoNotOptimize(records.data());
  }
  // An item is one sample of one channel, 11520 per pass at 480 frames.
  state.SetItemsProcessed(int64_t(state.iterations()) * frames * kRings * kChannels);
}
BENCHMARK(BM_AsioTransferBuffers)->Arg(480)->Arg(1920)->Unit(benchmark::kMicrosecond);

}  // namespace
