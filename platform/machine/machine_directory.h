// The machine directory: everything one simulated PC keeps on disk, in one folder.
//
//   <root>/registry/             hive files
//   <root>/C/                    drive C:
//   <root>/C/Windows/            the system root (System32/drivers/, SysWOW64/ and Temp/ inside)
//   <root>/C/Program Files/      installed programs
//   <root>/C/ProgramData/        data shared by every user
//   <root>/C/Users/<name>/       user profiles
//   <root>/D/                    drive D:
//   <root>/fontcache/            the text engine's links to its face files and fontconfig's cache of them
//   <root>/attributes            file attributes the host has no place for (hidden, read-only)
//   <root>/installed             what the installs copied onto the drives, to tell what changed since
//   <root>/lock                  held by the one program that runs the machine
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class MachineDirectory {
 public:
  // Opens the machine kept at `root`, creating whatever part of the layout is missing. Null when the
  // layout cannot be created, with the folder and the system's reason in *reason when given.
  static std::unique_ptr<MachineDirectory> Open(const std::filesystem::path& root, std::string* reason = nullptr);
  // A fresh machine in a unique folder under $TMPDIR (or /tmp), removed on destruction unless the
  // environment has RV_KEEP_MACHINE=1.
  static std::unique_ptr<MachineDirectory> CreateTemporary();

  ~MachineDirectory();
  MachineDirectory(const MachineDirectory&) = delete;
  MachineDirectory& operator=(const MachineDirectory&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path SystemRoot() const { return root_ / "C" / "Windows"; }
  std::filesystem::path RegistryDir() const { return root_ / "registry"; }
  std::filesystem::path ProgramsDir() const { return root_ / "C" / "Program Files"; }
  std::filesystem::path ProgramDataDir() const { return root_ / "C" / "ProgramData"; }
  // The folder of drive `letter` ('C' or 'D', either case); empty for any other drive.
  std::filesystem::path DriveRoot(char letter) const;
  std::filesystem::path AttributesFile() const { return root_ / "attributes"; }
  std::filesystem::path FontCacheDir() const { return root_ / "fontcache"; }
  std::filesystem::path InstallManifestFile() const { return root_ / "installed"; }
  // The profile folder of `user`, created when missing.
  std::filesystem::path UserProfile(std::string_view user) const;

  // The one user of the machine.
  static constexpr const char* kUserName = "User";

  // One program at a time runs a machine: takes the lock of the directory, held until destruction, waiting
  // up to `wait` while another process holds it. False when it stays held, with the holder's process id in
  // *holder (0 when it cannot be told), or when the lock file cannot be made (*holder -1).
  bool Lock(std::chrono::milliseconds wait, long* holder);
  // How long the programs wait for another program to leave the machine.
  static constexpr std::chrono::seconds kLockWait{5};
  // The line a program prints when Lock gave up with `holder`.
  std::string LockRefusal(long holder) const;

  // What went wrong with the machine's files in this run, noted by the services that keep them so that the
  // program can report it: a file that could not be written (the service keeps its state in memory and the
  // previous file stays), a file unusable as it is, and warnings of what was repaired.
  struct FileProblem {
    std::filesystem::path file;
    std::string reason;
  };
  void NoteWriteFailure(const std::filesystem::path& file, std::string reason);
  void NoteWritten(const std::filesystem::path& file);  // a later write clears the file's failure
  std::optional<FileProblem> WriteFailure() const;     // the first file whose last write failed
  void NoteUnusable(const std::filesystem::path& file, std::string reason);
  std::optional<FileProblem> Unusable() const;
  void NoteWarning(std::string line);
  std::vector<std::string> TakeWarnings();

 private:
  MachineDirectory(std::filesystem::path root, bool temporary);
  void SyncRegistryFiles() const;

  std::filesystem::path root_;
  bool temporary_;
  int lockFd_ = -1;
  std::string lockFailure_;  // why the lock file could not be made
  mutable std::mutex problemsLock_;
  std::vector<FileProblem> writeFailures_;  // in the order they first failed
  std::optional<FileProblem> unusable_;
  std::vector<std::string> warnings_;
  bool filesWritten_ = false;  // NoteWritten was called in this run
};

// The machine the platform's file and registry services work on. The caller keeps ownership; pass null
// before destroying it.
void SetCurrentMachineDirectory(MachineDirectory* machine);
// Called before the current machine directory changes or closes, for the registry to save what it holds
// of it. One hook; a later call replaces it.
void SetBeforeMachineChangeHook(void (*hook)());
// Reports a "machine" fault and returns null when none is set.
MachineDirectory* CurrentMachineDirectory();
// Null without a fault when none is set: for lookups that simply find nothing on a machine without disk.
MachineDirectory* CurrentMachineDirectoryIfAny();

}  // namespace sim
