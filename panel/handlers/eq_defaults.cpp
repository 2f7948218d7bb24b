// The equaliser's start-up defaults, apart from the page so that a program may bring its own.
#include "panel/handlers/eq_handler.h"
#include "panel/shell/driver_instance.h"

void CEQHandler::EnsureEndpointDefaults(int code) {
  IDriverInstance* driver = ::GetDriverInstance();
  if (!driver) return;
  int32_t value = 0;
  if (ReadSwitchOnEndpoint(driver, code, kEqSwitchKey, &value))
    return;
  const int32_t zero = 0;
  driver->SetPropertyOnEndpoint(code, kEqSwitchKey, &zero, kValueSwitch, 0, nullptr, 0, 0);
  for (const EqBand& band : kEqBandTable) driver->SetPropertyOnEndpoint(code, band.key, &zero, kValueInteger, 0, nullptr, 0, 0);
}
