/*
 * Builds effect-setting objects by id and supplies what the kinds share: references to engine and
 * effect, interface queries and access to stored values. Start obtains the effect, lets the kind's
 * Load push its values in, and then keeps the engine.
 */
#include "driver/core/effect_setting.h"

#include "driver/core/effect_setting_kinds.h"
#include "driver/core/settings_store.h"
#include "driver/engine/fx_interfaces.h"

// Any success code, S_FALSE included, becomes STATUS_SUCCESS; a failure not listed, such as
// E_FAIL, becomes STATUS_UNSUCCESSFUL.
NTSTATUS StatusFromEngine(HRESULT hr) {
  if (SUCCEEDED(hr)) return STATUS_SUCCESS;
  if (hr == E_INVALIDARG) return STATUS_INVALID_PARAMETER;
  if (hr == E_OUTOFMEMORY) return STATUS_INSUFFICIENT_RESOURCES;
  if (hr == E_NOTIMPL) return STATUS_NOT_IMPLEMENTED;
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS CreateEffectSetting(ULONG id, const EffectSettingContext& context, IEffectSetting** setting) {
  if (!setting) return STATUS_INVALID_PARAMETER;
  *setting = nullptr;
  if (id == kSettingMicEffect) return MakeMicEffectSetting(context, setting);
  NTSTATUS status = MakeOutputEffectSetting(id, context, setting);
  // The second room is tried only when the first rejects the id; other failures, such as lack of
  // memory, are returned as they are.
  if (status == STATUS_INVALID_PARAMETER && !*setting) status = MakeSurroundEffectSetting(id, context, setting);
  return status;
}

CEffectSetting::CEffectSetting(const EffectSettingContext& context, const IID& effectIid)
    : CUnknown(nullptr),
      device_(context.device),
      endpointKey_(context.endpointKey),
      effectIid_(effectIid),
      effectFeatures_(context.effectFeatures) {}

CEffectSetting::~CEffectSetting() {
  if (effect_) effect_->Release();
  if (engine_) engine_->Release();
}

NTSTATUS CEffectSetting::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IEffectSetting) return PcAnswerInterface(static_cast<IEffectSetting*>(this), object);
  if (iid == IID_IUnknown) return PcAnswerInterface(static_cast<IEffectSetting*>(this), object);
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CEffectSetting::Start(IFxEngine* engine) {
  void* effect = nullptr;
  NTSTATUS status = AcquireEffect(engine, &effect);
  if (!NT_SUCCESS(status)) return status;
  // Stored before Load, which may need it through Effect(). If Load fails, the destructor still
  // releases it.
  effect_ = static_cast<IFxUnknown*>(effect);
  status = Load();
  if (!NT_SUCCESS(status)) return status;
  if (engine) {
    engine->AddRef();
    engine_ = engine;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CEffectSetting::AcquireEffect(IFxEngine* engine, void** effect) {
  if (!engine) return STATUS_UNSUCCESSFUL;
  const HRESULT hr = engine->QueryInterface(effectIid_, effect);
  // A success code with a null interface also counts as failure.
  if (FAILED(hr) || !*effect) return FAILED(hr) ? StatusFromEngine(hr) : STATUS_UNSUCCESSFUL;
  return STATUS_SUCCESS;
}

NTSTATUS CEffectSetting::Read(PCWSTR name, void* buffer, ULONG size) {
  return SettingsReadWriteIndexed(device_, kSettingsRead, buffer, size, name, endpointKey_);
}

NTSTATUS CEffectSetting::Save(PCWSTR name, const void* buffer, ULONG size) {
  // The shared routine takes one non-const buffer for both directions, hence the cast.
  return SettingsReadWriteIndexed(device_, kSettingsWrite, const_cast<void*>(buffer), size, name, endpointKey_);
}
