/*
 * Keeps an interrupt level and a count of held spin locks in the calling thread's context and
 * reports level misuse as faults. The raise and lower functions report a move in the wrong
 * direction, yet still store the requested level whenever the report returns.
 */
#include "platform/kernel/irql.h"

#include "platform/base/fault.h"
#include "platform/kernel/thread_context.h"

KIRQL KeGetCurrentIrql() { return sim::CurrentContext().irql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  KIRQL& irql = sim::CurrentContext().irql;
  if (newIrql < irql) sim::ReportFaultF("irql", "KeRaiseIrql to %u from higher level %u", newIrql, irql);
  // Saved before the level changes; a caller that passes null gives up the old level.
  if (oldIrql) *oldIrql = irql;
  irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  KIRQL& irql = sim::CurrentContext().irql;
  if (newIrql > irql) sim::ReportFaultF("irql", "KeLowerIrql to %u from lower level %u", newIrql, irql);
  irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

namespace sim {

bool CheckIrql(KIRQL maxIrql, const char* function) {
  const KIRQL irql = CurrentContext().irql;
  if (irql <= maxIrql) return true;
  ReportFaultF("irql", "%s called at IRQL %u (at most %u allowed)", function, irql, maxIrql);
  return false;
}

int SpinLocksHeld() { return CurrentContext().spinLocks; }
void NoteSpinLockAcquired() { ++CurrentContext().spinLocks; }
void NoteSpinLockReleased() { --CurrentContext().spinLocks; }

}  // namespace sim
