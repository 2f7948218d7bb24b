// Windows paths of user mode on the machine directory. "C:" and "D:" are folders of the machine
// (C:\Windows is the system root); "\" and "/" both separate, a doubled separator counts once, names
// compare without regard to case and keep their case, ".." stops at a drive's root. Other drives, network
// paths and paths of MAX_PATH characters or more name nothing. The reserved device names (CON, PRN, AUX, NUL,
// COM1..9, LPT1..9, alone or before a dot) name devices in any folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/kernel/object.h"

inline constexpr DWORD MAX_PATH = 260;
inline constexpr DWORD ERROR_BAD_NETPATH = 53;

namespace sim {

enum class PathTarget {
  File,         // a file or folder of a drive (existing or not)
  NullDevice,   // NUL: takes writes, reads empty
  OtherDevice,  // CON, PRN, AUX, COMn, LPTn: not served here
};

struct ResolvedPath {
  DWORD error = 0;  // ERROR_SUCCESS when the path reaches a place
  PathTarget target = PathTarget::File;
  bool exists = false;
  bool isFolder = false;
  std::filesystem::path host;  // where the entry is, or would be created
  std::u16string full;         // absolute, one "\" between parts, "C:\..." with the caller's case
};

// What a last part names: a file, or the device of a reserved name (alone or before a dot, case and
// trailing spaces aside).
PathTarget DeviceOf(std::u16string_view part);

// Resolves `path` for the calling process (a relative path starts at its current folder). A missing
// folder on the way: ERROR_PATH_NOT_FOUND; a forbidden character: ERROR_INVALID_NAME. With
// `allowWildcards` the last part may hold "*" and "?" (it is then not looked up).
ResolvedPath ResolveWindowsPath(std::u16string_view path, bool allowWildcards = false);

// The absolute form of `path` for the calling process, without touching the disk; false when it names no
// drive of the machine or is too long (the error in *error).
bool FullWindowsPath(std::u16string_view path, std::u16string* full, DWORD* error);

// The current folder of `process` (null: the calling one); "C:\Windows\System32" until set.
std::u16string CurrentFolderOf(PEPROCESS process = nullptr);
void SetCurrentFolderOf(PEPROCESS process, std::u16string_view folder);
// Forgets what the process set, at its end.
void ForgetProcessFolder(PEPROCESS process);

// The host path of an existing machine path (e.g. to install a file); empty when it reaches nothing.
std::filesystem::path HostPathOf(std::u16string_view windowsPath);

}  // namespace sim

// "C:\Windows". The length without the terminator; a buffer too small: the size needed with it.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);

// Splits a path into drive ("C:"), folder (with its trailing separator), name and extension (with its dot);
// any output may be null.
void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* fname, WCHAR* ext);
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
