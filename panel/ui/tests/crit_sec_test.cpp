// The control panel's lock: re-entry by its holder, another thread kept out until the last unlock, and
// a lock that is deleted twice or used after its deletion.
#include <gtest/gtest.h>

#include "panel/ui/crit_sec.h"
#include "platform/kernel/scheduler.h"
#include "platform/testing/fault_capture.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

struct Shared {
  CCritSec lock;
  LONGLONG enteredAt = -1;
};

LONGLONG NowMs() { return sim::Now() / sim::kTicksPerMs; }

TEST(CritSecTest, TheHolderLocksAgainAndAnotherThreadWaitsForTheLastUnlock) {
  Shared shared;
  shared.lock.Lock();
  shared.lock.Lock();
  HANDLE other = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        s->lock.Lock();
        s->enteredAt = NowMs();
        s->lock.Unlock();
        return 0;
      },
      &shared, 0, nullptr);
  const LONGLONG start = NowMs();
  Sleep(50);
  shared.lock.Unlock();
  Sleep(50);
  EXPECT_EQ(shared.enteredAt, -1) << "one lock is still held";
  shared.lock.Unlock();
  WaitForSingleObject(other, INFINITE);
  CloseHandle(other);
  EXPECT_EQ(shared.enteredAt - start, 100);
}

TEST(CritSecTest, DeletingTwiceIsHarmlessAndADeletedLockIsAFaultUntilInitializedAgain) {
  CCritSec lock;
  lock.Delete();
  lock.Delete();
  {
    sim::testing::FaultExpectation faults;
    lock.Lock();
    EXPECT_EQ(faults.Count("critsec"), 1u);
  }
  lock.Initialize();
  lock.Initialize();  // once is enough: a second would forget a holder
  lock.Lock();
  lock.Unlock();
}  // the destructor deletes it

}  // namespace
