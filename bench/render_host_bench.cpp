// The render host path with the effects engine left out: the driver runs on the simulated card, a
// stand-in engine period every 2 ms renders ready-made blocks through the physical render stream's pull
// into its ring, and the speaker endpoint's stream engine has the stream's frame handlers copy the ring
// into the DMA buffer every 5 ms and runs its software processing over the regions.
//
// Reported: wall time of one virtual second of 7.1 32-bit audio (the scheduler's own work included), the
// worst stand-in period (ring room checks, pulls and copies), also past the first 100 ms, with the median and
// the 99th percentile of the passes, and the worst frame the stream handled. On a shared machine the worst
// figures mostly show when the host preempted the simulation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/speaker_filter.h"
#include "driver/core/phys_render.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_unknown.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/sound_card.h"

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The engine's render node as the stream sees it: one ready block per pull.
class BlockSource final : public CFxUnknown, public CFxForwardingInterface<BlockSource, IFxPull> {
 public:
  explicit BlockSource(ULONG blockBytes) : CFxUnknown(nullptr), block_(blockBytes) {
    for (size_t i = 0; i < block_.size(); ++i) block_[i] = BYTE(i * 31);
  }
  size_t rendered = 0;

  ~BlockSource() override {
    if (consumer_) consumer_->Release();
  }
  NTSTATUS Connect(IFxNode* node) override {
    if (node) node->AddRef();
    if (consumer_) consumer_->Release();
    consumer_ = node;
    return STATUS_SUCCESS;
  }
  NTSTATUS Render(void* buffer, ULONG, ULONG* written) override {
    std::memcpy(static_cast<BYTE*>(buffer) + *written, block_.data(), block_.size());
    *written += ULONG(block_.size());
    rendered += block_.size();
    return STATUS_SUCCESS;
  }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override {
    if (result && IsEqualGUID(iid, IID_IFxPull)) return FxAnswerInterface<IFxPull>(this, result);
    return CFxUnknown::NonDelegatingQueryInterface(iid, result);
  }

 private:
  std::vector<BYTE> block_;
  IFxNode* consumer_ = nullptr;
};

struct HostRun {
  CPhysRender* render = nullptr;
  ULONG blockFrames = 0;
  static constexpr ULONG kWarmUpPeriods = 50;
  Clock::duration worstPeriod{};
  Clock::duration worstWarmPeriod{};
  Clock::duration worstFrame{};
  Clock::time_point frameStart;
  std::vector<Clock::duration> passes;  // room reserved up front: the DPC does not allocate
  ULONG periods = 0;

  static void Period(PKDPC, PVOID context, PVOID, PVOID) {
    auto* run = static_cast<HostRun*>(context);
    const auto start = Clock::now();
    while (run->render->QueryRoom(run->blockFrames)) run->render->Process();
    const auto took = Clock::now() - start;
    run->worstPeriod = std::max(run->worstPeriod, took);
    // Past the first 100 ms, once ring, staging and DMA buffer have been touched.
    if (++run->periods > kWarmUpPeriods) run->worstWarmPeriod = std::max(run->worstWarmPeriod, took);
    if (run->passes.size() < run->passes.capacity()) run->passes.push_back(took);
  }
  // Registered around the stream's own routine on the engine's callback object.
  static void BeforeFrame(PVOID context, PVOID, PVOID) { static_cast<HostRun*>(context)->frameStart = Clock::now(); }
  static void AfterFrame(PVOID context, PVOID, PVOID) {
    auto* run = static_cast<HostRun*>(context);
    run->worstFrame = std::max(run->worstFrame, Clock::now() - run->frameStart);
  }
};

void RunHostPath(benchmark::State& state, ULONG rate, LONGLONG virtualMs) {
  {
    bench::SpeakerCard speaker;
    sim::SoundCard& card = speaker.Card();
    if (!speaker.Booted()) {
      state.SkipWithError("the driver did not start");
      return;
    }
    IStreamEngine* engine = bench::SpeakerFilter()->StreamEngine();
    HostRun run;
    run.render = static_cast<CPhysRender*>(bench::SpeakerFilter()->PhysicalRender());
    run.blockFrames = rate >= 176400 ? 512 : rate >= 88200 ? 256 : 128;

    WAVEFORMATEXTENSIBLE format{};
    format.Format = {WAVE_FORMAT_EXTENSIBLE, 8, rate, rate * 32, 32, 32, 22};
    format.Samples.wValidBitsPerSample = 24;
    format.dwChannelMask = 0x63F;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    PVOID before = nullptr;
    PVOID after = nullptr;
    engine->RegisterCallback(&HostRun::BeforeFrame, &run, &before);
    if (!NT_SUCCESS(run.render->Init(&format.Format))) {
      state.SkipWithError("the stream refused 7.1 32-bit");
      return;
    }
    engine->RegisterCallback(&HostRun::AfterFrame, &run, &after);
    auto* source = new BlockSource(run.blockFrames * 32);
    static_cast<CFxUnknown*>(source)->AddRef();
    run.render->BindSource(IID_IFxPull, source);
    run.render->Start();
    run.render->SetWriteLead(rate * 30 / 1000);  // the engine's latency target

    run.passes.reserve(size_t(virtualMs) * 10);
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimerEx(&timer, NotificationTimer);
    KeInitializeDpc(&dpc, &HostRun::Period, &run);
    LARGE_INTEGER now{};
    KeSetTimerEx(&timer, now, CPhysRender::kTimerPeriodMs, &dpc);

    for (auto _ : state) sim::RunFor(sim::Ms(virtualMs));

    KeCancelTimer(&timer);
    KeFlushQueuedDpcs();
    run.render->Stop();
    run.render->BindSource(IID_IFxPull, nullptr);
    run.render->Close();
    engine->UnregisterCallback(after);
    engine->UnregisterCallback(before);
    state.counters["worst_2ms_pass_us"] = Microseconds(run.worstPeriod);
    state.counters["worst_warm_2ms_pass_us"] = Microseconds(run.worstWarmPeriod);
    if (!run.passes.empty()) {
      std::sort(run.passes.begin(), run.passes.end());
      state.counters["p99_2ms_pass_us"] = Microseconds(run.passes[run.passes.size() * 99 / 100]);
      state.counters["median_2ms_pass_us"] = Microseconds(run.passes[run.passes.size() / 2]);
    }
    state.counters["worst_frame_us"] = Microseconds(run.worstFrame);
    state.counters["periods"] = run.periods;
    state.counters["MB_per_virtual_s"] =
        double(source->rendered) / 1e6 / (double(state.iterations()) * double(virtualMs) / 1000.0);
    static_cast<CFxUnknown*>(source)->Release();
    card.Node().Remove();
  }
}

// One virtual second of 48 kHz 7.1 32-bit audio.
void BM_RenderHostPath48k(benchmark::State& state) { RunHostPath(state, 48000, 1000); }
BENCHMARK(BM_RenderHostPath48k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same at 192 kHz.
void BM_RenderHostPath192k(benchmark::State& state) { RunHostPath(state, 192000, 1000); }
BENCHMARK(BM_RenderHostPath192k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten virtual seconds at 192 kHz, for the worst 2 ms pass over 5000 periods.
void BM_RenderHostWorstPass192k(benchmark::State& state) { RunHostPath(state, 192000, 10000); }
BENCHMARK(BM_RenderHostWorstPass192k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
