// Programs: images installed on the machine and started by CreateProcessW, their command lines, exit codes,
// separate globals, rights and ends; ShellExecuteW.
#include "platform/win32/process_images.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/atomic_file.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/format_message.h"
#include "platform/win32/process.h"
#include "platform/win32/message_box.h"
#include "platform/win32/shell.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "platform/win32/tests/user_machine_test.h"
#include "platform/win32/thread.h"

namespace {

const std::string kProgramDir = RV_TEST_PROGRAM_DIR;
constexpr char16_t kProgram[] = u"C:\\Program Files\\Test\\RvTestProgram.exe";

// Installs three test images on a fresh machine and makes C:\out, where the programs leave text
// files that Out reads back. Most tests go through Run, which waits for the end; those that need
// the process handle while the program runs call CreateProcessW themselves.
class ProgramTest : public sim::testing::UserMachineTest {
 protected:
  // The base class goes first, since the files are installed on the machine it provides.
  void SetUp() override {
    UserMachineTest::SetUp();
    ASSERT_TRUE(sim::InstallFile(kProgramDir + "/RvTestProgram.exe", kProgram));
    ASSERT_TRUE(sim::InstallFile(kProgramDir + "/RvTestProgram32.exe", u"C:\\Program Files\\Test\\Wow.exe"));
    ASSERT_TRUE(sim::InstallFile(kProgramDir + "/RvTestAdmin.exe", u"C:\\Windows\\Admin.exe"));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\out", nullptr));
  }
  // A test must not leave a program running. Declined elevation, the system settings and the
  // recorded shell calls outlive a single test, so they are put back here, before the base class
  // takes the machine down.
  void TearDown() override {
    EXPECT_EQ(sim::RunningProgramCount(), 0u);
    sim::SetDeclineElevation(false);
    sim::ResetSystemSettings();
    sim::ClearShellExecuteCalls();
    UserMachineTest::TearDown();
  }

  // Starts the program and waits for its end; its exit code, or -1 when it did not start.
  static long long Run(const std::u16string& image, std::u16string commandLine, DWORD* error = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // An empty image is passed as null, and the program's name is then taken from the command
    // line. The line is a by-value parameter because CreateProcessW wants a buffer it may write
    // to.
    if (!CreateProcessW(image.empty() ? nullptr : image.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &info)) {
      if (error) *error = GetLastError();
      // The return type is wider than DWORD, so -1 cannot be mistaken for an exit code: 0xFFFFFFFF
      // would come back as 4294967295.
      return -1;
    }
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
  }

