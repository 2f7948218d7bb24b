// What the stand-in's rooms share: its result codes and the conversions between the panel's buffers, the
// driver's records and answer texts. Internal to the DLL.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "outside/setwright/driver_link.h"
#include "outside/setwright/key_table.h"
#include "outside/setwright/standin.h"

namespace setwright {

// These go back to the panel as call results, beside 0 for success.
inline constexpr int kUnknownKey = 2;
inline constexpr int kRefused = 5;
inline constexpr int kNoPower = 3;
inline constexpr size_t kBufferBytes = 1024;
inline constexpr size_t kAnswerUnits = 511;  // and a terminator: the panel's buffer holds 512 units
inline constexpr char16_t kStoreRoot[] = u"SOFTWARE\\Setwright\\StandIn\\";
inline constexpr ULONG kAnnounce = 0x80000000;
inline constexpr LONG kBoostDb = 20;

// Each byte becomes one unit without decoding, which suits the ASCII digits made below. The text
// must not be null.
inline std::u16string Widen(const char* text) { return std::u16string(text, text + std::strlen(text)); }

inline std::u16string Number(long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", value);
  return Widen(text);
}

// Fixed notation with six decimals, so 0.5 becomes 0.500000; snprintf cuts a longer result at 63
// characters.
inline std::u16string Decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return Widen(text);
}

// At most `units` code units of a text that need not be terminated.
inline std::u16string BoundedText(const WCHAR* text, size_t units) {
  // The bound is tested before the unit is read, so nothing past the given count is touched.
  size_t n = 0;
  while (n < units && text[n]) ++n;
  return std::u16string(text, n);
}

// Reads a field by copying, so the offset need not be aligned. A field that does not fit wholly in
// the record reads as zero: a LONG at offset 4 needs a record of at least 8 bytes.
template <typename T>
inline T At(const std::vector<BYTE>& record, size_t offset) {
  T value{};
  if (offset + sizeof value <= record.size()) std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

// The counterpart of At: a field that would run past the record's end is dropped, and the caller
// is not told.
template <typename T>
inline void Put(std::vector<BYTE>* record, size_t offset, T value) {
  if (offset + sizeof value <= record->size()) std::memcpy(record->data() + offset, &value, sizeof value);
}

// Reads four bytes in the machine's order; a null pointer counts as 0.
inline int32_t Int32At(const uint8_t* bytes) {
  int32_t value = 0;
  if (bytes) std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline float FloatAt(const uint8_t* bytes) {
  float value = 0;
  if (bytes) std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The caller's value as a number of the key's type: only the key's own width is read.
inline double ValueOf(const KeySpec& spec, const uint8_t* value) {
  if (!value) return 0;
  switch (spec.type) {
    // Two bytes are copied, so noise above them has no effect: 0xBEEF0002 reads as 2.
    case ValueType::Int16: {
      int16_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case ValueType::Float: return FloatAt(value);
    default: return Int32At(value);
  }
}

inline std::u16string TextOf(const KeySpec& spec, const uint8_t* value) {
  if (!value) return {};
  if (spec.type == ValueType::Text) {
    // The full 1024 bytes are copied whatever the text's length, so the caller's buffer must be
    // that large for a text key.
    WCHAR units[kBufferBytes / 2];
    std::memcpy(units, value, sizeof units);
    return BoundedText(units, kAnswerUnits);
  }
  if (spec.type == ValueType::Float) return Decimal(ValueOf(spec, value));
  // A double holds every 32-bit integer exactly, so the detour through ValueOf loses nothing.
  return Number(static_cast<long long>(ValueOf(spec, value)));
}

// Turns a raw record field into the key's unit; PutField is the way back, and the two switches
// must stay in step.
inline double FieldIn(FieldType field, const std::vector<BYTE>& record, size_t offset) {
  switch (field) {
    case FieldType::Byte: return At<BYTE>(record, offset);
    case FieldType::Long: return At<LONG>(record, offset);
    case FieldType::Float: return At<float>(record, offset);
    // 16.16 fixed point: -393216 in the record is -6.
    case FieldType::Fixed16: return At<LONG>(record, offset) / 65536.0;
    // The sense is reversed: a zero field means the key is 1, another value means 0.
    case FieldType::Selector: return At<LONG>(record, offset) == 0 ? 1 : 0;
    // The record counts one higher than the key, so a field of 3 is key value 2.
    case FieldType::LongAboveKey: return At<LONG>(record, offset) - 1.0;
  }
  return 0;
}

// Integer fields are rounded to the nearest whole number, not cut off. A Fixed16 key of -6 is
// stored as -393216, and a nonzero Selector key is stored as 0.
inline void PutField(FieldType field, std::vector<BYTE>* record, size_t offset, double value) {
  switch (field) {
    case FieldType::Byte: Put(record, offset, static_cast<BYTE>(std::lrint(value))); break;
    case FieldType::Long: Put(record, offset, static_cast<LONG>(std::lrint(value))); break;
    case FieldType::Float: Put(record, offset, static_cast<float>(value)); break;
    case FieldType::Fixed16: Put(record, offset, static_cast<LONG>(std::lrint(value * 65536.0))); break;
    case FieldType::Selector: Put(record, offset, static_cast<LONG>(std::lrint(value) != 0 ? 0 : 1)); break;
    case FieldType::LongAboveKey: Put(record, offset, static_cast<LONG>(std::lrint(value) + 1)); break;
  }
}

inline Answer Fail(int result) {
  Answer answer;
  answer.result = result;
  return answer;
}

inline Answer Text(std::u16string text) {
  Answer answer;
  answer.text = std::move(text);
  return answer;
}

// Link failures other than NoPower all reach the panel as a refusal.
inline int ResultOf(LinkResult link) {
  return link == LinkResult::Ok ? 0 : link == LinkResult::NoPower ? kNoPower : kRefused;
}

// This list and IsDriverTarget's have no target in common; Store and Own are in neither.
inline bool IsNodeTarget(Target target) {
  return target == Target::Volume || target == Target::Mute || target == Target::AaVolume ||
         target == Target::AaMute || target == Target::Boost;
}

inline bool IsDriverTarget(Target target) {
  return target == Target::Driver || target == Target::Format || target == Target::Reverb ||
         target == Target::SpeakerPlace || target == Target::SpeakerSizes || target == Target::SoundField ||
         target == Target::Karaoke ||
         target == Target::MicEffect;
}

}  // namespace setwright
