// EEPROM transfers and the card's image through the hardware-access driver, in a 32-bit process on the
// simulated card: the commands as the card's EEPROM controller saw them, on the machine clock.
#include "reflasher/eeprom_transfer.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hw/codec_ids.h"
#include "platform/hw/machine.h"
#include "platform/kernel/hal.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/mfc/afxcmn.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/services.h"
#include "platform/win32/system_info.h"
#include "reflasher/firmware_image.h"
#include "reflasher/hardware_access.h"

// From platform/win32/process_images.h, whose show-command constants the window layer defines again.
namespace sim {
bool InstallFile(const std::filesystem::path& hostFile, std::u16string_view windowsPath);
}  // namespace sim

namespace {

// Filled by LogMessage below and emptied in SetUp, so a test sees the lines of its own transfers.
std::vector<std::string> g_log;

}  // namespace

// The program's log, as the transfer writes to it.
void LogMessage(int show, const char* format, ...) {
  // The show argument is ignored, and vsnprintf cuts a message at 259 characters plus the
  // terminator.
  char text[260];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  g_log.push_back(text);
}

namespace {

using sim::hw::CardEeprom;
using sim::hw::EepromCommand;
using sim::hw::EepromFaults;

// A file that cannot be opened gives an empty vector and no test failure of its own.
std::vector<BYTE> ImageFile(const std::string& name) {
  std::ifstream in(std::string(RV_FWIMAGE_DIR) + "/" + name + ".bin", std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Matches whole lines, so the expected text has to include the trailing newline.
int CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// A progress bar that notes, at each position it takes, how far the EEPROM has got.
class WatchedBar : public CProgressCtrl {
 public:
  explicit WatchedBar(CardEeprom* eeprom) : eeprom_(eeprom) {}
  std::vector<std::pair<int, int>> positions;  // position, bytes the controller had seen by then

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // The note is taken before the base class moves the bar. It uses the last command alone, so it
    // equals the bytes reached as long as addresses rise without repeats.
    if (message == PBM_SETPOS) {
      const std::vector<EepromCommand> commands = eeprom_->Commands();
      positions.emplace_back(static_cast<int>(wParam),
                             commands.empty() ? 0 : commands.back().address + commands.back().count);
    }
    return CProgressCtrl::WindowProc(message, wParam, lParam);
  }

 private:
  // Not owned: the EEPROM belongs to the machine, so the bar must not outlive the machine it was
  // made for.
  CardEeprom* eeprom_;
};

// Runs each test on a fresh temporary machine directory with the driver file installed, inside a
// 32-bit administrator process. SetUp leaves the driver closed, so a test can set driver knobs or
// boot another EEPROM size first and then call OpenCard.
class EepromTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    directory_ = sim::MachineDirectory::CreateTemporary();
    ASSERT_NE(directory_, nullptr);
    sim::SetCurrentMachineDirectory(directory_.get());
    ASSERT_TRUE(sim::InstallFile(std::string(RV_RVVC_DIR) + "/RVVC64.sys", u"C:\\Program Files\\RVVC64.sys"));
    Boot();
    program_ = sim::CreateUserProcess("RvFlash", true);
    sim::SetProcessAdministrator(program_, true);
    scope_ = std::make_unique<sim::ProcessScope>(program_);
  }
  void TearDown() override {
    // The driver is closed while the process scope that opened it still stands; the machine is
    // destroyed after the services have stopped and the bus no longer points at it.
    CloseHelperDriver();
    scope_.reset();
    sim::EndUserProcess(program_);
    sim::StopAllServices();
    sim::SetHardwareBus(nullptr);
    hardware_.reset();
    sim::ResetSystemSettings();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // Starts the card's hardware from the machine directory (again).
  void Boot(ULONG eepromBytes = 0x8000) {
    // The bus lets go of the old machine before that machine is destroyed, and the old one is gone
    // before its successor is created on the same directory. Pointers or references taken from
    // Eeprom() before this call dangle afterwards.
    sim::SetHardwareBus(nullptr);
    hardware_.reset();
    std::string error;
    sim::hw::MachineOptions options{sim::hw::CodecDescriptionPath("ref_a_codec_a"), {}, {}, {}};
    options.eeprom.size = eepromBytes;
    hardware_ = sim::hw::Machine::Create(options, &error);
    ASSERT_NE(hardware_, nullptr) << error;
    sim::SetHardwareBus(hardware_.get());
  }
  void OpenCard() {
    // A failed ASSERT here leaves this helper but not the calling test. The command list is
    // cleared last, so the counts in the tests start with their own transfers.
    ASSERT_TRUE(OpenHelperDriver());
    ASSERT_TRUE(ThePciDevice().FindController(product_ids::kControllerVendorId, product_ids::kControllerDeviceId));
    Eeprom().ClearCommands();
  }
  static void SetDriverKnob(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    // The tests set a knob before OpenCard, so the value is in the registry by the time the driver
    // is opened.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\RvvcStandIn", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
  }
  CardEeprom& Eeprom() { return hardware_->Eeprom(); }
  std::vector<EepromCommand> Started() { return Eeprom().Commands(); }

  std::unique_ptr<sim::MachineDirectory> directory_;
  std::unique_ptr<sim::hw::Machine> hardware_;
  PEPROCESS program_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  FWOperator op_;
};

TEST_F(EepromTransferTest, PagesOfEightFromAddressZero) {
  OpenCard();
  const std::vector<BYTE> factory = ImageFile("card_rev2");
  BYTE header[24] = {};
  // The second argument picks the direction: 0 reads the card into the buffer, 1 writes the buffer
  // to the card. 24 bytes make three pages of 8.
  EXPECT_EQ(op_.TransferEeprom(nullptr, 0, 24, header), 1);
  std::vector<EepromCommand> commands = Started();
  ASSERT_EQ(commands.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(commands[i].address, 8 * i);
    EXPECT_EQ(commands[i].count, 8);
    EXPECT_EQ(commands[i].device, 0xA1);
    EXPECT_EQ(commands[i].control, 0xAA);
  }
  EXPECT_TRUE(std::equal(header, header + 24, factory.begin()));

  Eeprom().ClearCommands();
  // 13 bytes split into a page of 8 and a short one of 5, which shows that the last command
  // carries the remaining count and is not padded.
  BYTE bytes[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  EXPECT_EQ(op_.TransferEeprom(nullptr, 1, 13, bytes), 1);
  commands = Started();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].address, 0);
  EXPECT_EQ(commands[0].data, std::vector<BYTE>(bytes, bytes + 8));
  EXPECT_EQ(commands[1].address, 8);
  EXPECT_EQ(commands[1].data, std::vector<BYTE>(bytes + 8, bytes + 13));
  EXPECT_EQ(commands[1].device, 0xA0);
  EXPECT_EQ(commands[1].control, 0xA8);
  EXPECT_GE(commands[1].at - commands[0].at, sim::Ms(6)) << "1 ms, the poll, then 5 ms";
  // Machine time moves on before the cells are read, so the last page's write has time to finish.
  sim::RunFor(sim::Ms(10));
  const std::vector<BYTE> cells = Eeprom().Contents();
  EXPECT_TRUE(std::equal(bytes, bytes + 13, cells.begin()));
  // The cell just after the short page must keep its factory value.
  EXPECT_EQ(cells[13], factory[13]);

