// The start-up defaults of the microphone's effect pages, apart from the pages so that a test may bring its
// own routines.
#include <cstdint>

#include "panel/handlers/mic_effect_handlers.h"
#include "panel/shell/driver_instance.h"

namespace {

using namespace mic_effect_keys;

constexpr int32_t kBoostCurrent = 0;

// Writes 0 to a switch on the endpoint only when the driver cannot read it there.
void EnsureSwitchDefault(int code, LPCWSTR key) {
  IDriverInstance* driver = ::GetDriverInstance();
  if (!driver) return;
  int32_t value = 0;
  if (CBaseHandler::ReadSwitchOnEndpoint(driver, code, key, &value)) return;
  int32_t zero = 0;
  driver->SetPropertyOnEndpoint(code, key, &zero, kValueSwitch, 4, nullptr, 0, 0);
}

}  // namespace

void CMicInAECHandler::EnsureEndpointDefaults(int code) { EnsureSwitchDefault(code, kAecKey); }
void CMicInENCHandler::EnsureEndpointDefaults(int code) { EnsureSwitchDefault(code, kEncKey); }
void CMicInBeamFormingHandler::EnsureEndpointDefaults(int code) { EnsureSwitchDefault(code, kBeamKey); }

void CMicInBoostHandler::EnsureEndpointDefaults(int code) {
  IDriverInstance* driver = ::GetDriverInstance();
  if (!driver) return;
  if (IsDecibelMode()) {
    float level = 0;
    void* value = &level;
    int32_t selector = kBoostCurrent;
    void* args = &selector;
    if (driver->GetPropertyOnEndpoint(code, kBoostKey, &value, kValueFloat, 4, &args, kValueInteger, 4, 0, 0) ==
        kResultOk)
      return;
    float zero = 0.0f;
    driver->SetPropertyOnEndpoint(code, kBoostKey, &zero, kValueFloat, 4, &selector, kValueInteger, 4);
  } else {
    EnsureSwitchDefault(code, kBoostKey);
  }
}
