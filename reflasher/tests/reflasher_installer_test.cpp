// The installer's run of the firmware program: the check, the write when the card needs it, and how
// faults of the transfer end, on the booted card.
#include "reflasher/tests/reflasher_test_support.h"

namespace {

using namespace reflasher_test;

TEST_F(ReflasherTest, AFreshMachineIsUpdatedAndASecondRunFindsItUpToDate) {
  SetupReport report = RunFirmwareSetup(kProgramFolder);
  EXPECT_EQ(report.outcome, SetupOutcome::Updated) << report.line;
  EXPECT_EQ(report.line, "firmware updated");
  EXPECT_EQ(report.exitCode, 0);
  EXPECT_EQ(StatusValue(u"Result", u"Verify"), u"1");
  EXPECT_TRUE(EepromHolds("card_rev3"));
  EXPECT_TRUE(NoHelperLeft());

  // Clears the commands of the first run, so that WritesSeen below counts the second run alone.
  // That run must stop after its check.
  Eeprom().ClearCommands();
  report = RunFirmwareSetup(kProgramFolder);
  EXPECT_EQ(report.outcome, SetupOutcome::UpToDate) << report.line;
  EXPECT_EQ(report.line, "firmware up to date");
  EXPECT_EQ(report.exitCode, 0);
  EXPECT_EQ(StatusValue(u"Result", u"UpdateRequired"), u"0");
  EXPECT_EQ(WritesSeen(), 0);
}

TEST_F(ReflasherTest, AFailedFirstWriteAttemptIsRepairedByTheSecond) {
  // Each fault is meant to break the first write attempt and be used up before the second. The log
  // must then hold exactly one failed and one completed write.
  struct Case {
    const char* what;
    std::function<void()> fault;
  };
  const std::vector<Case> cases = {
      // The write run's driver starts afresh: two mappings per page, the block write of page 501 fails.
      {"a map failure", [] { SetDriverKnob(u"FailMapAt", 1001); }},
      {"twelve NACKs",
       [this] {
         sim::hw::EepromFaults faults;
         faults.nacks.push_back({512, 520, 12});
         Eeprom().SetFaults(faults);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case leaves revision 3 on the card, which would need no update. Each case
    // therefore starts from revision 2 with no driver knobs set.
    Eeprom().SetContents(ImageFile("card_rev2"));
    ClearDriverKnobs();
    const SetupReport report = RunFirmwareSetup(kProgramFolder, c.fault);
    EXPECT_EQ(report.outcome, SetupOutcome::Updated) << report.line;
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(CountOf(lines, "] Write Firmware Failed"), 1);
    EXPECT_EQ(CountOf(lines, "] Write Firmware Completed"), 1);
    EXPECT_EQ(StatusValue(u"Result", u"Verify"), u"1");
    EXPECT_TRUE(EepromHolds("card_rev3"));
    EXPECT_TRUE(NoHelperLeft());
    // Takes the fault off the EEPROM again, so that it can't reach into the next case.
    Eeprom().SetFaults({});
  }
}

TEST_F(ReflasherTest, FaultsThatNoAttemptRepairsAreReportedAsAFailedUpdate) {
  // Revision 2 is put back before the second case, because the first one really does write
  // revision 3 and fails only in reading it back.
  const std::vector<BYTE> factory = ImageFile("card_rev2");
  {
    SCOPED_TRACE("bit flips on read-back");
    const SetupReport report = RunFirmwareSetup(kProgramFolder, [this] {
      sim::hw::EepromFaults faults;
      faults.readFlips[3] = 0x04;  // a header byte outside the checksum: the image reads back valid
      Eeprom().SetFaults(faults);
    });
    EXPECT_EQ(report.outcome, SetupOutcome::UpdateFailed) << report.line;
    EXPECT_EQ(report.exitCode, 1);
    EXPECT_NE(report.line.find("Verify Result: Failed"), std::string::npos) << report.line;
    // The write itself succeeds, so the failure shows only in the verify result. It is logged four
    // times before the run gives up.
    EXPECT_EQ(CountOf(LogLines(), "] Verify Result: Failed "), 4);
    EXPECT_EQ(StatusValue(u"Result", u"Verify"), u"0");
    Eeprom().SetFaults({});
  }
  {
    SCOPED_TRACE("write protection");
    Eeprom().SetContents(factory);
    sim::hw::EepromFaults faults;
    faults.writeProtected = true;
    Eeprom().SetFaults(faults);
    const SetupReport report = RunFirmwareSetup(kProgramFolder);
    EXPECT_EQ(report.outcome, SetupOutcome::UpdateFailed) << report.line;
    // With write protection on, the old contents must survive all the attempts.
    EXPECT_TRUE(EepromHolds("card_rev2"));
    Eeprom().SetFaults({});
  }
  {
    SCOPED_TRACE("a bad package image");
    PackageFiles files = BuiltPackageFiles();
    files.image = std::string(RV_FWIMAGE_DIR) + "/bad_magic.bin";
    // Replaces only the image in the program folder. The rest of the package stays as built, so
    // the run gets as far as reading the file and stops there, before any write to the card.
    ASSERT_TRUE(LayOutProgramFolder(files, kProgramFolder));
    Eeprom().ClearCommands();
    const SetupReport report = RunFirmwareSetup(kProgramFolder);
    EXPECT_EQ(report.outcome, SetupOutcome::UpdateFailed) << report.line;
    EXPECT_EQ(WritesSeen(), 0);
    EXPECT_TRUE(EepromHolds("card_rev2"));
    EXPECT_EQ(CountOf(LogLines(), "] Read Firmware From File Failed"), 1);
  }
  EXPECT_TRUE(NoHelperLeft());
}

TEST_F(ReflasherTest, APowerCutHalfWayIsRepairedAfterTheNextBoot) {
  sim::hw::EepromFaults faults;
  faults.powerCutAfter = 512;
  Eeprom().SetFaults(faults);
  EXPECT_EQ(Run(u"/HIDE /WRITE"), 0) << "ends by itself";
  EXPECT_TRUE(Eeprom().PoweredOff());
  BootCard();
  // The cut leaves part of the new image over part of the old one, so the card matches neither
  // file. The next setup run must treat such a card as in need of the update.
  EXPECT_FALSE(EepromHolds("card_rev3"));
  EXPECT_FALSE(EepromHolds("card_rev2"));

  const SetupReport report = RunFirmwareSetup(kProgramFolder);
  EXPECT_EQ(report.outcome, SetupOutcome::Updated) << report.line;
  EXPECT_TRUE(EepromHolds("card_rev3"));
  EXPECT_EQ(StatusValue(u"Result", u"Verify"), u"1");
  EXPECT_TRUE(NoHelperLeft());
}

TEST_F(ReflasherTest, AfterAPowerCutTheDialogsWriteFindsTheUpdateRequired) {
  sim::hw::EepromFaults faults;
  faults.powerCutAfter = 512;
  Eeprom().SetFaults(faults);
  EXPECT_EQ(Run(u"/HIDE /WRITE"), 0);
  BootCard();

  HANDLE process = StartReflasher(kProgramFolder, u"");
  ASSERT_NE(process, nullptr);
  HWND dialog = nullptr;
  for (int i = 0; i < 200 && !dialog; ++i) {
    sim::RunFor(sim::Ms(10));
    dialog = FindWindowW(nullptr, u"Reflasher");
  }
  ASSERT_NE(dialog, nullptr);
  // Gives the dialog's first timer time to try the card. The half-written image can't be read,
  // which must show as exactly two failure boxes.
  sim::RunFor(sim::Seconds(10));
  int failures = 0;
  for (const sim::MessageBoxRecord& box : sim::MessageBoxes()) failures += box.text == u"Read Firmware From HardWare Failed\n";
  EXPECT_EQ(failures, 2);
  sim::gui::ScriptFileDialogAnswer(std::u16string(kProgramFolder) + u"card_rev3.bin");
  // Clicks the middle of a control through injected input. Button 1000 opens the file dialog,
  // whose answer was scripted just above, and button 1001 starts the write.
  auto click = [&](int id) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), &r);
    sim::gui::InjectClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  click(1000);
  sim::RunFor(sim::Ms(200));
  sim::ClearMessageBoxes();
  click(1001);
  bool completed = false;
  // Allows up to 2400 * 50 ms, which is 120 seconds of simulated time, and stops as soon as the
  // completion box has been recorded.
  for (int i = 0; i < 2400 && !completed; ++i) {
    sim::RunFor(sim::Ms(50));
    for (const sim::MessageBoxRecord& box : sim::MessageBoxes()) completed |= box.text == u"Write Firmware Completed\n";
  }
  EXPECT_TRUE(completed);
  // The update rule must answer yes even though the card's own version could not be read.
  EXPECT_EQ(StatusValue(u"Result", u"UpdateRequired"), u"1");
  EXPECT_TRUE(EepromHolds("card_rev3"));
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
  CloseHandle(process);
}

TEST_F(ReflasherTest, ADeclinedElevationIsReportedAsCouldNotRun) {
  sim::SetDeclineElevation(true);
  const SetupReport report = RunFirmwareSetup(kProgramFolder);
  EXPECT_EQ(report.outcome, SetupOutcome::CouldNotRun);
  // Exit code 2 sets a program that could not run apart from an update that ran and failed, which
  // gives 1.
  EXPECT_EQ(report.exitCode, 2);
  EXPECT_EQ(report.line, "firmware program could not run: administrator rights were declined");
  EXPECT_TRUE(EepromHolds("card_rev2"));
}

}  // namespace
