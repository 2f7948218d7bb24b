// Drives, paths, files, folders and their listing on the machine directory.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/file.h"
#include "platform/kernel/rtl_string.h"
#include "platform/machine/machine_directory.h"
#include "platform/machine/atomic_file.h"
#include "platform/testing/fault_capture.h"
#include "platform/testing/program_run.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/ini.h"
#include "platform/win32/paths.h"
#include "platform/win32/find.h"
#include "platform/win32/process.h"
#include "platform/win32/tests/user_machine_test.h"
#include "platform/win32/registry.h"

namespace fs = std::filesystem;

namespace {

// Reads through the host's file system instead of the simulated calls, so a case can check which
// bytes really reached the machine's folder. A file that cannot be opened gives an empty string,
// just as an empty file does.
std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the cases two views of one file: Open, Put and Get take Windows paths through the Win32
// calls, while Drive gives the host folder behind drive C for checks that bypass those calls.
class FilesTest : public sim::testing::UserMachineTest {
 protected:
  fs::path hostFolder_;  // the host folder of a case's Windows folder
  fs::path Drive() const { return machine_->Root() / "C"; }

  // The default share mode of 0 refuses other opens of the file while the handle lives, so a case
  // that opens a file twice must pass one. The caller closes the handle; on failure the last error
  // is left for the caller to read.
  static HANDLE Open(const std::u16string& path, DWORD access, DWORD disposition, DWORD share = 0,
                     DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
  }

  // Replaces the whole file and closes it again, so the path can be reopened at once. A short
  // write counts as failure even when WriteFile reports success. Replacing a hidden file needs
  // FILE_ATTRIBUTE_HIDDEN in attributes, or the open is refused.
  static bool Put(const std::u16string& path, const std::string& text, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE file = Open(path, GENERIC_WRITE, CREATE_ALWAYS, 0, attributes);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size();
  }

