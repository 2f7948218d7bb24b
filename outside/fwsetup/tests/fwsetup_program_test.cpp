// fwsetup as a person runs it: one line and an exit code per run on a kept machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/program_run.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, so callers that compare contents must rule
// out an empty expectation themselves.
std::vector<char> Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Gives 0 when stat fails. A file replaced by a new copy gets another inode, while one left alone
// keeps its number.
ino_t InodeOf(const fs::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The directory comes from a macro set by the build; `name` goes without its ".bin".
std::string Image(const char* name) { return std::string(RV_FWIMAGE_DIR) + "/" + name + ".bin"; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test has its own temporary folder, which is also the working directory of the programs it
// starts, so a relative name such as "plain" resolves there. The machine directory below it
// outlives a single run: card, registry and installed files pass from one run to the next within a
// test, but not between tests.
class FwsetupProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X's in place, so it needs a writable string. An empty TMPDIR counts
    // as unset. folder_ is assigned only after success; otherwise TearDown gets an empty path and
    // removes nothing.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwsetup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::vector<std::string> Line(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), FWSETUP_PROGRAM);
    return arguments;
  }
  // Waits for the program's end, while Start returns with it still running; what Start gives must
  // be passed to WaitForProgram to collect the result.
  sim::testing::ProgramResult Run(std::vector<std::string> arguments) {
    return sim::testing::RunProgram(Line(std::move(arguments)), folder_);
  }
  sim::testing::StartedProgram Start(std::vector<std::string> arguments) {
    return sim::testing::StartProgram(Line(std::move(arguments)), folder_);
  }
  fs::path Eeprom() const { return folder_ / "machine" / "hardware" / "eeprom.bin"; }
  // Empty when there is no log, so a check that some text is absent passes then as well.
  std::string Log() const {
    const std::vector<char> bytes = Bytes(folder_ / "machine" / "C" / "Windows" / "Temp" / "Reflasher.log");
    return std::string(bytes.begin(), bytes.end());
  }
  // The EEPROM holds `image` from address 0.
  bool EepromHolds(const char* image) const {
    const std::vector<char> wanted = Bytes(Image(image)), cells = Bytes(Eeprom());
    // Only the image's length is compared, because the part may be larger than the image. Without
    // the test for an empty `wanted`, an image file that is missing would match any card.
    return !wanted.empty() && cells.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), cells.begin());
  }

  std::string Machine() const { return (folder_ / "machine").string(); }

  fs::path folder_;
};

// A new machine's card holds the revision 2 image, so the default revision 3 image is written in
// the first run. The second run meets the card the first one left and stops after its check.
TEST_F(FwsetupProgramTest, UpdatesAFreshCardOnceThenFindsItUpToDate) {
  const std::string machine = Machine();
  sim::testing::ProgramResult result = Run({"--machine", machine});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "firmware updated\n");
  EXPECT_TRUE(EepromHolds("card_rev3"));
  // An unchanged installation is neither copied nor edited again: its files keep their inodes.
  const fs::path config = folder_ / "machine" / "C" / "Program Files" / "Ravone" / "Reflasher" / "Reflasher.ini";
  const fs::path manifest = folder_ / "machine" / "installed";
  // Taken between the two runs: the first creates both files, and the second must leave them in
  // place.
  const ino_t configInode = InodeOf(config), manifestInode = InodeOf(manifest);
  result = Run({"--machine", machine});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "firmware up to date\n");
  EXPECT_EQ(InodeOf(config), configInode);
  EXPECT_EQ(InodeOf(manifest), manifestInode);
  // Headless, the program waits for the dialog, gives it five seconds of machine time and closes
  // it. The line is printed only when that run returned 0.
  result = Run({"--machine", machine, "--interactive"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "interactive run ended\n");
}

// An empty argument list leaves the machine path empty, which makes a temporary machine. Its card
// is new each time, so this run updates whatever earlier runs did.
TEST_F(FwsetupProgramTest, WithoutAMachineTheLineSaysItWasTemporary) {
  const sim::testing::ProgramResult result = Run({});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "firmware updated (on a temporary machine, now gone)\n");
}

