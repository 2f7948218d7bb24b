// The driver's version resource: major.minor.build.revision. The component id of every filter carries
// it (major and minor in Version, build and revision in Revision, the higher part in the high word), and
// the installation's module list names the same (panel/shell/install/information_info.cmake reads it).
#pragma once

#include "platform/base/types.h"

inline constexpr USHORT kDriverVersionParts[4] = {6, 0, 1, 0};
inline constexpr ULONG kDriverVersionHigh = ULONG(kDriverVersionParts[0]) << 16 | kDriverVersionParts[1];
inline constexpr ULONG kDriverVersionLow = ULONG(kDriverVersionParts[2]) << 16 | kDriverVersionParts[3];
