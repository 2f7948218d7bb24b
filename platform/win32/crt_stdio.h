// The user-mode C run-time's file streams, on the machine's files (platform/win32/files.h): the same paths,
// share modes and disk-full switch. They live in namespace ucrt so they do not clash with the host C
// library's: user-mode code calls ucrt::fopen(...) and so on.
//
// Modes "r", "w", "a", each with "+" and "b"; without "b" the stream is text: "\n" is written as "\r\n" and
// "\r\n" reads as "\n". Streams are unbuffered: what fwrite takes is in the file when it returns.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/base/types.h"

namespace ucrt {

struct FILE;

inline constexpr int kEof = -1;  // EOF
inline constexpr int kSeekSet = 0;
inline constexpr int kSeekCur = 1;
inline constexpr int kSeekEnd = 2;

// Null on failure, with the last error of CreateFileW (a mode it does not know: ERROR_INVALID_PARAMETER).
FILE* fopen(const char* fileName, const char* mode);
FILE* _wfopen(const WCHAR* fileName, const WCHAR* mode);
size_t fread(void* buffer, size_t size, size_t count, FILE* stream);
size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
// Reads up to count - 1 characters, through the first newline; null at the end or on an error.
char* fgets(char* buffer, int count, FILE* stream);
int fputs(const char* text, FILE* stream);
int fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(FILE* stream, const char* format, va_list arguments);
int fseek(FILE* stream, long offset, int origin);
long ftell(FILE* stream);
int fflush(FILE* stream);
int fclose(FILE* stream);
// Non-zero once a read met the end, or an operation failed.
int feof(FILE* stream);
int ferror(FILE* stream);

}  // namespace ucrt
