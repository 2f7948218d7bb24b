// The topology miniport of one endpoint: turns the endpoint's codec node objects into the topology filter's
// bridge pins, nodes and connections, passes node property requests to those objects and turns the
// adapter's control-change notifications into control-change events.
#pragma once

#include "driver/core/miniport_identity.h"
#include "platform/base/guid.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/unknown.h"

// {1B4400F0-9627-4EE7-A593-B37C034EF0DE}: id 1 the feature record, id 2 an empty get, id 3 a node level set
// that also raises the node's control-change event.
inline constexpr GUID KSPROPSETID_RvTopology = {
    0x1B4400F0, 0x9627, 0x4EE7, {0xA5, 0x93, 0xB3, 0x7C, 0x03, 0x4E, 0xF0, 0xDE}};
inline constexpr ULONG kRvTopologyFeatureRecord = 1;
inline constexpr ULONG kRvTopologyEmpty = 2;
inline constexpr ULONG kRvTopologyNodeLevel = 3;

// {00A34C4A-26E6-4095-98E9-77FAE2F11FB6} id 1: the control type of a device-specific node.
inline constexpr GUID KSPROPSETID_RvDeviceSpecificType = {
    0x00A34C4A, 0x26E6, 0x4095, {0x98, 0xE9, 0x77, 0xFA, 0xE2, 0xF1, 0x1F, 0xB6}};

// Creation routine of the endpoint's topology miniport (a PMINIPORTCREATOR).
NTSTATUS CreateMiniportTopology(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outerUnknown,
                                POOL_TYPE poolType, ULONG endpointIndex);
