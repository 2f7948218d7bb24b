// What the driver's miniports tell the stream engine that installs them: the creation routine an endpoint
// keeps for each of its two miniports, and the name a miniport's subdevice is registered under.
#pragma once

#include "platform/base/guid.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/unknown.h"

// {1C704CEB-6111-4878-A9AF-0575E1C79F76}
inline constexpr IID IID_IMiniportIdentity = {
    0x1C704CEB, 0x6111, 0x4878, {0xA9, 0xAF, 0x05, 0x75, 0xE1, 0xC7, 0x9F, 0x76}};

struct IMiniportIdentity : IUnknown {
  virtual NTSTATUS QueryReady(PULONG ready) = 0;
  // The miniport keeps the name; STATUS_INVALID_PARAMETER for a null out pointer.
  virtual NTSTATUS GetSubdeviceName(PWSTR* name) = 0;
};

// Makes the miniport of the endpoint at `endpointIndex` (the position of its stream engine in the adapter's
// list) and returns its non-delegating unknown with one reference.
using PMINIPORTCREATOR = NTSTATUS (*)(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outerUnknown,
                                      POOL_TYPE poolType, ULONG endpointIndex);
