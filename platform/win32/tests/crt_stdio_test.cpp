// The C run-time's file streams on the machine's files.
#include "platform/win32/crt_stdio.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/machine/machine_directory.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/tests/user_machine_test.h"

namespace {

class CrtStreams : public sim::testing::UserMachineTest {
 protected:
  // Reads the file through the host's own binary stream, past the run-time under test, so that
  // carriage returns appear exactly as stored.
  std::string Host(const char* name) {
    std::ifstream in(machine_->ProgramDataDir() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(CrtStreams, TextModeWritesCrLfAndReadsLinesBack) {
  ucrt::FILE* log = ucrt::_wfopen(u"C:\\ProgramData\\log.txt", u"a");
  ASSERT_NE(log, nullptr);
  // The result counts the characters before translation: 15 of text and one newline make 16,
  // though the file receives 17 bytes.
  EXPECT_EQ(ucrt::fprintf(log, "step %d of %s\n", 1, "flash"), 16);
  EXPECT_EQ(Host("log.txt"), "step 1 of flash\r\n");  // in the file at once, before any flush
  EXPECT_EQ(ucrt::fclose(log), 0);
  // The name differs in case but must reach the same file. Mode "a+" appends and also allows the
  // reading below.
  log = ucrt::fopen("C:\\ProgramData\\LOG.TXT", "a+");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(ucrt::fputs("done\n", log), 0);
  // A stream open for both needs a seek between writing and reading; this one also goes back to
  // the first line.
  EXPECT_EQ(ucrt::fseek(log, 0, ucrt::kSeekSet), 0);
  char line[64];
  ASSERT_NE(ucrt::fgets(line, sizeof line, log), nullptr);
  EXPECT_STREQ(line, "step 1 of flash\n");
  ASSERT_NE(ucrt::fgets(line, 4, log), nullptr);
  EXPECT_STREQ(line, "don");  // cut to the buffer
  ASSERT_NE(ucrt::fgets(line, sizeof line, log), nullptr);
  EXPECT_STREQ(line, "e\n");
  // The end-of-file flag is tested after this read, which finds nothing left and returns null.
  EXPECT_EQ(ucrt::fgets(line, sizeof line, log), nullptr);
  EXPECT_TRUE(ucrt::feof(log));
  ucrt::fclose(log);
  EXPECT_EQ(Host("log.txt"), "step 1 of flash\r\ndone\r\n");
}

TEST_F(CrtStreams, BinaryModeKeepsBytesAndSeeks) {
  ucrt::FILE* image = ucrt::fopen("C:\\ProgramData\\image.bin", "wb");
  ASSERT_NE(image, nullptr);
  const char bytes[] = {'\r', '\n', 0, 'x', '\n'};
  EXPECT_EQ(ucrt::fwrite(bytes, 1, sizeof bytes, image), sizeof bytes);
  ucrt::fclose(image);
  image = ucrt::fopen("C:\\ProgramData\\image.bin", "rb");
  ASSERT_EQ(ucrt::fseek(image, 0, ucrt::kSeekEnd), 0);
  EXPECT_EQ(ucrt::ftell(image), 5);
  ucrt::fseek(image, 1, ucrt::kSeekSet);
  char back[8] = {};
  // From offset 1 four bytes remain, which make two items of two bytes although four items were
  // asked for.
  EXPECT_EQ(ucrt::fread(back, 2, 4, image), 2u);  // whole items only
  EXPECT_EQ(std::string(back, 4), std::string("\n\0x\n", 4));
  EXPECT_EQ(ucrt::fwrite("y", 1, 1, image), 0u);  // opened for reading
  EXPECT_TRUE(ucrt::ferror(image));
  ucrt::fclose(image);

  EXPECT_EQ(ucrt::fopen("C:\\ProgramData\\none.bin", "rb"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ucrt::fopen("C:\\ProgramData\\image.bin", "q"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CrtStreams, AFullDiskFailsTheWrite) {
  // With the limit at 4, the three bytes of "abc" fit. "def" would bring the file to six and is
  // refused whole, so not even its first byte is stored.
  sim::SetDiskFull(u"C:\\ProgramData", 4);
  ucrt::FILE* log = ucrt::fopen("C:\\ProgramData\\full.txt", "w");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(ucrt::fputs("abc", log), 0);
  EXPECT_EQ(ucrt::fputs("def", log), ucrt::kEof);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  // The earlier write error makes the close report failure too.
  EXPECT_NE(ucrt::fclose(log), 0);
  EXPECT_EQ(Host("full.txt"), "abc");
}

}  // namespace
