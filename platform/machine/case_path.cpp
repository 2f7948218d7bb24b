#include "platform/machine/case_path.h"

#include <sys/stat.h>
#include <time.h>

#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/wstring.h"

namespace sim {
namespace {

bool ValidComponent(const std::u16string& component) {
  constexpr std::u16string_view kForbidden = u"/\\:*?\"<>|";
  if (component.empty()) return false;
  for (char16_t c : component)
    if (c < 0x20 || kForbidden.find(c) != std::u16string_view::npos) return false;
  return true;
}

struct FolderListing {
  std::unordered_set<std::string> names;
  std::unordered_map<std::u16string, std::string> byUpcased;  // the first in sorted order of each

  // The entry the system would take for `name`, if any: the exact name wins.
  std::optional<std::string> Find(const std::u16string& name) const {
    std::string exact = Utf16ToUtf8(name);
    if (names.contains(exact)) return exact;
    auto it = byUpcased.find(sim::UpcasedWide(name));
    if (it == byUpcased.end()) return std::nullopt;
    return it->second;
  }
};

// Null when `folder` is no folder that can be read.
std::optional<FolderListing> ListFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) {
    // A folder the host does not let us read has no entries we could find, as before any listing.
    if (std::filesystem::is_directory(folder, error)) return FolderListing{};
    return std::nullopt;
  }
  FolderListing listing;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    auto [found, added] = listing.byUpcased.try_emplace(sim::UpcasedWide(Utf8ToUtf16(name)), name);
    if (!added && name < found->second) found->second = name;
    listing.names.insert(std::move(name));
  }
  return listing;
}

// What the host changes in a folder's own record whenever an entry comes, goes or is renamed, or the
// path comes to name another folder.
struct FolderStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FolderStamp& other) const {
    return device == other.device && inode == other.inode && Same(modified, other.modified) &&
           Same(changed, other.changed);
  }
  static bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
};

// Null when `folder` is no folder.
std::optional<FolderStamp> StampOf(const std::filesystem::path& folder) {
  struct stat record;
  if (::stat(folder.c_str(), &record) != 0 || !S_ISDIR(record.st_mode)) return std::nullopt;
  return FolderStamp{record.st_dev, record.st_ino, record.st_mtim, record.st_ctim};
}

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// The host stamps a change with a clock that moves in ticks of a few milliseconds, so a change made in
// the same tick as a listing may leave the stamp the listing saw. A listing is kept only when its stamp
// is older than this before the folder was read.
constexpr int64_t kStampResolutionNs = 50'000'000;

// The kept listings, by host folder, each with the stamp its folder had before it was read. A lookup
// compares the folder's stamp again, so a change by any program shows at the next lookup.
class FolderListings {
 public:
  enum class Answer { NoFolder, NoEntry, Entry };

  // Whether `folder` is a folder and, when it is, the entry of it that the system would take for `name`
  // (in *entry). Caller holds lock.
  Answer FindLocked(const std::filesystem::path& folder, const std::u16string& name, std::string* entry) {
    std::optional<FolderStamp> stamp = StampOf(folder);
    if (!stamp) {
      byFolder_.erase(folder.native());
      return Answer::NoFolder;
    }
    auto kept = byFolder_.find(folder.native());
    if (kept != byFolder_.end() && kept->second.stamp == *stamp) return Found(kept->second.listing.Find(name), entry);
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::optional<FolderListing> listing = ListFolder(folder);
    if (!listing) {
      byFolder_.erase(folder.native());
      return Answer::NoFolder;
    }
    std::optional<std::string> found = listing->Find(name);
    if (Nanoseconds(now) - Nanoseconds(stamp->modified) > kStampResolutionNs)
      byFolder_.insert_or_assign(folder.native(), Kept{*stamp, std::move(*listing)});
    else
      byFolder_.erase(folder.native());
    return Found(std::move(found), entry);
  }

  std::mutex lock;

 private:
  struct Kept {
    FolderStamp stamp;
    FolderListing listing;
  };

  static Answer Found(std::optional<std::string> found, std::string* entry) {
    if (!found) return Answer::NoEntry;
    *entry = std::move(*found);
    return Answer::Entry;
  }

  std::unordered_map<std::string, Kept> byFolder_;
};

FolderListings& TheListings() {
  static FolderListings* listings = new FolderListings();
  return *listings;
}

}  // namespace

PathResolution ResolveCaseInsensitive(const std::filesystem::path& base,
                                      std::span<const std::u16string> components) {
  FolderListings& listings = TheListings();
  std::lock_guard<std::mutex> guard(listings.lock);
  // Listings are kept by the folder's normal form.
  std::filesystem::path start = base.lexically_normal();
  if (start.filename().empty() && start.has_relative_path()) start = start.parent_path();
  std::vector<std::filesystem::path> stack{std::move(start)};
  for (size_t i = 0; i < components.size(); ++i) {
    const std::u16string& component = components[i];
    if (component == u".") continue;
    if (component == u"..") {
      if (stack.size() == 1) return {PathLookup::Escapes, {}};
      stack.pop_back();
      continue;
    }
    if (!ValidComponent(component)) return {PathLookup::InvalidName, {}};
    std::string entry;
    switch (listings.FindLocked(stack.back(), component, &entry)) {
      case FolderListings::Answer::NoFolder: return {PathLookup::PathNotFound, {}};
      case FolderListings::Answer::NoEntry:
        if (i + 1 != components.size()) return {PathLookup::PathNotFound, {}};
        return {PathLookup::NameNotFound, stack.back() / Utf16ToUtf8(component)};
      case FolderListings::Answer::Entry: stack.push_back(stack.back() / entry); break;
    }
  }
  return {PathLookup::Found, stack.back()};
}

}  // namespace sim
