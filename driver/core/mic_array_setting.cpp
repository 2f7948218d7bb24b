/*
 * Keeps three microphone switches in the registry and runs captured 16-bit stereo frames through a
 * voice engine configured from them. Load reads the switches and builds the first engine, Set
 * stores a changed switch and builds another, and Process runs the current one in place. A new
 * engine is configured while only its builder can reach it, and then takes the old one's place
 * under the engine lock, which the caller of Process already holds.
 */
#include "driver/core/mic_array_setting.h"

#include <cstring>

#include "driver/core/effect_setting_kinds.h"
#include "driver/core/kernel_mutex.h"
#include "driver/voice/voip_engine_interface.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kSwitchSize = 4;

// The voice engine's creation takes a callback; this one discards the level it is given.
void IgnoreLevel(LONG) {}

// Copies byte by byte, so the caller's value need not be aligned for a ULONG.
ULONG ReadWord(const void* value) {
  ULONG word;
  std::memcpy(&word, value, sizeof word);
  return word;
}

// The voice engine with the array values it was built from; the capture path runs it.
struct MicArrayEngineHolder {
  ULONG arrayType = 0;
  ULONG monitorTaps = 0;
  ULONG halfRate = 0;
  // The holder in the setting owns one reference. Copying a holder copies only the pointer, so a
  // copy must not release it.
  CVoipEngineBase* engine = nullptr;
  LONG rate = 16000;
  float gain = 1.0f;
  float fullScale = 32768.0f;
  ULONG aecMode = 0;
  ULONG modeValue = 4;
  float spacing = 0.0f;  // kept per holder: two filters or two cards have their own arrays
  ULONG preFilter = 1;
  ULONG postFilter = 1;
  LONG broadsideCriterion = 0;
  LONG endFireCriterion = 0;
  ULONG secondStage = 1;
  ULONG beamforming = 0;
  ULONG noiseReduction = 0;
  ULONG enc = 0;
  bool modeFlag = false;

  NTSTATUS Process(SHORT* frames, ULONG count) {
    // Without an engine the frames stay as captured and the call still succeeds.
    if (!engine) return STATUS_SUCCESS;
    const NTSTATUS status = engine->ProcessInPlace(frames, nullptr, count);
    // With neither two-microphone mode on, the first sample of each frame replaces the second: (5,
    // 9) becomes (5, 5).
    if (modeFlag && !enc && !beamforming) {
      for (ULONG i = 0; i < count; ++i) frames[2 * i + 1] = frames[2 * i];
    }
    return status;
  }

  NTSTATUS Reapply() {
    if (!engine) return STATUS_SUCCESS;
    engine->SetPreFilterEnable(LONG(preFilter));
    engine->SetMicMatchingEnable(LONG(postFilter));
    engine->SetAecOption(0);
    engine->SetAecControl(0);
    secondStage = 1;
    engine->SetSecondStageEnable(1);
    return STATUS_SUCCESS;
  }
};

class CMicArraySetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = sim::PoolTagFromString("Lumr");
  CMicArraySetting(const EffectSettingContext& context, bool modeFlag, KSPIN_LOCK* engineLock)
      : CEffectSetting(context, IID_IUnknown), modeFlag_(modeFlag), engineLock_(engineLock) {
    KeInitializeSpinLock(&ownLock_);
    // A null lock from the creator is replaced by the setting's own, so the exchange of engines is
    // always locked.
    if (!engineLock_) engineLock_ = &ownLock_;
  }
  ~CMicArraySetting() override {
    if (holder_.engine) holder_.engine->Release();
  }

  NTSTATUS Set(PVOID value, ULONG size) override {
    const auto* record = static_cast<const EffectSettingRequest*>(value);
    // started_ is set at the end of Load, so no request is served before the switches have been
    // read.
    if (!record || !started_) return STATUS_UNSUCCESSFUL;
    if (size != kSwitchSize || !record->value) return STATUS_UNSUCCESSFUL;
    const ULONG word = ReadWord(record->value);
    switch (record->propertyId) {
      case kMicSwitchEnc:
        enc_ = word;
        Save(u"ENCPROP", &enc_, sizeof enc_);
        // ENC and beamforming exclude each other: turning one on clears and saves the other, while
        // turning one off leaves the other as it was.
        if (enc_) {
          beamforming_ = 0;
          Save(u"BEAMFORMINGPROP", &beamforming_, sizeof beamforming_);
        }
        break;
      case kMicSwitchBeamforming:
        beamforming_ = word;
        Save(u"BEAMFORMINGPROP", &beamforming_, sizeof beamforming_);
        if (beamforming_) {
          enc_ = 0;
          Save(u"ENCPROP", &enc_, sizeof enc_);
        }
        break;
      case kMicSwitchNoiseReduction:
        noiseReduction_ = word;
        Save(u"NOISEREDUCTIONPROP", &noiseReduction_, sizeof noiseReduction_);
        break;
      default: return STATUS_UNSUCCESSFUL;
    }
    // The switches reach an engine only while it is being built, so each accepted change needs a
    // new one. This takes the engine lock, so Set must not be called with that lock held.
    RebuildEngine();
    return STATUS_SUCCESS;
  }

  NTSTATUS Get(PVOID value, ULONG size) override {
    const auto* record = static_cast<const EffectSettingRequest*>(value);
    if (!record || !started_) return STATUS_UNSUCCESSFUL;
    if (size != kSwitchSize || !record->value) return STATUS_UNSUCCESSFUL;
    // The answer comes from the stored switches, so it is right even when no engine could be made.
    ULONG answer = 0;
    switch (record->propertyId) {
      case kMicSwitchEnc: answer = enc_; break;
      case kMicSwitchBeamforming: answer = beamforming_; break;
      case kMicSwitchNoiseReduction: answer = noiseReduction_; break;
      default: return STATUS_UNSUCCESSFUL;
    }
    std::memcpy(record->value, &answer, sizeof answer);
    return STATUS_SUCCESS;
  }

  // Called under the engine lock (the capture service holds it).
  NTSTATUS Process(SHORT* samples, ULONG frames) override {
    if (!started_) return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = holder_.Process(samples, frames);
    // With any switch on, the second sample of each frame is the one kept: (5, 9) becomes (9, 9).
    if (NT_SUCCESS(status) && (holder_.enc || holder_.beamforming || holder_.noiseReduction)) {
      for (ULONG i = 0; i < frames; ++i) samples[2 * i] = samples[2 * i + 1];
    }
    return status;
  }

  MicArrayConfiguration Configuration() {
    // The lock makes all the values come from one and the same engine; a caller that already holds
    // it would deadlock.
    CSpinLockScope lock(engineLock_);
    return {holder_.arrayType,        holder_.spacing, holder_.halfRate,        holder_.broadsideCriterion,
            holder_.endFireCriterion, holder_.aecMode, holder_.engine != nullptr};
  }

 protected:
  // The setting drives the voice engine, not an interface of the effects engine.
  NTSTATUS AcquireEffect(IFxEngine* engine, void** effect) override {
    *effect = nullptr;
    // No interface is handed out; the effects engine only has to exist.
    return engine ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  }

  NTSTATUS Load() override {
    holder_.modeFlag = modeFlag_;
    Read(u"ENCPROP", &enc_, sizeof enc_);
    // ENC wins: when it is on, a stored beamforming value is not even read, so both are never
    // loaded as on.
    if (!enc_) Read(u"BEAMFORMINGPROP", &beamforming_, sizeof beamforming_);
    Read(u"NOISEREDUCTIONPROP", &noiseReduction_, sizeof noiseReduction_);
    RebuildEngine();
    started_ = true;
    return STATUS_SUCCESS;
  }

 private:
  // A new engine from the registry's array values and the switches. It is built and configured aside and
  // exchanged under the engine lock, so the capture service never runs an engine being released.
  void RebuildEngine() {
    // The copy carries over what is not set below, such as modeFlag. Its engine pointer is cleared
    // because the current engine still belongs to holder_.
    MicArrayEngineHolder next = holder_;
    next.engine = nullptr;
    // The type used when the registry names none follows the switch: end-fire for beamforming,
    // broadside otherwise.
    const ULONG defaultType = beamforming_ ? 0 : 1;
    ULONG type = defaultType;
    Read(u"MicArrayType", &type, sizeof type);
    ULONG endFireSpacing = 0;
    Read(u"MicArrayEFInterSpaceInMM", &endFireSpacing, sizeof endFireSpacing);
    ULONG broadsideSpacing = 0;
    Read(u"MicArrayBSInterSpaceInMM", &broadsideSpacing, sizeof broadsideSpacing);
    ULONG endFireCriterion = 0;
    Read(u"MicArrayEFCriteria", &endFireCriterion, sizeof endFireCriterion);
    ULONG broadsideCriterion = 1;
    Read(u"MicArrayBSCriteria", &broadsideCriterion, sizeof broadsideCriterion);
    ULONG aecMode = 0;
    Read(u"MicAECMode", &aecMode, sizeof aecMode);

    const USHORT endFire = USHORT(endFireSpacing);
    const USHORT broadside = USHORT(broadsideSpacing);
    // A spacing out of range gives way to a default instead of the nearest limit: end-fire accepts
    // 20 to 42 and otherwise takes 40, broadside accepts 40 to 100 and otherwise takes 70. An
    // end-fire value of 50 thus becomes 40.
    next.spacing = (endFire < 20 || endFire > 42) ? 40.0f : float(endFire);
    if (type == 1) next.spacing = (broadside < 40 || broadside > 100) ? 70.0f : float(broadside);
    next.arrayType = type == 1 ? 1 : 0;
    next.endFireCriterion = SHORT(endFireCriterion);
    next.halfRate = broadsideCriterion == 2 ? 1 : 0;
    // The stored 0 becomes 1, both 1 and 2 become 2, and 3 or more stays as it is. Since 1 and 2
    // end up alike here, halfRate above is what tells them apart.
    next.broadsideCriterion = broadsideCriterion == 0 ? 1 : broadsideCriterion <= 2 ? 2 : LONG(broadsideCriterion);
    next.aecMode = aecMode;
    next.rate = 16000;
    next.gain = 1.0f;
    next.fullScale = 32768.0f;
    next.modeValue = 4;
    next.preFilter = next.postFilter = next.secondStage = 1;
    next.monitorTaps = 0;

    CVoipEngineBase* engine = nullptr;
    if (NT_SUCCESS(CreateVoipEngine(&engine, &IgnoreLevel)) && engine) {
      engine->SetArrayType(LONG(next.arrayType));
      engine->SetMicSpacing(next.spacing);
      engine->SetMonitorTaps(0);
      engine->SetHalfRateMode(LONG(next.halfRate));
      engine->SetAecMode(LONG(next.aecMode));
      // Only the criterion of the chosen array type reaches the engine, though the holder keeps
      // both.
      engine->SetBeamCriteria(next.arrayType == 0 ? next.endFireCriterion : next.broadsideCriterion);
      engine->SetEncEnable(LONG(enc_));
      engine->SetBeamFormingEnable(LONG(beamforming_));
      engine->SetNoiseReductionEnable(LONG(noiseReduction_));
    } else {
      engine = nullptr;  // without engine the frames pass through
    }
    next.engine = engine;
    next.enc = enc_;
    next.beamforming = beamforming_;
    next.noiseReduction = noiseReduction_;

    CVoipEngineBase* old = nullptr;
    {
      // Only the exchange happens under the spin lock; creating and configuring the engine is done
      // before it at the caller's level.
      CSpinLockScope lock(engineLock_);
      old = holder_.engine;
      holder_ = next;
    }
    // Released after the lock is dropped: Process can no longer reach the old engine, and its
    // clean-up does not run at DISPATCH_LEVEL.
    if (old) old->Release();
  }

  bool modeFlag_;
  KSPIN_LOCK* engineLock_;
  KSPIN_LOCK ownLock_ = 0;
  MicArrayEngineHolder holder_;
  bool started_ = false;
  ULONG enc_ = 0;
  ULONG beamforming_ = 0;
  ULONG noiseReduction_ = 0;
};

}  // namespace

NTSTATUS CreateMicArraySetting(const EffectSettingContext& context, bool modeFlag, KSPIN_LOCK* engineLock,
                               IEffectSetting** setting) {
  if (!setting) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status = MakeEffectSetting<CMicArraySetting>(context, setting, modeFlag, engineLock);
  // Every failure is reported as the one status the header promises.
  return NT_SUCCESS(status) ? status : STATUS_UNSUCCESSFUL;
}

MicArrayConfiguration MicArrayConfigurationOf(IEffectSetting* setting) {
  // The cast is unchecked, so the setting must be one made by CreateMicArraySetting.
  return static_cast<CMicArraySetting*>(setting)->Configuration();
}
