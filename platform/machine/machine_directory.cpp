/*
 * Creates the folder tree of one simulated PC, hands out paths in it and lets one program at a
 * time run it through a file lock. Open and CreateTemporary normalise the root before laying out
 * the folders, and the destructor works in a fixed order: hook, flush, unlock, removal. A
 * process-wide pointer names the current machine, and a hook runs before it changes so that state
 * held in memory can still reach the old machine. Notes about file trouble gather under one mutex
 * until the program asks for them.
 */
#include "platform/machine/machine_directory.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/fault.h"
#include "platform/machine/atomic_file.h"

namespace sim {
namespace {

// Does not own the machine; the destructor clears it when it names the machine being destroyed.
std::atomic<MachineDirectory*> g_current{nullptr};
std::atomic<void (*)()> g_beforeChange{nullptr};

void RunBeforeChangeHook() {
  if (void (*hook)() = g_beforeChange.load()) hook();
}

// Folders already there are no error to create_directories, so one call serves a new machine and
// one with gaps. The first failure stops it and leaves the folders made so far.
bool CreateLayout(const std::filesystem::path& root, std::string* reason = nullptr) {
  std::error_code error;
  for (const char* folder :
       {"registry", "C/Windows/System32/drivers", "C/Windows/SysWOW64", "C/Windows/Temp", "C/Program Files",
        "C/ProgramData", "C/Users/User/Desktop", "C/Users/User/Documents", "C/Users/User/AppData/Local",
        "C/Users/User/AppData/Roaming", "D"}) {
    std::filesystem::create_directories(root / folder, error);
    if (error) {
      if (reason) *reason = (root / folder).string() + ": " + error.message();
      return false;
    }
  }
  return true;
}

// Absolute and without "." or ".." parts: the one spelling every service (and fontconfig, which keeps
// its caches by folder name) sees, however the machine was named on the command line.
std::filesystem::path NormalRoot(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::path normal = std::filesystem::weakly_canonical(std::filesystem::absolute(root, error), error);
  // absolute sets `error` anew, so the next line tests this fallback and not the failure above.
  if (error) normal = std::filesystem::absolute(root, error).lexically_normal();
  if (error) return root;
  // A trailing slash leaves an empty last part: "/srv/pc/" becomes "/srv/pc", while "/" has no
  // relative part and stays.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

bool KeepTemporaryMachines() {
  const char* keep = std::getenv("RV_KEEP_MACHINE");
  return keep && std::string(keep) == "1";
}

}  // namespace

MachineDirectory::MachineDirectory(std::filesystem::path root, bool temporary)
    : root_(NormalRoot(root)), temporary_(temporary) {}

MachineDirectory::~MachineDirectory() {
  if (g_current.load() == this) {
    // The hook must run while g_current still names this machine, and before the flush and the
    // unlock below, so that what it saves is covered by both.
    RunBeforeChangeHook();
    g_current.store(nullptr);
  }
  if (!temporary_) SyncRegistryFiles();
  if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
  if (!temporary_) return;
  if (KeepTemporaryMachines()) {
    std::fprintf(stderr, "machine directory kept: %s\n", root_.c_str());
    return;
  }
  std::error_code error;
  std::filesystem::remove_all(root_, error);
}

void MachineDirectory::SyncRegistryFiles() const {
  // The hives are written without forcing them to disk (see the registry); a kept machine forces them
  // out once as it closes, before another program may take it, when this run wrote any.
  if (!filesWritten_) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(RegistryDir(), error)) {
    if (!entry.is_regular_file(error)) continue;
    std::string reason;
    // A file that fails is reported and the loop goes on to the others.
    if (!SyncFile(entry.path(), &reason))
      std::fprintf(stderr, "machine file not flushed to disk: %s: %s\n", entry.path().c_str(), reason.c_str());
  }
}

std::unique_ptr<MachineDirectory> MachineDirectory::Open(const std::filesystem::path& root, std::string* reason) {
  // The constructor is private, which std::make_unique could not reach.
  auto machine = std::unique_ptr<MachineDirectory>(new MachineDirectory(root, false));
  if (!CreateLayout(machine->Root(), reason)) return nullptr;
  return machine;
}

std::unique_ptr<MachineDirectory> MachineDirectory::CreateTemporary() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rv-machine-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) return nullptr;
  auto machine = std::unique_ptr<MachineDirectory>(new MachineDirectory(pattern, true));
  // Returning here destroys the machine, and as a temporary one it takes its partly made folder
  // with it.
  if (!CreateLayout(machine->Root())) return nullptr;
  return machine;
}

std::filesystem::path MachineDirectory::UserProfile(std::string_view user) const {
  std::filesystem::path profile = root_ / "C" / "Users" / std::filesystem::path(user);
  std::error_code error;
  std::filesystem::create_directories(profile, error);
  return profile;
}

