/*
 * Fits the effect processors to the engine's interfaces and registers the functions that make
 * them. A maker calls the processor's factory and wraps the result in an adapter. The adapter
 * rearranges the line pointers, forwards settings and audio, and owns the processor until Destroy
 * ends both. Registration hands the engine function pointers, so no processor exists until a maker
 * is called.
 */
#include "driver/effects/fx_engine_processors.h"

#include "driver/effects/fx_adaptive_volume.h"
#include "driver/effects/fx_brilliance.h"
#include "driver/effects/fx_fft_virtualizer.h"
#include "driver/effects/fx_surround_chain.h"
#include "driver/effects/fx_virtual_bass.h"
#include "driver/effects/fx_voice_clarity.h"

namespace {

// Size of the pointer arrays on the stack; the adapters refuse larger counts before filling them.
constexpr ULONG kMaxChannels = 8;

// What differs between the mix node's processors: how a setting index reaches the processor.
struct VoiceClaritySettings {
  using Processor = IFxVoiceClarityProcessor;
  // Index 0 is the level; every other index, whatever its value, means noise reduction.
  static LONG Get(const Processor& p, int index) { return index == 0 ? p.GetLevel() : p.GetNoiseReduction(); }
  static void Set(Processor& p, int index, LONG value) {
    if (index == 0)
      p.SetLevel(value);
    else
      p.SetNoiseReduction(value);
  }
};

struct BrillianceSettings {
  using Processor = IFxBrillianceProcessor;
  // The index is ignored, so each one reaches the same level.
  static LONG Get(const Processor& p, int) { return p.GetLevel(); }
  static void Set(Processor& p, int, LONG value) { p.SetLevel(value); }
};

// Makes a processor through its factory and wraps it in an adapter; null when either could not be had.
template <class Adapter, class Processor, class Factory>
Adapter* Wrap(ULONG rate, ULONG channels, Factory factory) {
  // Zero or more than eight channels yield null before the factory is called.
  if (channels == 0 || channels > kMaxChannels) return nullptr;
  Processor* processor = nullptr;
  factory(LONG(rate), LONG(channels), &processor);
  // The factory's return value is not looked at; a pointer left null is the sign of failure.
  if (!processor) return nullptr;
  auto* adapter = new Adapter(processor);
  // Without an adapter the processor has no owner, so it is destroyed here; otherwise the adapter
  // owns it from now on.
  if (!adapter) processor->Destroy();
  return adapter;
}

// One adapter shape for every processor the mix node runs in place on its own-rate lines.
template <class Settings>
class CFxMixAdapter final : public IFxMixProcessor {
 public:
  FX_ALLOCATED_CLASS
  using Processor = typename Settings::Processor;
  explicit CFxMixAdapter(Processor* processor) : processor_(processor) {}

  LONG GetSetting(int index) override { return Settings::Get(*processor_, index); }
  void SetSetting(int index, LONG value) override { Settings::Set(*processor_, index, value); }
  void Process(float* const* lines, ULONG channels, ULONG frames) override {
    if (channels > kMaxChannels) return;
    // Pointers are reordered, not samples. The same array is passed as output and input, so the
    // processor works in place on the engine's lines.
    float* wave[kMaxChannels];
    FxToWaveOrder(lines, channels, wave);
    processor_->Process(wave, LONG(channels), wave, LONG(channels), LONG(frames));
  }
  void Destroy() override {
    // processor_ is read from this object, so the processor goes first and the object last; the
    // adapter must not be used afterwards.
    processor_->Destroy();
    delete this;
  }

 private:
  Processor* processor_;
};

// What the render stages' adapters share: the stage's call (inputs first, engine order) as the processor
// takes it (outputs first, wave order), and the teardown.
template <class Derived, class Interface, class Processor>
class CFxRenderAdapter : public Interface {
 public:
  FX_ALLOCATED_CLASS
  explicit CFxRenderAdapter(Processor* processor) : processor_(processor) {}

