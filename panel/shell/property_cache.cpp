/*
 * Keeps driver property values as text in one process-wide map, so that a later read can be
 * answered from memory. A key joins the endpoint name, the property and, for volumes, the channel.
 * Access builds key and text itself, while Set and Find take a finished key such as KeyOf returns;
 * all three work under the instance's lock. A separate mutex covers only creation and deletion, so
 * a pointer from GetInstance must not be used after DeleteInstance.
 */
#include "panel/shell/property_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "panel/shell/driver_instance.h"
#include "panel/shell/driver_instance_internal.h"
#include "panel/shell/endpoint_names.h"

namespace {

CPropertyCache* g_cache = nullptr;
// Guards the cache's creation and deletion; a plain mutex, so that a module unload leaves nothing behind.
std::mutex g_cacheCreationLock;

std::u16string Widen(const char* text) { return std::u16string(text, text + std::strlen(text)); }

}  // namespace

CPropertyCache* CPropertyCache::GetInstance() {
  std::lock_guard<std::mutex> guard(g_cacheCreationLock);
  if (!g_cache) g_cache = new CPropertyCache();
  return g_cache;
}

void CPropertyCache::DeleteInstance() {
  std::lock_guard<std::mutex> guard(g_cacheCreationLock);
  delete g_cache;
  g_cache = nullptr;
}

void CPropertyCache::AppendKey(std::u16string* key, const DeviceId& id, LPCWSTR name, const void* args) {
  const std::u16string_view property = name ? name : u"";
  if (property.find(u"DefaultDeviceControl") != std::u16string_view::npos) {
    const uint32_t code = id.EndpointCode;
    // Default-device properties are keyed by direction instead of endpoint, so codes 1, 4, 7 and 9
    // share one "Render." entry and the other codes share "Capture.".
    const bool render = code == 1 || code == 7 || code == 4 || code == 9;
    *key += render ? u"Render." : u"Capture.";
    *key += property;
    return;
  }
  *key += EndpointNameView(static_cast<int>(id.EndpointCode));
  *key += u'.';
  *key += property;
  // The analog-mix volumes are per channel too, or its left and right would share one entry.
  const bool perChannel = property == u"VolumeControl" || property == u"VolumeScalarControl" ||
                          property == u"AAVolumeControl" || property == u"AAVolumeScalarControl";
  if (perChannel && args) {
    int32_t channel = 0;
    // The argument block must hold at least four bytes. Channel 0 adds ".0" and -1 adds ".-1";
    // anything lower adds nothing and uses the key without a channel.
    std::memcpy(&channel, args, sizeof channel);
    if (channel >= -1) {
      char digits[16];
      const int length = std::snprintf(digits, sizeof digits, ".%d", channel);
      key->append(digits, digits + length);
    }
  }
}

std::u16string CPropertyCache::KeyOf(const DeviceId& id, LPCWSTR name, const void* args) {
  std::u16string key;
  AppendKey(&key, id, name, args);
  return key;
}

std::u16string CPropertyCache::TextOf(const void* value, int type, int size) {
  if (!value || type < kValueInteger || type > kValueFloat) return {};
  // Only the bytes the caller has; a shorter number is zero-extended.
  BYTE bytes[4] = {};
  // The clamp keeps the copy inside the four-byte word whatever size is passed.
  std::memcpy(bytes, value, std::clamp(EffectiveSize(type, size), 0, 4));
  char text[64];
  if (type == kValueFloat) {
    float number;
    std::memcpy(&number, bytes, sizeof number);
    std::snprintf(text, sizeof text, "%f", static_cast<double>(number));
  } else {
    int32_t number;
    std::memcpy(&number, bytes, sizeof number);
    std::snprintf(text, sizeof text, "%d", number);
  }
  return Widen(text);
}

int CPropertyCache::Access(const DeviceId& id, LPCWSTR name, void* value, int type, int size, const void* args,
                           int argsType, int argsSize, int set) {
  if (!set && !value) return kResultNotCached;
  // The buffer is cleared before the lookup, so a miss also leaves it zeroed.
  if (!set) std::memset(value, 0, kPropertyBufferBytes);
  const std::u16string text = set ? TextOf(value, type, size) : std::u16string();
  // The lock must be held before the shared key buffer is touched, not just for the map.
  CAutoLock guard(m_lock);
  // The key is built in a buffer kept between calls, so a lookup of a known key allocates nothing.
  m_key.clear();
  AppendKey(&m_key, id, name, args);
  if (set) {
    // A null value or an unsupported type stores an empty text. That replaces the older value, and
    // the next read reports it as not cached.
    m_entries[m_key] = text;
    return kResultOk;
  }
  auto found = m_entries.find(m_key);
  if (found == m_entries.end() || found->second.empty()) return kResultNotCached;
  const std::u16string& remembered = found->second;
  // One unit is held back, so a long text is cut and still ends in a zero left by the clearing.
  std::memcpy(value, remembered.data(), std::min<size_t>(remembered.size(), kAnswerUnits - 1) * sizeof(char16_t));
  return kResultOk;
}

void CPropertyCache::Set(const std::u16string& key, const std::u16string& text) {
  CAutoLock guard(m_lock);
  m_entries[key] = text;
}

BOOL CPropertyCache::Find(const std::u16string& key, std::u16string* text) {
  CAutoLock guard(m_lock);
  auto found = m_entries.find(key);
  // Unlike Access, an entry with an empty text counts as found here.
  if (found == m_entries.end()) return FALSE;
  if (text) *text = found->second;
  return TRUE;
}
