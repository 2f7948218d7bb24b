// The mix stages of a mix node for one second of audio, and the 44.1 -> 48 kHz stage beside the
// high-quality setting of an outside resampler on the same signal (its THD+N and time in the same run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_mix_node.h"
#include "platform/testing/sine_fit.h"

#if __has_include(<soxr.h>)
#include <soxr.h>
#define RV_HAVE_SOXR 1
#endif

namespace {

constexpr double kToneHertz = 1000.0;
constexpr double kAmplitude = 16384.0;  // half of full scale in the engine's 16-bit units

double Tone(ULONG n, double rate) {
  return kAmplitude * std::sin(2.0 * std::numbers::pi * kToneHertz * n / rate);
}

// A source of the same sine on every pair, from a table of one second (a whole number of cycles).
class ToneSource final : public CFxUnknown, public CFxForwardingInterface<ToneSource, IFxPull> {
 public:
  explicit ToneSource(ULONG rate) : CFxUnknown(nullptr), tone_(rate) {
    for (ULONG n = 0; n < rate; ++n) tone_[n] = float(Tone(n, rate));
  }
  ~ToneSource() override {
    if (link_) link_->Release();
  }
  NTSTATUS Connect(IFxNode* consumer) override {
    if (consumer) consumer->AddRef();
    if (link_) link_->Release();
    link_ = consumer;
    return STATUS_SUCCESS;
  }
  NTSTATUS PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG) override {
    for (ULONG i = 0; i < frames; ++i) left[i] = right[i] = tone_[(position_ + i) % tone_.size()];
    *flag = 1;
    position_ += frames;
    return STATUS_SUCCESS;
  }
  NTSTATUS PullEight(float* fl, float* fr, ULONG* ff, float* c, float* lfe, ULONG* cf, float* bl, float* br,
                     ULONG* bf, float* sl, float* sr, ULONG* sf, ULONG frames, ULONG) override {
    ULONG start = position_;
    for (auto pair : {std::pair{c, lfe}, std::pair{bl, br}, std::pair{sl, sr}}) {
      position_ = start;
      PullStereo(pair.first, pair.second, cf, frames, 0);
    }
    *bf = *sf = 1;
    position_ = start;
    return PullStereo(fl, fr, ff, frames, 0);
  }
  IFxNode* link_ = nullptr;

 private:
  std::vector<float> tone_;
  ULONG position_ = 0;
};

// The node's consumer: pulls the own-rate lines every period, keeping the front left line when asked.
class LineReader final : public CFxUnknown, public CFxForwardingInterface<LineReader, IFxNode> {
 public:
  explicit LineReader(CFxMixNode* mix) : CFxUnknown(nullptr), mix_(mix), lines_(8 * 1024) {}
  HRESULT Process() override {
    CFxMixStage* own = mix_->Stage(FxRateClassOf(mix_->Rate()), 0);
    ULONG frames = own->Frames();
    float* lines[8];
    for (int i = 0; i < 8; ++i) lines[i] = lines_.data() + i * 1024;
    if (mix_->Channels() == 8) {
      mix_->PullEightList(lines, frames);
    } else {
      ULONG flag = 0;
      mix_->PullStereo(lines[0], lines[1], &flag, frames, 0);
    }
    if (keep) kept.insert(kept.end(), lines[0], lines[0] + frames);
    return S_OK;
  }
  bool keep = false;
  std::vector<float> kept;

 private:
  CFxMixNode* mix_;
  std::vector<float> lines_;
};

struct Rig {
  Rig(ULONG nodeRate, ULONG sourceRate, ULONG channels) {
    CreateFxEngine(&engineInterface, nullptr, nullptr);
    engineInterface->Initialize(65, 65, 0, 0, 0, 1, 0, 192000, 192000, 30);
    engine = static_cast<CFxEngine*>(engineInterface);
    mix = new CFxMixNode;
    mix->Setup(engine, nodeRate, channels, kFxRoleMatrix2);
    reader = new LineReader(mix);
    mix->Connect(reader);
    source = new ToneSource(sourceRate);
    static_cast<CFxUnknown*>(source)->AddRef();
    mix->ConnectProducer(source, sourceRate, 0, kFxConnectionFlag);
    source->link_->Start();
  }
  ~Rig() {
    static_cast<CFxUnknown*>(source)->Release();
    static_cast<CFxUnknown*>(mix)->Release();
    engineInterface->Release();
  }
  void RunSeconds(double seconds) {
    int periods = int(std::lround(seconds * mix->Rate() / 128.0));
    for (int i = 0; i < periods; ++i) mix->RunPeriod(kFxMixClear | kFxMixClosing, 128);
  }

