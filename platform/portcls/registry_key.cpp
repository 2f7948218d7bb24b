// Registry keys as port-class hands them to drivers, on the kernel's registry.

#include "platform/portcls/portcls_internal.h"

namespace sim::pc {
namespace {

// Owns one kernel handle: the destructor closes it, so the key stays open for as long as somebody
// holds a reference to the object. Both the top-level keys and the subkeys are made through Wrap.
class RegistryKey final : public CUnknown, public IRegistryKey {
 public:
  DECLARE_STD_UNKNOWN()

  explicit RegistryKey(HANDLE handle) : CUnknown(nullptr), handle_(handle) {}
  ~RegistryKey() override { ZwClose(handle_); }

  NTSTATUS QueryValueKey(PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) override {
    // The kernel's status and length go back unchanged, so a caller can ask with a short buffer,
    // read the needed size from *ResultLength and ask again.
    return ZwQueryValueKey(handle_, ValueName, KeyValueInformationClass, KeyValueInformation, Length,
                           ResultLength);
  }

  NTSTATUS SetValueKey(PUNICODE_STRING ValueName, ULONG Type, PVOID Data, ULONG DataSize) override {
    return ZwSetValueKey(handle_, ValueName, 0, Type, Data, DataSize);
  }

  NTSTATUS NewSubKey(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown, ACCESS_MASK DesiredAccess,
                     PUNICODE_STRING SubKeyName, ULONG CreateOptions, PULONG Disposition) override {
    if (!RegistrySubKey) return STATUS_INVALID_PARAMETER;
    *RegistrySubKey = nullptr;
    OBJECT_ATTRIBUTES attributes;
    // With handle_ as the root directory, SubKeyName is taken relative to this key.
    // OBJ_KERNEL_HANDLE keeps the new handle out of the current process's table, so it works in
    // whatever process later calls arrive.
    InitializeObjectAttributes(&attributes, SubKeyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, handle_,
                               nullptr);
    HANDLE handle;
    // Opens the subkey when it exists and creates it otherwise; Disposition tells which.
    NTSTATUS status =
        ZwCreateKey(&handle, DesiredAccess, &attributes, 0, nullptr, CreateOptions, Disposition);
    if (!NT_SUCCESS(status)) return status;
    return Wrap(handle, RegistrySubKey);
  }

  // Takes the handle; closes it when no object can be made.
  static NTSTATUS Wrap(HANDLE handle, IRegistryKey** out) {
    auto* key = new (NonPagedPool, kTagRegistryKey) RegistryKey(handle);
    if (!key) {
      // The caller has given the handle up, so without this close it would stay open with no
      // owner.
      ZwClose(handle);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // This is the reference the caller gets and must release.
    key->AddRef();
    *out = key;
    return STATUS_SUCCESS;
  }

 private:
  HANDLE handle_;
};

NTSTATUS RegistryKey::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IRegistryKey)) return PcAnswerInterface(static_cast<IRegistryKey*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

}  // namespace
}  // namespace sim::pc

NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                          ACCESS_MASK DesiredAccess, PVOID DeviceObject, PVOID SubDevice,
                          POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions, PULONG Disposition) {
  // The registry calls below may wait, so they need PASSIVE_LEVEL.
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!OutRegistryKey) return STATUS_INVALID_PARAMETER;
  *OutRegistryKey = nullptr;
  HANDLE handle = nullptr;
  NTSTATUS status;
  switch (RegistryKeyType) {
    // Both keys belong to the physical device, hence the record's pdo and not the device object
    // passed in.
    case DriverRegistryKey:
    case DeviceRegistryKey: {
      sim::pc::Device* device = sim::pc::DeviceOf(DeviceObject);
      if (!device) return STATUS_INVALID_PARAMETER;
      status = IoOpenDeviceRegistryKey(
          device->pdo, RegistryKeyType == DriverRegistryKey ? PLUGPLAY_REGKEY_DRIVER : PLUGPLAY_REGKEY_DEVICE,
          DesiredAccess, &handle);
      // IoOpenDeviceRegistryKey has no disposition output, so success is reported here as an
      // opened key.
      if (NT_SUCCESS(status) && Disposition) *Disposition = REG_OPENED_EXISTING_KEY;
      break;
    }
    case GeneralRegistryKey: {
      if (!ObjectAttributes) return STATUS_INVALID_PARAMETER;
      OBJECT_ATTRIBUTES attributes = *ObjectAttributes;  // the key is the driver's, whatever process runs now
      attributes.Attributes |= OBJ_KERNEL_HANDLE;
      status = ZwCreateKey(&handle, DesiredAccess, &attributes, 0, nullptr, CreateOptions, Disposition);
      break;
    }
    default: return STATUS_INVALID_PARAMETER;
  }
  if (!NT_SUCCESS(status)) return status;
  // From here on the handle belongs to Wrap, even when it fails.
  return sim::pc::RegistryKey::Wrap(handle, OutRegistryKey);
}
