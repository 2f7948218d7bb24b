// Private-profile files: encodings, edits that keep the other lines, limits, failed writes.
#include "platform/win32/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/base/wstring.h"
#include "platform/machine/machine_directory.h"
#include "platform/testing/program_run.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/tests/user_machine_test.h"

namespace {

class IniTest : public sim::testing::UserMachineTest {
 protected:
  std::filesystem::path HostOf(const char* name) const { return machine_->ProgramDataDir() / name; }
  std::string Bytes(const char* name) const {
    std::ifstream in(HostOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Plant(const char* name, const std::string& bytes) const {
    std::ofstream(HostOf(name), std::ios::binary) << bytes;
  }
  static std::u16string Read(const char16_t* section, const char16_t* key, const char16_t* file) {
    WCHAR buffer[512];
    const DWORD length = GetPrivateProfileStringW(section, key, u"<none>", buffer, 512, file);
    return std::u16string(buffer, length);
  }
};

// Byte order mark first, then the low byte of each unit before the high one: U+65E5 becomes E5 65.
std::string Utf16Le(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

TEST_F(IniTest, TextRoundTripsThroughNewAndExistingUtf16Files) {
  const char16_t* file = u"C:\\ProgramData\\setting.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"Setting", u"Name", u"日本語", file));
  EXPECT_EQ(Bytes("setting.ini"), Utf16Le(u"[Setting]\r\nName=日本語\r\n"));
  EXPECT_EQ(Read(u"setting", u"NAME", file), u"日本語");

  // The planted line has blanks around the equals sign, quotes and a trailing blank. Reading
  // strips them, while the edit must leave the line's bytes as they are and add Title at the
  // section's end.
  Plant("asio.ini", Utf16Le(u"; made elsewhere\r\n[VVVVDDDD]\r\nGUID = \"{1234}\" \r\n"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"vvvvdddd", u"Title", u"日本語", u"C:\\ProgramData\\asio.ini"));
  EXPECT_EQ(Read(u"VVVVDDDD", u"guid", u"C:\\ProgramData\\asio.ini"), u"{1234}");
  EXPECT_EQ(Bytes("asio.ini"), Utf16Le(u"; made elsewhere\r\n[VVVVDDDD]\r\nGUID = \"{1234}\" \r\nTitle=日本語\r\n"));

  // A name without a folder is in the Windows folder.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"v", u"Win.ini"));
  EXPECT_EQ(Read(u"S", u"K", u"C:\\Windows\\WIN.INI"), u"v");
}

TEST_F(IniTest, AnAnsiFileStaysAnsiAndEditsKeepTheOtherLines) {
  const std::string original = "[Config]\nA=1\n\n;note\nB = two\r\n\r\n[Other]\r\nA=x\r\n";
  Plant("flash.ini", original);
  const char16_t* file = u"C:\\ProgramData\\flash.ini";
  EXPECT_EQ(Read(u"Config", u"b", file), u"two");
  ASSERT_TRUE(WritePrivateProfileStringW(u"Config", u"B", nullptr, file));
  EXPECT_EQ(Bytes("flash.ini"), "[Config]\nA=1\n\n;note\n\r\n[Other]\r\nA=x\r\n");
  // Names match in any case and the file's own spelling stays: A=1 becomes A= with the bytes E9 74
  // E9, and the line keeps its bare LF.
  ASSERT_TRUE(WritePrivateProfileStringW(u"CONFIG", u"a", u"\u00e9t\u00e9", file));
  // C is new, so it goes after the section's last line that is not blank, here the note, and
  // before the blank line above [Other]. The added line ends in CR LF.
  ASSERT_TRUE(WritePrivateProfileStringW(u"Config", u"C", u"3", file));
  EXPECT_EQ(Bytes("flash.ini"), "[Config]\nA=\xe9t\xe9\n\n;note\nC=3\r\n\r\n[Other]\r\nA=x\r\n");
  // A null key removes the whole section with its header. The blank line above the header belongs
  // to [Config] and stays.
  ASSERT_TRUE(WritePrivateProfileStringW(u"Other", nullptr, nullptr, file));
  EXPECT_EQ(Bytes("flash.ini"), "[Config]\nA=\xe9t\xe9\n\n;note\nC=3\r\n\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(u"New", u"K", u"v", file));
  EXPECT_EQ(Read(u"New", u"K", file), u"v");
  EXPECT_EQ(Read(u"Other", u"A", file), u"<none>");

  WCHAR list[64];
  // A null section asks for the section names, each ended by a null: 6 + 1 for Config and 3 + 1
  // for New make 11.
  const DWORD length = GetPrivateProfileStringW(nullptr, nullptr, u"", list, 64, file);
  EXPECT_EQ(std::u16string(list, length), std::u16string(u"Config\0New\0", 11));
}

TEST_F(IniTest, LengthsAndNumbersAsWindowsGivesThem) {
  const std::u16string longValue(120, u'v');
  const char16_t* file = u"C:\\ProgramData\\n.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"Long", longValue.c_str(), file));
  WCHAR buffer[100];
  // 120 characters do not fit in 100, so 99 are copied and a null ends them; the answer leaves the
  // null out.
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"Long", u"", buffer, 100, file), 99u);
  EXPECT_EQ(std::u16string(buffer), longValue.substr(0, 99));
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"None", u"dflt  ", buffer, 100, file), 4u);
  EXPECT_EQ(std::u16string(buffer), u"dflt");
  struct Case {
    const char16_t* value;
    int expected;
  };
  // A present key is read as an optional sign and the digits after it, so abc and the empty value
  // give 0 and not the default 42. The function returns unsigned, hence the cast for -7.
  for (const Case& c : {Case{u"12abc", 12}, Case{u"abc", 0}, Case{u"-7", -7}, Case{u"+5", 5}, Case{u"", 0}}) {
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"N", c.value, file));
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(u"S", u"N", 42, file)), c.expected) << sim::Utf16ToUtf8(c.value);
  }
  EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(u"S", u"Missing", 42, file)), 42);
  EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(u"S", u"N", 42, u"C:\\ProgramData\\none.ini")), 42);
}

