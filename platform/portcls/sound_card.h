// The simulated PC's sound card, plugged in: the hardware with the card's codec, the HD Audio bus driver and
// the device node of the card's audio function, served by the driver whose entry is given. For tools and
// benchmarks that run the driver as the machine would. While the card is in, its hardware is the machine's
// bus (sim::SetHardwareBus): configuration ports and the controller's registers reach it.
#pragma once

#include <memory>
#include <string>

#include "platform/hdaudio/bus_driver.h"
#include "platform/hw/machine.h"
#include "platform/portcls/pnp.h"

namespace sim {

class SoundCard {
 public:
  // `codec` names a description in platform/hw/codecs. On failure Valid() is false and *error says why.
  SoundCard(PDRIVER_INITIALIZE driverEntry, const std::u16string& driverName, std::string* error,
            const std::string& codec = "ref_a_codec_a");
  // Removes the device, then takes the card out.
  ~SoundCard();
  SoundCard(const SoundCard&) = delete;
  SoundCard& operator=(const SoundCard&) = delete;

  bool Valid() const { return node_ != nullptr; }
  DeviceNode& Node() { return *node_; }
  hw::Codec& Codec() { return hardware_->GetCodec(); }
  hw::Machine& Hardware() { return *hardware_; }

 private:
  std::unique_ptr<hw::Machine> hardware_;
  std::unique_ptr<hda::BusDriver> bus_;
  std::unique_ptr<DeviceNode> node_;
};

}  // namespace sim
