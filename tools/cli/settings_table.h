// The driver settings a user names on the command line: each name with its kind, its range and the private
// property of the wave filter that carries it (id and selector), so that a value is checked before the
// card boots and then sent as the request the configuration DLL would send.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace rvpc {

// Property ids of the wave filter's private set that carry the table's settings.
inline constexpr unsigned kGlobalReverbId = 4, kEqualiserId = 5, kVirtualSpeakerId = 6, kBassId = 7,
                          kSmartVolumeId = 8;

enum class SettingKind { Switch, Decibels, Hertz, Choice, Index };

struct SettingSpec {
  const char* name;
  SettingKind kind;
  double minimum, maximum;  // Decibels, Hertz, Index
  std::vector<const char*> choices;  // Choice: value i is choices[i]; Index: extra names (e.g. "off")
  unsigned propertyId;  // in the wave filter's private property set
  int selector;         // the request's first word (band, speaker or -1 when the request has none)
  const char* help;
};

std::span<const SettingSpec> Settings();
const SettingSpec* FindSetting(const std::string& name);

struct SettingValue {
  const SettingSpec* spec = nullptr;
  double number = 0;  // Switch: 0 or 1; Choice: the index; Index: the index or -1 for an extra name
  std::string text;   // as the user wrote it
};

// A whole finite decimal number; false for empty text, trailing characters or an out-of-range value.
bool ParseNumber(const std::string& text, double* value);

// "NAME=VALUE"; false with one line in *error for an unknown name, a malformed value or one out of range.
bool ParseSettingAssignment(const std::string& assignment, SettingValue* out, std::string* error);

// What the setting takes: "on|off", "-12 to 12 dB", "limiter|leveller" ...
std::string SettingValuesText(const SettingSpec& spec);

// "on", "+6.0 dB", "120 Hz", "leveller" ...
std::string FormatSettingValue(const SettingValue& value);

}  // namespace rvpc
