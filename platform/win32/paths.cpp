/*
 * Turns Windows path text into a place in the machine directory. Parse splits the text into a
 * drive and clean parts, filling in the process's current folder for relative paths; Join writes
 * them back as the absolute form. ResolveWindowsPath adds the checks for devices and characters
 * and the lookup on the host. The current folders are shared state under their own lock, and
 * SetCurrentDirectoryW stores only paths that went through this resolution.
 */
#include "platform/win32/paths.h"

#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/machine/case_path.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/error.h"

namespace {

constexpr char16_t kDefaultFolder[] = u"C:\\Windows\\System32";

struct Folders {
  std::mutex lock;
  std::map<PEPROCESS, std::u16string> byProcess;
};

Folders& TheFolders() {
  static Folders* folders = new Folders();
  return *folders;
}

struct ParsedPath {
  char16_t drive = u'C';
  std::vector<std::u16string> parts;
};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Adds to the parts already there, so ".." can also climb out of the current folder that Parse put
// in first. "a\..\b" pushes a, drops it and pushes b. Empty parts are skipped, which takes care of
// doubled, leading and trailing separators.
void AppendParts(std::u16string_view text, std::vector<std::u16string>* parts) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::u16string part(text.substr(start, end - start));
    if (part == u"..") {
      if (!parts->empty()) parts->pop_back();  // above a drive's root it stays at the root
    } else if (!part.empty() && part != u".") {
      parts->push_back(std::move(part));
    }
    start = end + 1;
  }
}

// *error holds ERROR_PATH_NOT_FOUND from the start, so the plain false returns report that, and
// only the end changes it to success.
bool Parse(std::u16string_view path, ParsedPath* parsed, DWORD* error) {
  *error = ERROR_PATH_NOT_FOUND;
  if (path.empty() || path.size() >= MAX_PATH) return false;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // "\\?\C:\..." is the long form of a drive path; anything else is a network or device path.
    if (path.size() >= 4 && path[2] == u'?' && IsSeparator(path[3]))
      path.remove_prefix(4);
    else {
      *error = ERROR_BAD_NETPATH;
      return false;
    }
  }
  if (path.size() >= 2 && path[1] == u':') {
    parsed->drive = sim::UpcaseWide(path[0]);
    AppendParts(path.substr(2), &parsed->parts);
  } else {
    const std::u16string current = sim::CurrentFolderOf();
    parsed->drive = current[0];
    // "\Temp" takes just the drive of the current folder, while "Temp" takes its parts too. The
    // substr skips the "C:", so a stored folder must begin with a drive.
    if (!IsSeparator(path[0])) AppendParts(std::u16string_view(current).substr(2), &parsed->parts);
    AppendParts(path, &parsed->parts);
  }
  if (parsed->drive != u'C' && parsed->drive != u'D') return false;
  std::u16string full;
  full.push_back(parsed->drive);
  full += u":";
  for (const auto& part : parsed->parts) full += u"\\" + part;
  // The limit is checked again on the absolute form, since a relative path grows: 250 characters
  // under C:\Windows\System32 (19) and a separator make 270.
  if (full.size() >= MAX_PATH) return false;
  *error = ERROR_SUCCESS;
  return true;
}

std::u16string Join(const ParsedPath& parsed) {
  std::u16string full;
  full.push_back(parsed.drive);
  full += u":";
  // Only a root ends in a separator, as "C:\" and never "C:".
  if (parsed.parts.empty()) return full + u"\\";
  for (const auto& part : parsed.parts) full += u"\\" + part;
  return full;
}

bool ValidPart(std::u16string_view part, bool allowWildcards) {
  for (char16_t c : part) {
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|') return false;
    if ((c == u'*' || c == u'?') && !allowWildcards) return false;
  }
  return true;
}

bool HasWildcard(std::u16string_view part) { return part.find_first_of(u"*?") != std::u16string_view::npos; }

}  // namespace

