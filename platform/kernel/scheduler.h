// The machine clock and the scheduler of simulated threads.
//
// One simulated thread runs at a time (it holds the processor); it gives the processor up when it waits.
// When no thread can run, the clock jumps to the next due event (timer expiry, wait time-out), so virtual
// time is deterministic and faster than real time. Real-time mode keeps the same order but paces the
// clock by the wall clock, for tools a person listens to.
#pragma once

#include <functional>
#include <string>

#include "platform/base/types.h"

namespace sim {

enum class ClockMode { Virtual, RealTime };

// Must be called before any time passes (the default is Virtual).
void SetClockMode(ClockMode mode);
ClockMode GetClockMode();
// A real-time machine that nobody watches any more (its window went): from now on the clock no longer
// waits for the wall clock, and what is left of the run goes at the virtual clock's pace, from the time
// it has reached. Nothing on the virtual clock.
void StopWallClockPacing();

// Second DPC processor: a DPC queued while another runs executes at once, concurrently, on it.
void SetSecondDpcProcessor(bool enabled);

// Machine time in 100 ns units since boot.
LONGLONG Now();

inline constexpr LONGLONG kTicksPerMs = 10000;
inline constexpr LONGLONG kTicksPerSecond = 10000000;
constexpr LONGLONG Ms(LONGLONG ms) { return ms * kTicksPerMs; }
constexpr LONGLONG Us(LONGLONG us) { return us * 10; }
constexpr LONGLONG Seconds(LONGLONG s) { return s * kTicksPerSecond; }

// Lets the machine run for `duration` while the caller waits; everything due up to and including the end
// time has run when it returns.
void RunFor(LONGLONG duration);
// Lets everything due now run, without moving the clock.
void RunPending();
// Runs until `condition` holds (checked whenever the machine is quiet) or `maxDuration` passes.
bool RunUntil(const std::function<bool()>& condition, LONGLONG maxDuration);

// Hand-over points: places in a writer where a real processor could deschedule it between two stores
// of a parameter set that another thread reads. Normally nothing happens there. With preemption on, a
// simulated thread below DISPATCH_LEVEL gives the processor up at each point until the clock has moved to
// its next due event and the machine is quiet again (at most `maxHold` later), so that a period due in
// between runs in the middle of the write. 0 turns it off.
void SetHandOverPreemption(LONGLONG maxHold);
void HandOverPoint();
// A writer waiting for another writer's hand-over: gives the processor up for a moment on a simulated
// thread (the other one may hold the set while descheduled), yields the host thread elsewhere.
void HandOverWait();

// Busy waits: a thread that reads the performance counter again without having waited since its last
// read is spinning, and the clock moves by kSpinStep before that read (what is due meanwhile runs first),
// so a loop on the counter ends after the machine time it waits for. A single read never moves the clock.
// Answers the counter's value (KeQueryPerformanceCounter's) after that rule; user mode reads it this way.
inline constexpr LONGLONG kSpinStep = Us(10);
LONGLONG ReadCounterSpinning();

// Names the calling thread in traces and fault reports.
void SetThreadName(const std::string& name);

// Threads known to the scheduler that have not ended (the DPC processor included).
int LiveThreadCount();

// One line per simulated thread: its name and what it waits for.
std::string DescribeThreads();

}  // namespace sim
