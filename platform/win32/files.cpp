/*
 * Implements Win32 file calls with POSIX ones, after ResolveWindowsPath has turned a Windows path
 * into a host path. CreateDriveFile makes a DiskFile, lists it by device and inode for the share
 * checks, and hands it to a handle; reads, writes and seeks then reach it through a FileReference.
 * MoveFileExW and DeleteFileW consult the same list before they touch a file, and renames and
 * deletes carry the stored attributes along. WriteFile first draws on the disk-full rules, which
 * can make a folder appear full. Failures are reported through the thread's last error.
 */
#include "platform/win32/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/file.h"
#include "platform/kernel/irql.h"
#include "platform/machine/atomic_file.h"
#include "platform/win32/ansi.h"
#include "platform/win32/error.h"

namespace {

OBJECT_TYPE g_diskFileType{"File"};
constexpr std::uint64_t kDiskFileMagic = 0x454C494652455355ull;  // "USERFILE"
// The bits a creating open may store; others in flagsAndAttributes, such as FILE_ATTRIBUTE_NORMAL,
// are masked out.
constexpr DWORD kCreatedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Device and inode together identify a host file however its path is spelled, so opens under
// different spellings meet in the share check.
struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};

struct DiskFile {
  std::uint64_t magic = kDiskFileMagic;
  bool nullDevice = false;
  // Stays -1 for the null device, which DeleteDiskFile tests before closing.
  int fd = -1;
  FileId id{};
  ACCESS_MASK access = 0;
  DWORD share = 0;
  std::u16string full;  // the Windows path it was opened by
  // Guards position, so that a transfer and its move of the position are one step for threads
  // sharing the file object.
  std::mutex lock;
  LONGLONG position = 0;
};

// Every open disk file, by the host file it is, for share modes across handles and processes.
struct OpenFiles {
  std::mutex lock;
  // One entry per open. The pointers do not own: DeleteDiskFile takes the entry out before the
  // object goes away.
  std::multimap<FileId, DiskFile*> byId;
};

// Never freed, so files closed during process exit still find a live lock and map.
OpenFiles& TheOpenFiles() {
  static OpenFiles* files = new OpenFiles();
  return *files;
}

struct DiskFullRule {
  std::u16string folder;  // upper-cased full path
  // Bytes that may still be written below the folder. TakeDiskSpace lowers it with each granted
  // write, and deleting files gives nothing back.
  ULONGLONG left;
};

struct DiskFullRules {
  std::mutex lock;
  std::vector<DiskFullRule> rules;
};

DiskFullRules& TheDiskFullRules() {
  static DiskFullRules* rules = new DiskFullRules();
  return *rules;
}

// The object's delete routine. It takes the open-files lock, so the last reference must not be
// dropped by a thread that already holds that lock.
void DeleteDiskFile(PVOID body) {
  auto* file = static_cast<DiskFile*>(body);
  if (!file->nullDevice) {
    OpenFiles& open = TheOpenFiles();
    std::lock_guard<std::mutex> guard(open.lock);
    for (auto [it, end] = open.byId.equal_range(file->id); it != end; ++it)
      if (it->second == file) {
        // Matched by pointer, since several opens of one file share the id. The loop stops here
        // because erase invalidates the iterator.
        open.byId.erase(it);
        break;
      }
  }
  // Closed only after the entry is gone: an open descriptor keeps the inode from being reused, so
  // a listed id cannot come to mean another file.
  if (file->fd >= 0) ::close(file->fd);
  // The object was built by placement new, so its destructor has to be called by hand.
  file->~DiskFile();
}

bool Reads(ACCESS_MASK access) { return access & FILE_READ_DATA; }
bool Writes(ACCESS_MASK access) { return access & (FILE_WRITE_DATA | FILE_APPEND_DATA); }
bool Deletes(ACCESS_MASK access) { return access & DELETE; }

