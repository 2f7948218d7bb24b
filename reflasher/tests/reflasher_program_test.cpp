// The firmware program in 32-bit processes on the booted card: its command lines, its files, the dialog
// driven by injected clicks with scripted file dialogs, and its start failures.
#include <cstring>

#include "outside/fwimage/firmware_image_builder.h"
#include "platform/base/format.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/gdi/drawn_layout.h"
#include "platform/gui/input.h"
#include "platform/gui/windowed_boxes.h"
#include "platform/hw/codec_ids.h"
#include "platform/kernel/version.h"
#include "platform/testing/image_probes.h"
#include "reflasher/resources.h"
#include "reflasher/tests/reflasher_test_support.h"

namespace {

using namespace reflasher_test;

const std::u16string kStatus = u"C:\\Windows\\Temp\\ReflasherStatus.ini";
const std::u16string kLog = u"C:\\Windows\\Temp\\Reflasher.log";

// Waits at most 200 * 10 ms, or 2 seconds of simulated time. FindWindowW also finds hidden
// windows, so a result doesn't mean that the dialog is visible.
HWND WaitForDialog() {
  for (int i = 0; i < 200; ++i) {
    if (HWND dialog = FindWindowW(nullptr, u"Reflasher")) return dialog;
    sim::RunFor(sim::Ms(10));
  }
  return nullptr;
}

// The buffer holds 63 characters and a terminator, so longer text comes back cut.
std::u16string TextOf(HWND dialog, int id) {
  WCHAR text[64] = {};
  GetDlgItemTextW(dialog, id, text, 64);
  return text;
}

bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// The click goes through injected input at the control's place on the screen and not as a message
// to the button. The control therefore has to be really there, and the machine has to run
// afterwards before the click takes effect.
void Click(HWND dialog, int id) {
  RECT r;
  GetWindowRect(GetDlgItem(dialog, id), &r);
  sim::gui::InjectClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Lets the machine run until a box with the text has been shown (at most `limitMs`).
bool WaitForBox(const std::u16string& text, DWORD limitMs = 120000) {
  // The records are searched before any time passes, so a box from an earlier step counts at once.
  // Call ClearMessageBoxes first when the same text is expected a second time.
  for (DWORD waited = 0; waited < limitMs; waited += 50) {
    for (const sim::MessageBoxRecord& box : sim::MessageBoxes())
      if (box.text == text) return true;
    sim::RunFor(sim::Ms(50));
  }
  return false;
}

// Lets the machine run until a windowed box with the caption shows (nullptr: any box); nullptr if none did.
HWND WaitForBoxWindow(const char16_t* caption, int limitMs) {
  HWND box = nullptr;
  // Time runs before each look, so a box that is already open is found only after the first 50 ms.
  for (int waited = 0; waited < limitMs && !box; waited += 50) {
    sim::RunFor(sim::Ms(50));
    box = FindWindowW(u"MessageBoxWindow", caption);
  }
  return box;
}

// Starts the dialog and lets its first timer read the card.
void StartDialogAndReadTheCard(HANDLE* process, HWND* dialog) {
  *process = StartReflasher(kProgramFolder, u"");
  ASSERT_NE(*process, nullptr);
  *dialog = WaitForDialog();
  ASSERT_NE(*dialog, nullptr);
  // Five simulated seconds cover the first timer's read of the card. Button 1000 stays disabled
  // until that read has succeeded, so the check below proves that it did.
  sim::RunFor(sim::Seconds(5));
  ASSERT_TRUE(Enabled(*dialog, 1000));
}

// As where a screen is shown: the open-file dialog and the boxes are windows that the user answers.
class ReflasherWindowedTest : public ReflasherTest {
 protected:
  void SetUp() override {
    ReflasherTest::SetUp();
    // This setting belongs to the simulator and not to the fixture. TearDown switches it back so
    // that later tests get scripted dialogs again.
    sim::gui::UseWindowedDialogs(true);
  }
  void TearDown() override {
    sim::gui::UseWindowedDialogs(false);
    ReflasherTest::TearDown();
  }
  // Starts the dialog, lets it read the card and clicks the button that brings up the open-file box.
  void StartAndOpenTheFileBox(HANDLE* process, HWND* dialog, HWND* open) {
    // A failed ASSERT in a helper returns only from that helper. The wrapper carries the failure
    // on, so that the test doesn't continue with null windows.
    ASSERT_NO_FATAL_FAILURE(StartDialogAndReadTheCard(process, dialog));
    Click(*dialog, 1000);
    *open = WaitForBoxWindow(nullptr, 120000);
    ASSERT_NE(*open, nullptr);
  }
};

TEST(ReflasherManifest, AsksForAdministratorRightsAndNamesWindows7) {
  EXPECT_TRUE(ManifestRequiresAdministrator(kReflasherManifest));
  // This GUID is the supportedOS identifier of Windows 7.
  EXPECT_NE(kReflasherManifest.find("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), std::string_view::npos);
  // The counter-example shows that the probe can say no, so that the first check means something.
  EXPECT_FALSE(ManifestRequiresAdministrator(R"(<requestedExecutionLevel level="asInvoker"/>)"));
}

TEST_F(ReflasherTest, TheConfigurationNamesTheCardsControllerCodecBAndTheRevision3Image) {
  const std::u16string config = std::u16string(kProgramFolder) + u"Reflasher.ini";
  // A missing key reads as an empty string, which matches none of the expected values.
  auto value = [&](const char16_t* key) {
    WCHAR text[64] = {};
    GetPrivateProfileStringW(u"Config", key, u"", text, 64, config.c_str());
    return std::u16string(text);
  };
  EXPECT_EQ(value(u"VID"), sim::FormatWideF(u"%X", product_ids::kControllerVendorId));
  EXPECT_EQ(value(u"DID"), sim::FormatWideF(u"%04X", product_ids::kControllerDeviceId));
  // The codec id packs the vendor into its upper 16 bits and the device into the lower 16, whereas
  // the configuration lists them separately.
  EXPECT_EQ(value(u"CodecVID"), sim::FormatWideF(u"%X", product_ids::kCodecB >> 16));
  EXPECT_EQ(value(u"CodecDID"), sim::FormatWideF(u"%04X", product_ids::kCodecB & 0xFFFF));
  EXPECT_EQ(value(u"FileName"), u"card_rev3.bin");
  EXPECT_TRUE(FileExists(std::u16string(kProgramFolder) + u"card_rev3.bin"));
}

TEST_F(ReflasherTest, CommandLinesChooseTheRunAndOthersEndWithoutAWindowOrFiles) {
  const std::vector<BYTE> factory = ImageFile("card_rev2");
  struct Case {
    const char16_t* arguments;
    bool runs;
  };
  // A run needs /HIDE together with an action, in either letter case; one without the other does
  // nothing. When both actions are given, the check wins and nothing is written.
  for (const Case& c : {Case{u"/HIDE", false}, Case{u"/CHECK", false}, Case{u"/WRITE", false},
                        Case{u"/check /write", false}, Case{u"--help", false}, Case{u"/hide /check", true},
                        Case{u"/HIDE /CHECK /WRITE", true}}) {
    SCOPED_TRACE(sim::Utf16ToUtf8(c.arguments));
    // Files left by an earlier case would look like output of this one, so both are deleted first.
    DeleteFileW(kStatus.c_str());
    DeleteFileW(kLog.c_str());
    Eeprom().ClearCommands();
    EXPECT_EQ(Run(c.arguments), 0);
    EXPECT_EQ(FindWindowW(nullptr, u"Reflasher"), nullptr);
    EXPECT_TRUE(NoHelperLeft());
    if (!c.runs) {
      EXPECT_FALSE(FileExists(kStatus));
      EXPECT_FALSE(FileExists(kLog));
      // A command line that is turned down must not even read the card, hence no commands at all
      // instead of no writes.
      EXPECT_TRUE(Eeprom().Commands().empty());
      continue;
    }
    // The check only: the card needs the newer image, and nothing is written.
    EXPECT_EQ(StatusValue(u"Status", u"Done"), u"1");
    EXPECT_EQ(StatusValue(u"Result", u"UpdateRequired"), u"1");
    EXPECT_EQ(StatusValue(u"Result", u"Verify"), u"");
    EXPECT_EQ(WritesSeen(), 0);
  }
  EXPECT_TRUE(EepromHolds("card_rev2"));
}

TEST_F(ReflasherTest, TheHiddenCheckLogsStampedLinesAndNeverShowsItsWindow) {
  SYSTEMTIME start{};
  start.wYear = 2026;
  start.wMonth = 3;
  start.wDay = 7;
  start.wHour = 14;
  start.wMinute = 5;
  start.wSecond = 9;
  // Fixes the clock before the program starts, so that the stamps at the start of the log lines
  // can be foretold.
  sim::SetMachineStartTime(start);
  HANDLE process = StartReflasher(kProgramFolder, u"/HIDE /CHECK");
  ASSERT_NE(process, nullptr);
  HWND dialog = nullptr;
  bool everVisible = false;
  // Polls every 5 ms while the process runs, because the window exists only for that time.
  // FindWindowW returns it although it is hidden, and its visibility is noted at each look.
  while (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
    if (HWND found = FindWindowW(nullptr, u"Reflasher")) {
      dialog = found;
      everVisible |= IsWindowVisible(found) != FALSE;
    }
    sim::RunFor(sim::Ms(5));
  }
  CloseHandle(process);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(everVisible);
  for (const sim::gui::TracedMessage& message : sim::gui::MessageTrace(dialog))
    EXPECT_NE(message.message, static_cast<UINT>(WM_PAINT)) << "only a shown window paints";
  EXPECT_EQ(StatusValue(u"Status", u"Done"), u"1");
  EXPECT_EQ(StatusValue(u"Result", u"UpdateRequired"), u"1");
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 4u);
  // Month and day are written without leading zeros. Only the hour is compared, since the minutes
  // move on during the run.
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("[3/7 14:", 0), 0u) << line;
  // The device id taken from the configuration is logged as A10, but the one read from the
  // hardware as 0A10. The expected lines keep that difference.
  EXPECT_EQ(CountOf(lines, "] VID(FA17) DID(A10) LogPath(C:\\Windows\\Temp\\Reflasher.log)"), 1);
  EXPECT_EQ(CountOf(lines, "] Device Found(HDAUDIO\\FUNC_01&VEN_FA17&DEV_0220"), 1);
  EXPECT_EQ(CountOf(lines, "] FW Info Frome HardWare: VID(FA17) DID(0A10) SSID("), 1);
  EXPECT_EQ(CountOf(lines, "] FW Info Frome File: VID(FA17) DID(A10) SSID("), 1);
  EXPECT_TRUE(sim::MessageBoxes().empty());
  EXPECT_TRUE(NoHelperLeft());
}

TEST_F(ReflasherTest, TheHiddenWriteLeavesTheFileOnTheCardAndAMissingImageLeavesItUntouched) {
  EXPECT_EQ(Run(u"/HIDE /WRITE"), 0);
  EXPECT_TRUE(EepromHolds("card_rev3"));
  EXPECT_EQ(StatusValue(u"Status", u"Done"), u"1");
  EXPECT_EQ(StatusValue(u"Result", u"Verify"), u"1");
  EXPECT_EQ(StatusValue(u"Result", u"UpdateRequired"), u"") << "no update rule in this run";
  EXPECT_EQ(CountOf(LogLines(), "] Write Firmware Completed"), 1);
  EXPECT_EQ(CountOf(LogLines(), "] Verify Result: Pass "), 1);
  EXPECT_TRUE(NoHelperLeft());

  // The card now holds revision 3 from the first run, and its commands are cleared. Any write by
  // one of the failing runs below would therefore show.
  SetConfig(u"FileName", u"missing.bin");
  Eeprom().ClearCommands();
  EXPECT_EQ(Run(u"/HIDE /WRITE"), 0);
  EXPECT_EQ(CountOf(LogLines(), "] FW File not exist(C:\\Program Files\\Ravone\\Reflasher\\missing.bin)"), 1);
  EXPECT_EQ(StatusValue(u"Status", u"Done"), u"1");
  // The first run had stored 1 here. An empty value shows that every run starts its status file
  // afresh.
  EXPECT_EQ(StatusValue(u"Result", u"Verify"), u"");
  EXPECT_EQ(WritesSeen(), 0);
  EXPECT_TRUE(EepromHolds("card_rev3"));

  // An image made for another device is refused as unreadable: it would stay on the card for good.
  SetConfig(u"FileName", u"other_device.bin");
  Eeprom().ClearCommands();
  EXPECT_EQ(Run(u"/HIDE /WRITE"), 0);
  // The ids of the file are logged before it is refused, so both lines must be present.
  EXPECT_EQ(CountOf(LogLines(), "] FW Info Frome File: VID(FA17) DID(B20)"), 1);
  EXPECT_EQ(CountOf(LogLines(), "] Read Firmware From File Failed"), 1);
  EXPECT_EQ(StatusValue(u"Status", u"Done"), u"1");
  EXPECT_EQ(StatusValue(u"Result", u"Verify"), u"");
  EXPECT_EQ(WritesSeen(), 0);
  EXPECT_TRUE(EepromHolds("card_rev3"));

  // A name that does not fit the path counts as missing; it never names a shorter file.
  SetConfig(u"FileName", (std::u16string(240, u'x') + u".bin").c_str());
  // The folder has 34 characters and the name 244, which makes 278 and exceeds MAX_PATH (260). The
  // log shows an empty path, so no shortened name was tried.
  EXPECT_EQ(Run(u"/HIDE /WRITE"), 0);
  EXPECT_EQ(CountOf(LogLines(), "] FW File not exist()"), 1);
  EXPECT_EQ(StatusValue(u"Status", u"Done"), u"1");
  EXPECT_EQ(WritesSeen(), 0);
}

TEST_F(ReflasherTest, AHiddenCheckOfAnInvalidCardTriesFourTimesAndWritesOnlyDone) {
  std::vector<BYTE> broken = ImageFile("card_rev2");
  broken[300] ^= 0x5A;  // a data byte: the checksum no longer holds
  Eeprom().SetContents(broken);
  EXPECT_EQ(Run(u"/HIDE /CHECK"), 0);
  // The check reads the card four times before giving up. Without a valid image there is nothing
  // to compare, so UpdateRequired stays unset while Done is still written.
  EXPECT_EQ(CountOf(LogLines(), "] Read Firmware From HardWare Failed"), 4);
  EXPECT_EQ(StatusValue(u"Status", u"Done"), u"1");
  EXPECT_EQ(StatusValue(u"Result", u"UpdateRequired"), u"");
  EXPECT_EQ(WritesSeen(), 0);
}

TEST_F(ReflasherTest, ARenamedProgramReadsItsOwnConfigurationAndReplacesItsOwnFiles) {
  const std::u16string folder = u"C:\\Tools\\";
  ASSERT_TRUE(sim::InstallFile(BuiltPackageFiles().program, folder + u"Reflasher2019.exe"));
  // The configuration's name differs from the program's, whereas the status and log files below
  // take the program's full name.
  ASSERT_TRUE(sim::InstallFile(BuiltPackageFiles().config, folder + u"Reflasher09.ini"));
  ASSERT_TRUE(sim::InstallFile(BuiltPackageFiles().driver64, folder + u"RVVC64.sys"));
  ASSERT_TRUE(sim::InstallFile(BuiltPackageFiles().image, folder + u"card_rev3.bin"));
  const std::u16string status = u"C:\\Windows\\Temp\\Reflasher2019Status.ini";
  const std::u16string log = u"C:\\Windows\\Temp\\Reflasher2019.log";
  // Plants remnants of an earlier run in both files. The log gets an entry in ini form, so that
  // the same profile function can tell later whether the old content is gone.
  ASSERT_TRUE(WritePrivateProfileStringW(u"Result", u"Verify", u"1", status.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Old", u"Run", u"1", log.c_str()));

  const std::u16string image = folder + u"Reflasher2019.exe";
  std::u16string line = u"\"" + image + u"\" /HIDE /CHECK";
  PROCESS_INFORMATION info{};
  // CreateProcessW may modify its command line, so it gets the string's own writable buffer.
  ASSERT_TRUE(CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 20 * 60 * 1000), WAIT_OBJECT_0);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  auto read = [&](const char16_t* section, const char16_t* key) {
    WCHAR text[16] = {};
    GetPrivateProfileStringW(section, key, u"", text, 16, status.c_str());
    return std::u16string(text);
  };
  EXPECT_EQ(read(u"Status", u"Done"), u"1");
  EXPECT_EQ(read(u"Result", u"UpdateRequired"), u"1") << "the ids came from Reflasher09.ini";
  EXPECT_EQ(read(u"Result", u"Verify"), u"") << "the old status went at the start";
  WCHAR old[8] = {};
  GetPrivateProfileStringW(u"Old", u"Run", u"", old, 8, log.c_str());
  EXPECT_EQ(std::u16string(old), u"");
  EXPECT_TRUE(FileExists(log));
  EXPECT_FALSE(FileExists(kStatus));
}

TEST_F(ReflasherTest, ASecondInstanceEndsAtOnceAndLeavesTheFirstOnesFiles) {
  HANDLE first = StartReflasher(kProgramFolder, u"");
  ASSERT_NE(first, nullptr);
  HWND dialog = WaitForDialog();
  ASSERT_NE(dialog, nullptr);
  sim::RunFor(sim::Seconds(5));  // the first timer has read the card
  ASSERT_EQ(StatusValue(u"Status", u"Done"), u"1");
  // Kept for comparison: the second instance must neither replace nor extend this log.
  const std::vector<std::string> firstLog = LogLines();
  ASSERT_FALSE(firstLog.empty());

  // The limit is 1000 ms, while a real check would take longer and would set UpdateRequired. That
  // value must stay empty.
  EXPECT_EQ(Run(u"/HIDE /CHECK", 1000), 0) << "ends at once";
  EXPECT_EQ(StatusValue(u"Status", u"Done"), u"1");
  EXPECT_EQ(StatusValue(u"Result", u"UpdateRequired"), u"");
  EXPECT_EQ(LogLines(), firstLog);
  // The first instance must still be running after the second has ended.
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(first, 20000), WAIT_OBJECT_0);
  CloseHandle(first);
  EXPECT_TRUE(NoHelperLeft());
}

// The share of the bar's middle row that differs from the empty bar.
double FillOf(const sim::gui::Image& empty, const sim::gui::Image& now) {
  // Compares the same row of both pictures column by column, so they must have the same size. If
  // 30 of 120 columns differ, the result is 0.25.
  const int y = empty.height / 2;
  int changed = 0;
  for (int x = 0; x < empty.width; ++x)
    changed += empty.argb[static_cast<size_t>(y * empty.width + x)] != now.argb[static_cast<size_t>(y * now.width + x)];
  return static_cast<double>(changed) / empty.width;
}

sim::gui::Image BarImage(HWND dialog) {
  // The picture comes from the desktop, so the bar has to be visible and uncovered. The border is
  // cut off because it doesn't change with the progress.
  RECT bar;
  GetWindowRect(GetDlgItem(dialog, 1014), &bar);
  bar = RECT{bar.left + 3, bar.top + 3, bar.right - 3, bar.bottom - 3};  // inside the border
  return sim::gui::Crop(sim::gui::DesktopSnapshot(), bar);
}

TEST_F(ReflasherTest, TheDialogReadsTheCardAndTheFileWritesWithProgressVerifiesAndRefusesWhatItShould) {
  // Recording starts before the process, so that it catches the text of the dialog's first
  // painting. LaysOutCleanly relies on that record below.
  sim::gui::drawn::Start();
  HANDLE process = StartReflasher(kProgramFolder, u"");
  ASSERT_NE(process, nullptr);
  HWND dialog = WaitForDialog();
  ASSERT_NE(dialog, nullptr);
  // Until the first timer has read the card, none of the four buttons may be used. After that only
  // 1000 is enabled, since the others need a file.
  for (int id : {1000, 1001, 1002, 1011}) EXPECT_FALSE(Enabled(dialog, id)) << id;
  sim::RunFor(sim::Seconds(5));
  ASSERT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(TextOf(dialog, 1007), u"FA17");
  EXPECT_EQ(TextOf(dialog, 1008), u"0A10");
  EXPECT_EQ(TextOf(dialog, 1009), sim::FormatWideF(u"%04X", fwimage::CardIdentity().subsystemId));
  EXPECT_EQ(TextOf(dialog, 1010), u"0002");
  EXPECT_TRUE(Enabled(dialog, 1000));
  for (int id : {1001, 1002, 1011}) EXPECT_FALSE(Enabled(dialog, id)) << id;
  EXPECT_EQ(StatusValue(u"Status", u"Done"), u"1");

  // The warning's two lines are drawn inside its box.
  HWND warning = FindWindowExW(dialog, nullptr, u"Static",
                               u"Warring: Use \"Force Write\" function with unproper firmware version \n"
                               u" may lead to unpredictable hardware fail!");
  ASSERT_NE(warning, nullptr);
  RECT box;
  GetWindowRect(warning, &box);
  const sim::gui::Image picture = sim::gui::Crop(sim::gui::DesktopSnapshot(), box);
  // Ink is whatever differs from the box's corner pixel by more than the tolerance. If only one of
  // the two lines were drawn, the ink would fill no more than about half of the height.
  const std::optional<RECT> ink = sim::testing::BoundsOfInk(picture, picture.At(0, 0), 40);
  ASSERT_TRUE(ink.has_value());
  EXPECT_GT(ink->bottom - ink->top, (box.bottom - box.top) / 2) << "both lines show";
  EXPECT_GT(ink->right - ink->left, (box.right - box.left) / 2);
  EXPECT_TRUE(sim::testing::LaysOutCleanly(dialog)) << "every text fits its control";
  sim::gui::drawn::Stop();

  // Read Firmware with the revision 3 file.
  sim::gui::ScriptFileDialogAnswer(std::u16string(kProgramFolder) + u"card_rev3.bin");
  Click(dialog, 1000);
  sim::RunFor(sim::Ms(200));
  ASSERT_EQ(sim::gui::FileDialogs().size(), 1u);
  EXPECT_EQ(sim::gui::FileDialogs()[0].defaultExtension, u"bin");
  // It proposes the image the configuration names, not another file of the folder.
  EXPECT_EQ(sim::gui::FileDialogs()[0].initialFile, std::u16string(kProgramFolder) + u"card_rev3.bin");
  ASSERT_EQ(sim::gui::FileDialogs()[0].filters.size(), 1u);
  EXPECT_EQ(sim::gui::FileDialogs()[0].filters[0].first, u"Firmware files (*.bin)");
  EXPECT_EQ(TextOf(dialog, 1003), u"FA17");
  EXPECT_EQ(TextOf(dialog, 1004), u"0A10");
  EXPECT_EQ(TextOf(dialog, 1006), u"0003");
  for (int id : {1000, 1001, 1002, 1011}) EXPECT_TRUE(Enabled(dialog, id)) << id;

  // Write: the update rule, then the transfer with its progress.
  // The bar is full from the card's read; its fill is the share of columns that look as they do now.
  const sim::gui::Image full = BarImage(dialog);
  // The full bar is the reference, so the fill is 1 minus the share of columns that differ from
  // it. A bar at one quarter differs in 0.75 of its columns and gives 0.25.
  auto fill = [&] { return 1.0 - FillOf(full, BarImage(dialog)); };
  // Waits at most 400 * 20 ms for the latest command to be one for device 0xA0 at or beyond the
  // address. It stops in the middle of the write, so that the bar can be looked at there.
  auto writtenUpTo = [&](int address) {
    for (int i = 0; i < 400; ++i) {
      const std::vector<sim::hw::EepromCommand> commands = Eeprom().Commands();
      if (!commands.empty() && commands.back().device == 0xA0 && commands.back().address >= address) return true;
      sim::RunFor(sim::Ms(20));
    }
    return false;
  };
  // Removes the commands of the card's first read, which writtenUpTo could otherwise take for
  // progress.
  Eeprom().ClearCommands();
  Click(dialog, 1001);
  ASSERT_TRUE(writtenUpTo(104));  // the bar's first redraw since the transfer began
  EXPECT_LT(fill(), 0.1);
  EXPECT_EQ(StatusValue(u"Result", u"UpdateRequired"), u"1");
  ASSERT_TRUE(writtenUpTo(4096));
  // Address 4096 is half-way through the image. The bounds leave room for the bar being redrawn
  // only now and then.
  EXPECT_GT(fill(), 0.4);
  EXPECT_LT(fill(), 0.6);
  ASSERT_TRUE(WaitForBox(u"Write Firmware Completed\n"));
  EXPECT_GT(fill(), 0.98);
  EXPECT_TRUE(EepromHolds("card_rev3"));

  // Verify passes; a second Write finds nothing to do.
  Click(dialog, 1002);
  ASSERT_TRUE(WaitForBox(u"Verify Result: Pass \n"));
  EXPECT_EQ(StatusValue(u"Result", u"Verify"), u"1");
  EXPECT_EQ(TextOf(dialog, 1010), u"0003");
  Eeprom().ClearCommands();
  Click(dialog, 1001);
  ASSERT_TRUE(WaitForBox(u"Update not required\n"));
  EXPECT_EQ(StatusValue(u"Result", u"UpdateRequired"), u"0");
  EXPECT_EQ(WritesSeen(), 0);

  // Force Write puts the image of another device on the card.
  sim::gui::ScriptFileDialogAnswer(ImagePathInFolder("other_device"));
  Click(dialog, 1000);
  sim::RunFor(sim::Ms(200));
  EXPECT_EQ(TextOf(dialog, 1004), u"0B20");
  Click(dialog, 1011);
  // The earlier write left a box with this very text. Without clearing the records, the wait below
  // would succeed before the forced write had finished.
  sim::ClearMessageBoxes();
  ASSERT_TRUE(WaitForBox(u"Write Firmware Completed\n"));
  EXPECT_TRUE(EepromHolds("other_device"));

  // A bad image is refused and takes the three buttons away.
  sim::gui::ScriptFileDialogAnswer(ImagePathInFolder("bad_magic"));
  Click(dialog, 1000);
  ASSERT_TRUE(WaitForBox(u"Read Firmware From File Failed\n"));
  // The box is on record before the dialog has finished handling the bad file, so it gets a moment
  // to disable its buttons.
  sim::RunFor(sim::Ms(100));
  EXPECT_TRUE(Enabled(dialog, 1000));
  for (int id : {1001, 1002, 1011}) EXPECT_FALSE(Enabled(dialog, id)) << id;
  for (const sim::MessageBoxRecord& box : sim::MessageBoxes()) EXPECT_EQ(box.caption, u"Reflasher");

  PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
  CloseHandle(process);
  EXPECT_TRUE(NoHelperLeft());
}

TEST_F(ReflasherWindowedTest, WindowedDialogsTakeTheChosenFileAndShowTheResultsInBoxes) {
  // With revision 3 already on the card, Verify passes and Write has nothing to do, so both
  // results come quickly and the card stays unchanged.
  Eeprom().SetContents(ImageFile("card_rev3"));
  HANDLE process = nullptr;
  HWND dialog = nullptr, open = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartAndOpenTheFileBox(&process, &dialog, &open));
  // The user replaces the path offered with the image's.
  WCHAR offered[MAX_PATH] = {};
  GetWindowTextW(GetDlgItem(open, 100), offered, MAX_PATH);
  // Goes to the end of the offered path and deletes it with one backspace per character, as a user
  // would, before typing the new one.
  sim::gui::InjectKeyStroke(VK_END);
  for (size_t i = std::u16string(offered).size(); i > 0; --i) sim::gui::InjectKeyStroke(VK_BACK);
  sim::gui::InjectText(std::u16string(kProgramFolder) + u"card_rev3.bin");
  sim::RunFor(sim::Ms(100));
  Click(open, IDOK);
  sim::RunFor(sim::Ms(300));
  EXPECT_FALSE(IsWindow(open));
  EXPECT_EQ(TextOf(dialog, 1006), u"0003");

  struct Case {
    int button;
    const char16_t* text;
  };
  for (const Case& c : {Case{1002, u"Verify Result: Pass \n"}, Case{1001, u"Update not required\n"}}) {
    Click(dialog, c.button);
    HWND box = WaitForBoxWindow(u"Reflasher", 20000);
    ASSERT_NE(box, nullptr) << c.button;
    EXPECT_TRUE(IsWindowVisible(box));
    EXPECT_NE(FindWindowExW(box, nullptr, u"Static", c.text), nullptr) << c.button;
    // The box must be answered before the next button is clicked, because the dialog waits for it.
    Click(box, IDOK);
    sim::RunFor(sim::Ms(100));
    EXPECT_FALSE(IsWindow(box));
  }
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
  CloseHandle(process);
}

// The window closed while a write runs: the close waits in the queue, the write's box shows when the write
// ends, and its OK ends the program.
TEST_F(ReflasherWindowedTest, AWindowClosedDuringAWriteShowsTheWritesBoxAndEndsAtItsOk) {
  HANDLE process = nullptr;
  HWND dialog = nullptr, open = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartAndOpenTheFileBox(&process, &dialog, &open));
  // Sets the path directly, since typing is already covered by the test above.
  SetWindowTextW(GetDlgItem(open, 100), (std::u16string(kProgramFolder) + u"card_rev3.bin").c_str());
  Click(open, IDOK);
  sim::RunFor(sim::Ms(200));
  ASSERT_EQ(TextOf(dialog, 1006), u"0003");