TEST_F(FwsetupProgramTest, TheChosenImageIsInstalledAndADamagedOrForeignOneLeavesTheCardAsItWas) {
  const std::string machine = Machine();
  // The new card already holds revision 2, so this run writes nothing, yet it creates the machine
  // and the EEPROM file that serves as the baseline below.
  ASSERT_EQ(Run({"--machine", machine, "--image", Image("card_rev2")}).out, "firmware up to date\n");
  ASSERT_TRUE(EepromHolds("card_rev2")) << "the factory image";
  const std::vector<char> factory = Bytes(Eeprom());
  struct Case {
    const char* image;
    int exitCode;
    const char* line;
  };
  // The first two images cannot be loaded, so ForeignImageProblem leaves them to the program; exit
  // 1 then means that both passes ended but the write was not verified. The third loads, and its
  // ids differ from the configuration's, so it is refused before the program starts.
  for (const Case& c : {Case{"cut_short", 1, "firmware update failed: "}, Case{"bad_magic", 1, "firmware update failed: "},
                        Case{"other_device", 1, "firmware update failed: other_device.bin is made for another device"}}) {
    SCOPED_TRACE(c.image);
    const sim::testing::ProgramResult result = Run({"--machine", machine, "--image", Image(c.image)});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // rfind with position 0 can match only at the start, which makes this a prefix test; the rest
    // of the line is log text that is not fixed here.
    EXPECT_EQ(result.out.rfind(c.line, 0), 0u) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    // The foreign image is refused without starting the program, so its reason stands in the
    // printed line and the log has nothing to say about it.
    if (std::string(c.image) != "other_device") {
      EXPECT_TRUE(Contains(result.out, "Read Firmware From File Failed")) << result.out;
      EXPECT_TRUE(Contains(Log(), "Read Firmware From File Failed"));
    }
    // The whole part is compared, not just an image's length, so a single changed byte anywhere
    // would show.
    EXPECT_EQ(Bytes(Eeprom()), factory);
  }
  // A revision 2 image on a card that holds revision 3: nothing to do.
  ASSERT_EQ(Run({"--machine", machine}).out, "firmware updated\n");
  // The check reports no update required for an image older than the card's, so no write pass is
  // started and revision 3 stays.
  const sim::testing::ProgramResult older = Run({"--machine", machine, "--image", Image("card_rev2")});
  EXPECT_EQ(older.exitCode, 0);
  EXPECT_EQ(older.out, "firmware up to date\n");
  EXPECT_TRUE(EepromHolds("card_rev3"));
}

