/*
 * Answers device queries from lists built once and kept in a process-wide table keyed by handle.
 * SetupDiGetClassDevsW fills a list from the I/O manager, with interfaces or with plugged-in
 * devices, and registers it. The other calls look the handle up and work on that list, passing
 * positions back to the caller inside the SP_ structures: DevInst for a device, Reserved for an
 * interface. Those positions have meaning only with the list they came from. Hardware ids are the
 * exception to the snapshot, being asked of the I/O manager at each call.
 * SetupDiDestroyDeviceInfoList ends the handle.
 */
#include "platform/win32/setupapi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/io.h"
#include "platform/kernel/registry.h"
#include "platform/win32/error.h"

namespace {

// {4D36E96C-E325-11CE-BFC1-08002BE10318}: the setup class of sound devices.
constexpr GUID kMediaClass = {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// What one handle stands for. Both vectors are filled before the handle is published and keep
// their order afterwards, because callers hold positions in them. A list of devices leaves
// interfaces empty; a list of interfaces also records each interface's device in instances.
struct DeviceInfoSet {
  std::vector<sim::DeviceInterfaceEntry> interfaces;
  std::vector<std::u16string> instances;  // SP_DEVINFO_DATA.DevInst indexes this
};

// The lock guards the map, not the contents of the lists. Shared ownership lets a call finish with
// its list although another thread destroys the handle meanwhile.
struct Sets {
  std::mutex lock;
  std::unordered_map<HDEVINFO, std::shared_ptr<DeviceInfoSet>> live;
};

// Created on first use, which C++ makes thread-safe, and not freed, so it stays usable while
// static objects are being destroyed at exit.
Sets& TheSets() {
  static Sets* sets = new Sets();
  return *sets;
}

// Hands out a share of the list and drops the lock before the caller reads it; null for an unknown
// or destroyed handle.
std::shared_ptr<DeviceInfoSet> Find(HDEVINFO handle) {
  Sets& sets = TheSets();
  std::lock_guard<std::mutex> guard(sets.lock);
  auto it = sets.live.find(handle);
  return it == sets.live.end() ? nullptr : it->second;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Returns the position of the instance, appending it if it is new, so several interfaces of one
// device share one DevInst. Ids differing only in case count as the same. Appending at the end
// leaves positions already handed out valid.
DWORD InstanceIndex(DeviceInfoSet& set, const std::u16string& instanceId) {
  for (size_t i = 0; i < set.instances.size(); ++i)
    if (sim::EqualWideNoCase(set.instances[i], instanceId)) return static_cast<DWORD>(i);
  set.instances.push_back(instanceId);
  return static_cast<DWORD>(set.instances.size() - 1);
}

// The devices of a list of instances: every device plugged in is present, and the simulated bus carries
// only sound devices. The enumerator, when given, is the first part of the instance id ("HDAUDIO").
void ListInstances(DeviceInfoSet& set, const GUID* classGuid, PCWSTR enumerator) {
  // Another setup class gives an empty list, not a failure: the handle is valid and the first
  // enumeration reports ERROR_NO_MORE_ITEMS.
  if (classGuid && *classGuid != kMediaClass) return;
  for (const sim::PhysicalDeviceEntry& device : sim::IoListPhysicalDevices()) {
    if (enumerator && *enumerator) {
      const std::u16string_view id = device.instanceId;
      // For "HDAUDIO\X" the part compared is "HDAUDIO". An id without a backslash is compared
      // whole, since find then returns npos.
      if (!sim::EqualWideNoCase(id.substr(0, id.find(u'\\')), enumerator)) continue;
    }
    InstanceIndex(set, device.instanceId);
  }
}

// Looks the device up among those plugged in now, so one removed since the list was made yields an
// empty result, as does one without hardware ids.
std::vector<std::u16string> HardwareIdsOf(const std::u16string& instanceId) {
  for (const sim::PhysicalDeviceEntry& device : sim::IoListPhysicalDevices())
    if (sim::EqualWideNoCase(device.instanceId, instanceId)) return device.hardwareIds;
  return {};
}

// The instance a device's data names in the set, or null (with the last error set).
const std::u16string* InstanceOf(const DeviceInfoSet& set, PSP_DEVINFO_DATA data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  // DevInst comes from the caller's structure, so it is checked before it indexes the vector. The
  // pointer returned below lives as long as the caller holds its share of the list.
  if (data->DevInst >= set.instances.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set.instances[data->DevInst];
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND, DWORD flags) {
  const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
  if (!classGuid && !allClasses) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_shared<DeviceInfoSet>();
  if (flags & DIGCF_DEVICEINTERFACE) {
    for (sim::DeviceInterfaceEntry& entry :
         sim::IoListDeviceInterfaces(allClasses ? nullptr : classGuid, (flags & DIGCF_PRESENT) != 0)) {
      // Here the enumerator must match the whole instance id, unlike in a device list, where it is
      // compared with the first part.
      if (enumerator && *enumerator && !sim::EqualWideNoCase(entry.instanceId, enumerator)) continue;
      // Has to come before the move below, which empties the entry's strings.
      InstanceIndex(*set, entry.instanceId);
      set->interfaces.push_back(std::move(entry));
    }
  } else {
    ListInstances(*set, allClasses ? nullptr : classGuid, enumerator);
  }
  // The address of the list serves as the handle. It must be read before the pointer is moved into
  // the map.
  auto* handle = static_cast<HDEVINFO>(set.get());
  Sets& sets = TheSets();
  {
    std::lock_guard<std::mutex> guard(sets.lock);
    sets.live[handle] = std::move(set);
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA deviceInterfaceData) {
  std::shared_ptr<DeviceInfoSet> set = Find(deviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!interfaceClassGuid || !deviceInterfaceData) return Fail(ERROR_INVALID_PARAMETER);
  if (deviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (deviceInfoData && deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
    return Fail(ERROR_INVALID_USER_BUFFER);
  if (deviceInfoData && deviceInfoData->DevInst >= set->instances.size())
    return Fail(ERROR_INVALID_PARAMETER);
  // Counts matching interfaces, which is what memberIndex refers to, not positions in the vector.
  DWORD seen = 0;
  for (size_t i = 0; i < set->interfaces.size(); ++i) {
    const sim::DeviceInterfaceEntry& entry = set->interfaces[i];
    if (entry.classGuid != *interfaceClassGuid) continue;
    if (deviceInfoData && !sim::EqualWideNoCase(entry.instanceId, set->instances[deviceInfoData->DevInst]))
      continue;
    // With classes A, B, A and memberIndex 1 for A, the first entry raises seen to 1, the second
    // is skipped by its class, and the third matches with i = 2, giving Reserved = 3.
    if (seen++ != memberIndex) continue;
    deviceInterfaceData->InterfaceClassGuid = entry.classGuid;
    deviceInterfaceData->Flags = entry.enabled ? SPINT_ACTIVE : 0;
    // Stored one-based, so that a structure merely zeroed by the caller is not taken for the first
    // interface.
    deviceInterfaceData->Reserved = i + 1;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  return Fail(ERROR_NO_MORE_ITEMS);
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO deviceInfoSet, PSP_DEVICE_INTERFACE_DATA deviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W deviceInterfaceDetailData,
                                      DWORD deviceInterfaceDetailDataSize, PDWORD requiredSize,
                                      PSP_DEVINFO_DATA deviceInfoData) {
  std::shared_ptr<DeviceInfoSet> set = Find(deviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!deviceInterfaceData) return Fail(ERROR_INVALID_PARAMETER);
  if (deviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  const ULONG_PTR position = deviceInterfaceData->Reserved;
  // Accepts 1 up to the number of interfaces; the entry is then at position - 1.
  if (position == 0 || position > set->interfaces.size()) return Fail(ERROR_INVALID_PARAMETER);
  const sim::DeviceInterfaceEntry& entry = set->interfaces[position - 1];
  // Filled before the buffer is looked at, so a size query that fails with
  // ERROR_INSUFFICIENT_BUFFER still tells the caller the device.
  if (deviceInfoData) {
    if (deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    deviceInfoData->ClassGuid = kMediaClass;
    // The instance was recorded when the list was built, so this finds it and appends nothing.
    // That matters because no lock is held on the list here.
    deviceInfoData->DevInst = InstanceIndex(*set, entry.instanceId);
    deviceInfoData->Reserved = 0;
  }
  // Counted in bytes from the start of the structure, including the NUL. A path of 10 characters
  // needs 4 + 11 * 2 = 26.
  const DWORD needed = static_cast<DWORD>(FIELD_OFFSET(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                          (entry.devicePath.size() + 1) * sizeof(WCHAR));
  if (requiredSize) *requiredSize = needed;
  if (!deviceInterfaceDetailData) {
    // A null buffer with size 0 is a size query; a null buffer with a size claimed is a caller's
    // error.
    return Fail(deviceInterfaceDetailDataSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
  }
  if (deviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
    return Fail(ERROR_INVALID_USER_BUFFER);
  if (deviceInterfaceDetailDataSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(deviceInterfaceDetailData->DevicePath, entry.devicePath.c_str(),
              (entry.devicePath.size() + 1) * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet) {
  Sets& sets = TheSets();
  std::lock_guard<std::mutex> guard(sets.lock);
  // Removes the table's share; the list is freed once calls still using it have returned. A second
  // destroy of the same handle fails with ERROR_INVALID_HANDLE.
  if (!sets.live.erase(deviceInfoSet)) return Fail(ERROR_INVALID_HANDLE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex, PSP_DEVINFO_DATA deviceInfoData) {
  std::shared_ptr<DeviceInfoSet> set = Find(deviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!deviceInfoData) return Fail(ERROR_INVALID_PARAMETER);
  if (deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (memberIndex >= set->instances.size()) return Fail(ERROR_NO_MORE_ITEMS);
  deviceInfoData->ClassGuid = kMediaClass;
  // The index is itself the DevInst, which InstanceOf later resolves. It works on an interface
  // list too, giving the distinct devices behind its interfaces.
  deviceInfoData->DevInst = memberIndex;
  deviceInfoData->Reserved = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, DWORD property,
                                       PDWORD propertyRegDataType, PBYTE propertyBuffer, DWORD propertyBufferSize,
                                       PDWORD requiredSize) {
  std::shared_ptr<DeviceInfoSet> set = Find(deviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  const std::u16string* instance = InstanceOf(*set, deviceInfoData);
  if (!instance) return FALSE;
  if (property != SPDRP_HARDWAREID) return Fail(ERROR_INVALID_DATA);
  const std::vector<std::u16string> ids = HardwareIdsOf(*instance);
  if (ids.empty()) return Fail(ERROR_INVALID_DATA);
  // Builds the REG_MULTI_SZ form: each id with its NUL, then one more NUL to end the list. Ids
  // "AB" and "C" give 6 characters, so 12 bytes are needed.
  std::u16string multi;
  for (const std::u16string& id : ids) {
    multi += id;
    multi.push_back(u'\0');
  }
  multi.push_back(u'\0');
  const DWORD needed = static_cast<DWORD>(multi.size() * sizeof(WCHAR));
  // Size and type are reported before the buffer is checked, so a failed size query delivers both.
  if (requiredSize) *requiredSize = needed;
  if (propertyRegDataType) *propertyRegDataType = REG_MULTI_SZ;
  if (!propertyBuffer || propertyBufferSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(propertyBuffer, multi.data(), needed);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, PWSTR deviceInstanceId,
                                 DWORD deviceInstanceIdSize, PDWORD requiredSize) {
  std::shared_ptr<DeviceInfoSet> set = Find(deviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  const std::u16string* instance = InstanceOf(*set, deviceInfoData);
  if (!instance) return FALSE;
  // Counted in characters with the NUL, not in bytes as for the registry property; the copy below
  // multiplies by the character size.
  const DWORD needed = static_cast<DWORD>(instance->size() + 1);
  if (requiredSize) *requiredSize = needed;
  if (!deviceInstanceId || deviceInstanceIdSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(deviceInstanceId, instance->c_str(), needed * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
