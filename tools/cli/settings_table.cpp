/*
 * Holds the table of every setting the program knows and converts between a setting's text and its
 * number. AddRender and AddCapture build the table once, through small helpers that fill a
 * SettingSpec with its range or choices and with the place of its value in a driver record.
 * ParseSettingAssignment looks a name up there and checks the text against the spec;
 * FormatSettingValue goes the other way. A SettingValue points into the table, and its number is a
 * choice's index, not the driver's value, until ChoiceValue translates it.
 */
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
constexpr int kHead = 9;           // virtual-speaker record: the listener's head
// The ten band gains use selectors 0 to 9, so the switch has the one after them.
constexpr int kEqSwitchSelector = 10;

// The standard speaker order of the records that take a speaker: front left, front right, centre,
// low-frequency, back left, back right, side left, side right.
const char* const kSpeakerNames[8] = {"fl", "fr", "c", "lfe", "bl", "br", "sl", "sr"};

// The braces fill SettingSpec by position, so their order must follow its member order. Members
// not set here, such as the kind word, unit and feature bit, keep the defaults of the struct.
SettingSpec Field(std::string name, SettingKind kind, double minimum, double maximum, unsigned id, int selector,
                  unsigned recordSize, unsigned offset, FieldType field, std::string help) {
  SettingSpec spec{std::move(name), kind, minimum, maximum, {}, id, selector, std::move(help)};
  spec.recordSize = recordSize;
  spec.offset = offset;
  spec.field = field;
  return spec;
}

SettingSpec Switch(std::string name, unsigned id, int selector, unsigned recordSize, unsigned offset, FieldType field,
                   std::string help) {
  return Field(std::move(name), SettingKind::Switch, 0, 1, id, selector, recordSize, offset, field, std::move(help));
}

// Unit() dereferences the unit, so a number without one passes an empty string and not null.
SettingSpec Number(std::string name, double minimum, double maximum, const char* unit, unsigned id, int selector,
                   unsigned recordSize, unsigned offset, FieldType field, std::string help) {
  SettingSpec spec = Field(std::move(name), SettingKind::Number, minimum, maximum, id, selector, recordSize, offset,
                           field, std::move(help));
  spec.unit = unit;
  return spec;
}

// The two lists run in parallel: choices[i] is the word typed by the user and values[i] the number
// the driver stores for it. The zero range is unused, because a choice is checked against its
// words.
SettingSpec Choice(std::string name, std::vector<const char*> choices, std::vector<int> values, unsigned id,
                   int selector, unsigned recordSize, unsigned offset, FieldType field, std::string help) {
  SettingSpec spec =
      Field(std::move(name), SettingKind::Choice, 0, 0, id, selector, recordSize, offset, field, std::move(help));
  spec.choices = std::move(choices);
  spec.choiceValues = std::move(values);
  return spec;
}

// A field of a two-step speaker record (virtual speaker, bass): speaker, kind, then the values.
SettingSpec Speaker(SettingSpec spec, int kind) {
  // The kind decides what the bytes from offset 8 mean, so the same selector and offset can serve
  // several settings. Two head words and three value words make the 20 bytes.
  spec.kindWord = kind;
  spec.recordSize = 20;
  spec.announced = true;
  return spec;
}

// Marks a setting as one of a recording endpoint; AddCapture passes each of its specs through
// here.
SettingSpec Capture(SettingSpec spec) {
  spec.capture = true;
  return spec;
}