namespace sim {

PathTarget DeviceOf(std::u16string_view part) {
  // The name counts up to its first dot, without trailing spaces: "nul.txt" is the null device and
  // "COM1 .log" a port, while "COM0" and "COM10" are files.
  std::u16string base(part.substr(0, part.find(u'.')));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& c : base) c = UpcaseWide(c);
  if (base == u"NUL") return PathTarget::NullDevice;
  if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"CONIN$" || base == u"CONOUT$")
    return PathTarget::OtherDevice;
  // COM1 to COM9 and LPT1 to LPT9, and with the superscript digits one to three as well.
  const auto portDigit = [](char16_t c) { return (c >= u'1' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3'; };
  if (base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) && portDigit(base[3]))
    return PathTarget::OtherDevice;
  return PathTarget::File;
}

// Works on the text alone, so forbidden characters and device names pass here; ResolveWindowsPath
// checks them.
bool FullWindowsPath(std::u16string_view path, std::u16string* full, DWORD* error) {
  ParsedPath parsed;
  if (!Parse(path, &parsed, error)) return false;
  *full = Join(parsed);
  return true;
}

ResolvedPath ResolveWindowsPath(std::u16string_view path, bool allowWildcards) {
  ResolvedPath result;
  ParsedPath parsed;
  if (!Parse(path, &parsed, &result.error)) return result;
  result.full = Join(parsed);
  if (!parsed.parts.empty()) {
    // Comes before the machine and the folders are looked at, so "C:\nowhere\nul" is the null
    // device even when that folder is missing. `host` stays empty for a device.
    result.target = DeviceOf(parsed.parts.back());
    if (result.target != PathTarget::File) {
      result.exists = true;
      return result;
    }
  }
  MachineDirectory* machine = CurrentMachineDirectory();
  if (!machine) {
    result.error = ERROR_PATH_NOT_FOUND;
    return result;
  }
  const std::filesystem::path drive = machine->DriveRoot(static_cast<char>(parsed.drive));
  for (size_t i = 0; i < parsed.parts.size(); ++i) {
    const bool last = i + 1 == parsed.parts.size();
    // Wildcards pass in the last part only; in a folder name they give ERROR_INVALID_NAME.
    if (!ValidPart(parsed.parts[i], allowWildcards && last)) {
      result.error = ERROR_INVALID_NAME;
      return result;
    }
  }
  std::vector<std::u16string> lookup = parsed.parts;
  std::u16string pattern;
  // The pattern is taken off and only its folder is looked up. "C:\Temp\*.txt" looks up Temp and
  // answers its host path with "*.txt" added and `exists` false.
  if (allowWildcards && !lookup.empty() && HasWildcard(lookup.back())) {
    pattern = lookup.back();
    lookup.pop_back();
  }
  PathResolution resolved = ResolveCaseInsensitive(drive, lookup);
  switch (resolved.result) {
    case PathLookup::Found: result.exists = pattern.empty(); break;
    // A missing last name is no error: `host` is where it would be created, so callers must check
    // `exists` as well. With a pattern the missing name is the folder to search, which is an
    // error.
    case PathLookup::NameNotFound:
      if (!pattern.empty()) {
        result.error = ERROR_PATH_NOT_FOUND;
        return result;
      }
      break;
    case PathLookup::InvalidName: result.error = ERROR_INVALID_NAME; return result;
    default: result.error = ERROR_PATH_NOT_FOUND; return result;
  }
  result.host = resolved.path;
  if (!pattern.empty()) result.host /= Utf16ToUtf8(pattern);
  result.isFolder = result.exists && resolved.folder;
  return result;
}

std::u16string CurrentFolderOf(PEPROCESS process) {
  if (!process) process = PsGetCurrentProcess();
  Folders& folders = TheFolders();
  std::lock_guard<std::mutex> guard(folders.lock);
  auto it = folders.byProcess.find(process);
  return it == folders.byProcess.end() ? std::u16string(kDefaultFolder) : it->second;
}

