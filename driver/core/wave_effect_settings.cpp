// The render filter's effect-setting objects, made from its endpoint's feature record, and its global
// reverb values.

#include "driver/core/effect_setting.h"
#include "driver/core/feature_record.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_interfaces.h"

// Builds in two stages: first the global reverb, which a render filter must have, then one setting
// object for each kind the feature record offers. STATUS_DEVICE_POWER_FAILURE can come back with
// every setting built, so the result alone does not tell whether they exist.
NTSTATUS CKernelLibWaveCyclic::CreateEffectSettings() {
  RvFeatureFlags features{};
  NTSTATUS carried = STATUS_SUCCESS;
  NTSTATUS status = adapter_->GetStreamEngineInfo(endpointIndex_, &features);
  if (status == STATUS_DEVICE_POWER_FAILURE) {
    carried = status;  // a board without its external power still gets its settings
  } else if (!NT_SUCCESS(status)) {
    return status;
  }
  // A capture filter ends here without reverb or settings, still passing on a power failure.
  if (capture_) return carried;

  void* reverb = nullptr;
  // A missing engine counts as E_NOINTERFACE, so it takes the same failure path as an engine
  // without the reverb interface.
  const HRESULT hr = engine_ ? engine_->QueryInterface(IID_IFxGlobalReverb, &reverb) : E_NOINTERFACE;
  if (FAILED(hr) || !reverb) {
    FreeEffectSettings();
    return FAILED(hr) ? StatusFromEngine(hr) : STATUS_UNSUCCESSFUL;
  }
  globalReverb_ = static_cast<IFxGlobalReverb*>(reverb);
  PDEVICE_OBJECT device = adapter_->GetDeviceObject();
  // The values need their reverb interface, device and endpoint key before Load runs.
  globalReverbValues_.Attach(globalReverb_, device, endpointKey_);
  globalReverbValues_.Load();

  const ULONG effects = features.effectFeatures;
  const ULONG decoders = features.decoderFeatures;
  // Both bits must be set; either one alone leaves the game audio setting out.
  const bool gameAudio =
      (features.modeBits & RvFeatureFlagsGameAudio) && (features.modeBits & RvFeatureFlagsGameAudioSetting);
  const struct {
    ULONG id;
    bool offered;
  } kinds[] = {
      {kSettingVirtualSpeaker, (effects & RvEffectVirtualSpeaker) != 0},
      {kSettingEqualizer, (effects & RvEffectEqualizer) != 0},
      {kSettingBassManagement, (effects & RvEffectBassManagement) != 0},
      {kSettingSmartVolume, (effects & RvEffectSmartVolume) != 0},
      {kSettingSurroundShort, (effects & RvEffectSurroundMask) != 0},
      {kSettingSurroundLong, (effects & RvEffectSurroundMask) != 0},
      {kSettingDolbyHeadphone, (decoders & RvDecoderHeadphone) != 0},
      {kSettingPl2x, (decoders & RvDecoderPl2x) != 0},
      {kSettingNeo, (decoders & RvDecoderNeo) != 0},
      {kSettingGameAudio, gameAudio},
      {kSettingEnhancement, (effects & RvEffectEnhancementMask) != 0},
      {kSettingKaraoke, (effects & (RvEffectKaraokeFirst | RvEffectKaraokeSecond)) != 0},
  };
  const EffectSettingContext context{device, endpointKey_, engine_, effects};
  for (const auto& kind : kinds) {
    if (!kind.offered) continue;
    IEffectSetting* setting = nullptr;
    status = CreateEffectSetting(kind.id, context, &setting);
    if (NT_SUCCESS(status)) {
      status = AddEffectSetting({kind.id, setting});
      // A setting that could not be added is not in the list, so FreeEffectSettings below would
      // miss it; its reference is dropped here.
      if (!NT_SUCCESS(status)) setting->Release();
    }
    if (!NT_SUCCESS(status)) {
      FreeEffectSettings();
      return status;
    }
  }
  return carried;
}
