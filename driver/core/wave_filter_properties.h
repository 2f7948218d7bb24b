// The wave filter's own property items: the component id and the driver's private property set, through
// which the hook program reads the feature record and the configuration program reads and changes every
// effect setting and the filter's values; and the published audio items of its render nodes.
#pragma once

#include "platform/base/guid.h"
#include "platform/portcls/portcls.h"

// {54E1B8FD-AEC0-49AB-8923-816C2E7478C5}
inline constexpr GUID KSPROPSETID_RvPrivate = {
    0x54E1B8FD, 0xAEC0, 0x49AB, {0x89, 0x23, 0x81, 0x6C, 0x2E, 0x74, 0x78, 0xC5}};

inline constexpr ULONG KSPROPERTY_RVPRIVATE_FEATURES = 1;
inline constexpr ULONG KSPROPERTY_RVPRIVATE_CURRENT_FORMAT = 2;
inline constexpr ULONG KSPROPERTY_RVPRIVATE_SET_FORMAT = 3;
inline constexpr ULONG KSPROPERTY_RVPRIVATE_GLOBAL_REVERB = 4;
inline constexpr ULONG KSPROPERTY_RVPRIVATE_ENVIRONMENT = 11;

// The filter automation table of every wave filter.
const PCAUTOMATION_TABLE* WaveFilterAutomationTable();
// The automation table of render node `node` (volume, sample rate, DAC and 3D nodes), else null.
const PCAUTOMATION_TABLE* WaveNodeAutomationTable(ULONG node);
