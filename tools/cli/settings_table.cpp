#include "tools/cli/settings_table.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/base/decimal.h"

namespace rvpc {
namespace {

// The records' first words (setting_requests.cpp lays the records out).
constexpr int kGlobalSpeaker = 8;  // bass and virtual-speaker records: the whole endpoint
constexpr int kEqSwitchSelector = 10;

std::vector<SettingSpec> MakeSettings() {
  std::vector<SettingSpec> table = {
      {"eq", SettingKind::Switch, 0, 1, {}, kEqualiserId, kEqSwitchSelector, "ten-band equaliser on or off"},
  };
  static const char* const kBandNames[] = {"eq.band0", "eq.band1", "eq.band2", "eq.band3", "eq.band4",
                                           "eq.band5", "eq.band6", "eq.band7", "eq.band8", "eq.band9"};
  for (int band = 0; band < 10; ++band)
    table.push_back({kBandNames[band], SettingKind::Decibels, -12, 12, {}, kEqualiserId, band,
                     "gain of one equaliser band, all channels"});
  table.push_back({"bass", SettingKind::Switch, 0, 1, {}, kBassId, kGlobalSpeaker, "bass management on or off"});
  table.push_back({"bass.corner", SettingKind::Hertz, 40, 1000, {}, kBassId, kGlobalSpeaker,
                   "bass management corner frequency"});
  table.push_back({"bass.gain", SettingKind::Decibels, -12, 12, {}, kBassId, kGlobalSpeaker,
                   "gain of the redirected bass"});
  table.push_back({"smartvolume", SettingKind::Switch, 0, 1, {}, kSmartVolumeId, -1,
                   "smart volume on (loudness leveller) or off (peak limiter only)"});
  table.push_back({"virtualspeaker", SettingKind::Switch, 0, 1, {}, kVirtualSpeakerId, kGlobalSpeaker,
                   "3D virtual speaker on or off"});
  table.push_back({"environment", SettingKind::Index, 0, 27, {"off"}, kGlobalReverbId, -1,
                   "global reverb environment preset 0..27, or off"});
  table.push_back({"environment.room", SettingKind::Choice, 0, 2, {"small", "medium", "large"}, kGlobalReverbId,
                   -1, "room size of the environment preset"});
  return table;
}

const char* Unit(SettingKind kind) { return kind == SettingKind::Decibels ? " dB" : kind == SettingKind::Hertz ? " Hz" : ""; }

std::string RangeText(const SettingSpec& spec) {
  char text[96];
  std::snprintf(text, sizeof text, "%g to %g%s", spec.minimum, spec.maximum, Unit(spec.kind));
  return text;
}

std::string ChoiceText(const SettingSpec& spec) {
  std::string text;
  for (size_t i = 0; i < spec.choices.size(); ++i) text += (i ? ", " : "") + std::string(spec.choices[i]);
  return text;
}

}  // namespace

std::span<const SettingSpec> Settings() {
  static const std::vector<SettingSpec> table = MakeSettings();
  return table;
}

bool ParseNumber(const std::string& text, double* value) { return sim::ParseDecimal(text, value); }

const SettingSpec* FindSetting(const std::string& name) {
  for (const SettingSpec& spec : Settings())
    if (name == spec.name) return &spec;
  return nullptr;
}

bool ParseSettingAssignment(const std::string& assignment, SettingValue* out, std::string* error) {
  const size_t equals = assignment.find('=');
  const std::string name = assignment.substr(0, equals);
  const SettingSpec* spec = FindSetting(name);
  if (!spec) {
    *error = "unknown setting '" + name + "' (rvpc settings --list shows them)";
    return false;
  }
  if (equals == std::string::npos) {
    *error = "setting " + name + " needs a value: " + name + "=VALUE";
    return false;
  }
  SettingValue value;
  value.spec = spec;
  value.text = assignment.substr(equals + 1);
  const std::string& text = value.text;
  switch (spec->kind) {
    case SettingKind::Switch:
      if (text == "on" || text == "1") value.number = 1;
      else if (text == "off" || text == "0") value.number = 0;
      else {
        *error = "setting " + name + " takes on or off, not '" + text + "'";
        return false;
      }
      break;
    case SettingKind::Choice: {
      bool found = false;
      for (size_t i = 0; i < spec->choices.size() && !found; ++i)
        if (text == spec->choices[i]) value.number = static_cast<double>(i), found = true;
      if (!found) {
        *error = "setting " + name + " takes one of " + ChoiceText(*spec) + ", not '" + text + "'";
        return false;
      }
      break;
    }
    case SettingKind::Index:
      for (const char* extra : spec->choices)
        if (text == extra) {
          value.number = -1;
          *out = value;
          return true;
        }
      [[fallthrough]];
    case SettingKind::Decibels:
    case SettingKind::Hertz: {
      double number = 0;
      if (!ParseNumber(text, &number) || (spec->kind == SettingKind::Index && number != std::floor(number))) {
        *error = "setting " + name + " takes a " + (spec->kind == SettingKind::Index ? "whole number" : "number") +
                 ", not '" + text + "'";
        return false;
      }
      if (number < spec->minimum || number > spec->maximum) {
        *error = "setting " + name + "=" + text + " is out of range (" + RangeText(*spec) + ")";
        return false;
      }
      value.number = number;
      break;
    }
  }
  *out = value;
  return true;
}

std::string SettingValuesText(const SettingSpec& spec) {
  switch (spec.kind) {
    case SettingKind::Switch: return "on|off";
    case SettingKind::Choice: {
      std::string text;
      for (const char* choice : spec.choices) text += (text.empty() ? "" : "|") + std::string(choice);
      return text;
    }
    case SettingKind::Index: return RangeText(spec) + "|" + spec.choices.front();
    default: return RangeText(spec);
  }
}

std::string FormatSettingValue(const SettingValue& value) {
  const SettingSpec& spec = *value.spec;
  char text[64];
  switch (spec.kind) {
    case SettingKind::Switch: return value.number ? "on" : "off";
    case SettingKind::Choice: return spec.choices[static_cast<size_t>(value.number)];
    case SettingKind::Index:
      if (value.number < 0) return spec.choices.front();
      std::snprintf(text, sizeof text, "%d", static_cast<int>(value.number));
      return text;
    case SettingKind::Decibels: std::snprintf(text, sizeof text, "%+.1f dB", value.number); return text;
    case SettingKind::Hertz: std::snprintf(text, sizeof text, "%.0f Hz", value.number); return text;
  }
  return {};
}

}  // namespace rvpc
