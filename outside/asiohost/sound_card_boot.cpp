#include "outside/asiohost/sound_card_boot.h"

#include "driver/core/driver_entry.h"
#include "platform/portcls/pnp.h"
#include "platform/portcls/sound_card.h"

namespace {

class Card final : public BootedSoundCard {
 public:
  Card(const std::string& codec, std::string* error) : card_(&DriverEntry, u"RVHDAudio", error, codec) {}
  ~Card() override {
    if (started_) card_.Node().Remove();
  }
  sim::hw::Codec& Codec() override { return card_.Codec(); }
  bool Boot() {
    started_ = card_.Valid() && NT_SUCCESS(card_.Node().Boot());
    return started_;
  }

 private:
  sim::SoundCard card_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<BootedSoundCard> BootedSoundCard::Start(const std::string& codec, std::string* error) {
  auto card = std::make_unique<Card>(codec, error);
  if (!card->Boot()) return nullptr;
  return card;
}
