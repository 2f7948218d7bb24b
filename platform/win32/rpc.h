// The RPC run-time's UUID text conversion.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/types.h"

using RPC_STATUS = LONG;
using UUID = GUID;
using RPC_WSTR = WCHAR*;

inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;

// Reads the bare 36-character form "3B4D22E7-CC10-4B58-A738-4478E2644723" (hex digits in either case);
// braces, spaces or any other length answer RPC_S_INVALID_STRING_UUID and leave *uuid untouched. A null
// text gives the nil UUID.
RPC_STATUS UuidFromStringW(RPC_WSTR text, UUID* uuid);
