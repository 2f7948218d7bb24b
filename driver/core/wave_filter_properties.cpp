/*
 * Answers the property requests that reach the wave filter as a whole. A constant table ties each
 * property id to its verbs and handler; the handler recovers the miniport from the request, checks
 * set and id again, and passes the work to the adapter, the stream engine, the miniport or one of
 * its effect-setting objects. Setting objects are reached in two ways: with the bare value when
 * the object serves one id, or with a small record of id and value when it serves several. The
 * table is shared by capture and render filters, so an id listed here may have no object behind it
 * on a given filter, and the request then fails.
 */
#include "driver/core/wave_filter_properties.h"

#include <cstring>

#include "driver/core/effect_setting.h"
#include "driver/core/feature_record.h"
#include "driver/core/wave_miniport.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kGet = PCPROPERTY_ITEM_FLAG_GET;
constexpr ULONG kSet = PCPROPERTY_ITEM_FLAG_SET;
constexpr ULONG kGetSet = kGet | kSet;
constexpr ULONG kFormatBytes = sizeof(WAVEFORMATEXTENSIBLE);
constexpr ULONG kGlobalReverbBytes = 2 * sizeof(LONG);

// The target arrives as a plain IUnknown, so the cast goes through IMiniportWaveCyclic, the
// interface it must belong to, before reaching the class. Null without a target; callers check for
// that.
CKernelLibWaveCyclic* FilterOf(PPCPROPERTY_REQUEST request) {
  if (!request->MajorTarget) return nullptr;
  return static_cast<CKernelLibWaveCyclic*>(static_cast<IMiniportWaveCyclic*>(request->MajorTarget));
}

bool IsPrivate(PPCPROPERTY_REQUEST request, ULONG id) {
  return *request->PropertyItem->Set == KSPROPSETID_RvPrivate && request->PropertyItem->Id == id;
}

// Accepts a verb that has the GET bit among others, unlike FeaturesHandler, which wants exactly
// GET.
NTSTATUS ComponentIdHandler(PPCPROPERTY_REQUEST request) {
  CKernelLibWaveCyclic* filter = FilterOf(request);
  if (*request->PropertyItem->Set != KSPROPSETID_General ||
      request->PropertyItem->Id != KSPROPERTY_GENERAL_COMPONENTID || !(request->Verb & KSPROPERTY_TYPE_GET) ||
      !request->Value || request->ValueSize < sizeof(KSCOMPONENTID) || !filter)
    return STATUS_INVALID_DEVICE_REQUEST;
  const NTSTATUS status =
      filter->Adapter()->GetComponentId(filter->EndpointIndex(), static_cast<KSCOMPONENTID*>(request->Value));
  // ValueSize tells the caller how many bytes were written, so a larger buffer is cut down to the
  // record's size.
  if (NT_SUCCESS(status)) request->ValueSize = sizeof(KSCOMPONENTID);
  return status;
}

// Returns the record that CreateEffectSettings reads to decide which settings exist. On a failure
// status, including a power failure, ValueSize stays as it was.
NTSTATUS FeaturesHandler(PPCPROPERTY_REQUEST request) {
  CKernelLibWaveCyclic* filter = FilterOf(request);
  if (!IsPrivate(request, KSPROPERTY_RVPRIVATE_FEATURES) || request->Verb != KSPROPERTY_TYPE_GET || !request->Value ||
      request->ValueSize < sizeof(RvFeatureFlags) || !filter)
    return STATUS_INVALID_DEVICE_REQUEST;
  const NTSTATUS status =
      filter->Adapter()->GetStreamEngineInfo(filter->EndpointIndex(), static_cast<RvFeatureFlags*>(request->Value));
  if (NT_SUCCESS(status)) request->ValueSize = sizeof(RvFeatureFlags);
  return status;
}

NTSTATUS CurrentFormatHandler(PPCPROPERTY_REQUEST request) {
  if (!IsPrivate(request, KSPROPERTY_RVPRIVATE_CURRENT_FORMAT)) return STATUS_INVALID_DEVICE_REQUEST;
  CKernelLibWaveCyclic* filter = FilterOf(request);
  if (!filter) return STATUS_INVALID_PARAMETER;
  return filter->CurrentFormatProperty(request);
}