void AddRender(std::vector<SettingSpec>* table) {
  auto add = [table](SettingSpec spec) { table->push_back(std::move(spec)); };
  // The endpoint's current format: its channel count is the engine's speaker mode and the DMA stream's.
  add(Choice("speakers", {"stereo", "quad", "5.1", "7.1"}, {2, 4, 6, 8}, kCurrentFormatId, kNoHead, 40, 2,
             FieldType::Long, "speaker configuration: the channels of the endpoint's format (2, 4, 6 or 8)"));
  // For the three format settings the offsets 2, 4 and 18 also tell setting_requests.cpp which
  // part of the format is meant. It reads these fields with their own widths and ignores the field
  // type given here.
  add(Choice("format.rate", {"44100", "48000", "96000", "192000"}, {44100, 48000, 96000, 192000}, kCurrentFormatId,
             kNoHead, 40, 4, FieldType::Long, "sample rate of the endpoint's format in Hz"));
  add(Choice("format.bits", {"16", "20", "24"}, {16, 20, 24}, kCurrentFormatId, kNoHead, 40, 18, FieldType::Long,
             "valid bits of the endpoint's format (20 and 24 in 32-bit containers)"));

  // An Index with an extra word: "off" is parsed to -1, outside the range 0 to 27 and so distinct
  // from every preset. The offset is left unset because the reverb record is decoded by its own
  // code.
  SettingSpec environment{"environment", SettingKind::Index, 0, 27, {"off"}, kGlobalReverbId, kNoHead,
                          "global reverb environment preset 0..27, or off"};
  environment.recordSize = 8;
  add(environment);
  // No driver values are listed, so the index itself is the value: small is 0, medium 1, large 2.
  SettingSpec room{"environment.room", SettingKind::Choice, 0, 2, {"small", "medium", "large"}, kGlobalReverbId,
                   kNoHead, "room size of the environment preset"};
  room.recordSize = 8;
  add(room);

  // These three switches are single bytes of one 3-byte record, so writing one must carry the
  // other two from the last read.
  add(Switch("channelcopy", kEnvironmentId, kNoHead, 3, 0, FieldType::Byte,
             "channel copy: a stereo source also feeds the centre, rear and side speakers"));
  add(Switch("swap.centrelfe", kEnvironmentId, kNoHead, 3, 1, FieldType::Byte,
             "exchange the centre and low-frequency channels"));
  add(Switch("swap.rearside", kEnvironmentId, kNoHead, 3, 2, FieldType::Byte,
             "exchange the rear pair with the side pair"));

  // An equaliser record is a selector word and a value word, and it answers a read only after an
  // announcement.
  auto announcedEq = [](SettingSpec spec) {
    spec.recordSize = 8;
    spec.announced = true;
    spec.offset = 4;
    return spec;
  };
  add(announcedEq(Switch("eq", kEqualiserId, kEqSwitchSelector, 8, 4, FieldType::Byte, "ten-band equaliser on or off")));
  // The band number is the selector, so each gain has a record of its own. Gains are 16.16 fixed
  // point: +20 dB is stored as 1310720.
  for (int band = 0; band < 10; ++band)
    add(announcedEq(Field("eq.band" + std::to_string(band), SettingKind::Decibels, -20, 20, kEqualiserId, band, 8, 4,
                          FieldType::Fixed16, "gain of one equaliser band, all channels")));

  add(Speaker(Switch("virtualspeaker", kVirtualSpeakerId, kGlobalSpeaker, 20, 8, FieldType::Byte,
                     "3D virtual speaker on or off"),
              3));
  add(Speaker(Number("virtualspeaker.distance", 0.01, 10, "m", kVirtualSpeakerId, kGlobalSpeaker, 20, 8,
                     FieldType::Float, "distance at which a virtual speaker plays at 0 dB"),
              4));
  static const char* const kAxes[3] = {"x", "y", "z"};
  // The three axes are floats at offsets 8, 12 and 16 of one record, so setting x sends y and z
  // again as they were read.
  for (int axis = 0; axis < 3; ++axis)
    add(Speaker(Number(std::string("virtualspeaker.head.") + kAxes[axis], -10, 10, "m", kVirtualSpeakerId, kHead, 20,
                       8 + 4 * axis, FieldType::Float, "listener's head position (x right, y up, z front)"),
                0));
  // Each speaker gets four settings, its switch under kind 1 and its three coordinates under kind
  // 0. The loop index is both the position in kSpeakerNames and the selector sent to the driver,
  // so that order must not change.
  for (int speaker = 0; speaker < 8; ++speaker) {
    const std::string name = std::string("virtualspeaker.") + kSpeakerNames[speaker];
    add(Speaker(Switch(name, kVirtualSpeakerId, speaker, 20, 8, FieldType::Byte, "this virtual speaker on or off"), 1));
    for (int axis = 0; axis < 3; ++axis)
      add(Speaker(Number(name + "." + kAxes[axis], -10, 10, "m", kVirtualSpeakerId, speaker, 20, 8 + 4 * axis,
                         FieldType::Float, "position of this virtual speaker (x right, y up, z front)"),
                  0));
  }

  // Kind 0 of the whole endpoint holds the switch, the corner and the gain at offsets 8, 12 and
  // 16; the gain is a float beside two integers.
  add(Speaker(Switch("bass", kBassId, kGlobalSpeaker, 20, 8, FieldType::Long, "bass management on or off"), 0));
  add(Speaker(Field("bass.corner", SettingKind::Hertz, 40, 1000, kBassId, kGlobalSpeaker, 20, 12, FieldType::Long,
                    "bass management corner frequency"),
              0));
  add(Speaker(Field("bass.gain", SettingKind::Decibels, -12, 12, kBassId, kGlobalSpeaker, 20, 16, FieldType::Float,
                    "gain of the redirected bass"),
              0));
  // Index 3, the low-frequency speaker, is left out: it is where the bass of the small speakers
  // goes.
  for (int speaker : {0, 1, 2, 4, 5, 6, 7})
    add(Speaker(Choice(std::string("bass.size.") + kSpeakerNames[speaker], {"small", "large"}, {0, 1}, kBassId,
                       speaker, 20, 8, FieldType::Long, "speaker size: a small speaker's bass goes to the LFE"),
                0));
  // Kind 1 turns the word at offset 8 from a size into a delay. The back and side pairs are
  // addressed through their left speakers, 4 and 6. The field is an integer, so a fraction is
  // rounded when written: 7.6 ms becomes 8.
  add(Speaker(Number("bass.delay.c", 0, 30, "ms", kBassId, 2, 20, 8, FieldType::Long, "delay of the centre speaker"),
              1));
  add(Speaker(Number("bass.delay.rear", 0, 30, "ms", kBassId, 4, 20, 8, FieldType::Long,
                     "delay of the back pair"),
              1));
  add(Speaker(Number("bass.delay.side", 0, 30, "ms", kBassId, 6, 20, 8, FieldType::Long,
                     "delay of the side pair"),
              1));
  add(Speaker(Switch("bass.compensation", kBassId, kGlobalSpeaker, 20, 8, FieldType::Long,
                     "speaker distance compensation (the delays) on or off"),
              1));

  add(Switch("smartvolume", kSmartVolumeId, kNoHead, 4, 0, FieldType::Long,
             "smart volume on (loudness leveller) or off (peak limiter only)"));

  // The surround effect's long form (id 17) carries the short form's four words (id 10) and two more.
  add(Switch("surround", kSurroundId, kNoHead, 24, 0, FieldType::Long, "surround effect on or off"));
  // The surround record has no head: the switch is word 0 and the other five settings follow at
  // steps of 4 bytes, filling the 24. All six travel together in each write.
  add(Field("surround.selector", SettingKind::Index, 0, 1, kSurroundId, kNoHead, 24, 4, FieldType::Long,
            "surround effect selector 0..1"));
  add(Field("surround.mode", SettingKind::Index, 0, 3, kSurroundId, kNoHead, 24, 8, FieldType::Long,
            "surround effect mode 0..3"));
  add(Field("surround.type", SettingKind::Index, 0, 2, kSurroundId, kNoHead, 24, 12, FieldType::Long,
            "surround effect type 0..2"));
  add(Field("surround.fir", SettingKind::Index, 0, 4, kSurroundId, kNoHead, 24, 16, FieldType::Long,
            "surround FIR preset 0..4"));
  add(Field("surround.param", SettingKind::Index, 0, 3, kSurroundId, kNoHead, 24, 20, FieldType::Long,
            "surround parameter 0..3"));

  // The karaoke object answers a read of a part the board lacks, but refuses to set it.
  auto needs = [](int bit, SettingSpec spec) {
    // Ties the setting to a bit of the board's features, so that a missing part can be told from
    // one that is present.
    spec.featureBit = bit;
    return spec;
  };
  constexpr int kPitchShiftBit = 13, kVocalFadingBit = 14;
  // Karaoke settings have one selector each, 0 to 4, with the value at offset 4, so they share no
  // record. The main switch needs no feature bit.
  add(Switch("karaoke", kKaraokeId, 0, 8, 4, FieldType::Byte, "karaoke on or off"));
  add(needs(kPitchShiftBit, Switch("karaoke.pitch", kKaraokeId, 1, 8, 4, FieldType::Byte, "pitch shift on or off")));
  add(needs(kPitchShiftBit, Number("karaoke.pitch.level", -12, 12, "semitones", kKaraokeId, 2, 8, 4, FieldType::Long,
                                   "pitch shift")));
  add(needs(kVocalFadingBit, Switch("karaoke.vocal", kKaraokeId, 3, 8, 4, FieldType::Byte, "vocal fading on or off")));
  add(needs(kVocalFadingBit, Field("karaoke.vocal.level", SettingKind::Index, 0, 100, kKaraokeId, 4, 8, 4,
                                   FieldType::Long, "vocal fading level 0..100")));

  // One 32-bit word of a record that has no head. The first entry of a list becomes the switch, so
  // its range and unit are not used.
  struct Word {
    const char* name;
    double minimum, maximum;
    const char* unit;
    const char* help;
  };
  // Offsets come from the position in the list, 4 bytes apart, so entries must stand in record
  // order and `words` must match their number. For voiceclarity, 3 words give a 12-byte record
  // with the switch at 0, the level at 4 and the mode at 8.
  auto record = [&add](unsigned id, const char* base, unsigned words, std::initializer_list<Word> fields) {
    unsigned offset = 0;
    for (const Word& w : fields) {
      // An empty field name leaves the bare base, so the switch is "voiceclarity" and the next
      // word "voiceclarity.level".
      const std::string name = std::string(base) + (*w.name ? "." : "") + w.name;
      if (offset == 0) add(Switch(name, id, kNoHead, 4 * words, 0, FieldType::Long, w.help));
      else add(Number(name, w.minimum, w.maximum, w.unit, id, kNoHead, 4 * words, offset, FieldType::Long, w.help));
      offset += 4;
    }
  };
  record(kVoiceClarityId, "voiceclarity", 3,
         {{"", 0, 1, "", "voice clarity on or off"},
          {"level", 0, 15, "", "voice clarity level"},
          {"mode", 0, 3, "", "voice clarity mode"}});
  record(kVirtualBassId, "virtualbass", 4,
         {{"", 0, 1, "", "virtual bass on or off"},
          {"selector", 0, 15, "", "virtual bass selector"},
          {"level", 0, 15, "", "virtual bass level"},
          {"cutoff", 0, 500, "Hz", "virtual bass cut-off frequency"}});
  record(kAdaptiveVolumeId, "adaptivevolume", 3,
         {{"", 0, 1, "", "adaptive volume on or off"},
          {"curve", 0, 15, "", "adaptive volume curve"},
          {"target", 0, 100, "", "adaptive volume target level"}});
  record(kBrillianceId, "brilliance", 2,
         {{"", 0, 1, "", "brilliance on or off"}, {"level", 0, 15, "", "brilliance level"}});

  // Game audio: the 3D listener's rolloff scale and focus.
  add(Number("gameaudio.scale", 0.01, 100, "", kGameAudioId, kNoHead, 24, 0, FieldType::Float,
             "game audio rolloff scale of the 3D listeners"));
  // These are added one by one because this record opens with a float scale, while `record` makes
  // the first word a switch.
  add(Switch("gameaudio.focus", kGameAudioId, kNoHead, 24, 4, FieldType::Long, "game audio focus on or off"));
  add(Switch("gameaudio.mirror", kGameAudioId, kNoHead, 24, 8, FieldType::Long,
             "the focus also takes the voices behind, mirrored to the front"));
  add(Number("gameaudio.focus.cone", 0, 4000, "degrees", kGameAudioId, kNoHead, 24, 12, FieldType::Long,
             "focus cone angle"));
  // Millibels are hundredths of a decibel, so the range is -100 to +100 dB.
  add(Number("gameaudio.focus.boost", -10000, 10000, "mB", kGameAudioId, kNoHead, 24, 16, FieldType::Long,
             "focus boost of the voices inside the cone"));
  add(Number("gameaudio.rotation", -360, 360, "degrees", kGameAudioId, kNoHead, 24, 20, FieldType::Long,
             "focus rotation from the listener's front"));
}

