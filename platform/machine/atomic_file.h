// Whole-file reads and crash-safe whole-file writes for the machine directory's persistent state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace sim {

// Replaces `path` with `data`: writes a temporary file in the same folder, flushes it to disk, renames it
// over the target and flushes the folder. On any failure the previous file is left as it was, the
// temporary is removed and the result is false. The folder must exist.
bool WriteFileAtomic(const std::filesystem::path& path, std::span<const std::byte> data);
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view data);

// Flushes a folder's entries (a rename or a new file in it) to disk.
bool SyncFolder(const std::filesystem::path& folder);

// False when the file cannot be read; `data` is then empty.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::byte>* data);

// The next `count` atomic writes fail after the temporary is written, just before the rename (the
// moment a crash would hit). 0 clears it.
void FailNextAtomicWrites(unsigned count);

}  // namespace sim
