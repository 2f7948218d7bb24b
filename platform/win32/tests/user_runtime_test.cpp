// User-mode threads and their priorities, the multimedia clock, debugger output and message boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/object.h"
#include "platform/kernel/scheduler.h"
#include "platform/testing/fault_capture.h"
#include "platform/win32/clock.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

// Exercises the user-mode runtime on the simulated scheduler and its clock. The thread tests
// create threads inside a ProcessScope, let them run by waiting or sleeping, and then read what
// they recorded through the pointer passed to them. The clock, debug output and message box tests
// need no process of their own. The debug log and the message box records are shared between
// tests, so those tests clear them first.
class UserThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { process_ = sim::CreateUserProcess("host"); }
  void TearDown() override { sim::EndUserProcess(process_); }
  PEPROCESS process_ = nullptr;
};

struct Seen {
  PEPROCESS process = nullptr;
  DWORD threadId = 0;
};

// Runs on the new thread and writes into the creator's Seen, which must therefore stay alive until
// the thread has been waited for. The return value becomes the exit code.
DWORD RecordAndAnswer(LPVOID parameter) {
  auto* seen = static_cast<Seen*>(parameter);
  seen->process = PsGetCurrentProcess();
  seen->threadId = GetCurrentThreadId();
  return 42;
}

TEST_F(UserThreadTest, RunsInItsCreatorsProcessAndEndsWithItsResult) {
  sim::ProcessScope scope(process_);
  Seen seen;
  DWORD id = 0;
  const size_t handlesBefore = sim::ObHandleCount(process_);
  HANDLE thread = CreateThread(nullptr, 0, RecordAndAnswer, &seen, 0, &id);
  ASSERT_NE(thread, nullptr);
  // The handle counts against the creating process, exactly one for each thread created.
  EXPECT_EQ(sim::ObHandleCount(process_), handlesBefore + 1);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(seen.process, process_);
  EXPECT_EQ(seen.threadId, id);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(CloseHandle(thread));

  // This thread ends through ExitThread and never returns, and its argument becomes the exit code
  // just as a return value would.
  HANDLE exiting = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { ExitThread(7); }, nullptr, 0, nullptr);
  WaitForSingleObject(exiting, INFINITE);
  GetExitCodeThread(exiting, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(exiting);
  // Starting a thread suspended is not supported: the call gives null and no thread.
  EXPECT_EQ(CreateThread(nullptr, 0, RecordAndAnswer, &seen, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(UserThreadTest, AHandleOfOneProcessIsNoThreadInAnother) {
  HANDLE thread;
  {
    sim::ProcessScope scope(process_);
    // The handle is kept open past this scope, so the failures below come from the other process
    // asking and not from a closed handle.
    thread = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
  }
  PEPROCESS other = sim::CreateUserProcess("other");
  {
    sim::ProcessScope scope(other);
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST));
  }
  sim::EndUserProcess(other);
}

TEST_F(UserThreadTest, PrioritiesAreKeptAndATimeCriticalThreadRunsFirst) {
  sim::ProcessScope scope(process_);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  for (int level : {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_ABOVE_NORMAL,
                    THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_NORMAL}) {
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), level));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), level);
  }
  // 7 lies between the highest ordinary level, 2, and time-critical, 15, and is not a level of its
  // own.
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Both wait on one event; the normal one started waiting first, the time-critical one wakes first.
  struct Race {
    // A manual-reset event, so that one SetEvent releases both waiting threads.
    HANDLE go;
    std::vector<int> order;
  } race{CreateEventW(nullptr, TRUE, FALSE, nullptr), {}};
  auto runner = [](LPVOID parameter) -> DWORD {
    auto* r = static_cast<Race*>(parameter);
    WaitForSingleObject(r->go, INFINITE);
    // Each thread records its own priority, which shows in the vector who woke first.
    r->order.push_back(GetThreadPriority(GetCurrentThread()));
    return 0;
  };
  HANDLE normal = CreateThread(nullptr, 0, runner, &race, 0, nullptr);
  // Gives the normal thread time to reach its wait before the second one exists. Without this the
  // order of waiting would not be fixed, and the test would not show priority beating it.
  Sleep(1);
  HANDLE critical = CreateThread(nullptr, 0, runner, &race, 0, nullptr);
  // Set before the next Sleep lets the thread run, so it already waits with the higher priority
  // when the event is set.
  ASSERT_TRUE(SetThreadPriority(critical, THREAD_PRIORITY_TIME_CRITICAL));
  Sleep(1);
  SetEvent(race.go);
  HANDLE both[] = {normal, critical};
  // Waits for both threads, as the order is complete only then and race must outlive them.
  WaitForMultipleObjects(2, both, TRUE, INFINITE);
  EXPECT_EQ(race.order, (std::vector<int>{THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_NORMAL}));
  for (HANDLE h : {normal, critical, race.go}) CloseHandle(h);
}

