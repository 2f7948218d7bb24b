// The microphone-effect setting of a capture filter: echo or voice changer over the captured microphone
// audio, through the voice-effect module of the filter's engine.

#include <cstring>

#include "driver/core/effect_setting_kinds.h"
#include "driver/core/feature_record.h"
#include "driver/core/wave_environment_tables.h"
#include "driver/engine/fx_voice_effect_control.h"
#include "platform/kernel/pool.h"

namespace {

// Runs the microphone effect of one engine module and exposes it as a selector-driven setting.
// Load restores the stored values and sends them to the module, Set changes one field at a time,
// Get reports the kept copy, and Process passes audio to the module. The mode picks echo or voice
// changer, and the module runs only while both the master switch and the chosen effect's own
// switch are on. A negative selector in Set announces which field the next Get should return.
// MakeMicEffectSetting at the end obtains the module from the engine and wraps it.
constexpr ULONG kRequestSize = 8;
constexpr ULONG kEchoMode = 0;
constexpr ULONG kVoiceChangerMode = 1;
constexpr LONG kVoicePresets = 5;
// The echo's reverb: the medium room's last environment.
constexpr LONG kEchoRoomSize = 1;
// Row within the room size chosen by kEchoRoomSize; Load passes both to EnvironmentRecord to pick
// the echo's reverb.
constexpr LONG kEchoRow = 27;

class CMicEffectSetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = sim::PoolTagFromString("MELV");
  CMicEffectSetting(const EffectSettingContext& context, IFxVoiceEffectControl* module)
      : CEffectSetting(context, IID_IFxVoiceEffectControl), module_(module) {}

  NTSTATUS Process(SHORT* samples, ULONG frames) override {
    // The module gets the caller's own buffer, with no copy made here.
    Module()->ProcessInterleaved16(samples, frames, 1);
    return STATUS_SUCCESS;
  }
  NTSTATUS Reserved7() override { return STATUS_SUCCESS; }

  NTSTATUS Set(PVOID value, ULONG size) override {
    if (!value || size < kRequestSize) return STATUS_UNSUCCESSFUL;
    const LONG selector = WordAt(value, 0);
    // Switch and number share the word at offset 4: switches look at its first byte alone, and any
    // nonzero byte becomes 1, so a stored switch is 0 or 1.
    const BYTE on = static_cast<const BYTE*>(value)[4] != 0;
    const LONG word = WordAt(value, 4);
    // A negative selector changes no setting; it records the request that Get later picks up
    // through pending_.
    if (selector < 0) {
      pending_.Announce(value);
      return STATUS_SUCCESS;
    }
    switch (selector) {
      case kSelectEnable:
        // The master switch can turn on only when one of the two effects is already on. With
        // voiceEnable_ and echoEnable_ both 0, a request of 1 stores 0.
        micEnable_ = on && (voiceEnable_ || echoEnable_);
        Save(u"EnableMicEffect", &micEnable_, sizeof micEnable_);
        return StatusFromEngine(Module()->Enable(Effective()));
      case kSelectMode: {
        if (word != LONG(kEchoMode) && word != LONG(kVoiceChangerMode)) return STATUS_INVALID_PARAMETER;
        const ULONG mode = ULONG(word);
        // A mode is refused when its feature is not available, before mode_ or the module changes.
        if (!(mode == kVoiceChangerMode ? voiceAvailable_ : echoAvailable_)) return STATUS_UNSUCCESSFUL;
        mode_ = mode;
        PushMode();
        Save(u"MicEffectMode", &mode_, sizeof mode_);
        return STATUS_SUCCESS;
      }
      case kSelectEcho:
        if (!echoAvailable_) return STATUS_UNSUCCESSFUL;
        echoEnable_ = on;
        Save(u"EnableMicEcho", &echoEnable_, sizeof echoEnable_);
        return StatusFromEngine(Module()->Enable(Effective()));
      case kSelectEchoGain:
        if (!echoAvailable_) return STATUS_UNSUCCESSFUL;
        echoGain_ = word;
        Save(u"MicEchoGain", &echoGain_, sizeof echoGain_);
        // The gain is kept and saved in either mode but reaches the module only in echo mode. In
        // voice changer mode it waits until PushMode switches back to echo.
        if (mode_ == kEchoMode) Module()->SetEchoLevel(echoGain_);
        return STATUS_SUCCESS;
      case kSelectPreset:
        if (!voiceAvailable_) return STATUS_UNSUCCESSFUL;
        // Presets run from 0 to 4. The signed comparison also stops negative words before the
        // conversion to ULONG.
        if (word < 0 || word >= kVoicePresets) return STATUS_INVALID_PARAMETER;
        preset_ = ULONG(word);
        Save(u"MagicVoiceMode", &preset_, sizeof preset_);
        // As with the echo gain, a preset chosen in echo mode is only remembered; PushMode sends
        // it on the change to voice changer.
        if (mode_ == kVoiceChangerMode) Module()->SelectPreset(preset_);
        return STATUS_SUCCESS;
      case kSelectVoiceChanger:
        if (!voiceAvailable_) return STATUS_UNSUCCESSFUL;
        voiceEnable_ = on;
        Save(u"EnableMagicVoice", &voiceEnable_, sizeof voiceEnable_);
        return StatusFromEngine(Module()->Enable(Effective()));
      default: return STATUS_INVALID_PARAMETER;
    }
  }

