// Critical sections, multimedia timers and global memory blocks on the machine clock.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel/scheduler.h"
#include "platform/testing/fault_capture.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/device_io.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/multimedia_timer.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

// Milliseconds since the test began, so the cases also pass when run in one process.
LONGLONG g_start = 0;
LONGLONG NowMs() { return sim::Now() / sim::kTicksPerMs - g_start; }

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { g_start = sim::Now() / sim::kTicksPerMs; }
};

// Shared by the test's thread and the one it starts. A time of -1 means that it has not happened
// yet, as 0 would be a valid time.
struct Contention {
  CRITICAL_SECTION section;
  LONGLONG acquiredAt = -1;
  LONGLONG releasedAt = -1;
};

TEST_F(ClockTest, CriticalSectionHolderThatSleepsBlocksAnotherUntilItLeavesEvenWhenReentered) {
  Contention c;
  InitializeCriticalSection(&c.section);
  EnterCriticalSection(&c.section);
  EnterCriticalSection(&c.section);  // re-entry counts
  EXPECT_EQ(c.section.RecursionCount, 2);
  HANDLE other = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* c = static_cast<Contention*>(p);
        EXPECT_FALSE(TryEnterCriticalSection(&c->section));
        EnterCriticalSection(&c->section);
        c->acquiredAt = NowMs();
        LeaveCriticalSection(&c->section);
        return 0;
      },
      &c, 0, nullptr);
  Sleep(100);
  LeaveCriticalSection(&c.section);
  Sleep(10);
  // At 100 ms one of the two entries was left, so the count is 1 and the other thread still waits.
  // The second leave comes at 110 ms, and the waiter gets the section at that same time.
  EXPECT_EQ(c.acquiredAt, -1) << "one entry is still held";
  LeaveCriticalSection(&c.section);
  c.releasedAt = NowMs();
  // The other thread uses c, which lives on this stack, so it must end before its result is read
  // and c goes away.
  WaitForSingleObject(other, INFINITE);
  EXPECT_EQ(c.releasedAt, 110);
  EXPECT_EQ(c.acquiredAt, 110);
  EXPECT_TRUE(TryEnterCriticalSection(&c.section));
  LeaveCriticalSection(&c.section);
  DeleteCriticalSection(&c.section);
  CloseHandle(other);
}

TEST_F(ClockTest, LeavingACriticalSectionTheThreadDoesNotHoldIsAFault) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  // Must be in place before the call that raises the fault, which it collects for Count.
  sim::testing::FaultExpectation faults;
  LeaveCriticalSection(&section);
  EXPECT_EQ(faults.Count("critsec"), 1u);
  EXPECT_EQ(section.RecursionCount, 0);
  DeleteCriticalSection(&section);
}

struct Calls {
  std::vector<LONGLONG> times;
  std::vector<DWORD> threads;
  UINT replacement = 0;
  bool sleeping = false;
  bool done = false;
};

// user carries the address of a Calls, which must outlive the timer that reports to it.
void Record(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* calls = reinterpret_cast<Calls*>(user);
  calls->times.push_back(NowMs());
  calls->threads.push_back(GetCurrentThreadId());
}

TEST_F(ClockTest, PeriodicMultimediaCallbacksComeOnTheTimerThreadOnTime) {
  Calls calls;
  UINT id = timeSetEvent(250, 0, Record, reinterpret_cast<DWORD_PTR>(&calls), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  // Periods of 250 ms fit three times into 800 ms; the fourth would come at 1000 ms, which the
  // later run covers to show that the killed timer stays silent.
  sim::RunFor(sim::Ms(800));
  EXPECT_EQ(calls.times, (std::vector<LONGLONG>{250, 500, 750}));
  ASSERT_EQ(calls.threads.size(), 3u);
  EXPECT_NE(calls.threads[0], GetCurrentThreadId());
  EXPECT_EQ(calls.threads[0], calls.threads[2]);
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
  sim::RunFor(sim::Ms(500));
  EXPECT_EQ(calls.times.size(), 3u);
  // A delay of 0 is refused, and 0 is returned in place of an id.
  EXPECT_EQ(timeSetEvent(0, 0, Record, 0, TIME_ONESHOT), 0u);
}

TEST_F(ClockTest, AMultimediaCallbackMayKillItsTimerAndStartAnother) {
  struct Chain {
    Calls calls;
    UINT first = 0;
  } chain;
  chain.first = timeSetEvent(
      250, 0,
      [](UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* chain = reinterpret_cast<Chain*>(user);
        Record(id, 0, reinterpret_cast<DWORD_PTR>(&chain->calls), 0, 0);
        // The first callback comes 250 ms after the start, when first has long been set. Killing
        // the timer from its own callback must return and not wait for that callback to end.
        if (id == chain->first) {
          EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
          chain->calls.replacement = timeSetEvent(100, 0, Record, reinterpret_cast<DWORD_PTR>(&chain->calls), TIME_PERIODIC);
        }
      },
      reinterpret_cast<DWORD_PTR>(&chain), TIME_PERIODIC);
  sim::RunFor(sim::Ms(560));
  // The replacement starts at 250 ms with a period of 100 ms, so it fires at 350, 450 and 550; the
  // next would fall after 560.
  EXPECT_EQ(chain.calls.times, (std::vector<LONGLONG>{250, 350, 450, 550}));
  timeKillEvent(chain.calls.replacement);
}

TEST_F(ClockTest, TimerKillWaitsForARunningCallbackAndNoneFollows) {
  Calls calls;
  UINT id = timeSetEvent(
      250, 0,
      [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* calls = reinterpret_cast<Calls*>(user);
        calls->times.push_back(NowMs());
        calls->sleeping = true;
        Sleep(50);
        calls->sleeping = false;
        calls->done = true;
      },
      reinterpret_cast<DWORD_PTR>(&calls), TIME_PERIODIC);
  sim::RunFor(sim::Ms(260));
  ASSERT_TRUE(calls.sleeping);
  // The callback began at 250 ms and sleeps until 300. The kill, called at 260, returns only when
  // it is done, so calls is no longer in use after it.
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  EXPECT_TRUE(calls.done);
  EXPECT_EQ(NowMs(), 300);
  sim::RunFor(sim::Ms(1000));
  EXPECT_EQ(calls.times, (std::vector<LONGLONG>{250}));
}

TEST(GlobalMemoryTest, MoveableBlocksLockToTheirBytesAndFreeOnce) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 10u);
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  ASSERT_NE(bytes, nullptr);
  // A moveable block's handle is not its address; the bytes are reached through GlobalLock. For
  // the fixed block below the two are the same.
  EXPECT_NE(static_cast<void*>(bytes), static_cast<void*>(block));
  EXPECT_EQ(bytes[9], 0);
  std::memcpy(bytes, "abc", 3);
  // FALSE here means that the lock count has reached zero, not that the call failed.
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(std::memcmp(GlobalLock(block), "abc", 3), 0);
  GlobalUnlock(block);
  EXPECT_EQ(GlobalFree(block), nullptr);
  // GlobalFree returns null on success and the handle on failure, so the second free of the same
  // block is refused.
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(GlobalLock(block), nullptr);
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 4);
  EXPECT_EQ(GlobalLock(fixed), static_cast<void*>(fixed));
  GlobalFree(fixed);
  EXPECT_EQ(sim::GlobalBlockCount(), 0u);
}

}  // namespace
