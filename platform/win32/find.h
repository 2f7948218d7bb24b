// Listing a folder of the machine: FindFirstFileW with "*" and "?" in the last part of the path, the names
// in order without regard to case (as NTFS keeps them), "." and ".." included below a drive's root.
#pragma once

#include "platform/base/types.h"
#include "platform/win32/files.h"

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// Nothing matches: INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND; a missing folder ERROR_PATH_NOT_FOUND.
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData);
// After the last: FALSE, ERROR_NO_MORE_FILES.
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData);
BOOL FindClose(HANDLE findFile);

namespace sim {

// Windows' matching of a name against a pattern of "*" and "?", without regard to case.
bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern);

}  // namespace sim
