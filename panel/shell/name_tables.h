// The small fixed name tables several rooms of the panel share. Each lives in one place: the endpoint
// kinds are the profile documents' endpoint words, the text-box commands and the empty text are the skin
// library's.
#pragma once

#include "panel/profiles/endpoint_words.h"
#include "panel/ui/controls/skin_names.h"
#include "platform/base/types.h"

// Code, "Name" and "DataFlow" of the endpoints of the device description file, in the file's order.
inline constexpr int kEndpointKindCount = kEndpointWordCount;
inline constexpr const EndpointWord (&EndpointKindTable)[kEndpointKindCount] = EndpointWordTable;

// Attributes of an "Endpoint" element.
inline constexpr LPCWSTR EndpointAttributeNames[2] = {u"Name", u"DataFlow"};
// Attributes of a "Property" element, in the order of a property entry's six texts.
inline constexpr int kPropertyAttributeCount = 6;
inline constexpr LPCWSTR PropertyAttributeNames[kPropertyAttributeCount] = {
    u"Name", u"Value", u"UIName", u"ValueType", u"Args", u"ArgsType",
};

// The inputs whose sound can be listened to, in the order their settings are applied.
inline constexpr int kMonitoredInputCount = 3;
inline constexpr LPCWSTR MonitoredInputNames[kMonitoredInputCount] = {u"MicIn", u"LineIn", u"AuxIn"};
