/*
 * Keeps a tab-separated text file with a line for each installed target, so that a later install
 * can tell from sizes and times whether a target is still as it was left. OfCurrentMachine parses
 * the file into a map keyed by the target's UTF-8 path. Unchanged compares an entry with freshly
 * taken stamps, Record adds or replaces one in memory, and Save writes the whole map back. Nothing
 * that Record takes in reaches the disk before Save.
 */
#include "platform/win32/install_manifest.h"

#include <sys/stat.h>

#include <charconv>
#include <string_view>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/machine/atomic_file.h"
#include "platform/machine/machine_directory.h"

namespace sim {
namespace {

// One line a file: target, source, then size and modification time (ns) of the source and of the target,
// separated by tabs.
constexpr char kSeparator = '\t';

// Fields are written without escaping, so a tab or newline inside a path would shift the fields or
// split the line when it is read back.
bool Fits(std::string_view path) { return path.find_first_of("\t\n") == std::string_view::npos; }

template <typename Number>
bool ParseNumber(std::string_view text, Number* number) {
  // The number must fill the whole field: "12x" stops before the x and fails, as do an empty field
  // and a value outside Number's range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t end = line.find(kSeparator, start);
    // Without a further separator `end` is npos, and substr cuts the oversized count to the rest
    // of the line. Empty fields are kept: "a\t\tb" gives "a", "" and "b".
    fields.push_back(line.substr(start, end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

}  // namespace

FileStamp FileStamp::Of(const std::filesystem::path& file) {
  struct stat info {};
  // stat follows symbolic links, so a link is stamped by the file it points at. A folder, or a
  // failing stat, gives a stamp with `present` false.
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {static_cast<std::uintmax_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, true};
}

InstallManifest InstallManifest::OfCurrentMachine() {
  InstallManifest manifest;
  MachineDirectory* machine = CurrentMachineDirectoryIfAny();
  if (!machine) return manifest;
  // Set before the read, so that a machine whose manifest cannot be read yet still gives Save a
  // place to write.
  manifest.file_ = machine->InstallManifestFile();
  std::vector<std::byte> bytes;
  if (!ReadWholeFile(manifest.file_, &bytes)) return manifest;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = Fields(text.substr(start, end - start));
    // Moved on before the checks, so that `continue` goes to the next line instead of repeating
    // this one.
    start = end + 1;
    Entry entry;
    // `present` is not in the file. Record takes only present stamps, and without this the
    // comparison in Unchanged, which includes the flag, would fail for each entry read back.
    entry.sourceStamp.present = entry.targetStamp.present = true;
    // A line cut short or damaged names no file: that file is compared by content again.
    if (fields.size() != 6 || !ParseNumber(fields[2], &entry.sourceStamp.size) ||
        !ParseNumber(fields[3], &entry.sourceStamp.modifiedNs) || !ParseNumber(fields[4], &entry.targetStamp.size) ||
        !ParseNumber(fields[5], &entry.targetStamp.modifiedNs))
      continue;
    entry.source = std::string(fields[1]);
    manifest.byTarget_[std::string(fields[0])] = std::move(entry);
  }
  return manifest;
}

bool InstallManifest::Unchanged(const std::u16string& target, const std::filesystem::path& source,
                                const FileStamp& sourceStamp, const FileStamp& targetStamp) const {
  if (!sourceStamp.present || !targetStamp.present) return false;
  auto it = byTarget_.find(Utf16ToUtf8(target));
  return it != byTarget_.end() && it->second.source == source.string() && it->second.sourceStamp == sourceStamp &&
         it->second.targetStamp == targetStamp;
}

void InstallManifest::Record(const std::u16string& target, const std::filesystem::path& source,
                             const FileStamp& sourceStamp, const FileStamp& targetStamp) {
  const std::string key = Utf16ToUtf8(target);
  if (!sourceStamp.present || !targetStamp.present || !Fits(key) || !Fits(source.string())) return;
  Entry entry{source.string(), sourceStamp, targetStamp};
  auto it = byTarget_.find(key);
  // An entry equal to the stored one leaves `changed_` alone, so repeating the same installs gives
  // Save nothing to write.
  if (it != byTarget_.end() && it->second.source == entry.source && it->second.sourceStamp == sourceStamp &&
      it->second.targetStamp == targetStamp)
    return;
  byTarget_[key] = std::move(entry);
  changed_ = true;
}

bool InstallManifest::Save(std::string* reason) {
  if (!changed_) return true;
  if (file_.empty()) {
    *reason = "no machine directory";
    return false;
  }
  std::string text;
  for (const auto& [target, entry] : byTarget_) {
    for (const std::string& field :
         {target, entry.source, std::to_string(entry.sourceStamp.size), std::to_string(entry.sourceStamp.modifiedNs),
          std::to_string(entry.targetStamp.size), std::to_string(entry.targetStamp.modifiedNs)})
      text += field + kSeparator;
    // The tab after the sixth field becomes the line's end, which leaves the five tabs that the
    // reader splits into six fields.
    text.back() = '\n';
  }
  if (!WriteFileAtomic(file_, text, reason)) return false;
  // Cleared only after a successful write, so that a failed Save can be tried again.
  changed_ = false;
  return true;
}

}  // namespace sim
