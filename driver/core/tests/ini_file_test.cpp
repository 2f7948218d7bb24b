/*
 * Checks how an INI file in a simulated machine's system root is read, and what a device start
 * does with it. The first fixture writes small texts and drives one IniFile record directly: its
 * version search, its hardware-id gate and its line reader. The second goes through ApplyIniFile,
 * which compares the file's version with the stored IniVersion, then checks the device id and
 * stores the new version only if both allow it. Each test boots its own machine, so files and
 * stored settings do not carry over between tests.
 */
#include "driver/core/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/core/settings_store.h"
#include "driver/core/tests/core_test_machine.h"
#include "platform/kernel/pool.h"

namespace {

constexpr const char* kHardwareId = "HDAUDIO\\FUNC_01&VEN_FA17&DEV_0210&SUBSYS_FA17A002&REV_1001";

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(machine_.BootStatus(), STATUS_SUCCESS);
    record_ = IniFile::Create(machine_.Fdo());
    ASSERT_NE(record_, nullptr);
    record_->SetHardwareId(kHardwareId, static_cast<ULONG>(std::strlen(kHardwareId)));
    ASSERT_EQ(record_->SetFileName(u"RVUAC.INI"), STATUS_SUCCESS);
  }
  // Runs before the fixture's members are destroyed, so the record goes while its machine still
  // exists.
  void TearDown() override { IniFile::Destroy(record_); }

  void WriteIni(const std::string& text, const char* name = "RVUAC.INI") {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // record reads it. Opening truncates the previous case's file, and binary mode keeps CR LF and
    // bare LF exactly as written.
    std::ofstream(machine_.Directory().SystemRoot() / name, std::ios::binary) << text;
  }

  core_test::CoreMachine machine_;
  IniFile* record_ = nullptr;
};

struct VersionCase {
  const char* name;
  std::string text;
  // 0 also stands for no version found.
  ULONG version;
};

