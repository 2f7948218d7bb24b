// The wave filter's global reverb: an environment of the built-in tables, its switch, room size and level,
// and which request form the configuration program last used. Loaded once when the filter starts, pushed
// into the engine's global reverb and saved at every change.
#pragma once

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/io.h"

class IFxGlobalReverb;

// Flags word of the request: the environment in the low byte with reverb on or off (new form), or the
// switch to the new form alone. Without these bits the word is the environment itself, 28 meaning off.
inline constexpr LONG kGlobalReverbOn = 0x100;
inline constexpr LONG kGlobalReverbOff = 0x200;
inline constexpr LONG kGlobalReverbNewForm = 0x400;
inline constexpr LONG kGlobalReverbOffIndex = 28;

class CGlobalReverbValues {
 public:
  // `reverb` is borrowed; null leaves the values unapplied.
  void Attach(IFxGlobalReverb* reverb, PDEVICE_OBJECT device, LONG endpointKey);
  // Reads the stored values (bad ones give way to the defaults) and pushes them.
  void Load();
  // Pushes the current environment: its record with reverb, or the record without when it is off.
  void Apply();
  // The property operation: verb 1 fills both words, verb 2 takes them.
  NTSTATUS Property(ULONG verb, LONG* flags, LONG* roomSize);

 private:
  void Save(PCWSTR name, const void* value, ULONG size);

  IFxGlobalReverb* reverb_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  LONG endpointKey_ = 0;
  BYTE enable_ = 0;
  LONG index_ = 1;
  LONG roomSize_ = 1;
  LONG level_[2] = {};
  BYTE newForm_ = 0;
};