  NTSTATUS Get(PVOID value, ULONG size) override {
    if (!value || size < kRequestSize) return STATUS_UNSUCCESSFUL;
    pending_.Take(value);  // without an announcement the caller's selector counts
    auto* out = static_cast<BYTE*>(value);
    // Copies bytewise, so the caller's buffer needs no particular alignment.
    auto put = [out](LONG word) { std::memcpy(out + 4, &word, sizeof word); };
    switch (WordAt(value, 0)) {
      case kSelectEnable: out[4] = micEnable_; return STATUS_SUCCESS;
      case kSelectMode:
        if (!echoAvailable_) return STATUS_UNSUCCESSFUL;
        put(LONG(mode_));
        return STATUS_SUCCESS;
      case kSelectEcho:
        if (!echoAvailable_) return STATUS_UNSUCCESSFUL;
        out[4] = echoEnable_;
        return STATUS_SUCCESS;
      case kSelectEchoGain:
        if (!echoAvailable_) return STATUS_UNSUCCESSFUL;
        put(echoGain_);
        return STATUS_SUCCESS;
      case kSelectPreset:
        if (!voiceAvailable_) return STATUS_UNSUCCESSFUL;
        put(LONG(preset_));
        return STATUS_SUCCESS;
      case kSelectVoiceChanger:
        if (!voiceAvailable_) return STATUS_UNSUCCESSFUL;
        out[4] = voiceEnable_;
        return STATUS_SUCCESS;
      default: return STATUS_INVALID_PARAMETER;
    }
  }

 protected:
  NTSTATUS AcquireEffect(IFxEngine*, void** effect) override {
    if (!module_) return STATUS_UNSUCCESSFUL;
    // Gives the caller of AcquireEffect a reference of its own, separate from the one
    // MakeMicEffectSetting releases once creation is over.
    module_->AddRef();
    *effect = module_;
    return STATUS_SUCCESS;
  }

 private:
  // The numbers 0 to 5 are the selectors callers send, so the order must stay as it is.
  enum Selector { kSelectEnable, kSelectMode, kSelectEcho, kSelectEchoGain, kSelectPreset, kSelectVoiceChanger };

  IFxVoiceEffectControl* Module() { return Effect<IFxVoiceEffectControl>(); }
  // Combines the master switch with the switch of the current mode only. With micEnable_ 1,
  // voiceEnable_ 1 and echoEnable_ 0, the result is 1 in voice changer mode and 0 in echo mode.
  ULONG Effective() const {
    const BYTE chosen = mode_ == kVoiceChangerMode ? voiceEnable_ : echoEnable_;
    return micEnable_ && chosen ? 1 : 0;
  }
  // Sends the mode first, then the one parameter that belongs to it, which Set may have held back
  // while the other mode was active.
  void PushMode() {
    Module()->SetMode(mode_);
    if (mode_ == kVoiceChangerMode) {
      Module()->SelectPreset(preset_);
    } else {
      Module()->SetEchoLevel(echoGain_);
    }
  }
  static BYTE ReadSwitch(CMicEffectSetting& self, PCWSTR name) {
    BYTE stored = 0;
    self.Read(name, &stored, sizeof stored);
    return stored ? 1 : 0;
  }