  // The programs write UTF-16 without a byte order mark, so two bytes make one character. A file
  // that is not there gives an empty string.
  std::u16string Out(const char* name) const {
    std::ifstream in(machine_->Root() / "C" / "out" / name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  }

};

// An install records what it copied in the machine's manifest; the next one copies a source whose size or
// time changed, or onto a target that changed, and trusts the rest without reading it: a source given
// other bytes but its recorded size and time back is not copied.
TEST_F(ProgramTest, TheInstallManifestCopiesWhatChangedInSizeOrTime) {
  namespace fs = std::filesystem;
  const fs::path source = machine_->Root() / "source.txt";
  constexpr char16_t kTarget[] = u"C:\\Program Files\\Test\\Data.txt";
  const fs::path target = machine_->ProgramsDir() / "Test" / "Data.txt";
  const auto write = [](const fs::path& file, const char* text) { std::ofstream(file, std::ios::binary) << text; };
  const auto read = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The manifest object is made anew for each install, so the second install knows only what the
  // first one saved. Save runs only after a successful InstallFile.
  const auto install = [&] {
    sim::InstallManifest manifest = sim::InstallManifest::OfCurrentMachine();
    bool written = false;
    std::string reason;
    return sim::InstallFile(source, kTarget, sim::Durability::Deferred, &written, &manifest) &&
           manifest.Save(&reason);
  };
  // make changes the source or the target after a first install and gets the source's time from
  // that install; installed is what the target must hold after the second one.
  struct Case {
    const char* change;
    std::function<void(fs::file_time_type recorded)> make;
    std::string installed;
  } cases[] = {
      {"other bytes, the same size and time",
       [&](fs::file_time_type recorded) {
         write(source, "BBBB");
         // Writing moves the file's time, so the recorded time is set after the write and not
         // before it.
         fs::last_write_time(source, recorded);
       },
       "AAAA"},
      {"another size, the same time",
       [&](fs::file_time_type recorded) {
         write(source, "CCCCCC");
         fs::last_write_time(source, recorded);
       },
       "CCCCCC"},
      {"the same size, another time",
       [&](fs::file_time_type recorded) {
         write(source, "DDDD");
         // A whole second is added because a quick rewrite might otherwise fall on the recorded
         // time.
         fs::last_write_time(source, recorded + std::chrono::seconds(1));
       },
       "DDDD"},
      {"the target changed",
       [&](fs::file_time_type) {
         write(target, "EEEE");
         // The source is untouched here, so only the check of the target can bring AAAA back over
         // EEEE.
         fs::last_write_time(target, fs::last_write_time(target) + std::chrono::seconds(1));
       },
       "AAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Each case starts from AAAA in both files, whatever the case before it left behind.
    write(source, "AAAA");
    ASSERT_TRUE(install());
    ASSERT_EQ(read(target), "AAAA");
    EXPECT_NE(read(machine_->InstallManifestFile()).find("Data.txt"), std::string::npos);
    c.make(fs::last_write_time(source));
    ASSERT_TRUE(install());
    EXPECT_EQ(read(target), c.installed);
  }
}

// A manifest that cannot be written says so.
TEST_F(ProgramTest, AnUnwritableInstallManifestIsReported) {
  sim::InstallManifest manifest = sim::InstallManifest::OfCurrentMachine();
  ASSERT_TRUE(sim::InstallFile(kProgramDir + "/RvTestProgram.exe", u"C:\\Program Files\\Other\\A.exe",
                               sim::Durability::Synced, nullptr, &manifest));
  // Only one write is made to fail: the first Save reports a reason and leaves no file, and the
  // second, on the same object, succeeds.
  sim::FailNextAtomicWrites(1);
  std::string reason;
  EXPECT_FALSE(manifest.Save(&reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(std::filesystem::exists(machine_->InstallManifestFile()));
  EXPECT_TRUE(manifest.Save(&reason));
  EXPECT_TRUE(std::filesystem::exists(machine_->InstallManifestFile()));
}

TEST_F(ProgramTest, TheCommandLineIsSplitAsWindowsDoes) {
  // The exit code 5 is the number of arguments: the program's name, args, a, b c and d"e. args.txt
  // holds those after args, each followed by a bar, while tail.txt holds the line after the
  // program's name with its quotes and backslashes unchanged.
  EXPECT_EQ(Run(kProgram, u"\"C:\\Program Files\\Test\\RvTestProgram.exe\" args a \"b c\" d\\\"e"), 5);
  EXPECT_EQ(Out("args.txt"), u"a|b c|d\"e|");
  EXPECT_EQ(Out("tail.txt"), u"args a \"b c\" d\\\"e");

  struct Case {
    const char16_t* line;
    std::vector<std::u16string> argv;
  };
  // The program's name ends at its closing quote, so the x right after it is an argument of its
  // own. Before a quote, backslashes count in pairs: three give one backslash and a literal quote,
  // two give one backslash and a quote that closes. Elsewhere, as in d\e, a backslash is plain. A
  // pair of quotes alone is an empty argument, and a doubled quote inside quotes is one quote.
  const Case cases[] = {
      {u"prog.exe   x  y", {u"prog.exe", u"x", u"y"}},
      {u"\"C:\\a b\\p.exe\"x", {u"C:\\a b\\p.exe", u"x"}},
      {u"p a\\\\\\\"b \"c\\\\\" d\\e", {u"p", u"a\\\"b", u"c\\", u"d\\e"}},
      {u"p \"\" \"a\"\"b\"", {u"p", u"", u"a\"b"}},
  };
  for (const Case& c : cases) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(c.line, &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::u16string> got(argv, argv + argc);
    EXPECT_EQ(got, c.argv) << sim::Utf16ToUtf8(c.line);
    // The array and its strings are one allocation, so a single LocalFree releases them; null
    // means success. got has its own copies by then.
    EXPECT_EQ(LocalFree(argv), nullptr);
  }
}

TEST_F(ProgramTest, ExitCodesGlobalsAndBitnessArePerProcess) {
  EXPECT_EQ(Run({}, u"\"C:\\Program Files\\Test\\RvTestProgram\" exit 7"), 7);  // ".exe" added
  EXPECT_EQ(Run(kProgram, u"p"), 0);
  EXPECT_EQ(Run(kProgram, u"p exit-from-thread"), 11);

  PROCESS_INFORMATION first{}, second{};
  std::u16string line = u"p globals";
  ASSERT_TRUE(CreateProcessW(kProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &first));
  ASSERT_TRUE(CreateProcessW(kProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &second));
  EXPECT_NE(first.dwProcessId, second.dwProcessId);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(first.hProcess, &code));
  // Asked before the wait, as a process that has not ended answers STILL_ACTIVE in place of an
  // exit code.
  EXPECT_EQ(code, STILL_ACTIVE);
  HANDLE both[] = {first.hProcess, second.hProcess};
  // TRUE waits for both processes, so the exit codes read below are final.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
  for (const PROCESS_INFORMATION& info : {first, second}) {
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 1u);  // each counted only its own start
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }

  // The program answers 1 for the 32-bit image on 64-bit Windows, and 0 for the 64-bit image or
  // once Windows itself is 32-bit. TearDown resets that setting.
  EXPECT_EQ(Run(u"C:\\Program Files\\Test\\Wow.exe", u"wow wow"), 1);
  EXPECT_EQ(Run(kProgram, u"p wow"), 0);
  sim::SetWindows64Bit(false);
  EXPECT_EQ(Run(u"C:\\Program Files\\Test\\Wow.exe", u"wow wow"), 0);
}

TEST_F(ProgramTest, TheEndClosesTheProgramsHandlesAndUnloadsIt) {
  std::u16string line = u"p leave";
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(kProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  // This reference keeps the process object alive, so that its handles and modules can still be
  // counted after the end. ObDereferenceObject below gives it back.
  PEPROCESS child = sim::ReferenceProcessByHandle(info.hProcess);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(sim::ObHandleCount(child), 0u);
  EXPECT_EQ(sim::OpenDiskFileCount(), 0u);
  EXPECT_EQ(sim::LoadedModuleCount(child), 0u);
  // Share mode 0 conflicts with any handle still open on the file, and OPEN_EXISTING needs the
  // file to be there, so success shows that the program made it and that its handle is closed.
  HANDLE again = CreateFileW(u"C:\\out\\held.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);  // no share mode of the ended program holds it
  CloseHandle(again);
  ObDereferenceObject(child);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 5u);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

TEST_F(ProgramTest, MissingBadAndDeclinedImagesStartNothing) {
  // Written straight to the host folder, so that the file exists under a program's name but holds
  // no image.
  std::ofstream(machine_->ProgramsDir() / "Test" / "text.exe") << "not a program";
  ASSERT_TRUE(sim::InstallFile(kProgramDir + "/RvTestProgram.exe", u"C:\\Program Files\\Test\\renamed.dll"));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\out\\folder.exe", nullptr));
  struct Case {
    const char16_t* image;
    DWORD error;
  };
  // A missing folder and a missing file give the same error. A file that exists without being an
  // image and a folder named like a program each have their own.
  const Case cases[] = {
      {u"C:\\Program Files\\Nothing\\x.exe", ERROR_FILE_NOT_FOUND},
      {u"C:\\Program Files\\Test\\none.exe", ERROR_FILE_NOT_FOUND},
      {u"C:\\Program Files\\Test\\text.exe", ERROR_BAD_EXE_FORMAT},
      {u"C:\\out\\folder.exe", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(Run(c.image, u"p", &error), -1) << sim::Utf16ToUtf8(c.image);
    EXPECT_EQ(error, c.error) << sim::Utf16ToUtf8(c.image);
  }
  EXPECT_EQ(Run(u"C:\\Program Files\\Test\\renamed.dll", u"p exit 3"), 3);  // the contents make the image

  // The manifest asks for the rights: granted to an administrator, refused when declined.
  EXPECT_EQ(Run({}, u"Admin.exe where"), SW_SHOWNORMAL);  // found in C:\Windows
  // The fields are the image's path, the current folder and the rights. No folder was passed, and
  // the program reports System32.
  EXPECT_EQ(Out("where.txt"), u"C:\\Windows\\Admin.exe|C:\\Windows\\System32|admin");
  sim::SetDeclineElevation(true);
  // Counted after the setting is changed and right before the start, so that any object left by
  // the refused start shows up as a difference.
  const size_t before = sim::ObLiveObjectCount();
  DWORD error = 0;
  EXPECT_EQ(Run({}, u"Admin where", &error), -1);
  EXPECT_EQ(error, ERROR_CANCELLED);
  EXPECT_EQ(sim::ObLiveObjectCount(), before);  // no process was made
  EXPECT_EQ(sim::RunningProgramCount(), 0u);
}

TEST_F(ProgramTest, ProgramsSeeTheirImageFolderShowStateAndRights) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // wShowWindow counts only with this flag. The program returns its show state as the exit code,
  // so SW_SHOW must come back and not SW_SHOWNORMAL as above.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION info{};
  std::u16string line = u"p where";
  ASSERT_TRUE(CreateProcessW(kProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, u"c:\\out", &startup, &info));
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, static_cast<DWORD>(SW_SHOW));
  EXPECT_EQ(Out("where.txt"), u"C:\\Program Files\\Test\\RvTestProgram.exe|C:\\out|user");
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

TEST_F(ProgramTest, APathWithAFolderLoadsThatFileOfTheMachine) {
  HMODULE module = LoadLibraryW(u"c:\\program files\\TEST\\rvtestprogram.exe");
  ASSERT_NE(module, nullptr);
  // Finding the export shows that the installed file itself was loaded. The module's path keeps
  // the spelling given to LoadLibraryW.
  EXPECT_NE(GetProcAddress(module, "RvProgramImage"), nullptr);
  WCHAR path[MAX_PATH];
  GetModuleFileNameW(module, path, MAX_PATH);
  EXPECT_EQ(std::u16string(path), u"c:\\program files\\TEST\\rvtestprogram.exe");
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(LoadLibraryW(u"C:\\Program Files\\Test\\none.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(ProgramTest, ShellExecuteStartsProgramsAndRecordsTheRest) {
  auto answer = [](const char16_t* verb, const char16_t* file, const char16_t* parameters) {
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, verb, file, parameters, nullptr, SW_SHOWNORMAL));
  };
  EXPECT_GT(answer(nullptr, kProgram, u"args x \"y z\""), 32);
  // ShellExecuteW gives no process handle to wait on, so the scheduler runs until no program is
  // left, for at most ten seconds. Only then is args.txt complete.
  sim::RunUntil([] { return sim::RunningProgramCount() == 0; }, sim::Seconds(10));
  EXPECT_EQ(Out("args.txt"), u"x|y z|");
  // Answers above 32 mean success. A web address starts no program; the call is recorded and
  // answered with 42.
  EXPECT_EQ(answer(u"open", u"https://example.org/help", nullptr), 42);
  sim::ClearMessageBoxes();
  EXPECT_EQ(answer(nullptr, u"sndvol.exe", u"-f"), 2);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The file exists but the verb is not carried out: the answer is 2 again, this time without a
  // message box, so one box is expected below.
  EXPECT_EQ(answer(u"print", kProgram, nullptr), 2);
  // Only the name it cannot find is said so, in the shell's words.
  const std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Windows cannot find 'sndvol.exe'. Make sure you typed the name correctly, and then try again.");
  EXPECT_EQ(boxes[0].caption, u"sndvol.exe");
  EXPECT_EQ(boxes[0].type & MB_TYPEMASK, MB_OK);
  // Scripted answers are handed out in order, one for each call; after 2 and 33 the usual answer
  // for a name that is not found returns.
  sim::ScriptShellExecuteAnswers({2, 33});
  EXPECT_EQ(answer(nullptr, u"wmplayer.exe", nullptr), 2);
  EXPECT_EQ(answer(nullptr, u"mplayer2.exe", nullptr), 33);
  EXPECT_EQ(answer(nullptr, u"mplayer2.exe", nullptr), 2);  // the script is used up
  const std::vector<sim::ShellExecuteCall> calls = sim::ShellExecuteCalls();
  // Each of the seven calls is recorded in order, the one that started a program and the failed
  // ones included. The count is asserted first because the lines below index into the list.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[1].file, u"https://example.org/help");
  EXPECT_EQ(calls[2].parameters, u"-f");
  EXPECT_EQ(calls[3].verb, u"print");
  EXPECT_EQ(calls[4].file, u"wmplayer.exe");
  EXPECT_EQ(calls[0].show, SW_SHOWNORMAL);
}

}  // namespace
