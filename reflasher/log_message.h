// The program's messages: with show nonzero in a message box, with show zero as one line of the log file.
// The program defines it; the operations that only log call it with show 0.
#pragma once

void LogMessage(int show, const char* format, ...) __attribute__((format(printf, 2, 3)));
