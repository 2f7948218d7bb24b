// Every key the stand-in understands: its value type, the form of its argument block and where it goes
// (a field of one of the driver's private records, a topology node, an answer of the stand-in's own, or
// the stand-in's store when the driver has no counterpart).
#pragma once

#include <cstdint>
#include <string_view>

namespace setwright {

enum class ValueType { Int, Int16, Float, Text, Block };

enum class ArgForm { None, Channel, Switch, Format, ShiftPair, Selector, Profile };

enum class Target {
  Driver,        // a field of a private record
  Format,        // a field of the current format record (id 2, read-modify-write)
  Reverb,        // the global reverb record (id 4, its new form)
  SpeakerPlace,  // a virtual speaker's angle or distance (id 6 position; the panel's values kept)
  SpeakerSizes,  // the bass record's speaker sizes (id 7 kind 0, one request per speaker)
  SoundField,    // the virtualiser's surround type (id 17) from the panel's whole slider steps, which are kept
  Karaoke,       // id 16 selector, with selector 0 following the two switches
  MicEffect,     // id 9 selector, with selector 0 and 1 following the echo and voice switches
  Volume,        // topology: volume nodes
  Mute,          // topology: mute nodes
  AaVolume,      // topology: the analog-mix volume
  AaMute,        // topology: the analog-mix mute
  Boost,         // topology: the microphone pin's AGC switch (0 or +20 dB)
  Own,           // answered by the stand-in
  Store,         // kept per endpoint in the stand-in's store
};

// Selector: a 32-bit word that holds 0 for a key value of 1 and 1 for 0.
// LongAboveKey: a 32-bit word one above the key's value (the driver's voice presets, whose 0 is no voice).
enum class FieldType { Byte, Long, Float, Fixed16, Selector, LongAboveKey };

inline constexpr int kNoWord = -1000;

struct KeySpec {
  std::u16string_view name;
  ValueType type;
  ArgForm arg;
  Target target;
  // Driver targets.
  uint32_t id = 0;
  int selector = kNoWord;  // the record's first word
  int kindWord = kNoWord;  // the second word of speaker records
  uint32_t recordSize = 4;
  uint32_t offset = 0;
  FieldType field = FieldType::Long;
  double bias = 0;         // the driver's field is the key's value plus this
  bool announced = false;  // read in two steps: a SET with bit 31 of the first word, then the GET
  bool capture = false;    // a key of capture endpoints (else render)
  bool bothFlows = false;  // a key of every endpoint
  bool settable = true;
};

// Whether the key exists on endpoints of that flow.
constexpr bool KeyOfFlow(const KeySpec& spec, bool capture) { return spec.bothFlows || spec.capture == capture; }

// Null for a key the stand-in does not know.
const KeySpec* FindKey(std::u16string_view name);
// The whole table, for the notifier's look at the driver's settings and for tests.
const KeySpec* KeyTable(size_t* count);

}  // namespace setwright
