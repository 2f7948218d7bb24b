// The ANSI forms of the user-mode calls pass their texts on widened (Latin-1, as the system's code page
// here).
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/base/wstring.h"

namespace sim {

// Null gives the empty text.
inline std::u16string WidenAnsi(LPCSTR text) {
  std::u16string wide;
  for (; text && *text; ++text) wide.push_back(WideFromAnsi(*text));
  return wide;
}

}  // namespace sim
