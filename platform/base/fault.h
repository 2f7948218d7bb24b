// Faults are rule breaks that the real platform would punish (a bug check, a corrupted heap, an access
// violation): waiting at DISPATCH_LEVEL, a leaked block, a stale handle. The platform reports them here
// instead of crashing, so tests can fail on them or expect them.
#pragma once

#include <functional>
#include <string>

namespace sim {

struct Fault {
  std::string kind;     // short class of the rule, e.g. "irql", "pool", "handle"
  std::string message;  // what happened, for the reader of the test output
};

using FaultHandler = std::function<void(const Fault&)>;

// Installs the handler and returns the previous one. The default handler prints the fault and aborts.
FaultHandler SetFaultHandler(FaultHandler handler);

// Reports a fault. Returns normally when the handler does, so callers must fail the call safely.
void ReportFault(std::string kind, std::string message);

// printf-style convenience.
void ReportFaultF(const char* kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace sim
