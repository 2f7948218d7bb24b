// Endpoint type indices: what an endpoint, or one pin of it, is. The index names the endpoint (through the
// driver's table of endpoint type names), keys its settings and selects its features.
#pragma once

#include "platform/base/types.h"

enum EndpointTypeIndex : ULONG {
  kEndpointStream = 0,  // the stream end of a chain: no jack
  kEndpointSpeaker = 1,
  kEndpointHeadphone = 2,
  kEndpointSpdif = 3,
  kEndpointHdmi = 4,
  kEndpointDisplayPort = 5,
  kEndpointLine = 6,
  kEndpointMic = 7,
  kEndpointAux = 8,
  kEndpointCd = 9,
  kEndpointVideo = 10,
  kEndpointFrontMic = 11,
  kEndpointTelephone = 12,
  kEndpointHandset = 13,
  kEndpointSpeakerphone = 14,
  kEndpointStereoMix = 15,
  kEndpointFrontHeadphone = 16,
  kEndpointRecord = 17,  // also a capture endpoint whose jack end has several typed pins
};

// The number of named types. The index of an object without stream engine or pins is this value: it names
// nothing and must not be used to look a name up.
inline constexpr ULONG kEndpointTypeCount = 18;
inline constexpr ULONG kNoEndpointTypeIndex = kEndpointTypeCount;

constexpr bool IsMicrophoneType(ULONG type) {
  return type == kEndpointMic || type == kEndpointFrontMic || type == kEndpointRecord;
}
