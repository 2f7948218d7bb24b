// The firmware program's hardware access, run in a 32-bit process of the simulated PC: the helper
// driver's service, configuration space through the driver's port requests (64-bit Windows) and the port
// instructions (32-bit Windows), the controller scan, the mapped transfer, and the driver's own checks.
#include "reflasher/hardware_access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "contracts/rvvc_interface.h"
#include "platform/hw/codec_ids.h"
#include "platform/hw/machine.h"
#include "platform/kernel/hal.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/testing/fault_capture.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/registry.h"
#include "platform/win32/services.h"
#include "platform/win32/system_info.h"

namespace {

using sim::hw::PciLocation;
using sim::hw::PciPlacement;

// The build defines RV_RVVC_DIR. The folder holds both driver images, and the tests copy them from
// here onto the simulated machine, so a test that deletes or overwrites an image can install it
// again.
const std::string kDriverDir = RV_RVVC_DIR;
constexpr char16_t kServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\RV_VENDER_TOOL";
// SetKnob writes fault switches under this key. The tests set them before OpenHelperDriver, so
// that they are in place when the driver starts.
constexpr char16_t kKnobKey[] = u"SOFTWARE\\RvvcStandIn";
constexpr char16_t kDevicePath[] = u"\\\\.\\RV_VENDER_TOOL";
constexpr char16_t kImage64[] = u"C:\\Program Files\\RVVC64.sys";
constexpr char16_t kImage32[] = u"C:\\Program Files\\RVVC.sys";
// Offset of the EEPROM register block from the controller's BAR 0. The block is 13 bytes long, so
// its registers lie at 0x3090 to 0x309C.
constexpr ULONG kEepromWindow = 0x3090;

// The machine's hardware, with the map ranges the kernel asked about.
class RecordingBus : public sim::HardwareBus {
 public:
  // The machine is borrowed, not owned. It must live as long as this bus is registered, which is
  // why the fixture unhooks and destroys the bus before the machine.
  explicit RecordingBus(sim::hw::Machine* machine) : machine_(machine) {}
  ULONG ReadPort32(USHORT port) override { return machine_->ReadPort32(port); }
  void WritePort32(USHORT port, ULONG value) override { machine_->WritePort32(port, value); }
  // The range is recorded before the machine judges it, so refused ranges appear in the list as
  // well as granted ones.
  bool IsRegisterRange(ULONGLONG physical, ULONGLONG length) override {
    ranges.emplace_back(physical, length);
    return machine_->IsRegisterRange(physical, length);
  }
  UCHAR ReadRegister8(ULONGLONG physical) override { return machine_->ReadRegister8(physical); }
  void WriteRegister8(ULONGLONG physical, UCHAR value) override { machine_->WriteRegister8(physical, value); }

  // Pairs of physical address and length, in the order asked. They pile up over a test, so a test
  // that counts them clears the list just before the step it measures.
  std::vector<std::pair<ULONGLONG, ULONGLONG>> ranges;