bool MachineDirectory::Lock(std::chrono::milliseconds wait, long* holder) {
  *holder = -1;
  if (lockFd_ >= 0) return true;
  const std::filesystem::path file = root_ / "lock";
  // O_CLOEXEC keeps the descriptor out of programs started later; an inherited copy would hold the
  // lock after this machine closed.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    lockFailure_ = file.string() + ": " + std::strerror(errno);
    return false;
  }
  const auto giveUp = std::chrono::steady_clock::now() + wait;
  // Polled without blocking, since a blocking flock has no time limit.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Tested after a failed attempt, so a `wait` of zero still tries once.
    if (std::chrono::steady_clock::now() >= giveUp) {
      // Zeroed and read one byte short, so strtol finds an end; it stops at the padding after the
      // digits.
      char text[32] = {};
      const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
      *holder = got > 0 ? std::strtol(text, nullptr, 10) : 0;
      ::close(fd);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The holder's id, for the one who waits; without it the lock still holds, only unnamed. Written at a
  // fixed width over the previous holder's, so that the file keeps its size: a truncation waits for the
  // file system's journal, which on a busy disk costs tens of milliseconds per command.
  char pid[24];
  // Twenty columns and the newline make 21 bytes for any process id.
  const int length = std::snprintf(pid, sizeof pid, "%-20ld\n", static_cast<long>(::getpid()));
  [[maybe_unused]] const bool named = ::pwrite(fd, pid, std::size_t(length), 0) == length;
  // Set before the sweep below, which thus runs only while this program holds the machine.
  lockFd_ = fd;
  // What earlier runs' writes left when they were killed before their rename, wherever they wrote.
  RemoveStaleAtomicTemporariesBelow(root_);
  return true;
}

// Expects the value Lock left in *holder: 4321 gives "in use by process 4321", 0 gives "another
// process", and a negative one adds the reason kept in lockFailure_.
std::string MachineDirectory::LockRefusal(long holder) const {
  if (holder < 0) return "cannot lock the machine directory " + root_.string() + (lockFailure_.empty() ? "" : ": " + lockFailure_);
  return "machine directory in use by " + (holder > 0 ? "process " + std::to_string(holder) : "another process");
}

// Keeps one entry per file. If A fails, then B, then A again, A stays in front with its newer
// reason.
void MachineDirectory::NoteWriteFailure(const std::filesystem::path& file, std::string reason) {
  std::lock_guard guard(problemsLock_);
  for (FileProblem& problem : writeFailures_)
    if (problem.file == file) {
      problem.reason = std::move(reason);
      return;
    }
  writeFailures_.push_back({file, std::move(reason)});
}

// Also marks the run as having written, without which the destructor flushes nothing. Files are
// matched by the path as spelled, so both notes must use the same one.
void MachineDirectory::NoteWritten(const std::filesystem::path& file) {
  std::lock_guard guard(problemsLock_);
  filesWritten_ = true;
  std::erase_if(writeFailures_, [&](const FileProblem& problem) { return problem.file == file; });
}

std::optional<MachineDirectory::FileProblem> MachineDirectory::WriteFailure() const {
  std::lock_guard guard(problemsLock_);
  if (writeFailures_.empty()) return std::nullopt;
  return writeFailures_.front();
}

// The first unusable file stays; later ones are dropped.
void MachineDirectory::NoteUnusable(const std::filesystem::path& file, std::string reason) {
  std::lock_guard guard(problemsLock_);
  if (!unusable_) unusable_ = FileProblem{file, std::move(reason)};
}

std::optional<MachineDirectory::FileProblem> MachineDirectory::Unusable() const {
  std::lock_guard guard(problemsLock_);
  return unusable_;
}

void MachineDirectory::NoteWarning(std::string line) {
  std::lock_guard guard(problemsLock_);
  warnings_.push_back(std::move(line));
}

// Empties the list under the same lock, so a warning is handed out once.
std::vector<std::string> MachineDirectory::TakeWarnings() {
  std::lock_guard guard(problemsLock_);
  return std::exchange(warnings_, {});
}

std::filesystem::path MachineDirectory::DriveRoot(char letter) const {
  if (letter == 'C' || letter == 'c') return root_ / "C";
  if (letter == 'D' || letter == 'd') return root_ / "D";
  return {};
}

void SetBeforeMachineChangeHook(void (*hook)()) { g_beforeChange.store(hook); }

// Setting the machine that is already current skips the hook. Setting the first one runs it while
// no machine is current, so the hook must cope with that.
void SetCurrentMachineDirectory(MachineDirectory* machine) {
  if (g_current.load() != machine) RunBeforeChangeHook();
  g_current.store(machine);
}

MachineDirectory* CurrentMachineDirectory() {
  MachineDirectory* machine = g_current.load();
  if (!machine) ReportFault("machine", "no machine directory is set (sim::SetCurrentMachineDirectory)");
  return machine;
}

MachineDirectory* CurrentMachineDirectoryIfAny() { return g_current.load(); }

}  // namespace sim
