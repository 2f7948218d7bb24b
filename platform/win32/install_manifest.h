// What InstallFile last installed on the machine: for each target, the host file it came from and the
// size and modification time of both. An install that finds them all as recorded trusts the target without
// reading either file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace sim {

// A file's size and modification time, or none when it is missing.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t modifiedNs = 0;
  bool present = false;

  static FileStamp Of(const std::filesystem::path& file);
  bool operator==(const FileStamp&) const = default;
};

class InstallManifest {
 public:
  // The current machine's manifest; empty when it has none or its file is unusable (each install then
  // compares contents, as on a fresh machine).
  static InstallManifest OfCurrentMachine();

  // True when `target` (a full Windows path) was installed from `source` and both are as recorded.
  bool Unchanged(const std::u16string& target, const std::filesystem::path& source, const FileStamp& sourceStamp,
                 const FileStamp& targetStamp) const;
  void Record(const std::u16string& target, const std::filesystem::path& source, const FileStamp& sourceStamp,
              const FileStamp& targetStamp);

  // Replaces the manifest's file atomically when something was recorded since it was read; false with the
  // reason when that fails.
  bool Save(std::string* reason);
  const std::filesystem::path& File() const { return file_; }

 private:
  struct Entry {
    std::string source;
    FileStamp sourceStamp, targetStamp;
  };
  std::filesystem::path file_;
  std::map<std::string, Entry> byTarget_;  // the target in UTF-8
  bool changed_ = false;
};

}  // namespace sim