// The image goes into the program folder under the last part of its name, whatever slashes its path holds.
TEST_F(FwsetupProgramTest, AnImageNameWithParentSegmentsIsInstalledInTheProgramFolder) {
  fs::create_directories(folder_ / "dir");
  // On the host a backslash is an ordinary character, so everything after "dir/" is one file name.
  // Read as a Windows path, the same text would climb out of the program folder and into Windows.
  const fs::path image = folder_ / "dir/..\\..\\..\\Windows\\evil.bin";
  fs::copy_file(Image("card_rev3"), image);
  const sim::testing::ProgramResult result = Run({"--machine", Machine(), "--image", image.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "firmware updated\n");
  const fs::path c = folder_ / "machine" / "C";
  EXPECT_TRUE(fs::exists(c / "Program Files" / "Ravone" / "Reflasher" / "evil.bin"));
  // This is where the file would land if the backslashes were followed as folders.
  EXPECT_FALSE(fs::exists(c / "Windows" / "evil.bin"));
  const std::vector<char> ini = Bytes(c / "Program Files" / "Ravone" / "Reflasher" / "Reflasher.ini");
  // The configuration must carry the shortened name too, since the program finds its image through
  // FileName.
  EXPECT_TRUE(Contains(std::string(ini.begin(), ini.end()), "FileName=evil.bin")) << std::string(ini.begin(), ini.end());
}

TEST_F(FwsetupProgramTest, WhatCannotRunIsOneLineAndExitTwo) {
  // It exists but is not a regular file, so it gets the same opening words as a missing image.
  fs::create_directories(folder_ / "a_folder.bin");
  // A valid image padded past the 32 KiB part would wrap onto its header.
  std::vector<char> padded = Bytes(Image("card_rev3"));
  // 40000 - 32768 leaves 7232 bytes that do not fit. The front of the file is still a valid image,
  // so only its size can give it away.
  padded.resize(40000, '\xFF');
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before any run reads it.
  std::ofstream(folder_ / "padded.bin", std::ios::binary).write(padded.data(), static_cast<std::streamsize>(padded.size()));
  // Host names whose last Windows part is no file name the program folder may take.
  fs::create_directories(folder_ / "dir");
  // Names the host takes and the program could not use: a blank the profile read drops, devices, and one
  // that makes the installed path MAX_PATH long.
  const std::string longName = std::string(240, 'l') + ".bin";
  // The first name ends in a backslash, so its last Windows part is empty. The device names cover
  // upper and lower case, with and without an extension, and the superscript digits that Windows
  // also accepts after COM and LPT.
  for (const std::string& name : {std::string("dir/..\\..\\..\\Windows\\"), std::string("dir/a:b.bin"),
                                 std::string("dir/..\\Reflasher.exe"), std::string(" lead.bin"), std::string("CON.bin"),
                                 std::string("nul.txt"), std::string("COM1"), std::string("lpt9.bin"), std::string("COM¹.bin"),
                                 std::string("lpt³"), std::string("CONIN$"), std::string("conout$.bin"), longName})
    fs::copy_file(Image("card_rev3"), folder_ / name);
  struct Case {
    std::vector<std::string> arguments;
    std::string start;
  };
  // The limit of 225 follows from the folder: "C:\Program Files\Ravone\Reflasher\" takes 34
  // characters, and 34 + 225 plus the terminator is 260, MAX_PATH. The long name has 240 + 4 =
  // 244.
  for (const Case& c : {Case{{"--image", (folder_ / "missing.bin").string()}, "fwsetup: no image file "},
                        Case{{"--image", (folder_ / "a_folder.bin").string()}, "fwsetup: no image file "},
                        Case{{"--card", "no_such_board"}, "fwsetup: no card description 'no_such_board' (one of: "},
                        Case{{"--image", (folder_ / "padded.bin").string()},
                             "fwsetup: " + (folder_ / "padded.bin").string() +
                                 " is 40000 bytes, more than the card's 32768-byte EEPROM holds"},
                        Case{{"--image", (folder_ / "dir/..\\..\\..\\Windows\\").string()},
                             "fwsetup: cannot install: the image's name \"\" is not a file name"},
                        Case{{"--image", (folder_ / "dir/a:b.bin").string()},
                             "fwsetup: cannot install: the image's name \"a:b.bin\" holds a character"},
                        Case{{"--image", (folder_ / "dir/..\\Reflasher.exe").string()},
                             "fwsetup: cannot install: the image's name \"Reflasher.exe\" is one of the program's"},
                        Case{{"--image", (folder_ / " lead.bin").string()},
                             "fwsetup: cannot install: the image's name \" lead.bin\" starts with a space"},
                        Case{{"--image", (folder_ / "CON.bin").string()},
                             "fwsetup: cannot install: the image's name \"CON.bin\" is the name of a device on Windows"},
                        Case{{"--image", (folder_ / "nul.txt").string()}, "fwsetup: cannot install: the image's name \"nul.txt\" is the name of a device"},
                        Case{{"--image", (folder_ / "COM1").string()}, "fwsetup: cannot install: the image's name \"COM1\" is the name of a device"},
                        Case{{"--image", (folder_ / "lpt9.bin").string()}, "fwsetup: cannot install: the image's name \"lpt9.bin\" is the name of a device"},
                        Case{{"--image", (folder_ / "COM¹.bin").string()}, "fwsetup: cannot install: the image's name \"COM¹.bin\" is the name of a device"},
                        Case{{"--image", (folder_ / "lpt³").string()}, "fwsetup: cannot install: the image's name \"lpt³\" is the name of a device"},
                        Case{{"--image", (folder_ / "CONIN$").string()}, "fwsetup: cannot install: the image's name \"CONIN$\" is the name of a device"},
                        Case{{"--image", (folder_ / "conout$.bin").string()}, "fwsetup: cannot install: the image's name \"conout$.bin\" is the name of a device"},
                        Case{{"--image", (folder_ / longName).string()},
                             "fwsetup: cannot install: the image's name \"" + longName +
                                 "\" is 244 characters long; in the program's folder a name takes at most 225"}}) {
    std::vector<std::string> arguments = c.arguments;
    // All cases name the same machine. Most are refused before it is opened; the padded image gets
    // furthest, because the part's size is known only once the card has booted.
    arguments.insert(arguments.end(), {"--machine", Machine()});
    const sim::testing::ProgramResult result = Run(arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err.rfind(c.start, 0), 0u) << result.err;
    // The prefix test above would let further messages through; counting line ends shows that the
    // reason is the sole line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // None of the refused runs got as far as laying out the program folder. This must stand before
  // the next run, which does lay it out and fails only afterwards.
  EXPECT_FALSE(fs::exists(folder_ / "machine" / "C" / "Program Files" / "Ravone" / "Reflasher" / "Reflasher.ini"));
  // A window asked for where none can show.
  const sim::testing::ProgramResult windowless = sim::testing::WaitForProgram(
      sim::testing::StartProgram(Line({"--machine", Machine(), "--interactive", "--window"}), folder_, {"DISPLAY="}));
  // The "DISPLAY=" entry empties the variable for this program alone, so the result does not
  // depend on whether the test itself runs under an X server.
  EXPECT_EQ(windowless.exitCode, 2);
  EXPECT_EQ(windowless.err, "fwsetup: no window: no X display: DISPLAY is not set\n");
  // A board with another codec than the program's configuration names.
  const sim::testing::ProgramResult other = Run({"--machine", Machine(), "--card", "ref_a_codec_a"});
  EXPECT_EQ(other.exitCode, 2);
  // Here the firmware program did start and told the reason in its log, so the message comes
  // through the report on standard output, unlike the refusals above on standard error.
  EXPECT_TRUE(Contains(other.out, "firmware program could not run: ")) << other.out;
  EXPECT_TRUE(Contains(other.out, "Can not found HDA Codec")) << other.out;
}

// However the machine is named, its caches are found again: no warning, and no rescan of the faces.
TEST_F(FwsetupProgramTest, AMachineNamedWithDotPartsKeepsItsCaches) {
  // The host resolves "./sub/../sub/m" step by step, so "sub" must exist before the machine can be
  // made below it.
  fs::create_directories(folder_ / "sub");
  const std::string outside = "../" + folder_.filename().string() + "/up";
  for (const std::string& machine : {std::string("./dot"), outside, std::string("./sub/../sub/m")}) {
    SCOPED_TRACE(machine);
    // The first run makes the caches and the second has to find them; an empty standard error in
    // both shows that neither warned.
    for (int run = 0; run < 2; ++run) {
      const sim::testing::ProgramResult result = Run({"--machine", machine});
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(result.err, "");
    }
  }
  // `outside` leaves the test's folder and comes back in by name, so the machine ends up as "up"
  // directly below it.
  EXPECT_TRUE(fs::exists(folder_ / "up" / "fontcache"));
  EXPECT_TRUE(fs::exists(folder_ / "sub" / "m" / "fontcache"));
}

// A program folder that cannot be laid out is told with the file and the system's reason.
TEST_F(FwsetupProgramTest, AFolderThatCannotBeLaidOutSaysWhy) {
  // A complete installation comes first, so that the driver alone is out of order in the run
  // below.
  ASSERT_EQ(Run({"--machine", Machine()}).exitCode, 0);
  const fs::path driver = folder_ / "machine" / "C" / "Program Files" / "Ravone" / "Reflasher" / "RVVC.sys";
  // The file has to go first, since a folder cannot be made under a name already taken.
  fs::remove(driver);
  fs::create_directory(driver);
  const sim::testing::ProgramResult result = Run({"--machine", Machine()});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "fwsetup: cannot lay out the program folder: cannot install C:\\Program Files\\Ravone\\"
                        "Reflasher\\RVVC.sys: a folder is in its place\n");
  // A file where one of the folders goes is named, not taken for a folder that is missing.
  fs::remove_all(folder_ / "machine" / "C" / "Program Files" / "Ravone");
  std::ofstream(folder_ / "machine" / "C" / "Program Files" / "Ravone") << "a file";
  const sim::testing::ProgramResult file = Run({"--machine", Machine()});
  EXPECT_EQ(file.exitCode, 2);
  // The message names three things in turn: the file to be installed, the folder it needs, and the
  // parent that turned out to be a file.
  EXPECT_EQ(file.err, "fwsetup: cannot lay out the program folder: cannot install C:\\Program Files\\Ravone\\"
                      "Reflasher\\Reflasher.exe: cannot make the folder C:\\Program Files\\Ravone\\Reflasher: "
                      "C:\\Program Files\\Ravone is a file, not a folder\n");
}

TEST_F(FwsetupProgramTest, AMachineThatCannotBeOpenedSaysWhy) {
  // Opening a machine looks for "registry" below the given path; below a plain file the system
  // answers "Not a directory". The message gives the name as typed first, then the full path that
  // failed.
  std::ofstream(folder_ / "plain") << "a file";
  const sim::testing::ProgramResult result = Run({"--machine", "plain"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "fwsetup: cannot open the machine directory plain: " + (folder_ / "plain").string() +
                            "/registry: Not a directory\n");
}

TEST_F(FwsetupProgramTest, AWrongCommandLineShowsTheUsage) {
  // "--window" is refused without "--interactive". An option that ends the command line without
  // its value falls through to the same branch as an unknown one such as "--fast".
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--window"}, {"--machine"}, {"--image"}, {"--card"}, {"--fast"}}) {
    const sim::testing::ProgramResult result = Run(arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("usage: fwsetup"), std::string::npos) << result.err;
  }
  // Asked for, the usage goes to standard output with exit 0; after a mistake it goes to standard
  // error with exit 2.
  const sim::testing::ProgramResult help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* part : {"--card NAME", "--image FILE", "0 updated or up to date", "1 update failed", "2 could not run"})
    EXPECT_TRUE(Contains(help.out, part)) << part;
}