TEST_F(IniFileTest, VersionOfTheFirstLineThatParses) {
  // Lines end at CR LF, so the LF-only text is a single line with nothing after its section
  // header. The cut value keeps "0x" and 21 digits; a ULONG holds the last eight of those,
  // EF012345.
  const std::vector<VersionCase> cases = {
      {"one-byte hex", "[VERSION]\r\nv=0x05\r\n", 5},
      {"four-character hex in capitals", "[VERSION]\r\nv = 0X1F ; comment\r\n", 0x1F},
      {"longer hex takes four bytes", "[VERSION]\r\nv=0x0105\r\n", 0x105},
      {"first of a list", "[VERSION]\r\nv=1, 2, 3\r\n", 1},
      {"decimal", "[VERSION]\r\nv=12\r\n", 12},
      {"letters", "[VERSION]\r\nv=abc\r\n", 0},
      {"key, blanks and tabs", "[VERSION]\r\n  Version\t=\t3\r\n", 3},
      {"comments and blank lines first", "; top\r\n[VERSION]\r\n; note\r\n\r\n    \r\nv=4\r\n", 4},
      {"only comments before the next section", "[VERSION]\r\n; c\r\n\r\n[RAVONE]\r\nv=3\r\n", 0},
      {"a line without '=' is skipped", "[VERSION]\r\nversion 5\r\nv=6\r\n", 6},
      {"text after the bracket", "[VERSION] of the file\r\nv=7\r\n", 7},
      {"section name in lower case", "[version]\r\nv=7\r\n", 0},
      {"line feeds only: one line", "[VERSION]\nv=7\n", 0},
      {"last line without CR LF", "[VERSION]\r\nv=9", 9},
      {"value cut at 23 characters", "[VERSION]\r\nv=0x123456789ABCDEF0123456789\r\n", 0xEF012345},
      {"no section", "v=5\r\n", 0},
      {"overlong line, value at its start", "[VERSION]\r\nv=8" + std::string(4997, ' ') + "\r\n", 8},
      {"more than 1024 value bytes",
       "[VERSION]\r\nv=1" + std::string(2000, ',') +
           [] {
             // Adds 600 bytes to the "1" and 2000 commas, 2601 value bytes in all. With "v=" the
             // line is 2603 bytes, short enough to arrive in one part, so it is the value's length
             // that makes the search move on to w=5.
             std::string values;
             for (int i = 0; i < 300; ++i) values += ",2";
             return values;
           }() +
           "\r\nw=5\r\n",
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni(c.text);
    EXPECT_EQ(record_->ReadVersion(), c.version);
    // ReadVersion closes the file itself, unlike a passing CheckHardwareId.
    EXPECT_FALSE(record_->IsOpen());
  }
}

TEST_F(IniFileTest, MissingFileIsVersionZero) {
  EXPECT_EQ(record_->ReadVersion(), 0u);
  // Here a missing file has its own status, while ReadVersion reports it just like a file without
  // a version.
  EXPECT_EQ(record_->CheckHardwareId(), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(IniFileTest, LinesLongerThan4096BytesComeInParts) {
  WriteIni(std::string(5000, 'a') + "\r\nx\r\n");
  ASSERT_EQ(record_->Open(record_->Path()), STATUS_SUCCESS);
  // The first part holds 4097 characters and the second the other 903 of the 5000. The count
  // leaves out CR LF, but the buffer still has it, hence 905 bytes compared below. -1 marks the
  // end of the file.
  EXPECT_EQ(record_->ReadLine(), 4097);
  EXPECT_EQ(record_->ReadLine(), 903);
  EXPECT_EQ(std::string(record_->Line(), 905), std::string(903, 'a') + "\r\n");
  EXPECT_EQ(record_->ReadLine(), 1);
  EXPECT_EQ(record_->ReadLine(), -1);
}

struct GateCase {
  const char* name;
  std::string text;
  bool passes;
};

TEST_F(IniFileTest, HardwareIdGate) {
  // The id has to match over its whole length, ignoring case, at the start of a line within
  // [RAVONE]; what follows it on the line does not matter.
  const std::vector<GateCase> cases = {
      {"listed", "[RAVONE]\r\nHDAUDIO\\FUNC_01&VEN_FA17&DEV_0210&SUBSYS_FA17A002&REV_1001\r\n", true},
      {"lower case", "[RAVONE]\r\nhdaudio\\func_01&ven_fa17&dev_0210&subsys_fa17a002&rev_1001\r\n", true},
      {"text after the id", "[RAVONE]\r\nHDAUDIO\\FUNC_01&VEN_FA17&DEV_0210&SUBSYS_FA17A002&REV_1001 ; A\r\n",
       true},
      {"after other lines",
       "[RAVONE]\r\n; list\r\n\r\nHDAUDIO\\OTHER\r\n" + std::string(kHardwareId) + "\r\n", true},
      {"shorter prefix", "[RAVONE]\r\nHDAUDIO\\FUNC_01&VEN_FA17&DEV_0210\r\n", false},
      {"in the next section", "[RAVONE]\r\nHDAUDIO\\OTHER\r\n[MORE]\r\n" + std::string(kHardwareId) + "\r\n",
       false},
      {"no section", std::string(kHardwareId) + "\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The leading section makes the search pass over other lines first. In the "no section" case
    // the id therefore lands inside [VERSION], where it must not count.
    WriteIni("[VERSION]\r\nv=1\r\n" + c.text);
    EXPECT_EQ(record_->CheckHardwareId(), c.passes ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    // The file stays open after a pass, until the record goes.
    EXPECT_EQ(record_->IsOpen(), c.passes);
    // Needed after a pass, so that the next case rewrites and opens a file that is not still held
    // open.
    record_->Close();
  }
}

TEST(IniFileNumbers, ParseNumber) {
  const struct {
    const char* text;
    ULONG value;
  } cases[] = {
      {"0x", 0},
      {"0xff", 255},
      {"0XFF", 255},
      {"0xg", 'g' - 55},
      {"12", 12},
      {"1a", 10 + ('a' - '0')},
      {"", 0},
      {"abc", 0},
      {"-5", 0},
      {"4294967296", 0},
      {"4294967295", 0xFFFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(IniFile::ParseNumber(c.text), c.value) << c.text;
}

TEST_F(IniFileTest, FileNameStaysInTheSystemRoot) {
  for (const WCHAR* name : {u"..\\RVUAC.INI", u"sub/RVUAC.INI", u"C:RVUAC.INI",
                            u"A_NAME_THAT_IS_FAR_TOO_LONG_FOR_THE_PATH_BUFFER.INI"}) {
    EXPECT_EQ(record_->SetFileName(name), STATUS_INVALID_PARAMETER);
    // SetUp stored a valid path, so an empty one shows that a refused name clears the old path
    // instead of leaving it in use.
    EXPECT_EQ(record_->Path()[0], u'\0');
  }
  EXPECT_EQ(record_->SetFileName(u"rvuac.ini"), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(record_->Path()), u"\\SystemRoot\\rvuac.ini");
}

// The INI step of a start, on the file authored in tests/data.
class ApplyIniFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(machine_.BootStatus(), STATUS_SUCCESS); }

  void InstallIni(const char* name = "RVUAC.INI") {
    // copy_file throws if the target exists, so call this once per name in a test.
    std::filesystem::copy_file(std::filesystem::path(RV_CORE_TEST_DATA) / "RVUAC.INI",
                               machine_.Directory().SystemRoot() / name);
  }
  void SetStoredVersion(ULONG version) {
    ASSERT_EQ(SettingsReadWrite(machine_.Fdo(), kSettingsWrite, u"IniVersion", &version, sizeof version),
              STATUS_SUCCESS);
  }
  ULONG StoredVersion() {
    // The read's status is ignored; the tests take 0 to mean that nothing is stored.
    ULONG version = 0;
    SettingsReadWrite(machine_.Fdo(), kSettingsRead, u"IniVersion", &version, sizeof version);
    return version;
  }

  core_test::CoreMachine machine_;
};

TEST_F(ApplyIniFileTest, NewerFileForThisDeviceIsApplied) {
  InstallIni();
  EXPECT_EQ(ApplyIniFile(machine_.Fdo()), STATUS_SUCCESS);
  EXPECT_EQ(StoredVersion(), 5u);
  // Both pool tags must be back to zero live blocks once the step returns.
  EXPECT_EQ(sim::PoolLiveCount(sim::PoolTagFromString("PINI")), 0u);
  EXPECT_EQ(sim::PoolLiveCount(sim::PoolTagFromString(" INI")), 0u);
}

TEST_F(ApplyIniFileTest, OlderOrEqualFileIsIgnored) {
  InstallIni();
  // The installed file has version 5, so these are the equal and the newer stored version.
  for (ULONG stored : {5u, 9u}) {
    SetStoredVersion(stored);
    EXPECT_EQ(ApplyIniFile(machine_.Fdo()), STATUS_SUCCESS);
    EXPECT_EQ(StoredVersion(), stored);
  }
}

TEST_F(ApplyIniFileTest, MalformedOrMissingFileIsIgnored) {
  EXPECT_EQ(ApplyIniFile(machine_.Fdo()), STATUS_SUCCESS);
  // With bare line feeds the text is one line and gives version 0, which is not newer than an
  // empty store. The matching id and the 7 are never reached.
  std::ofstream(machine_.Directory().SystemRoot() / "RVUAC.INI", std::ios::binary)
      << "[VERSION]\nIniVersion = 7\n[RAVONE]\n"
      << std::string(machine_.HardwareId().begin(), machine_.HardwareId().end()) << "\n";
  EXPECT_EQ(ApplyIniFile(machine_.Fdo()), STATUS_SUCCESS);
  EXPECT_EQ(StoredVersion(), 0u);
}

TEST_F(ApplyIniFileTest, NewerFileForAnotherDeviceFailsTheStart) {
  std::ofstream(machine_.Directory().SystemRoot() / "RVUAC.INI", std::ios::binary)
      << "[VERSION]\r\nIniVersion = 2\r\n[RAVONE]\r\nHDAUDIO\\FUNC_01&VEN_FA17&DEV_0220\r\n";
  // Version 2 is newer than nothing stored, so the id is checked and DEV_0220 does not match. The
  // version stays unstored, so the same file would count as newer on the next start too.
  EXPECT_EQ(ApplyIniFile(machine_.Fdo()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(StoredVersion(), 0u);
}

TEST_F(ApplyIniFileTest, ModuleNameChoosesTheFile) {
  InstallIni("OTHER.INI");
  const WCHAR name[] = u"OTHER.INI";
  ASSERT_EQ(
      SettingsReadWrite(machine_.Fdo(), kSettingsWrite, u"ModuleName", const_cast<WCHAR*>(name), sizeof name),
      STATUS_SUCCESS);
  EXPECT_EQ(ApplyIniFile(machine_.Fdo()), STATUS_SUCCESS);
  // No RVUAC.INI was installed, so the 5 can only come from OTHER.INI.
  EXPECT_EQ(StoredVersion(), 5u);
}

}  // namespace
