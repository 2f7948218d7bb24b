// User-mode execution contexts for simulated threads: each has a stack of its own, and switching from one
// to another is a few register moves on the host thread, with no host-kernel call. The sanitizer trees are
// told about every switch, so they follow the stacks and the order of the contexts.
#pragma once

#include <cstddef>

namespace sim {

struct Fiber;

using FiberEntry = void (*)(void* argument);

// A context on a new stack (with a guard page below it) that starts in `entry(argument)` on its first
// switch-in. `entry` must not return: it ends by switching away with `fromEnds`. Null when no stack can
// be had.
Fiber* CreateFiber(FiberEntry entry, void* argument);
// Frees the stack; never for the context that runs now or for a host thread's own.
void DeleteFiber(Fiber* fiber);

// The calling host thread's own stack as a context, made on first use and kept for the thread's life.
Fiber* HostThreadFiber();

// Switches from `from` (the context running now) to `to`; returns when something switches back to
// `from`, perhaps on another host thread. With `fromEnds`, `from` never runs again.
void SwitchFiber(Fiber* from, Fiber* to, bool fromEnds = false);

}  // namespace sim