  Eeprom().ClearCommands();
  // A zero length and a null buffer are both refused with 0 before a command starts and without a
  // log line.
  EXPECT_EQ(op_.TransferEeprom(nullptr, 1, 0, bytes), 0);
  EXPECT_EQ(op_.TransferEeprom(nullptr, 0, 8, nullptr), 0);
  EXPECT_TRUE(Started().empty());
  EXPECT_TRUE(g_log.empty());
}

TEST_F(EepromTransferTest, ProgressStepsEveryHundredBytes) {
  OpenCard();
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, AfxRegisterWndClass(0), u"host", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr));
  WatchedBar bar(&Eeprom());
  ASSERT_TRUE(bar.Create(WS_VISIBLE, CRect(10, 10, 210, 30), &host, 1014));
  // 250 bytes give a range of 0 to 3. The bar moves at the first page end at or past each hundred:
  // 13 pages reach 104, 25 pages reach 200. The final page holds 2 bytes.
  std::vector<BYTE> bytes(250, 0x5A);
  EXPECT_EQ(op_.TransferEeprom(&bar, 0, 250, bytes.data()), 1);
  int low = -1, high = -1;
  bar.GetRange(low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 3);
  EXPECT_EQ(bar.positions, (std::vector<std::pair<int, int>>{{0, 0}, {2, 104}, {3, 200}}));
  EXPECT_EQ(bar.GetPos(), 3);
  bar.DestroyWindow();
  host.DestroyWindow();
}

