// Keys in the driver's private records: two-step reads, read-modify-write of shared records, units.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "outside/setwright/own_answers.h"
#include "outside/setwright/standin.h"
#include "outside/setwright/standin_values.h"
#include "platform/base/guid.h"
#include "platform/base/wstring.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/ini.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "platform/win32/thread.h"

namespace setwright {
namespace {

// Reverb record, new form: the environment in the low byte with one of these flags.
constexpr ULONG kReverbOn = 0x100, kReverbOff = 0x200;
constexpr LONG kEnvironments = 28;

struct Environment {
  LONG index;
  bool on;
  LONG room;
};

// The bass record's speakers that have a size, with their bits of the channel mask.
struct SizedSpeaker {
  int speaker;
  long maskBit;
};
constexpr SizedSpeaker kSizedSpeakers[7] = {{0, 0x1}, {1, 0x2}, {2, 0x4}, {4, 0x10}, {5, 0x20}, {6, 0x200}, {7, 0x400}};

// A request word that only switches the driver to the new form, so that its reads carry the
// environment beside the on/off flag.
constexpr ULONG kReverbNewForm = 0x400;

// The sound field expansion's whole slider steps, 0 (narrow) to 3 (wide), onto the surround types 0 to 2.
constexpr LONG kSoundFieldTopStep = 3, kSoundFieldTopType = 2;

LONG SurroundTypeOfStep(LONG step) {
  const LONG type = std::lrint(double(std::clamp(step, LONG{0}, kSoundFieldTopStep)) * kSoundFieldTopType / kSoundFieldTopStep);
  return std::clamp(type, LONG{0}, kSoundFieldTopType);
}

// The first step that gives `type`, for a type another program set.
LONG StepOfSurroundType(LONG type) {
  for (LONG step = 0; step <= kSoundFieldTopStep; ++step)
    if (SurroundTypeOfStep(step) >= type) return step;
  return kSoundFieldTopStep;
}

Environment EnvironmentIn(const std::vector<BYTE>& record) {
  const auto flags = At<ULONG>(record, 0);
  Environment environment{0, false, At<LONG>(record, 4)};
  if (flags & (kReverbOn | kReverbOff)) {
    environment.index = static_cast<LONG>(flags & 0xFF);
    environment.on = (flags & kReverbOn) != 0;
  } else if (flags < ULONG(kEnvironments)) {
    environment.index = static_cast<LONG>(flags);
    environment.on = true;
  }
  if (environment.index >= kEnvironments) environment.index = 0;
  return environment;
}

}  // namespace

Answer StandIn::ReadDriver(Device* device, const KeySpec& spec) {
  auto record = [&](int selector, bool announced, std::vector<BYTE>* bytes) -> LinkResult {
    bytes->assign(spec.recordSize, 0);
    std::vector<BYTE> head(spec.recordSize, 0);
    if (selector != kNoWord) {
      Put(&head, 0, static_cast<ULONG>(selector) | (announced ? kAnnounce : 0));
      if (spec.kindWord != kNoWord) Put(&head, 4, static_cast<LONG>(spec.kindWord));
    }
    if (announced) {
      const LinkResult announce = device->wave.PrivateSet(spec.id, head);
      if (announce != LinkResult::Ok) return announce;
    } else {
      *bytes = head;
    }
    return device->wave.PrivateGet(spec.id, bytes);
  };
  std::vector<BYTE> bytes;
  switch (spec.target) {
    case Target::Format: {
      const LinkResult link = record(kNoWord, false, &bytes);
      if (link != LinkResult::Ok) return Fail(ResultOf(link));
      const bool extensible = At<USHORT>(bytes, 0) == 0xFFFE;
      const ULONG value = spec.offset == 2   ? At<USHORT>(bytes, 2)
                          : spec.offset == 4 ? At<ULONG>(bytes, 4)
                                             : (extensible ? At<USHORT>(bytes, 18) : At<USHORT>(bytes, 14));
      return Text(Number(value));
    }
    case Target::Reverb: {
      LinkResult link = record(kNoWord, false, &bytes);
      if (link == LinkResult::Ok && (At<ULONG>(bytes, 0) & (kReverbOn | kReverbOff)) == 0) {
        // The old form says nothing of the environment while the reverb is off.
        std::vector<BYTE> newForm(spec.recordSize, 0);
        Put(&newForm, 0, kReverbNewForm);
        link = device->wave.PrivateSet(spec.id, newForm);
        if (link == LinkResult::Ok) link = record(kNoWord, false, &bytes);
      }
      if (link != LinkResult::Ok) return Fail(ResultOf(link));
      const Environment environment = EnvironmentIn(bytes);
      return Text(Number(spec.offset == 0 ? environment.on : spec.offset == 1 ? environment.index : environment.room));
    }
    case Target::SpeakerPlace: {
      // What the driver's position gives, so that another program's move shows; a speaker on the head
      // has no angle, and then the one last written stands.
      const LinkResult link = record(spec.selector, true, &bytes);
      if (link != LinkResult::Ok) return Fail(ResultOf(link));
      const double x = At<float>(bytes, 8), z = At<float>(bytes, 16);
      const double r = std::hypot(x, z);
      if (spec.offset == 0) {
        if (r <= kSpeakerRadiusAtZero * 0.5) {
          Answer kept = ReadStore(device, spec);
          if (kept.result == 0) return kept;
        }
        return Text(Number(std::lrint(std::atan2(x, z) * 180.0 / M_PI)));
      }
      return Text(Number(SpeakerKeyDistance(r)));
    }
    case Target::SoundField: {
      // The step last written while the driver's type is still its type, so that the panel reads back what
      // it wrote and another program's type shows.
      const LinkResult link = record(spec.selector, false, &bytes);
      if (link != LinkResult::Ok) return Fail(ResultOf(link));
      const LONG type = At<LONG>(bytes, spec.offset);
      Answer kept = ReadStore(device, spec);
      if (kept.result == 0) {
        const LONG step = std::atol(std::string(kept.text.begin(), kept.text.end()).c_str());
        if (SurroundTypeOfStep(step) == type) return kept;
      }
      return Text(Number(StepOfSurroundType(type)));
    }
    case Target::SpeakerSizes: {
      long mask = 0;
      for (const SizedSpeaker& sized : kSizedSpeakers) {
        const LinkResult link = record(sized.speaker, true, &bytes);
        if (link != LinkResult::Ok) return Fail(ResultOf(link));
        if (At<LONG>(bytes, spec.offset) != 0) mask |= sized.maskBit;
      }
      return Text(Number(mask));
    }
    default: {
      const LinkResult link = record(spec.selector, spec.announced, &bytes);
      if (link != LinkResult::Ok) return Fail(ResultOf(link));
      return Text(Number(std::lrint(FieldIn(spec.field, bytes, spec.offset) - spec.bias)));
    }
  }
}

int StandIn::WriteDriver(Device* device, const KeySpec& spec, const uint8_t* value) {
  const double number = ValueOf(spec, value);
  auto current = [&](int selector, std::vector<BYTE>* bytes) -> LinkResult {
    bytes->assign(spec.recordSize, 0);
    std::vector<BYTE> head(spec.recordSize, 0);
    if (selector != kNoWord) {
      Put(&head, 0, static_cast<ULONG>(selector) | (spec.announced ? kAnnounce : 0));
      if (spec.kindWord != kNoWord) Put(&head, 4, static_cast<LONG>(spec.kindWord));
    }
    if (spec.announced) {
      const LinkResult announce = device->wave.PrivateSet(spec.id, head);
      if (announce != LinkResult::Ok) return announce;
    } else {
      *bytes = head;
    }
    return device->wave.PrivateGet(spec.id, bytes);
  };
  auto withHead = [&](int selector, std::vector<BYTE>* bytes) {
    if (selector == kNoWord) return;
    Put(bytes, 0, static_cast<ULONG>(selector));
    if (spec.kindWord != kNoWord) Put(bytes, 4, static_cast<LONG>(spec.kindWord));
  };
  std::vector<BYTE> bytes;
  switch (spec.target) {
    case Target::Format: {
      LinkResult link = current(kNoWord, &bytes);
      if (link != LinkResult::Ok) return ResultOf(link);
      const bool extensible = At<USHORT>(bytes, 0) == 0xFFFE;
      ULONG channels = At<USHORT>(bytes, 2), rate = At<ULONG>(bytes, 4);
      ULONG bits = extensible ? At<USHORT>(bytes, 18) : At<USHORT>(bytes, 14);
      const ULONG wanted = static_cast<ULONG>(std::lrint(number));
      (spec.offset == 2 ? channels : spec.offset == 4 ? rate : bits) = wanted;
      return ResultOf(device->wave.PrivateSet(spec.id, FormatRecord(channels, bits, rate)));
    }
    case Target::Reverb: {
      LinkResult link = current(kNoWord, &bytes);
      if (link != LinkResult::Ok) return ResultOf(link);
      Environment environment = EnvironmentIn(bytes);
      const LONG v = static_cast<LONG>(std::lrint(number));
      if (spec.offset == 0) environment.on = v != 0;
      else if (spec.offset == 1) {
        if (v < 0 || v >= kEnvironments) return kRefused;
        environment.index = v;
      } else {
        environment.room = v;
      }
      Put(&bytes, 0, static_cast<ULONG>(environment.index) | (environment.on ? kReverbOn : kReverbOff));
      Put(&bytes, 4, environment.room);
      return ResultOf(device->wave.PrivateSet(spec.id, bytes));
    }
    case Target::SpeakerPlace: {
      // Angle (degrees from the front, clockwise) and distance of the panel; the driver takes the
      // position in the plane at the speaker's own height.
      const KeySpec* other = FindKey(std::u16string(spec.name).substr(0, spec.name.size() - (spec.offset ? 5 : 6)) +
                                     (spec.offset ? u"_ANGLE" : u"_DIST"));
      double angle = number, distance = 30;
      if (other) {
        Answer kept = ReadDriver(device, *other);
        if (kept.result == 0) {
          const double otherValue = std::atof(std::string(kept.text.begin(), kept.text.end()).c_str());
          if (spec.offset == 0) distance = otherValue;
          else angle = otherValue;
        }
      }
      if (spec.offset == 1) distance = number;
      LinkResult link = current(spec.selector, &bytes);
      if (link != LinkResult::Ok) return ResultOf(link);
      withHead(spec.selector, &bytes);
      const double radians = angle * M_PI / 180.0, metres = SpeakerRadius(distance);
      Put(&bytes, 8, static_cast<float>(metres * std::sin(radians)));
      Put(&bytes, 16, static_cast<float>(metres * std::cos(radians)));
      const int result = ResultOf(device->wave.PrivateSet(spec.id, bytes));
      if (result == 0) WriteStore(device, spec, Number(std::lrint(number)));
      return result;
    }
    case Target::SoundField: {
      const LONG step = static_cast<LONG>(std::lrint(number));
      LinkResult link = current(spec.selector, &bytes);
      if (link != LinkResult::Ok) return ResultOf(link);
      Put(&bytes, spec.offset, SurroundTypeOfStep(step));
      const int result = ResultOf(device->wave.PrivateSet(spec.id, bytes));
      if (result == 0) WriteStore(device, spec, Number(step));
      return result;
    }
    case Target::SpeakerSizes: {
      const long mask = std::lrint(number);
      for (const SizedSpeaker& sized : kSizedSpeakers) {
        LinkResult link = current(sized.speaker, &bytes);
        if (link != LinkResult::Ok) return ResultOf(link);
        withHead(sized.speaker, &bytes);
        Put(&bytes, spec.offset, static_cast<LONG>((mask & sized.maskBit) != 0 ? 1 : 0));
        link = device->wave.PrivateSet(spec.id, bytes);
        if (link != LinkResult::Ok) return ResultOf(link);
      }
      return 0;
    }
    default: break;
  }
  LinkResult link = current(spec.selector, &bytes);
  if (link != LinkResult::Ok) return ResultOf(link);
  withHead(spec.selector, &bytes);
  PutField(spec.field, &bytes, spec.offset, spec.field == FieldType::Byte ? (number != 0 ? 1 : 0) : number + spec.bias);
  link = device->wave.PrivateSet(spec.id, bytes);
  if (link != LinkResult::Ok) return ResultOf(link);
  if (spec.target == Target::Karaoke || spec.target == Target::MicEffect) {
    // The record's selector 0 is on while either of its two effects is.
    const bool karaoke = spec.target == Target::Karaoke;
    const KeySpec* first = FindKey(karaoke ? u"Enable_KEYSHIFT_GFX" : u"Enable_MICECHO");
    const KeySpec* second = FindKey(karaoke ? u"Enable_VOCALCANCEL_GFX" : u"Enable_MAGICVOICE");
    const Answer a = ReadDriver(device, *first), b = ReadDriver(device, *second);
    const bool on = (a.result == 0 && a.text != u"0") || (b.result == 0 && b.text != u"0");
    std::vector<BYTE> head(spec.recordSize, 0);
    if (!karaoke && number != 0 && (spec.selector == 2 || spec.selector == 5)) {
      Put(&head, 0, ULONG(1));
      Put(&head, 4, LONG(spec.selector == 5 ? 1 : 0));
      device->wave.PrivateSet(spec.id, head);
    }
    Put(&head, 0, ULONG(0));
    Put(&head, 4, LONG(0));
    Put(&head, 4, BYTE(on ? 1 : 0));
    device->wave.PrivateSet(spec.id, head);
  }
  return 0;
}

}  // namespace setwright
