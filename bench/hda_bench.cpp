// Cost of the simulated card on the machine clock: what one virtual second of streaming takes in wall
// time (engine refresh DPCs, data carried to a sink), and one codec command.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/hdaudio/bus_driver.h"
#include "platform/hw/audio_io.h"
#include "platform/hw/machine.h"
#include "platform/kernel/scheduler.h"

namespace {

// Boots one simulated sound card per benchmark and reaches it through the HD Audio bus interface.
// The constructor builds the machine, then the bus driver on its controller, then fills the
// interface table that later calls go through. StartRender sets up a stream engine and its
// converter by way of Verb, after which the benchmarks advance virtual time, or time Verb alone.
struct Card {
  std::unique_ptr<sim::hw::Machine> machine;
  std::unique_ptr<sim::hda::BusDriver> bus;
  HDAUDIO_BUS_INTERFACE hda{};

  Card() {
    sim::RunPending();  // join the machine before anything is due
    std::string error;
    machine = sim::hw::Machine::Create({sim::hw::CodecDescriptionPath("ref_a_codec_a"), {}, {}, {}}, &error);
    bus = std::make_unique<sim::hda::BusDriver>(machine->Controller());
    sim::hda::GetBusInterface(*bus, 0, &hda);
  }
  ~Card() {
    // The interface reference is dropped while the bus still exists, and the bus goes before the
    // machine whose controller it was given.
    hda.InterfaceDereference(hda.Context);
    bus.reset();
  }

  ULONG Verb(UCHAR nid, ULONG verb, ULONG payload) {
    HDAUDIO_CODEC_TRANSFER transfer{};
    // A verb with bits in 0xFF0 is a 12-bit one with an 8-bit payload, otherwise a 4-bit one with
    // 16 bits: node 0x10, verb 0xB, payload 0x2002 gives 0x010B2002.
    transfer.Output.Command = (verb & 0xFF0)
                                  ? static_cast<ULONG>(nid) << 20 | verb << 8 | (payload & 0xFF)
                                  : static_cast<ULONG>(nid) << 20 | verb << 16 | (payload & 0xFFFF);
    // Without a callback the transfer is synchronous, so the response can be read on return.
    hda.TransferCodecVerbs(hda.Context, 1, &transfer, nullptr, nullptr);
    return transfer.Input.Response;
  }

  // A running engine whose converter feeds `pin`, in `channels` x 16-bit at `rate`.
  std::shared_ptr<sim::hw::NullSink> StartRender(UCHAR converter, UCHAR pin, ULONG rate, USHORT channels) {
    HDAUDIO_STREAM_FORMAT format{rate, 16, 16, channels};
    HANDLE handle;
    HDAUDIO_CONVERTER_FORMAT word{};
    hda.AllocateRenderDmaEngine(hda.Context, &format, FALSE, &handle, &word);
    PMDL mdl;
    SIZE_T size;
    UCHAR streamId;
    ULONG fifo;
    // Asks for 50 ms of audio: 48000 * 2 * 2 / 20 = 9600 bytes.
    hda.AllocateDmaBuffer(hda.Context, handle, rate * channels * 2 / 20, &mdl, &size, &streamId, &fifo);
    // Stream number in the high nibble, first channel 0 in the low one.
    Verb(converter, 0x706, static_cast<ULONG>(streamId) << 4);
    Verb(converter, 0x2, word.ConverterFormat);
    auto sink = std::make_shared<sim::hw::NullSink>();
    machine->GetCodec().SetSink(pin, sink);
    hda.SetDmaEngineState(hda.Context, StopState, 1, &handle);
    hda.SetDmaEngineState(hda.Context, RunState, 1, &handle);
    return sink;
  }
};

void BM_VirtualSecondOfStereoRender(benchmark::State& state) {
  Card card;
  auto sink = card.StartRender(0x02, 0x14, 48000, 2);
  for (auto _ : state) sim::RunFor(sim::Seconds(1));
  // Each iteration is one virtual second, so bytes per iteration are bytes per second.
  state.counters["jack_bytes_per_s"] =
      benchmark::Counter(static_cast<double>(sink->Bytes()) / state.iterations());
}
BENCHMARK(BM_VirtualSecondOfStereoRender)->Unit(benchmark::kMillisecond);

void BM_VirtualSecondOfTwoRenderStreams192k(benchmark::State& state) {
  Card card;
  card.StartRender(0x02, 0x14, 192000, 2);
  card.StartRender(0x06, 0x18, 192000, 2);
  for (auto _ : state) sim::RunFor(sim::Seconds(1));
}
BENCHMARK(BM_VirtualSecondOfTwoRenderStreams192k)->Unit(benchmark::kMillisecond);

void BM_CodecAmplifierRead(benchmark::State& state) {
  Card card;
  for (auto _ : state) benchmark::DoNotOptimize(card.Verb(0x10, 0xB, 0x2002));
}
BENCHMARK(BM_CodecAmplifierRead);

}  // namespace
