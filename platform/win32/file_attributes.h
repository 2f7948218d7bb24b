// The attributes of the machine's files that the host file system has no place for (hidden, read-only,
// system, archive), kept in the machine directory's attributes file so that they survive a new boot. A
// file with no entry has FILE_ATTRIBUTE_ARCHIVE, a folder FILE_ATTRIBUTE_DIRECTORY.
#pragma once

#include <filesystem>

#include "platform/base/types.h"

inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

namespace sim {

// Of an existing entry of the current machine.
DWORD StoredFileAttributes(const std::filesystem::path& host);
// False when the attributes file could not be written (the old attributes stay).
bool StoreFileAttributes(const std::filesystem::path& host, DWORD attributes);
// After a rename or delete (an empty `to`) of a file or folder.
void MoveFileAttributes(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace sim
