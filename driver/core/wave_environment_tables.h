// The global reverb's environments: one table per room size (small, medium, large) of 28 listener
// records; row 0 is the record without reverb.
#pragma once

#include "driver/engine/fx_interfaces.h"

inline constexpr LONG kEnvironmentRoomSizes = 3;
inline constexpr LONG kEnvironmentRows = 28;

// Row `row` of the table of `roomSize`; both must be in range.
const FxI3dl2ListenerRecord& EnvironmentRecord(LONG roomSize, LONG row);
