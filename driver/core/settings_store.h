// The settings store: every persistent setting of the driver is a fixed-size REG_BINARY value under the
// "Settings" subkey of the driver's software key. Per-endpoint values carry the endpoint's key in their
// name ("EqGain256"). Callers fill their buffer with the built-in default, then read over it.
#pragma once

#include "driver/core/endpoint_type.h"
#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/io.h"

inline constexpr ULONG kSettingsRead = 1;
inline constexpr ULONG kSettingsWrite = 2;

// Endpoint index (the position of the endpoint's stream engine in the adapter's list) + 256 × the engine's
// endpoint type index.
constexpr LONG EndpointIndexKey(ULONG endpointIndex, ULONG typeIndex) {
  return static_cast<LONG>(endpointIndex + 256 * typeIndex);
}

// Read (kSettingsRead): a value of at most `size` bytes is copied into `buffer` (a shorter one fills only
// its first bytes); a longer one gives STATUS_UNSUCCESSFUL (or the registry's buffer-overflow status) and
// leaves the buffer alone. Write (kSettingsWrite): stores `size` bytes as REG_BINARY. Any other operation
// does nothing and succeeds. The key is opened for each call. Passive level.
NTSTATUS SettingsReadWrite(PDEVICE_OBJECT deviceObject, ULONG operation, PCWSTR valueName, PVOID buffer,
                           ULONG size);

// The value named "%s%d" of `settingName` and `index` (at most 49 characters).
NTSTATUS SettingsReadWriteIndexed(PDEVICE_OBJECT deviceObject, ULONG operation, PVOID buffer, ULONG size,
                                  PCWSTR settingName, LONG index);
