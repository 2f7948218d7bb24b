// Windows names files without regard to case; the host does not. This finds the host path that a
// Windows path names below a base folder.
//
// Each folder is read once and its listing kept while the folder's own record (its identity and the
// times the host sets when an entry comes, goes or is renamed) stays as it was when it was read. A lookup
// checks the record of the folder it looks its last name up in, through the whole path, and of each
// folder on the way whose entry it names in another case, so a change by any program shows at the next
// lookup; an entry named in its own case is what any folder holding it gives.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace sim {

enum class PathLookup {
  Found,         // `path` names the existing entry
  NameNotFound,  // every folder exists but the last component does not; `path` is where it would be
  PathNotFound,  // a folder on the way is missing or is not a folder
  Escapes,       // a ".." would climb above the base
  InvalidName,   // an empty component, or one holding a character Windows forbids in names
};

struct PathResolution {
  PathLookup result;
  std::filesystem::path path;
  bool folder = false;  // Found, and `path` names a folder
};

// Resolves `components` (one per folder level, UTF-16 as Windows gives them) below `base`, comparing each
// with the folder's entries as the system compares names (sim::EqualWideNoCase). An exact match wins over
// one that differs in case; among several that differ only in case the first in sorted order wins.
// "." stays in place and ".." goes up one level.
PathResolution ResolveCaseInsensitive(const std::filesystem::path& base,
                                      std::span<const std::u16string> components);

}  // namespace sim
