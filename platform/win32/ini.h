// Private-profile (INI) files on the machine's files. A name without a folder is in C:\Windows. Sections
// and keys compare without regard to case; values lose the blanks around them and one pair of enclosing
// quotes. A file that begins with the UTF-16LE byte-order mark is read and written as UTF-16LE, any other
// as ANSI (Latin-1); a new file is created as UTF-16LE with the mark, so that no text is lost. Every write
// replaces the file whole and atomically, keeping its other lines as they were; a failed write leaves the
// old file and answers FALSE.
#pragma once

#include "platform/base/types.h"

// The value (or, for a null key, the section's key names; for a null section, the section names, each
// ended by a null and the list by another) into `returned` of `size` characters, cut to size - 1 (lists:
// size - 2). Answers the characters copied, without the terminator. A missing key gives `defaultValue`.
DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue, LPWSTR returned,
                               DWORD size, LPCWSTR fileName);
// An optional sign and the leading digits of the value; 0 without digits; `defaultValue` for a missing key.
UINT GetPrivateProfileIntW(LPCWSTR appName, LPCWSTR keyName, INT defaultValue, LPCWSTR fileName);
// A null value deletes the key, a null key the whole section; the file is created when missing (its
// folder must exist).
BOOL WritePrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR value, LPCWSTR fileName);
