// The start-up defaults of the environment and bass management families, apart from their pages so that a
// test may bring its own routines.
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "panel/handlers/em_handler.h"
#include "panel/handlers/flex_bass_handler.h"
#include "panel/shell/driver_instance.h"

namespace {

// Writes the keys' initial values on the endpoint when its switch (the first key) cannot be read there.
void WriteUnlessSwitchReads(int code, std::initializer_list<std::pair<const char16_t*, int32_t>> keys) {
  IDriverInstance* driver = ::GetDriverInstance();
  if (!driver) return;
  int32_t value = 0;
  if (CBaseHandler::ReadSwitchOnEndpoint(driver, code, keys.begin()->first, &value))
    return;
  for (auto [key, initial] : keys) {
    const int32_t word = initial;
    driver->SetPropertyOnEndpoint(code, key, &word, kValueSwitch, 4, nullptr, 0, 0);
  }
}

}  // namespace

void CEMHandler::EnsureEndpointDefaults(int code) {
  using namespace em_keys;
  WriteUnlessSwitchReads(code, {{kSwitchKey, 0}, {kRoomKey, 0}, {kEnvironmentKey, 1}});
}

void CFlexBassHandler::EnsureEndpointDefaults(int code) {
  using namespace flex_bass_keys;
  WriteUnlessSwitchReads(code, {{kSwitchKey, 0}, {kFrequencyKey, 100}, {kLevelKey, 12}, {kLargeKey, 0}});
}