  NTSTATUS Load() override {
    echoAvailable_ = (EffectFeatures() & RvEffectMicEffect) ? 1 : 0;
    voiceAvailable_ = (EffectFeatures() & RvEffectMicEffectFlag) ? 1 : 0;
    // Default for when no usable mode is stored: echo if the filter has it, otherwise the voice
    // changer. The same choice replaces an out-of-range stored value below.
    mode_ = echoAvailable_ ? kEchoMode : kVoiceChangerMode;
    Read(u"MicEffectMode", &mode_, sizeof mode_);
    if (mode_ != kEchoMode && mode_ != kVoiceChangerMode) mode_ = echoAvailable_ ? kEchoMode : kVoiceChangerMode;
    Module()->SetMode(mode_);
    Read(u"MagicVoiceMode", &preset_, sizeof preset_);
    // preset_ is unsigned, so this one comparison also catches a stored negative number; such
    // values fall back to preset 1.
    if (preset_ >= ULONG(kVoicePresets)) preset_ = 1;
    Module()->SelectPreset(preset_);
    Read(u"MicEchoGain", &echoGain_, sizeof echoGain_);
    Module()->SetEchoLevel(echoGain_);
    Module()->SetEchoRecord(&EnvironmentRecord(kEchoRoomSize, kEchoRow));
    const BYTE voice = ReadSwitch(*this, u"EnableMagicVoice");
    // A stored switch counts only if its feature is available; otherwise the field stays 0 and
    // cannot make Effective return 1.
    if (voiceAvailable_) voiceEnable_ = voice;
    const BYTE echo = ReadSwitch(*this, u"EnableMicEcho");
    if (echoAvailable_) echoEnable_ = echo;
    micEnable_ = ReadSwitch(*this, u"EnableMicEffect");
    // Enabling comes last, once the module has its mode, preset, gain and reverb record and the
    // three switches that Effective reads are loaded.
    return StatusFromEngine(Module()->Enable(Effective()));
  }

  IFxVoiceEffectControl* module_;  // until the head holds it
  LONG echoGain_ = 0;
  ULONG mode_ = kEchoMode;
  ULONG preset_ = 1;
  BYTE micEnable_ = 0;
  BYTE echoEnable_ = 0;
  BYTE voiceEnable_ = 0;
  BYTE voiceAvailable_ = 0;
  BYTE echoAvailable_ = 0;
  PendingRead<kRequestSize> pending_;
};

}  // namespace

NTSTATUS CreateMicEffectSetting(const EffectSettingContext& context, IFxVoiceEffectControl* module,
                                IEffectSetting** setting) {
  if (!setting) return STATUS_INVALID_PARAMETER;
  return MakeEffectSetting<CMicEffectSetting>(context, setting, module);
}

// Creates the module and hands it to a new setting. The reference obtained here is released
// whether or not the setting could be created, because AcquireEffect adds one for the setting. A
// null setting pointer is refused inside CreateMicEffectSetting, and the module is still released.
NTSTATUS MakeMicEffectSetting(const EffectSettingContext& context, IEffectSetting** setting) {
  void* module = nullptr;
  if (!context.engine || FAILED(context.engine->CreateVoiceEffect(&module)) || !module) return STATUS_UNSUCCESSFUL;
  // The cast does not query for the interface, so the engine must have stored exactly an
  // IFxVoiceEffectControl pointer in the void pointer.
  auto* control = static_cast<IFxVoiceEffectControl*>(module);
  const NTSTATUS status = CreateMicEffectSetting(context, control, setting);
  control->Release();
  return status;
}
