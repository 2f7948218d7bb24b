// The name of each endpoint type, indexed by the type index a stream engine reports: the stem of the
// endpoint's subdevice names ("SPKOut00").
#pragma once

#include "driver/core/endpoint_type.h"
#include "platform/base/types.h"

// kNoEndpointTypeIndex and beyond name nothing: callers check the index first.
extern const PCWSTR EndpointTypeNames[kEndpointTypeCount];
