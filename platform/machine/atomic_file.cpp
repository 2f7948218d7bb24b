#include "platform/machine/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace sim {
namespace {

std::atomic<unsigned> g_failuresLeft{0};
std::atomic<unsigned> g_tempCounter{0};

bool ConsumeInjectedFailure() {
  unsigned left = g_failuresLeft.load();
  while (left > 0) {
    if (g_failuresLeft.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

bool WriteAll(int fd, const std::byte* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool WriteFileAtomic(const std::filesystem::path& path, std::span<const std::byte> data) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string tempName = ".";
  tempName += path.filename().string();
  tempName += ".tmp-";
  tempName += std::to_string(::getpid());
  tempName += '-';
  tempName += std::to_string(g_tempCounter.fetch_add(1));
  const std::filesystem::path temp = folder / tempName;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && !ConsumeInjectedFailure();
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The new content is in place; a failed folder flush only weakens durability, so it is not reported.
  SyncFolder(folder);
  return true;
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view data) {
  return WriteFileAtomic(path, std::as_bytes(std::span<const char>(data.data(), data.size())));
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::byte>* data) {
  data->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  std::byte chunk[65536];
  for (;;) {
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
