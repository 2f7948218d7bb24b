/*
 * Checks the simulated PCI path at three depths: a bare PciBus, the I/O ports that address it, and
 * a whole Machine whose audio controller exposes a register window through BAR 0. Register blocks
 * defined in the tests answer reads with 0x40 plus the offset and record writes, which shows the
 * offset that reached them. The window tests first detach the EEPROM block, attach their own, and
 * detach that before it goes out of scope.
 */
#include <gtest/gtest.h>

#include "platform/hw/codec_ids.h"
#include "platform/hw/io_ports.h"
#include "platform/kernel/hal.h"
#include "platform/kernel/scheduler.h"
#include "platform/testing/fault_capture.h"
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
  // The board constant keeps the vendor in its high word, while the register has the vendor in the
  // low one, so the halves are swapped: 0x12345678 would read as 0x56781234.
  EXPECT_EQ(function->Read32(pci_config::kSubsystemVendorId),
            product_ids::kHeadsetBoard >> 16 | (product_ids::kHeadsetBoard & 0xFFFF) << 16);

  const ULONG ones = 0xFFFFFFFF;
  // Writing ones to a BAR sizes it: the address bits below the window size stay zero, so a window
  // of 0x1000 bytes would read back 0xFFFFF000. The real base is written afterwards, since sizing
  // overwrites it.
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
  // A taken location refuses the second function even though its identity differs.
  EXPECT_EQ(bus.Add(first, {0x1234, 0x0002, 0, 0x050000, 0, 0}), nullptr);
  ASSERT_NE(bus.Add(second, {0x1234, 0x0002, 0, 0x050000, 0, 0}), nullptr);
  EXPECT_EQ(bus.Locations(), (std::vector<PciLocation>{first, second}));

  // Starts at zero so that the ones checked below must come from the call, which fills the buffer
  // although it reports 0 bytes read.
  ULONG value = 0;
  EXPECT_EQ(bus.ReadConfig({0, 4, 0}, 0, &value, 4), 0u);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(bus.ReadConfig(second, 0, &value, 4), 4u);
  EXPECT_EQ(value, 0x00021234u);
}

