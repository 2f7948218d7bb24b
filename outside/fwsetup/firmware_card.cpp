/*
 * Boots a simulated sound card with the driver's entry point and hands it out as a FirmwareCard,
 * or null if it does not start. The caller owns the result, and destroying it removes the device
 * node.
 */
#include "outside/fwsetup/firmware_card.h"

#include "driver/core/driver_entry.h"
#include "platform/portcls/pnp.h"
#include "platform/portcls/sound_card.h"

namespace {

class Card final : public FirmwareCard {
 public:
  Card(std::string* error, const std::string& board) : card_(&DriverEntry, u"RVHDAudio", error, board) {}
  ~Card() override {
    // Runs before card_ is destroyed, and only for a node that booted.
    if (started_) card_.Node().Remove();
  }
  sim::hw::Machine& Hardware() override { return card_.Hardware(); }
  bool Start(std::string* error) {
    if (!card_.Valid()) return false;
    const NTSTATUS status = card_.Node().Boot();
    started_ = NT_SUCCESS(status);
    if (!started_ && error) *error = "the driver did not start";
    return started_;
  }

 private:
  sim::SoundCard card_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<FirmwareCard> FirmwareCard::Boot(std::string* error, const std::string& board) {
  auto card = std::make_unique<Card>(error, board);
  if (!card->Start(error)) return nullptr;
  return card;
}
