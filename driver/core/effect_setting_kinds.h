// How the setting kinds are made, for the rooms that define them.
#pragma once

#include "driver/core/effect_setting.h"

// Makes one object of `Kind` (tagged with Kind::kTag, made with the context and `arguments`) and starts it
// on the context's engine.
template <class Kind, class... Arguments>
NTSTATUS MakeEffectSetting(const EffectSettingContext& context, IEffectSetting** setting, Arguments... arguments) {
  *setting = nullptr;
  auto* object = new (NonPagedPool, Kind::kTag) Kind(context, arguments...);
  if (!object) return STATUS_INSUFFICIENT_RESOURCES;
  PVOID answer = nullptr;
  object->NonDelegatingQueryInterface(IID_IEffectSetting, &answer);
  auto* made = static_cast<IEffectSetting*>(answer);
  const NTSTATUS status = object->Start(context.engine);
  if (!NT_SUCCESS(status)) {
    made->Release();
    return status;
  }
  *setting = made;
  return STATUS_SUCCESS;
}

// The kinds of the output effects (equaliser, virtual speaker, bass management, smart volume, headphone,
// decoders, game audio) and those of the surround effect, enhancement, karaoke and microphone effects.
// STATUS_INVALID_PARAMETER for an id of neither room.
NTSTATUS MakeOutputEffectSetting(ULONG id, const EffectSettingContext& context, IEffectSetting** setting);
NTSTATUS MakeSurroundEffectSetting(ULONG id, const EffectSettingContext& context, IEffectSetting** setting);
// The microphone-effect kind over a voice-effect module of the context's engine.
NTSTATUS MakeMicEffectSetting(const EffectSettingContext& context, IEffectSetting** setting);

// The two-step read: a SET whose first word has bit 31 set announces the GET that follows.
inline bool IsAnnouncement(const void* value) { return (*static_cast<const LONG*>(value)) < 0; }
