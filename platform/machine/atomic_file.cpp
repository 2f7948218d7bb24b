/*
 * Replaces files by writing a temporary beside the target and renaming it over, so a reader
 * opening the path finds the old content or the new, not a mixture. The temporary's name carries
 * the writer's process id, which is how the sweeps tell a leftover of an ended process from a
 * write still under way. Errors travel through errno, so the functions that report a reason save
 * it before a later system call can overwrite it.
 */
#include "platform/machine/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace sim {
namespace {

std::atomic<unsigned> g_failuresLeft{0};
std::atomic<unsigned> g_tempCounter{0};

bool ConsumeInjectedFailure() {
  unsigned left = g_failuresLeft.load();
  // A failed exchange reloads the count into left, so concurrent writers each take a separate
  // failure and the count cannot wrap below zero.
  while (left > 0) {
    if (g_failuresLeft.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

}  // namespace

bool SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool SyncFileSystemOf(const std::filesystem::path& folder, std::string* reason) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (::syncfs(fd) != 0) error = errno;
    ::close(fd);
  }
  if (error && reason) *reason = std::strerror(error);
  return !error;
}

bool WriteAllTo(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const std::byte*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: if 4096 of 10000 bytes go out, the next round offers the
    // remaining 5904.
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::string AtomicTemporaryName(const std::string& fileName) {
  return "." + fileName + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter.fetch_add(1));
}

// Signal 0 only tests for existence. A process we may not signal gives EPERM and so counts as
// running; ids of 0 or below would address process groups and are refused.
bool ProcessEnded(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

bool WriteFileAtomic(const std::filesystem::path& path, std::span<const std::byte> data, std::string* reason,
                     Durability durability) {
  const bool fileSynced = durability != Durability::Deferred;
  auto fail = [&](int error) {
    if (reason) *reason = std::strerror(error);
    // Set again because the calls made since the failure, such as the unlink, may have changed
    // errno.
    errno = error;
    return false;
  };
  // A device or a pipe (/dev/null, a fifo) cannot be replaced, only written: renaming over it would put a
  // plain file where the device was.
  struct stat target;
  if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    int error = WriteAllTo(fd, data.data(), data.size()) ? 0 : errno;
    if (::close(fd) != 0 && !error) error = errno;
    return error ? fail(error) : true;
  }
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // It must share the target's folder because rename cannot cross file systems.
  const std::filesystem::path temp = folder / AtomicTemporaryName(path.filename().string());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  int error = 0;
  // The flush comes before the rename; otherwise a host crash could leave the new name on content
  // that never reached the disk.
  if (!WriteAllTo(fd, data.data(), data.size()) || (fileSynced && ::fsync(fd) != 0)) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ConsumeInjectedFailure()) error = EIO;
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return fail(error);
  }
  // The new content is in place; a failed folder flush only weakens durability, so it is not reported.
  if (durability == Durability::Synced) SyncFolder(folder);
  return true;
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view data, std::string* reason,
                     Durability durability) {
  return WriteFileAtomic(path, std::as_bytes(std::span<const char>(data.data(), data.size())), reason,
                         durability);
}

bool SyncFile(const std::filesystem::path& path, std::string* reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (::fsync(fd) != 0) error = errno;
    ::close(fd);
  }
  std::filesystem::path folder = path.parent_path();
  if (!error && !SyncFolder(folder.empty() ? "." : folder)) error = errno;
  if (error && reason) *reason = std::strerror(error);
  return !error;
}

namespace {

// ".<name>.tmp-<pid>-<count>", as WriteFileAtomic names them, of a process that has ended.
bool IsStaleAtomicTemporary(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  // The last mark counts, since the file's own name may contain ".tmp-" too. A mark at 0 means no
  // file name precedes it.
  const size_t mark = name.rfind(".tmp-");
  if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark == 0) return false;
  char* end = nullptr;
  // In ".state.tmp-4121-7" the mark is at 6, so parsing starts at 11, reads 4121 and stops at the
  // dash.
  const long pid = std::strtol(name.c_str() + mark + 5, &end, 10);
  // Our own id is skipped because another thread may be between its write and its rename.
  return *end == '-' && pid != ::getpid() && ProcessEnded(pid);
}

}  // namespace

void RemoveStaleAtomicTemporaries(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (IsStaleAtomicTemporary(entry.path())) std::filesystem::remove(entry.path(), error);
}

void RemoveStaleAtomicTemporariesBelow(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   error);
  for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error))
    if (IsStaleAtomicTemporary(it->path())) {
      // Kept apart from error, which ends the loop: a file that cannot be removed must not stop
      // the walk.
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
}

void RemoveStaleAtomicTemporariesOnce(const std::filesystem::path& folder) {
  static std::mutex lock;
  static std::set<std::filesystem::path> swept;
  {
    std::lock_guard<std::mutex> guard(lock);
    // The folder is recorded before it is swept, so a second caller returns at once, even while
    // the first is still sweeping outside the lock.
    if (!swept.insert(folder).second) return;
  }
  RemoveStaleAtomicTemporaries(folder);
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::byte>* data) {
  data->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Opening a folder for reading succeeds, so the type is checked here; devices and pipes are
  // refused as well.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  std::byte chunk[65536];
  for (;;) {
    // Reads until end of file instead of relying on the size from fstat, so a file that grows
    // meanwhile is still read to its end.
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      data->clear();
      return false;
    }
    if (got == 0) break;
    data->insert(data->end(), chunk, chunk + got);
  }
  ::close(fd);
  return true;
}

void FailNextAtomicWrites(unsigned count) { g_failuresLeft.store(count); }

}  // namespace sim
