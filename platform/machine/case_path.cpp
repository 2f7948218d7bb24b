#include "platform/machine/case_path.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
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

// What a folder's listing tells of an entry. A link is followed when the entry is looked up: where it
// points may change while the folder holding it does not.
enum class EntryKind { Folder, NotFolder, Link };

struct FolderListing {
  std::unordered_map<std::string, EntryKind> names;
  std::unordered_map<std::u16string, std::string> byUpcased;  // the first in sorted order of each

  // The entry the system would take for `name`, if any: the exact name wins.
  std::optional<std::pair<std::string, EntryKind>> Find(const std::u16string& name) const {
    std::string exact = Utf16ToUtf8(name);
    auto it = names.find(exact);
    if (it == names.end()) {
      auto upcased = byUpcased.find(sim::UpcasedWide(name));
      if (upcased == byUpcased.end()) return std::nullopt;
      it = names.find(upcased->second);
    }
    return *it;
  }
};

// Null when `folder` is no folder that can be read.
std::optional<FolderListing> ListFolder(const std::string& folder) {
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
    EntryKind kind = it->is_symlink(error)     ? EntryKind::Link
                     : it->is_directory(error) ? EntryKind::Folder
                                               : EntryKind::NotFolder;
    listing.names.emplace(std::move(name), kind);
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
std::optional<FolderStamp> StampOf(const std::string& folder) {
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
  // (in *entry, with what the listing tells of it in *kind). Caller holds lock.
  Answer FindLocked(const std::string& folder, const std::u16string& name, std::string* entry, EntryKind* kind) {
    std::optional<FolderStamp> stamp = StampOf(folder);
    if (!stamp) {
      byFolder_.erase(folder);
      return Answer::NoFolder;
    }
    auto kept = byFolder_.find(folder);
    if (kept != byFolder_.end() && kept->second.stamp == *stamp)
      return Found(kept->second.listing.Find(name), entry, kind);
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::optional<FolderListing> listing = ListFolder(folder);
    if (!listing) {
      byFolder_.erase(folder);
      return Answer::NoFolder;
    }
    std::optional<std::pair<std::string, EntryKind>> found = listing->Find(name);
    if (Nanoseconds(now) - Nanoseconds(stamp->modified) > kStampResolutionNs)
      byFolder_.insert_or_assign(folder, Kept{*stamp, std::move(*listing)});
    else
      byFolder_.erase(folder);
    return Found(std::move(found), entry, kind);
  }

  // The entry of `folder` named exactly `name`, if its kept listing holds one, in *entry; the folder
  // itself is not looked at. Caller holds lock.
  bool KeepsExactLocked(const std::string& folder, const std::u16string& name, std::string* entry) const {
    auto kept = byFolder_.find(folder);
    if (kept == byFolder_.end()) return false;
    std::string exact = Utf16ToUtf8(name);
    if (!kept->second.listing.names.contains(exact)) return false;
    *entry = std::move(exact);
    return true;
  }

  // `base` in the normal form listings are kept by. Caller holds lock.
  const std::string& NormalFormLocked(const std::filesystem::path& base) {
    if (base.native() != lastBase_) {
      std::filesystem::path normal = base.lexically_normal();
      if (normal.filename().empty() && normal.has_relative_path()) normal = normal.parent_path();
      lastBase_ = base.native();
      lastBaseNormal_ = normal.native();
    }
    return lastBaseNormal_;
  }

  std::mutex lock;

 private:
  struct Kept {
    FolderStamp stamp;
    FolderListing listing;
  };

  static Answer Found(std::optional<std::pair<std::string, EntryKind>> found, std::string* entry, EntryKind* kind) {
    if (!found) return Answer::NoEntry;
    *entry = std::move(found->first);
    *kind = found->second;
    return Answer::Entry;
  }

  std::unordered_map<std::string, Kept> byFolder_;
  std::string lastBase_, lastBaseNormal_;  // the next lookup mostly comes below the same base
};

FolderListings& TheListings() {
  static FolderListings* listings = new FolderListings();
  return *listings;
}

// `folder` with `entry` below it.
void Descend(std::string* folder, const std::string& entry) {
  if (!folder->empty() && folder->back() != '/') *folder += '/';
  *folder += entry;
}

// One walk of `components` down from `start`. With `trustExactNames`, a folder on the way whose kept
// listing holds the very name asked for is passed without its stamp: the exact name wins whatever else
// the folder holds, and the stamp of the last folder, taken through the whole path, shows that every
// name passed still names a folder. Null when such a name may be gone: walk again checking every folder.
std::optional<PathResolution> Walk(FolderListings& listings, const std::string& start,
                                   std::span<const std::u16string> components, bool trustExactNames) {
  size_t lastLookedUp = components.size();  // the folder it is looked up in is always checked
  for (size_t i = components.size(); i-- > 0;) {
    if (components[i] != u".") {
      lastLookedUp = i;
      break;
    }
  }
  bool trusted = false;
  std::optional<EntryKind> at;  // what the listing it was found in tells of `folder`; none for the start
  std::string folder = start;
  std::vector<size_t> above;  // the length of `folder` at each level above it
  for (size_t i = 0; i < components.size(); ++i) {
    const std::u16string& component = components[i];
    if (component == u".") continue;
    if (component == u"..") {
      if (above.empty()) return PathResolution{PathLookup::Escapes, {}};
      folder.resize(above.back());
      above.pop_back();
      at = EntryKind::Folder;  // it was looked in
      continue;
    }
    if (!ValidComponent(component)) {
      if (trusted) return std::nullopt;
      return PathResolution{PathLookup::InvalidName, {}};
    }
    std::string entry;
    EntryKind kind = EntryKind::Folder;
    if (trustExactNames && i < lastLookedUp && listings.KeepsExactLocked(folder, component, &entry)) {
      trusted = true;
    } else {
      switch (listings.FindLocked(folder, component, &entry, &kind)) {
        case FolderListings::Answer::NoFolder:
          if (trusted) return std::nullopt;
          return PathResolution{PathLookup::PathNotFound, {}};
        case FolderListings::Answer::NoEntry:
          if (i + 1 != components.size()) return PathResolution{PathLookup::PathNotFound, {}};
          Descend(&folder, Utf16ToUtf8(component));
          return PathResolution{PathLookup::NameNotFound, std::move(folder)};
        case FolderListings::Answer::Entry: break;
      }
    }
    above.push_back(folder.size());
    Descend(&folder, entry);
    at = kind;
  }
  const bool isFolder = at == EntryKind::Folder || (at != EntryKind::NotFolder && StampOf(folder));
  return PathResolution{PathLookup::Found, std::move(folder), isFolder};
}

}  // namespace

PathResolution ResolveCaseInsensitive(const std::filesystem::path& base,
                                      std::span<const std::u16string> components) {
  FolderListings& listings = TheListings();
  std::lock_guard<std::mutex> guard(listings.lock);
  const std::string& start = listings.NormalFormLocked(base);
  // A folder left by ".." is not on the path whose stamp is taken last, so such walks check every folder.
  const bool climbs = std::find(components.begin(), components.end(), u"..") != components.end();
  if (!climbs) {
    if (std::optional<PathResolution> resolved = Walk(listings, start, components, true)) return *resolved;
  }
  return *Walk(listings, start, components, false);
}

}  // namespace sim
