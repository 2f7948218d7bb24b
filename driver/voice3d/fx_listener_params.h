// The listener's environment: EAX 1.0, I3DL2, EAX 2.0 and preset forms, each
// settled into one applied record that goes to the environment reverb. Writers
// store and mark; Apply does the work.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_eax_blocks.h"
#include "driver/engine/fx_environment_node.h"
#include "driver/voice3d/fx_reverb_params.h"

class CFxEngine;
class CFxReverbBase;

struct FxEax1ListenerRecord {
  ULONG environment;
  FLOAT volume;
  FLOAT decayTime;
  FLOAT damping;
};
static_assert(sizeof(FxEax1ListenerRecord) == 16);

struct FxEax2ListenerRecord {
  LONG room;
  LONG roomHF;
  FLOAT roomRolloffFactor;
  FLOAT decayTime;
  FLOAT decayHFRatio;
  LONG reflections;
  FLOAT reflectionsDelay;
  LONG reverb;
  FLOAT reverbDelay;
  ULONG environment;
  FLOAT environmentSize;
  FLOAT environmentDiffusion;
  FLOAT airAbsorptionHF;
  ULONG flags;
};
static_assert(sizeof(FxEax2ListenerRecord) == 56);

// EAX 2.0 listener flags.
inline constexpr ULONG kFxEax2DecayTimeScale = 0x1;
inline constexpr ULONG kFxEax2ReflectionsScale = 0x2;
inline constexpr ULONG kFxEax2ReflectionsDelayScale = 0x4;
inline constexpr ULONG kFxEax2ReverbScale = 0x8;
inline constexpr ULONG kFxEax2ReverbDelayScale = 0x10;
inline constexpr ULONG kFxEax2DecayHFLimit = 0x20;

class CFxVoice3DParams;

class CFxListenerParamsBase : public IFxListenerBlock {
 public:
  FX_ALLOCATED_CLASS
  explicit CFxListenerParamsBase(CFxEngine* engine) : engine_(engine) {}
  ~CFxListenerParamsBase() override;
  CFxListenerParamsBase(const CFxListenerParamsBase&) = delete;
  CFxListenerParamsBase& operator=(const CFxListenerParamsBase&) = delete;

  ULONG Model() const override { return model_; }
  void SetModel(ULONG model) override { model_ = model; }

  // 1, or 0 when the list node cannot be allocated.
  int AddSource(CFxVoice3DParams* block);
  void RemoveSource(CFxVoice3DParams* block);
  bool HasSource(const CFxVoice3DParams* block) const;

  // A reverb of another kind is not driven.
  void InitParams(IFxEnvironmentReverb* reverb) override;

  void SetEax1All(const FxEax1ListenerRecord& record);
  void SetEax1Environment(ULONG environment);
  void SetEax1Volume(FLOAT volume);
  void SetEax1DecayTime(FLOAT decayTime);
  void SetEax1Damping(FLOAT damping);
  void ResetEax1() override;
  const FxEax1ListenerRecord& Eax1() const { return eax1_; }

  const CFxReverbParams& Applied() const { return applied_; }
  ULONG Changed() const { return changed_; }
  ULONG Hold() const { return hold_; }
  CFxEngine* Engine() const { return engine_; }

 protected:
  void ResetApplied();
  void ResetAppliedUnlessHeld() {
    if (!hold_) ResetApplied();
  }
  void ApplyEax1();
  void RefreshEax1View();
  void HandOver();

  // Marks `groups` of every source block listed on the listener as changed.
  void MarkSources(ULONG groups);

  CFxReverbParams applied_{};
  ULONG changed_ = 0;
  ULONG hold_ = 0;
  ULONG model_ = kFxModelI3dl2;

 private:
  struct SourceNode {
    FX_ALLOCATED_CLASS
    CFxVoice3DParams* block;
    SourceNode* next;
  };
  SourceNode* sources_ = nullptr;
  CFxReverbBase* reverb_ = nullptr;
  CFxEngine* engine_;
  FxEax1ListenerRecord eax1_{};
  ULONG eax1Changed_ = 0;
};

