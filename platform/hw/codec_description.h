// A codec as described in a data file (platform/hw/codecs/*.codec): its ids, function groups and widget
// graph with the power-on values of everything a driver can read. codecs/README.md describes the format.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace sim::hw {

enum class WidgetType : UCHAR {
  OutputConverter = 0,
  InputConverter = 1,
  Mixer = 2,
  Selector = 3,
  Pin = 4,
  Power = 5,
  VolumeKnob = 6,
  BeepGenerator = 7,
  VendorDefined = 15,
};

// Audio widget capabilities (parameter 0x09); the type is in bits 23..20.
namespace widget_caps {
inline constexpr ULONG kStereo = 1u << 0;
inline constexpr ULONG kInputAmp = 1u << 1;
inline constexpr ULONG kOutputAmp = 1u << 2;
inline constexpr ULONG kAmpOverride = 1u << 3;
inline constexpr ULONG kFormatOverride = 1u << 4;
inline constexpr ULONG kUnsolicited = 1u << 7;
inline constexpr ULONG kConnectionList = 1u << 8;
inline constexpr ULONG kDigital = 1u << 9;
inline constexpr ULONG kPowerControl = 1u << 10;
}  // namespace widget_caps

// Pin capabilities (parameter 0x0C).
namespace pin_caps {
inline constexpr ULONG kPresenceDetect = 1u << 2;
inline constexpr ULONG kHeadphoneDrive = 1u << 3;
inline constexpr ULONG kOutput = 1u << 4;
inline constexpr ULONG kInput = 1u << 5;
}  // namespace pin_caps

// Amplifier capabilities (parameters 0x0D and 0x12).
namespace amp_caps {
inline constexpr ULONG kMute = 1u << 31;
constexpr ULONG Make(ULONG offset, ULONG steps, ULONG stepSize, bool mute) {
  return (offset & 0x7F) | (steps & 0x7F) << 8 | (stepSize & 0x7F) << 16 | (mute ? kMute : 0);
}
constexpr UCHAR Offset(ULONG caps) { return caps & 0x7F; }
constexpr UCHAR Steps(ULONG caps) { return (caps >> 8) & 0x7F; }
}  // namespace amp_caps

inline constexpr UCHAR kAudioFunctionGroup = 1;
inline constexpr UCHAR kModemFunctionGroup = 2;

struct WidgetDescription {
  UCHAR nid = 0;
  WidgetType type = WidgetType::VendorDefined;
  std::string label;
  ULONG capabilities = 0;   // parameter 0x09, type included
  ULONG pcmSupport = 0;     // parameter 0x0A, when the format-override bit is set
  ULONG streamFormats = 0;  // parameter 0x0B, likewise
  ULONG pinCapabilities = 0;
  ULONG configDefault = 0;  // verb 0xF1C
  // Amplifier capabilities of the widget's own (amp-override bit) or the function group's.
  ULONG inputAmpCaps = 0;
  ULONG outputAmpCaps = 0;
  // Power-on mute of a mute-capable amplifier: muted unless the description says 'unmuted'.
  bool inputAmpStartsUnmuted = false;
  bool outputAmpStartsUnmuted = false;
  std::vector<USHORT> connections;
  bool longFormConnections = false;
  std::map<UCHAR, ULONG> parameters;  // further parameters answered as given
  bool plugged = false;               // jack presence at power-on

  bool Has(ULONG capability) const { return (capabilities & capability) != 0; }
  int ChannelCount() const {
    return static_cast<int>((((capabilities >> 13) & 7) << 1 | (capabilities & 1)) + 1);
  }
};

struct FunctionGroupDescription {
  UCHAR nid = 0;
  UCHAR type = kAudioFunctionGroup;
  ULONG pcmSupport = 0;
  ULONG streamFormats = 0;
  ULONG inputAmpCaps = 0;
  ULONG outputAmpCaps = 0;
  std::map<UCHAR, ULONG> parameters;
  std::vector<WidgetDescription> widgets;  // consecutive node ids
};

struct CodecDescription {
  std::string source;  // the file it was read from
  UCHAR address = 0;   // codec address on the link
  ULONG vendorId = 0;
  ULONG revisionId = 0;
  ULONG subsystemId = 0;
  ULONG gpiData = 0;
  std::map<UCHAR, ULONG> rootParameters;
  std::vector<FunctionGroupDescription> groups;

  const WidgetDescription* FindWidget(UCHAR nid) const;
  const FunctionGroupDescription* FindGroup(UCHAR nid) const;
};

// Reads a description; on a malformed file returns false with "<file>:<line>: <what>" in *error.
bool LoadCodecDescription(const std::string& path, CodecDescription* out, std::string* error);
bool ParseCodecDescription(std::string_view text, const std::string& fileName, CodecDescription* out,
                           std::string* error);

// Path of a description that comes with the simulated card: platform/hw/codecs/<name>.codec.
std::string CodecDescriptionPath(std::string_view name);
// True when `name` is a plain name (lower-case letters, digits, '_'; it becomes part of a path) of a
// description that comes with the simulated PC.
bool IsCodecDescription(std::string_view name);
// Why `name` names no such description ("no card description 'x' (one of: ...)"); empty when it does.
std::string CardDescriptionProblem(const std::string& name);

}  // namespace sim::hw
