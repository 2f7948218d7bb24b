// "rvpc run" of the firmware program from the build: installed with its folder as its installer lays it,
// its result in its log and status file on the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/cli/tests/run_rvpc.h"
#include "tools/cli/tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using rvpc::testing::Outcome;
using rvpc::testing::RunRvpc;

// A file that cannot be opened reads as empty text.
std::string Text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RvpcFirmware : public ::testing::Test {
 protected:
  // The single quotes keep the path one word for the shell; the trailing space lets the subcommand
  // follow directly.
  std::string Machine() const { return "--machine '" + MachineDir().string() + "' "; }
  fs::path MachineDir() const { return scratch_.path() / "machine"; }
  fs::path Folder() const { return MachineDir() / "C" / "Program Files" / "Ravone" / "Reflasher"; }
  std::string Log() const { return Text(MachineDir() / "C" / "Windows" / "Temp" / "Reflasher.log"); }
  // The status file is UTF-16: its ASCII text without the zero bytes.
  std::string Status() const {
    // Any byte-order mark stays in front, so callers search this text instead of comparing it
    // whole.
    std::string text = Text(MachineDir() / "C" / "Windows" / "Temp" / "ReflasherStatus.ini");
    std::erase(text, '\0');
    return text;
  }
  // The EEPROM file may be longer than the image: rfind at position 0 accepts a match only at the
  // start. An unreadable image would be an empty prefix, which matches everything, hence the check
  // on it first.
  bool EepromHolds(const std::string& image) const {
    const std::string wanted = Text(std::string(RV_FWIMAGE_DIR) + "/" + image + ".bin");
    return !wanted.empty() && Text(MachineDir() / "hardware" / "eeprom.bin").rfind(wanted, 0) == 0;
  }

  // A new fixture object per test gives a new machine, while the runs inside one test share it.
  rvpc::testing::ScratchDir scratch_;
};

TEST_F(RvpcFirmware, AHostReflasherChecksWritesAndRefusesAForeignImageByItsLog) {
  const Outcome check = RunRvpc(Machine() + "run --quiet '" + RV_REFLASHER + "' /HIDE /CHECK");
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "exit code 0\n");
  for (const char* file : {"Reflasher.exe", "Reflasher.ini", "RVVC.sys", "RVVC64.sys", "card_rev3.bin"})
    EXPECT_TRUE(fs::is_regular_file(Folder() / file)) << file;
  EXPECT_EQ(Log().find("Library Initialize Failed"), std::string::npos) << Log();
  EXPECT_NE(Status().find("UpdateRequired=1"), std::string::npos) << Status();

  // Runs on the machine the check left behind; the EEPROM content written here is what the refused
  // write below must preserve.
  const Outcome write = RunRvpc(Machine() + "run --quiet '" + RV_REFLASHER + "' /HIDE /WRITE");
  EXPECT_EQ(write.out, "exit code 0\n");
  EXPECT_NE(Log().find("Verify Result: Pass"), std::string::npos) << Log();
  EXPECT_TRUE(EepromHolds("card_rev3"));

  // The machine's own copy, given another device's image.
  fs::copy_file(std::string(RV_FWIMAGE_DIR) + "/other_device.bin", Folder() / "other_device.bin");
  std::string config = Text(Folder() / "Reflasher.ini");
  const size_t name = config.find("FileName=");
  ASSERT_NE(name, std::string::npos);
  // Replaces up to the line end only, so the line break survives. On a last line without one,
  // find_first_of gives npos and the oversized count is cut at the end of the text.
  config.replace(name, config.find_first_of("\r\n", name) - name, "FileName=other_device.bin");
  // The temporary stream closes at the end of this statement, so the next run finds the whole
  // file.
  std::ofstream(Folder() / "Reflasher.ini", std::ios::binary | std::ios::trunc) << config;
  const Outcome foreign =
      RunRvpc(Machine() + "run --quiet 'C:\\Program Files\\Ravone\\Reflasher\\Reflasher.exe' /HIDE /WRITE");
  // A refused image still ends with exit code 0, so only the log, the status file and the EEPROM
  // can show the refusal.
  EXPECT_EQ(foreign.out, "exit code 0\n");
  EXPECT_NE(Log().find("Read Firmware From File Failed"), std::string::npos) << Log();
  EXPECT_EQ(Status().find("Verify"), std::string::npos) << Status();
  EXPECT_TRUE(EepromHolds("card_rev3"));
}

}  // namespace
