// The codec's widgets as the adapter reads them at bring-up: one entry per widget of the audio function
// group, and the fields of the words the endpoint walk looks at.
#pragma once

#include "platform/base/types.h"

struct WidgetEntry {
  UCHAR nodeId;
  ULONG capabilities;  // parameter 0x09
  // Converter: supported PCM sizes and rates (0x0A); pin complex: pin capabilities (0x0C); others: 0.
  ULONG wordA;
  // Converter: supported stream formats (0x0B); pin complex: configuration default (0xF1C); others: 0.
  ULONG wordB;
};

enum WidgetType : ULONG {
  kWidgetOutputConverter = 0,
  kWidgetInputConverter = 1,
  kWidgetMixer = 2,
  kWidgetSelector = 3,
  kWidgetPin = 4,
};

// Widget capabilities.
inline constexpr ULONG kWidgetCapsInputAmp = 1u << 1;
inline constexpr ULONG kWidgetCapsOutputAmp = 1u << 2;
inline constexpr ULONG kWidgetCapsFormatOverride = 1u << 4;
inline constexpr ULONG kWidgetCapsUnsolicited = 1u << 7;
inline constexpr ULONG kWidgetCapsConnectionList = 1u << 8;
inline constexpr ULONG kWidgetCapsDigital = 1u << 9;

// Pin capabilities.
inline constexpr ULONG kPinCapsOutput = 1u << 4;
inline constexpr ULONG kPinCapsInput = 1u << 5;

// Amplifier capabilities (parameters 0x0D and 0x12).
inline constexpr ULONG kAmpCapsCanMute = 1u << 31;
constexpr ULONG AmpGainSteps(ULONG ampCaps) { return (ampCaps >> 8) & 0x7F; }

constexpr ULONG WidgetTypeOf(ULONG capabilities) { return (capabilities >> 20) & 0xF; }

// Default devices of the configuration default.
enum DefaultDevice : ULONG {
  kDeviceLineOut = 0,
  kDeviceSpeaker = 1,
  kDeviceHeadphoneOut = 2,
  kDeviceCd = 3,
  kDeviceSpdifOut = 4,
  kDeviceDigitalOtherOut = 5,
  kDeviceModemLine = 6,
  kDeviceModemHandset = 7,
  kDeviceLineIn = 8,
  kDeviceAux = 9,
  kDeviceMicIn = 10,
  kDeviceTelephony = 11,
  kDeviceSpdifIn = 12,
  kDeviceDigitalOtherIn = 13,
  kDeviceReserved = 14,
  kDeviceOther = 15,
};

// Fields of a pin's configuration default.
namespace pin_config {
constexpr ULONG Sequence(ULONG config) { return config & 0xF; }
constexpr ULONG Association(ULONG config) { return (config >> 4) & 0xF; }
constexpr bool NoJackDetection(ULONG config) { return (config & 0x100) != 0; }  // misc bit 0
constexpr ULONG Color(ULONG config) { return (config >> 12) & 0xF; }
constexpr ULONG ConnectionType(ULONG config) { return (config >> 16) & 0xF; }
constexpr ULONG Device(ULONG config) { return (config >> 20) & 0xF; }
constexpr ULONG GeometricLocation(ULONG config) { return (config >> 24) & 0xF; }
constexpr ULONG GeneralLocation(ULONG config) { return (config >> 28) & 0x3; }
constexpr ULONG Connectivity(ULONG config) { return (config >> 30) & 0x3; }
inline constexpr ULONG kLocationFront = 2;
}  // namespace pin_config