// Changes no format: it only asks the engine whether it would accept this one. The engine works on
// a local copy, so the caller's buffer stays as it was.
NTSTATUS FormatCheckHandler(PPCPROPERTY_REQUEST request) {
  if (!IsPrivate(request, KSPROPERTY_RVPRIVATE_SET_FORMAT)) return STATUS_INVALID_DEVICE_REQUEST;
  CKernelLibWaveCyclic* filter = FilterOf(request);
  if (!filter || !request->Value || request->ValueSize < kFormatBytes) return STATUS_INVALID_PARAMETER;
  WAVEFORMATEXTENSIBLE format;
  std::memcpy(&format, request->Value, kFormatBytes);
  return filter->StreamEngine()->CheckFormat(&format.Format);
}

NTSTATUS GlobalReverbHandler(PPCPROPERTY_REQUEST request) {
  if (!IsPrivate(request, KSPROPERTY_RVPRIVATE_GLOBAL_REVERB)) return STATUS_INVALID_DEVICE_REQUEST;
  CKernelLibWaveCyclic* filter = FilterOf(request);
  if (!filter || !request->Value || request->ValueSize < kGlobalReverbBytes) return STATUS_INVALID_PARAMETER;
  CGlobalReverbValues* reverb = filter->GlobalReverb();
  if (!reverb) return STATUS_INVALID_PARAMETER;
  if (request->Verb != KSPROPERTY_TYPE_GET && request->Verb != KSPROPERTY_TYPE_SET) return STATUS_INVALID_PARAMETER;
  // Two LONGs, 8 bytes. They are read from the caller for a GET too, because Property receives
  // both words in either direction.
  LONG words[2];
  std::memcpy(words, request->Value, sizeof words);
  const NTSTATUS status = reverb->Property(request->Verb, &words[0], &words[1]);
  if (request->Verb == KSPROPERTY_TYPE_GET) {
    // The words go back only on success; a failed GET reports 0 bytes. After a SET, ValueSize is
    // left alone.
    if (NT_SUCCESS(status)) std::memcpy(request->Value, words, sizeof words);
    request->ValueSize = NT_SUCCESS(status) ? kGlobalReverbBytes : 0;
  }
  return status;
}

NTSTATUS EnvironmentHandler(PPCPROPERTY_REQUEST request) {
  if (!IsPrivate(request, KSPROPERTY_RVPRIVATE_ENVIRONMENT)) return STATUS_INVALID_DEVICE_REQUEST;
  CKernelLibWaveCyclic* filter = FilterOf(request);
  if (!filter) return STATUS_INVALID_PARAMETER;
  return filter->EnvironmentProperty(request);
}

// GET or SET of a setting object; a failed GET answers no bytes.
NTSTATUS CallSetting(PPCPROPERTY_REQUEST request, IEffectSetting* setting, PVOID value) {
  if (request->Verb == KSPROPERTY_TYPE_GET) {
    const NTSTATUS status = setting->Get(value, request->ValueSize);
    if (!NT_SUCCESS(status)) request->ValueSize = 0;
    return status;
  }
  if (request->Verb == KSPROPERTY_TYPE_SET) return setting->Set(value, request->ValueSize);
  return STATUS_INVALID_PARAMETER;
}

// The property id is also the setting's id. A setting that the endpoint's features did not offer
// was never created, so its id ends in STATUS_INVALID_PARAMETER.
NTSTATUS EffectSettingHandler(PPCPROPERTY_REQUEST request) {
  if (*request->PropertyItem->Set != KSPROPSETID_RvPrivate) return STATUS_INVALID_DEVICE_REQUEST;
  CKernelLibWaveCyclic* filter = FilterOf(request);
  if (!filter) return STATUS_INVALID_PARAMETER;
  IEffectSetting* setting = filter->FindEffectSetting(request->PropertyItem->Id);
  if (!setting) return STATUS_INVALID_PARAMETER;
  return CallSetting(request, setting, request->Value);
}