  // A failed open comes back as text such as "<error 2>", so a comparison tells a missing file
  // from an empty one and prints the code. The handle shares reading only, so a file still open
  // for writing gives an error too.
  static std::string Get(const std::u16string& path) {
    HANDLE file = Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    if (file == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    std::string text(GetFileSize(file, nullptr), '\0');
    DWORD got = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    CloseHandle(file);
    return text.substr(0, got);
  }
};

TEST_F(FilesTest, PathsReachTheirFileOrTheWindowsError) {
  std::ofstream(machine_->SystemRoot() / "x.ini", std::ios::binary) << "system";
  struct Case {
    std::u16string path;
    DWORD error;  // of OPEN_EXISTING for reading
    std::string text;
  };
  // The path is 3 + 296 + 4 = 303 characters, above MAX_PATH (260). It must fail as a path that is
  // not found, not as a missing file in an existing folder.
  const std::u16string longPath = u"C:\\" + std::u16string(296, u'a') + u".ini";
  const std::vector<Case> cases = {
      {u"C:\\Windows\\x.ini", ERROR_SUCCESS, "system"},
      {u"c:\\wINDOWS\\X.INI", ERROR_SUCCESS, "system"},
      {u"C:/Windows/x.ini", ERROR_SUCCESS, "system"},
      {u"C:\\Windows\\\\x.ini", ERROR_SUCCESS, "system"},
      {u"C:\\..\\..\\Windows\\.\\x.ini", ERROR_SUCCESS, "system"},
      {u"\\Windows\\x.ini", ERROR_SUCCESS, "system"},
      {u"C:\\Windows\\y.ini", ERROR_FILE_NOT_FOUND, ""},
      {u"C:\\Nowhere\\x.ini", ERROR_PATH_NOT_FOUND, ""},
      {u"E:\\x", ERROR_PATH_NOT_FOUND, ""},
      {longPath, ERROR_PATH_NOT_FOUND, ""},
      {u"C:\\x\\CON", ERROR_FILE_NOT_FOUND, ""},
      {u"C:\\Windows\\lpt3.log", ERROR_FILE_NOT_FOUND, ""},
      {u"C:\\x\\nul.txt", ERROR_SUCCESS, ""},
      {u"C:\\Windows\\a<b", ERROR_INVALID_NAME, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::Utf16ToUtf8(c.path));
    HANDLE file = Open(c.path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ);
    if (c.error != ERROR_SUCCESS) {
      EXPECT_EQ(file, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[16] = {};
    // The count starts at a wrong value to show that ReadFile sets it: reading nul.txt must
    // succeed and bring it to 0.
    DWORD got = 99;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), c.text);
    CloseHandle(file);
  }
  // NUL takes writes and keeps nothing; a ".." above the root still lands inside the machine.
  EXPECT_TRUE(Put(u"C:\\x\\nul.txt", "gone"));
  // The device name decides, whatever folder stands before it: the write to C:\x\nul.txt succeeded
  // although no folder x exists, and it made none.
  EXPECT_FALSE(fs::exists(Drive() / "x"));
  EXPECT_TRUE(Put(u"C:\\..\\..\\..\\escape.txt", "kept"));
  EXPECT_EQ(ReadHost(Drive() / "escape.txt"), "kept");
  EXPECT_FALSE(fs::exists(machine_->Root().parent_path() / "escape.txt"));
  EXPECT_TRUE(Put(u"D:\\data.bin", "d"));
  EXPECT_EQ(ReadHost(machine_->Root() / "D" / "data.bin"), "d");
}

// A program's temporary file carries its writer's process as the machine's own replacing writes do: one a
// writer killed before its rename left is removed by the sweep every run makes when it takes the machine,
// one whose writer still runs stays.
TEST_F(FilesTest, ATemporaryFileCarriesItsWriterSoThatTheSweepRemovesOneLeftByADeadRun) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\data", nullptr));
  WCHAR first[MAX_PATH] = {}, second[MAX_PATH] = {};
  // A unique number of 0 asks the call to choose the name and create the file, which is why Get
  // below finds an empty file and not an error.
  EXPECT_NE(GetTempFileNameW(u"C:\\data", u"Profile.xml", 0, first), 0u);
  // The same folder with a trailing backslash and the same prefix must still give a different
  // name, as the first file already exists.
  EXPECT_NE(GetTempFileNameW(u"C:\\data\\", u"Profile.xml", 0, second), 0u);
  const std::u16string path = first;
  // rfind limited to position 0 tests for a prefix: the result is 0 only if the path starts with
  // this text.
  EXPECT_EQ(path.rfind(u"C:\\data\\.Profile.xml.tmp-", 0), 0u) << sim::Utf16ToUtf8(path);
  EXPECT_NE(path, std::u16string(second));
  EXPECT_EQ(Get(path), "") << "made, empty";
  EXPECT_EQ(Get(second), "");

  const fs::path folder = Drive() / "data";
  const fs::path written = folder / sim::Utf16ToUtf8(path.substr(path.rfind(u'\\') + 1));
  ASSERT_TRUE(fs::exists(written));
  sim::RemoveStaleAtomicTemporaries(folder);
  EXPECT_TRUE(fs::exists(written)) << "its writer still runs";
  // The same name as a run that has ended left it.
  const std::string name = written.filename().string();
  // Index of the first character of the process id. For a name such as ".Profile.xml.tmp-123-4"
  // rfind gives 12, and the 5 characters of ".tmp-" bring it to 17. The next '-' from there ends
  // the id, so only "123" is exchanged and the rest of the name stays.
  const size_t pid = name.rfind(".tmp-") + 5;
  const fs::path left = folder / (name.substr(0, pid) + std::to_string(sim::testing::EndedProcessId()) +
                                  name.substr(name.find('-', pid)));
  fs::rename(written, left);
  sim::RemoveStaleAtomicTemporaries(folder);
  EXPECT_FALSE(fs::exists(left));

