// The render pass: one engine period of 8 channels at 48 kHz (speaker mode 7, 16-bit output) with every
// stage of the chain in pass-through, without and with the dither; and the 4x interpolator on one second
// of 8-channel audio (375 periods of 128 frames). ms_per_audio_s is the time per second of audio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/engine/fx_dither.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_hand_over.h"
#include "driver/engine/fx_output_stages.h"
#include "driver/engine/fx_render_node.h"
#include "platform/dsp/setup.h"

namespace {

constexpr double kPeriodsPerSecond = 48000.0 / 128.0;

// A main mix that hands out one period of a tone, the same on every channel.
class ToneMix final : public CFxUnknown, public CFxForwardingInterface<ToneMix, IFxPull> {
 public:
  ToneMix() : CFxUnknown(nullptr) {
    for (int n = 0; n < 128; ++n) tone_[n] = float(16384.0 * std::sin(2.0 * std::numbers::pi * n / 64.0));
  }
  ~ToneMix() override {
    if (consumer_) consumer_->Release();
  }
  NTSTATUS Connect(IFxNode* consumer) override {
    if (consumer) consumer->AddRef();
    if (consumer_) consumer_->Release();
    consumer_ = consumer;
    return STATUS_SUCCESS;
  }
  NTSTATUS PullEightList(float* const* lines, ULONG frames) override {
    for (int c = 0; c < 8; ++c) std::copy(tone_, tone_ + frames, lines[c]);
    return STATUS_SUCCESS;
  }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override {
    if (result && IsEqualGUID(iid, IID_IFxPull)) return FxAnswerInterface<IFxPull>(this, result);
    return CFxUnknown::NonDelegatingQueryInterface(iid, result);
  }

 private:
  float tone_[128];
  IFxNode* consumer_ = nullptr;
};

// Runs `iteration` for the benchmark and reports the wall time it took per second of audio.
template <typename Iteration>
void Measure(benchmark::State& state, double audioSecondsPerIteration, Iteration iteration) {
  double totalMs = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    iteration();
    totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::ClobberMemory();
  }
  state.counters["ms_per_audio_s"] = totalMs / double(state.iterations()) / audioSecondsPerIteration;
}

