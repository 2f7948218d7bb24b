/*
 * Boots the driver's DriverEntry on a simulated card and hands the result out as a
 * BootedSoundCard, so callers need none of the kernel headers included here. Start builds a Card
 * and boots its device node; started_ keeps the outcome, and taking out, power changes and the
 * final removal reach the node only when it is set. SavedSetting takes another path, through the
 * registry key of the node's physical device.
 */
#include "outside/asiohost/sound_card_boot.h"

#include "driver/core/driver_entry.h"
#include "platform/kernel/io.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/rtl_string.h"
#include "platform/portcls/pnp.h"
#include "platform/portcls/sound_card.h"

namespace {

class Card final : public BootedSoundCard {
 public:
  Card(const std::string& codec, std::string* error) : card_(&DriverEntry, u"RVHDAudio", error, codec) {}
  ~Card() override {
    // TakeOut leaves started_ set, so a surprise removal is still followed by the final remove
    // here, the order Plug and Play uses.
    if (started_) card_.Node().Remove();
  }
  sim::hw::Codec& Codec() override { return card_.Codec(); }
  bool TakeOut() override { return started_ && NT_SUCCESS(card_.Node().SurpriseRemove()); }
  bool SetAwake(bool awake) override {
    return started_ && NT_SUCCESS(card_.Node().SetPowerState(awake ? PowerDeviceD0 : PowerDeviceD3));
  }
  std::vector<unsigned char> SavedSetting(const std::u16string& name) override {
    std::vector<unsigned char> value;
    HANDLE driverKey = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(card_.Node().PhysicalDevice(), PLUGPLAY_REGKEY_DRIVER, KEY_READ,
                                            &driverKey)))
      return value;
    UNICODE_STRING subKey, valueName;
    RtlInitUnicodeString(&subKey, u"Settings");
    RtlInitUnicodeString(&valueName, name.c_str());
    OBJECT_ATTRIBUTES attributes;
    // With driverKey as the root, the relative name "Settings" resolves beneath it, so driverKey
    // has to stay open until ZwOpenKey returns.
    InitializeObjectAttributes(&attributes, &subKey, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, driverKey, nullptr);
    HANDLE settings = nullptr;
    if (NT_SUCCESS(ZwOpenKey(&settings, KEY_READ, &attributes))) {
      // The 512 bytes hold the reply's fixed header together with the data.
      std::vector<unsigned char> buffer(512);
      ULONG length = 0;
      if (NT_SUCCESS(ZwQueryValueKey(settings, &valueName, KeyValuePartialInformation, buffer.data(),
                                     ULONG(buffer.size()), &length))) {
        const auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
        // Copies DataLength bytes from Data on; the header and the registry type are left behind.
        value.assign(info->Data, info->Data + info->DataLength);
      }
      ZwClose(settings);
    }
    ZwClose(driverKey);
    return value;
  }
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
  // A card that did not boot is destroyed here with started_ false, so its destructor does not
  // call Remove.
  if (!card->Boot()) return nullptr;
  return card;
}
