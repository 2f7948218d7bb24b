// 64 mixer voices into a started engine (48 kHz, two speakers) for one second of audio: stereo 16-bit
// streams at 22.05, 32, 44.1 and 48 kHz in turn, each through its converter, its voice node, the mix
// stages and the render node. The iteration time is the CPU time for 1 s of audio; worst_period_us is the
// slowest of its 375 periods (of the quietest iteration, so that a preemption does not stand in for it),
// and pool_allocations is 1 when a period took pool memory (it must be 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "bench/pool_probe.h"
#include "driver/engine/fx_engine.h"
#include "driver/voice3d/fx_pcm_voice.h"

namespace {

constexpr ULONG kVoices = 64;
constexpr ULONG kPeriodsPerSecond = 375;  // 128 frames at 48 kHz

// The physical stream's stand-in: room for one block each period, rendered into a staging buffer.
class BenchSink final : public CFxUnknown, public CFxForwardingInterface<BenchSink, IFxNode> {
 public:
  BenchSink() : CFxUnknown(nullptr) {}
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Process() override {
    ULONG position = 0;
    if (source) source->Render(staging.data(), ULONG(staging.size()), &position);
    return S_OK;
  }
  HRESULT QueryStatus(FxNodeStatus* status) override {
    *status = FxNodeStatus{};
    return S_OK;
  }
  HRESULT SetWriteLead(ULONG) override { return S_OK; }
  ULONG QueryRoom(ULONG) override {
    if (!room) return 0;
    room = 0;
    return 1;
  }
  IFxPull* source = nullptr;
  std::vector<BYTE> staging;
  ULONG room = 0;
};

class BenchHost final : public IFxHost {
 public:
  HRESULT QueryInterface(REFIID, void** result) override {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  NTSTATUS CreateRenderSink(ULONG, IFxUnknown* engineObject, IFxNode** result, const WAVEFORMATEX* format) override {
    if (sink) static_cast<CFxUnknown*>(sink)->Release();
    sink = new BenchSink;
    void* pull = nullptr;
    if (engineObject->QueryInterface(IID_IFxPull, &pull) == S_OK) {
      sink->source = static_cast<IFxPull*>(pull);
      sink->source->Release();
    }
    sink->staging.resize(size_t(512) * format->nBlockAlign);
    static_cast<CFxUnknown*>(sink)->AddRef();  // the host's
    static_cast<CFxUnknown*>(sink)->AddRef();  // the render node's
    *result = sink;
    return STATUS_SUCCESS;
  }
  NTSTATUS NotifySpeakerMode(ULONG) override { return STATUS_SUCCESS; }
  NTSTATUS OnTick() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved6() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved7() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved8() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved9() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved10() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved11() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved12() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved13() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved14() override { return STATUS_SUCCESS; }
  BenchSink* sink = nullptr;
};

// A stereo 16-bit tone from a one-second table.
class ToneStream final : public CFxUnknown,
                         public CFxForwardingInterface<ToneStream, IFxPull>,
                         public CFxForwardingInterface<ToneStream, IFxStreamSource> {
 public:
  ToneStream(ULONG rate, double hertz) : CFxUnknown(nullptr), table_(2 * size_t(rate)) {
    for (ULONG n = 0; n < rate; ++n) {
      const auto s = std::int16_t(std::lround(3000.0 * std::sin(2.0 * std::numbers::pi * hertz * n / rate)));
      table_[2 * n] = table_[2 * n + 1] = s;
    }
  }
  void Read(void* buffer, ULONG frames) override {
    auto* out = static_cast<std::int16_t*>(buffer);
    const size_t count = table_.size() / 2;
    for (ULONG f = 0; f < frames; ++f, position_ = (position_ + 1) % count) {
      out[2 * f] = table_[2 * position_];
      out[2 * f + 1] = table_[2 * position_ + 1];
    }
  }
  HRESULT SetVoice(IFxUnknown*) override { return S_OK; }
  IFxPull* AsPull() { return this; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override {
    if (iid == IID_IFxStreamSource) return FxAnswerInterface<IFxStreamSource>(this, result);
    return CFxUnknown::NonDelegatingQueryInterface(iid, result);
  }

 private:
  std::vector<std::int16_t> table_;
  size_t position_ = 0;
};

void BM_VoiceMix64(benchmark::State& state) {
  FxRegisterVoiceRenderer();
  BenchHost host;
  IFxEngine* engine = nullptr;
  if (CreateFxEngine(&engine, &host, nullptr) != S_OK) {
    state.SkipWithError("no engine");
    return;
  }
  engine->Initialize(65, 65, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30);
  engine->Start(48000, 2, 0);
  const ULONG rates[] = {22050, 32000, 44100, 48000};
  std::vector<ToneStream*> streams;
  std::vector<IFxMixerVoice*> voices;
  for (ULONG i = 0; i < kVoices; ++i) {
    const ULONG rate = rates[i % 4];
    auto* stream = new ToneStream(rate, 200.0 + 10.0 * i);
    static_cast<CFxUnknown*>(stream)->AddRef();
    streams.push_back(stream);
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    void* result = nullptr;
    if (engine->CreateVoice(&result, stream->AsPull(), &format, 0, 0, nullptr) != S_OK) {
      state.SkipWithError("voice refused");
      break;
    }
    voices.push_back(static_cast<IFxMixerVoice*>(result));
    voices.back()->Run();
  }

  double worst = 1e9;
  bool allocated = false;
  for (auto _ : state) {
    double slowest = 0.0;
    allocated |= bench::PoolAllocated([&] {
      for (ULONG p = 0; p < kPeriodsPerSecond; ++p) {
        host.sink->room = 1;
        const auto start = std::chrono::steady_clock::now();
        engine->RunPeriod();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        slowest = std::max(slowest, us);
      }
    });
    worst = std::min(worst, slowest);
  }
  state.counters["worst_period_us"] = worst;
  state.counters["pool_allocations"] = allocated ? 1 : 0;

  for (IFxMixerVoice* voice : voices) voice->Release();
  for (ToneStream* stream : streams) static_cast<CFxUnknown*>(stream)->Release();
  engine->Stop();
  engine->Release();
  if (host.sink) static_cast<CFxUnknown*>(host.sink)->Release();
  FxRemoveVoiceRenderer();
}
BENCHMARK(BM_VoiceMix64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
