/*
 * Implements the counted-string routines, the memory compare and the bounded string functions.
 * Counted strings carry byte lengths, so the code turns them into whole WCHARs for its loops and
 * views, and back into bytes when it stores a Length. Conversions either fill the caller's buffer
 * or allocate one from paged pool, which the matching free routine must release. The bounded W and
 * A entry points are thin: they bring the size to characters and pass it to one shared template
 * for each operation, which checks arguments before it writes. No state is kept between calls.
 */
#include "platform/kernel/rtl_string.h"

#include <algorithm>

#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kStringPoolTag = MAKEFOURCC_TAG('R', 't', 'l', 'S');
// Largest even value a USHORT can hold, so a byte count at this limit is still a whole number of
// WCHARs.
constexpr USHORT kMaxUnicodeBytes = 0xFFFE;

// The division drops an odd trailing byte: a Length of 5 gives 2 characters. Routines that rebuild
// a byte count from this therefore get an even one.
size_t Chars(PCUNICODE_STRING string) { return string->Length / sizeof(WCHAR); }

std::u16string_view View(PCUNICODE_STRING string) { return {string->Buffer, Chars(string)}; }

PVOID AllocateStringBuffer(SIZE_T bytes) {
  // Never ask the pool for zero bytes: an empty result still gets a buffer, as callers free it.
  return ExAllocatePoolWithTag(PagedPool, std::max<SIZE_T>(bytes, sizeof(WCHAR)), kStringPoolTag);
}

// The terminator is a courtesy to callers that treat Buffer as a C string and is not counted in
// Length. With Length 6, a MaximumLength of 8 gets a NUL in Buffer[3], while 7 gets none.
void TerminateIfRoom(PUNICODE_STRING string) {
  if (string->Length + sizeof(WCHAR) <= string->MaximumLength) string->Buffer[Chars(string)] = 0;
}

// The bounded-string helpers below are shared by the W and A forms; sizes are already in characters.

template <typename Char>
bool ValidDestination(Char* destination, size_t cch) {
  return destination && cch > 0 && cch <= NTSTRSAFE_MAX_CCH;
}

// This overload and the next let PrintfBounded pick the formatter from its character type.
int FormatBounded(WCHAR* buffer, size_t cch, const WCHAR* format, va_list args) {
  return sim::FormatWide(buffer, cch, format, args);
}
int FormatBounded(char* buffer, size_t cch, const char* format, va_list args) {
  return sim::FormatNarrow(buffer, cch, format, args);
}

