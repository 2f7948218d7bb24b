// Whole-file reads and crash-safe whole-file writes for the machine directory's persistent state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Synced forces the new file and its folder entry to disk before answering. FileSynced forces the file
// before the rename, so that a host crash leaves the old content or the new one whole, and leaves the
// folder entry to the host's write-back (a crash soon after may bring back the previous content). Deferred
// leaves both to write-back: the replacement is still whole and atomic for every reader, only a host crash
// soon after may bring back the previous content (a store that changes often and flushes at its own end).
enum class Durability { Synced, FileSynced, Deferred };

// Replaces `path` with `data`: writes a temporary file in the same folder, flushes it to disk (Synced,
// FileSynced), renames it over the target and flushes the folder (Synced). On any failure the previous
// file is left as it was, the temporary is removed and the result is false, with the system's reason in
// *reason when given and its code in errno. The folder must exist. A target that is a device or a pipe is
// written in place.
bool WriteFileAtomic(const std::filesystem::path& path, std::span<const std::byte> data,
                     std::string* reason = nullptr, Durability durability = Durability::Synced);
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view data, std::string* reason = nullptr,
                     Durability durability = Durability::Synced);

// Forces a file written Deferred, and its folder's entries, to disk; false with the reason when that fails.
bool SyncFile(const std::filesystem::path& path, std::string* reason = nullptr);

// Writes all of `data` to the file descriptor, going on after interrupted and partial writes; false (with
// errno) on a failure.
bool WriteAllTo(int fd, const void* data, size_t size);

// ".<fileName>.tmp-<pid>-<count>": the name WriteFileAtomic gives its temporary for a file named `fileName`,
// new at each call. One a writer killed before its rename leaves is removed by the sweeps below.
std::string AtomicTemporaryName(const std::string& fileName);

// True when no process `pid` runs any more: what a temporary named by its writer's id needs to be removed.
bool ProcessEnded(long pid);

// Removes the temporaries that writes of processes no longer running left in `folder` (a process killed
// between writing its temporary and the rename).
void RemoveStaleAtomicTemporaries(const std::filesystem::path& folder);
// The same in `folder` and every folder below it (symbolic links are not followed).
void RemoveStaleAtomicTemporariesBelow(const std::filesystem::path& folder);
// The same, at most once per folder in this process: for a writer to call before each write.
void RemoveStaleAtomicTemporariesOnce(const std::filesystem::path& folder);

// Flushes a folder's entries (a rename or a new file in it) to disk.
bool SyncFolder(const std::filesystem::path& folder);
// Flushes, in one call, every file written Deferred on the file system that holds `folder`, with the
// entries of their folders: the end of a batch of many writes.
bool SyncFileSystemOf(const std::filesystem::path& folder, std::string* reason = nullptr);

// False when the file cannot be read; `data` is then empty.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::byte>* data);

// The next `count` atomic writes fail after the temporary is written, just before the rename (the
// moment a crash would hit). 0 clears it.
void FailNextAtomicWrites(unsigned count);

}  // namespace sim
