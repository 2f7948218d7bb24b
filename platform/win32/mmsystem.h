// The multimedia timer API's clock.
#pragma once

#include "platform/base/types.h"

// Milliseconds since the machine booted, on the machine clock; wraps after 49.7 days.
DWORD timeGetTime();
