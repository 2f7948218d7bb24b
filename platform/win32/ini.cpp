/*
 * Reads and writes ini files without keeping any state between calls: every call that needs the
 * file loads it afresh. Load resolves the path, decodes the bytes and splits them into lines that
 * keep their own line ends. FindSection and FindKey then locate a line by index.
 * WritePrivateProfileStringW edits the list of lines, encodes it in the form the file had and
 * replaces the file in one atomic step, so lines it does not touch, comments and blank ones among
 * them, come through as they were.
 */
#include "platform/win32/ini.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/machine/atomic_file.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;

// Starts out as a missing file does: no lines, and UTF-16 as the form in which it will be created.
struct IniFile {
  bool exists = false;
  bool utf16 = true;               // how it is written back
  std::vector<std::u16string> lines;  // each with its own line end, as read
  std::vector<std::byte> stored;      // the file's bytes as read
};

std::u16string_view Trimmed(std::u16string_view text) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::u16string_view WithoutLineEnd(std::u16string_view line) {
  while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.remove_suffix(1);
  return line;
}

// The section a line opens, if it is a section header.
std::optional<std::u16string_view> SectionOf(std::u16string_view line) {
  std::u16string_view text = Trimmed(WithoutLineEnd(line));
  if (text.empty() || text[0] != u'[') return std::nullopt;
  text.remove_prefix(1);
  const size_t close = text.find(u']');
  // "[ Main ] x" gives "Main"; without a closing bracket the rest of the line is the name. The
  // view points into `line`, which must outlive it.
  return Trimmed(close == std::u16string_view::npos ? text : text.substr(0, close));
}

// The key of a "key=value" line.
std::optional<std::u16string_view> KeyOf(std::u16string_view line) {
  std::u16string_view text = WithoutLineEnd(line);
  const size_t equals = text.find(u'=');
  if (equals == std::u16string_view::npos) return std::nullopt;
  return Trimmed(text.substr(0, equals));
}

// For lines where KeyOf found a key. Both split at the first "=", so "a=b=c" is key "a" with value
// "b=c". One pair of equal quotes around the value is taken off; a single quote character alone
// stays, since it needs two to make a pair.
std::u16string ValueOf(std::u16string_view line) {
  std::u16string_view text = WithoutLineEnd(line);
  std::u16string_view value = Trimmed(text.substr(text.find(u'=') + 1));
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::u16string(value);
}

std::u16string FilePathOf(LPCWSTR fileName) {
  std::u16string_view name(fileName);
  // A bare name means the Windows folder, as with the real profile calls: "app.ini" becomes
  // "C:\Windows\app.ini".
  if (name.find_first_of(u"\\/") == std::u16string_view::npos) return u"C:\\Windows\\" + std::u16string(name);
  return std::u16string(name);
}

// Lines keep their ends, so joining them gives the text back exactly; the check for an unchanged
// file relies on it. "a\r\nb\nc" gives "a\r\n", "b\n" and "c". No line is ever empty, which lets a
// caller use back() on one.
void SplitLines(std::u16string_view text, IniFile* ini) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) {
      ini->lines.emplace_back(text.substr(start));
      break;
    }
    end += (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1;
    ini->lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
}

// Loads the file; `resolved` says where it is. False when the path reaches no file place.
bool Load(LPCWSTR fileName, sim::ResolvedPath* resolved, IniFile* ini) {
  *resolved = sim::ResolveWindowsPath(FilePathOf(fileName));
  if (resolved->error) return false;
  if (resolved->target != sim::PathTarget::File || resolved->isFolder) {
    resolved->error = ERROR_ACCESS_DENIED;
    return false;
  }
  // A missing file counts as loaded, with no lines: readers then find nothing and a writer creates
  // it.
  if (!resolved->exists) return true;
  std::vector<std::byte> bytes;
  if (!sim::ReadWholeFile(resolved->host, &bytes)) {
    resolved->error = ERROR_ACCESS_DENIED;
    return false;
  }
  ini->exists = true;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The byte order mark alone decides. A file without one, an empty file included, is taken as
  // single bytes and written back that way.
  ini->utf16 = bytes.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE;
  std::u16string text;
  if (ini->utf16) {
    // Leaves out the two bytes of the mark; Encode puts them back.
    text.resize((bytes.size() - 2) / 2);
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
  } else {
    text.assign(data, data + bytes.size());  // Latin-1
  }
  SplitLines(text, ini);
  ini->stored = std::move(bytes);
  return true;
}

