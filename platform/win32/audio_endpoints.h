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

}  // namespace sim