TEST_F(IniTest, AFailedWriteAnswersFalseAndKeepsTheOldFile) {
  const char16_t* file = u"C:\\ProgramData\\keep.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"old", file));
  const std::string before = Bytes("keep.ini");
  sim::SetDiskFull(u"C:\\ProgramData");
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"new", file));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(Bytes("keep.ini"), before);
  // Cleared first, so that the next failure comes from the missing folder and not from the full
  // disk.
  sim::ClearDiskFull();
  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"K", u"v", u"C:\\ProgramData\\missing\\x.ini"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A writer killed between its temporary and the rename leaves the temporary; the next write in that folder
// removes it, and leaves one whose writer still runs.
TEST_F(IniTest, AWriteOfWhatTheFileHoldsLeavesItAlone) {
  const char16_t* file = u"C:\\ProgramData\\same.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"v", file));
  // A write that replaces the file gives it another inode, so an unchanged number shows that the
  // file was left alone. A file that is not there gives 0.
  auto inode = [&] {
    struct stat status {};
    return ::stat(HostOf("same.ini").c_str(), &status) == 0 ? status.st_ino : 0;
  };
  const ino_t written = inode();
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"v", file));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Other", u"K", nullptr, file));  // deletes nothing
  EXPECT_EQ(inode(), written);
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"w", file));
  EXPECT_NE(inode(), written);
  EXPECT_EQ(Read(u"S", u"K", file), u"w");
}

TEST_F(IniTest, AWriteRemovesTheTemporariesOfKilledWriters) {
  const pid_t gone = sim::testing::EndedProcessId();
  ASSERT_GT(gone, 0);
  // The temporary's name carries its writer's process id, which decides whether it is left over.
  // The parent of this test serves as a writer that still runs.
  const std::string stale = ".setting.ini.tmp-" + std::to_string(gone) + "-0";
  const std::string live = ".setting.ini.tmp-" + std::to_string(getppid()) + "-0";
  Plant(stale.c_str(), "left by a killed writer");
  Plant(live.c_str(), "still being written");
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"v", u"C:\\ProgramData\\setting.ini"));
  EXPECT_FALSE(std::filesystem::exists(HostOf(stale.c_str())));
  EXPECT_TRUE(std::filesystem::exists(HostOf(live.c_str())));
}

TEST_F(IniTest, HugeLongAndBinaryFilesReadWithoutHarm) {
  // Each key is named after the size so far, so no name repeats. Last follows 10 MiB of them and
  // is found only if reading gets that far.
  std::string huge = "[S]\r\n";
  while (huge.size() < 10 * 1024 * 1024) huge += "Key" + std::to_string(huge.size()) + "=value\r\n";
  huge += "Last=end\r\n";
  Plant("huge.ini", huge);
  EXPECT_EQ(Read(u"S", u"Last", u"C:\\ProgramData\\huge.ini"), u"end");

  Plant("line.ini", "[S]\r\nK=" + std::string(100 * 1024, 'x') + "\r\n");
  WCHAR buffer[260];
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"", buffer, 260, u"C:\\ProgramData\\line.ini"), 259u);

  std::string binary;
  // A fixed pattern gives the same bytes on each run; the largest product, 65535 * 7919, still
  // fits in an int. The read after it has no expected result, it only has to return.
  for (int i = 0; i < 65536; ++i) binary.push_back(static_cast<char>((i * 7919) >> 3));
  Plant("binary.ini", binary);
  Read(u"S", u"K", u"C:\\ProgramData\\binary.ini");
  Plant("odd.ini", "\xFF\xFE[\0S\0]\0\n");  // an odd byte at the end
  Read(u"S", u"K", u"C:\\ProgramData\\odd.ini");
}

}  // namespace
