/*
 * Lists the machine's audio endpoints from its device interfaces and keeps their records in the
 * registry under the MMDevices key. An endpoint's identity is a GUID hashed from its interface
 * path, which ties the present devices to their stored records. ListSystemEndpoints merges the
 * two, so that an endpoint keeps its number when its device goes and comes back; the default
 * endpoint is read and set on top of that list. ListAudioEndpoints is the simpler way, covering
 * present interfaces only and recording form factors for render. Listing therefore writes to the
 * registry as well as reading it.
 */
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/endpoint_states.h"

#include <algorithm>

#include "platform/base/wstring.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"
#include "platform/win32/setupapi.h"

namespace sim {
namespace {

// The reference is what follows the last backslash of an interface path; a path without one is
// taken whole.
std::u16string LastPart(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualWideNoCase(std::u16string_view(text).substr(0, prefix.size()), prefix);
}

// Goes by prefix, so digits and tails after it do not matter: "SPKOut00" is a speaker. KindOf, by
// contrast, compares whole stems.
DWORD FormFactorOf(const std::u16string& name) {
  if (StartsWithNoCase(name, u"SPK")) return kFormFactorSpeakers;
  if (StartsWithNoCase(name, u"HP") || StartsWithNoCase(name, u"FHP")) return kFormFactorHeadphones;
  if (StartsWithNoCase(name, u"SPDIF")) return kFormFactorSpdif;
  if (StartsWithNoCase(name, u"HDMI") || StartsWithNoCase(name, u"DisplayPort")) return kFormFactorDigitalDisplay;
  if (StartsWithNoCase(name, u"Line")) return kFormFactorLineLevel;
  return kFormFactorUnknown;
}

// Creates the key when missing; a registry failure is passed over, leaving the listing itself
// unaffected.
void WriteFormFactor(const AudioEndpoint& endpoint) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, EndpointPropertiesKey(endpoint.deviceId).c_str(), 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, kFormFactorValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&endpoint.formFactor),
                 sizeof(DWORD));
  RegCloseKey(key);
}

constexpr char16_t kAudioRoot[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";
constexpr char16_t kDefaultValue[] = u"DefaultEndpoint";

std::u16string FlowKey(bool capture) { return std::u16string(kAudioRoot) + (capture ? u"Capture" : u"Render"); }

// One row for each known stem. The flow picks the name: "Line" is "Line Out" for render and "Line
// In" for capture.
struct KindName {
  std::u16string_view stem;
  DWORD kind;
  const char16_t* renderName;
  const char16_t* captureName;
};
// Longer stems before their prefixes ("FHP" before "HP" does not matter: stems match whole).
constexpr KindName kKinds[] = {
    {u"SPK", kEndpointKindSpeaker, u"Speakers", u"Speakers"},
    {u"HP", kEndpointKindHeadphones, u"Headphones", u"Headphones"},
    {u"FHP", kEndpointKindHeadphones, u"Front Headphones", u"Front Headphones"},
    {u"SPDIF", kEndpointKindSpdif, u"Digital Output", u"Digital Input"},
    {u"HDMI", kEndpointKindHdmi, u"HDMI Output", u"HDMI Output"},
    {u"DisplayPort", kEndpointKindHdmi, u"DisplayPort Output", u"DisplayPort Output"},
    {u"Line", kEndpointKindLine, u"Line Out", u"Line In"},
    {u"Mic", kEndpointKindMicrophone, u"Microphone", u"Microphone"},
    {u"FMic", kEndpointKindMicrophone, u"Front Microphone", u"Front Microphone"},
    {u"Rec", kEndpointKindMicrophone, u"Recording Mixer", u"Recording Mixer"},
    {u"Aux", kEndpointKindAux, u"Aux In", u"Aux In"},
    {u"StereoMix", kEndpointKindStereoMix, u"Stereo Mix", u"Stereo Mix"},
    {u"CD", kEndpointKindCd, u"CD Audio", u"CD Audio"},
};

// "SPKOut00Wave" -> "SPK": the name without "Wave", its digits and its "Out"/"In".
std::u16string StemOf(std::u16string name) {
  // "Wave" has to go first, as it hides the digits, and the digits hide the tail: "SPKOut00Wave",
  // "SPKOut00", "SPKOut", "SPK". A name that is nothing but "Wave" is kept.
  if (name.size() > 4 && EqualWideNoCase(std::u16string_view(name).substr(name.size() - 4), u"Wave"))
    name.resize(name.size() - 4);
  while (!name.empty() && name.back() >= u'0' && name.back() <= u'9') name.pop_back();
  for (std::u16string_view tail : {std::u16string_view(u"Out"), std::u16string_view(u"In")})
    if (name.size() > tail.size() && EqualWideNoCase(std::u16string_view(name).substr(name.size() - tail.size()), tail)) {
      name.resize(name.size() - tail.size());
      // At most one tail is taken off.
      break;
    }
  return name;
}

// The pointer is into the constant table, so it stays valid; null means that the reference is of
// no known kind.
const KindName* KindOf(const std::u16string& reference) {
  const std::u16string stem = StemOf(reference);
  for (const KindName& entry : kKinds)
    if (EqualWideNoCase(stem, entry.stem)) return &entry;
  return nullptr;
}

std::u16string ReadText(HKEY key, const char16_t* name) {
  char16_t text[512] = {};
  // Holds back one unit for a terminator, since registry texts need not be stored with one. A
  // value over 1022 bytes fails the query and reads as empty.
  DWORD size = sizeof text - sizeof(char16_t), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  // The size comes back in bytes: 10 bytes are 5 units, so text[5] is set to 0.
  text[size / sizeof(char16_t) < 511 ? size / sizeof(char16_t) : 511] = 0;
  return text;
}

// A missing value and one of another type both give `fallback`.
DWORD ReadNumber(HKEY key, const char16_t* name, DWORD fallback) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return fallback;
  return value;
}