class CFxListenerParams : public CFxListenerParamsBase {
 public:
  explicit CFxListenerParams(CFxEngine* engine);

  void SetPresetRecord(const FxI3dl2ListenerRecord& record, ULONG hold) override;
  void SetI3dl2Listener(const FxI3dl2ListenerRecord& record) override;
  FxI3dl2ListenerRecord CurrentI3dl2Listener() const override { return engineCopy_; }
  void ResetModel2();
  void ResetModel4() override;
  void ClearPendingChanges();
  void Apply() override;

  const FxI3dl2ListenerRecord& ListenerRecord() const { return listenerRecord_; }
  FLOAT ListenerRolloff() const { return listenerRolloff_; }
  // The distance term of every source's room level follows the 3D listener's rolloff factor; a change
  // marks the sources' room levels for recomputation.
  void SetListenerRolloff(FLOAT rolloff);

 protected:
  void ApplyPreset();
  void ApplyI3dl2();
  // The I3DL2 view and the engine's copy of it follow the applied record;
  // Density keeps its value.
  void RefreshI3dl2View();

  FxI3dl2ListenerRecord listenerRecord_{};

 private:
  FLOAT listenerRolloff_ = 0.0f;
  FxI3dl2ListenerRecord presetRecord_{};
  FxI3dl2ListenerRecord engineCopy_{};
  ULONG presetPending_ = 0;
  ULONG listenerChanged_ = 0;
};

class CFxListenerParamsEax2 final : public CFxListenerParams, public IFxEaxListener {
 public:
  explicit CFxListenerParamsEax2(CFxEngine* engine) : CFxListenerParams(engine) {}

  // The property handler's view, by property id.
  void GetEax2Listener(void* record) const override;
  void SetEax2Listener(ULONG id, const void* value) override;
  void GetEax1Listener(void* record) const override;
  void SetEax1Listener(ULONG id, const void* value) override;

  // Property ids 1 to 15: each stores and marks its pending bit.
  void SetAll(const FxEax2ListenerRecord& record);
  void SetRoom(LONG value);
  void SetRoomHF(LONG value);
  void SetRoomRolloffFactor(FLOAT value);
  void SetDecayTime(FLOAT value);
  void SetDecayHFRatio(FLOAT value);
  void SetReflections(LONG value);
  void SetReflectionsDelay(FLOAT value);
  void SetReverb(LONG value);
  void SetReverbDelay(FLOAT value);
  void SetEnvironment(ULONG environment);
  void SetEnvironmentSize(FLOAT size);
  void SetEnvironmentDiffusion(FLOAT value);
  void SetAirAbsorptionHF(FLOAT value);
  void SetFlags(ULONG flags);

  void CommitDeferred() override;
  void ResetEax2() override;
  void Apply() override;

  const FxEax2ListenerRecord& Eax2() const { return eax2_; }
  FLOAT ListenerAirAbsorption() const { return listenerAirAbsorption_; }

 private:
  struct ScaleBase {
    FLOAT decayTime;
    LONG reflections;
    FLOAT reflectionsDelay;
    LONG reverb;
    FLOAT reverbDelay;
    FLOAT size;
  };
  // Stores one field and marks it pending; `rebase` for the fields the size rescale starts from.
  template <class T>
  void Write(T& field, T value, ULONG bit, bool rebase = false) {
    field = value;
    eax2Pending_ |= bit;
    if (rebase) TakeScaleBase();
  }
  void TakeScaleBase();
  void RescaleToSize(FLOAT size);
  void ApplyEax2();

  FxEax2ListenerRecord eax2_{};
  ScaleBase scaleBase_{};
  ULONG eax2Pending_ = 0;
  ULONG eax2Committed_ = 0;
  FLOAT listenerAirAbsorption_ = 0.0f;
};
