// The card's EEPROM and the controller's I2C master, at the register level, on the machine clock.
#include "platform/hw/card_eeprom.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/hw/codec_description.h"
#include "platform/hw/machine.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/atomic_file.h"
#include "platform/machine/machine_directory.h"

namespace {

using namespace sim::hw;
using namespace sim::hw::eeprom_block;
using sim::Ms;
using sim::Now;
using sim::RunFor;
using sim::Us;

// Drives the part only through its register block, so a test sees what a driver would see. It
// holds a plain reference, so the CardEeprom must outlive it. No method but ReadBack moves the
// clock; after the others a test must call RunFor itself.
class EepromBus {
 public:
  explicit EepromBus(CardEeprom& eeprom) : eeprom_(eeprom) {}

  // Writes the whole block, control last, as the firmware program does.
  void Command(BYTE control, BYTE device, ULONG address, std::vector<BYTE> data, BYTE count) {
    // The address goes out high byte first: 0x013C becomes 0x01, 0x3C. Anything above 16 bits is
    // cut off, and registers not set here stay zero.
    BYTE block[kEepromBlockBytes] = {device, BYTE(address >> 8), BYTE(address)};
    // At most eight bytes are copied while the count goes out as given, so a test can send a count
    // that disagrees with its data, such as nine.
    for (size_t i = 0; i < data.size() && i < 8; ++i) block[kData + i] = data[i];
    block[kCount] = count;
    block[kControl] = control;
    // Ascending order puts control last only while kControl is the block's highest offset. The
    // other registers must be filled by then, because the control byte starts the command.
    for (ULONG i = 0; i < kEepromBlockBytes; ++i) eeprom_.WriteRegister(i, block[i]);
  }
  void Write(ULONG address, std::vector<BYTE> data) {
    // The size is taken before the call because argument evaluation order is not fixed, and the
    // move could empty the vector first.
    const BYTE count = BYTE(data.size());
    Command(kStartWrite, kDeviceWrite, address, std::move(data), count);
  }
  void Read(ULONG address, BYTE count) { Command(kStartRead, kDeviceRead, address, {}, count); }
  BYTE Status() { return eeprom_.ReadRegister(kControl); }
  // Copies out the data registers without starting a transfer, so a Read must have finished first.
  std::vector<BYTE> Data(BYTE count) {
    std::vector<BYTE> bytes;
    for (ULONG i = 0; i < count; ++i) bytes.push_back(eeprom_.ReadRegister(kData + i));
    return bytes;
  }
  // A read after the bus is idle and any write cycle is over.
  std::vector<BYTE> ReadBack(ULONG address, BYTE count) {
    // Six milliseconds outlast the default write cycle, during which the part would refuse the
    // read. The later 1 ms covers the transfer of up to eight bytes.
    RunFor(Ms(6));
    Read(address, count);
    RunFor(Ms(1));
    EXPECT_EQ(Status(), 0) << "read at " << address;
    return Data(count);
  }

