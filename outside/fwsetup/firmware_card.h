// The sound card as the firmware program meets it: booted with the adapter driver on the codec the
// program's configuration names, its EEPROM kept in the machine directory, and its hardware on the
// machine's bus.
#pragma once

#include <memory>
#include <string>

namespace sim::hw {
class Machine;
}

class FirmwareCard {
 public:
  // The board the program's configuration is made for.
  static constexpr char kBoard[] = "partner_codec_b";
  // Null with the reason in *error when the driver did not start; `board` names a codec description.
  static std::unique_ptr<FirmwareCard> Boot(std::string* error, const std::string& board = kBoard);
  virtual ~FirmwareCard() = default;  // removes the device and takes the card out (a power-off)
  virtual sim::hw::Machine& Hardware() = 0;
};
