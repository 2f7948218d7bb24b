// GUIDs as the system lays them out (16 bytes, little-endian first three fields), with their text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". Constants are plain aggregates:
//   inline constexpr GUID KSPROPSETID_Example = {0x3B4D22E7, 0xCC10, 0x4B58, {0xA7, 0x38, 0x44, 0x78,
//                                                                            0xE2, 0x64, 0x47, 0x23}};
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
};

static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using LPGUID = GUID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
constexpr bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

namespace sim {

// Reads "{3B4D22E7-CC10-4B58-A738-4478E2644723}" or the same without braces, hex digits in either case.
// Returns false, leaving *guid untouched, for anything else (no surrounding spaces, no half braces).
bool ParseGuid(std::string_view text, GUID* guid);
bool ParseGuid(std::u16string_view text, GUID* guid);

// Upper-case, braced form.
std::string FormatGuid(const GUID& guid);
std::u16string FormatGuidWide(const GUID& guid);

}  // namespace sim

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& guid) const noexcept {
    unsigned long long halves[2];
    std::memcpy(halves, &guid, sizeof halves);
    return std::hash<unsigned long long>()(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ull));
  }
};