  IFxEngine* engineInterface = nullptr;
  CFxEngine* engine = nullptr;
  CFxMixNode* mix = nullptr;
  LineReader* reader = nullptr;
  ToneSource* source = nullptr;
};

double ThdPlusNoiseDb(const std::vector<float>& y, size_t first, double cyclesPerSample) {
  return sim::testing::FitSine(y, first, cyclesPerSample).thdPlusNoiseDb;
}

// Arguments: node rate, source rate, channels. One iteration is one second at the node's rate.
void BM_MixStages(benchmark::State& state) {
  Rig rig(ULONG(state.range(0)), ULONG(state.range(1)), ULONG(state.range(2)));
  rig.RunSeconds(0.1);
  for (auto _ : state) {
    rig.RunSeconds(1.0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MixStages)
    ->Args({48000, 48000, 2})
    ->Args({48000, 44100, 2})
    ->Args({44100, 48000, 2})
    ->Args({48000, 96000, 2})
    ->Args({48000, 192000, 2})
    ->Args({44100, 11025, 2})
    ->Args({96000, 48000, 2})
    ->Args({48000, 48000, 8})
    ->Args({48000, 44100, 8})
    ->Unit(benchmark::kMicrosecond);

// The 44.1 -> 48 kHz stage on a stereo 1 kHz sine: one second per iteration, THD+N of two seconds.
void BM_Stage44To48(benchmark::State& state) {
  {
    Rig measured(48000, 44100, 2);
    measured.reader->keep = true;
    measured.RunSeconds(2.0);
    state.counters["thd_n_db"] = ThdPlusNoiseDb(measured.reader->kept, 24000, kToneHertz / 48000.0);
  }
  Rig rig(48000, 44100, 2);
  for (auto _ : state) {
    rig.RunSeconds(1.0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 48000);
}
BENCHMARK(BM_Stage44To48)->Unit(benchmark::kMicrosecond);

#ifdef RV_HAVE_SOXR
// The same conversion by the outside resampler at its high-quality setting, streamed in 128-frame blocks of
// interleaved stereo float, as the stage gets them.
struct SoxrRun {
  SoxrRun() : tone(44100) {
    for (ULONG n = 0; n < 44100; ++n) tone[n] = float(Tone(n, 44100));
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    resampler = soxr_create(44100, 48000, 2, &error, &io, &quality, nullptr);
  }
  ~SoxrRun() { soxr_delete(resampler); }
  // Converts `seconds` of the tone; keeps the left channel when asked.
  void Convert(double seconds, std::vector<float>* kept) {
    const ULONG total = ULONG(seconds * 44100);
    float in[2 * 128];
    float out[2 * 512];
    for (ULONG start = 0; start < total; start += 128) {
      ULONG frames = std::min<ULONG>(128, total - start);
      for (ULONG i = 0; i < frames; ++i) in[2 * i] = in[2 * i + 1] = tone[(position + i) % 44100];
      position += frames;
      size_t used = 0, made = 0;
      soxr_process(resampler, in, frames, &used, out, 512, &made);
      if (kept) {
        for (size_t i = 0; i < made; ++i) kept->push_back(out[2 * i]);
      }
    }
  }
  std::vector<float> tone;
  soxr_t resampler = nullptr;
  ULONG position = 0;
};

void BM_Soxr44To48(benchmark::State& state) {
  {
    SoxrRun measured;
    std::vector<float> kept;
    measured.Convert(2.0, &kept);
    state.counters["thd_n_db"] = ThdPlusNoiseDb(kept, 24000, kToneHertz / 48000.0);
  }
  SoxrRun run;
  for (auto _ : state) {
    run.Convert(1.0, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 48000);
}
BENCHMARK(BM_Soxr44To48)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
