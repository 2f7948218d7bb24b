#include "driver/core/settings_store.h"

#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/rtl_string.h"
#include "platform/portcls/portcls.h"

namespace {

constexpr ULONG kReadBufferTag = sim::PoolTagFromString("hlep");
constexpr ULONG kIndexedNameChars = 50;

// Releases a port-class registry key at the end of a scope.
struct KeyHolder {
  PREGISTRYKEY key = nullptr;
  ~KeyHolder() {
    if (key) key->Release();
  }
};

NTSTATUS ReadValue(PREGISTRYKEY key, PUNICODE_STRING name, PVOID buffer, ULONG size) {
  // Room for the 12-byte header, the value and 4 bytes more: a value of up to size + 4 bytes is read whole,
  // so one that is too long is told apart from the registry's failures.
  const ULONG length = size + 16;
  auto* info =
      static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, length, kReadBufferTag));
  if (!info) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG resultLength = 0;
  NTSTATUS status = key->QueryValueKey(name, KeyValuePartialInformation, info, length, &resultLength);
  if (NT_SUCCESS(status)) {
    if (info->DataLength > size) {
      status = STATUS_UNSUCCESSFUL;
    } else {
      RtlCopyMemory(buffer, info->Data, info->DataLength);
    }
  }
  ExFreePoolWithTag(info, kReadBufferTag);
  return status;
}

}  // namespace

NTSTATUS SettingsReadWrite(PDEVICE_OBJECT deviceObject, ULONG operation, PCWSTR valueName, PVOID buffer,
                           ULONG size) {
  PAGED_CODE();
  if (operation != kSettingsRead && operation != kSettingsWrite) return STATUS_SUCCESS;

  KeyHolder driverKey;
  NTSTATUS status = PcNewRegistryKey(&driverKey.key, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, deviceObject,
                                     nullptr, nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) return status;

  KeyHolder settingsKey;
  UNICODE_STRING subKeyName;
  RtlInitUnicodeString(&subKeyName, u"Settings");
  ULONG disposition = 0;
  status = driverKey.key->NewSubKey(&settingsKey.key, nullptr, KEY_ALL_ACCESS, &subKeyName,
                                    REG_OPTION_NON_VOLATILE, &disposition);
  if (!NT_SUCCESS(status)) return status;

  UNICODE_STRING name;
  RtlInitUnicodeString(&name, valueName);
  if (operation == kSettingsRead) return ReadValue(settingsKey.key, &name, buffer, size);
  return settingsKey.key->SetValueKey(&name, REG_BINARY, buffer, size);
}

NTSTATUS SettingsReadWriteIndexed(PDEVICE_OBJECT deviceObject, ULONG operation, PVOID buffer, ULONG size,
                                  PCWSTR settingName, LONG index) {
  WCHAR name[kIndexedNameChars];
  // A name cut at 49 characters is still used, as it names the same value every time.
  RtlStringCchPrintfW(name, kIndexedNameChars, u"%s%d", settingName, index);
  return SettingsReadWrite(deviceObject, operation, name, buffer, size);
}