void AddCapture(std::vector<SettingSpec>* table) {
  auto add = [table](SettingSpec spec) { table->push_back(Capture(std::move(spec))); };
  // Microphone effect records are laid out as the karaoke ones: a selector, 0 to 5, then the value
  // at offset 4. They need no announcement.
  add(Switch("miceffect", kMicEffectsId, 0, 8, 4, FieldType::Byte,
             "microphone effect on or off (needs the echo or the voice changer on)"));
  add(Choice("miceffect.mode", {"echo", "voicechanger"}, {0, 1}, kMicEffectsId, 1, 8, 4, FieldType::Long,
             "which microphone effect runs"));
  add(Switch("miceffect.echo", kMicEffectsId, 2, 8, 4, FieldType::Byte, "microphone echo on or off"));
  // Fixed point like the equaliser gains: -40 dB is stored as -2621440.
  add(Field("miceffect.echo.gain", SettingKind::Decibels, -40, 0, kMicEffectsId, 3, 8, 4, FieldType::Fixed16,
            "microphone echo level"));
  add(Field("miceffect.voice", SettingKind::Index, 0, 4, kMicEffectsId, 4, 8, 4, FieldType::Long,
            "voice changer preset 0..4"));
  add(Switch("miceffect.voicechanger", kMicEffectsId, 5, 8, 4, FieldType::Byte, "voice changer on or off"));
  // This and the next two settings are the whole of their 4-byte records, so a write of one has no
  // neighbours to preserve.
  add(Switch("noisecancellation", kNoiseCancellationId, kNoHead, 4, 0, FieldType::Long,
             "two-microphone noise cancellation on or off (switches beamforming off)"));
  add(Switch("beamforming", kBeamformingId, kNoHead, 4, 0, FieldType::Long,
             "microphone-pair beamforming on or off (switches noise cancellation off)"));
  add(Switch("noisereduction", kNoiseReductionId, kNoHead, 4, 0, FieldType::Long, "noise reduction on or off"));
}