void WriteText(HKEY key, const char16_t* name, const std::u16string& text) {
  // The size is in bytes and counts the terminator: "Line In" is (7 + 1) * 2 = 16.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 DWORD((text.size() + 1) * sizeof(char16_t)));
}

void WriteNumber(HKEY key, const char16_t* name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The endpoints the flow's registry key remembers, by device GUID.
std::vector<SystemEndpoint> RememberedEndpoints(bool capture) {
  std::vector<SystemEndpoint> endpoints;
  HKEY flow;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, FlowKey(capture).c_str(), 0, KEY_READ, &flow) != ERROR_SUCCESS)
    return endpoints;
  for (DWORD i = 0;; ++i) {
    char16_t name[80];
    // In and out: the buffer's capacity going in, the name's length coming back, so it is set
    // afresh each round.
    DWORD chars = 80;
    if (RegEnumKeyExW(flow, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY key;
    if (RegOpenKeyExW(flow, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    SystemEndpoint endpoint;
    endpoint.capture = capture;
    endpoint.wavePath = ReadText(key, u"DevicePath");
    endpoint.topologyPath = ReadText(key, u"TopologyPath");
    endpoint.reference = ReadText(key, u"Reference");
    endpoint.friendlyName = ReadText(key, u"FriendlyName");
    endpoint.kind = ReadNumber(key, u"EndpointKind", 0);
    endpoint.number = ReadNumber(key, u"DeviceNumber", 0);
    // Taken as absent until ListSystemEndpoints finds its filter; the stored DeviceState is not
    // consulted.
    endpoint.state = kEndpointNotPresent;
    RegCloseKey(key);
    // WriteFormFactor can create a render endpoint's key with nothing but a Properties subkey.
    // Such a key has no DevicePath and is not a remembered endpoint, so it is left out here.
    if (ParseGuid(std::u16string_view(name, chars), &endpoint.deviceId) && !endpoint.wavePath.empty() &&
        endpoint.kind != 0)
      endpoints.push_back(std::move(endpoint));
  }
  RegCloseKey(flow);
  return endpoints;
}

// Writes the endpoint's record where it differs from what the registry holds (every write of the
// registry reaches the machine's files).
void Remember(const SystemEndpoint& endpoint) {
  HKEY key;
  const std::u16string path = FlowKey(endpoint.capture) + u"\\" + FormatGuidWide(endpoint.deviceId);
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  auto text = [&](const char16_t* name, const std::u16string& value) {
    // A missing text reads as empty, so an empty value is not written where none is stored.
    if (ReadText(key, name) != value) WriteText(key, name, value);
  };
  auto number = [&](const char16_t* name, DWORD value) {
    // The fallback ~value can never equal value, so a missing number always counts as different
    // and gets written, even when it is 0.
    if (ReadNumber(key, name, ~value) != value) WriteNumber(key, name, value);
  };
  text(u"DevicePath", endpoint.wavePath);
  text(u"TopologyPath", endpoint.topologyPath);
  text(u"Reference", endpoint.reference);
  text(u"FriendlyName", endpoint.friendlyName);
  number(u"EndpointKind", endpoint.kind);
  number(u"DeviceNumber", endpoint.number);
  number(u"DeviceState", endpoint.state);
  RegCloseKey(key);
}

}  // namespace

DWORD EndpointKindOfReference(const std::u16string& reference) {
  const KindName* kind = KindOf(reference);
  return kind ? kind->kind : 0;
}

// The result also holds remembered endpoints whose device is gone, so callers have to look at
// `state`. Position in the result follows `number`, which may have gaps.
std::vector<SystemEndpoint> ListSystemEndpoints(bool capture) {
  std::vector<SystemEndpoint> known = RememberedEndpoints(capture);
  DWORD next = 0;
  // New endpoints are numbered above every remembered one, present or not: with 0 and 3
  // remembered, the next is 4.
  for (const SystemEndpoint& endpoint : known) next = std::max(next, endpoint.number + 1);

  // The flow's filters (the Speaker's first, as DirectSound lists them), each with its interface in
  // KSCATEGORY_AUDIO and the topology filter of the same endpoint.
  std::vector<std::u16string> flowPaths = InterfacePaths(capture ? KSCATEGORY_CAPTURE : KSCATEGORY_RENDER);
  // Only the speakers move to the front; the others keep their order. New numbers are handed out
  // in this order, so with nothing remembered a listed speaker gets 0.
  std::stable_partition(flowPaths.begin(), flowPaths.end(), [](const std::u16string& path) {
    return EndpointKindOfReference(LastPart(path)) == kEndpointKindSpeaker;
  });
  const std::vector<std::u16string> audio = InterfacePaths(KSCATEGORY_AUDIO);
  for (const std::u16string& flowPath : flowPaths) {
    const std::u16string reference = LastPart(flowPath);
    const KindName* kind = KindOf(reference);
    if (!kind) continue;
    SystemEndpoint endpoint;
    endpoint.reference = reference;
    endpoint.capture = capture;
    endpoint.kind = kind->kind;
    endpoint.friendlyName = capture ? kind->captureName : kind->renderName;
    // Hashed from the path in the flow's own category, as ListAudioEndpoints does, so both
    // listings give the same device the same id.
    endpoint.deviceId = DeviceIdFromInterfacePath(flowPath);
    // Swaps the "Wave" ending for "Topo": "SPKOut00Wave" pairs with "SPKOut00Topo".
    const std::u16string topology = reference.substr(0, reference.size() - 4) + u"Topo";
    for (const std::u16string& other : audio) {
      if (EqualWideNoCase(LastPart(other), reference)) endpoint.wavePath = other;
      if (EqualWideNoCase(LastPart(other), topology)) endpoint.topologyPath = other;
    }
    // The wave interface is required, the topology one is not. A remembered endpoint skipped here
    // stays in the list as not present.
    if (endpoint.wavePath.empty()) continue;
    endpoint.state = PresentEndpointState(endpoint.deviceId, endpoint.kind, capture);
    auto same = std::find_if(known.begin(), known.end(),
                             [&](const SystemEndpoint& k) { return k.deviceId == endpoint.deviceId; });
    if (same != known.end()) {
      // The old number is taken over before the fresh data replaces the remembered entry.
      endpoint.number = same->number;
      *same = endpoint;
    } else {
      endpoint.number = next++;
      known.push_back(endpoint);
    }
    Remember(endpoint);
  }
  // Records of absent endpoints are kept, number included; this brings their stored state up to
  // date.
  for (const SystemEndpoint& endpoint : known)
    if (endpoint.state == kEndpointNotPresent) Remember(endpoint);
  std::sort(known.begin(), known.end(),
            [](const SystemEndpoint& a, const SystemEndpoint& b) { return a.number < b.number; });
  return known;
}

// The stored choice counts only while that endpoint is active; otherwise the active endpoint with
// the lowest number stands in, and the stored choice is left alone for its return. With no active
// endpoint the result is false and *endpoint is untouched.
bool DefaultSystemEndpoint(bool capture, SystemEndpoint* endpoint) {
  const std::vector<SystemEndpoint> endpoints = ListSystemEndpoints(capture);
  GUID chosen{};
  bool set = false;
  HKEY flow;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, FlowKey(capture).c_str(), 0, KEY_READ, &flow) == ERROR_SUCCESS) {
    set = ParseGuid(ReadText(flow, kDefaultValue), &chosen);
    RegCloseKey(flow);
  }
  const SystemEndpoint* first = nullptr;
  for (const SystemEndpoint& candidate : endpoints) {
    if (candidate.state != kEndpointActive) continue;
    if (set && candidate.deviceId == chosen) {
      *endpoint = candidate;
      return true;
    }
    if (!first) first = &candidate;
  }
  if (!first) return false;
  *endpoint = *first;
  return true;
}

