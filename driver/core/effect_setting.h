// The effect-setting objects of a wave filter: one per effect its endpoint offers. Each owns the effect's
// stored value (registry values under "Settings", named with the endpoint's key), pushes it into the
// filter's effects engine when it is made, and serves the effect's property requests: a SET changes the
// engine and, when the engine takes it, keeps and saves the value; a GET answers from the kept value.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/io.h"
#include "platform/portcls/unknown.h"

class IFxEngine;
class IFxUnknown;
class IFxVoiceEffectControl;

// {9471D35C-5CAE-4F67-BC3A-D3333809E0F2}
inline constexpr IID IID_IEffectSetting = {
    0x9471D35C, 0x5CAE, 0x4F67, {0xBC, 0x3A, 0xD3, 0x33, 0x38, 0x09, 0xE0, 0xF2}};

struct IEffectSetting : IUnknown {
  // A property SET: `value` is the property's value buffer (for the enhancement object a request record),
  // `size` its length in bytes.
  virtual NTSTATUS Set(PVOID value, ULONG size) = 0;
  virtual NTSTATUS Reserved4() = 0;
  // A property GET into the caller's value buffer.
  virtual NTSTATUS Get(PVOID value, ULONG size) = 0;
  // Runs over 16-bit interleaved stereo in place (capture settings only).
  virtual NTSTATUS Process(SHORT* samples, ULONG frames) = 0;
  virtual NTSTATUS Reserved7() = 0;
};

// Setting ids of the filter's list: the property ids, and two objects the filter reaches by their own id.
inline constexpr ULONG kSettingVirtualSpeaker = 6;
inline constexpr ULONG kSettingEqualizer = 5;
inline constexpr ULONG kSettingBassManagement = 7;
inline constexpr ULONG kSettingSmartVolume = 8;
inline constexpr ULONG kSettingMicEffect = 9;
inline constexpr ULONG kSettingSurroundShort = 10;
inline constexpr ULONG kSettingDolbyHeadphone = 13;
inline constexpr ULONG kSettingPl2x = 14;
inline constexpr ULONG kSettingNeo = 15;
inline constexpr ULONG kSettingKaraoke = 16;
inline constexpr ULONG kSettingSurroundLong = 17;
inline constexpr ULONG kSettingGameAudio = 3000;
inline constexpr ULONG kSettingMicArray = 0x800C;
inline constexpr ULONG kSettingEnhancement = 0x8BB9;

// The record the filter hands the enhancement and microphone-array objects: which property the value is.
struct EffectSettingRequest {
  ULONG propertyId;
  PVOID value;
};

// What every setting object is made with.
struct EffectSettingContext {
  PDEVICE_OBJECT device;  // owner of the settings key
  LONG endpointKey;       // EndpointIndexKey of the filter's endpoint
  IFxEngine* engine;      // the filter's engine (no reference: the object takes its own)
  ULONG effectFeatures;   // word 0 of the endpoint's feature record
};

// Makes the object of setting `id` and loads its values into the engine; *setting gets the object's
// IEffectSetting with one reference, null on failure. STATUS_UNSUCCESSFUL without an engine,
// STATUS_INVALID_PARAMETER for an id that has no object kind here.
NTSTATUS CreateEffectSetting(ULONG id, const EffectSettingContext& context, IEffectSetting** setting);

// The microphone-effect setting of a capture filter over the voice-effect module its engine made (the
// setting takes its own reference to the module).
NTSTATUS CreateMicEffectSetting(const EffectSettingContext& context, IFxVoiceEffectControl* module,
                                IEffectSetting** setting);

// Engine results in the setting objects' status terms: HRESULT failures are NTSTATUS warnings, which
// kernel streaming would treat as answered.
NTSTATUS StatusFromEngine(HRESULT hr);

// The common head of every kind: the unknown, the settings location, the engine and the effect's interface.
class CEffectSetting : public CUnknown, public IEffectSetting {
 public:
  DECLARE_STD_UNKNOWN();
  NTSTATUS Reserved4() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Process(SHORT*, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Reserved7() override { return STATUS_NOT_IMPLEMENTED; }

  // Queries the engine for the kind's interface, loads the values into it and keeps the engine (when
  // there is one: the microphone-effect kind may be given its module alone).
  NTSTATUS Start(IFxEngine* engine);

 protected:
  explicit CEffectSetting(const EffectSettingContext& context, const IID& effectIid);
  ~CEffectSetting() override;

  // Defaults, then the registry, pushed into the effect.
  virtual NTSTATUS Load() = 0;
  // The effect's interface with a reference; the kind's interface of the engine unless the kind makes
  // its own.
  virtual NTSTATUS AcquireEffect(IFxEngine* engine, void** effect);
  // A missing, longer or unreadable value leaves `buffer` as it was.
  NTSTATUS Read(PCWSTR name, void* buffer, ULONG size);
  NTSTATUS Save(PCWSTR name, const void* buffer, ULONG size);
  template <class Interface>
  Interface* Effect() const {
    return reinterpret_cast<Interface*>(effect_);
  }
  ULONG EffectFeatures() const { return effectFeatures_; }

 private:
  PDEVICE_OBJECT device_;
  LONG endpointKey_;
  const IID& effectIid_;
  ULONG effectFeatures_;
  IFxEngine* engine_ = nullptr;   // one reference once started
  IFxUnknown* effect_ = nullptr;  // one reference
};
