// The rectangle the markup calls take: the window manager's RECT once platform/gui is built, until then
// the same four 32-bit fields.
#pragma once

#include "platform/base/types.h"

#if __has_include("platform/gui/user_types.h")
#include "platform/gui/user_types.h"
#else
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
#endif
