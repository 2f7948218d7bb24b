// Cost of the simulated codec and the program's jack connection on a 7.1 stream: a minute of eight 16-bit
// channels at 48 kHz from the link, in the controller's 1 ms blocks, over the 7.1 board's four line-out
// converters (the front pair also reaching the headphone) into one recording. Counts the thread CPU time
// per minute of audio and its ratio to the budget of 0.07 s (at most 1 is within it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/thread_cpu_time.h"
#include "platform/hw/audio_io.h"
#include "platform/hw/codec.h"
#include "platform/hw/codec_description.h"
#include "platform/hw/stream_format.h"
#include "tools/cli/jack_io.h"

namespace {

constexpr double kBudgetSeconds = 0.07;
constexpr ULONG kRate = 48000;
constexpr USHORT kChannels = 8;
constexpr size_t kBlockFrames = kRate / 1000;
constexpr size_t kMinuteFrames = 60 * kRate;

// Every amplifier at 0 dB and unmuted, as the driver leaves the line outs for a play.
void OpenEveryAmplifier(sim::hw::Codec& codec) {
  for (const sim::hw::FunctionGroupDescription& group : codec.Description().groups)
    for (const sim::hw::WidgetDescription& widget : group.widgets) {
      const ULONG nid = static_cast<ULONG>(widget.nid) << 20 | 0x3u << 16;
      if (widget.Has(sim::hw::widget_caps::kOutputAmp))
        codec.Execute(nid | 0xB000 | sim::hw::amp_caps::Offset(widget.outputAmpCaps));
      if (widget.Has(sim::hw::widget_caps::kInputAmp))
        for (ULONG index = 0; index < std::max<size_t>(widget.connections.size(), 1); ++index)
          codec.Execute(nid | 0x7000 | index << 8 | sim::hw::amp_caps::Offset(widget.inputAmpCaps));
    }
}

void BM_SevenOneMinuteThroughCodecAndJacks(benchmark::State& state) {
  sim::hw::CodecDescription description;
  std::string error;
  if (!sim::hw::LoadCodecDescription(sim::hw::CodecDescriptionPath("ref_a_codec_a"), &description, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  sim::hw::Codec codec(std::move(description));
  OpenEveryAmplifier(codec);
  const USHORT format = *sim::hw::EncodeStreamFormat(kRate, 16, kChannels);
  // Front, centre/LFE, rear and side converters on stream 1 at channels 0, 2, 4 and 6.
  for (ULONG converter = 0x02; converter <= 0x05; ++converter) {
    codec.Execute(converter << 20 | 0x706u << 8 | 0x10 | (converter - 0x02) * 2);
    codec.Execute(converter << 20 | 0x2u << 16 | format);
  }
  std::vector<short> second(kRate * kChannels);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<short>(i * 7919);
  const auto* link = reinterpret_cast<const BYTE*>(second.data());
  const size_t blockBytes = kBlockFrames * kChannels * 2;
  double cpu = 0;
  size_t recorded = 0;
  for (auto _ : state) {
    sim::hw::NullSink sink;
    const double start = bench::CpuMicroseconds();
    {
      rvpc::JackConnection jacks(codec, &sink);
      for (size_t frame = 0; frame < kMinuteFrames; frame += kBlockFrames)
        codec.ReceiveRender(1, format, link + (frame % kRate) / kBlockFrames * blockBytes, kBlockFrames);
    }
    cpu += (bench::CpuMicroseconds() - start) / 1e6;
    recorded = sink.Bytes();
  }
  if (recorded != kMinuteFrames * kChannels * 2) state.SkipWithError("the recording lost frames");
  const double perMinute = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_s_per_minute"] = perMinute;
  state.counters["cpu_to_budget"] = perMinute / kBudgetSeconds;
}
BENCHMARK(BM_SevenOneMinuteThroughCodecAndJacks)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

}  // namespace
