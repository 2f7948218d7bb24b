#include "tools/cli/settings_reset.h"

#include <cstdio>

#include "driver/core/settings_store.h"
#include "driver/core/stream_engine_interface.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/rtl_string.h"

namespace rvpc {
namespace {

// A value of one endpoint's setting is named by the setting, in letters, and the endpoint's key in decimal
// ("EqGain256"). The codec's unit values ("Unit12_0") hold digits in their prefix; the gain pad's volume is
// the topology's, not a setting of the endpoint.
bool IsSettingOf(const std::u16string& name, LONG key) {
  const std::u16string number = [&] {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(key));
    return std::u16string(digits, digits + std::char_traits<char>::length(digits));
  }();
  if (name.size() <= number.size() || name.compare(name.size() - number.size(), number.size(), number) != 0)
    return false;
  const std::u16string setting = name.substr(0, name.size() - number.size());
  for (char16_t c : setting)
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return false;
  return setting != u"GainPadControlVolume";
}

std::string StatusText(const char* what, NTSTATUS status) {
  char text[128];
  std::snprintf(text, sizeof text, "settings: %s (status %08X)", what, unsigned(status));
  return text;
}

}  // namespace

bool ResetSettings(CardSession& session, const std::vector<const Endpoint*>& endpoints, std::string* error) {
  HANDLE driverKey = nullptr;
  NTSTATUS status = IoOpenDeviceRegistryKey(session.Card().Node().PhysicalDevice(), PLUGPLAY_REGKEY_DRIVER,
                                            KEY_ALL_ACCESS, &driverKey);
  if (!NT_SUCCESS(status)) {
    *error = StatusText("the driver's settings cannot be opened", status);
    return false;
  }
  UNICODE_STRING subKey;
  RtlInitUnicodeString(&subKey, u"Settings");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &subKey, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, driverKey, nullptr);
  HANDLE settings = nullptr;
  status = ZwOpenKey(&settings, KEY_ALL_ACCESS, &attributes);
  ZwClose(driverKey);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) return true;  // nothing stored: every setting is its default
  if (!NT_SUCCESS(status)) {
    *error = StatusText("the driver's settings cannot be opened", status);
    return false;
  }
  std::vector<LONG> keys;
  for (const Endpoint* endpoint : endpoints)
    keys.push_back(EndpointIndexKey(endpoint->index, endpoint->engine->GetTypeIndex()));
  // Named first, removed after: a removal moves the values after it.
  std::vector<std::u16string> names;
  std::vector<unsigned char> buffer(1024);
  for (ULONG index = 0;; ++index) {
    ULONG length = 0;
    status = ZwEnumerateValueKey(settings, index, KeyValueBasicInformation, buffer.data(), ULONG(buffer.size()), &length);
    if (!NT_SUCCESS(status)) break;
    const auto* info = reinterpret_cast<const KEY_VALUE_BASIC_INFORMATION*>(buffer.data());
    const std::u16string name(info->Name, info->NameLength / sizeof(WCHAR));
    for (LONG key : keys)
      if (IsSettingOf(name, key)) names.push_back(name);
  }
  for (const std::u16string& name : names) {
    UNICODE_STRING value;
    RtlInitUnicodeString(&value, name.c_str());
    status = ZwDeleteValueKey(settings, &value);
    if (!NT_SUCCESS(status)) {
      ZwClose(settings);
      *error = StatusText("a stored setting cannot be removed", status);
      return false;
    }
  }
  ZwClose(settings);
  return true;
}

}  // namespace rvpc