  // Force Write starts without applying the update rule.
  Click(dialog, 1011);
  sim::RunFor(sim::Ms(100));  // the write has begun
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  HWND box = WaitForBoxWindow(u"Reflasher", 120000);
  ASSERT_NE(box, nullptr) << "no box after the write";
  EXPECT_TRUE(IsWindowVisible(box));
  EXPECT_NE(FindWindowExW(box, nullptr, u"Static", u"Write Firmware Completed\n"), nullptr);
  // A wait of 0 only asks for the state. The process must still be alive here, although the close
  // was posted long before the write ended.
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT) << "ended before the box was answered";
  Click(box, IDOK);
  EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
  CloseHandle(process);
  EXPECT_TRUE(EepromHolds("card_rev3"));
  EXPECT_TRUE(NoHelperLeft());
}

TEST_F(ReflasherTest, AWriteWhoseTransferFailsIsReportedAndASecondWriteRepairsTheCard) {
  // The first timer reads 3 + 1024 pages, three mappings each; the failure lands half-way into the write.
  SetDriverKnob(u"FailMapAt", 3 * 1027 + 1000);
  HANDLE process = nullptr;
  HWND dialog = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartDialogAndReadTheCard(&process, &dialog));
  sim::gui::ScriptFileDialogAnswer(std::u16string(kProgramFolder) + u"card_rev3.bin");
  Click(dialog, 1000);
  sim::RunFor(sim::Ms(200));
  // The first read uses 3 * 1027 = 3081 mappings, so mapping 4081, the one set to fail, comes
  // about 1000 mappings later, inside this write.
  Click(dialog, 1001);
  ASSERT_TRUE(WaitForBox(u"Write Firmware Failed\n"));
  sim::ClearMessageBoxes();
  // The knob names a single mapping, which is now behind, so the second write meets no fault.
  Click(dialog, 1001);
  ASSERT_TRUE(WaitForBox(u"Write Firmware Completed\n"));
  Click(dialog, 1002);
  ASSERT_TRUE(WaitForBox(u"Verify Result: Pass \n"));
  EXPECT_TRUE(EepromHolds("card_rev3"));
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
  CloseHandle(process);
}