// Refuses an endpoint that is not active at this moment. The choice is stored as GUID text on the
// flow's key itself, beside the endpoints' subkeys, and false also reports a failed write.
bool SetDefaultSystemEndpoint(bool capture, const GUID& deviceId) {
  const std::vector<SystemEndpoint> endpoints = ListSystemEndpoints(capture);
  const bool present = std::any_of(endpoints.begin(), endpoints.end(), [&](const SystemEndpoint& e) {
    return e.deviceId == deviceId && e.state == kEndpointActive;
  });
  if (!present) return false;
  HKEY flow;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, FlowKey(capture).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &flow,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const std::u16string text = FormatGuidWide(deviceId);
  const bool ok = RegSetValueExW(flow, kDefaultValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 DWORD((text.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
  RegCloseKey(flow);
  return ok;
}

// Depends on nothing but the path, and upcasing makes letter case irrelevant. The ids name the
// registry records, so a change to any step here would cut every stored endpoint and default
// choice off from its device.
GUID DeviceIdFromInterfacePath(const std::u16string& path) {
  // Two FNV-1a hashes of the upcased path, marked as a name-based GUID.
  unsigned long long first = 0xcbf29ce484222325ull, second = 0x84222325cbf29ce4ull;
  for (char16_t c : path) {
    const unsigned long long unit = UpcaseWide(c);
    first = (first ^ unit) * 0x100000001b3ull;
    // The other start value and the added 0x5a make the second half differ from the first.
    second = (second ^ (unit + 0x5a)) * 0x100000001b3ull;
  }
  GUID id;
  id.Data1 = ULONG(first >> 32);
  id.Data2 = USHORT(first >> 16);
  // Sets the version digit to 5 and keeps 12 hash bits: low bits 0xABCD become 0x5BCD.
  id.Data3 = USHORT((first & 0x0FFF) | 0x5000);
  // Spreads the second hash from its highest byte, shift 56, to its lowest, shift 0.
  for (int i = 0; i < 8; ++i) id.Data4[i] = UCHAR(second >> (56 - 8 * i));
  // The top two bits become 10, the standard GUID variant: 0xFF turns into 0xBF.
  id.Data4[0] = UCHAR((id.Data4[0] & 0x3F) | 0x80);
  return id;
}

// The path is fixed to the Render branch, so it suits render endpoints only.
std::u16string EndpointPropertiesKey(const GUID& deviceId) {
  return u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" + FormatGuidWide(deviceId) +
         u"\\Properties";
}

// Covers interfaces of devices now present; the list is empty when the device set cannot be
// opened.
std::vector<std::u16string> InterfacePaths(const GUID& category) {
  std::vector<std::u16string> paths;
  HDEVINFO set = SetupDiGetClassDevsW(&category, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA data{sizeof data, {}, 0, 0};
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &category, i, &data); ++i) {
    DWORD required = 0;
    // Called without a buffer just to learn the size; it is expected to fail, so its result is not
    // looked at.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    std::vector<BYTE> storage(std::max<DWORD>(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) + 8);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    // The API wants the size of the fixed structure here, not of the whole buffer, which goes in
    // as an argument.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // An interface whose detail cannot be read is left out and the enumeration goes on.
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
    // Only the name loses its "Wave" ending; `reference` keeps the full last part.
    if (endpoint.name.size() > 4 &&
        EqualWideNoCase(std::u16string_view(endpoint.name).substr(endpoint.name.size() - 4), u"Wave"))
      endpoint.name.resize(endpoint.name.size() - 4);
    endpoint.deviceId = DeviceIdFromInterfacePath(endpoint.path);
    endpoint.formFactor = FormFactorOf(endpoint.name);
    endpoints.push_back(std::move(endpoint));
  }
  // Speakers come first, the rest in the order found.
  std::stable_partition(endpoints.begin(), endpoints.end(),
                        [](const AudioEndpoint& e) { return e.formFactor == kFormFactorSpeakers; });
  // Form factors are kept under the Render branch alone, so capture endpoints write none.
  if (!capture)
    for (const AudioEndpoint& endpoint : endpoints) WriteFormFactor(endpoint);
  return endpoints;
}

}  // namespace sim
