#include "driver/effects/fx_engine_processors.h"

#include "driver/effects/fx_adaptive_volume.h"
#include "driver/effects/fx_brilliance.h"
#include "driver/effects/fx_virtual_bass.h"
#include "driver/effects/fx_voice_clarity.h"

namespace {

constexpr ULONG kMaxChannels = 8;

// What differs between the mix node's processors: how a setting index reaches the processor.
struct VoiceClaritySettings {
  using Processor = IFxVoiceClarityProcessor;
  static LONG Get(const Processor& p, int index) { return index == 0 ? p.GetLevel() : p.GetNoiseReduction(); }
  static void Set(Processor& p, int index, LONG value) {
    if (index == 0)
      p.SetLevel(value);
    else
      p.SetNoiseReduction(value);
  }
  static LONG Create(LONG rate, LONG channels, Processor** p) { return CreateFxVoiceClarity(rate, channels, p); }
};

struct BrillianceSettings {
  using Processor = IFxBrillianceProcessor;
  static LONG Get(const Processor& p, int) { return p.GetLevel(); }
  static void Set(Processor& p, int, LONG value) { p.SetLevel(value); }
  static LONG Create(LONG rate, LONG channels, Processor** p) { return CreateFxGlissaro(rate, channels, p); }
};

// One adapter shape for every processor the mix node runs in place on its own-rate lines.
template <class Settings>
class CFxMixAdapter final : public IFxMixProcessor {
 public:
  FX_ALLOCATED_CLASS
  using Processor = typename Settings::Processor;

  static IFxMixProcessor* Make(ULONG rate, ULONG channels) {
    if (channels == 0 || channels > kMaxChannels) return nullptr;
    Processor* processor = nullptr;
    Settings::Create(LONG(rate), LONG(channels), &processor);
    if (!processor) return nullptr;
    auto* adapter = new CFxMixAdapter(processor);
    if (!adapter) processor->Destroy();
    return adapter;
  }

  LONG GetSetting(int index) override { return Settings::Get(*processor_, index); }
  void SetSetting(int index, LONG value) override { Settings::Set(*processor_, index, value); }
  void Process(float* const* lines, ULONG channels, ULONG frames) override {
    if (channels > kMaxChannels) return;
    float* wave[kMaxChannels];
    FxToWaveOrder(lines, channels, wave);
    processor_->Process(wave, LONG(channels), wave, LONG(channels), LONG(frames));
  }
  void Destroy() override {
    processor_->Destroy();
    delete this;
  }

 private:
  explicit CFxMixAdapter(Processor* processor) : processor_(processor) {}
  Processor* processor_;
};

// The render stage's call (inputs first, engine order) as the processor takes it (outputs first, wave
// order).
template <class Processor>
LONG ProcessInWaveOrder(Processor& processor, float* const* inputs, ULONG inputChannels, float* const* outputs,
                        ULONG outputChannels, ULONG frames) {
  if (inputChannels > kMaxChannels || outputChannels > kMaxChannels) return 0;
  float* in[kMaxChannels];
  float* out[kMaxChannels];
  FxToWaveOrder(inputs, inputChannels, in);
  FxToWaveOrder(outputs, outputChannels, out);
  return processor.Process(out, LONG(outputChannels), in, LONG(inputChannels), LONG(frames));
}

class CFxRenderVirtualBass final : public IFxVirtualBass {
 public:
  FX_ALLOCATED_CLASS
  explicit CFxRenderVirtualBass(CFxVirtualBass* bass) : bass_(bass) {}

  void SetSelector(LONG value) override { bass_->SetSelector(value); }
  void SetLevel(LONG value) override { bass_->SetLevel(value); }
  void SetCutoff(LONG value) override { bass_->SetCutoff(value); }
  LONG GetSelector() override { return bass_->GetSelector(); }
  LONG GetLevel() override { return bass_->GetLevel(); }
  LONG GetCutoff() override { return bass_->GetCutoff(); }
  LONG Process(float* const* inputs, ULONG inputChannels, float* const* outputs, ULONG outputChannels,
               ULONG frames) override {
    return ProcessInWaveOrder(*bass_, inputs, inputChannels, outputs, outputChannels, frames);
  }
  void Destroy() override {
    bass_->Destroy();
    delete this;
  }

 private:
  CFxVirtualBass* bass_;
};

class CFxRenderAdaptiveVolume final : public IFxAdaptiveVolume {
 public:
  FX_ALLOCATED_CLASS
  explicit CFxRenderAdaptiveVolume(IFxAdaptiveVolumeProcessor* volume) : volume_(volume) {}

  void SetTargetLevel(LONG value) override { volume_->SetTargetLevel(float(value)); }
  void SetCurve(LONG value) override { volume_->SetCurve(value); }
  FLOAT GetTargetLevel() override { return volume_->GetTargetLevel(); }
  LONG GetCurve() override { return volume_->GetCurve(); }
  LONG Process(float* const* inputs, ULONG inputChannels, float* const* outputs, ULONG outputChannels,
               ULONG frames) override {
    return ProcessInWaveOrder(*volume_, inputs, inputChannels, outputs, outputChannels, frames);
  }
  void Destroy() override {
    volume_->Destroy();
    delete this;
  }

 private:
  IFxAdaptiveVolumeProcessor* volume_;
};

}  // namespace

void FxToWaveOrder(float* const* lines, ULONG channels, float** waveOrder) {
  for (ULONG c = 0; c < channels; ++c) waveOrder[c] = lines[c];
  if (channels >= 6) {
    waveOrder[2] = lines[4];
    waveOrder[3] = lines[5];
    waveOrder[4] = lines[2];
    waveOrder[5] = lines[3];
  }
}

IFxMixProcessor* FxMakeVoiceClarityMixProcessor(ULONG rate, ULONG channels) {
  return CFxMixAdapter<VoiceClaritySettings>::Make(rate, channels);
}

IFxMixProcessor* FxMakeBrillianceMixProcessor(ULONG rate, ULONG channels) {
  return CFxMixAdapter<BrillianceSettings>::Make(rate, channels);
}

IFxVirtualBass* FxMakeVirtualBass(ULONG rate, ULONG channels) {
  if (channels == 0 || channels > kMaxChannels) return nullptr;
  CFxVirtualBass* bass = nullptr;
  CreateFxVirtualBass(LONG(rate), LONG(channels), &bass);
  if (!bass) return nullptr;
  auto* adapter = new CFxRenderVirtualBass(bass);
  if (!adapter) bass->Destroy();
  return adapter;
}

IFxAdaptiveVolume* FxMakeAdaptiveVolume(ULONG rate, ULONG channels) {
  if (channels == 0 || channels > kMaxChannels) return nullptr;
  IFxAdaptiveVolumeProcessor* volume = nullptr;
  CreateFxAdaptiveVolume(LONG(rate), LONG(channels), &volume);
  if (!volume) return nullptr;
  auto* adapter = new CFxRenderAdaptiveVolume(volume);
  if (!adapter) volume->Destroy();
  return adapter;
}

void FxRegisterEnhancementProcessors() {
  SetFxMixProcessorMakers(&FxMakeVoiceClarityMixProcessor, &FxMakeBrillianceMixProcessor);
  SetFxRenderProcessorMakers(&FxMakeVirtualBass, &FxMakeAdaptiveVolume);
}
