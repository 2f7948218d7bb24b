#include "platform/machine/case_path.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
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

class FolderListings;
FolderListings& TheListings();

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

constexpr uint32_t kWatchedChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The kept listings, by host folder, each under a watch of the host's file change notification.
class FolderListings {
 public:
  FolderListings() {
    ::pthread_atfork(nullptr, nullptr, [] { TheListings().opened_ = false; });
  }

  // Takes the changes the host reported since the last call. Caller holds lock.
  void TakeReportsLocked() {
    if (!opened_.exchange(true)) Reopen();  // a forked child must not take its parent's reports
    if (notifications_ < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(notifications_, buffer, sizeof buffer);
      if (got <= 0) return;  // EAGAIN: nothing more
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        Take(*event);
      }
    }
  }

  enum class Answer { NoFolder, NoEntry, Entry };

  // Whether `folder` is a folder and, when it is, the entry of it that the system would take for `name`
  // (in *entry). Caller holds lock.
  Answer FindLocked(const std::filesystem::path& folder, const std::u16string& name, std::string* entry) {
    auto kept = byFolder_.find(folder.native());
    if (kept != byFolder_.end()) return Found(kept->second.Find(name), entry);
    // The watch first: a change while the folder is read is reported.
    int watch = -1;
    if (notifications_ >= 0) {
      watch = ::inotify_add_watch(notifications_, folder.c_str(), kWatchedChanges);
      if (watch < 0 && (errno == ENOENT || errno == ENOTDIR)) return Answer::NoFolder;
    }
    std::optional<FolderListing> listing = ListFolder(folder);
    if (!listing) return Answer::NoFolder;
    std::optional<std::string> found = listing->Find(name);
    if (watch >= 0) {
      std::vector<std::string>& folders = foldersByWatch_[watch];
      if (std::find(folders.begin(), folders.end(), folder.native()) == folders.end())
        folders.push_back(folder.native());
      byFolder_.emplace(folder.native(), std::move(*listing));
    }
    return Found(std::move(found), entry);
  }

  std::mutex lock;

 private:
  static Answer Found(std::optional<std::string> found, std::string* entry) {
    if (!found) return Answer::NoEntry;
    *entry = std::move(*found);
    return Answer::Entry;
  }

  void Reopen() {
    if (notifications_ >= 0) ::close(notifications_);
    notifications_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    byFolder_.clear();
    foldersByWatch_.clear();
  }

  void Take(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      byFolder_.clear();  // reports were lost: nothing kept can be trusted
      return;
    }
    auto watched = foldersByWatch_.find(event.wd);
    if (watched == foldersByWatch_.end()) return;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
      // The folder's paths name something else now, if anything.
      for (const std::string& folder : watched->second) ForgetTree(folder);
      if (event.mask & IN_MOVE_SELF) ::inotify_rm_watch(notifications_, event.wd);
      foldersByWatch_.erase(watched);
      return;
    }
    for (const std::string& folder : watched->second) {
      byFolder_.erase(folder);
      // What is kept below the entry (through a link that now points elsewhere, say) goes too.
      if (event.len > 0) ForgetTree(folder + "/" + event.name);
    }
  }

  // Forgets the listing of `folder` and of every folder below it.
  void ForgetTree(const std::string& folder) {
    byFolder_.erase(folder);
    const std::string below = folder + "/";
    for (auto it = byFolder_.lower_bound(below); it != byFolder_.end() && it->first.starts_with(below);)
      it = byFolder_.erase(it);
  }

  std::atomic<bool> opened_{false};  // false: no watch yet, or the process forked since
  int notifications_ = -1;
  std::map<std::string, FolderListing> byFolder_;  // ordered: a folder's subtree is one range
  std::unordered_map<int, std::vector<std::string>> foldersByWatch_;  // a folder reached by several paths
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
  listings.TakeReportsLocked();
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
