/*
 * Turns one setting of the program's table into the byte records the driver's property set
 * exchanges, and turns the records it answers back into values. ReadRequest builds the buffer for
 * a GET and, where the spec asks for it, the SET that must go first; ValueInRecord decodes the
 * answer; WriteRequest starts from that same answer, so a setting has to be read before it is
 * written. The spec's offset, field type and head words drive nearly everything, while the reverb
 * and format records have layouts of their own and branch off first. Nothing here calls the driver
 * or keeps state.
 */
#include "tools/cli/setting_requests.h"

#include <cmath>
#include <cstring>

#include "platform/base/wave_format.h"

namespace rvpc {
namespace {

constexpr ULONG kAnnounce = 0x80000000;
// Global reverb flags word, new form: the environment index in the low byte and one of these.
constexpr ULONG kReverbOn = 0x100, kReverbOff = 0x200;
constexpr LONG kEnvironmentCount = 28;

// A value that would run past the end is dropped and the record never grows, so callers give the
// record its full size first. memcpy lets offsets be unaligned.
template <typename T>
void Put(std::vector<BYTE>* record, size_t offset, T value) {
  if (offset + sizeof value <= record->size()) std::memcpy(record->data() + offset, &value, sizeof value);
}

// A record too short for the field yields zero, so an empty answer decodes as zeros.
template <typename T>
T Get(const std::vector<BYTE>& record, size_t offset) {
  T value{};
  if (offset + sizeof value <= record.size()) std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

struct Environment {
  LONG index;  // 0..27
  bool on;
  LONG room;
};

// Accepts both forms of the flags word: 0x105 is environment 5 on, 0x205 is 5 but off, a plain 5
// is 5 on, and a plain 28 is index 0, off. An index past 27 in the new form falls back to 0 and
// keeps its on state.
Environment EnvironmentIn(const std::vector<BYTE>& record) {
  const auto flags = Get<ULONG>(record, 0);
  Environment environment{0, false, Get<LONG>(record, 4)};
  if (flags & (kReverbOn | kReverbOff)) {
    environment.index = static_cast<LONG>(flags & 0xFF);
    environment.on = (flags & kReverbOn) != 0;
  } else if (flags < kEnvironmentCount) {  // the old form: the index, or 28 for off
    environment.index = static_cast<LONG>(flags);
    environment.on = true;
  }
  if (environment.index >= kEnvironmentCount) environment.index = 0;
  return environment;
}

// The current format record (WAVEFORMATEXTENSIBLE): channels at 2, rate at 4, container bits at 14 and,
// for the extensible tag, valid bits at 18.
struct Format {
  ULONG channels, rate, validBits;
};

// Only an extensible record has valid bits of its own; for a plain one the container size stands
// in for them.
Format FormatIn(const std::vector<BYTE>& record) {
  const ULONG container = Get<USHORT>(record, 14);
  const bool extensible = Get<USHORT>(record, 0) == WAVE_FORMAT_EXTENSIBLE;
  return {Get<USHORT>(record, 2), Get<ULONG>(record, 4), extensible ? Get<USHORT>(record, 18) : container};
}

// An extensible PCM record as the driver lists its formats: 20 and 24 valid bits in 32-bit containers,
// the standard speaker mask of the channel count.
std::vector<BYTE> FormatRecord(const Format& format) {
  const ULONG container = format.validBits <= 16 ? 16 : 32;
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = static_cast<WORD>(format.channels);
  wave.Format.nSamplesPerSec = format.rate;
  // Six channels in 32-bit containers make 24 bytes a frame, which at 48000 Hz is 1152000 bytes
  // per second.
  wave.Format.nBlockAlign = static_cast<WORD>(format.channels * container / 8);
  wave.Format.nAvgBytesPerSec = format.rate * wave.Format.nBlockAlign;
  wave.Format.wBitsPerSample = static_cast<WORD>(container);
  wave.Format.cbSize = 22;  // the extensible part
  wave.Samples.wValidBitsPerSample = static_cast<WORD>(format.validBits);
  // 0x33 is the front and back pairs, 0x3F is 5.1 and 0x63F adds the side pair to it; other counts
  // get the front pair.
  wave.dwChannelMask = format.channels == 4 ? 0x33 : format.channels == 6 ? 0x3F : format.channels == 8 ? 0x63F : 0x3;
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  std::vector<BYTE> record(sizeof wave);
  std::memcpy(record.data(), &wave, sizeof wave);
  return record;
}

// The request's head words: the selector and, for speaker records, the kind.
void PutHead(const SettingSpec& spec, std::vector<BYTE>* record, bool announce) {
  // Without a head the value itself may start at offset 0, so the word must stay untouched.
  if (spec.selector == kNoHead) return;
  Put(record, 0, static_cast<ULONG>(spec.selector) | (announce ? kAnnounce : 0));
  if (spec.kindWord != kNoHead) Put(record, 4, static_cast<LONG>(spec.kindWord));
}

double FieldIn(const SettingSpec& spec, const std::vector<BYTE>& record) {
  switch (spec.field) {
    case FieldType::Byte: return Get<BYTE>(record, spec.offset);
    case FieldType::Long: return Get<LONG>(record, spec.offset);
    case FieldType::Float: return Get<float>(record, spec.offset);
    case FieldType::Fixed16: return Get<LONG>(record, spec.offset) / 65536.0;
  }
  return 0;
}

// Rounds to the nearest step the field can hold: -1.5 in Fixed16 is stored as -98304, and FieldIn
// divides it back to -1.5.
void PutField(const SettingSpec& spec, std::vector<BYTE>* record, double value) {
  switch (spec.field) {
    case FieldType::Byte: Put(record, spec.offset, static_cast<BYTE>(std::lrint(value))); break;
    case FieldType::Long: Put(record, spec.offset, static_cast<LONG>(std::lrint(value))); break;
    case FieldType::Float: Put(record, spec.offset, static_cast<float>(value)); break;
    case FieldType::Fixed16: Put(record, spec.offset, static_cast<LONG>(std::lrint(value * 65536.0))); break;
  }
}

// A Choice setting's index for the value a record holds (the first choice when none matches).
double ChoiceFor(const SettingSpec& spec, long value) {
  for (size_t i = 0; i < spec.choices.size(); ++i)
    if (ChoiceValue(spec, i) == value) return static_cast<double>(i);
  return 0;
}

}  // namespace

ReadSteps ReadRequest(const SettingSpec& spec) {
  ReadSteps steps;
  steps.get.id = spec.propertyId;
  steps.get.bytes.assign(spec.recordSize, 0);
  if (spec.announced) {
    // Copied before the head is written, so the GET buffer itself stays all zeros for announced
    // reads.
    PropertyRecord announce = steps.get;
    PutHead(spec, &announce.bytes, true);
    steps.announce = announce;
  } else {
    // Selector records that read without an announcement read the selector they are given.
    PutHead(spec, &steps.get.bytes, false);
  }
  return steps;
}

SettingValue ValueInRecord(const SettingSpec& spec, const std::vector<BYTE>& record) {
  SettingValue value;
  value.spec = &spec;
  if (spec.propertyId == kGlobalReverbId) {
    const Environment environment = EnvironmentIn(record);
    // Both reverb settings share one record and are told apart by kind; -1 is the number that
    // stands for "off".
    value.number = spec.kind == SettingKind::Choice ? environment.room : environment.on ? environment.index : -1;
    return value;
  }
  if (spec.propertyId == kCurrentFormatId) {
    const Format format = FormatIn(record);
    // The spec's offset serves as the field's name here: 2 is channels, 4 is rate, anything else
    // the valid bits.
    const ULONG field = spec.offset == 2 ? format.channels : spec.offset == 4 ? format.rate : format.validBits;
    value.number = ChoiceFor(spec, static_cast<long>(field));
    return value;
  }
  const double field = FieldIn(spec, record);
  switch (spec.kind) {
    case SettingKind::Switch: value.number = field != 0 ? 1 : 0; break;
    case SettingKind::Choice: value.number = ChoiceFor(spec, std::lrint(field)); break;
    default: value.number = field; break;
  }
  return value;
}

PropertyRecord WriteRequest(const SettingValue& value, const std::vector<BYTE>& current) {
  const SettingSpec& spec = *value.spec;
  PropertyRecord request;
  request.id = spec.propertyId;
  request.bytes = current;
  request.bytes.resize(spec.recordSize, 0);
  if (spec.propertyId == kGlobalReverbId) {
    Environment environment = EnvironmentIn(current);
    if (spec.kind == SettingKind::Choice) {
      environment.room = static_cast<LONG>(value.number);
    } else if (value.number < 0) {
      // The index is kept while off, so environment 5 switched off is written as 0x205.
      environment.on = false;
    } else {
      environment.index = static_cast<LONG>(value.number);
      environment.on = true;
    }
    Put(&request.bytes, 0, static_cast<ULONG>(environment.index) | (environment.on ? kReverbOn : kReverbOff));
    Put(&request.bytes, 4, environment.room);
    return request;
  }
  if (spec.propertyId == kCurrentFormatId) {
    // The two fields not being set are carried over: speakers=5.1 on a 48000 Hz, 16-bit stereo
    // format gives six channels at the same rate and depth.
    Format format = FormatIn(current);
    const auto chosen = static_cast<ULONG>(ChoiceValue(spec, static_cast<size_t>(value.number)));
    (spec.offset == 2 ? format.channels : spec.offset == 4 ? format.rate : format.validBits) = chosen;
    request.bytes = FormatRecord(format);
    return request;
  }
  // Rewrites the whole first word without bit 31; with that bit the driver would take the record
  // as an announcement instead of a new value.
  PutHead(spec, &request.bytes, false);
  const double field = spec.kind == SettingKind::Choice ? ChoiceValue(spec, static_cast<size_t>(value.number))
                       : spec.kind == SettingKind::Switch ? (value.number != 0 ? 1 : 0)
                                                          : value.number;
  PutField(spec, &request.bytes, field);
  return request;
}

}  // namespace rvpc
