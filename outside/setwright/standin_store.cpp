// Keys the driver has no counterpart for, kept per endpoint in the stand-in's registry key.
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

// The hardware EQ and the headphone amplifier are parts no stock board has: their keys exist only where
// the device script gives the part.
bool StandIn::HasScriptedPart(const Device& device, const KeySpec& spec) const {
  // The hardware EQ is matched by prefix, so a key such as HWEQBassControl hangs on the one
  // HardwareEq line; the amplifier is a single key matched whole. Other names leave part null.
  const char16_t* part = spec.name.starts_with(u"HWEQ")          ? u"HardwareEq"
                         : spec.name == u"HPAmplifierControl" ? u"HeadphoneAmplifier"
                                                               : nullptr;
  if (!part) return true;
  bool found = false;
  // The lookup stands left of the && so that it has run before found is read. The text must be
  // exactly 1; a line saying 0 leaves the part out.
  return ScriptValue(SectionOf(device), part, &found) == u"1" && found;
}

// Sources are tried in order: what WriteStore saved, the script's Store line for the key, then the
// amplifier's built-in 0. A written value therefore hides the script's initial one.
Answer StandIn::ReadStore(Device* device, const KeySpec& spec) {
  if (!device) return Fail(kRefused);
  const std::u16string section = SectionOf(*device);
  bool found = false;
  if (!HasScriptedPart(*device, spec)) return Fail(kRefused);
  HKEY key;
  // WriteStore builds the same path; the endpoint's reference in it keeps one endpoint's values
  // apart from another's.
  const std::u16string path = kStoreRoot + device->endpoint.reference;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    // The query is not offered the last unit, which stays zero and ends the text even if the
    // stored value has no terminator.
    WCHAR text[kAnswerUnits + 1] = {};
    DWORD size = sizeof text - 2, type = 0;
    const LSTATUS status = RegQueryValueExW(key, std::u16string(spec.name).c_str(), nullptr, &type,
                                            reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    // The size comes back in bytes. A stored "2" with its terminator gives 4, so two units are
    // looked at and BoundedText stops at the zero after one.
    if (status == ERROR_SUCCESS && type == REG_SZ) return Text(BoundedText(text, std::min<size_t>(size / 2, kAnswerUnits)));
  }
  const std::u16string initial = ScriptValue(section, u"Store." + std::u16string(spec.name), &found);
  if (found) return Text(initial);
  // A fitted amplifier starts at its 0 dB step.
  if (spec.name == u"HPAmplifierControl") return Text(u"0");
  return Fail(kRefused);  // never written
}

// Takes the value already turned into text and creates the endpoint's key on the first write.
int StandIn::WriteStore(Device* device, const KeySpec& spec, const std::u16string& text) {
  if (!device) return kRefused;
  if (!HasScriptedPart(*device, spec)) return kRefused;
  HKEY key;
  const std::u16string path = kStoreRoot + device->endpoint.reference;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return kRefused;
  // The length is in bytes and counts the terminator: "-6" is stored as 6 bytes.
  const LSTATUS status = RegSetValueExW(key, std::u16string(spec.name).c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(text.c_str()), DWORD((text.size() + 1) * 2));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : kRefused;
}

}  // namespace setwright
