#include "platform/kernel/irql.h"

#include "platform/base/fault.h"

namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;
thread_local int t_spinLocks = 0;
}  // namespace

KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  if (newIrql < t_irql) sim::ReportFaultF("irql", "KeRaiseIrql to %u from higher level %u", newIrql, t_irql);
  if (oldIrql) *oldIrql = t_irql;
  t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > t_irql) sim::ReportFaultF("irql", "KeLowerIrql to %u from lower level %u", newIrql, t_irql);
  t_irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

namespace sim {

bool CheckIrql(KIRQL maxIrql, const char* function) {
  if (t_irql <= maxIrql) return true;
  ReportFaultF("irql", "%s called at IRQL %u (at most %u allowed)", function, t_irql, maxIrql);
  return false;
}

int SpinLocksHeld() { return t_spinLocks; }
void NoteSpinLockAcquired() { ++t_spinLocks; }
void NoteSpinLockReleased() { --t_spinLocks; }

}  // namespace sim
