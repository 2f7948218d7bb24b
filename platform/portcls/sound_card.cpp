/*
 * Builds the hardware, puts the bus driver on its controller and plugs a device node on top; each
 * layer uses the one below it, so the destructor takes them down in reverse order.
 */
#include "platform/portcls/sound_card.h"

namespace sim {

SoundCard::SoundCard(PDRIVER_INITIALIZE driverEntry, const std::u16string& driverName, std::string* error,
                     const std::string& codec) {
  hardware_ = hw::Machine::Create({hw::CodecDescriptionPath(codec), {}, {}, {}}, error);
  // node_ stays null on this path, which is what makes Valid() false.
  if (!hardware_) return;
  SetHardwareBus(hardware_.get());
  bus_ = std::make_unique<hda::BusDriver>(hardware_->Controller());
  const auto& description = hardware_->GetCodec().Description();
  auto hardwareIds = HdAudioHardwareIds(description.vendorId, description.subsystemId, 0x1001);
  DeviceNodeOptions options;
  options.device =
      HdAudioFunctionDevice(*bus_, description.address, hardwareIds.front() + u"\\4&1&0&0001", hardwareIds);
  options.driverName = driverName;
  options.driverEntry = driverEntry;
  node_ = std::make_unique<DeviceNode>(std::move(options));
}

SoundCard::~SoundCard() {
  node_.reset();
  bus_.reset();
  hardware_.reset();  // the machine's bus goes with it
}

}  // namespace sim