// Playback settings come before recording ones, and whoever walks Settings() sees them in this
// order. Names must be unique over both parts, since FindSetting stops at the first match.
std::vector<SettingSpec> MakeSettings() {
  std::vector<SettingSpec> table;
  AddRender(&table);
  AddCapture(&table);
  return table;
}

// The text starts with a space so that it can be appended directly to a number; decibels and hertz
// follow from the kind, other units from the spec.
std::string Unit(const SettingSpec& spec) {
  if (spec.kind == SettingKind::Decibels) return " dB";
  if (spec.kind == SettingKind::Hertz) return " Hz";
  return *spec.unit ? std::string(" ") + spec.unit : std::string();
}

// "%g" drops trailing zeros, which gives "-20 to 20 dB" or "0.01 to 10 m".
std::string RangeText(const SettingSpec& spec) {
  char text[96];
  std::snprintf(text, sizeof text, "%g to %g%s", spec.minimum, spec.maximum, Unit(spec).c_str());
  return text;
}

std::string ChoiceText(const SettingSpec& spec) {
  std::string text;
  for (size_t i = 0; i < spec.choices.size(); ++i) text += (i ? ", " : "") + std::string(spec.choices[i]);
  return text;
}

}  // namespace

// Built on the first call and not changed afterwards. Pointers to its entries, as FindSetting
// returns and SettingValue keeps, therefore stay valid while the program runs.
std::span<const SettingSpec> Settings() {
  static const std::vector<SettingSpec> table = MakeSettings();
  return table;
}