template <typename Char>
NTSTATUS PrintfBounded(Char* destination, size_t cch, const Char* format, va_list args) {
  if (!ValidDestination(destination, cch)) return STATUS_INVALID_PARAMETER;
  const int length = FormatBounded(destination, cch, format, args);
  // The sign is tested before the cast, as a negative result would turn into a huge size. A length
  // equal to cch also counts as overflow because the NUL needs a place: with cch 4, a length of 3
  // succeeds and 4 does not.
  return length >= 0 && static_cast<size_t>(length) < cch ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

// Reads the source no further than what fits.
template <typename Char>
NTSTATUS CopyBounded(Char* destination, size_t cch, const Char* source) {
  if (!ValidDestination(destination, cch) || !source) return STATUS_INVALID_PARAMETER;
  size_t i = 0;
  // The bound i + 1 < cch keeps the last slot for the NUL. With cch 4 and "abcd" the loop stops at
  // i = 3, the result is "abc", and the unread 'd' in source[3] is what tells truncation from an
  // exact fit.
  for (; i + 1 < cch && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
  return source[i] == 0 ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

template <typename Char>
NTSTATUS CatBounded(Char* destination, size_t cch, const Char* source) {
  if (!ValidDestination(destination, cch) || !source) return STATUS_INVALID_PARAMETER;
  size_t used = 0;
  while (used < cch && destination[used] != 0) ++used;
  // Without a NUL inside the given size there is no known end to append at, so the call fails
  // before anything is written.
  if (used == cch) return STATUS_INVALID_PARAMETER;
  // The remaining size includes the slot of the old NUL, so it is at least 1. With "ab" in 5
  // characters, 3 remain, and appending "xyz" leaves "abxy" with STATUS_BUFFER_OVERFLOW.
  return CopyBounded(destination + used, cch - used, source);
}

template <typename Char>
NTSTATUS LengthBounded(const Char* string, size_t cchMax, size_t* cchLength) {
  size_t length = 0;
  if (string && cchMax > 0 && cchMax <= NTSTRSAFE_MAX_CCH) {
    while (length < cchMax && string[length] != 0) ++length;
  }
  // Repeats the range test because length stays 0 when the scan is skipped, and 0 would look like
  // an empty string found under an oversized cchMax. A cchMax of 0 fails on length < cchMax.
  const bool found = string && length < cchMax && cchMax <= NTSTRSAFE_MAX_CCH;
  if (cchLength) *cchLength = found ? length : 0;
  return found ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// A byte size above the character limit must not wrap into a valid character count.
size_t WideCharsFromBytes(size_t bytes) {
  // One more than the limit is a count the shared helpers reject. Odd sizes round down: 7 bytes
  // hold 3 characters, and 1 byte gives 0, which is rejected too.
  return bytes > NTSTRSAFE_MAX_CCH * sizeof(WCHAR) ? NTSTRSAFE_MAX_CCH + 1 : bytes / sizeof(WCHAR);
}

}  // namespace

VOID RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  // Capped at 0xFFFC bytes so that MaximumLength, which adds the NUL, still fits in a USHORT. A
  // longer source is cut to 32766 characters without any report. For "abc", Length is 6 and
  // MaximumLength 8.
  const size_t bytes =
      std::min<size_t>(sim::WideLength(source) * sizeof(WCHAR), kMaxUnicodeBytes - sizeof(WCHAR));
  destination->Length = static_cast<USHORT>(bytes);
  destination->MaximumLength = source ? static_cast<USHORT>(bytes + sizeof(WCHAR)) : 0;
  destination->Buffer = const_cast<PWSTR>(source);
}

VOID RtlInitAnsiString(PANSI_STRING destination, PCSTR source) {
  // The cap of 0xFFFE leaves room for the one-byte NUL: MaximumLength then reaches 0xFFFF at most.
  const size_t bytes = source ? std::min<size_t>(std::strlen(source), 0xFFFE) : 0;
  destination->Length = static_cast<USHORT>(bytes);
  destination->MaximumLength = source ? static_cast<USHORT>(bytes + 1) : 0;
  destination->Buffer = const_cast<PCHAR>(source);
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  // The compare, upcase, conversion and free routines make this check; the init, copy and append
  // ones do not. Calling a checked routine from an unchecked one would bring the IRQL limit to its
  // callers as well.
  PAGED_CODE();
  if (caseInsensitive) return sim::CompareWideNoCase(View(a), View(b));
  const int order = View(a).compare(View(b));
  // Reduces the result of compare, whose size is unspecified, to -1, 0 or 1.
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  PAGED_CODE();
  if (caseInsensitive) return sim::EqualWideNoCase(View(a), View(b));
  return View(a) == View(b);
}

WCHAR RtlUpcaseUnicodeChar(WCHAR c) { return sim::UpcaseWide(c); }

NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source,
                                BOOLEAN allocateDestination) {
  PAGED_CODE();
  const USHORT bytes = static_cast<USHORT>(Chars(source) * sizeof(WCHAR));
  if (allocateDestination) {
    auto* buffer = static_cast<PWSTR>(AllocateStringBuffer(bytes));
    if (!buffer) return STATUS_NO_MEMORY;
    destination->Buffer = buffer;
    // No NUL is added here, so MaximumLength equals Length. For an empty source it is 0, although
    // the buffer itself has room for one WCHAR.
    destination->MaximumLength = bytes;
  } else if (destination->MaximumLength < bytes) {
    return STATUS_BUFFER_OVERFLOW;
  }
  // Each character is written at the index it was read from, and Length is set only after the
  // loop, so destination and source may be the same string when nothing is allocated.
  for (size_t i = 0; i < Chars(source); ++i) destination->Buffer[i] = sim::UpcaseWide(source->Buffer[i]);
  destination->Length = bytes;
  return STATUS_SUCCESS;
}

VOID RtlFreeUnicodeString(PUNICODE_STRING string) {
  PAGED_CODE();
  // Buffer must come from the pool, so a string set by RtlInitUnicodeString must not be passed
  // here. Clearing the structure afterwards makes a second call on it do nothing.
  if (string->Buffer) ExFreePool(string->Buffer);
  *string = UNICODE_STRING{};
}

VOID RtlFreeAnsiString(PANSI_STRING string) {
  PAGED_CODE();
  if (string->Buffer) ExFreePool(string->Buffer);
  *string = ANSI_STRING{};
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                      BOOLEAN allocateDestination) {
  PAGED_CODE();
  const size_t chars = Chars(source);
  size_t count = chars;
  NTSTATUS status = STATUS_SUCCESS;
  if (allocateDestination) {
    auto* buffer = static_cast<PCHAR>(AllocateStringBuffer(chars + 1));
    if (!buffer) return STATUS_NO_MEMORY;
    destination->Buffer = buffer;
    destination->MaximumLength = static_cast<USHORT>(chars + 1);
  } else {
    // Not even the NUL would fit, so destination is left as it was. This also has to come before
    // the subtraction below, which would wrap at 0.
    if (destination->MaximumLength == 0) return STATUS_BUFFER_OVERFLOW;
    // Equality counts as too short because the NUL takes one byte. With 5 characters and
    // MaximumLength 4, count becomes 3 and Length is 3.
    if (chars >= destination->MaximumLength) {
      count = destination->MaximumLength - 1u;
      status = STATUS_BUFFER_OVERFLOW;
    }
  }
  for (size_t i = 0; i < count; ++i) destination->Buffer[i] = sim::AnsiFromWide(source->Buffer[i]);
  destination->Buffer[count] = 0;
  destination->Length = static_cast<USHORT>(count);
  return status;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source,
                                      BOOLEAN allocateDestination) {
  PAGED_CODE();
  const size_t bytes = source->Length * sizeof(WCHAR);
  // The limit leaves room for a NUL and also holds for a caller's own buffer: 32766 characters
  // pass, 32767 do not.
  if (bytes > kMaxUnicodeBytes - sizeof(WCHAR)) return STATUS_INVALID_PARAMETER_2;
  if (allocateDestination) {
    auto* buffer = static_cast<PWSTR>(AllocateStringBuffer(bytes + sizeof(WCHAR)));
    if (!buffer) return STATUS_NO_MEMORY;
    destination->Buffer = buffer;
    destination->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  } else if (destination->MaximumLength < bytes) {
    return STATUS_BUFFER_OVERFLOW;
  }
  for (size_t i = 0; i < source->Length; ++i) destination->Buffer[i] = sim::WideFromAnsi(source->Buffer[i]);
  destination->Length = static_cast<USHORT>(bytes);
  TerminateIfRoom(destination);
  return STATUS_SUCCESS;
}

VOID RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (!source) {
    destination->Length = 0;
    return;
  }
  // Clearing the low bit avoids copying half a WCHAR: a source of 10 bytes and a MaximumLength of
  // 7 give 6. Truncation is not reported; a caller can only see it by comparing the lengths.
  const USHORT bytes = std::min(source->Length, destination->MaximumLength) & ~1u;
  RtlMoveMemory(destination->Buffer, source->Buffer, bytes);
  destination->Length = bytes;
  TerminateIfRoom(destination);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  const size_t bytes = Chars(source) * sizeof(WCHAR);
  if (bytes == 0) return STATUS_SUCCESS;
  // The sum is made in size_t, so it cannot wrap at 16 bits, and passing this test proves that the
  // new Length fits in a USHORT.
  if (destination->Length + bytes > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  RtlMoveMemory(destination->Buffer + Chars(destination), source->Buffer, bytes);
  destination->Length = static_cast<USHORT>(destination->Length + bytes);
  TerminateIfRoom(destination);
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
  const size_t bytes = sim::WideLength(source) * sizeof(WCHAR);
  // Must come before the casts to USHORT below: 70000 bytes would narrow to 4464 and pass the
  // later check with part of the source.
  if (destination->Length + bytes > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  const UNICODE_STRING counted{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes),
                               const_cast<PWSTR>(source)};
  return RtlAppendUnicodeStringToString(destination, &counted);
}

SIZE_T RtlCompareMemory(const VOID* a, const VOID* b, SIZE_T length) {
  const auto* x = static_cast<const UCHAR*>(a);
  const auto* y = static_cast<const UCHAR*>(b);
  SIZE_T same = 0;
  while (same < length && x[same] == y[same]) ++same;
  return same;
}

int _strnicmp(const char* a, const char* b, size_t count) {
  // Yields non-negative ints, so bytes above 0x7F sort after ASCII whatever the signedness of
  // char. As letters compare in lower case, '_' (95) sorts before 'A' (taken as 97).
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : static_cast<unsigned char>(c); };
  for (size_t i = 0; i < count; ++i) {
    const int diff = lower(a[i]) - lower(b[i]);
    // With diff 0, a NUL in a means b ends here too, so neither string is read past its end.
    if (diff != 0 || a[i] == 0) return diff;
  }
  return 0;
}

