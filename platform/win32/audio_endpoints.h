// The card's audio endpoints as user mode finds them: one per wave filter of the render (or capture)
// category, the Speaker's first, each with its device path, reference string, a device GUID derived from
// the path and a form factor. The endpoint registry under HKLM\...\MMDevices\Audio\Render carries that
// form factor per device GUID, written whenever the endpoints are listed.
#pragma once

#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/types.h"

namespace sim {

// Form factors of the endpoint registry.
inline constexpr DWORD kFormFactorSpeakers = 1;
inline constexpr DWORD kFormFactorLineLevel = 2;
inline constexpr DWORD kFormFactorHeadphones = 3;
inline constexpr DWORD kFormFactorSpdif = 8;
inline constexpr DWORD kFormFactorDigitalDisplay = 9;
inline constexpr DWORD kFormFactorUnknown = 10;

struct AudioEndpoint {
  std::u16string path;       // what CreateFileW opens ("\\?\...")
  std::u16string reference;  // the filter's subdevice name ("SPKWave")
  std::u16string name;       // the reference without its "Wave" ending
  GUID deviceId;
  DWORD formFactor;
};

// The present wave filters of the direction, in the order the interfaces were registered with the
// Speaker moved to the front. Render lists update the endpoint registry.
std::vector<AudioEndpoint> ListAudioEndpoints(bool capture);

// The device paths of the present interfaces of `category`, in registration order.
std::vector<std::u16string> InterfacePaths(const GUID& category);

// The same path always gives the same GUID (case does not matter).
GUID DeviceIdFromInterfacePath(const std::u16string& path);

// "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},0" under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render\{device GUID}\Properties.
inline constexpr char16_t kFormFactorValueName[] = u"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},0";
std::u16string EndpointPropertiesKey(const GUID& deviceId);

// ---- The system's endpoint list: every wave filter of KSCATEGORY_AUDIO with its topology filter ----

// Endpoint kinds, from the driver's endpoint type (the stem of the wave filter's name).
inline constexpr DWORD kEndpointKindSpeaker = 1;
inline constexpr DWORD kEndpointKindLine = 3;
inline constexpr DWORD kEndpointKindSpdif = 4;  // both flows
inline constexpr DWORD kEndpointKindAux = 5;
inline constexpr DWORD kEndpointKindCd = 6;
inline constexpr DWORD kEndpointKindHeadphones = 7;
inline constexpr DWORD kEndpointKindStereoMix = 8;
inline constexpr DWORD kEndpointKindHdmi = 9;
inline constexpr DWORD kEndpointKindMicrophone = 10;

// Device states.
inline constexpr DWORD kEndpointActive = 1;
inline constexpr DWORD kEndpointNotPresent = 4;

struct SystemEndpoint {
  std::u16string wavePath;      // the wave filter's interface in KSCATEGORY_AUDIO
  std::u16string topologyPath;  // its topology filter ("...Topo"); empty when there is none
  std::u16string reference;     // "SPKOut00Wave"
  std::u16string friendlyName;  // "Speakers"
  GUID deviceId;
  bool capture = false;
  DWORD kind = 0;
  DWORD state = kEndpointActive;
  DWORD number = 0;  // stable for the endpoint: kept in the endpoint registry
};

// The kind of a wave filter's name, 0 for a type no endpoint kind stands for.
DWORD EndpointKindOfReference(const std::u16string& reference);

// Every endpoint of the flow the endpoint registry knows, present ones first written back with state 1,
// those whose interfaces went away with state 4; in the order of their numbers.
std::vector<SystemEndpoint> ListSystemEndpoints(bool capture);

// The flow's default endpoint: the one set (while the registry knows it), else the first present one.
// False when the flow has no present endpoint.
bool DefaultSystemEndpoint(bool capture, SystemEndpoint* endpoint);
// Makes a present endpoint the default of its flow; false for an unknown or absent one.
bool SetDefaultSystemEndpoint(bool capture, const GUID& deviceId);

}  // namespace sim
