// Keys the stand-in answers itself.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// Game audio is a render endpoint's mode (bit 0 of its feature record's mode word); 0 when it has it.
int RefuseWithoutGameAudio(Device* device) {
  if (!device || device->endpoint.capture) return kRefused;
  std::vector<BYTE> words(32, 0);
  const LinkResult link = device->wave.PrivateGet(1, &words);
  if (link != LinkResult::Ok) return ResultOf(link);
  return (At<ULONG>(words, 24) & 1) ? 0 : kRefused;
}

}  // namespace

Answer StandIn::ReadOwn(Device* device, const KeySpec& spec, const uint8_t* args) {
  const std::u16string_view name = spec.name;
  bool found = false;
  if (name == u"GetDirectXVer") {
    const std::u16string scripted = ScriptValue(u"Device", u"DirectXVer", &found);
    return Text(found ? scripted : DirectXVersionText());
  }
  const std::u16string section = SectionOf(*device);
  if (name == u"GetSupportFeature") {
    const std::u16string scripted = ScriptValue(section, u"Features", &found);
    if (found) return Text(scripted);
    std::vector<BYTE> words(32, 0);
    const LinkResult link = device->wave.PrivateGet(1, &words);
    if (link != LinkResult::Ok) return Fail(ResultOf(link));
    std::u16string text;
    // Licensed features no board sets can be added to word 4 by the script.
    const std::u16string caps1 = ScriptValue(section, u"Caps1", &found);
    const ULONG addedCaps1 = found ? ULONG(std::strtoul(std::string(caps1.begin(), caps1.end()).c_str(), nullptr, 0)) : 0;
    for (int i = 0; i < 8; ++i)
      text += (i ? u"," : u"") + Number(At<ULONG>(words, size_t(i) * 4) | (i == 4 ? addedCaps1 : 0));
    return Text(text);
  }
  if (name == u"GetDeviceID") return Text(DeviceIdText(device->endpoint.wavePath));
  if (name == u"GetDeviceFriendlyName") return Text(device->endpoint.friendlyName);
  if (name == u"GetAudioCodecName") return Text(CodecNameText(device->endpoint.wavePath));
  if (name == u"GetDriverVer") {
    const std::u16string scripted = ScriptValue(u"Device", u"DriverVer", &found);
    if (found) return Text(scripted);
    std::u16string version;
    if (!DriverVersionText(device->wave.Open() ? device->endpoint.wavePath : std::u16string(), &version))
      return Fail(kRefused);
    return Text(version);
  }
  if (name == u"GetFirmwareVer") {
    const std::u16string scripted = ScriptValue(u"Device", u"FirmwareVer", &found);
    return Text(found ? scripted : FirmwareVersionText(device->endpoint.wavePath));
  }
  if (name == u"GetDolbyPCEEv4ExecutionFilePath") {
    const std::u16string path = ScriptValue(section, u"DolbyPath", &found);
    return found ? Text(path) : Fail(kRefused);
  }
  if (name.starts_with(u"IsSupport") && name != u"IsSupportFormat") {
    const std::u16string on = ScriptValue(section, std::u16string(name), &found);
    return Text(found && on == u"1" ? u"1" : u"0");
  }
  if (name == u"IsSupportFormat") {
    if (!args) return Fail(kRefused);
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    std::memcpy(&channels, args, 2);
    std::memcpy(&bits, args + 2, 2);
    std::memcpy(&rate, args + 4, 4);
    return Text(device->wave.PrivateSet(spec.id, FormatRecord(channels, bits, rate)) == LinkResult::Ok ? u"1" : u"0");
  }
  if (name == u"GetMaxVol" || name == u"GetMinVol" || name == u"GetAAMaxVol" || name == u"GetAAMinVol") {
    FilterLink::Range range;
    if (!VolumeRange(device, name.starts_with(u"GetAA"), &range)) return Fail(kRefused);
    const bool maximum = name.find(u"Max") != std::u16string_view::npos;
    return Text(Decimal((maximum ? range.maximum : range.minimum) / 65536.0));
  }
  if (name == u"GetSpeakerShiftDistanceByDB" || name == u"GetSpeakerShiftVolumeLevel") {
    if (!args) return Fail(kRefused);
    const int32_t given = Int32At(args + 4);
    return Text(Number(name == u"GetSpeakerShiftDistanceByDB" ? SpeakerShiftDistance(given) : SpeakerShiftLevel(given)));
  }
  if (name == u"DTSUPCII_GetDefaultPropertiesForProfile") {
    Answer answer;
    if (!args || !ProfileDefaults(Int32At(args), &answer.block)) return Fail(kRefused);
    return answer;
  }
  if (name == u"EXControl") {
    const int refused = RefuseWithoutGameAudio(device);
    return refused ? Fail(refused) : Text(HookServesGames() ? u"1" : u"0");
  }
  if (name == u"DefaultDeviceControl") {
    sim::SystemEndpoint chosen;
    const bool isDefault = sim::DefaultSystemEndpoint(device->endpoint.capture, &chosen) &&
                           chosen.deviceId == device->endpoint.deviceId;
    return Text(isDefault ? u"1" : u"0");
  }
  return Fail(kRefused);
}

int StandIn::WriteOwn(Device* device, const KeySpec& spec, const uint8_t* value) {
  if (spec.name == u"EXControl") {
    if (!value) return kRefused;
    if (const int refused = RefuseWithoutGameAudio(device)) return refused;
    return SetHookServesGames(Int32At(value) != 0) ? 0 : kRefused;
  }
  if (spec.name != u"DefaultDeviceControl") return kRefused;
  // Both call forms carry 1 in the value; the argument (0, or the flow's 1/0) names nothing more.
  if (Int32At(value) != 1) return value ? 0 : kRefused;
  return sim::SetDefaultSystemEndpoint(device->endpoint.capture, device->endpoint.deviceId) ? 0 : kRefused;
}

}  // namespace setwright