// The largest size_t serves as no limit; the NUL test ends the loop.
int _stricmp(const char* a, const char* b) { return _strnicmp(a, b, static_cast<size_t>(-1)); }

NTSTATUS RtlStringCbPrintfW(PWSTR destination, size_t cbDestination, PCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  const NTSTATUS status = PrintfBounded(destination, WideCharsFromBytes(cbDestination), format, args);
  va_end(args);
  return status;
}

NTSTATUS RtlStringCchPrintfW(PWSTR destination, size_t cchDestination, PCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  const NTSTATUS status = PrintfBounded(destination, cchDestination, format, args);
  va_end(args);
  return status;
}

NTSTATUS RtlStringCbPrintfA(PSTR destination, size_t cbDestination, PCSTR format, ...) {
  va_list args;
  va_start(args, format);
  // A char is one byte, so the A forms pass a byte size on as a character count.
  const NTSTATUS status = PrintfBounded(destination, cbDestination, format, args);
  va_end(args);
  return status;
}

NTSTATUS RtlStringCchPrintfA(PSTR destination, size_t cchDestination, PCSTR format, ...) {
  va_list args;
  va_start(args, format);
  const NTSTATUS status = PrintfBounded(destination, cchDestination, format, args);
  va_end(args);
  return status;
}

