// What the main handler and the settings dialog ask of the device list panel.
#pragma once

#include "platform/base/types.h"

class IPanelDeviceListHandler {
 public:
  // Selects the icon of the driver instance's current endpoint.
  virtual void SelectCurrentIcon() = 0;
  // Moves the default marks to the default render and capture endpoints.
  virtual void UpdateDefaultMarks(BOOL bRedraw) = 0;
  // Puts the device's name into every row's tooltip again (after a culture change).
  virtual void UpdateTooltips() = 0;

 protected:
  ~IPanelDeviceListHandler() = default;
};