bool ParseNumber(const std::string& text, double* value) { return sim::ParseDecimal(text, value); }

// The match is exact, including case; null means there is no such setting.
const SettingSpec* FindSetting(const std::string& name) {
  for (const SettingSpec& spec : Settings())
    if (name == spec.name) return &spec;
  return nullptr;
}

// Writes *out only on success and *error only on failure. The name is checked first, then the
// presence of a value, then the value itself by the kind of the setting.
bool ParseSettingAssignment(const std::string& assignment, SettingValue* out, std::string* error) {
  const size_t equals = assignment.find('=');
  // Without an equals sign this takes the whole text as the name, so a misspelt name is reported
  // as unknown before a missing value is.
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
  // Only the first equals sign splits, so later ones stay in the value.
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
      // Stores the position of the word: format.rate=48000 gives 1, and ChoiceValue turns that
      // into 48000 when the record is written.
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
          // Returns before the range check, which would refuse -1.
          value.number = -1;
          *out = value;
          return true;
        }
      [[fallthrough]];
    case SettingKind::Decibels:
    case SettingKind::Hertz:
    case SettingKind::Number: {
      double number = 0;
      // Only an Index must be whole: surround.mode=2.5 is refused here, while eq.band0=2.5 passes.
      if (!ParseNumber(text, &number) || (spec->kind == SettingKind::Index && number != std::floor(number))) {
        *error = "setting " + name + " takes a " + (spec->kind == SettingKind::Index ? "whole number" : "number") +
                 ", not '" + text + "'";
        return false;
      }
      // Both ends belong to the range: 20 is accepted for an equaliser band and 20.5 is not.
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

// Describes what may be typed after the equals sign, such as "small|medium|large" for a choice, or
// "0 to 27|off" for the environment.
std::string SettingValuesText(const SettingSpec& spec) {
  switch (spec.kind) {
    case SettingKind::Switch: return "on|off";
    case SettingKind::Choice: {
      std::string text;
      for (const char* choice : spec.choices) text += (text.empty() ? "" : "|") + std::string(choice);
      return text;
    }
    case SettingKind::Index: return spec.choices.empty() ? RangeText(spec) : RangeText(spec) + "|" + spec.choices.front();
    default: return RangeText(spec);
  }
}

// Works from the number alone and ignores the typed text, so values read from the driver and
// parsed ones print alike. The spec must be set, and a choice's number must be an index into its
// list.
std::string FormatSettingValue(const SettingValue& value) {
  const SettingSpec& spec = *value.spec;
  char text[64];
  switch (spec.kind) {
    case SettingKind::Switch: return value.number ? "on" : "off";
    case SettingKind::Choice: return spec.choices[static_cast<size_t>(value.number)];
    case SettingKind::Index:
      // A negative index stands for the extra word, so it may occur only in a setting that has
      // one.
      if (value.number < 0) return spec.choices.front();
      std::snprintf(text, sizeof text, "%d", static_cast<int>(value.number));
      return text;
    // The sign is always shown: 3.5 prints as "+3.5 dB".
    case SettingKind::Decibels: std::snprintf(text, sizeof text, "%+.1f dB", value.number); return text;
    case SettingKind::Hertz: std::snprintf(text, sizeof text, "%.0f Hz", value.number); return text;
    case SettingKind::Number: std::snprintf(text, sizeof text, "%g%s", value.number, Unit(spec).c_str()); return text;
  }
  return {};
}

// Gives the driver's number for a choice: index 2 of format.rate is 96000. Where the table lists
// no values, as for the room size, the index is returned unchanged.
int ChoiceValue(const SettingSpec& spec, size_t choice) {
  return choice < spec.choiceValues.size() ? spec.choiceValues[choice] : static_cast<int>(choice);
}

}  // namespace rvpc