TEST(MultimediaClock, FollowsTheMachineClock) {
  DWORD start = timeGetTime();
  EXPECT_EQ(start, GetTickCount());
  Sleep(250);
  EXPECT_EQ(timeGetTime() - start, 250u);
  // Moves the machine's clock directly instead of through Sleep; the 40 ms add to the 250 before.
  sim::RunFor(sim::Ms(40));
  EXPECT_EQ(timeGetTime() - start, 290u);
}

TEST(DebugOutput, JoinsTheCapturedDebugLog) {
  sim::ClearDebugLog();
  OutputDebugStringA("DLL_PROCESS_ATTACH\n");
  OutputDebugStringW(u"Gr\u00fc\u00dfe\n");
  // Null must add no text, or the joined remainder below would differ from longText.
  OutputDebugStringA(nullptr);
  std::string longText(1200, 'x');
  OutputDebugStringA(longText.c_str());
  std::vector<std::string> log = sim::DebugLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "DLL_PROCESS_ATTACH");
  // The wide text arrives with one byte for each character, 0xFC and 0xDF for the two outside
  // ASCII. The literal is split because a hex escape would take the following "e" as another
  // digit.
  EXPECT_EQ(log[1],
            "Gr\xfc\xdf"
            "e");
  // A long text may be spread over several log entries, so the test joins what follows the first
  // two and does not depend on where it is cut.
  std::string joined;
  for (size_t i = 2; i < log.size(); ++i) joined += log[i];
  EXPECT_EQ(joined, longText);
}

TEST(MessageBox, RecordsEveryBoxAndAnswersAsScripted) {
  sim::ClearMessageBoxes();
  EXPECT_EQ(MessageBoxA(nullptr, "Register Server failed ! (-101)", "ASIO Driver", MB_OK), IDOK);
  // With no scripted answer the default button is chosen: the second of Yes, No and Cancel is No.
  EXPECT_EQ(MessageBoxW(nullptr, u"Save?", u"Panel", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
  // The script overrides the default button, which would have been Yes here.
  sim::ScriptMessageBoxAnswer(IDCANCEL);
  EXPECT_EQ(MessageBoxW(nullptr, u"Save?", u"Panel", MB_YESNOCANCEL), IDCANCEL);
  // An unknown button style shows no box: the answer is 0 and nothing is recorded, which is why
  // four boxes are counted below and not five.
  EXPECT_EQ(MessageBoxW(nullptr, u"Bad style", nullptr, 0x0F), 0);
  {
    sim::testing::FaultExpectation faults;
    // Retry is not a button of an MB_OK box, so the script is reported as a fault and the box
    // answers OK.
    sim::ScriptMessageBoxAnswer(IDRETRY);
    EXPECT_EQ(MessageBoxW(nullptr, u"Done", nullptr, MB_OK | MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(faults.Count("messagebox"), 1u);
  }
  std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].text, u"Register Server failed ! (-101)");
  EXPECT_EQ(boxes[0].caption, u"ASIO Driver");
  EXPECT_EQ(boxes[0].type, MB_OK);
  EXPECT_EQ(boxes[2].answer, IDCANCEL);
  // A null caption is recorded as the standard title "Error".
  EXPECT_EQ(boxes[3].caption, u"Error");
  EXPECT_EQ(boxes[3].type, MB_OK | MB_ICONINFORMATION);
}

}  // namespace