// Argument: the dither switch.
void BM_RenderPeriod8Channels48k(benchmark::State& state) {
  IFxEngine* engineInterface = nullptr;
  CreateFxEngine(&engineInterface, nullptr, nullptr);
  engineInterface->Initialize(65, 65, 0, 0, 0, 1, 0, 192000, 192000, 30);
  engineInterface->SetChannelProcessors(ULONG(state.range(0)));
  auto* engine = static_cast<CFxEngine*>(engineInterface);
  engine->params->speakerMode = 7;

  auto* mix = new ToneMix;
  static_cast<CFxUnknown*>(mix)->AddRef();
  auto* node = new CFxRenderNode;
  static_cast<CFxUnknown*>(node)->AddRef();
  node->Setup(engine, static_cast<CFxUnknown*>(mix), 7, 48000, 48000, 8);
  static_cast<CFxUnknown*>(node)->Release();

  std::vector<BYTE> ring(2048 * 8 * 2);
  ULONG position = 0;
  IFxPull* pull = node;
  Measure(state, 1.0 / kPeriodsPerSecond, [&] { pull->Render(ring.data(), ULONG(ring.size()), &position); });

  mix->Connect(nullptr);
  static_cast<CFxUnknown*>(mix)->Release();
  engineInterface->Release();
}
BENCHMARK(BM_RenderPeriod8Channels48k)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The heaviest render chain (8 channels at 48 kHz: virtual speaker panner, equaliser, bass management
// with speaker compensation, smart volume, dither). Argument 1: a panner change from the request side is
// pending at every period, so each period takes a new set and cross-fades.
void BM_RenderPeriodHeaviestChain(benchmark::State& state) {
  IFxEngine* engineInterface = nullptr;
  CreateFxEngine(&engineInterface, nullptr, nullptr);
  engineInterface->Initialize(65, 65, 0, 0, 0, 1, 0, 192000, 192000, 30);
  engineInterface->SetChannelProcessors(1);
  auto* engine = static_cast<CFxEngine*>(engineInterface);
  CFxParams& params = *engine->params;
  params.speakerMode = 7;
  params.virtualSpeakerEnable = 1;
  params.equalizerEnable = 1;
  for (auto& channel : params.appliedBandGains)
    for (LONG& gain : channel) gain = 3 * 256;
  params.bandGainChangeMask = 0xFF;
  params.bassEnable = 1;
  params.speakerCompensation = 1;

  auto* mix = new ToneMix;
  static_cast<CFxUnknown*>(mix)->AddRef();
  auto* node = new CFxRenderNode;
  static_cast<CFxUnknown*>(node)->AddRef();
  node->Setup(engine, static_cast<CFxUnknown*>(mix), 7, 48000, 48000, 8);
  static_cast<CFxUnknown*>(node)->Release();

  std::vector<BYTE> ring(2048 * 8 * 2);
  ULONG position = 0;
  IFxPull* pull = node;
  const bool pending = state.range(0) != 0;
  int period = 0;
  Measure(state, 1.0 / kPeriodsPerSecond, [&] {
    if (pending) node->SetVirtualSpeakerChannel(0, (++period & 1) ? -40.0f : -50.0f, 1.0f);
    pull->Render(ring.data(), ULONG(ring.size()), &position);
  });

  mix->Connect(nullptr);
  static_cast<CFxUnknown*>(mix)->Release();
  engineInterface->Release();
}
BENCHMARK(BM_RenderPeriodHeaviestChain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The dither alone: one period of eight output lines (512 samples each), at the vector lane limit given.
void BM_Dither8Lines(benchmark::State& state) {
  dsp::LimitVectorLanes(int(state.range(0)));
  std::unique_ptr<CFxDither> dithers[8];
  CFxDither* raw[8];
  std::vector<float> samples(8 * CFxDither::kSamples);
  float* lines[8];
  for (int c = 0; c < 8; ++c) {
    dithers[c].reset(CFxDither::Create());
    raw[c] = dithers[c].get();
    lines[c] = samples.data() + c * CFxDither::kSamples;
  }
  std::vector<float> tone(CFxDither::kSamples);
  for (ULONG n = 0; n < CFxDither::kSamples; ++n)
    tone[n] = float(16384.0 * std::sin(2.0 * std::numbers::pi * n / 64.0));
  Measure(state, 1.0 / kPeriodsPerSecond, [&] {
    for (int c = 0; c < 8; ++c) std::copy(tone.begin(), tone.end(), lines[c]);
    CFxDither::ProcessChannels(raw, lines, 8);
    benchmark::DoNotOptimize(samples.data());
  });
  dsp::LimitVectorLanes(16);
}
BENCHMARK(BM_Dither8Lines)->Arg(16)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_Interpolator4xOneSecond8Channels(benchmark::State& state) {
  std::unique_ptr<CFxInterpolator4x> stages[8];
  for (auto& stage : stages) stage.reset(CFxInterpolator4x::Create());
  std::vector<float> in(kFxRenderFrames), out(4 * kFxRenderFrames);
  for (ULONG n = 0; n < kFxRenderFrames; ++n)
    in[n] = float(16384.0 * std::sin(2.0 * std::numbers::pi * n / 48.0));
  const int periods = int(kPeriodsPerSecond);
  Measure(state, 1.0, [&] {
    for (int p = 0; p < periods; ++p) {
      for (auto& stage : stages) stage->Process(in.data(), out.data());
    }
  });
}
// The hand-over on the audio path alone, for a set the size of the panner's: the period's take with
// nothing pending (argument 0), and a write followed by the period's take (argument 1).
void BM_HandOverPerPeriod(benchmark::State& state) {
  struct Set {
    float values[41];
  };
  CFxHandOver<Set> handOver;
  const bool pending = state.range(0) != 0;
  float sum = 0.0f;
  for (auto _ : state) {
    if (pending) handOver.Write([&](Set& set, bool) { set.values[0] += 1.0f; });
    handOver.Take();
    sum += handOver.Active().values[0];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_HandOverPerPeriod)->Arg(0)->Arg(1);

BENCHMARK(BM_Interpolator4xOneSecond8Channels)->Unit(benchmark::kMillisecond);

}  // namespace
