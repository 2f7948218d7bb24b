// The state of a present endpoint as the system's audio stack reports it: disabled by the user (a test
// hook stands in for the sound control panel), unplugged when every jack of its kind reports no presence,
// else active.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/types.h"

namespace sim {

inline constexpr DWORD kEndpointDisabled = 2;
inline constexpr DWORD kEndpointUnplugged = 8;

DWORD PresentEndpointState(const GUID& deviceId, DWORD kind, bool capture);

// The test hook: the endpoint stays listed with state 2 while disabled.
void SetSystemEndpointDisabled(const GUID& deviceId, bool disabled);

}  // namespace sim