 private:
  CardEeprom& eeprom_;
};

class CardEepromTest : public ::testing::Test {
 protected:
  // Parts built from these options share one file, so destroying one and building another stands
  // for a reboot.
  EepromOptions Options() const {
    EepromOptions options;
    options.storeFile = machine_->Root() / "hardware" / "eeprom.bin";
    return options;
  }
  std::unique_ptr<sim::MachineDirectory> machine_ = sim::MachineDirectory::CreateTemporary();
};

TEST_F(CardEepromTest, WriteIsBusyThenInItsWriteCycleThenReadsBack) {
  CardEeprom eeprom(Options());
  EepromBus bus(eeprom);
  EXPECT_EQ(eeprom.Size(), 0x8000u);
  // Device byte, two address bytes and eight data bytes make 11. At nine clocks a byte,
  // acknowledge included, that is 99 clocks of 2.5 us, or 247.5 us before start and stop are
  // added.
  bus.Write(0x0100, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(bus.Status(), kStatusBusy);
  RunFor(Us(250));
  EXPECT_EQ(bus.Status(), kStatusBusy);  // 11 bytes on a 400 kHz bus: a little over 0.25 ms
  RunFor(Us(10));
  EXPECT_EQ(bus.Status(), 0);
  // Acknowledge polling: the part refuses its device byte until the write cycle has ended.
  RunFor(Ms(4));
  // This read starts about 4.26 ms after the write command, when the bus is idle but the write
  // cycle still runs.
  bus.Read(0x0100, 8);
  RunFor(Us(100));
  EXPECT_EQ(bus.Status(), kStatusNack);
  bus.Command(kReset, 0, 0, {}, 0);
  EXPECT_EQ(bus.Status(), 0);
  EXPECT_EQ(bus.ReadBack(0x0100, 8), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Neither the refused read nor the good one counts as a write cycle.
  EXPECT_EQ(eeprom.CompletedWriteCycles(), 1u);
}

TEST_F(CardEepromTest, WritesWrapInTheirPageAndAddressesAtThePartsEnd) {
  for (ULONG size : {0x8000u, 0x10000u}) {
    EepromOptions options;
    options.size = size;
    CardEeprom eeprom(options);
    EepromBus bus(eeprom);
    // Pages are 64 bytes, so this one spans 0x0100 to 0x013F. Bytes 1 to 4 fill 0x013C to 0x013F,
    // and 5 and 6 land on 0x0100 and 0x0101 instead of 0x0140.
    bus.Write(0x013C, {1, 2, 3, 4, 5, 6});  // 4 bytes to the page's end, 2 at its start
    // No time has run since the write, so the cells change when the command is given, not when the
    // bus transfer ends.
    const std::vector<BYTE> cells = eeprom.Contents();
    EXPECT_EQ(cells[0x013F], 4);
    EXPECT_EQ(cells[0x0100], 5);
    EXPECT_EQ(cells[0x0101], 6);
    EXPECT_EQ(cells[0x0140], 0xFF);
    RunFor(Ms(6));
    bus.Write(size - 2, {7, 8});
    // A sequential read crosses pages and wraps at the end of the part; an address beyond it wraps too.
    EXPECT_EQ(bus.ReadBack(size - 2, 4), (std::vector<BYTE>{7, 8, 0xFF, 0xFF}));
    // On the 32 KiB part 0x813F wraps to 0x013F, which holds 4, and the next byte comes from the
    // untouched page at 0x0140. On the 64 KiB part 0x813F is an address of its own.
    if (size == 0x8000u) {
      EXPECT_EQ(bus.ReadBack(0x813F, 2), (std::vector<BYTE>{4, 0xFF}));
    }
  }
}

TEST_F(CardEepromTest, RefusedCommandsNackUntilReset) {
  struct Case {
    const char* what;
    BYTE control, device, count;
  } cases[] = {
      {"write with the read device byte", kStartWrite, kDeviceRead, 8},
      {"read with the write device byte", kStartRead, kDeviceWrite, 8},
      {"another device", kStartRead, 0xA4, 1},
      {"no bytes", kStartWrite, kDeviceWrite, 0},
      {"nine bytes", kStartRead, kDeviceRead, 9},
      {"unknown control", 0xA9, kDeviceWrite, 1},
  };
  CardEeprom eeprom({});
  EepromBus bus(eeprom);
  for (const Case& c : cases) {
    // The nines would show up in cell 0 if a refused write got through; the check after the loop
    // looks for them.
    bus.Command(c.control, c.device, 0, {9, 9, 9, 9, 9, 9, 9, 9}, c.count);
    // 50 us is about two bytes' time on the bus, so the refusal must show long before an
    // eight-byte transfer could end.
    RunFor(Us(50));
    EXPECT_EQ(bus.Status(), kStatusNack) << c.what;
    bus.Command(kReset, 0, 0, {}, 0);
    EXPECT_EQ(bus.Status(), 0) << c.what;
  }
  EXPECT_EQ(eeprom.Contents()[0], 0xFF);
  EXPECT_EQ(eeprom.ResetCount(), 6);
  // Refused commands are logged too, even the unknown one, while the six resets are counted apart.
  EXPECT_EQ(eeprom.Commands().size(), 6u);
}

TEST_F(CardEepromTest, NackFaultsOnPages) {
  EepromFaults faults;
  // Each entry holds a start address, an end address and the number of refusals before the fault
  // is used up; -1 does not run out.
  faults.nacks = {{0x08, 0x10, 1}, {0x10, 0x18, 2}, {0x40, 0x10000, -1}};
  CardEeprom eeprom({});
  eeprom.SetFaults(faults);
  EepromBus bus(eeprom);
  auto nacks = [&](ULONG address) {
    RunFor(Ms(6));
    bus.Read(address, 8);
    RunFor(Ms(1));
    // The status is taken before the reset, which clears the NACK for the next call.
    const bool nacked = bus.Status() & kStatusNack;
    bus.Command(kReset, 0, 0, {}, 0);
    return nacked;
  };
  EXPECT_FALSE(nacks(0x00));
  EXPECT_TRUE(nacks(0x08));  // once
  EXPECT_FALSE(nacks(0x08));
  EXPECT_TRUE(nacks(0x10));  // twice
  EXPECT_TRUE(nacks(0x10));
  EXPECT_FALSE(nacks(0x10));
  // The addresses climb in steps of eight from 0x40 to 0x40 + 8 * 19 = 0xD8, all inside the third
  // range.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(nacks(0x40 + 8 * i % 0x100));  // from a page on, for ever
}

TEST_F(CardEepromTest, BusyStuckFlipsWriteProtectionAndLongerWriteCycles) {
  CardEeprom eeprom({});
  EepromBus bus(eeprom);
  // Written before the faults are set, since write protection would keep these bytes out.
  bus.Write(0x20, {0x11, 0x22});
  EepromFaults faults;
  // The mask is XORed into the byte read: 0x22 ^ 0x80 = 0xA2.
  faults.readFlips = {{0x21, 0x80}};
  faults.writeProtected = true;
  eeprom.SetFaults(faults);
  EXPECT_EQ(bus.ReadBack(0x20, 2), (std::vector<BYTE>{0x11, 0xA2}));
  EXPECT_EQ(eeprom.Contents()[0x21], 0x22);  // the flip is on the bus, not in the part
  bus.Write(0x20, {0x33, 0x44});             // acknowledged and kept out
  RunFor(Ms(1));
  EXPECT_EQ(bus.Status(), 0);
  EXPECT_EQ(eeprom.Contents()[0x20], 0x11);

  // Starting from an empty set leaves the flip and the write protection out of the next one.
  faults = {};
  faults.writeCycle = Ms(8);
  eeprom.SetFaults(faults);
  bus.Write(0x28, {1});
  RunFor(Ms(6));
  bus.Read(0x28, 1);
  RunFor(Ms(1));
  EXPECT_EQ(bus.Status(), kStatusNack);  // 6 ms is not enough any more
  bus.Command(kReset, 0, 0, {}, 0);
  // By the next read 6 + 1 + 2 = 9 ms have passed since the write, enough for its short transfer
  // and the 8 ms cycle.
  RunFor(Ms(2));
  bus.Read(0x28, 1);
  RunFor(Ms(1));
  EXPECT_EQ(bus.Status(), 0);

  faults = {};
  faults.busyStuck = true;
  eeprom.SetFaults(faults);
  bus.Read(0x28, 1);
  RunFor(Ms(100));
  EXPECT_EQ(bus.Status() & kStatusBusy, kStatusBusy);
  // A reset clears a NACK, but not a stuck busy bit.
  bus.Command(kReset, 0, 0, {}, 0);
  EXPECT_EQ(bus.Status() & kStatusBusy, kStatusBusy);
}

TEST_F(CardEepromTest, EachPageWriteReachesTheFileAtOnceAndOtherChangesAtStop) {
  const std::filesystem::path file = Options().storeFile;
  // Reads the file itself, so the checks see what is on disk and not what the part holds in
  // memory.
  auto stored = [&] {
    std::vector<std::byte> bytes;
    sim::ReadWholeFile(file, &bytes);
    return bytes;
  };
  {
    CardEeprom eeprom(Options());
    EepromBus bus(eeprom);
    bus.Write(0, {0xAB});
    ASSERT_EQ(stored().size(), 0x8000u);  // a fresh part's file is made whole with the first page
    EXPECT_EQ(stored()[0], std::byte{0xAB});
    RunFor(Ms(6));
    bus.Write(0x7FC0, {0xCD, 0xEF});  // the last page, in place
    EXPECT_EQ(stored()[0x7FC0], std::byte{0xCD});
    EXPECT_EQ(stored()[0x7FC1], std::byte{0xEF});
    EXPECT_EQ(stored()[0], std::byte{0xAB});
    std::vector<BYTE> prepared = eeprom.Contents();
    prepared[0x100] = 0x42;
    eeprom.SetContents(prepared);  // past the bus: kept until the stop...
    RunFor(Ms(6));
    bus.Write(0x200, {0x77});  // ...unless a page write comes first, which writes the whole part
    EXPECT_EQ(stored()[0x100], std::byte{0x42});
    EXPECT_EQ(stored()[0x200], std::byte{0x77});
    prepared[0x300] = 0x24;
    eeprom.SetContents(prepared);
    // No page write has followed the second SetContents, so the file still has the old byte until
    // the part is destroyed at the end of this scope.
    EXPECT_EQ(stored()[0x300], std::byte{0xFF});
  }
  EXPECT_EQ(stored()[0x300], std::byte{0x24});  // saved when the machine stopped
  CardEeprom again(Options());
  EXPECT_EQ(again.Contents()[0x7FC1], 0xEF);
}

// A page the file cannot take is refused as the part refuses a write: NACK, the cells keep their bytes, and
// the machine has the file's failure to report; the next write that reaches the file goes through.
TEST_F(CardEepromTest, AWriteTheFileCannotTakeIsRefused) {
  const std::filesystem::path file = Options().storeFile;
  struct Case {
    const char* what;
    bool fileFirst;  // the part has its file before it is blocked
    void (*block)(const std::filesystem::path&);
    void (*unblock)(const std::filesystem::path&);
  } cases[] = {
      {"a folder in the file's place", false, [](const std::filesystem::path& f) { std::filesystem::create_directories(f); },
       [](const std::filesystem::path& f) { std::filesystem::remove(f); }},
      {"a read-only file", true,
       [](const std::filesystem::path& f) {
         std::filesystem::permissions(f, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
       },
       [](const std::filesystem::path& f) {
         std::filesystem::permissions(f, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
       }},
  };
  // The test looks for the failure in machine_, so machine_ has to be the current directory while
  // the parts run.
  sim::SetCurrentMachineDirectory(machine_.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fileFirst && geteuid() == 0) continue;  // root writes a read-only file anyway
    // Each case starts from an empty folder, so neither a file nor a blocking folder is left over
    // from the case before.
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    if (c.fileFirst) CardEeprom made(Options());  // makes the file at its stop
    c.block(file);
    {
      // The part is built while its file is already blocked, so construction must get through that
      // and only the page write is refused.
      CardEeprom eeprom(Options());
      EepromBus bus(eeprom);
      const BYTE before = eeprom.Contents()[0x40];
      bus.Write(0x40, {1, 2, 3});
      RunFor(Us(300));
      EXPECT_EQ(bus.Status(), kStatusNack);
      EXPECT_EQ(eeprom.Contents()[0x40], before);
      EXPECT_TRUE(eeprom.Commands().back().nacked);
      EXPECT_EQ(eeprom.CompletedWriteCycles(), 0u);
      const auto failure = machine_->WriteFailure();
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->file, file);
      bus.Command(kReset, 0, 0, {}, 0);
      c.unblock(file);
      // No write cycle has to be waited out here, because the refused write did not start one.
      bus.Write(0x40, {1, 2, 3});
      RunFor(Us(300));
      EXPECT_EQ(bus.Status(), 0);
      EXPECT_EQ(bus.ReadBack(0x40, 3), (std::vector<BYTE>{1, 2, 3}));
    }
    // The write that got through has cleared the earlier report. The reason is streamed only when
    // the check fails, so an empty optional is not dereferenced.
    EXPECT_FALSE(machine_->WriteFailure().has_value()) << machine_->WriteFailure()->reason;
  }
  sim::SetCurrentMachineDirectory(nullptr);
}

TEST_F(CardEepromTest, APowerCutKeepsCompletedCyclesUntilTheNextBoot) {
  EepromOptions options = Options();
  {
    CardEeprom eeprom(options);
    EepromFaults faults;
    faults.powerCutAfter = 2;
    eeprom.SetFaults(faults);
    EepromBus bus(eeprom);
    // The pages here are eight-byte steps: 0x10 to 0x13 go to addresses 0, 8, 16 and 24. The cut
    // comes after the second cycle, so the last two writes leave nothing.
    for (BYTE page = 0; page < 4; ++page) {
      bus.Write(page * 8u, {BYTE(0x10 + page)});
      RunFor(Ms(6));
    }
    EXPECT_TRUE(eeprom.PoweredOff());
    EXPECT_EQ(eeprom.CompletedWriteCycles(), 2u);
    // With the power off, status and data registers alike read 0xFF.
    EXPECT_EQ(bus.Status(), 0xFF);
    bus.Read(0, 1);
    EXPECT_EQ(bus.Data(1), (std::vector<BYTE>{0xFF}));
  }
  CardEeprom next(options);
  const std::vector<BYTE> cells = next.Contents();
  EXPECT_EQ(cells[0], 0x10);
  EXPECT_EQ(cells[8], 0x11);
  EXPECT_EQ(cells[16], 0xFF);
  EXPECT_EQ(cells[24], 0xFF);
  EXPECT_FALSE(next.PoweredOff());
}

TEST_F(CardEepromTest, AFreshMachineHoldsTheFactoryImageAndLaterBootsWhatWasWritten) {
  // Both machines below find their EEPROM file through this directory, which is how the second one
  // sees the first one's write.
  sim::SetCurrentMachineDirectory(machine_.get());
  std::string error;
  std::vector<BYTE> factory;
  {
    std::ifstream in(FactoryFirmwareImagePath(), std::ios::binary);
    factory.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A missing image would leave the vector empty, and comparing an empty range would pass without
  // testing anything.
  ASSERT_GT(factory.size(), 24u);
  {
    auto hardware = Machine::Create({CodecDescriptionPath("ref_a_codec_a"), {}, {}, {}}, &error);
    ASSERT_NE(hardware, nullptr) << error;
    const std::vector<BYTE> cells = hardware->Eeprom().Contents();
    EXPECT_TRUE(std::equal(factory.begin(), factory.end(), cells.begin()));
    EXPECT_EQ(cells[factory.size()], 0xFF);
    EepromBus(hardware->Eeprom()).Write(0, {0x00});
  }
  auto hardware = Machine::Create({CodecDescriptionPath("ref_a_codec_a"), {}, {}, {}}, &error);
  ASSERT_NE(hardware, nullptr) << error;
  EXPECT_EQ(hardware->Eeprom().Contents()[0], 0x00);
  EXPECT_EQ(hardware->Eeprom().Contents()[1], factory[1]);
  // The machine goes first, because its EEPROM may still save to the directory when it stops.
  hardware.reset();
  sim::SetCurrentMachineDirectory(nullptr);
}

}  // namespace
