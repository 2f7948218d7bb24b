// Per-thread interrupt request level. Every platform call that the real kernel restricts checks the
// caller's level and reports an "irql" fault when it is too high.
#pragma once

#include "platform/base/types.h"

using KIRQL = UCHAR;
using PKIRQL = KIRQL*;

inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL LOW_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL HIGH_LEVEL = 15;

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

namespace sim {

// Reports an "irql" fault naming `function` when the caller runs above `maxIrql`; returns false then.
bool CheckIrql(KIRQL maxIrql, const char* function);

// Spin locks held by this thread (a wait while any is held is a fault, whatever the level).
int SpinLocksHeld();
void NoteSpinLockAcquired();
void NoteSpinLockReleased();

}  // namespace sim

// Marks code that must run at or below APC_LEVEL (it may touch pageable memory).
#define PAGED_CODE() ((void)::sim::CheckIrql(APC_LEVEL, __func__))
