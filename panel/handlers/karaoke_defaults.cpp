// The start-up defaults of the karaoke and microphone singing families, in a file of their own so that a
// test can bring its own routines in their place.
#include <cstdint>
#include <utility>

#include "panel/handlers/karaoke_handler.h"
#include "panel/handlers/mic_karaoke_handler.h"
#include "panel/shell/driver_instance.h"

namespace {

// Writes the pairs on the endpoint when `probe` cannot be read there; the writes' results do not matter.
void WriteWhenUnreadable(int code, LPCWSTR probe, std::initializer_list<std::pair<LPCWSTR, std::pair<int32_t, int>>> writes) {
  IDriverInstance* driver = ::GetDriverInstance();
  int32_t value = 0;
  if (CBaseHandler::ReadSwitchOnEndpoint(driver, code, probe, &value)) return;
  for (const auto& [key, word] : writes) {
    const int32_t written = word.first;
    driver->SetPropertyOnEndpoint(code, key, &written, word.second, 4, nullptr, 0, 0);
  }
}

}  // namespace

void CKaraokeHandler::EnsureEndpointDefaults(int code) {
  WriteWhenUnreadable(code, u"Enable_KEYSHIFT_GFX",
                      {{u"Enable_KEYSHIFT_GFX", {0, kValueSwitch}},
                       {u"Enable_VOCALCANCEL_GFX", {0, kValueSwitch}},
                       {u"VOCALCANCEL_LEVEL", {50, kValueSwitch}},
                       {u"KEYSHIFT_LEVEL", {0, kValueInteger}}});
}

void CMicInKaraokeHandler::EnsureEndpointDefaults(int code, int echo, int magicVoice) {
  if (echo)
    WriteWhenUnreadable(code, u"Enable_MICECHO",
                        {{u"Enable_MICECHO", {0, kValueSwitch}}, {u"MICECHO_Level", {0, kValueSwitch}}});
  if (magicVoice)
    WriteWhenUnreadable(code, u"Enable_MAGICVOICE",
                        {{u"Enable_MAGICVOICE", {0, kValueSwitch}}, {u"MagicVoice_Selection", {0, kValueSwitch}}});
}