TEST_F(ReflasherTest, StartFailuresGoToTheBoxOrTheLogAndStartNoTimer) {
  // `prepare` breaks one thing in a freshly laid out folder, and `message` is the exact text
  // expected. The same failure is then tried twice, first hidden and then shown.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::u16string message;
  };
  const std::u16string config = std::u16string(kProgramFolder) + u"Reflasher.ini";
  const std::vector<Case> cases = {
      {"no driver file", [] { ASSERT_TRUE(DeleteFileW((std::u16string(kProgramFolder) + u"RVVC64.sys").c_str())); },
       u"Library Initialize Failed\n"},
      {"another controller", [] { SetConfig(u"DID", u"0B99"); }, u"Can not found HDA Controller\n"},
      {"another codec", [] { SetConfig(u"CodecDID", u"0999"); }, u"Can not found HDA Codec\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the driver file and the configuration that the previous case had damaged, so that
    // each case has one fault only.
    ASSERT_TRUE(LayOutProgramFolder(BuiltPackageFiles(), kProgramFolder));
    c.prepare();
    // Hidden: the log holds the message, and no timer wrote a status.
    EXPECT_EQ(Run(u"/HIDE /CHECK"), 0);
    EXPECT_FALSE(FileExists(kStatus));
    // The box text ends with a line break that the log line doesn't contain, so the last character
    // is dropped.
    EXPECT_EQ(CountOf(LogLines(), "] " + sim::Utf16ToUtf8(c.message.substr(0, c.message.size() - 1))), 1);
    EXPECT_TRUE(sim::MessageBoxes().empty());
    EXPECT_TRUE(NoHelperLeft());
    // Shown: the box holds it, and the dialog stays without reading the card.
    HANDLE process = StartReflasher(kProgramFolder, u"");
    ASSERT_NE(process, nullptr);
    HWND dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    sim::RunFor(sim::Seconds(3));
    // Comparing the whole list also shows that one failure brings up one box and no further ones.
    EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{c.message});
    EXPECT_FALSE(FileExists(kStatus));
    EXPECT_FALSE(Enabled(dialog, 1000));
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    CloseHandle(process);
    // The hidden run of the next case expects no boxes at all.
    sim::ClearMessageBoxes();
  }

  // Windows XP goes on without the codec.
  sim::SetWindowsNtVersion(NTDDI_WINXP);
  EXPECT_EQ(Run(u"/HIDE /CHECK"), 0);
  EXPECT_EQ(StatusValue(u"Status", u"Done"), u"1");
  EXPECT_EQ(CountOf(LogLines(), "Can not found HDA Codec"), 0);
}

}  // namespace
