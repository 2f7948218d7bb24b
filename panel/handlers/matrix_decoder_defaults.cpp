// The start-up defaults of the two matrix decoder pages, apart from the pages so that a test may bring
// its own routines.
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "panel/handlers/matrix_decoder_handlers.h"
#include "panel/shell/driver_instance.h"

namespace {

void WriteDefaultsUnlessReadable(int code, std::initializer_list<std::pair<const char16_t*, int32_t>> defaults) {
  IDriverInstance* driver = ::GetDriverInstance();
  int32_t on = 0;
  // The first pair is the switch: a decoder whose switch reads keeps what the driver holds.
  if (CBaseHandler::ReadSwitchOnEndpoint(driver, code, defaults.begin()->first, &on))
    return;
  for (auto [key, value] : defaults) {
    int32_t word = value;
    driver->SetPropertyOnEndpoint(code, key, &word, kValueSwitch, 4, nullptr, 0, 0);
  }
}

}  // namespace

void CSpeakerDolbyPLIIxHandler::EnsureEndpointDefaults(int code) {
  WriteDefaultsUnlessReadable(code, {{u"Enable_PLIIX_LFX", 0},
                                     {u"PLIIX_MODE", 0},
                                     {u"PLIIX_PANORAMA", 0},
                                     {u"PLIIX_SLIDER_CENTERWIDTH", 4},
                                     {u"PLIIX_SLIDER_DIMENSION", 7}});
}

void CSpeakerDTSNeoPCHandler::EnsureEndpointDefaults(int code) {
  WriteDefaultsUnlessReadable(code, {{u"Enable_NEOPC_LFX", 0},
                                     {u"NEOPC_MODE", 0},
                                     {u"NEOPC_SLIDER_CENTERGAIN", 5},
                                     {u"NEOPC_SLIDER_DIMENSION", 7}});
}