// Whether an open with `access` and `share` may join the opens there are. Caller holds the lock.
bool ShareAllowsLocked(const OpenFiles& open, const FileId& id, ACCESS_MASK access, DWORD share) {
  // The check runs both ways: the new access against each earlier share mode, then each earlier
  // access against the new share mode. With a file open for reading under FILE_SHARE_READ, a
  // second reader that passes share 0 gets through the first half and is refused by the second.
  for (auto [it, end] = open.byId.equal_range(id); it != end; ++it) {
    const DiskFile& other = *it->second;
    if (Reads(access) && !(other.share & FILE_SHARE_READ)) return false;
    if (Writes(access) && !(other.share & FILE_SHARE_WRITE)) return false;
    if (Deletes(access) && !(other.share & FILE_SHARE_DELETE)) return false;
    if (Reads(other.access) && !(share & FILE_SHARE_READ)) return false;
    if (Writes(other.access) && !(share & FILE_SHARE_WRITE)) return false;
    if (Deletes(other.access) && !(share & FILE_SHARE_DELETE)) return false;
  }
  return true;
}

bool IdOf(const std::filesystem::path& host, FileId* id) {
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) return false;
  *id = {info.st_dev, info.st_ino};
  return true;
}

// Whether some handle holds the file (`allSharingDelete`: and every one shares deletion).
bool IsOpen(const std::filesystem::path& host, bool* allSharingDelete) {
  FileId id;
  // This return leaves allSharingDelete unset, so callers may read it only after a true result.
  if (!IdOf(host, &id)) return false;
  OpenFiles& open = TheOpenFiles();
  std::lock_guard<std::mutex> guard(open.lock);
  bool any = false;
  *allSharingDelete = true;
  for (auto [it, end] = open.byId.equal_range(id); it != end; ++it) {
    any = true;
    if (!(it->second->share & FILE_SHARE_DELETE)) *allSharingDelete = false;
  }
  return any;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Uses up the creator's reference. If the insert fails, the dereference deletes the file right
// here, so callers must not touch the file afterwards, nor hold the open-files lock during the
// call.
HANDLE InsertFile(DiskFile* file, ACCESS_MASK access) {
  HANDLE handle = nullptr;
  NTSTATUS status = sim::ObInsertHandle(nullptr, file, access, false, &handle);
  ObDereferenceObject(file);  // the handle holds it now
  if (!NT_SUCCESS(status)) {
    sim::SetLastErrorFromStatus(status);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// ObCreateObject yields raw memory; the fields, the mutex included, come to life in the placement
// new.
DiskFile* NewDiskFile() {
  PVOID body = sim::ObCreateObject(&g_diskFileType, sizeof(DiskFile), DeleteDiskFile);
  return body ? new (body) DiskFile() : nullptr;
}

// The disk file of a handle of the calling process, referenced; null with the last error set.
DiskFile* ReferenceFile(HANDLE handle) {
  PVOID object = nullptr;
  // Asks for no access rights, so callers that need a right test file->access themselves. Whatever
  // the failing status, the caller sees ERROR_INVALID_HANDLE.
  NTSTATUS status = ObReferenceObjectByHandle(handle, 0, &g_diskFileType, UserMode, &object, nullptr);
  if (!NT_SUCCESS(status)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<DiskFile*>(object);
}

// Holds a reference for the length of one call, so a handle closed by another thread meanwhile
// does not destroy the file in use. When it is empty the last error is already set, and callers
// simply return FALSE. A copy would drop the same reference twice, hence the deleted copy
// operations.
class FileReference {
 public:
  explicit FileReference(HANDLE handle) : file_(ReferenceFile(handle)) {}
  ~FileReference() {
    if (file_) ObDereferenceObject(file_);
  }
  FileReference(const FileReference&) = delete;
  FileReference& operator=(const FileReference&) = delete;
  DiskFile* operator->() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }

 private:
  DiskFile* file_;
};

LONGLONG SizeOf(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? info.st_size : -1;
}

}  // namespace

namespace sim {

HANDLE CreateDriveFile(std::u16string_view fileName, DWORD desiredAccess, DWORD shareMode,
                       DWORD creationDisposition, DWORD flagsAndAttributes) {
  if (!CheckIrql(PASSIVE_LEVEL, __func__)) return Fail(ERROR_INVALID_FUNCTION);
  ResolvedPath resolved = ResolveWindowsPath(fileName);
  if (resolved.error) return Fail(resolved.error);
  // Mapped first, because the tests below look at specific bits such as FILE_READ_DATA and not at
  // GENERIC_READ.
  const ACCESS_MASK access = sim::MapGenericFileAccess(desiredAccess);
  if (resolved.target == PathTarget::OtherDevice) return Fail(ERROR_FILE_NOT_FOUND);
  // The null device gets no descriptor, share check or list entry, and the creation disposition is
  // ignored for it.
  if (resolved.target == PathTarget::NullDevice) {
    DiskFile* file = NewDiskFile();
    if (!file) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    file->nullDevice = true;
    file->access = access;
    file->full = resolved.full;
    HANDLE handle = InsertFile(file, access);
    if (handle != INVALID_HANDLE_VALUE) SetLastError(ERROR_SUCCESS);
    return handle;
  }
  if (resolved.exists && resolved.isFolder) return Fail(ERROR_ACCESS_DENIED);
  const bool exists = resolved.exists;
  switch (creationDisposition) {
    case CREATE_NEW:
      if (exists) return Fail(ERROR_FILE_EXISTS);
      break;
    case OPEN_EXISTING:
      if (!exists) return Fail(ERROR_FILE_NOT_FOUND);
      break;
    case TRUNCATE_EXISTING:
      if (!exists) return Fail(ERROR_FILE_NOT_FOUND);
      // Unlike CREATE_ALWAYS, this disposition insists that the caller asked for write access.
      if (!(access & FILE_WRITE_DATA)) return Fail(ERROR_INVALID_PARAMETER);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: break;
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  const bool truncate = exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING);
  if (exists) {
    const DWORD attributes = StoredFileAttributes(resolved.host);
    // A truncating open counts as a write, so CREATE_ALWAYS with read access alone cannot empty a
    // read-only file.
    if ((attributes & FILE_ATTRIBUTE_READONLY) && (Writes(access) || Deletes(access) || truncate))
      return Fail(ERROR_ACCESS_DENIED);
    if (creationDisposition == CREATE_ALWAYS) {
      const DWORD guarded = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
      // The caller must repeat the hidden and system bits the file already has. For a hidden file,
      // 0x02 & ~0 leaves 0x02 and the open is refused; with FILE_ATTRIBUTE_HIDDEN passed, 0x02 &
      // ~0x02 is 0 and it goes on.
      if ((attributes & guarded) & ~(flagsAndAttributes & guarded)) return Fail(ERROR_ACCESS_DENIED);
    }
  }
  // ftruncate needs a writable descriptor even when the caller asked only to read. That grants the
  // caller nothing more, since WriteFile goes by file->access.
  const bool writable = Writes(access) || truncate;
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  // O_EXCL makes the open fail if a file has appeared since the path was resolved, rather than
  // open it as if it were new.
  if (!exists) flags |= O_CREAT | O_EXCL;
  OpenFiles& open = TheOpenFiles();
  std::unique_lock<std::mutex> guard(open.lock);  // an open and its share check are one step
  const int fd = ::open(resolved.host.c_str(), flags, 0644);
  // For a new file ENOENT means that a folder above it is missing, since O_CREAT makes the file
  // itself.
  if (fd < 0) return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
  struct stat info {};
  ::fstat(fd, &info);
  // Taken from the descriptor and not from the path, so the id is that of the file really opened.
  const FileId id{info.st_dev, info.st_ino};
  if (!ShareAllowsLocked(open, id, access, shareMode)) {
    ::close(fd);
    return Fail(ERROR_SHARING_VIOLATION);
  }
  // Done here and not with O_TRUNC at the open, so an open refused for sharing leaves the contents
  // alone.
  if (truncate && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  // Opening an existing file in another way keeps its stored attributes. A new file with no
  // special bits gets plain FILE_ATTRIBUTE_ARCHIVE, which is the default and needs no entry.
  if (!exists || creationDisposition == CREATE_ALWAYS)
    StoreFileAttributes(resolved.host, (flagsAndAttributes & kCreatedAttributes) | FILE_ATTRIBUTE_ARCHIVE);
  DiskFile* file = NewDiskFile();
  if (!file) {
    ::close(fd);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  file->fd = fd;
  file->id = id;
  file->access = access;
  file->share = shareMode;
  file->full = resolved.full;
  // Listed under the same lock as the share check, so no other open can slip in between and miss
  // this one.
  open.byId.emplace(id, file);
  guard.unlock();  // a failed insert deletes the file object, which takes the lock
  HANDLE handle = InsertFile(file, access);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  // The call succeeds either way; the last error is how a caller learns that the file was there
  // before.
  const bool reportExisting = exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace sim

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
  // The widened string is a temporary that lives until this call returns.
  return CreateFileW(sim::WidenAnsi(fileName).c_str(), desiredAccess, shareMode, attributes, creationDisposition,
                     flagsAndAttributes, templateFile);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  // Zeroed before the checks, so a failing call reports no bytes.
  if (bytesRead) *bytesRead = 0;
  if (overlapped) return FailBool(ERROR_NOT_SUPPORTED);
  if (!buffer && bytesToRead) return FailBool(ERROR_NOACCESS);
  FileReference file(handle);
  if (!file) return FALSE;
  if (!Reads(file->access)) return FailBool(ERROR_ACCESS_DENIED);
  // The null device is permanently at its end: success with zero bytes.
  if (file->nullDevice) return TRUE;
  // Declared after the FileReference, so the lock is released before the reference is dropped; the
  // mutex lives inside the file object.
  std::lock_guard<std::mutex> guard(file->lock);
  size_t done = 0;
  // pread may give less than asked, so the loop runs until the count is met or the file ends.
  // Asking for 100 bytes with 40 left gets 40, then 0, and the call succeeds with 40.
  while (done < bytesToRead) {
    const ssize_t got = ::pread(file->fd, static_cast<char*>(buffer) + done, bytesToRead - done,
                                file->position + static_cast<LONGLONG>(done));
    if (got < 0 && errno == EINTR) continue;
    // The position has not moved yet, so after an error the next read starts at the same place.
    if (got < 0) return FailBool(ERROR_READ_FAULT);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  file->position += static_cast<LONGLONG>(done);
  if (bytesRead) *bytesRead = static_cast<DWORD>(done);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  if (overlapped) return FailBool(ERROR_NOT_SUPPORTED);
  if (!buffer && bytesToWrite) return FailBool(ERROR_NOACCESS);
  FileReference file(handle);
  if (!file) return FALSE;
  if (!Writes(file->access)) return FailBool(ERROR_ACCESS_DENIED);
  if (file->nullDevice) {
    if (bytesWritten) *bytesWritten = bytesToWrite;
    return TRUE;
  }
  std::lock_guard<std::mutex> guard(file->lock);
  // A handle with FILE_APPEND_DATA but not FILE_WRITE_DATA writes at the end wherever its position
  // is. With a size of 100 and a position of 0, writing 10 bytes puts them at 100 and leaves the
  // position at 110.
  const bool appendOnly = !(file->access & FILE_WRITE_DATA);
  const LONGLONG offset = appendOnly ? SizeOf(file->fd) : file->position;
  // Asked before the first byte goes out, so a refusal leaves the file and the position unchanged.
  if (!sim::TakeDiskSpace(file->full, bytesToWrite)) return FailBool(ERROR_DISK_FULL);
  size_t done = 0;
  while (done < bytesToWrite) {
    const ssize_t put = ::pwrite(file->fd, static_cast<const char*>(buffer) + done, bytesToWrite - done,
                                 offset + static_cast<LONGLONG>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return FailBool(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    done += static_cast<size_t>(put);
  }
  file->position = offset + static_cast<LONGLONG>(done);
  if (bytesWritten) *bytesWritten = static_cast<DWORD>(done);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Only the stored position changes; the descriptor's own offset is not used, since transfers go
// through pread and pwrite. From position 100, FILE_CURRENT with -30 gives 70. A target past the
// end is accepted and does not grow the file by itself.
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD moveMethod) {
  FileReference file(handle);
  if (!file) return FALSE;
  std::lock_guard<std::mutex> guard(file->lock);
  LONGLONG base;
  switch (moveMethod) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = file->position; break;
    case FILE_END: base = file->nullDevice ? 0 : SizeOf(file->fd); break;
    default: return FailBool(ERROR_INVALID_PARAMETER);
  }
  const LONGLONG target = base + distance.QuadPart;
  if (target < 0) return FailBool(ERROR_NEGATIVE_SEEK);
  file->position = target;
  if (newPointer) newPointer->QuadPart = target;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  LARGE_INTEGER move;
  // With a high part, the low part is taken as unsigned so that its sign does not spill upwards:
  // high 1 and low 0x10 give 0x100000010, and high 0 with low -1 gives 0xFFFFFFFF. Without a high
  // part the distance is signed, and -1 means one byte back.
  move.QuadPart = distanceHigh ? (static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<ULONG>(distance)
                               : static_cast<LONGLONG>(distance);
  LARGE_INTEGER now{};
  if (!SetFilePointerEx(handle, move, &now, moveMethod)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = now.u.HighPart;
  // A valid low half can equal INVALID_SET_FILE_POINTER. SetFilePointerEx has set ERROR_SUCCESS by
  // now, which lets the caller tell the two apart.
  return now.u.LowPart;
}

BOOL SetEndOfFile(HANDLE handle) {
  FileReference file(handle);
  if (!file) return FALSE;
  if (!(file->access & FILE_WRITE_DATA)) return FailBool(ERROR_ACCESS_DENIED);
  if (file->nullDevice) return TRUE;
  std::lock_guard<std::mutex> guard(file->lock);
  // Cuts the file at the current position, or extends it with zero bytes when the position lies
  // past the end.
  if (::ftruncate(file->fd, file->position) != 0) return FailBool(ERROR_DISK_FULL);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER fileSize) {
  if (!fileSize) return FailBool(ERROR_NOACCESS);
  FileReference file(handle);
  if (!file) return FALSE;
  fileSize->QuadPart = file->nullDevice ? 0 : SizeOf(file->fd);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD fileSizeHigh) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size.u.HighPart);
  // As with SetFilePointer, a low half equal to INVALID_FILE_SIZE is told from a failure by the
  // ERROR_SUCCESS that GetFileSizeEx set.
  return size.u.LowPart;
}

BOOL FlushFileBuffers(HANDLE handle) {
  FileReference file(handle);
  if (!file) return FALSE;
  if (!Writes(file->access)) return FailBool(ERROR_ACCESS_DENIED);
  if (!file->nullDevice && ::fsync(file->fd) != 0) return FailBool(ERROR_WRITE_FAULT);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if (!existingFileName || !newFileName) return FailBool(ERROR_INVALID_PARAMETER);
  sim::ResolvedPath from = sim::ResolveWindowsPath(existingFileName);
  if (from.error) return FailBool(from.error);
  if (from.target != sim::PathTarget::File) return FailBool(ERROR_ACCESS_DENIED);
  if (!from.exists) return FailBool(ERROR_FILE_NOT_FOUND);
  sim::ResolvedPath to = sim::ResolveWindowsPath(newFileName);
  if (to.error) return FailBool(to.error);
  if (to.target != sim::PathTarget::File) return FailBool(ERROR_ACCESS_DENIED);
  // The first character of a full path is its drive letter; crossing drives needs the caller's
  // consent to a copy, though both may lie on one host file system.
  if (from.full[0] != to.full[0] && !(flags & MOVEFILE_COPY_ALLOWED)) return FailBool(ERROR_NOT_SAME_DEVICE);
  std::filesystem::path target = to.host;
  std::error_code error;
  // Tested before the replace rules, so changing the case of a name needs no
  // MOVEFILE_REPLACE_EXISTING.
  if (to.exists && std::filesystem::equivalent(from.host, to.host, error)) {
    // The same entry under another case: only its name's case changes.
    const std::u16string& full = to.full;
    // The host path can carry the spelling already on disk, so the new one comes from the Windows
    // path: "C:\Dir\A.TXT" gives "A.TXT".
    target = to.host.parent_path() / sim::Utf16ToUtf8(full.substr(full.find_last_of(u'\\') + 1));
  } else if (to.exists) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return FailBool(ERROR_ALREADY_EXISTS);
    if (to.isFolder || from.isFolder) return FailBool(ERROR_ACCESS_DENIED);
    if (sim::StoredFileAttributes(to.host) & FILE_ATTRIBUTE_READONLY) return FailBool(ERROR_ACCESS_DENIED);
    bool sharing = false;
    // An open target blocks the replacement even if its handles share deletion, so the sharing
    // answer is not looked at.
    if (IsOpen(to.host, &sharing)) return FailBool(ERROR_ACCESS_DENIED);
  }
  bool sharingDelete = false;
  // The source may be open, provided that each handle on it shares deletion.
  if (IsOpen(from.host, &sharingDelete) && !sharingDelete) return FailBool(ERROR_SHARING_VIOLATION);
  // rename replaces an existing target in one step, so the target is not deleted beforehand.
  if (::rename(from.host.c_str(), target.c_str()) != 0) return FailBool(ERROR_ACCESS_DENIED);
  sim::MoveFileAttributes(from.host, target);
  if (flags & MOVEFILE_WRITE_THROUGH) {
    // A rename changes the folder it leaves and the folder it enters, so both are synced when they
    // differ.
    sim::SyncFolder(target.parent_path());
    if (from.host.parent_path() != target.parent_path()) sim::SyncFolder(from.host.parent_path());
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  if (!fileName) return FailBool(ERROR_INVALID_PARAMETER);
  sim::ResolvedPath resolved = sim::ResolveWindowsPath(fileName);
  if (resolved.error) return FailBool(resolved.error);
  if (resolved.target != sim::PathTarget::File) return FailBool(ERROR_ACCESS_DENIED);
  if (!resolved.exists) return FailBool(ERROR_FILE_NOT_FOUND);
  if (resolved.isFolder) return FailBool(ERROR_ACCESS_DENIED);
  if (sim::StoredFileAttributes(resolved.host) & FILE_ATTRIBUTE_READONLY) return FailBool(ERROR_ACCESS_DENIED);
  bool sharingDelete = false;
  if (IsOpen(resolved.host, &sharingDelete) && !sharingDelete) return FailBool(ERROR_SHARING_VIOLATION);
  // Handles that share deletion keep working: unlink takes the name away at once, while the
  // contents last until the descriptors are closed.
  if (::unlink(resolved.host.c_str()) != 0) return FailBool(ERROR_ACCESS_DENIED);
  // Without this, a later file of the same name would inherit the deleted file's attributes.
  sim::MoveFileAttributes(resolved.host, {});
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
  if (!fileName) return FailBool(ERROR_INVALID_PARAMETER);
  return DeleteFileW(sim::WidenAnsi(fileName).c_str());
}

// Makes a single level, as mkdir creates no parents; SHCreateDirectoryExW is the call that builds
// a whole chain.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  if (!pathName) return FailBool(ERROR_INVALID_PARAMETER);
  sim::ResolvedPath resolved = sim::ResolveWindowsPath(pathName);
  if (resolved.error) return FailBool(resolved.error);
  if (resolved.target != sim::PathTarget::File) return FailBool(ERROR_ACCESS_DENIED);
  if (resolved.exists) return FailBool(ERROR_ALREADY_EXISTS);
  if (::mkdir(resolved.host.c_str(), 0755) != 0) return FailBool(ERROR_ACCESS_DENIED);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  if (!pathName) return FailBool(ERROR_INVALID_PARAMETER);
  sim::ResolvedPath resolved = sim::ResolveWindowsPath(pathName);
  if (resolved.error) return FailBool(resolved.error);
  if (!resolved.exists || resolved.target != sim::PathTarget::File) return FailBool(ERROR_FILE_NOT_FOUND);
  if (!resolved.isFolder) return FailBool(ERROR_DIRECTORY);
  if (sim::StoredFileAttributes(resolved.host) & FILE_ATTRIBUTE_READONLY) return FailBool(ERROR_ACCESS_DENIED);
  // POSIX lets rmdir report a folder that still has entries with either of these two codes.
  if (::rmdir(resolved.host.c_str()) != 0)
    return FailBool(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ERROR_ACCESS_DENIED);
  sim::MoveFileAttributes(resolved.host, {});
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

int SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  // This call returns its error code directly, and the last error is set to the same value.
  auto answer = [](DWORD error) {
    SetLastError(error);
    return static_cast<int>(error);
  };
  if (!path) return answer(ERROR_BAD_PATHNAME);
  const std::u16string_view given(path);
  const bool absolute = given.size() >= 3 && given[1] == u':' && (given[2] == u'\\' || given[2] == u'/');
  if (!absolute) return answer(ERROR_BAD_PATHNAME);
  std::u16string full;
  DWORD error = 0;
  if (!sim::FullWindowsPath(given, &full, &error)) return answer(error);
  // Every prefix that ends at a separator, then the whole path.
  for (size_t end = 3; end <= full.size(); ++end) {
    // Starting at 3 skips the bare root. For "C:\A\B" the steps are "C:\A" at end 4 and the whole
    // path at end 6. For "C:\" alone, end 3 is already the whole path.
    if (end < full.size() && full[end] != u'\\') continue;
    const bool last = end == full.size();
    sim::ResolvedPath step = sim::ResolveWindowsPath(std::u16string_view(full).substr(0, end));
    if (step.error) return answer(step.error);
    if (step.target != sim::PathTarget::File) return answer(ERROR_ACCESS_DENIED);
    if (step.exists) {
      // A plain file in the middle of the path cannot hold the rest; one at the very end is
      // reported as ERROR_FILE_EXISTS below.
      if (!last && !step.isFolder) return answer(ERROR_PATH_NOT_FOUND);
      if (last) return answer(step.isFolder ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
      continue;
    }
    // Folders made by earlier steps stay in place when a later one fails.
    if (::mkdir(step.host.c_str(), 0755) != 0) return answer(ERROR_ACCESS_DENIED);
  }
  return answer(ERROR_SUCCESS);
}

BOOL MakeSureDirectoryPathExists(PCSTR dirPath) {
  if (!dirPath) return FailBool(ERROR_INVALID_PARAMETER);
  std::u16string path = sim::WidenAnsi(dirPath);
  // What follows the last separator is taken for a file name and not created: "C:\A\B\x.txt" and
  // "C:\A\B\" both make "C:\A\B", while "C:\A\B" makes only "C:\A".
  const size_t separator = path.find_last_of(u"\\/");
  if (separator == std::u16string::npos) return TRUE;
  path.resize(separator);
  if (path.size() <= 2) return TRUE;  // "C:" or "C:\": the root is there
  const int result = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  // A folder that is already there counts as success, but a file of that name gives
  // ERROR_FILE_EXISTS and so FALSE.
  return result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS ? TRUE : FALSE;
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName) {
  // Only unique == 0 is supported, where the call picks the name and creates the file.
  if (!pathName || !tempFileName || unique != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string folder = pathName;
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  const std::u16string prefix = prefixString ? std::u16string(prefixString) : std::u16string();
  // Named with this process's id, as the machine's own replacing writes name their temporaries: one a
  // killed run leaves is removed by the next run that takes the machine.
  const std::string name = sim::AtomicTemporaryName(sim::Utf16ToUtf8(prefix));
  const std::u16string path = folder + sim::Utf8ToUtf16(name);
  // A path of exactly MAX_PATH characters is refused too, as the caller's buffer also needs room
  // for the terminator.
  if (path.size() >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  // CREATE_NEW fails if the name is taken. The empty file stays after the handle is closed and so
  // reserves the name for the caller.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(file);
  sim::WideCopy(tempFileName, MAX_PATH, path);
  SetLastError(ERROR_SUCCESS);
  // The count after the last '-' names it; never 0, which would read as a failure.
  return static_cast<UINT>(std::strtoul(name.c_str() + name.rfind('-') + 1, nullptr, 10)) + 1;
}

// Returns the attributes themselves, so failure is signalled by INVALID_FILE_ATTRIBUTES with the
// last error set. Device names get a fixed answer and no table lookup.
DWORD GetFileAttributesW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  sim::ResolvedPath resolved = sim::ResolveWindowsPath(fileName);
  if (resolved.error) {
    SetLastError(resolved.error);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (resolved.target != sim::PathTarget::File) return FILE_ATTRIBUTE_ARCHIVE;
  if (!resolved.exists) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return sim::StoredFileAttributes(resolved.host);
}

DWORD GetFileAttributesA(LPCSTR fileName) {
  // Null is passed on so that the wide version sets the error, and WidenAnsi never sees it.
  if (!fileName) return GetFileAttributesW(nullptr);
  return GetFileAttributesW(sim::WidenAnsi(fileName).c_str());
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation) {
  if (!fileName || !fileInformation || infoLevel != GetFileExInfoStandard)
    return FailBool(ERROR_INVALID_PARAMETER);
  sim::ResolvedPath resolved = sim::ResolveWindowsPath(fileName);
  if (resolved.error) return FailBool(resolved.error);
  if (!resolved.exists || resolved.target != sim::PathTarget::File) return FailBool(ERROR_FILE_NOT_FOUND);
  // Filled in locally and copied out at the end, so a failed call leaves the caller's structure
  // untouched. For folders the size fields stay 0.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  data.dwFileAttributes = sim::StoredFileAttributes(resolved.host);
  std::error_code error;
  const FILETIME written = sim::FileTimeOf(std::filesystem::last_write_time(resolved.host, error));
  // The last write time serves for all three times.
  data.ftCreationTime = data.ftLastAccessTime = data.ftLastWriteTime = written;
  if (!resolved.isFolder) {
    const ULONGLONG size = std::filesystem::file_size(resolved.host, error);
    // The size is split into halves: 0x100000005 bytes give high 1 and low 5.
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
  }
  *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInformation) = data;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes) {
  if (!fileName) return FailBool(ERROR_INVALID_PARAMETER);
  sim::ResolvedPath resolved = sim::ResolveWindowsPath(fileName);
  if (resolved.error) return FailBool(resolved.error);
  if (!resolved.exists || resolved.target != sim::PathTarget::File) return FailBool(ERROR_FILE_NOT_FOUND);
  // Setting FILE_ATTRIBUTE_NORMAL alone stores 0, which clears the archive bit and reads back as
  // FILE_ATTRIBUTE_NORMAL.
  if (!sim::StoreFileAttributes(resolved.host, fileAttributes & ~FILE_ATTRIBUTE_NORMAL))
    return FailBool(ERROR_WRITE_FAULT);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace sim {

void SetDiskFull(std::u16string_view folder, ULONGLONG bytesLeft) {
  // Returns before the lock is taken, since ClearDiskFull locks the same mutex, which is not
  // recursive.
  if (folder.empty()) return ClearDiskFull();
  std::u16string full;
  DWORD error = 0;
  if (!FullWindowsPath(folder, &full, &error)) return;
  // Rules are kept without a trailing separator, so "C:\Data\" and "C:\Data" are one rule. The
  // root "C:\", three characters long, keeps its own.
  if (full.size() > 3 && full.back() == u'\\') full.pop_back();
  DiskFullRules& rules = TheDiskFullRules();
  std::lock_guard<std::mutex> guard(rules.lock);
  // Upper-cased here and in TakeDiskSpace, so the comparison ignores case. Setting a folder again
  // replaces its remaining bytes.
  const std::u16string key = sim::UpcasedWide(full);
  for (DiskFullRule& rule : rules.rules)
    if (rule.folder == key) {
      rule.left = bytesLeft;
      return;
    }
  rules.rules.push_back({key, bytesLeft});
}

void ClearDiskFull() {
  DiskFullRules& rules = TheDiskFullRules();
  std::lock_guard<std::mutex> guard(rules.lock);
  rules.rules.clear();
}

bool TakeDiskSpace(std::u16string_view fullPath, ULONGLONG bytes) {
  DiskFullRules& rules = TheDiskFullRules();
  std::lock_guard<std::mutex> guard(rules.lock);
  if (rules.rules.empty()) return true;
  const std::u16string key = sim::UpcasedWide(fullPath);
  std::vector<DiskFullRule*> matching;
  for (DiskFullRule& rule : rules.rules) {
    // The separator test keeps out folders that merely begin alike: "C:\DATABASE\X" has 'B' and
    // not a separator after "C:\DATA". A root rule already ends in one, so its second test lets
    // the whole drive through.
    const bool inside = key.size() > rule.folder.size() && key.starts_with(rule.folder) &&
                        (key[rule.folder.size()] == u'\\' || rule.folder.back() == u'\\');
    if (!inside) continue;
    if (rule.left < bytes) return false;
    matching.push_back(&rule);
  }
  // Deducted only once each matching rule has agreed, so a refusal costs nothing. With 100 left
  // for "C:\" and 10 for "C:\DATA", a write of 20 below the latter is refused and both stay; a
  // write of 8 leaves 92 and 2.
  for (DiskFullRule* rule : matching) rule->left -= bytes;
  return true;
}

// Converts to a count of 100-nanosecond ticks since 1601, split into two 32-bit halves. One second
// after the Unix epoch is 10000000 ticks, giving 116444736010000000. Times before that epoch have
// negative ticks, and the unsigned addition wraps to the right smaller value.
FILETIME FileTimeOf(const std::filesystem::file_time_type& time) {
  constexpr ULONGLONG kUnixEpochIn1601 = 116444736000000000ull;
  const auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
  const LONGLONG ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  const ULONGLONG value = kUnixEpochIn1601 + static_cast<ULONGLONG>(ticks);
  return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Counts opens and not distinct files, so a file opened twice counts as two; null-device opens are
// not in the list.
size_t OpenDiskFileCount() {
  OpenFiles& open = TheOpenFiles();
  std::lock_guard<std::mutex> guard(open.lock);
  return open.byId.size();
}

}  // namespace sim