 private:
  sim::hw::Machine* machine_;
};

// A register block that answers 0xA0 + its offset and keeps every access.
struct RecordingBlock : sim::hw::RegisterBlock {
  // The offset counts from the start of the attached window, not from BAR 0. Offset 10 answers
  // 0xAA and offset 12 answers 0xAC, so the value alone shows which register was read.
  UCHAR ReadRegister(ULONG offset) override {
    accesses.push_back("r" + std::to_string(offset));
    return static_cast<UCHAR>(0xA0 + offset);
  }
  // A write is only logged. It doesn't change what a later read of the same offset returns.
  void WriteRegister(ULONG offset, UCHAR value) override {
    accesses.push_back("w" + std::to_string(offset) + "=" + std::to_string(value));
  }
  std::vector<std::string> accesses;
};

// Each test runs against a fresh temporary machine with both driver images installed, the default
// card on the bus and a 32-bit administrator process as the current one. The helper functions look
// at the registry, the device and the PCI bus directly, so they can confirm what the code under
// test claims.
class HardwareAccessTest : public ::testing::Test {
 protected:
  // The directory must be current before InstallFile, whose target paths belong to the simulated
  // machine. The hardware must be on the bus before a program starts to use it.
  void SetUp() override {
    directory_ = sim::MachineDirectory::CreateTemporary();
    ASSERT_NE(directory_, nullptr);
    sim::SetCurrentMachineDirectory(directory_.get());
    ASSERT_TRUE(sim::InstallFile(kDriverDir + "/RVVC64.sys", kImage64));
    ASSERT_TRUE(sim::InstallFile(kDriverDir + "/RVVC.sys", kImage32));
    UseHardware({});
    StartProgram();
  }
  // The order matters. The process goes first so that the driver's cleanup can release its
  // mappings, then the services stop, and only then do the two counts show a leak. The bus is
  // unhooked before it is destroyed, and it goes before the machine that it points to.
  void TearDown() override {
    EndProgram();
    sim::StopAllServices();
    EXPECT_EQ(sim::MappedIoSpaceCount(), 0u);
    EXPECT_EQ(sim::MmUserMappingCount(nullptr), 0u);
    sim::SetHardwareBus(nullptr);
    bus_.reset();
    hardware_.reset();
    sim::ResetSystemSettings();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // This may be called again in the middle of a test, even with the driver open. The old bus is
  // unhooked first, so nothing reaches it while its machine is being replaced. References taken
  // from the old machine, such as its ports or its EEPROM, are dead afterwards.
  void UseHardware(const PciPlacement& placement) {
    sim::SetHardwareBus(nullptr);
    std::string error;
    hardware_ = sim::hw::Machine::Create(
        {sim::hw::CodecDescriptionPath("ref_a_codec_a"), {}, {}, {}, placement}, &error);
    ASSERT_NE(hardware_, nullptr) << error;
    bus_ = std::make_unique<RecordingBus>(hardware_.get());
    sim::SetHardwareBus(bus_.get());
  }

  // The firmware program's process: 32-bit, with or without administrator rights.
  void StartProgram(bool administrator = true) {
    // program_ is overwritten without a check, so a test that wants another process calls
    // EndProgram first.
    program_ = sim::CreateUserProcess("RvFlash", true);
    sim::SetProcessAdministrator(program_, administrator);
    scope_ = std::make_unique<sim::ProcessScope>(program_);
  }
  // The scope ends before the process it refers to. Clearing program_ makes a second call do
  // nothing, so TearDown can follow a test that has already ended its program.
  void EndProgram() {
    if (!program_) return;
    scope_.reset();
    sim::EndUserProcess(program_);
    program_ = nullptr;
  }

  // Any failure to open the key counts as absence, not just a missing key.
  static bool ServiceKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // Returns 0xDEAD when the key or the value is missing. None of the expected values equals it, so
  // a missing value fails the comparison instead of passing as 0.
  static DWORD ServiceDword(const char16_t* name) {
    HKEY key = nullptr;
    DWORD value = 0xDEAD, size = sizeof value;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    return value;
  }
  static std::u16string ServiceString(const char16_t* name) {
    HKEY key = nullptr;
    char16_t text[300] = {};
    // One character is held back from the buffer: 600 bytes less 2 gives 598. The zeroed last
    // character thus ends the text even when the stored value has no terminator.
    DWORD size = sizeof text - sizeof(char16_t);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    return text;
  }
  // An old service that an earlier installation left.
  static void PlantService(DWORD start, const std::u16string& imagePath) {
    // The values go straight into the registry and not through the service functions, so the
    // service is registered but was never started.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD type = SERVICE_KERNEL_DRIVER;
    RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), 4);
    RegSetValueExW(key, u"Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&start), 4);
    // A registry string's size is in bytes and includes the terminator. The 17 characters of
    // C:\Old\RVVC64.sys give (17 + 1) * 2 = 36.
    RegSetValueExW(key, u"ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(imagePath.c_str()),
                   static_cast<DWORD>((imagePath.size() + 1) * 2));
    RegCloseKey(key);
  }
  // A value stays until it is overwritten. Passing false stores 0, which is how a loop switches
  // off the fault of an earlier case.
  static void SetKnob(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKnobKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
  }
  // Opens with no sharing and closes at once, so that the probe leaves no handle behind. False
  // means that the open failed for whatever reason, so it is used where the service should be
  // gone.
  static bool DeviceOpens() {
    HANDLE device = CreateFileW(kDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return false;
    CloseHandle(device);
    return true;
  }
  // Reads the simulated bus without the driver and so gives the expected value for comparisons.
  // The mask rounds down to a dword boundary: register 0x3F reads the dword at 0x3C.
  ULONG BusDword(const PciLocation& location, ULONG reg) {
    ULONG value = 0;
    hardware_->Pci().ReadConfig(location, reg & 0xFC, &value, 4);
    return value;
  }

  // Members are destroyed in reverse order, so the process scope goes first and the machine
  // directory last. Keep bus_ below hardware_, because the bus points into the hardware.
  std::unique_ptr<sim::MachineDirectory> directory_;
  std::unique_ptr<sim::hw::Machine> hardware_;
  std::unique_ptr<RecordingBus> bus_;
  PEPROCESS program_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
};

TEST_F(HardwareAccessTest, ConfigurationDwordsReadThroughEitherPathEqualThePciBus) {
  const PciLocation locations[] = {sim::hw::kAudioControllerLocation, {0, 3, 1}, {5, 31, 7}};
  // 0x3F is deliberately unaligned. ReadConfigDword must give the same dword as for 0x3C, because
  // BusDword rounds down in that way.
  const UCHAR registers[] = {0x00, 0x08, 0x10, 0x2C, 0x3F};
  for (bool windows64 : {true, false}) {
    SCOPED_TRACE(windows64 ? "64-bit Windows" : "32-bit Windows");
    // The Windows width is set before the driver opens, since the open picks the image and the way
    // to reach the ports from it.
    sim::SetWindows64Bit(windows64);
    EXPECT_EQ(Is64BitWindows(), windows64 ? TRUE : FALSE);
    ASSERT_TRUE(OpenHelperDriver());
    EXPECT_EQ(HelperDriverPath(), windows64 ? kImage64 : kImage32);
    for (const PciLocation& at : locations)
      for (UCHAR reg : registers)
        EXPECT_EQ(ThePciDevice().ReadConfigDword(at.bus, at.device, at.function, reg), BusDword(at, reg))
            << int(at.bus) << "/" << int(at.device) << "/" << int(at.function) << " register " << int(reg);
    CloseHelperDriver();
    EXPECT_FALSE(ServiceKeyExists());
  }
  // Direct port access went with the driver: the port instructions are privileged again.
  sim::testing::FaultExpectation faults;
  // The loop ended on 32-bit Windows, where the program had used the port instructions itself.
  // After the close, the same instruction must fault once and yield all ones.
  EXPECT_EQ(__indword(0xCFC), 0xFFFFFFFFu);
  EXPECT_EQ(faults.Count("privileged-instruction"), 1u);
}

TEST_F(HardwareAccessTest, TheScanFindsTheFirstHdAudioControllerWithAUsableBar) {
  ASSERT_TRUE(OpenHelperDriver());
  using sim::hw::Bar0Kind;
  // The scan goes by bus, then device, then function, and the first match wins. `at` is compared
  // only when a controller is expected; for the refused BARs, `bar0` must come back as 0.
  struct Case {
    const char* what;
    PciPlacement placement;
    BOOL found;
    PciLocation at;
    ULONG bar0;
  } cases[] = {
      {"the card as built", {}, TRUE, sim::hw::kAudioControllerLocation, sim::hw::kControllerBar0Address},
      {"the last slot of bus 0", {{0, 31, 7}}, TRUE, {0, 31, 7}, sim::hw::kControllerBar0Address},
      {"a lower bus wins", {{2, 0, 0}, Bar0Kind::Memory32, PciLocation{1, 9, 5}}, TRUE, {1, 9, 5},
       sim::hw::kSecondControllerBar0Address},
      {"a lower device wins", {{1, 4, 0}, Bar0Kind::Memory32, PciLocation{1, 3, 7}}, TRUE, {1, 3, 7},
       sim::hw::kSecondControllerBar0Address},
      {"a lower function wins", {{1, 4, 6}, Bar0Kind::Memory32, PciLocation{1, 4, 2}}, TRUE, {1, 4, 2},
       sim::hw::kSecondControllerBar0Address},
      {"another class is passed over", {{0, 3, 0}, Bar0Kind::Memory32, std::nullopt, PciLocation{0, 1, 0}}, TRUE,
       {0, 3, 0}, sim::hw::kControllerBar0Address},
      {"an I/O BAR", {{0, 3, 0}, Bar0Kind::Io}, FALSE, {0, 3, 0}, 0},
      {"a BAR of 0", {{0, 3, 0}, Bar0Kind::Zero}, FALSE, {0, 3, 0}, 0},
      {"a 64-bit BAR above 4 GiB", {{0, 3, 0}, Bar0Kind::Memory64Above4GiB}, FALSE, {0, 3, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the hardware changes between cases. The driver opened at the top stays open and serves
    // every scan.
    UseHardware(c.placement);
    PciDevice& pci = ThePciDevice();
    EXPECT_EQ(pci.FindController(product_ids::kControllerVendorId, product_ids::kControllerDeviceId), c.found);
    // The cases share one PciDevice object, and the successful ones leave an address in it. A
    // failed scan must therefore reset bar0 and not merely leave it alone.
    EXPECT_EQ(pci.bar0, c.bar0);
    if (!c.found) continue;
    EXPECT_EQ(PciLocation({pci.busNumber, pci.deviceNumber, pci.functionNumber}), c.at);
  }
  EXPECT_FALSE(ThePciDevice().FindController(product_ids::kControllerVendorId, 0x0A11)) << "other ids";
  CloseHelperDriver();
}

TEST_F(HardwareAccessTest, TheServiceExistsOnlyWhileTheProgramUsesTheDriver) {
  // The first half checks the service's registration while the driver is in use, the second that
  // closing removes the key, the running service and the device together.
  ASSERT_TRUE(OpenHelperDriver());
  EXPECT_TRUE(HelperDriverReady());
  EXPECT_NE(HelperDriverHandle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ServiceDword(u"Type"), SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(ServiceDword(u"Start"), SERVICE_DEMAND_START);
  EXPECT_EQ(ServiceDword(u"ErrorControl"), SERVICE_ERROR_NORMAL);
  EXPECT_EQ(ServiceString(u"ImagePath"), kImage64);
  EXPECT_EQ(ServiceString(u"DisplayName"), u"RV_VENDER_TOOL");
  EXPECT_EQ(sim::ServiceState(u"RV_VENDER_TOOL"), SERVICE_RUNNING);

  CloseHelperDriver();
  EXPECT_FALSE(HelperDriverReady());
  EXPECT_FALSE(ServiceKeyExists());
  // ServiceState also answers SERVICE_STOPPED for a service whose key is gone, so the key needs
  // its own check.
  EXPECT_EQ(sim::ServiceState(u"RV_VENDER_TOOL"), SERVICE_STOPPED);
  EXPECT_FALSE(DeviceOpens());
}

TEST_F(HardwareAccessTest, AServiceLeftRunningIsUsedAtOnceAndEndedByTheNextRun) {
  for (bool windows64 : {true, false}) {
    SCOPED_TRACE(windows64 ? "64-bit Windows" : "32-bit Windows");
    sim::SetWindows64Bit(windows64);
    const char16_t* image = windows64 ? kImage64 : kImage32;
    ASSERT_TRUE(OpenHelperDriver());
    EndProgram();  // without closing
    EXPECT_EQ(sim::ServiceState(u"RV_VENDER_TOOL"), SERVICE_RUNNING);
    // With the image gone, a successful open in the next run can only come from the service that
    // is still running.
    ASSERT_TRUE(DeleteFileW(image)) << "a new service could not start now";

    // This process also serves the next pass of the loop, which opens the driver without starting
    // a program itself.
    StartProgram();
    EXPECT_TRUE(OpenHelperDriver());
    // On 32-bit Windows the new process asked for port access again.
    EXPECT_EQ(ThePciDevice().ReadConfigDword(0, 3, 0, 0), BusDword(sim::hw::kAudioControllerLocation, 0));
    CloseHelperDriver();
    EXPECT_FALSE(ServiceKeyExists());
    EXPECT_EQ(sim::ServiceState(u"RV_VENDER_TOOL"), SERVICE_STOPPED);
    ASSERT_TRUE(sim::InstallFile(kDriverDir + (windows64 ? "/RVVC64.sys" : "/RVVC.sys"), image));
  }
}

TEST_F(HardwareAccessTest, AnOldDemandStartServiceIsReplacedAndAnyOtherIsLeftAlone) {
  // The start type decides. A demand-start entry counts as the program's own leftover and gets the
  // current image path, although the planted one names another folder.
  PlantService(SERVICE_DEMAND_START, u"C:\\Old\\RVVC64.sys");
  ASSERT_TRUE(OpenHelperDriver());
  EXPECT_EQ(ServiceString(u"ImagePath"), kImage64);
  CloseHelperDriver();
  EXPECT_FALSE(ServiceKeyExists());

  PlantService(SERVICE_AUTO_START, u"C:\\Old\\RVVC64.sys");
  EXPECT_FALSE(OpenHelperDriver());
  // Closing after a refused open must not delete the service either, since this run didn't create
  // it. The checks below confirm that its start type and path are unchanged.
  CloseHelperDriver();
  ASSERT_TRUE(ServiceKeyExists());
  EXPECT_EQ(ServiceDword(u"Start"), SERVICE_AUTO_START);
  EXPECT_EQ(ServiceString(u"ImagePath"), u"C:\\Old\\RVVC64.sys");
}

TEST_F(HardwareAccessTest, FailuresToMakeTheDriverReadyLeaveNoServiceBehind) {
  struct Case {
    const char* what;
    bool administrator;
    bool windows64;
    bool plantUnsigned;
    bool failEnable;
  } cases[] = {
      {"an unsigned driver image", true, true, true, false},
      {"no administrator rights", false, true, false, false},
      {"direct port access refused", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp or the previous case has left a process running. It must end before StartProgram makes
    // one with this case's rights.
    EndProgram();
    sim::SetWindows64Bit(c.windows64);
    if (c.plantUnsigned) {
      // The file is overwritten through the machine's directory, which is where C:\Program Files
      // lies. The few bytes of text carry no signature, so the 64-bit driver can't load.
      std::ofstream(directory_->ProgramsDir() / "RVVC64.sys", std::ios::trunc) << "planted";
    }
    SetKnob(u"FailEnableDirectIo", c.failEnable);
    StartProgram(c.administrator);

    EXPECT_FALSE(OpenHelperDriver());
    EXPECT_FALSE(HelperDriverReady());
    // When direct port access is refused, the service is already running, so OpenHelperDriver
    // itself must undo it. For the other cases the key is checked only after CloseHelperDriver.
    if (c.failEnable) {
      EXPECT_FALSE(ServiceKeyExists()) << "stopped and deleted at once";
      EXPECT_EQ(sim::ServiceState(u"RV_VENDER_TOOL"), SERVICE_STOPPED);
    }
    CloseHelperDriver();
    EXPECT_FALSE(ServiceKeyExists());
    EXPECT_FALSE(DeviceOpens());
    ASSERT_TRUE(sim::InstallFile(kDriverDir + "/RVVC64.sys", kImage64));
  }
}

TEST_F(HardwareAccessTest, AProgramPathTooLongForItsBufferCountsAsUnobtainable) {
  EndProgram();
  // StartProgram uses a fixed short name, so its steps are repeated here with a name of 250
  // characters. The path must then be given up as a whole and left empty, not cut short.
  program_ = sim::CreateUserProcess(std::string(250, 'x').c_str(), true);
  sim::SetProcessAdministrator(program_, true);
  scope_ = std::make_unique<sim::ProcessScope>(program_);
  EXPECT_FALSE(BuildHelperDriverPath());
  EXPECT_TRUE(HelperDriverPath().empty());
  EXPECT_FALSE(OpenHelperDriver());
  CloseHelperDriver();
  EXPECT_FALSE(ServiceKeyExists());
}

TEST_F(HardwareAccessTest, TransfersMapFromTheAlignedAddressAndMoveEachByteInRisingOrder) {
  RecordingBlock eeprom;  // in place of the card's own EEPROM controller
  // The card's own block occupies the same window, so it has to go before the recording one can be
  // attached.
  hardware_->DetachControllerRegisters(&hardware_->Eeprom());
  ASSERT_TRUE(hardware_->AttachControllerRegisters(kEepromWindow, 13, &eeprom));
  ASSERT_TRUE(OpenHelperDriver());
  const ULONG base = sim::hw::kControllerBar0Address;

  BYTE out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Drops ranges asked about earlier, so that the count of one below belongs to the transfer
  // alone.
  bus_->ranges.clear();
  const LONGLONG before = sim::Now();
  // Offset 0x3093 is mapped from 0x3090, 3 bytes lower, so the length becomes 3 + 8 = 11. The
  // eight data bytes then land on register offsets 3 to 10.
  ASSERT_TRUE(MmioTransfer(0x3093, out, base, 8, TRUE));
  EXPECT_GE(sim::Now() - before, sim::Us(8)) << "one bus transaction per byte";
  ASSERT_EQ(bus_->ranges.size(), 1u);
  EXPECT_EQ(bus_->ranges[0], std::make_pair(ULONGLONG{base + 0x3090}, ULONGLONG{11}));
  EXPECT_EQ(eeprom.accesses,
            (std::vector<std::string>{"w3=1", "w4=2", "w5=3", "w6=4", "w7=5", "w8=6", "w9=7", "w10=8"}));
  EXPECT_EQ(sim::MmUserMappingCount(program_), 0u);
  EXPECT_EQ(sim::MappedIoSpaceCount(), 0u);

  eeprom.accesses.clear();
  BYTE in[3] = {};
  // 0x309A is register offset 10, so three bytes end exactly on the block's last register, offset
  // 12.
  ASSERT_TRUE(MmioTransfer(0x309A, in, base, 3, FALSE));
  EXPECT_EQ(eeprom.accesses, (std::vector<std::string>{"r10", "r11", "r12"}));
  EXPECT_EQ(in[0], 0xAA);
  EXPECT_EQ(in[2], 0xAC);

  // Nothing maps outside a register window.
  EXPECT_FALSE(MmioTransfer(0x3093, out, 0x10000000, 8, TRUE));
  CloseHelperDriver();
  // The recording block is a local variable, while the machine lives until TearDown. It must be
  // detached before it goes out of scope.
  hardware_->DetachControllerRegisters(&eeprom);
}

TEST_F(HardwareAccessTest, AFailedMapOrAMappedAddressOfZeroTransfersNothing) {
  RecordingBlock eeprom;  // in place of the card's own EEPROM controller
  hardware_->DetachControllerRegisters(&hardware_->Eeprom());
  ASSERT_TRUE(hardware_->AttachControllerRegisters(kEepromWindow, 13, &eeprom));
  // The knobs count map requests: the first fails and the second returns address 0. Each transfer
  // makes one request without retrying, so the two calls below meet one fault each and the third
  // call succeeds.
  SetKnob(u"FailMapAt", 1);
  SetKnob(u"ZeroMapAt", 2);
  ASSERT_TRUE(OpenHelperDriver());
  BYTE data[4] = {9, 9, 9, 9};
  EXPECT_FALSE(MmioTransfer(kEepromWindow, data, sim::hw::kControllerBar0Address, 4, TRUE));
  EXPECT_FALSE(MmioTransfer(kEepromWindow, data, sim::hw::kControllerBar0Address, 4, TRUE));
  EXPECT_TRUE(eeprom.accesses.empty());
  // Neither failed transfer may leave a mapping behind, including the one whose map request
  // returned an address of 0.
  EXPECT_EQ(sim::MmUserMappingCount(program_), 0u);
  EXPECT_EQ(sim::MappedIoSpaceCount(), 0u);
  EXPECT_TRUE(MmioTransfer(kEepromWindow, data, sim::hw::kControllerBar0Address, 4, TRUE)) << "the third map";
  EXPECT_EQ(eeprom.accesses.size(), 4u);
  CloseHelperDriver();
  hardware_->DetachControllerRegisters(&eeprom);
}

TEST_F(HardwareAccessTest, TheDriverRefusesWrongSizesAndForeignRecordsAndCleansUpAfterAProcess) {
  ASSERT_TRUE(OpenHelperDriver());
  HANDLE device = HelperDriverHandle();
  // Selects bus 0, device 3, function 0 (3 << 11 = 0x1800, with the enable bit 31). The write
  // cases below carry 0x80000000 instead, so a write that slipped through would show in the
  // read-back.
  hardware_->Ports().Write32(0xCF8, 0x80001800);

  BYTE buffer[64] = {};
  RvvcPhysMapRecord map{};
  map.length = 4;
  map.physicalAddress = sim::hw::kControllerBar0Address + kEepromWindow;
  std::memcpy(buffer, &map, sizeof map);
  RvvcPortRecord write{0xCF8, 0x80000000, 4};
  // The sizes the driver accepts are 40 in and 40 out for a map, 40 and 0 for an unmap, 7 and 4
  // for a port read, 7 and 0 for a port write. Port access must also be 4 bytes wide. The cases go
  // wrong in size or in width.
  struct Case {
    ULONG code;
    DWORD in, out;
    RvvcPortRecord port;
  } cases[] = {
      {IOCTL_RVVC_MAP_PHYSICAL, 39, 40},   {IOCTL_RVVC_MAP_PHYSICAL, 40, 39},
      {IOCTL_RVVC_MAP_PHYSICAL, 41, 41},   {IOCTL_RVVC_UNMAP_PHYSICAL, 39, 0},
      {IOCTL_RVVC_UNMAP_PHYSICAL, 40, 40}, {IOCTL_RVVC_ENABLE_DIRECT_IO, 4, 0},
      {IOCTL_RVVC_READ_PORT, 6, 4, {0xCF8, 0, 4}}, {IOCTL_RVVC_READ_PORT, 7, 8, {0xCF8, 0, 4}},
      {IOCTL_RVVC_READ_PORT, 7, 4, {0xCF8, 0, 2}}, {IOCTL_RVVC_WRITE_PORT, 8, 0, write},
      {IOCTL_RVVC_WRITE_PORT, 7, 4, write},        {IOCTL_RVVC_WRITE_PORT, 7, 0, {0xCF8, 0x80000000, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " in " << std::dec << c.in << " out " << c.out);
    // The same buffer serves as input and output, so the record is written afresh for each case. A
    // port record is 7 bytes: port, value and width.
    if (c.code == IOCTL_RVVC_READ_PORT || c.code == IOCTL_RVVC_WRITE_PORT) std::memcpy(buffer, &c.port, 7);
    if (c.code == IOCTL_RVVC_MAP_PHYSICAL) std::memcpy(buffer, &map, sizeof map);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(device, c.code, buffer, c.in, buffer, c.out, &returned, nullptr));
    EXPECT_EQ(sim::MappedIoSpaceCount(), 0u);
    EXPECT_EQ(hardware_->Ports().Read32(0xCF8), 0x80001800u) << "the configuration address stays";
  }
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A mapping of this process, which no other process and no altered record can undo.
  DWORD returned = 0;
  // The record that a map request returns is also the ticket for undoing it, so it is kept
  // unaltered for the later attempts.
  RvvcPhysMapRecord mine = map;
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_RVVC_MAP_PHYSICAL, &mine, 40, &mine, 40, &returned, nullptr));
  EXPECT_NE(mine.mappedAddress, 0u);
  EXPECT_LT(mine.mappedAddress, 0x80000000u) << "below 2 GiB for a 32-bit process";
  RvvcPhysMapRecord altered = mine;
  // Flipping a single bit in a field that the driver filled in is enough for the unmap to be
  // refused.
  altered.driverValue2 ^= 1;
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_RVVC_UNMAP_PHYSICAL, &altered, 40, nullptr, 0, &returned, nullptr));
  PEPROCESS other = sim::CreateUserProcess("other", true);
  // The other process gets administrator rights so that it can open the device. The refusal then
  // rests on who owns the mapping, not on access rights.
  sim::SetProcessAdministrator(other, true);
  {
    sim::ProcessScope scope(other);
    HANDLE foreign = CreateFileW(kDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(foreign, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeviceIoControl(foreign, IOCTL_RVVC_UNMAP_PHYSICAL, &mine, 40, nullptr, 0, &returned, nullptr));
    CloseHandle(foreign);
  }
  sim::EndUserProcess(other);
  EXPECT_EQ(sim::MmUserMappingCount(program_), 1u);
  EXPECT_EQ(sim::MappedIoSpaceCount(), 1u);

  // The process ends with the mapping still there: the driver's cleanup takes it away.
  EndProgram();
  EXPECT_EQ(sim::MmUserMappingCount(nullptr), 0u);
  EXPECT_EQ(sim::MappedIoSpaceCount(), 0u);
}

TEST_F(HardwareAccessTest, OnlyAnAdministratorOpensTheDeviceAndOnlyForTheBlockAndTheConfigurationPorts) {
  ASSERT_TRUE(OpenHelperDriver());
  // No rights are granted to this process, so it is an ordinary user.
  PEPROCESS user = sim::CreateUserProcess("user", true);
  {
    sim::ProcessScope scope(user);
    // The second path names something beneath the device, which must be guarded just like the
    // device itself.
    for (const char16_t* path : {kDevicePath, u"\\\\.\\RV_VENDER_TOOL\\anything"}) {
      SetLastError(0);
      EXPECT_EQ(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr),
                INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
  }
  sim::EndUserProcess(user);

  const ULONGLONG block = sim::hw::kControllerBar0Address + kEepromWindow;
  // A mapping must lie wholly inside the 13 bytes of the block. Byte 12 alone is served; block + 8
  // with length 8 would end at 16 and is refused, as is a range that merely contains the block.
  // For ports, only dword access at exactly 0xCF8 or 0xCFC is served.
  struct Case {
    ULONG code;
    ULONGLONG start, length;
    RvvcPortRecord port;
    bool served;
  } cases[] = {
      {IOCTL_RVVC_MAP_PHYSICAL, block, 13, {}, true},
      {IOCTL_RVVC_MAP_PHYSICAL, block + 12, 1, {}, true},
      {IOCTL_RVVC_MAP_PHYSICAL, block - 4, 8, {}, false},
      {IOCTL_RVVC_MAP_PHYSICAL, block + 8, 8, {}, false},
      {IOCTL_RVVC_MAP_PHYSICAL, block + 13, 1, {}, false},
      {IOCTL_RVVC_MAP_PHYSICAL, sim::hw::kControllerBar0Address, 0x4000, {}, false},
      {IOCTL_RVVC_MAP_PHYSICAL, sim::hw::kSecondControllerBar0Address + kEepromWindow, 13, {}, false},
      {IOCTL_RVVC_READ_PORT, 0, 0, {0xCFC, 0, 4}, true},
      {IOCTL_RVVC_WRITE_PORT, 0, 0, {0xCF8, 0x80000000, 4}, true},
      {IOCTL_RVVC_READ_PORT, 0, 0, {0xCFA, 0, 4}, false},
      {IOCTL_RVVC_READ_PORT, 0, 0, {0x60, 0, 4}, false},
      {IOCTL_RVVC_WRITE_PORT, 0, 0, {0xCF9, 0x06, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << c.start << "+" << c.length << " port " << c.port.port);
    DWORD returned = 0;
    BOOL served;
    if (c.code == IOCTL_RVVC_MAP_PHYSICAL) {
      RvvcPhysMapRecord map{};
      map.length = c.length;
      map.physicalAddress = c.start;
      served = DeviceIoControl(HelperDriverHandle(), c.code, &map, 40, &map, 40, &returned, nullptr);
      // A granted mapping is undone at once, so the count at the end of the loop must be 0 for
      // served and refused cases alike.
      if (served) DeviceIoControl(HelperDriverHandle(), IOCTL_RVVC_UNMAP_PHYSICAL, &map, 40, nullptr, 0, &returned, nullptr);
    } else {
      RvvcPortRecord port = c.port;
      ULONG value = 0;
      const bool read = c.code == IOCTL_RVVC_READ_PORT;
      served = DeviceIoControl(HelperDriverHandle(), c.code, &port, 7, read ? &value : nullptr, read ? 4 : 0,
                               &returned, nullptr);
    }
    EXPECT_EQ(served != FALSE, c.served);
    if (!c.served) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(sim::MappedIoSpaceCount(), 0u);
  }

  // An administrator's handle that was not opened for both reading and writing serves nothing.
  for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
    // Opening with half the access succeeds. The refusal comes later, at the request, so the
    // handle has to be tested with a real port read.
    HANDLE half = CreateFileW(kDevicePath, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(half, INVALID_HANDLE_VALUE);
    RvvcPortRecord read{0xCFC, 0, 4};
    ULONG value = 0;
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(half, IOCTL_RVVC_READ_PORT, &read, 7, &value, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(half);
  }
  CloseHelperDriver();
}

// Through the driver, configuration space is written only for the card's controller; every slot still reads.
TEST_F(HardwareAccessTest, ConfigurationWritesReachOnlyTheCardsController) {
  UseHardware({{0, 3, 0}, sim::hw::Bar0Kind::Memory32, PciLocation{1, 4, 2}});
  ASSERT_TRUE(OpenHelperDriver());
  // Builds a PCI configuration address. Bus 1, device 4, function 2, register 0x3C gives
  // 0x8001223C.
  auto address = [](const PciLocation& at, ULONG reg) {
    return 0x80000000u | ULONG{at.bus} << 16 | ULONG{at.device} << 11 | ULONG{at.function} << 8 | reg;
  };
  // Sends one dword port request. `read` is null for a write, which also makes the output size 0,
  // as the driver requires.
  auto port = [&](ULONG code, USHORT number, ULONG value, ULONG* read) {
    RvvcPortRecord record{number, value, 4};
    DWORD returned = 0;
    return DeviceIoControl(HelperDriverHandle(), code, &record, 7, read, read ? 4 : 0, &returned, nullptr) != FALSE;
  };
  struct Case {
    const char* what;
    PciLocation at;
    bool written;
  } cases[] = {
      {"the card's controller", {0, 3, 0}, true},
      {"a second controller", {1, 4, 2}, false},
      {"an empty slot", {0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ULONG before = BusDword(c.at, 0x3C);
    // Selecting a slot through 0xCF8 is allowed for any location. The driver judges the write to
    // 0xCFC that follows, by the slot selected here.
    ASSERT_TRUE(port(IOCTL_RVVC_WRITE_PORT, 0xCF8, address(c.at, 0x3C), nullptr));
    ULONG read = 0;
    EXPECT_TRUE(port(IOCTL_RVVC_READ_PORT, 0xCFC, 0, &read));
    EXPECT_EQ(read, before);
    // Only the low byte of the dword at 0x3C, the interrupt line, changes to 0x0B. The other three
    // bytes are written back as they were.
    EXPECT_EQ(port(IOCTL_RVVC_WRITE_PORT, 0xCFC, (before & ~0xFFu) | 0x0B, nullptr), c.written);
    if (!c.written) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(BusDword(c.at, 0x3C), c.written ? (before & ~0xFFu) | 0x0B : before);
  }
  EXPECT_EQ(BusDword({0, 1, 0}, 0), 0xFFFFFFFFu) << "an empty slot reads all ones";
  CloseHelperDriver();
}

TEST_F(HardwareAccessTest, DirectPortAccessIsRefusedOnSixtyFourBitWindows) {
  ASSERT_TRUE(OpenHelperDriver());
  DWORD returned = 0;
  // No Windows width is set here, because the simulated machine starts as 64-bit. The sizes are 0
  // and 0, and the error is ERROR_NOT_SUPPORTED, not a parameter error.
  EXPECT_FALSE(DeviceIoControl(HelperDriverHandle(), IOCTL_RVVC_ENABLE_DIRECT_IO, nullptr, 0, nullptr, 0, &returned,
                               nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  sim::testing::FaultExpectation faults;
  // The refused request must have changed nothing: a port instruction in the program still faults.
  __outdword(0xCF8, 0x80000000);
  EXPECT_EQ(faults.Count("privileged-instruction"), 1u);
  CloseHelperDriver();
}

}  // namespace
