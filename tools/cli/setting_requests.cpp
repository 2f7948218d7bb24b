#include "tools/cli/setting_requests.h"

#include <cmath>
#include <cstring>

namespace rvpc {
namespace {

constexpr ULONG kAnnounce = 0x80000000;
constexpr LONG kVirtualSpeakerSwitchKind = 3, kBassSizesAndBassKind = 0;
// Global reverb flags word, new form: the environment index in the low byte and one of these.
constexpr ULONG kReverbOn = 0x100, kReverbOff = 0x200;
constexpr LONG kEnvironmentCount = 28;

size_t RecordSize(unsigned id) {
  switch (id) {
    case kEqualiserId:
    case kGlobalReverbId: return 8;
    case kVirtualSpeakerId:
    case kBassId: return 20;
    default: return 4;
  }
}

template <typename T>
void Put(std::vector<BYTE>* record, size_t offset, T value) {
  std::memcpy(record->data() + offset, &value, sizeof value);
}

template <typename T>
T Get(const std::vector<BYTE>& record, size_t offset) {
  T value{};
  if (offset + sizeof value <= record.size()) std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

// Which field of the bass record a setting is: 8 switch, 12 corner frequency, 16 gain.
size_t BassOffset(const SettingSpec& spec) {
  if (spec.kind == SettingKind::Switch) return 8;
  return spec.kind == SettingKind::Hertz ? 12 : 16;
}

struct Environment {
  LONG index;  // 0..27
  bool on;
  LONG room;
};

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

}  // namespace

ReadSteps ReadRequest(const SettingSpec& spec) {
  ReadSteps steps;
  steps.get.id = spec.propertyId;
  steps.get.bytes.assign(RecordSize(spec.propertyId), 0);
  if (spec.propertyId == kEqualiserId || spec.propertyId == kVirtualSpeakerId || spec.propertyId == kBassId) {
    PropertyRecord announce = steps.get;
    Put(&announce.bytes, 0, static_cast<ULONG>(spec.selector) | kAnnounce);
    if (spec.propertyId == kVirtualSpeakerId) Put(&announce.bytes, 4, kVirtualSpeakerSwitchKind);
    if (spec.propertyId == kBassId) Put(&announce.bytes, 4, kBassSizesAndBassKind);
    steps.announce = announce;
  }
  return steps;
}

SettingValue ValueInRecord(const SettingSpec& spec, const std::vector<BYTE>& record) {
  SettingValue value;
  value.spec = &spec;
  switch (spec.propertyId) {
    case kEqualiserId:
      value.number = spec.kind == SettingKind::Switch ? (Get<BYTE>(record, 4) ? 1 : 0)
                                                      : Get<LONG>(record, 4) / 65536.0;
      break;
    case kVirtualSpeakerId: value.number = Get<BYTE>(record, 8) ? 1 : 0; break;
    case kBassId:
      value.number = spec.kind == SettingKind::Decibels ? Get<float>(record, 16)
                     : spec.kind == SettingKind::Hertz  ? Get<LONG>(record, 12)
                                                        : (Get<LONG>(record, 8) ? 1 : 0);
      break;
    case kSmartVolumeId: value.number = Get<LONG>(record, 0) ? 1 : 0; break;
    case kGlobalReverbId: {
      const Environment environment = EnvironmentIn(record);
      value.number = spec.kind == SettingKind::Choice ? environment.room : environment.on ? environment.index : -1;
      break;
    }
  }
  return value;
}

PropertyRecord WriteRequest(const SettingValue& value, const std::vector<BYTE>& current) {
  const SettingSpec& spec = *value.spec;
  PropertyRecord request;
  request.id = spec.propertyId;
  request.bytes.assign(RecordSize(spec.propertyId), 0);
  switch (spec.propertyId) {
    case kEqualiserId:
      Put(&request.bytes, 0, static_cast<LONG>(spec.selector));
      if (spec.kind == SettingKind::Switch)
        Put(&request.bytes, 4, static_cast<BYTE>(value.number != 0));
      else
        Put(&request.bytes, 4, static_cast<LONG>(std::lrint(value.number * 65536.0)));  // dB in 16.16
      break;
    case kVirtualSpeakerId:
      Put(&request.bytes, 0, static_cast<LONG>(spec.selector));
      Put(&request.bytes, 4, kVirtualSpeakerSwitchKind);
      Put(&request.bytes, 8, static_cast<BYTE>(value.number != 0));
      break;
    case kBassId:
      // One record sets the switch, the corner frequency and the gain together.
      Put(&request.bytes, 0, static_cast<LONG>(spec.selector));
      Put(&request.bytes, 4, kBassSizesAndBassKind);
      Put(&request.bytes, 8, Get<LONG>(current, 8));
      Put(&request.bytes, 12, Get<LONG>(current, 12));
      Put(&request.bytes, 16, Get<float>(current, 16));
      if (BassOffset(spec) == 16)
        Put(&request.bytes, 16, static_cast<float>(value.number));
      else
        Put(&request.bytes, BassOffset(spec), static_cast<LONG>(std::lrint(value.number)));
      break;
    case kSmartVolumeId: Put(&request.bytes, 0, static_cast<LONG>(value.number != 0)); break;
    case kGlobalReverbId: {
      Environment environment = EnvironmentIn(current);
      if (spec.kind == SettingKind::Choice) {
        environment.room = static_cast<LONG>(value.number);
      } else if (value.number < 0) {
        environment.on = false;
      } else {
        environment.index = static_cast<LONG>(value.number);
        environment.on = true;
      }
      Put(&request.bytes, 0, static_cast<ULONG>(environment.index) | (environment.on ? kReverbOn : kReverbOff));
      Put(&request.bytes, 4, environment.room);
      break;
    }
  }
  return request;
}

}  // namespace rvpc
