// Changes of devices that user mode hears of, as the I/O manager and port-class report them.
#pragma once

#include <functional>
#include <string>

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/kernel/io.h"

namespace sim {

// An interface enabled (arrival) or disabled, also by its device's removal; or a control of a filter
// (a volume or mute node, as port-class reports it) set to a new value.
struct DeviceChange {
  enum class Kind { InterfaceArrival, InterfaceRemoval, ControlChange };
  Kind kind;
  GUID classGuid;                   // the interface's class (interfaces only)
  std::u16string symbolicLinkName;  // "\??\..." (interfaces only)
  std::u16string devicePath;        // "\\?\..." (interfaces only)
  std::u16string instanceId;        // of the physical device
  ULONG node;                       // the control's node (controls only)
};
// Listeners are called on the thread that made the change, outside the I/O manager's lock, in the order
// of the changes; they must not wait for another simulated thread. Answers a cookie for the removal.
ULONG_PTR IoAddDeviceChangeListener(std::function<void(const DeviceChange&)> listener);
void IoRemoveDeviceChangeListener(ULONG_PTR cookie);
// A control of a device in the stack of a physical device changed.
void IoReportControlChange(PDEVICE_OBJECT deviceObject, ULONG node);

}  // namespace sim