TEST_F(EepromTransferTest, ANackResetsAndRepeatsThePage) {
  OpenCard();
  EepromFaults faults;
  // A fault entry is a first address, an end address and a number of NACKs, so here the page at 8
  // is refused once. The four starts are then 0, 8, 8 and 16.
  faults.nacks = {{8, 16, 1}};
  Eeprom().SetFaults(faults);
  std::vector<BYTE> bytes(24);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(0x30 + i);
  EXPECT_EQ(op_.TransferEeprom(nullptr, 1, 24, bytes.data()), 1);
  const std::vector<EepromCommand> commands = Started();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_TRUE(commands[1].nacked);
  EXPECT_EQ(commands[2].address, 8);
  // The repeat starts at least 5 ms after the refused command, and the controller is reset once in
  // between.
  EXPECT_GE(commands[2].at - commands[1].at, sim::Ms(5));
  EXPECT_EQ(g_log, (std::vector<std::string>{"NACK error\n"}));
  EXPECT_EQ(Eeprom().ResetCount(), 1);
  sim::RunFor(sim::Ms(10));
  const std::vector<BYTE> cells = Eeprom().Contents();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), cells.begin()));
}

// The budget runs over the whole transfer: eleven NACKs repeat their page, the twelfth page that NACKs
// counts as done, and the transfer then answers 0.
TEST_F(EepromTransferTest, TheTwelfthNackGivesThePageUpAndTheTransferFails) {
  OpenCard();
  EepromFaults faults;
  // Twelve refusals at address 0 and one clean start at address 8 make 13 commands. The transfer
  // goes on after the page it gave up, yet the final answer stays 0.
  faults.nacks = {{0, 8, 12}};
  Eeprom().SetFaults(faults);
  std::vector<BYTE> bytes(16, 0x77);
  EXPECT_EQ(op_.TransferEeprom(nullptr, 1, 16, bytes.data()), 0);
  const std::vector<EepromCommand> commands = Started();
  ASSERT_EQ(commands.size(), 13u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(commands[i].address, 0) << i;
  EXPECT_EQ(commands[12].address, 8);
  EXPECT_EQ(CountOf(g_log, "NACK error\n"), 12);

  // Eleven NACKs in one transfer are all repeated, and it succeeds.
  Eeprom().ClearCommands();
  // 6 + 5 = 11 refusals across two pages stay within the budget; with the two good starts that
  // makes 13 commands again, this time with answer 1.
  faults.nacks = {{0, 8, 6}, {8, 16, 5}};
  Eeprom().SetFaults(faults);
  EXPECT_EQ(op_.TransferEeprom(nullptr, 1, 16, bytes.data()), 1);
  EXPECT_EQ(Started().size(), 13u);
}

// Each page whose status stays busy ends at the poll's limit, is handled as a NACK, and the read answers 0.
// Eleven quick NACKs use up the first page's repeats, so the three pages each meet the limit once.
TEST_F(EepromTransferTest, AStuckBusyBitEndsEachPollAtItsLimit) {
  OpenCard();
  EepromFaults faults;
  faults.nacks = {{0, 8, 11}};
  faults.busyStuck = true;
  Eeprom().SetFaults(faults);
  BYTE header[24];
  const LONGLONG start = sim::Now();
  EXPECT_EQ(op_.TransferEeprom(nullptr, 0, 24, header), 0);
  const LONGLONG took = sim::Now() - start;
  const std::vector<EepromCommand> commands = Started();
  // Eleven refused starts, a twelfth for the same page that meets the stuck bit, then one each for
  // pages 8 and 16 make 14. With the repeats used up, a page that times out is not started again.
  ASSERT_EQ(commands.size(), 14u);
  // The chip did accept this command; it is the poll's limit that logs it as a NACK, which is why
  // the log has 14 lines for 11 real refusals.
  EXPECT_FALSE(commands[11].nacked);
  EXPECT_EQ(commands[12].address, 8);
  EXPECT_EQ(commands[13].address, 16);
  EXPECT_EQ(CountOf(g_log, "NACK error\n"), 14);
  // 14 pages of 1 + 2 + 1 ms, three of them with a 50 ms poll.
  EXPECT_GE(took, 3 * sim::Ms(50) + 14 * sim::Ms(4));
  // The lower bound is 150 + 56 = 206 ms; the upper one, 156 + 70 = 226 ms, leaves 2 ms per long
  // poll and 1 ms per page for overrun.
  EXPECT_LE(took, 3 * sim::Ms(52) + 14 * sim::Ms(5));
}

TEST_F(EepromTransferTest, AFailedMapFailsTheWrite) {
  // Set before the card is opened. The knob makes one mapping fail during the first 32-byte write,
  // and the identical second write then goes through.
  SetDriverKnob(u"FailMapAt", 5);
  OpenCard();
  std::vector<BYTE> bytes(32, 0x42);
  EXPECT_EQ(op_.TransferEeprom(nullptr, 1, 32, bytes.data()), 0);
  EXPECT_EQ(op_.TransferEeprom(nullptr, 1, 32, bytes.data()), 1) << "the next one maps again";
}

TEST_F(EepromTransferTest, A32KiBWriteTakesItsMachineTime) {
  OpenCard();
  std::vector<BYTE> bytes(0x8000);
  // Multiplying by 7 runs through all 256 byte values before repeating, so a page written to a
  // wrong place within a 256-byte block shows in the final comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(i * 7 + 3);
  const LONGLONG start = sim::Now();
  EXPECT_EQ(op_.TransferEeprom(nullptr, 1, 0x8000, bytes.data()), 1);
  const LONGLONG took = sim::Now() - start;
  // 0x8000 / 8 = 4096 pages, so the bounds of 24600 and 25500 ms stand for roughly 6.0 to 6.2 ms a
  // page.
  EXPECT_GE(took, sim::Ms(24600));
  EXPECT_LE(took, sim::Ms(25500));
  EXPECT_EQ(Eeprom().Contents(), bytes);
}

TEST_F(EepromTransferTest, TheCardsImageReadsBackAndAnErasedOneAsksForTheUpdate) {
  OpenCard();
  FirmwareImageHeader header{};
  FirmwareImage image;
  ASSERT_EQ(op_.ReadImageFromEeprom(&header, &image, nullptr), 1);
  // The unary plus hands the assertion a promoted copy of the field instead of a reference to it.
  EXPECT_EQ(+header.revisionId, 2);
  EXPECT_EQ(+header.deviceId, product_ids::kControllerDeviceId);
  EXPECT_EQ(image.count, 8192);
  EXPECT_EQ(std::vector<BYTE>(image.buffer.get(), image.buffer.get() + image.count), ImageFile("card_rev2"));

  FirmwareImageHeader file{};
  file.deviceId = product_ids::kControllerDeviceId;
  file.vendorId = product_ids::kControllerVendorId;
  file.revisionId = 3;
  // With all cells 0xFF the read fails, but the header still carries the ids 0xFFFF.
  // IsUpdateRequired goes by those ids, so an erased card asks for the update although no valid
  // image was read.
  Eeprom().SetContents(std::vector<BYTE>(0x8000, 0xFF));
  EXPECT_EQ(op_.ReadImageFromEeprom(&header, &image, nullptr), 0);
  EXPECT_EQ(+header.deviceId, 0xFFFF);
  EXPECT_EQ(IsUpdateRequired(file, header), 1);

  // A data region past the 32 KiB part's end is read as the part answers (its addresses wrap) and fails
  // on its checksum; one past the 16-bit address space fails after the header's three reads.
  std::vector<BYTE> pastPart = ImageFile("past_part_end");
  Eeprom().SetContents(pastPart);
  EXPECT_EQ(op_.ReadImageFromEeprom(&header, &image, nullptr), 0);
  // 24576 + 32760 = 57336 is beyond the part's 32768 bytes but still fits the 16-bit count, so the
  // whole length is read.
  EXPECT_EQ(image.count, 0x6000 + 32760);
  // Byte 10 is the high byte of the data offset. 0xF000 + 32760 = 94200 no longer fits 16 bits, so
  // the read stops after the 24 header bytes, which are three pages.
  pastPart[10] = 0xF0;
  Eeprom().SetContents(pastPart);
  Eeprom().ClearCommands();
  EXPECT_EQ(op_.ReadImageFromEeprom(&header, &image, nullptr), 0);
  EXPECT_EQ(Started().size(), 3u);
}

TEST_F(EepromTransferTest, AnImageEndingPast32KiBReadsBackAndVerifiesOnA64KiBPart) {
  // SetUp has booted a 32 KiB part; the larger one replaces it before OpenCard, while the driver
  // is still closed.
  Boot(0x10000);
  OpenCard();
  ASSERT_EQ(Eeprom().Size(), 0x10000u);
  const std::vector<BYTE> update = ImageFile("past_32k");
  ASSERT_EQ(update.size(), 0x1000u + 32760u);
  FirmwareImageHeader fileHeader{};
  FirmwareImage file;
  file.header = &fileHeader;
  // 4096 + 32760 = 36856 is past 32 KiB but below 65536, so the cast loses nothing.
  file.count = static_cast<USHORT>(update.size());
  file.buffer.reset(new BYTE[update.size()]);
  std::copy(update.begin(), update.end(), file.buffer.get());
  ASSERT_EQ(op_.TransferEeprom(nullptr, 1, file.count, file.buffer.get()), 1);
  FirmwareImageHeader header{};
  FirmwareImage card;
  EXPECT_EQ(op_.ReadImageFromEeprom(&header, &card, nullptr), 1);
  EXPECT_EQ(card.count, file.count);
  EXPECT_EQ(+header.revisionId, 3);
  EXPECT_EQ(op_.CompareImages(&card, &file), 0);
}

TEST_F(EepromTransferTest, AWrittenImageVerifiesUnlessReadsFlipOrThePartIsProtected) {
  OpenCard();
  const std::vector<BYTE> update = ImageFile("card_rev3");
  FirmwareImage file;
  file.count = static_cast<USHORT>(update.size());
  file.buffer.reset(new BYTE[update.size()]);
  std::copy(update.begin(), update.end(), file.buffer.get());

  struct Case {
    const char* what;
    bool flips, writeProtected;
    int valid;  // the card's image as read back
    BYTE revision;
    int compare;
  } cases[] = {{"plain", false, false, 1, 3, 0},
               {"bit flips in the data region", true, false, 0, 3, 1},
               {"write protection", false, true, 1, 2, 1}};  // the factory image stays
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the revision 2 image, so revision 3 in the header read back
    // proves that this case's write arrived.
    Eeprom().SetContents(ImageFile("card_rev2"));
    EepromFaults faults;
    // The flipped byte lies in the data region, so the header still reads as revision 3 while the
    // checksum fails.
    if (c.flips) faults.readFlips = {{0x1000, 0x04}};
    faults.writeProtected = c.writeProtected;
    Eeprom().SetFaults(faults);
    // The transfer answers 1 even on a protected part, because the commands themselves succeed.
    // Only reading back and comparing reveals that nothing was stored.
    EXPECT_EQ(op_.TransferEeprom(nullptr, 1, file.count, file.buffer.get()), 1);
    FirmwareImageHeader header{};
    FirmwareImage card;
    const int read = op_.ReadImageFromEeprom(&header, &card, nullptr);
    EXPECT_EQ(read, c.valid);
    EXPECT_EQ(+header.revisionId, c.revision);
    // Just zero or nonzero is compared, since the sign depends on which of the first differing
    // bytes is larger.
    EXPECT_EQ(op_.CompareImages(&card, &file) != 0, c.compare != 0);
  }
}

TEST_F(EepromTransferTest, APowerCutKeepsTheFirstPagesForTheNextBoot) {
  OpenCard();
  const std::vector<BYTE> before = Eeprom().Contents();
  std::vector<BYTE> bytes(80);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(0xC0 ^ i);
  EepromFaults faults;
  // Four pages of 8 get through, so 32 of the 80 bytes are new and the rest must equal the earlier
  // contents.
  faults.powerCutAfter = 4;
  Eeprom().SetFaults(faults);
  EXPECT_EQ(op_.TransferEeprom(nullptr, 1, 80, bytes.data()), 0);
  // The driver is closed before Boot destroys the machine it was opened on. The next machine uses
  // the same directory, which is how the cells carry over.
  CloseHelperDriver();

  Boot();
  OpenCard();
  const std::vector<BYTE> cells = Eeprom().Contents();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 32, cells.begin()));
  EXPECT_TRUE(std::equal(before.begin() + 32, before.end(), cells.begin() + 32));
  // This boot's writes are there in the next.
  EXPECT_EQ(op_.TransferEeprom(nullptr, 1, 80, bytes.data()), 1);
  CloseHelperDriver();
  Boot();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Eeprom().Contents().begin()));
}

}  // namespace