std::string Encode(const IniFile& ini) {
  std::string out;
  if (ini.utf16) {
    auto put = [&](char16_t c) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    };
    put(kByteOrderMark);
    for (const auto& line : ini.lines)
      for (char16_t c : line) put(c);
  } else {
    for (const auto& line : ini.lines)
      for (char16_t c : line) out.push_back(sim::AnsiFromWide(c));
  }
  return out;
}

// The lines [begin, end) of a section (begin is its header); nothing when missing.
struct SectionRange {
  size_t begin;
  size_t end;
};

std::optional<SectionRange> FindSection(const IniFile& ini, std::u16string_view section) {
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    std::optional<std::u16string_view> name = SectionOf(ini.lines[i]);
    if (!name || !sim::EqualWideNoCase(*name, section)) continue;
    size_t end = i + 1;
    while (end < ini.lines.size() && !SectionOf(ini.lines[end])) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const IniFile& ini, const SectionRange& range, std::u16string_view key) {
  for (size_t i = range.begin + 1; i < range.end; ++i) {
    std::optional<std::u16string_view> name = KeyOf(ini.lines[i]);
    if (name && sim::EqualWideNoCase(*name, key)) return i;
  }
  return std::nullopt;
}

// Copies a list of names, each null-ended, the list ended by another null.
DWORD CopyList(const std::vector<std::u16string>& names, LPWSTR out, DWORD size) {
  // The list needs room for two nulls; a buffer of one character gets a single null.
  if (size < 2) {
    if (size == 1) out[0] = 0;
    return 0;
  }
  DWORD used = 0;
  for (const auto& name : names) {
    for (char16_t c : name) {
      // Two places stay reserved for the closing nulls, so `used` is size - 2 when this stops.
      // With size 5 the name "abcd" is cut to "abc" and two nulls, and the answer is 3.
      if (used + 2 >= size) {
        out[used] = 0;
        out[used + 1] = 0;
        return size - 2;
      }
      out[used++] = c;
    }
    if (used + 2 >= size) {
      out[used] = 0;
      out[used + 1] = 0;
      return size - 2;
    }
    out[used++] = 0;
  }
  out[used] = 0;
  // Counts the null after each name but not the one that ends the list.
  return used;
}

// `size` must be at least 1, or size - 1 would wrap round; GetPrivateProfileStringW turns 0 away
// first. A longer value is cut to size - 1 characters.
DWORD CopyValue(std::u16string_view value, LPWSTR out, DWORD size) {
  const DWORD copied = static_cast<DWORD>(std::min<size_t>(value.size(), size - 1));
  std::copy_n(value.begin(), copied, out);
  out[copied] = 0;
  return copied;
}

// The value of a key, if the file has it.
std::optional<std::u16string> Lookup(LPCWSTR appName, LPCWSTR keyName, LPCWSTR fileName) {
  sim::ResolvedPath resolved;
  IniFile ini;
  // A file that cannot be loaded looks the same to the caller as a missing key: there is no value,
  // and the default applies.
  if (!fileName || !Load(fileName, &resolved, &ini)) return std::nullopt;
  std::optional<SectionRange> range = FindSection(ini, appName);
  if (!range) return std::nullopt;
  std::optional<size_t> line = FindKey(ini, *range, keyName);
  if (!line) return std::nullopt;
  return ValueOf(ini.lines[*line]);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue, LPWSTR returned,
                               DWORD size, LPCWSTR fileName) {
  if (!returned || size == 0) return 0;
  // Without a section name the answer is the list of sections; with a section but no key, the keys
  // of that section.
  if (!appName || !keyName) {
    sim::ResolvedPath resolved;
    IniFile ini;
    std::vector<std::u16string> names;
    if (fileName && Load(fileName, &resolved, &ini)) {
      if (!appName) {
        for (const auto& line : ini.lines)
          if (std::optional<std::u16string_view> name = SectionOf(line)) names.emplace_back(*name);
      } else if (std::optional<SectionRange> range = FindSection(ini, appName)) {
        for (size_t i = range->begin + 1; i < range->end; ++i)
          if (std::optional<std::u16string_view> name = KeyOf(ini.lines[i])) names.emplace_back(*name);
      }
    }
    // Set even when the file or section is missing; the caller then gets an empty list.
    SetLastError(ERROR_SUCCESS);
    return CopyList(names, returned, size);
  }
  std::optional<std::u16string> value = Lookup(appName, keyName, fileName);
  if (value) {
    SetLastError(ERROR_SUCCESS);
    return CopyValue(*value, returned, size);
  }
  // Trailing spaces of the default are dropped, while tabs stay; a null default counts as empty.
  std::u16string_view fallback = defaultValue ? std::u16string_view(defaultValue) : std::u16string_view();
  while (!fallback.empty() && fallback.back() == u' ') fallback.remove_suffix(1);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return CopyValue(fallback, returned, size);
}

