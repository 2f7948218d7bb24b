// The firmware program on the booted card: a fresh machine, the card with its factory image, the
// program's folder laid out as the installer does, and an installer process the test runs in.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "contracts/rvvc_interface.h"
#include "outside/fwsetup/firmware_card.h"
#include "outside/fwsetup/firmware_setup.h"
#include "platform/base/wstring.h"
#include "platform/gui/dialog.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/messages.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/window.h"
#include "platform/hw/machine.h"
#include "platform/kernel/hal.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/ini.h"
#include "platform/win32/message_box.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/registry.h"
#include "platform/win32/services.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"

namespace reflasher_test {

// A file that cannot be opened gives an empty vector, not an error; EepromHolds checks for that.
inline std::vector<BYTE> ImageFile(const std::string& name) {
  std::ifstream in(std::string(RV_FWIMAGE_DIR) + "/" + name + ".bin", std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// The name follows kProgramFolder directly, so that constant has to end in a path separator;
// SetConfig relies on the same.
inline std::u16string ImagePathInFolder(const std::string& name) {
  return std::u16string(kProgramFolder) + sim::Utf8ToUtf16(name) + u".bin";
}

// Counts matching lines, not matches: a line that holds the text twice adds one.
inline int CountOf(const std::vector<std::string>& lines, const std::string& text) {
  int count = 0;
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

// googletest builds a new fixture object for each test, so the members carry nothing over. State
// outside the object, such as message box records and system settings, is reset by hand in SetUp
// and TearDown.
class ReflasherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = sim::MachineDirectory::CreateTemporary();
    ASSERT_NE(machine_, nullptr);
    // Comes before the card boots and the installer process starts, so that both find this test's
    // machine.
    sim::SetCurrentMachineDirectory(machine_.get());
    BootCard();
    installer_ = sim::CreateUserProcess("setup");
    scope_ = std::make_unique<sim::ProcessScope>(installer_);
    ASSERT_TRUE(LayOutProgramFolder(BuiltPackageFiles(), kProgramFolder));
    // The baseline for NoHelperLeft: mappings that exist before the program runs are not taken for
    // leftovers.
    ioSpaceMappedAtStart_ = sim::MappedIoSpaceCount();
    for (const char* name : {"card_rev2", "other_device", "bad_magic"})
      ASSERT_TRUE(sim::InstallFile(std::string(RV_FWIMAGE_DIR) + "/" + name + ".bin", ImagePathInFolder(name)));
    // Drops what setting up may have recorded, so that BoxTexts gives the boxes of the test alone.
    sim::ClearMessageBoxes();
    sim::gui::ClearFileDialogs();
  }
  // Undoes SetUp from the inside out: the test thread leaves the installer process before that
  // process ends, and the card goes while its machine directory is still the current one. The
  // current directory is set to null last, before the fixture's destructor frees the object it
  // points to.
  void TearDown() override {
    scope_.reset();
    sim::EndUserProcess(installer_);
    sim::StopAllServices();
    card_.reset();
    sim::SetDeclineElevation(false);
    sim::ResetSystemSettings();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // Takes the card out (power off) and boots it again from what its EEPROM kept.
  void BootCard() {
    // The old card has to be gone before the new one boots; the assignment below alone would
    // destroy it only after Boot had returned.
    card_.reset();
    std::string error;
    card_ = FirmwareCard::Boot(&error);
    ASSERT_NE(card_, nullptr) << error;
  }
  sim::hw::CardEeprom& Eeprom() { return card_->Hardware().Eeprom(); }
  // The EEPROM's first bytes, as many as the image has.
  std::vector<BYTE> EepromPrefix(size_t bytes) {
    std::vector<BYTE> cells = Eeprom().Contents();
    // An image longer than the EEPROM gets zeros at the end here, not a shorter vector.
    cells.resize(bytes);
    return cells;
  }
  bool EepromHolds(const std::string& image) {
    const std::vector<BYTE> bytes = ImageFile(image);
    // Without the test for empty, an image file that could not be read would equal a prefix of no
    // bytes and the check would pass.
    return !bytes.empty() && EepromPrefix(bytes.size()) == bytes;
  }
  int WritesSeen() {
    int writes = 0;
    // The comparison adds 1 for a command with this device byte and 0 for others.
    for (const sim::hw::EepromCommand& command : Eeprom().Commands()) writes += command.device == 0xA0;
    return writes;
  }

  // Runs the program with the arguments and waits for its end; its exit code, or -1 when it did not start
  // or did not end within `limitMs` of machine time.
  long Run(const std::u16string& arguments, DWORD limitMs = 20 * 60 * 1000) {
    // The default limit is 20 * 60 * 1000 = 1,200,000 ms, twenty minutes of machine time.
    HANDLE process = StartReflasher(kProgramFolder, arguments);
    if (!process) return -1;
    const DWORD waited = WaitForSingleObject(process, limitMs);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    // The wait decides, not the code: a process still running also has an exit code to report.
    // After a timeout the handle is closed but the process is not ended.
    return waited == WAIT_OBJECT_0 ? static_cast<long>(code) : -1;
  }

  static bool FileExists(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // The hardware-access driver's service, device and mappings of the controller's registers are gone.
  ::testing::AssertionResult NoHelperLeft() const {
    // Checks the mappings, then the service, then the device, and reports the first that remains.
    if (sim::MappedIoSpaceCount() != ioSpaceMappedAtStart_)
      return ::testing::AssertionFailure() << sim::MappedIoSpaceCount() << " register mappings, "
                                           << ioSpaceMappedAtStart_ << " at the start";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceW(manager, kRvvcServiceName, SERVICE_ALL_ACCESS) : nullptr;
    // Both handles are closed before the result is judged, so a failing check leaves none open;
    // after this `service` serves only as a flag.
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    if (service) return ::testing::AssertionFailure() << "the service is still there";
    // If the open succeeds, the device is still there. The handle is closed again so that the
    // probe itself does not hold the device.
    HANDLE device = CreateFileW(u"\\\\.\\RV_VENDER_TOOL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
      CloseHandle(device);
      return ::testing::AssertionFailure() << "the device still opens";
    }
    return ::testing::AssertionSuccess();
  }
  static void SetDriverKnob(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    // Opens the key or creates it when absent, so knobs can be set one after another in any order.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\RvvcStandIn", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
  }
  // The result is dropped, so clearing when no knob was set does not fail the test.
  static void ClearDriverKnobs() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\RvvcStandIn"); }
  // Replaces one key of the program's configuration.
  static void SetConfig(const char16_t* key, const char16_t* value) {
    // The full path matters: the profile functions look for a bare file name in the Windows
    // folder.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Config", key, value,
                                           (std::u16string(kProgramFolder) + u"Reflasher.ini").c_str()));
  }
  static std::vector<std::u16string> BoxTexts() {
    std::vector<std::u16string> texts;
    for (const sim::MessageBoxRecord& box : sim::MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  // Members are destroyed in reverse order, so the machine directory outlives the card and the
  // process scope even if TearDown did not reset them.
  std::unique_ptr<sim::MachineDirectory> machine_;
  std::unique_ptr<FirmwareCard> card_;
  // Not owned by a smart pointer: TearDown ends it with EndUserProcess.
  PEPROCESS installer_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  size_t ioSpaceMappedAtStart_ = 0;
};

}  // namespace reflasher_test