void SetCurrentFolderOf(PEPROCESS process, std::u16string_view folder) {
  if (!process) process = PsGetCurrentProcess();
  Folders& folders = TheFolders();
  std::lock_guard<std::mutex> guard(folders.lock);
  // Stored as given, so the folder must already be absolute, in the form Join writes.
  folders.byProcess[process] = std::u16string(folder);
}

void ForgetProcessFolder(PEPROCESS process) {
  Folders& folders = TheFolders();
  std::lock_guard<std::mutex> guard(folders.lock);
  // The map is keyed by the bare process pointer, so an entry left behind could pass to a later
  // process at the same address.
  folders.byProcess.erase(process);
}

std::filesystem::path HostPathOf(std::u16string_view windowsPath) {
  ResolvedPath resolved = ResolveWindowsPath(windowsPath);
  if (resolved.error || resolved.target != PathTarget::File || !resolved.exists) return {};
  return resolved.host;
}

}  // namespace sim

namespace {

template <typename Char>
UINT CopyOut(std::u16string_view text, Char* buffer, UINT size) {
  // The terminator needs a place too: "C:\Windows" has 10 characters, so a size of 11 copies and
  // answers 10, while a size of 10 writes nothing and answers 11.
  if (!buffer || size <= text.size()) return static_cast<UINT>(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<Char>(text[i]);
  buffer[text.size()] = 0;
  return static_cast<UINT>(text.size());
}

}  // namespace

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return CopyOut(u"C:\\Windows", buffer, size); }

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return CopyOut(u"C:\\Windows", buffer, size); }

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) { return CopyOut(sim::CurrentFolderOf(), buffer, size); }

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  sim::ResolvedPath resolved = sim::ResolveWindowsPath(path);
  // A file, a device or a missing last name resolves without an error but is no folder, and gives
  // ERROR_FILE_NOT_FOUND.
  if (resolved.error || !resolved.isFolder) {
    SetLastError(resolved.error ? resolved.error : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::u16string full = resolved.full;
  if (full.size() > 3 && full.back() == u'\\') full.pop_back();
  sim::SetCurrentFolderOf(nullptr, full);
  return TRUE;
}

namespace {

// Cuts views of `path` from the front and copies them out at the end, so no output may overlap
// `path`. "C:\dir\a.tar.gz" gives "C:", "\dir\", "a.tar" and ".gz". A null path gives empty
// strings. The outputs carry no sizes, so the caller must provide enough room.
template <typename Char>
void SplitPath(const Char* path, Char* drive, Char* dir, Char* fname, Char* ext) {
  std::basic_string_view<Char> rest;
  if (path) rest = path;
  auto put = [](Char* out, std::basic_string_view<Char> part) {
    if (!out) return;
    for (size_t i = 0; i < part.size(); ++i) out[i] = part[i];
    out[part.size()] = 0;
  };
  std::basic_string_view<Char> drivePart;
  if (rest.size() >= 2 && rest[1] == Char(':')) {
    drivePart = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  size_t lastSeparator = std::basic_string_view<Char>::npos;
  for (size_t i = 0; i < rest.size(); ++i)
    if (rest[i] == Char('\\') || rest[i] == Char('/')) lastSeparator = i;
  std::basic_string_view<Char> dirPart;
  if (lastSeparator != std::basic_string_view<Char>::npos) {
    dirPart = rest.substr(0, lastSeparator + 1);
    rest.remove_prefix(lastSeparator + 1);
  }
  // Searched after the folder is cut off, so the dot in "C:\v1.2\tool" does not start an
  // extension. A name such as ".profile" is all extension with an empty name.
  const size_t dot = rest.rfind(Char('.'));
  put(drive, drivePart);
  put(dir, dirPart);
  put(fname, dot == std::basic_string_view<Char>::npos ? rest : rest.substr(0, dot));
  put(ext, dot == std::basic_string_view<Char>::npos ? std::basic_string_view<Char>() : rest.substr(dot));
}

}  // namespace

void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* fname, WCHAR* ext) {
  SplitPath<WCHAR>(path, drive, dir, fname, ext);
}

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  SplitPath<char>(path, drive, dir, fname, ext);
}