TEST(Pci, ConfigurationMechanismOneReachesTheBusOnlyThroughAnEnabledAddress) {
  PciBus bus;
  PciFunction* function = bus.Add({2, 31, 7}, {0x1234, 0x5678, 0, 0x040300, 0, 0});
  function->SetMemoryBar(0, 0x1000);
  IoPortSpace ports(&bus);
  // Bit 31 enables, bus 2 starts at bit 16, device 31 at bit 11 and function 7 at bit 8, which
  // makes 0x8002FF00. Bus, device and function are non-zero, so a wrong shift in one of them
  // misses the function.
  const ULONG address = 0x80000000u | 2u << 16 | 31u << 11 | 7u << 8;
  struct Case {
    ULONG latch;
    USHORT port;
    ULONG value;
  } cases[] = {
      {address, kPciConfigDataPort, 0x56781234},
      {address | 0x02, kPciConfigDataPort, 0x56781234},  // the low bits of the register are not decoded
      {address & ~0x80000000u, kPciConfigDataPort, 0xFFFFFFFF},
      {address - (1u << 8), kPciConfigDataPort, 0xFFFFFFFF},  // function 6: nothing there
      {address, 0xCF9, 0xFFFFFFFF},
      {address, 0x80, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    ports.Write32(kPciConfigAddressPort, c.latch);
    EXPECT_EQ(ports.Read32(c.port), c.value) << std::hex << c.latch << " port " << c.port;
  }
  EXPECT_EQ(ports.Read32(kPciConfigAddressPort), address) << "reads back without its reserved bits";

  // Offset 0x10 is BAR 0, set up above with 0x1000 bytes, hence the mask 0xFFFFF000.
  ports.Write32(kPciConfigAddressPort, address | 0x10);
  ports.Write32(kPciConfigDataPort, 0xFFFFFFFF);
  EXPECT_EQ(ports.Read32(kPciConfigDataPort), 0xFFFFF000u) << "a BAR sized through the ports";
  ports.Write32(kPciConfigAddressPort, (address | 0x10) & ~0x80000000u);
  ports.Write32(kPciConfigDataPort, 0);
  // Read from the function itself, because the ports cannot reach it while the enable bit is
  // clear. A write that got through would have left 0 here.
  EXPECT_EQ(function->Read32(pci_config::kBar0), 0xFFFFF000u) << "dropped without the enable bit";
}

TEST(Pci, TheControllersBarWindowServesAttachedRegisterBlocksAndNothingElse) {
  std::string error;
  auto machine = Machine::Create({CodecDescriptionPath("ref_a_codec_a"), {}, {}, {}}, &error);
  ASSERT_TRUE(machine) << error;
  EXPECT_EQ(machine->AudioControllerFunction().Read32(pci_config::kBar0), kControllerBar0Address);
  struct Block : RegisterBlock {
    UCHAR ReadRegister(ULONG offset) override { return static_cast<UCHAR>(0x40 + offset); }
    void WriteRegister(ULONG offset, UCHAR value) override { written.push_back(offset << 8 | value); }
    std::vector<ULONG> written;
  } block, other;
  machine->DetachControllerRegisters(&machine->Eeprom());  // the block in place of the card's EEPROM controller
  ASSERT_TRUE(machine->AttachControllerRegisters(0x3090, 13, &block));
  // The attached block covers 0x3090 to 0x309C, so this range collides in a single byte.
  EXPECT_FALSE(machine->AttachControllerRegisters(0x309C, 4, &other)) << "overlap";
  EXPECT_FALSE(machine->AttachControllerRegisters(kHdaRegisterBytes - 2, 4, &other)) << "past the window";

  const ULONGLONG base = kControllerBar0Address;
  EXPECT_TRUE(machine->IsRegisterRange(base + 0x3090, 13));
  // The range check concerns the window, not the blocks in it: it accepts the whole window though
  // blocks serve only part of it.
  EXPECT_TRUE(machine->IsRegisterRange(base, kHdaRegisterBytes));
  EXPECT_FALSE(machine->IsRegisterRange(base + kHdaRegisterBytes - 1, 2));
  EXPECT_FALSE(machine->IsRegisterRange(base - 1, 1));
  EXPECT_EQ(machine->ReadRegister8(base + 0x3092), 0x42);
  EXPECT_EQ(machine->ReadRegister8(base + 0x308F), 0) << "a byte no block serves";
  // 0x309C is offset 12, the last byte of the block, and is recorded as 12 << 8 | 0xA8. The write
  // to 0x309D falls just outside and leaves no record.
  machine->WriteRegister8(base + 0x309C, 0xA8);
  machine->WriteRegister8(base + 0x309D, 0x01);
  EXPECT_EQ(block.written, std::vector<ULONG>{12u << 8 | 0xA8});
  machine->DetachControllerRegisters(&block);
  EXPECT_EQ(machine->ReadRegister8(base + 0x3092), 0);
}

TEST(Pci, KernelMappingsOfTheWindowReachTheDeviceOnlyThroughTheRegisterAccessors) {
  std::string error;
  auto machine = Machine::Create({CodecDescriptionPath("ref_a_codec_a"), {}, {}, {}}, &error);
  ASSERT_TRUE(machine) << error;
  struct Block : RegisterBlock {
    UCHAR ReadRegister(ULONG offset) override { return static_cast<UCHAR>(0x40 + offset); }
    void WriteRegister(ULONG offset, UCHAR value) override { written.push_back(offset << 8 | value); }
    std::vector<ULONG> written;
  } block;
  machine->DetachControllerRegisters(&machine->Eeprom());  // the block in place of the card's EEPROM controller
  ASSERT_TRUE(machine->AttachControllerRegisters(0x3090, 13, &block));
  sim::SetHardwareBus(machine.get());

  PHYSICAL_ADDRESS physical;
  // Maps from offset 3 of the block rather than its start, so the mapping's own offset has to be
  // added: registers + 1 is offset 4 and registers + 2 is offset 5, which reads 0x45.
  physical.QuadPart = kControllerBar0Address + 0x3093;
  EXPECT_EQ(MmMapIoSpace(physical, kHdaRegisterBytes, MmNonCached), nullptr) << "past the window";
  auto* registers = static_cast<volatile UCHAR*>(MmMapIoSpace(physical, 4, MmNonCached));
  ASSERT_NE(registers, nullptr);
  registers[0] = 0x77;  // a plain store: the device does not see it
  const LONGLONG before = sim::Now();
  WRITE_REGISTER_UCHAR(registers + 1, 0x55);
  EXPECT_EQ(READ_REGISTER_UCHAR(registers + 2), 0x45);
  EXPECT_EQ(sim::Now() - before, sim::Us(2)) << "a microsecond per bus transaction";
  EXPECT_EQ(block.written, std::vector<ULONG>{4u << 8 | 0x55});
  {
    sim::testing::FaultExpectation faults;
    // Two faults are expected: an unmap of 8 bytes where 4 were mapped, and a register read from
    // ordinary memory, which yields 0xFF. The mapping outlives the wrong unmap, so the correct one
    // below still finds it.
    MmUnmapIoSpace(const_cast<UCHAR*>(registers), 8);
    UCHAR plain = 0;
    EXPECT_EQ(READ_REGISTER_UCHAR(&plain), 0xFF);
    EXPECT_EQ(faults.Count("io-space"), 2u);
  }
  MmUnmapIoSpace(const_cast<UCHAR*>(registers), 4);
  EXPECT_EQ(sim::MappedIoSpaceCount(), 0u);
  machine->DetachControllerRegisters(&block);
  machine.reset();
  EXPECT_EQ(sim::CurrentHardwareBus(), nullptr) << "the machine takes itself out";
}

}  // namespace
}  // namespace sim::hw
