// Spin locks raise to DISPATCH_LEVEL and hold a word that names the owning thread, so a second
// acquisition by the owner is reported instead of spinning for ever.
#include <thread>

#include "platform/base/fault.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/thread_context.h"

namespace {

// The owner is the running simulated thread, whatever host thread carries it.
ULONG_PTR OwnerWord() { return reinterpret_cast<ULONG_PTR>(&sim::CurrentContext()) | 1; }

void Acquire(PKSPIN_LOCK lock, const char* caller) {
  const ULONG_PTR me = OwnerWord();
  ULONG_PTR expected = 0;
  while (!__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    if (expected == me) {
      sim::ReportFaultF("spinlock", "%s: the owner acquires the spin lock again", caller);
      return;
    }
    expected = 0;
    std::this_thread::yield();
  }
  sim::NoteSpinLockAcquired();
}

void Release(PKSPIN_LOCK lock, const char* caller) {
  if (__atomic_load_n(lock, __ATOMIC_RELAXED) != OwnerWord()) {
    sim::ReportFaultF("spinlock", "%s: the caller does not own the spin lock", caller);
    return;
  }
  sim::NoteSpinLockReleased();
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return;
  KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
  Acquire(lock, __func__);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock) {
  KIRQL old = PASSIVE_LEVEL;
  KeAcquireSpinLock(lock, &old);
  return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
  Release(lock, __func__);
  KeLowerIrql(newIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  if (KeGetCurrentIrql() < DISPATCH_LEVEL)
    sim::ReportFaultF("irql", "KeAcquireSpinLockAtDpcLevel called at IRQL %u", KeGetCurrentIrql());
  Acquire(lock, __func__);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { Release(lock, __func__); }

BOOLEAN KeTestSpinLock(PKSPIN_LOCK lock) { return __atomic_load_n(lock, __ATOMIC_RELAXED) == 0 ? TRUE : FALSE; }