NTSTATUS RtlStringCbCopyW(PWSTR destination, size_t cbDestination, PCWSTR source) {
  return CopyBounded(destination, WideCharsFromBytes(cbDestination), source);
}
NTSTATUS RtlStringCchCopyW(PWSTR destination, size_t cchDestination, PCWSTR source) {
  return CopyBounded(destination, cchDestination, source);
}
NTSTATUS RtlStringCbCopyA(PSTR destination, size_t cbDestination, PCSTR source) {
  return CopyBounded(destination, cbDestination, source);
}
NTSTATUS RtlStringCchCopyA(PSTR destination, size_t cchDestination, PCSTR source) {
  return CopyBounded(destination, cchDestination, source);
}

// As in the other Cat forms, the size is that of the whole destination, not of the space left in
// it.
NTSTATUS RtlStringCbCatW(PWSTR destination, size_t cbDestination, PCWSTR source) {
  return CatBounded(destination, WideCharsFromBytes(cbDestination), source);
}
NTSTATUS RtlStringCchCatW(PWSTR destination, size_t cchDestination, PCWSTR source) {
  return CatBounded(destination, cchDestination, source);
}

NTSTATUS RtlStringCbLengthW(PCWSTR string, size_t cbMax, size_t* cbLength) {
  const NTSTATUS status = LengthBounded(string, WideCharsFromBytes(cbMax), cbLength);
  // LengthBounded stored characters; "abc" goes from 3 to 6 bytes, without the NUL. The 0 stored
  // on failure stays 0.
  if (cbLength) *cbLength *= sizeof(WCHAR);
  return status;
}
NTSTATUS RtlStringCchLengthW(PCWSTR string, size_t cchMax, size_t* cchLength) {
  return LengthBounded(string, cchMax, cchLength);
}
NTSTATUS RtlStringCbLengthA(PCSTR string, size_t cbMax, size_t* cbLength) {
  return LengthBounded(string, cbMax, cbLength);
}
NTSTATUS RtlStringCchLengthA(PCSTR string, size_t cchMax, size_t* cchLength) {
  return LengthBounded(string, cchMax, cchLength);
}