// Settings that serve several property ids get the id with the value.
NTSTATUS ForwardToSetting(PPCPROPERTY_REQUEST request, ULONG settingId) {
  CKernelLibWaveCyclic* filter = FilterOf(request);
  IEffectSetting* setting = filter ? filter->FindEffectSetting(settingId) : nullptr;
  if (!setting) return STATUS_INVALID_PARAMETER;
  // The record lives on this stack frame and is valid only during the call. The size passed along
  // remains that of the request's value, not of the record.
  EffectSettingRequest record{request->PropertyItem->Id, request->Value};
  return CallSetting(request, setting, &record);
}

// Ids 12, 18 and 19 share one object, which tells them apart by the id in the record.
NTSTATUS MicrophoneSettingHandler(PPCPROPERTY_REQUEST request) {
  const ULONG id = request->PropertyItem->Id;
  if (*request->PropertyItem->Set != KSPROPSETID_RvPrivate || (id != 12 && id != 18 && id != 19))
    return STATUS_INVALID_DEVICE_REQUEST;
  return ForwardToSetting(request, kSettingMicArray);
}

// Ids 3001 to 3004 share the enhancement object. Id 3000 is looked up directly by
// EffectSettingHandler.
NTSTATUS EnhancementSettingHandler(PPCPROPERTY_REQUEST request) {
  const ULONG id = request->PropertyItem->Id;
  if (*request->PropertyItem->Set != KSPROPSETID_RvPrivate || id < 3001 || id > 3004)
    return STATUS_INVALID_DEVICE_REQUEST;
  return ForwardToSetting(request, kSettingEnhancement);
}

// Several handlers check for their own ids again, so a new id needs both an entry here and a
// handler that accepts it.
const PCPROPERTY_ITEM kFilterProperties[] = {
    {&KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, kGet | PCPROPERTY_ITEM_FLAG_BASICSUPPORT,
     ComponentIdHandler},
    {&KSPROPSETID_RvPrivate, KSPROPERTY_RVPRIVATE_FEATURES, kGet, FeaturesHandler},
    {&KSPROPSETID_RvPrivate, KSPROPERTY_RVPRIVATE_CURRENT_FORMAT, kGetSet, CurrentFormatHandler},
    {&KSPROPSETID_RvPrivate, KSPROPERTY_RVPRIVATE_SET_FORMAT, kSet, FormatCheckHandler},
    {&KSPROPSETID_RvPrivate, KSPROPERTY_RVPRIVATE_GLOBAL_REVERB, kGetSet, GlobalReverbHandler},
    {&KSPROPSETID_RvPrivate, KSPROPERTY_RVPRIVATE_ENVIRONMENT, kGetSet, EnvironmentHandler},
    {&KSPROPSETID_RvPrivate, 5, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 6, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 7, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 8, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 10, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 17, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 9, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 12, kGetSet, MicrophoneSettingHandler},
    {&KSPROPSETID_RvPrivate, 18, kGetSet, MicrophoneSettingHandler},
    {&KSPROPSETID_RvPrivate, 19, kGetSet, MicrophoneSettingHandler},
    {&KSPROPSETID_RvPrivate, 13, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 14, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 15, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 16, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 3000, kGetSet, EffectSettingHandler},
    {&KSPROPSETID_RvPrivate, 3001, kGetSet, EnhancementSettingHandler},
    {&KSPROPSETID_RvPrivate, 3002, kGetSet, EnhancementSettingHandler},
    {&KSPROPSETID_RvPrivate, 3003, kGetSet, EnhancementSettingHandler},
    {&KSPROPSETID_RvPrivate, 3004, kGetSet, EnhancementSettingHandler},
};
// Adding or removing an entry must change this number too, or the build stops.
static_assert(ARRAYSIZE(kFilterProperties) == 25);

DEFINE_PCAUTOMATION_TABLE_PROP(kFilterTable, kFilterProperties);

}  // namespace

// BuildDescriptor stores this address in each filter's descriptor. The table is static, so
// FreeDescriptor leaves it alone.
const PCAUTOMATION_TABLE* WaveFilterAutomationTable() { return &kFilterTable; }