  // Clears the last error so that the code checked below must come from this call.
  SetLastError(0);
  EXPECT_EQ(GetTempFileNameW(u"C:\\no such folder", u"x", 0, first), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, TheKernelsSystemRootIsTheWindowsFolder) {
  ASSERT_TRUE(Put(u"C:\\Windows\\x.ini", "[S]\r\n"));
  UNICODE_STRING name;
  // The file was written through Win32 as C:\Windows\x.ini. The kernel name spells it in capitals,
  // so the open depends on OBJ_CASE_INSENSITIVE as well as on where \SystemRoot leads.
  RtlInitUnicodeString(&name, u"\\SystemRoot\\X.INI");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE handle = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT, which requires SYNCHRONIZE access, makes the file object keep a
  // position. That lets the read below pass no offset and be complete when it returns.
  ASSERT_EQ(ZwCreateFile(&handle, GENERIC_READ | SYNCHRONIZE, &attributes, &status, nullptr, 0, FILE_SHARE_READ,
                         FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
            STATUS_SUCCESS);
  char text[8] = {};
  ASSERT_EQ(ZwReadFile(handle, nullptr, nullptr, nullptr, &status, text, sizeof text, nullptr, nullptr),
            STATUS_SUCCESS);
  // Information holds the number of bytes read, here 5 of the 8 asked for; the buffer is cut to
  // it.
  EXPECT_EQ(std::string(text, status.Information), "[S]\r\n");
  ZwClose(handle);
}

TEST_F(FilesTest, DispositionsPositionsAndSizes) {
  const std::u16string path = u"C:\\ProgramData\\f.bin";
  HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &written, nullptr));
  // Four back from the end of 10 bytes is position 6, so the next read gets "6789" although it
  // asks for 8 bytes.
  EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_END), 6u);
  char tail[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file, tail, sizeof tail, &got, nullptr));
  EXPECT_EQ(std::string(tail, got), "6789");
  EXPECT_TRUE(ReadFile(file, tail, sizeof tail, &got, nullptr));
  EXPECT_EQ(got, 0u);  // the end reads nothing, and succeeds
  LARGE_INTEGER to{};
  to.QuadPart = 3;
  ASSERT_TRUE(SetFilePointerEx(file, to, nullptr, FILE_BEGIN));
  // Cuts the file at the current position, which the seek has just set to 3; "012" remains.
  ASSERT_TRUE(SetEndOfFile(file));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 3);
  // From position 3 a move of -10 would end at -7. The seek is refused with its own error code.
  to.QuadPart = -10;
  EXPECT_FALSE(SetFilePointerEx(file, to, nullptr, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(FlushFileBuffers(file));
  CloseHandle(file);
  EXPECT_EQ(ReadHost(machine_->ProgramDataDir() / "f.bin"), "012");

  struct Case {
    DWORD disposition;
    DWORD error;  // last error after the call
    bool opens;
    // The file's text after the handle is closed. Nothing is written through that handle, so a
    // change from "012" comes from the disposition alone.
    std::string after;
  };
  // OPEN_ALWAYS and CREATE_ALWAYS succeed here and still set ERROR_ALREADY_EXISTS. A caller must
  // judge success by the handle, and can use the last error to learn whether the file was there
  // before.
  const std::vector<Case> onExisting = {
      {CREATE_NEW, ERROR_FILE_EXISTS, false, "012"},
      {OPEN_EXISTING, ERROR_SUCCESS, true, "012"},
      {OPEN_ALWAYS, ERROR_ALREADY_EXISTS, true, "012"},
      {TRUNCATE_EXISTING, ERROR_SUCCESS, true, ""},
      {CREATE_ALWAYS, ERROR_ALREADY_EXISTS, true, ""},
  };
  for (const Case& c : onExisting) {
    SCOPED_TRACE(c.disposition);
    // Written anew for each row, because the truncating rows leave the file empty.
    ASSERT_TRUE(Put(path, "012"));
    HANDLE h = Open(path, GENERIC_WRITE, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    // Read before CloseHandle and Get, whose own calls could replace the last error.
    EXPECT_EQ(GetLastError(), c.error);
    // The handle shares nothing, so it must be closed before Get can open the file.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_EQ(Get(path), c.after);
  }
  EXPECT_EQ(Open(u"C:\\ProgramData\\none", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The name is missing, so OPEN_ALWAYS creates it, even with read access alone. The last error is
  // then ERROR_SUCCESS, unlike ERROR_ALREADY_EXISTS in the table above.
  HANDLE fresh = Open(u"C:\\ProgramData\\new", GENERIC_READ, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  DWORD ignored;
  EXPECT_FALSE(WriteFile(fresh, "x", 1, &ignored, nullptr));  // opened for reading only
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(fresh);
  EXPECT_EQ(Open(u"C:\\ProgramData", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a folder is no file
}

TEST_F(FilesTest, ShareModesHoldAcrossProcessesAndEndWithTheProcess) {
  const std::u16string path = u"C:\\ProgramData\\shared.txt";
  ASSERT_TRUE(Put(path, "abc"));
  // Lets others read but not write. A later open must pass both ways: its access must fit this
  // share mode, and its own share mode must allow the read and write access held here.
  HANDLE mine = Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  PEPROCESS other = sim::CreateUserProcess("other");
  {
    sim::ProcessScope scope(other);
    // This open shares both reading and writing, but the first handle does not share writing, so
    // the write access is refused.
    EXPECT_EQ(Open(path, GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // A reader must let the first handle keep writing.
    EXPECT_EQ(Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Stays open when the scope ends, because the handle belongs to the other process and not to
    // the scope. It is counted further down.
    HANDLE reader = Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    // None of the open handles shares deletion, so the file cannot be deleted from here.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  CloseHandle(mine);
  // A share mode is fixed when the file is opened, so admitting a writer takes a new handle. The
  // other process's reader is still open and shares writing, which lets this one in.
  mine = Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
  {
    sim::ProcessScope scope(other);
    HANDLE writer = Open(path, GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  }
  // The three are mine, reader and writer; the last two belong to the other process.
  EXPECT_EQ(sim::OpenDiskFileCount(), 3u);
  sim::EndUserProcess(other);  // its end closes both of its handles
  EXPECT_EQ(sim::OpenDiskFileCount(), 1u);
  CloseHandle(mine);
}

TEST_F(FilesTest, AttributesSurviveANewBootAndGuardTheirFiles) {
  const std::u16string hidden = u"C:\\ProgramData\\h.dat";
  ASSERT_TRUE(Put(hidden, "h", FILE_ATTRIBUTE_HIDDEN));
  // Put asked for the hidden attribute alone; creating the file adds the archive attribute.
  EXPECT_EQ(GetFileAttributesW(hidden.c_str()), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  const std::u16string locked = u"C:\\ProgramData\\ro.dat";
  ASSERT_TRUE(Put(locked, "r"));
  // Setting attributes replaces the whole set, so the archive attribute is dropped and
  // FILE_ATTRIBUTE_READONLY alone is expected after the new boot.
  ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));

  auto again = sim::MachineDirectory::Open(machine_->Root());  // a new boot from the same folder
  sim::SetCurrentMachineDirectory(again.get());
  EXPECT_EQ(GetFileAttributesW(u"c:\\programdata\\H.DAT"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  // CREATE_ALWAYS over a hidden file is refused unless the call names the hidden attribute. Open
  // passes FILE_ATTRIBUTE_NORMAL by default and fails; the Put below names it and succeeds.
  EXPECT_EQ(Open(hidden, GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Put(hidden, "again", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Get(hidden), "again");

  EXPECT_EQ(GetFileAttributesW(locked.c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Open(locked, GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(locked.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Get(locked), "r");
  ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL));
  // FILE_ATTRIBUTE_NORMAL stands for no other attribute being set. With read-only gone, the
  // deletion refused above goes through.
  EXPECT_EQ(GetFileAttributesW(locked.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileW(locked.c_str()));
  EXPECT_EQ(GetFileAttributesW(locked.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"C:\\none\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows"), FILE_ATTRIBUTE_DIRECTORY);
  // The current machine was set from a plain pointer to again, which ends with this test, so it
  // must point back to the fixture's machine first.
  sim::SetCurrentMachineDirectory(machine_.get());
}

TEST_F(FilesTest, FindListsMatchesInNameOrderWithoutRegardToCase) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\d", nullptr));
  // Made out of order and in mixed case, so that the order expected below can come only from the
  // listing. x.xml.bak checks that a pattern must match the whole name and not just a part of it.
  for (const char16_t* name : {u"c.Xml", u"B.xml", u"ab.xml", u"a.xml", u"note.txt", u"x.xml.bak"})
    ASSERT_TRUE(Put(std::u16string(u"C:\\d\\") + name, "x"));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\d\\sub.xml", nullptr));
  // Turns a search into names that compare easily: a folder gets a trailing "/", and a search that
  // fails to start gives a single "<error N>" entry.
  auto list = [](const std::u16string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return std::vector<std::string>{"<error " + std::to_string(GetLastError()) + ">"};
    // FindFirstFileW has already filled data with the first match, so the entry is taken before
    // the next one is asked for.
    do {
      names.push_back(sim::Utf16ToUtf8(data.cFileName) +
                      ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/" : ""));
    } while (FindNextFileW(find, &data));
    // Shows that the loop ended because the entries ran out and not through another failure. It is
    // read before FindClose can change the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    return names;
  };
  using Names = std::vector<std::string>;
  // An order by character code would put "B.xml" first; ignoring case puts it after "ab.xml". The
  // folder sub.xml matches like a file.
  EXPECT_EQ(list(u"C:\\d\\*.XML"), (Names{"a.xml", "ab.xml", "B.xml", "c.Xml", "sub.xml/"}));
  // "?" stands for exactly one character, which leaves out ab.xml.
  EXPECT_EQ(list(u"C:\\d\\?.xml"), (Names{"a.xml", "B.xml", "c.Xml"}));
  EXPECT_EQ(list(u"c:/D/*"), (Names{"./", "../", "a.xml", "ab.xml", "B.xml", "c.Xml", "note.txt", "sub.xml/",
                                     "x.xml.bak"}));
  // Code 2 means that the folder exists but nothing in it matches; code 3, in the next check,
  // means that the folder itself is missing.
  EXPECT_EQ(list(u"C:\\d\\*.wav"), (Names{"<error 2>"}));
  EXPECT_EQ(list(u"C:\\nothere\\*.xml"), (Names{"<error 3>"}));
}

TEST_F(FilesTest, FoldersAreMadeWithEveryMissingParent) {
  // CreateDirectoryW makes the last folder only, so it fails while C:\a is missing.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Returns its error code directly, so the checks on it do not use GetLastError.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\a\\b\\c", nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(Drive() / "a" / "b" / "c"));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\A\\B\\C", nullptr), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"a\\b", nullptr), ERROR_BAD_PATHNAME);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\a", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Makes the folders up to the last backslash. What follows, file.xml, is taken as a file name
  // and is not created.
  EXPECT_TRUE(MakeSureDirectoryPathExists("C:\\ProgramData\\Sunglade\\Profile\\x\\file.xml"));
  EXPECT_TRUE(fs::is_directory(machine_->ProgramDataDir() / "Sunglade" / "Profile" / "x"));
  EXPECT_FALSE(fs::exists(machine_->ProgramDataDir() / "Sunglade" / "Profile" / "x" / "file.xml"));
}

// The steps of a careful save: a temporary file, flushed, then moved over the target.
void SaveStep(int step, const std::string& text) {
  // Static so that the handle opened by step 0 reaches the later calls. The steps must therefore
  // run in order from 0, under the same process.
  static HANDLE file;
  DWORD written = 0;
  const size_t half = text.size() / 2;
  switch (step) {
    case 0:
      file = CreateFileW(u"C:\\data\\t.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case 1: WriteFile(file, text.data(), static_cast<DWORD>(half), &written, nullptr); break;
    // Writes the rest and not a second half, so a text of odd length is written whole; 1500 bytes
    // split into 750 and 750.
    case 2: WriteFile(file, text.data() + half, static_cast<DWORD>(text.size() - half), &written, nullptr); break;
    case 3: FlushFileBuffers(file); break;
    // The temporary file was opened with share mode 0, so it must be closed before the next step
    // can move it.
    case 4: CloseHandle(file); break;
    case 5: MoveFileExW(u"C:\\data\\t.tmp", u"C:\\data\\target", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); break;
  }
}

TEST_F(FilesTest, AWriterEndedAfterAnyStepLeavesTheOldOrTheNewFile) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\data", nullptr));
  // The two texts differ in letter and in length, so a mixed or cut-off target would match
  // neither.
  const std::string before(1000, 'o');
  const std::string after(1500, 'n');
  // stop is the number of steps finished before the process ends: 0 does nothing, 5 ends just
  // before the move, and 6 includes it.
  for (int stop = 0; stop <= 6; ++stop) {
    SCOPED_TRACE(stop);
    ASSERT_TRUE(Put(u"C:\\data\\target", before));
    PEPROCESS writer = sim::CreateUserProcess("writer");
    {
      sim::ProcessScope scope(writer);
      for (int step = 0; step < stop; ++step) SaveStep(step, after);
    }
    // Ending the process closes the handle that stops 1 to 4 leave open; otherwise it would keep
    // the next round from creating t.tmp again.
    sim::EndUserProcess(writer);
    EXPECT_EQ(Get(u"C:\\data\\target"), stop == 6 ? after : before);
  }
  // A full disk refuses the write; the target keeps its old bytes.
  ASSERT_TRUE(Put(u"C:\\data\\target", before));
  // The folder is named in another case than it was made with, and the limit must still apply to
  // it.
  sim::SetDiskFull(u"c:\\DATA");
  HANDLE file = Open(u"C:\\data\\t.tmp", GENERIC_WRITE, CREATE_ALWAYS);
  // Starts at 7 to show that a refused write sets the count to 0.
  DWORD written = 7;
  EXPECT_FALSE(WriteFile(file, after.data(), 10, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(written, 0u);
  CloseHandle(file);
  EXPECT_EQ(Get(u"C:\\data\\target"), before);
  // After N bytes: what fits is written, the next write fails; other folders are not touched.
  sim::SetDiskFull(u"C:\\data", 12);
  file = Open(u"C:\\data\\t.tmp", GENERIC_WRITE, CREATE_ALWAYS);
  EXPECT_TRUE(WriteFile(file, "12345678", 8, &written, nullptr));
  EXPECT_FALSE(WriteFile(file, "12345678", 8, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  CloseHandle(file);
  // "C:\database" begins with the same letters as "C:\data" but is another folder entry, so the
  // limit must compare whole names and not a bare prefix.
  EXPECT_TRUE(Put(u"C:\\database", after));
  EXPECT_EQ(Get(u"C:\\data\\t.tmp"), "12345678");
}

TEST_F(FilesTest, MovesRenameAndRefuseWhatWindowsRefuses) {
  ASSERT_TRUE(Put(u"C:\\ProgramData\\a.txt", "a"));
  ASSERT_TRUE(Put(u"C:\\ProgramData\\b.txt", "b"));
  EXPECT_FALSE(MoveFileExW(u"C:\\ProgramData\\a.txt", u"C:\\ProgramData\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(MoveFileExW(u"C:\\ProgramData\\none.txt", u"C:\\ProgramData\\c.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // An open handle that does not share deletion keeps the target from being replaced. The code is
  // ERROR_ACCESS_DENIED, not the sharing violation that DeleteFileW gives.
  HANDLE open = Open(u"C:\\ProgramData\\b.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  EXPECT_FALSE(MoveFileExW(u"C:\\ProgramData\\a.txt", u"C:\\ProgramData\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(open);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ProgramData\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(MoveFileExW(u"C:\\ProgramData\\a.txt", u"C:\\ProgramData\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Get(u"C:\\ProgramData\\b.txt"), "a");
  EXPECT_EQ(GetFileAttributesW(u"C:\\ProgramData\\b.txt"), FILE_ATTRIBUTE_HIDDEN);  // moved with the file
  // Without MOVEFILE_COPY_ALLOWED a file is not moved to another drive.
  EXPECT_FALSE(MoveFileExW(u"C:\\ProgramData\\b.txt", u"D:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  // The new name finds the source file itself when case is ignored. That must count as a rename
  // and not as an existing target, even without MOVEFILE_REPLACE_EXISTING.
  EXPECT_TRUE(MoveFileExW(u"C:\\ProgramData\\b.txt", u"C:\\ProgramData\\B.TXT", 0));
  EXPECT_TRUE(fs::exists(machine_->ProgramDataDir() / "B.TXT"));
  EXPECT_FALSE(fs::exists(machine_->ProgramDataDir() / "b.txt"));
}

// Lookups keep what they read of each folder; a change by the system's file calls (or by the host) is seen
// by the next lookup, however the names were looked up before it.
TEST_F(FilesTest, ALookupSeesEveryChangeMadeSinceTheLastOne) {
  enum class Is { Missing, File, Folder };
  struct Look {
    std::u16string path;  // below the case's folder
    Is is;
    std::string hostName;  // the entry's name on the host, when it exists
  };
  struct Case {
    const char* change;
    // Makes the one change, given the case's folder as a Windows path.
    std::function<void(const std::u16string& folder)> make;
    std::vector<Look> after;
  } cases[] = {
      {"a file made", [](const std::u16string& w) { ASSERT_TRUE(Put(w + u"\\New.txt", "n")); },
       {{u"NEW.TXT", Is::File, "New.txt"}}},
      {"a file deleted", [](const std::u16string& w) { ASSERT_TRUE(DeleteFileW((w + u"\\old.TXT").c_str())); },
       {{u"Old.txt", Is::Missing, ""}}},
      {"a file renamed",
       [](const std::u16string& w) {
         ASSERT_TRUE(MoveFileExW((w + u"\\Old.txt").c_str(), (w + u"\\Renamed.txt").c_str(), 0));
       },
       {{u"old.txt", Is::Missing, ""}, {u"RENAMED.txt", Is::File, "Renamed.txt"}}},
      {"a file renamed in its case only",
       [](const std::u16string& w) {
         ASSERT_TRUE(MoveFileExW((w + u"\\Old.txt").c_str(), (w + u"\\OLD.TXT").c_str(), 0));
       },
       {{u"old.txt", Is::File, "OLD.TXT"}}},
      {"a folder made with a file in it",
       [](const std::u16string& w) {
         ASSERT_TRUE(CreateDirectoryW((w + u"\\Made").c_str(), nullptr));
         ASSERT_TRUE(Put(w + u"\\Made\\In.txt", "i"));
       },
       {{u"made", Is::Folder, "Made"}, {u"made\\in.txt", Is::File, "In.txt"}}},
      {"a folder removed",
       [](const std::u16string& w) {
         // RemoveDirectoryW takes only an empty folder, so the file in it goes first.
         ASSERT_TRUE(DeleteFileW((w + u"\\Dir\\f.txt").c_str()));
         ASSERT_TRUE(RemoveDirectoryW((w + u"\\Dir").c_str()));
       },
       {{u"dir", Is::Missing, ""}, {u"dir\\f.txt", Is::Missing, ""}}},
      {"a folder renamed and another made at its name",
       [](const std::u16string& w) {
         ASSERT_TRUE(MoveFileExW((w + u"\\Dir").c_str(), (w + u"\\Moved").c_str(), 0));
         ASSERT_TRUE(CreateDirectoryW((w + u"\\Dir").c_str(), nullptr));
       },
       {{u"moved\\F.TXT", Is::File, "f.txt"}, {u"DIR\\f.txt", Is::Missing, ""}, {u"dir", Is::Folder, "Dir"}}},
      {"a settings file written anew",
       [](const std::u16string& w) {
         ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", (w + u"\\Set.ini").c_str()));
       },
       {{u"set.INI", Is::File, "Set.ini"}}},
      {"a file the host made", [this](const std::u16string&) { std::ofstream(hostFolder_ / "Host.txt") << "h"; },
       {{u"host.txt", Is::File, "Host.txt"}}},
  };
  // Each case's folder: Old.txt and Dir\f.txt, laid out before any lookup.
  const auto folderOf = [](size_t number) { return u"C:\\cases\\" + sim::Utf8ToUtf16(std::to_string(number)); };
  const auto hostOf = [this](size_t number) { return Drive() / "cases" / std::to_string(number); };
  // All folders are laid out in a loop of their own, so that no host change made here falls
  // between the lookups of a case.
  for (size_t number = 0; number < std::size(cases); ++number) {
    fs::create_directories(hostOf(number) / "Dir");
    std::ofstream(hostOf(number) / "Old.txt") << "o";
    std::ofstream(hostOf(number) / "Dir" / "f.txt") << "f";
  }
  for (size_t number = 0; number < std::size(cases); ++number) {
    const Case& c = cases[number];
    SCOPED_TRACE(c.change);
    const std::u16string folder = folderOf(number);
    // Must be set before make runs, because the host's case writes to this folder directly.
    hostFolder_ = hostOf(number);
    // The results are dropped on purpose. The lookups make the machine keep its answers, missing
    // names included, which the change must then overturn.
    for (const Look& look : c.after) sim::ResolveWindowsPath(folder + u"\\" + look.path);  // read before
    c.make(folder);
    for (const Look& look : c.after) {
      const sim::ResolvedPath now = sim::ResolveWindowsPath(folder + u"\\" + look.path);
      const Is is = !now.exists ? Is::Missing : now.isFolder ? Is::Folder : Is::File;
      EXPECT_EQ(is, look.is) << sim::Utf16ToUtf8(look.path);
      if (look.is != Is::Missing) {
        // The lookup spells the name in another case, but the host path must carry the entry's own
        // spelling. Just the last part is compared, so "made\in.txt" is checked as "In.txt".
        EXPECT_EQ(now.host.filename().string(), look.hostName) << sim::Utf16ToUtf8(look.path);
      }
    }
  }
}

TEST_F(FilesTest, AFreshMachineHasItsFoldersAndNamesTheCommonDataFolder) {
  for (const char16_t* folder : {u"C:\\Windows\\Temp", u"C:\\Windows\\System32", u"C:\\Program Files",
                                 u"C:\\ProgramData", u"C:\\Users\\User\\AppData\\Roaming", u"D:\\"})
    EXPECT_EQ(GetFileAttributesW(folder), FILE_ATTRIBUTE_DIRECTORY) << sim::Utf16ToUtf8(folder);
  WCHAR windows[MAX_PATH];
  // The length leaves out the terminator: "C:\Windows" has 10 characters.
  EXPECT_EQ(GetWindowsDirectoryW(windows, MAX_PATH), 10u);
  EXPECT_EQ(std::u16string(windows), u"C:\\Windows");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR value[264];
  // Goes in as the room in bytes and comes back as the size of the stored data, so it is set again
  // before each further query. Otherwise a longer value after a short one would not fit.
  DWORD size = sizeof value;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"Common AppData", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(value), u"C:\\ProgramData");
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  size = sizeof value;
  ASSERT_EQ(RegQueryValueExW(key, u"MS Shell Dlg 2", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(value), u"Tahoma");
  // The faces programs ask for that the machine lacks stand for an installed family.
  for (const char16_t* face : {u"Tahoma", u"Segoe UI"}) {
    size = sizeof value;
    ASSERT_EQ(RegQueryValueExW(key, face, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), u"DejaVu Sans");
  }
  RegCloseKey(key);
}

TEST(SplitPath, SplitsDriveFolderNameAndExtension) {
  // The drive takes 3 characters: the letter, the colon and the terminator.
  WCHAR drive[3], dir[256], name[256], ext[256];
  _wsplitpath(u"C:\\Program Files\\Tessary\\Tessary.exe", drive, dir, name, ext);
  EXPECT_EQ(std::u16string(drive), u"C:");
  EXPECT_EQ(std::u16string(dir), u"\\Program Files\\Tessary\\");
  EXPECT_EQ(std::u16string(name), u"Tessary");
  EXPECT_EQ(std::u16string(ext), u".exe");
  char cdrive[3], cdir[256], cname[256], cext[256];
  // The extension starts at the last dot of the name, which leaves "hook.tar" before it. The dot
  // in "log.d" belongs to the folder and plays no part, and a path without a drive gives an empty
  // one.
  _splitpath("log.d/hook.tar.gz", cdrive, cdir, cname, cext);
  EXPECT_EQ(std::string(cdrive), "");
  EXPECT_EQ(std::string(cdir), "log.d/");
  EXPECT_EQ(std::string(cname), "hook.tar");
  EXPECT_EQ(std::string(cext), ".gz");
}

}  // namespace
