// The driver's private property set on its wave filters, as the driver, the hook program and the
// configuration program all name it: the set and its items.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/types.h"

// {54E1B8FD-AEC0-49AB-8923-816C2E7478C5}
inline constexpr GUID KSPROPSETID_RvPrivate = {
    0x54E1B8FD, 0xAEC0, 0x49AB, {0x89, 0x23, 0x81, 0x6C, 0x2E, 0x74, 0x78, 0xC5}};

inline constexpr ULONG KSPROPERTY_RVPRIVATE_FEATURES = 1;
inline constexpr ULONG KSPROPERTY_RVPRIVATE_CURRENT_FORMAT = 2;
inline constexpr ULONG KSPROPERTY_RVPRIVATE_SET_FORMAT = 3;
inline constexpr ULONG KSPROPERTY_RVPRIVATE_GLOBAL_REVERB = 4;
inline constexpr ULONG KSPROPERTY_RVPRIVATE_ENVIRONMENT = 11;
