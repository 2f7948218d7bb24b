#include "platform/win32/audio_endpoints.h"

#include <algorithm>

#include "platform/base/wstring.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"
#include "platform/win32/setupapi.h"

namespace sim {
namespace {

std::u16string LastPart(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualWideNoCase(std::u16string_view(text).substr(0, prefix.size()), prefix);
}

DWORD FormFactorOf(const std::u16string& name) {
  if (StartsWithNoCase(name, u"SPK")) return kFormFactorSpeakers;
  if (StartsWithNoCase(name, u"HP") || StartsWithNoCase(name, u"FHP")) return kFormFactorHeadphones;
  if (StartsWithNoCase(name, u"SPDIF")) return kFormFactorSpdif;
  if (StartsWithNoCase(name, u"HDMI") || StartsWithNoCase(name, u"DisplayPort")) return kFormFactorDigitalDisplay;
  if (StartsWithNoCase(name, u"Line")) return kFormFactorLineLevel;
  return kFormFactorUnknown;
}

void WriteFormFactor(const AudioEndpoint& endpoint) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, EndpointPropertiesKey(endpoint.deviceId).c_str(), 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, kFormFactorValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&endpoint.formFactor),
                 sizeof(DWORD));
  RegCloseKey(key);
}

}  // namespace

GUID DeviceIdFromInterfacePath(const std::u16string& path) {
  // Two FNV-1a hashes of the upcased path, marked as a name-based GUID.
  unsigned long long first = 0xcbf29ce484222325ull, second = 0x84222325cbf29ce4ull;
  for (char16_t c : path) {
    const unsigned long long unit = UpcaseWide(c);
    first = (first ^ unit) * 0x100000001b3ull;
    second = (second ^ (unit + 0x5a)) * 0x100000001b3ull;
  }
  GUID id;
  id.Data1 = ULONG(first >> 32);
  id.Data2 = USHORT(first >> 16);
  id.Data3 = USHORT((first & 0x0FFF) | 0x5000);
  for (int i = 0; i < 8; ++i) id.Data4[i] = UCHAR(second >> (56 - 8 * i));
  id.Data4[0] = UCHAR((id.Data4[0] & 0x3F) | 0x80);
  return id;
}

std::u16string EndpointPropertiesKey(const GUID& deviceId) {
  return u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" + FormatGuidWide(deviceId) +
         u"\\Properties";
}

std::vector<std::u16string> InterfacePaths(const GUID& category) {
  std::vector<std::u16string> paths;
  HDEVINFO set = SetupDiGetClassDevsW(&category, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA data{sizeof data, {}, 0, 0};
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &category, i, &data); ++i) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    std::vector<BYTE> storage(std::max<DWORD>(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) + 8);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, DWORD(storage.size()), nullptr, nullptr))
      paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

std::vector<AudioEndpoint> ListAudioEndpoints(bool capture) {
  std::vector<AudioEndpoint> endpoints;
  for (const std::u16string& path : InterfacePaths(capture ? KSCATEGORY_CAPTURE : KSCATEGORY_RENDER)) {
    AudioEndpoint endpoint;
    endpoint.path = path;
    endpoint.reference = LastPart(endpoint.path);
    endpoint.name = endpoint.reference;
    if (endpoint.name.size() > 4 &&
        EqualWideNoCase(std::u16string_view(endpoint.name).substr(endpoint.name.size() - 4), u"Wave"))
      endpoint.name.resize(endpoint.name.size() - 4);
    endpoint.deviceId = DeviceIdFromInterfacePath(endpoint.path);
    endpoint.formFactor = FormFactorOf(endpoint.name);
    endpoints.push_back(std::move(endpoint));
  }
  std::stable_partition(endpoints.begin(), endpoints.end(),
                        [](const AudioEndpoint& e) { return e.formFactor == kFormFactorSpeakers; });
  if (!capture)
    for (const AudioEndpoint& endpoint : endpoints) WriteFormFactor(endpoint);
  return endpoints;
}

}  // namespace sim
