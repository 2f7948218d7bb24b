#include <gtest/gtest.h>

#include "platform/hw/codec_ids.h"
#include "platform/hw/machine.h"

namespace sim::hw {
namespace {

TEST(Pci, TheCardsControllerFunctionHasItsIdentityAndAMemoryBar) {
  std::string error;
  auto machine = Machine::Create({CodecDescriptionPath("headset_codec_c"), {}, {}, {}}, &error);
  ASSERT_TRUE(machine) << error;
  PciBus& bus = machine->Pci();
  PciFunction* function = bus.Find(kAudioControllerLocation);
  ASSERT_EQ(function, &machine->AudioControllerFunction());

  EXPECT_EQ(function->Read16(pci_config::kVendorId), product_ids::kControllerVendorId);
  EXPECT_EQ(function->Read16(pci_config::kDeviceId), product_ids::kControllerDeviceId);
  EXPECT_EQ(function->Read32(pci_config::kRevision), kHdaClassCode << 8 | product_ids::kControllerRevision);
  EXPECT_EQ(function->Read32(pci_config::kSubsystemVendorId),
            product_ids::kHeadsetBoard >> 16 | (product_ids::kHeadsetBoard & 0xFFFF) << 16);

  const ULONG ones = 0xFFFFFFFF;
  bus.WriteConfig(kAudioControllerLocation, pci_config::kBar0, &ones, 4);
  EXPECT_EQ(function->Read32(pci_config::kBar0), ~(kHdaRegisterBytes - 1)) << "sizing";
  const ULONG base = 0xFEB04000;
  bus.WriteConfig(kAudioControllerLocation, pci_config::kBar0, &base, 4);
  EXPECT_EQ(function->Read32(pci_config::kBar0), base);
  bus.WriteConfig(kAudioControllerLocation, pci_config::kVendorId, &ones, 4);
  EXPECT_EQ(function->Read16(pci_config::kVendorId), product_ids::kControllerVendorId) << "read-only";
}

TEST(Pci, LocationsHoldOneFunctionEachAndAbsentOnesReadAllOnes) {
  PciBus bus;
  const PciLocation first{0, 3, 0}, second{0, 3, 1};
  ASSERT_NE(bus.Add(first, {0x1234, 0x0001, 0, 0x040300, 0, 0}), nullptr);
  EXPECT_EQ(bus.Add(first, {0x1234, 0x0002, 0, 0x050000, 0, 0}), nullptr);
  ASSERT_NE(bus.Add(second, {0x1234, 0x0002, 0, 0x050000, 0, 0}), nullptr);
  EXPECT_EQ(bus.Locations(), (std::vector<PciLocation>{first, second}));

  ULONG value = 0;
  EXPECT_EQ(bus.ReadConfig({0, 4, 0}, 0, &value, 4), 0u);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(bus.ReadConfig(second, 0, &value, 4), 4u);
  EXPECT_EQ(value, 0x00021234u);
}

}  // namespace
}  // namespace sim::hw
