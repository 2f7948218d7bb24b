/*
 * Implements C file streams directly on file handles, without a buffer, so the handle's own file
 * pointer is the stream position. Opening turns the mode string into access, disposition and text
 * or append flags that stay fixed for the stream's life. Reads pass through ReadRaw and writes
 * through WriteRaw, which record the end and failures in the stream; text translation sits one
 * layer above them. A recorded failure stays until the stream is closed and makes fflush and
 * fclose return kEof.
 */
#include "platform/win32/crt_stdio.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/win32/ansi.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"

namespace ucrt {

struct FILE {
  HANDLE handle;
  bool text;
  bool append;
  bool canRead;
  bool canWrite;
  // Set by a read that got less than it asked for, cleared again by a successful fseek.
  bool atEnd = false;
  bool failed = false;
};

}  // namespace ucrt

namespace {

struct Mode {
  DWORD access = 0;
  DWORD disposition = 0;
  bool text = true;
  bool append = false;
};

// The first letter selects access and disposition, the rest are flags in any order, so "rb+" and
// "r+b" mean the same. Of several "b" and "t" the last one wins. On false, parsed may be partly
// filled and must not be used.
bool ParseMode(std::u16string_view mode, Mode* parsed) {
  if (mode.empty()) return false;
  bool update = false;
  for (char16_t c : mode.substr(1)) {
    if (c == u'+') update = true;
    else if (c == u'b') parsed->text = false;
    else if (c == u't') parsed->text = true;
    else return false;
  }
  switch (mode[0]) {
    case u'r':
      parsed->access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
      parsed->disposition = OPEN_EXISTING;
      break;
    case u'w':
      parsed->access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
      parsed->disposition = CREATE_ALWAYS;
      break;
    case u'a':
      parsed->access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
      parsed->disposition = OPEN_ALWAYS;
      parsed->append = true;
      break;
    default: return false;
  }
  return true;
}

ucrt::FILE* Open(const std::u16string& path, const std::u16string& mode) {
  Mode parsed;
  if (!ParseMode(mode, &parsed)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE handle = CreateFileW(path.c_str(), parsed.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              parsed.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // Takes over the handle; fclose closes it and frees the stream.
  return new ucrt::FILE{handle, parsed.text, parsed.append, (parsed.access & GENERIC_READ) != 0,
                        (parsed.access & GENERIC_WRITE) != 0};
}

// Reads raw bytes; false on an error.
bool ReadRaw(ucrt::FILE* stream, char* buffer, size_t size, size_t* got) {
  DWORD read = 0;
  if (!ReadFile(stream->handle, buffer, static_cast<DWORD>(size), &read, nullptr)) {
    stream->failed = true;
    *got = 0;
    return false;
  }
  *got = read;
  // Only a short read marks the end. Reading exactly the last 10 bytes of a file leaves the flag
  // clear until the next read gets 0.
  if (read < size) stream->atEnd = true;
  return true;
}

bool WriteRaw(ucrt::FILE* stream, const char* data, size_t size) {
  if (!stream->canWrite) {
    stream->failed = true;
    return false;
  }
  // Moves to the end before each write, so an earlier fseek or read on an "a+" stream can't make
  // the write land on existing data.
  if (stream->append) {
    LARGE_INTEGER zero{};
    SetFilePointerEx(stream->handle, zero, nullptr, FILE_END);
  }
  DWORD written = 0;
  if (!WriteFile(stream->handle, data, static_cast<DWORD>(size), &written, nullptr) || written != size) {
    stream->failed = true;
    return false;
  }
  return true;
}

// Writes `size` bytes of the caller's; in text mode each "\n" goes out as "\r\n".
bool WriteChars(ucrt::FILE* stream, const char* data, size_t size) {
  if (!stream->text) return WriteRaw(stream, data, size);
  std::string out;
  // Leaves room for one line feed in 16 characters; text with more of them just grows the string.
  // "a\nb\n" goes out as 6 bytes instead of 4.
  out.reserve(size + size / 16);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') out.push_back('\r');
    out.push_back(data[i]);
  }
  return WriteRaw(stream, out.data(), out.size());
}

// Reads one character as the caller sees it (text mode drops the "\r" of "\r\n"); kEof at the end.
int ReadChar(ucrt::FILE* stream) {
  char c;
  size_t got = 0;
  if (!ReadRaw(stream, &c, 1, &got) || got == 0) return ucrt::kEof;
  // A "\r" can be judged only by the byte after it, so that byte is read too. If it isn't "\n",
  // the file pointer goes back by one and the byte is read again by the next call: "\rx" yields
  // "\r", then "x".
  if (stream->text && c == '\r') {
    char next;
    if (ReadRaw(stream, &next, 1, &got) && got == 1) {
      if (next == '\n') return '\n';
      LARGE_INTEGER back;
      back.QuadPart = -1;
      SetFilePointerEx(stream->handle, back, nullptr, FILE_CURRENT);
    }
    // The look ahead may have met the end, but the "\r" itself is still being delivered. The next
    // read finds the end again and sets the flag then.
    stream->atEnd = false;
  }
  // Without the unsigned step a byte 0xFF would become -1 where char is signed, and would look
  // like kEof.
  return static_cast<unsigned char>(c);
}

}  // namespace

namespace ucrt {

FILE* fopen(const char* fileName, const char* mode) {
  if (!fileName || !mode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Open(sim::WidenAnsi(fileName), sim::WidenAnsi(mode));
}

FILE* _wfopen(const WCHAR* fileName, const WCHAR* mode) {
  if (!fileName || !mode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Open(fileName, mode);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  // A zero size must stop here, as the item count below is divided by it.
  if (!stream || !buffer || size == 0 || count == 0) return 0;
  if (!stream->canRead) {
    stream->failed = true;
    return 0;
  }
  const size_t wanted = size * count;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  if (!stream->text) {
    ReadRaw(stream, out, wanted, &done);
  } else {
    // Goes through ReadChar so that wanted counts translated characters, not bytes of the file.
    // kEof ends the loop for the end and for an error alike; feof and ferror tell them apart.
    for (int c; done < wanted && (c = ReadChar(stream)) != kEof;) out[done++] = static_cast<char>(c);
  }
  // Counts whole items only: 10 bytes read with a size of 4 give 2, though the last 2 bytes are in
  // the buffer as well.
  return done / size;
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  if (!stream || !buffer || size == 0 || count == 0) return 0;
  // All or nothing: a partial write is reported as 0 items, even if some bytes reached the file.
  return WriteChars(stream, static_cast<const char*>(buffer), size * count) ? count : 0;
}

char* fgets(char* buffer, int count, FILE* stream) {
  if (!stream || !buffer || count <= 0 || !stream->canRead) return nullptr;
  int done = 0;
  // One place stays reserved for the terminator, so a count of 5 takes at most 4 characters.
  while (done < count - 1) {
    const int c = ReadChar(stream);
    if (c == kEof) break;
    buffer[done++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[done] = '\0';
  return done == 0 ? nullptr : buffer;
}

int fputs(const char* text, FILE* stream) {
  if (!stream || !text) return kEof;
  return WriteChars(stream, text, std::char_traits<char>::length(text)) ? 0 : kEof;
}

int vfprintf(FILE* stream, const char* format, va_list arguments) {
  if (!stream || !format) return -1;
  // Formatting happens twice, first to measure and then to write. A va_list can't be walked again
  // after use, so the measuring pass gets a copy.
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return -1;
  // The extra character holds the terminator vsnprintf writes; it isn't sent to the file.
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, arguments);
  return WriteChars(stream, text.data(), static_cast<size_t>(length)) ? length : -1;
}

int fprintf(FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = vfprintf(stream, format, arguments);
  va_end(arguments);
  return result;
}

int fseek(FILE* stream, long offset, int origin) {
  if (!stream || origin < kSeekSet || origin > kSeekEnd) return -1;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  const DWORD method = origin == kSeekSet ? FILE_BEGIN : origin == kSeekCur ? FILE_CURRENT : FILE_END;
  // With nothing buffered, moving the handle's pointer is the whole seek. Offsets count bytes of
  // the file, so in text mode a line end counts as 2.
  if (!SetFilePointerEx(stream->handle, distance, nullptr, method)) return -1;
  stream->atEnd = false;
  return 0;
}

long ftell(FILE* stream) {
  if (!stream) return -1;
  LARGE_INTEGER zero{}, position{};
  // A move by zero from the current position changes nothing and reports where the pointer is.
  if (!SetFilePointerEx(stream->handle, zero, &position, FILE_CURRENT)) return -1;
  return static_cast<long>(position.QuadPart);
}

int fflush(FILE* stream) {
  if (!stream) return 0;  // nothing is held back
  return stream->failed ? kEof : 0;
}

int fclose(FILE* stream) {
  if (!stream) return kEof;
  // CloseHandle comes first in the condition, so the handle is closed even when an earlier failure
  // already decides the result.
  const bool ok = CloseHandle(stream->handle) && !stream->failed;
  delete stream;
  return ok ? 0 : kEof;
}

int feof(FILE* stream) { return stream && stream->atEnd ? 1 : 0; }

int ferror(FILE* stream) { return stream && stream->failed ? 1 : 0; }

}  // namespace ucrt
