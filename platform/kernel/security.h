// Access control of device objects: the access list that IoCreateDeviceSecure takes as an SDDL string, the
// groups of the calling thread's token, and the check of a desired access against the list.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/kernel/object.h"

namespace sim {

// The well-known groups an access list can name; a token holds a set of them.
enum TokenGroup : ULONG {
  kGroupSystem = 1u << 0,               // SY
  kGroupAdministrators = 1u << 1,       // BA
  kGroupUsers = 1u << 2,                // BU
  kGroupEveryone = 1u << 3,             // WD
  kGroupAuthenticatedUsers = 1u << 4,   // AU
  kGroupInteractive = 1u << 5,          // IU
  kGroupLocalService = 1u << 6,         // LS
  kGroupNetworkService = 1u << 7,       // NS
  kGroupRestricted = 1u << 8,           // RC
};

struct AccessEntry {
  bool allow = true;
  ACCESS_MASK rights = 0;  // as written: generic rights stay generic
  ULONG group = 0;
};
using AccessList = std::vector<AccessEntry>;

// The form IoCreateDeviceSecure takes: "D:", optionally "P", then entries "(A;;rights;;;trustee)" (allow) or
// "(D;;...)" (deny) without flags or object types; rights GA, GR, GW, GX (any combination) or a number
// ("0x1F01FF"); trustees SY, BA, BU, WD, AU, IU, LS, NS, RC. Nothing for any other text.
std::optional<AccessList> ParseDeviceSddl(std::u16string_view text);

// The rights the list grants for `desired` (generic rights already mapped by the caller, as `map` maps the
// entries' own) to a token holding `groups`, walking the entries in order as Windows does; nothing when
// some desired right is denied or never allowed. MAXIMUM_ALLOWED in `desired` asks for all the list allows.
std::optional<ACCESS_MASK> CheckAccess(const AccessList& list, ULONG groups, ACCESS_MASK desired,
                                       ACCESS_MASK (*map)(ACCESS_MASK));

// The groups of the token of `process` (null: the system): the system holds SY, BA, WD and AU; a user
// process WD, BU, AU and IU, and BA when it runs with administrator rights.
ULONG TokenGroups(PEPROCESS process);

// Whether a user process runs with administrator rights, answered by the layer that keeps each process's
// rights (platform/win32). Until one is set, no user process does.
using AdministratorQuery = bool (*)(PEPROCESS process);
void SetAdministratorQuery(AdministratorQuery query);

}  // namespace sim