UINT GetPrivateProfileIntW(LPCWSTR appName, LPCWSTR keyName, INT defaultValue, LPCWSTR fileName) {
  if (!appName || !keyName) return static_cast<UINT>(defaultValue);
  std::optional<std::u16string> value = Lookup(appName, keyName, fileName);
  if (!value) return static_cast<UINT>(defaultValue);
  std::u16string_view text = *value;
  bool negative = false;
  if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) {
    negative = text[0] == u'-';
    text.remove_prefix(1);
  }
  UINT number = 0;
  for (char16_t c : text) {
    // Stops at the first character that is no digit: "12px" gives 12, and "abc" gives 0, not the
    // default, because the key is there.
    if (c < u'0' || c > u'9') break;
    number = number * 10 + static_cast<UINT>(c - u'0');
  }
  // Unsigned arithmetic wraps, so "-5" gives 4294967291, which is -5 again once cast to INT.
  return negative ? 0u - number : number;
}

BOOL WritePrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR value, LPCWSTR fileName) {
  if (!appName || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  sim::ResolvedPath resolved;
  IniFile ini;
  if (!Load(fileName, &resolved, &ini)) {
    SetLastError(resolved.error);
    return FALSE;
  }
  std::optional<SectionRange> range = FindSection(ini, appName);
  // A null key removes the whole section, a null value one key. If there is nothing to remove, the
  // call succeeds without touching the file.
  const bool deleting = !keyName || !value;
  if (deleting) {
    if (!range) {
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    if (!keyName) {
      ini.lines.erase(ini.lines.begin() + static_cast<ptrdiff_t>(range->begin),
                      ini.lines.begin() + static_cast<ptrdiff_t>(range->end));
    } else if (std::optional<size_t> line = FindKey(ini, *range, keyName)) {
      ini.lines.erase(ini.lines.begin() + static_cast<ptrdiff_t>(*line));
    } else {
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
  } else {
    const std::u16string entry = std::u16string(keyName) + u"=" + value + u"\r\n";
    // Ends an unfinished last line first, or an entry added after it would run on in the same
    // line.
    if (!ini.lines.empty() && ini.lines.back().back() != u'\n' && ini.lines.back().back() != u'\r')
      ini.lines.back() += u"\r\n";
    if (!range) {
      ini.lines.push_back(u"[" + std::u16string(appName) + u"]\r\n");
      ini.lines.push_back(entry);
    } else if (std::optional<size_t> line = FindKey(ini, *range, keyName)) {
      // `old` is a view of the line being replaced. The new text is built in full before the
      // assignment, so the view is still good while it is read. The key keeps the file's spelling
      // and the line its own kind of line end.
      const std::u16string_view old = ini.lines[*line];
      const std::u16string_view ending = old.substr(WithoutLineEnd(old).size());
      ini.lines[*line] = std::u16string(*KeyOf(old)) + u"=" + value + std::u16string(ending.empty() ? u"\r\n" : ending);
    } else {
      size_t at = range->end;
      while (at > range->begin + 1 && Trimmed(WithoutLineEnd(ini.lines[at - 1])).empty()) --at;
      ini.lines.insert(ini.lines.begin() + static_cast<ptrdiff_t>(at), entry);
    }
  }
  // Checked here because replacing the file by a rename would not itself be stopped by the stored
  // attribute. It comes before the comparison, so a read-only file refuses even a value it already
  // holds.
  if (ini.exists && (sim::StoredFileAttributes(resolved.host) & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const std::string bytes = Encode(ini);
  if (ini.exists && bytes.size() == ini.stored.size() &&
      std::memcmp(bytes.data(), ini.stored.data(), bytes.size()) == 0) {
    // The file already says this: rewriting it would only move its time.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  // The whole new file is charged, not the difference, and only once it is known that something
  // must be written.
  if (!sim::TakeDiskSpace(resolved.full, bytes.size())) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  sim::RemoveStaleAtomicTemporariesOnce(resolved.host.parent_path());  // of writers killed before their rename
  // Profile writes go through the cache, as on Windows: whole and atomic, not flushed to the folder.
  if (!sim::WriteFileAtomic(resolved.host, bytes, nullptr, sim::Durability::FileSynced)) {
    // errno is read straight after the failed write, before another call can change it.
    SetLastError(errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL
                 : errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED
                                                                       : ERROR_WRITE_FAULT);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