// One writer at a time: a run meets a machine directory in use, and two runs start together.
TEST_F(FwsetupProgramTest, OnlyOneRunWritesTheCard) {
  fs::create_directories(Machine());
  {
    const int lock = open((folder_ / "machine" / "lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    // An flock belongs to the open file, so the program's own open of the lock file conflicts with
    // this one even though the test started it.
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const std::string pid = std::to_string(getpid()) + "\n";
    // The refused run reads the holder's process id from the lock file to name it, so the test
    // writes its own there as a real run would.
    ASSERT_EQ(pwrite(lock, pid.data(), pid.size(), 0), static_cast<ssize_t>(pid.size()));
    const sim::testing::ProgramResult held = Run({"--machine", Machine()});
    // Releases the lock; without this the two runs below would both be refused.
    close(lock);
    EXPECT_EQ(held.exitCode, 2);
    EXPECT_EQ(held.err, "fwsetup: machine directory in use by process " + std::to_string(getpid()) + "\n");
    EXPECT_FALSE(fs::exists(Eeprom()));
  }
  // Both may overlap, and then one is refused with 2, or the second may start after the first has
  // ended and find the card up to date. Either way exactly one of them updates.
  const sim::testing::StartedProgram first = Start({"--machine", Machine()}), second = Start({"--machine", Machine()});
  const sim::testing::ProgramResult results[2] = {sim::testing::WaitForProgram(first),
                                                  sim::testing::WaitForProgram(second)};
  int updated = 0;
  for (const sim::testing::ProgramResult& result : results) {
    if (result.exitCode == 2) {
      EXPECT_EQ(result.err.rfind("fwsetup: machine directory in use by process ", 0), 0u) << result.err;
      continue;
    }
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The comparison adds 1 when true and 0 otherwise; a refused run never gets here.
    updated += result.out == "firmware updated\n";
    EXPECT_TRUE(result.out == "firmware updated\n" || result.out == "firmware up to date\n") << result.out;
  }
  EXPECT_EQ(updated, 1);
  EXPECT_TRUE(EepromHolds("card_rev3"));
}

// fwsetup killed at many points of its write: the part keeps the pages written so far, and the next run
// finds the torn image, writes it again and verifies it.
TEST_F(FwsetupProgramTest, ARunKilledDuringItsWriteIsRepairedByTheNext) {
  ASSERT_EQ(Run({"--machine", Machine(), "--image", Image("card_rev2")}).exitCode, 0);  // makes the part's file
  const std::vector<char> factory = Bytes(Eeprom());
  const std::vector<char> update = Bytes(Image("card_rev3"));
  ASSERT_EQ(factory.size(), 0x8000u);
  // Counts the 64-byte pages that differ; a full part of 32768 bytes has 512. The bound keeps each
  // page inside both buffers, so a missing file counts as 0 pages and a last partial page is left
  // out.
  auto pagesDiffering = [&](const std::vector<char>& bytes, const std::vector<char>& from) {
    int pages = 0;
    for (size_t page = 0; page + 64 <= std::min(bytes.size(), from.size()); page += 64)
      pages += !std::equal(bytes.begin() + page, bytes.begin() + page + 64, from.begin() + page);
    return pages;
  };
  // With no write begun the count against the factory image is 0, and it rises to this number as
  // the image is written.
  const int pagesToWrite = pagesDiffering(update, factory);
  // Enough pages to keep the kill points below apart and to give the polling loop time to catch a
  // write half done.
  ASSERT_GT(pagesToWrite, 100);
  int torn = 0;
  // With 200 pages to write, the points would be 1, 2, 25, 50, 100, 150 and 199.
  for (int killAt : {1, 2, pagesToWrite / 8, pagesToWrite / 4, pagesToWrite / 2, pagesToWrite * 3 / 4, pagesToWrite - 1}) {
    SCOPED_TRACE(killAt);
    {
      // Puts the factory image back, since the round before ended with revision 3 and the run
      // would find nothing to write. The block closes the stream before the program starts.
      std::ofstream reset(Eeprom(), std::ios::binary | std::ios::trunc);
      reset.write(factory.data(), static_cast<std::streamsize>(factory.size()));
    }
    const sim::testing::StartedProgram run = Start({"--machine", Machine()});
    ASSERT_GT(run.pid, 0);
    auto running = [&] {
      siginfo_t info{};
      // WNOWAIT leaves an ended program uncollected, so WaitForProgram can still reap it. With
      // WNOHANG, a program still running leaves si_pid at 0.
      return waitid(P_PID, run.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    // The program's end is checked as well, or the loop would spin forever when a run stops before
    // reaching its kill point.
    while (running() && pagesDiffering(Bytes(Eeprom()), factory) < killAt)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    // SIGKILL cannot be caught, so no closing or saving code runs. The process has not been reaped
    // yet, so its id cannot have passed to another one even if it has already ended.
    kill(run.pid, SIGKILL);
    sim::testing::WaitForProgram(run);
    const std::vector<char> left = Bytes(Eeprom());
    // Torn means neither the complete new image nor the untouched old one; a kill may also come
    // too early or too late to leave such a mix.
    if (!EepromHolds("card_rev3") && left != factory) torn++;

    const sim::testing::ProgramResult next = Run({"--machine", Machine()});
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_TRUE(EepromHolds("card_rev3")) << next.out << Log();
    // When the kill came after the last page, the image is whole and the next run rightly has
    // nothing to write; a verification is expected in the log only after an actual write.
    if (next.out == "firmware updated\n") {
      EXPECT_TRUE(Contains(Log(), "Verify Result: Pass")) << Log();
    } else {
      EXPECT_EQ(next.out, "firmware up to date\n");
    }
  }
  // Four of the seven rounds are enough, because where a kill lands depends on the host's timing.
  EXPECT_GE(torn, 4) << "most kills left a torn image";
}

// A card whose EEPROM file cannot be written refuses the program's writes as a failing part does: the
// update fails, the line on standard error names the file, the exit status is 1 and the card keeps its
// image. A folder in the file's place, and a read-only file.
TEST_F(FwsetupProgramTest, ACardThatCannotSaveItsPartFailsTheUpdate) {
  ASSERT_EQ(Run({"--machine", Machine(), "--image", Image("card_rev2")}).exitCode, 0);  // makes the part's file
  const std::vector<char> factory = Bytes(Eeprom());
  // The real part is moved aside rather than deleted, so that the same card can be put back for
  // the second half.
  fs::rename(Eeprom(), folder_ / "eeprom.bin");
  fs::create_directory(Eeprom());
  const sim::testing::ProgramResult blocked = Run({"--machine", Machine()});
  EXPECT_EQ(blocked.exitCode, 1) << blocked.out << blocked.err;
  EXPECT_EQ(blocked.out.rfind("firmware update failed: ", 0), 0u) << blocked.out;
  EXPECT_TRUE(Contains(blocked.err, "fwsetup: cannot save " + Eeprom().string() + ": ")) << blocked.err;
  // The program sees the refused save as a device that does not acknowledge, and so its own log
  // has to show the failure as well.
  EXPECT_TRUE(Contains(Log(), "NACK error")) << Log();
  EXPECT_FALSE(Contains(Log(), "Verify Result: Pass")) << Log();
  // fs::remove deletes a folder only when it is empty, so this also needs the run to have left
  // nothing inside it.
  fs::remove(Eeprom());
  fs::rename(folder_ / "eeprom.bin", Eeprom());
  if (geteuid() != 0) {  // root writes read-only files
    fs::permissions(Eeprom(), fs::perms::owner_write, fs::perm_options::remove);
    const sim::testing::ProgramResult readOnly = Run({"--machine", Machine()});
    // Restored before the checks, so the last run can write the file whatever they find.
    fs::permissions(Eeprom(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(readOnly.exitCode, 1) << readOnly.out << readOnly.err;
    EXPECT_EQ(readOnly.out.rfind("firmware update failed: ", 0), 0u) << readOnly.out;
    EXPECT_EQ(readOnly.err, "fwsetup: cannot save " + Eeprom().string() + ": Permission denied\n");
    // Nothing reached the file: its bytes are those of the factory image, even though the program
    // tried to write.
    EXPECT_EQ(Bytes(Eeprom()), factory);
  }
  // With the file writable again the same machine updates normally, so neither failure left
  // anything behind that blocks a later run.
  const sim::testing::ProgramResult after = Run({"--machine", Machine()});
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
  EXPECT_EQ(after.out, "firmware updated\n");
}

// A cut hive is told as rvpc tells it: a warning, the run goes on from the hive's last good copy.
TEST_F(FwsetupProgramTest, ACutHiveIsToldWithAWarning) {
  ASSERT_EQ(Run({"--machine", Machine()}).exitCode, 0);
  ASSERT_EQ(Run({"--machine", Machine()}).exitCode, 0);  // loads the hives intact: their good copies
  const fs::path hive = folder_ / "machine" / "registry" / "machine.hive";
  // Half the file leaves a hive that is present but incomplete, which is a different case from a
  // missing one.
  fs::resize_file(hive, fs::file_size(hive) / 2);
  const sim::testing::ProgramResult cut = Run({"--machine", Machine()});
  EXPECT_EQ(cut.exitCode, 0) << cut.err;
  // The card's image lies in the EEPROM file, not in the registry, so the cut does not bring back
  // the need for a write.
  EXPECT_EQ(cut.out, "firmware up to date\n");
  EXPECT_EQ(cut.err.rfind("fwsetup: warning: registry file " + hive.string() + ": cut short", 0), 0u) << cut.err;
}

}  // namespace
