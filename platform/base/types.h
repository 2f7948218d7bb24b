// Windows-shaped scalar types. LONG and ULONG are 32-bit as on Windows (LLP64), whatever the host's long is.
#pragma once

#include <cstddef>
#include <cstdint>

using VOID = void;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using PHANDLE = HANDLE*;

using CHAR = char;
using UCHAR = unsigned char;
using BYTE = std::uint8_t;
using BOOLEAN = std::uint8_t;
using BOOL = std::int32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using DWORD64 = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using SSIZE_T = std::ptrdiff_t;
using FLOAT = float;
using DOUBLE = double;

// The system's wide strings are UTF-16; wchar_t is 32-bit here and is never used for them.
using WCHAR = char16_t;

using PCHAR = CHAR*;
using PUCHAR = UCHAR*;
using PBYTE = BYTE*;
using PBOOLEAN = BOOLEAN*;
using PSHORT = SHORT*;
using PUSHORT = USHORT*;
using PLONG = LONG*;
using PULONG = ULONG*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using PLONGLONG = LONGLONG*;
using PULONGLONG = ULONGLONG*;
using PULONG_PTR = ULONG_PTR*;
using PSIZE_T = SIZE_T*;
using PWCHAR = WCHAR*;
using PSTR = CHAR*;
using LPSTR = CHAR*;
using PCSTR = const CHAR*;
using LPCSTR = const CHAR*;
using PWSTR = WCHAR*;
using LPWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPCWSTR = const WCHAR*;

// TRUE is exactly 1, so a BOOL holding another nonzero value passes as true in a condition but
// does not compare equal to it.
inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

// The halves overlay QuadPart with the low one first, which fits a little-endian host: a QuadPart
// of 0x100000002 reads as HighPart 1 and LowPart 2. HighPart is signed because it carries the sign
// of the whole value.
union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// The same overlay with an unsigned upper half, for values that use all 64 bits.
union ULARGE_INTEGER {
  struct {
    ULONG LowPart;
    ULONG HighPart;
  } u;
  ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

// Where the host's long is 64-bit, defining these through it would shift the fields of every
// record built from them; this stops the build instead.
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4, "LONG and ULONG are 32-bit");
static_assert(sizeof(LARGE_INTEGER) == 8);
static_assert(sizeof(WCHAR) == 2);

// The cast to void marks the parameter as used, which quiets the compiler's warning.
#define UNREFERENCED_PARAMETER(p) ((void)(p))
#define FIELD_OFFSET(type, field) offsetof(type, field)
// Needs a real array: a WCHAR[6] gives 12 / 2 = 6, but a pointer would give its own size divided
// by the element's.
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
// The first character lands in the lowest byte, so 'R','I','F','F' gives 0x46464952, which
// little-endian memory holds in reading order. Casting before the shift keeps the top byte out of
// a signed int's sign bit.
#define MAKEFOURCC_TAG(a, b, c, d) ((ULONG)(a) | ((ULONG)(b) << 8) | ((ULONG)(c) << 16) | ((ULONG)(d) << 24))
