// The simulated card with the adapter driver started on it, kept apart from the COM side of the host
// (the kernel's IUnknown and COM's never meet in one source file).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sim::hw {
class Codec;
}

class BootedSoundCard {
 public:
  // `codec` names a description in platform/hw/codecs. Null with the reason in *error when the driver did
  // not start.
  static std::unique_ptr<BootedSoundCard> Start(const std::string& codec, std::string* error);
  virtual ~BootedSoundCard() = default;  // removes the device
  // The card's codec, where sinks and sources are plugged into its jacks.
  virtual sim::hw::Codec& Codec() = 0;
  // Pulls the card out while handles on it may still be open (a surprise removal); false when refused.
  virtual bool TakeOut() = 0;
  // Puts the card into D3 (false) or back into D0 (true), as the power manager does; false when refused.
  virtual bool SetAwake(bool awake) = 0;
  // The driver's saved setting of this name under its "Settings" key; empty when there is none.
  virtual std::vector<unsigned char> SavedSetting(const std::u16string& name) = 0;
};