  LONG Process(float* const* inputs, ULONG inputChannels, float* const* outputs, ULONG outputChannels,
               ULONG frames) override {
    // Answers 0 with the outputs unwritten.
    if (inputChannels > kMaxChannels || outputChannels > kMaxChannels) return 0;
    float* in[kMaxChannels];
    float* out[kMaxChannels];
    // Mapped separately because the counts may differ: with six in and two out, only the inputs
    // change places.
    FxToWaveOrder(inputs, inputChannels, in);
    FxToWaveOrder(outputs, outputChannels, out);
    return processor_->Process(out, LONG(outputChannels), in, LONG(inputChannels), LONG(frames));
  }
  void Destroy() override {
    processor_->Destroy();
    // The cast makes the delete work on the complete type, without relying on the interface for a
    // virtual destructor.
    delete static_cast<Derived*>(this);
  }

 protected:
  Processor* processor_;
};

class CFxRenderVirtualBass final
    : public CFxRenderAdapter<CFxRenderVirtualBass, IFxVirtualBass, CFxVirtualBass> {
 public:
  using CFxRenderAdapter::CFxRenderAdapter;
  void SetSelector(LONG value) override { processor_->SetSelector(value); }
  void SetLevel(LONG value) override { processor_->SetLevel(value); }
  void SetCutoff(LONG value) override { processor_->SetCutoff(value); }
  LONG GetSelector() override { return processor_->GetSelector(); }
  LONG GetLevel() override { return processor_->GetLevel(); }
  LONG GetCutoff() override { return processor_->GetCutoff(); }
};

class CFxRenderAdaptiveVolume final
    : public CFxRenderAdapter<CFxRenderAdaptiveVolume, IFxAdaptiveVolume, IFxAdaptiveVolumeProcessor> {
 public:
  using CFxRenderAdapter::CFxRenderAdapter;
  void SetTargetLevel(LONG value) override { processor_->SetTargetLevel(float(value)); }
  void SetCurve(LONG value) override { processor_->SetCurve(value); }
  FLOAT GetTargetLevel() override { return processor_->GetTargetLevel(); }
  LONG GetCurve() override { return processor_->GetCurve(); }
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
  using Adapter = CFxMixAdapter<VoiceClaritySettings>;
  return Wrap<Adapter, IFxVoiceClarityProcessor>(rate, channels, &CreateFxVoiceClarity);
}

IFxMixProcessor* FxMakeBrillianceMixProcessor(ULONG rate, ULONG channels) {
  return Wrap<CFxMixAdapter<BrillianceSettings>, IFxBrillianceProcessor>(rate, channels, &CreateFxGlissaro);
}

IFxVirtualBass* FxMakeVirtualBass(ULONG rate, ULONG channels) {
  return Wrap<CFxRenderVirtualBass, CFxVirtualBass>(rate, channels, &CreateFxVirtualBass);
}

IFxAdaptiveVolume* FxMakeAdaptiveVolume(ULONG rate, ULONG channels) {
  return Wrap<CFxRenderAdaptiveVolume, IFxAdaptiveVolumeProcessor>(rate, channels, &CreateFxAdaptiveVolume);
}

void FxRegisterRenderEffects() {
  // Matched by position, so the order here has to follow the receiving type.
  SetFxRenderEffectMakers({&FxMakeSurroundChain, &FxSwitchOnSurroundChain, &FxSyncSurroundChain,
                           &FxMakeHeadphoneVirtualizer, &FxMakeSpeakerVirtualizer});
}

void FxRegisterEnhancementProcessors() {
  SetFxMixProcessorMakers(&FxMakeVoiceClarityMixProcessor, &FxMakeBrillianceMixProcessor);
  SetFxRenderProcessorMakers(&FxMakeVirtualBass, &FxMakeAdaptiveVolume);
  FxRegisterRenderEffects();
}
