// Kernel debug output and assertions. Debug output is captured line by line, so tests can check the
// lines that define a behaviour; with RV_DEBUG_PRINT=1 in the environment it is echoed to stderr too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/types.h"

// Component ids and levels of DbgPrintEx.
inline constexpr ULONG DPFLTR_IHVDRIVER_ID = 77;
inline constexpr ULONG DPFLTR_IHVAUDIO_ID = 79;
inline constexpr ULONG DPFLTR_ERROR_LEVEL = 0;
inline constexpr ULONG DPFLTR_WARNING_LEVEL = 1;
inline constexpr ULONG DPFLTR_TRACE_LEVEL = 2;
inline constexpr ULONG DPFLTR_INFO_LEVEL = 3;

// Formats as sim::FormatNarrow does (%s is char, %ws and %S are WCHAR). One call prints at most 511
// characters, as the system's debug print buffer holds 512. Returns STATUS_SUCCESS. (No printf format
// check: %ws and %S would not pass the host's.)
ULONG DbgPrint(PCSTR format, ...);
// Every component and level is captured.
ULONG DbgPrintEx(ULONG componentId, ULONG level, PCSTR format, ...);

// Debug-build output: used as KdPrint(("x = %d\n", x)).
#define KdPrint(args) ((void)DbgPrint args)
#define KdPrintEx(args) ((void)DbgPrintEx args)

// A failed assertion is an "assert" fault naming the expression and where it is.
#define ASSERT(expression) \
  ((expression)            \
       ? (void)0           \
       : ::sim::ReportFaultF("assert", "%s:%d: ASSERT(%s) failed", __FILE__, __LINE__, #expression))

namespace sim {

// Captured output since the start or the last ClearDebugLog: one entry per line, without the line feed.
// Text after the last line feed of a call is a line of its own.
std::vector<std::string> DebugLog();
void ClearDebugLog();
// True when some captured line contains `text`.
bool DebugLogContains(std::string_view text);

}  // namespace sim
