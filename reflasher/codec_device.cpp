/*
 * Looks for the codec among the present devices and sorts the Windows version into a small class
 * number. FindCodecDevice walks the devices and reads their hardware ids, MatchCodecHardwareId
 * compares the ids and finds the device's audio interface, and OpenAudioInterface proves that the
 * interface can be opened. A failure on one device only moves the search on to the next. On
 * success the open device set passes to the caller; on the other paths it is destroyed here.
 */
#include "reflasher/codec_device.h"

#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/system_info.h"
#include "reflasher/log_message.h"

namespace {

// {6994AD04-93EF-11D0-A3CC-00A0C9223196}
constexpr GUID kAudioCategory = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

bool Occurs(const WCHAR* text, const std::u16string& part) {
  return std::u16string_view(text).find(part) != std::u16string_view::npos;
}

}  // namespace

int OpenAudioInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* audioInterface) {
  DWORD needed = 0;
  // With no buffer this call only reports the size needed, so its failure is expected and the
  // result is ignored.
  SetupDiGetDeviceInterfaceDetailW(set, audioInterface, nullptr, 0, &needed, nullptr);
  if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return 0;
  std::vector<BYTE> buffer(needed);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
  // cbSize must hold the size of the fixed structure, not of the larger buffer that also has room
  // for the path.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, audioInterface, detail, needed, nullptr, nullptr)) return 0;
  HANDLE device = CreateFileW(detail->DevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(device);
  return 1;
}

// The ids are formatted in upper-case hex without leading zeros and may occur anywhere in the
// string: 0x0887 becomes "887", which is found in "DEV_0887". The comparison is case-sensitive.
int MatchCodecHardwareId(HDEVINFO set, SP_DEVINFO_DATA* device, const WCHAR* hardwareId, ULONG codecVendorId,
                         ULONG codecDeviceId) {
  if (!Occurs(hardwareId, sim::FormatWideF(u"%X", codecVendorId)) ||
      !Occurs(hardwareId, sim::FormatWideF(u"%X", codecDeviceId)))
    return 0;
  DWORD needed = 0;
  SetupDiGetDeviceInstanceIdW(set, device, nullptr, 0, &needed);
  if (needed == 0) return 0;
  std::vector<WCHAR> instanceId(needed);
  if (!SetupDiGetDeviceInstanceIdW(set, device, instanceId.data(), needed, nullptr)) return 0;
  // Passing the instance id as the enumerator limits the new set to this one device's interfaces,
  // so index 0 below is its first audio interface.
  HDEVINFO interfaces =
      SetupDiGetClassDevsW(&kAudioCategory, instanceId.data(), nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (interfaces == INVALID_HANDLE_VALUE) return 0;
  SP_DEVICE_INTERFACE_DATA audioInterface{};
  audioInterface.cbSize = sizeof audioInterface;
  int found = 0;
  if (SetupDiEnumDeviceInterfaces(interfaces, nullptr, &kAudioCategory, 0, &audioInterface))
    found = OpenAudioInterface(interfaces, &audioInterface);
  SetupDiDestroyDeviceInfoList(interfaces);
  return found;
}

int FindCodecDevice(CodecDeviceInfo* info, ULONG codecVendorId, ULONG codecDeviceId) {
  if (!info) return 0;
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return 0;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    DWORD type = 0;
    DWORD needed = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, nullptr, 0, &needed);
    if (needed < sizeof(WCHAR)) continue;
    // One unit more, so the first string ends even when the value comes without its terminator.
    std::vector<WCHAR> ids(needed / sizeof(WCHAR) + 1, 0);
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type,
                                           reinterpret_cast<PBYTE>(ids.data()), needed, nullptr))
      continue;
    // The property is a list of null-terminated strings, so passing its start compares just the
    // first hardware id.
    if (!MatchCodecHardwareId(set, &device, ids.data(), codecVendorId, codecDeviceId)) continue;
    LogMessage(0, "Device Found(%s)\n", sim::Utf16ToUtf8(ids.data()).c_str());
    // The device data is only meaningful together with its set, so the set is left open and handed
    // over with it.
    info->deviceInfoSet = set;
    info->deviceInfoData = device;
    return 1;
  }
  SetupDiDestroyDeviceInfoList(set);
  return 0;
}

int GetOsVersionClass(int* osClass) {
  int value = 4;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(&version)) {
    if (version.dwMajorVersion == 5 && version.dwMinorVersion == 1)
      value = 0;
    else if (version.dwMajorVersion >= 6 && version.dwMinorVersion <= 2)
      value = static_cast<int>(version.dwMinorVersion) + 1;
  }
  if (osClass) *osClass = value;
  return value;
}
