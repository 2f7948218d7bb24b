// How the setting kinds are made, for the rooms that define them.
#pragma once

#include <cstring>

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

// The 32-bit word at `offset` of a request (requests need not be aligned).
inline LONG WordAt(const void* value, ULONG offset) {
  LONG word;
  std::memcpy(&word, static_cast<const BYTE*>(value) + offset, sizeof word);
  return word;
}

// The pending read of a two-step GET: a SET whose first word has bit 31 set announces the GET that
// follows, which gets the announced record back once, with bit 31 cleared.
template <ULONG Size>
struct PendingRead {
  BYTE record[Size] = {};
  void Announce(const void* value) { std::memcpy(record, value, Size); }
  // Copies the announced record into `value`; false (and nothing copied) without an announcement.
  bool Take(void* value) {
    const LONG first = WordAt(record, 0);
    if (first >= 0) return false;
    const LONG cleared = first & 0x7FFFFFFF;
    std::memcpy(record, &cleared, sizeof cleared);
    std::memcpy(value, record, Size);
    return true;
  }
};
