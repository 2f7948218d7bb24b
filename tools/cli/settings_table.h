// The driver settings a user names on the command line: each name with its kind, its range and the private
// property of the wave filter that carries it (id, the request's head words and the field of the record),
// so that a value is checked before the card boots and then sent as the request the configuration DLL
// would send.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace rvpc {

// Property ids of the wave filter's private set that carry the table's settings.
inline constexpr unsigned kCurrentFormatId = 2, kGlobalReverbId = 4, kEqualiserId = 5, kVirtualSpeakerId = 6,
                          kBassId = 7, kSmartVolumeId = 8, kMicEffectsId = 9, kSurroundShortId = 10,
                          kEnvironmentId = 11, kNoiseCancellationId = 12, kKaraokeId = 16, kSurroundId = 17,
                          kBeamformingId = 18, kNoiseReductionId = 19, kGameAudioId = 3000,
                          kVoiceClarityId = 3001, kVirtualBassId = 3002, kAdaptiveVolumeId = 3003,
                          kBrillianceId = 3004;

// Number: a value in its unit (Decibels and Hertz are numbers with those units); Choice: one of the names,
// each standing for a value; Index: a whole number, or one of the extra names.
enum class SettingKind { Switch, Decibels, Hertz, Choice, Index, Number };

// How the value sits in the record: a byte, a signed 32-bit word, a float, or decibels in signed 16.16.
enum class FieldType { Byte, Long, Float, Fixed16 };

// A request without head words (the whole record is the value).
inline constexpr int kNoHead = -1000;

struct SettingSpec {
  std::string name;
  SettingKind kind;
  double minimum, maximum;           // Number, Decibels, Hertz, Index
  std::vector<const char*> choices;  // Choice: value i is choices[i]; Index: extra names (e.g. "off")
  unsigned propertyId;               // in the wave filter's private property set
  int selector;                      // the request's first word (band, speaker, selector), or kNoHead
  std::string help;
  int kindWord = kNoHead;    // the request's second word, where the record has one (speaker records)
  unsigned recordSize = 4;   // bytes of the SET and GET value
  bool announced = false;    // read in two steps: a SET with bit 31 of the first word, then the GET
  unsigned offset = 0;       // of the field in the record
  FieldType field = FieldType::Long;
  const char* unit = "";     // Number: shown after the value and the range
  std::vector<int> choiceValues;  // Choice: the value each name stands for (empty: its position)
  bool capture = false;      // a setting of capture endpoints
  int featureBit = -1;       // the bit of the endpoint's feature record (word 0) the setting needs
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

// The value a Choice setting's choice stands for.
int ChoiceValue(const SettingSpec& spec, size_t choice);

}  // namespace rvpc
