// The wave filter's own property items: the component id and the driver's private property set, through
// which the hook program reads the feature record and the configuration program reads and changes every
// effect setting and the filter's values; and the published audio items of its render nodes.
#pragma once

#include "contracts/private_properties.h"
#include "platform/portcls/portcls.h"

// The filter automation table of every wave filter.
const PCAUTOMATION_TABLE* WaveFilterAutomationTable();
// The automation table of render node `node` (volume, sample rate, DAC and 3D nodes), else null.
const PCAUTOMATION_TABLE* WaveNodeAutomationTable(ULONG node);
