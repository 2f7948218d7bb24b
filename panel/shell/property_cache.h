// The driver path's memory of property values, shared by every driver instance of the process.
#pragma once

#include <string>
#include <unordered_map>

#include "panel/shell/setwright_binding.h"
#include "panel/ui/crit_sec.h"
#include "platform/base/types.h"

// The process-wide memory of values last written or read, per endpoint, property and (for the volume
// keys) channel.
class CPropertyCache {
 public:
  static CPropertyCache* GetInstance();
  static void DeleteInstance();

  // set 1: records the caller's value (result 0). set 0: zeroes the 1024-byte buffer at value and copies
  // the remembered text into it; 1 when nothing non-empty is remembered.
  int Access(const DeviceId& id, LPCWSTR name, void* value, int type, int size, const void* args, int argsType,
             int argsSize, int set);
  void Set(const std::u16string& key, const std::u16string& text);
  // FALSE when the key is absent.
  BOOL Find(const std::u16string& key, std::u16string* text);

  // The key of a property on a device; args is the argument block or null.
  static std::u16string KeyOf(const DeviceId& id, LPCWSTR name, const void* args);
  // A value as remembered: integers "%d", floats "%f" from at most `size` (0: 4) bytes; other types empty.
  static std::u16string TextOf(const void* value, int type, int size);

 private:
  CPropertyCache() = default;
  static void AppendKey(std::u16string* key, const DeviceId& id, LPCWSTR name, const void* args);
  CCritSec m_lock;
  std::u16string m_key;
  std::unordered_map<std::u16string, std::u16string> m_entries;
};
