// The virtual speaker family's start-up defaults, apart from the pages so that a test may bring its own
// routine.
#include <cstdint>

#include "panel/handlers/virtual_handler.h"
#include "panel/shell/driver_instance.h"

// The switch key doubles as the mark of an endpoint already set up: if ReadSwitchOnEndpoint
// succeeds, whatever the value, nothing is written and stored angles and distances survive.
void CVirtualHandler::EnsureEndpointDefaults(int code) {
  IDriverInstance* driver = ::GetDriverInstance();
  if (!driver) return;
  int32_t on = 0;
  if (ReadSwitchOnEndpoint(driver, code, kVirtualSwitchKey, &on))
    return;
  int32_t off = 0;
  driver->SetPropertyOnEndpoint(code, kVirtualSwitchKey, &off, kValueSwitch, 4, nullptr, 0, 0);
  // Asks which distance belongs to -4 dB; the eight speakers share the answer, or 0 if the query
  // fails.
  int32_t args[2] = {kVirtualShiftSelector, kVirtualDefaultLevel};
  int32_t distance = 0;
  void* answer = &distance;
  void* argBuffer = args;
  if (driver->GetPropertyOnEndpoint(code, u"GetSpeakerShiftDistanceByDB", &answer, kValueInteger, 4, &argBuffer,
                                    kValueBlock, 8, 0, 0) != kResultOk)
    distance = 0;
  for (const VirtualSpeakerRow& row : VirtualSpeakerTable) {
    // Stored as whole degrees: -0.7853975 becomes -45.
    int32_t angle = VirtualAngleKey(row.defaultAngle);
    driver->SetPropertyOnEndpoint(code, row.angleKey, &angle, kValueInteger, 4, nullptr, 0, 0);
    driver->SetPropertyOnEndpoint(code, row.distanceKey, &distance, kValueInteger, 4, nullptr, 0, 0);
  }
}
