/*
 * Serves registry calls from an in-memory tree of keys that is loaded from two text hive files and
 * written back to them. The Zw and Nt entry points differ only in the processor mode they pass to
 * one shared worker per operation, which resolves the handle to a key, takes the single registry
 * lock, tries the injected failures and then reads or changes the tree. Opening a path loads the
 * tree on demand for the current machine directory; a handle from an earlier tree finds its key
 * marked deleted. Changes only flag their hive, and the text reaches the file when SaveRegistry or
 * UnloadRegistry runs.
 */
#include "platform/kernel/registry.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/kernel/io.h"
#include "platform/kernel/irql.h"
#include "platform/machine/atomic_file.h"
#include "platform/machine/machine_directory.h"

namespace {

OBJECT_TYPE g_keyType{"Key"};
POBJECT_TYPE g_keyTypePtr = &g_keyType;

// Access bit that MapKeyAccess turns into KEY_ALL_ACCESS.
constexpr ACCESS_MASK kMaximumAllowed = 0x02000000;
constexpr size_t kMaxValueNameChars = 16383;
// Hive index of the "\Registry" root itself, which belongs to no file; creating a key directly
// under it is refused.
constexpr int kNoHive = -1;
// The position is the hive index used throughout: 0 for Machine, 1 for User. It must agree with
// hiveNames in RootLocked and with the per-hive arrays in Registry.
constexpr const char* kHiveFiles[] = {"machine.hive", "user.hive"};
constexpr const char* kHiveHeader = "rv-registry 2";
constexpr const char16_t* kMediaClassKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}";
constexpr const char16_t* kEnumKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\";
// Made on each load if they are missing, because opening or creating a key by name needs every
// parent to be there already.
constexpr const char16_t* kStandardKeys[] = {
    u"\\Registry\\Machine\\Software",
    u"\\Registry\\Machine\\Software\\Classes",
    u"\\Registry\\Machine\\Software\\Classes\\CLSID",
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class",
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum",
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services",
};

// Length counts bytes, so 10 bytes give 5 characters, and no terminator is needed. A null string
// or buffer gives an empty name, which for a value means the key's unnamed value.
std::u16string FromCounted(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// One named value. Strings are held as the raw bytes the caller gave, with any terminator counted
// in data.
struct Value {
  std::u16string name;
  ULONG type;
  std::vector<BYTE> data;
};

// A node of the tree, guarded by the registry lock. It is shared between its parent's map and the
// open key objects, so a key taken out of the tree stays valid memory until its last handle goes;
// the deleted flag tells those holders to stop using it.
struct Key {
  std::u16string name;
  std::u16string path;  // full, "\Registry\..."
  // Copied from the parent when a child is made, so a hive's root must have it set before anything
  // is added below.
  int hive = kNoHive;
  // Volatile keys are left out of the hive file, and changes to them do not flag the hive as
  // changed.
  bool isVolatile = false;
  bool deleted = false;                                    // unloaded: handles still open to it are stale
  std::vector<Value> values;                               // in creation order
  std::map<std::u16string, std::shared_ptr<Key>> subkeys;  // by upcased name

  Value* FindValue(std::u16string_view valueName) {
    // Linear search without regard to case. The pointer is good only until the values vector next
    // changes.
    for (Value& value : values)
      if (sim::EqualWideNoCase(value.name, valueName)) return &value;
    return nullptr;
  }
  Key* FindSubkey(std::u16string_view subkeyName) {
    auto it = subkeys.find(sim::UpcasedWide(subkeyName));
    return it == subkeys.end() ? nullptr : it->second.get();
  }
  // The new key, as this key holds it.
  const std::shared_ptr<Key>& AddSubkey(std::u16string_view subkeyName, bool volatileKey) {
    // An existing subkey of that name would be replaced, so callers look first or start from an
    // empty parent.
    std::shared_ptr<Key>& held = subkeys[sim::UpcasedWide(subkeyName)];
    held = NewChild(subkeyName, volatileKey);
    return held;
  }
  // The subkey of that name, made non-volatile (*made set) when there is none; the name is upcased into
  // *upcased, storage reused along a path.
  const std::shared_ptr<Key>& SubkeyOrNew(std::u16string_view subkeyName, std::u16string* upcased, bool* made) {
    sim::UpcaseWideInto(subkeyName, upcased);
    // One lookup both finds and reserves the slot. When the slot is new it holds a null pointer
    // until the next line fills it. The returned reference stays good while others are added, as
    // map nodes do not move.
    auto [it, added] = subkeys.try_emplace(*upcased);
    if (added) it->second = NewChild(subkeyName, false);
    *made = added;
    return it->second;
  }

 private:
  // Makes the child without linking it in. The name keeps the caller's spelling while the map key
  // is upcased, so "Software" is reported as written yet found as "SOFTWARE".
  std::shared_ptr<Key> NewChild(std::u16string_view subkeyName, bool volatileKey) const {
    auto child = std::make_shared<Key>();
    child->name = std::u16string(subkeyName);
    child->path = path + u"\\" + child->name;
    child->hive = hive;
    child->isVolatile = volatileKey;
    return child;
  }
};

// Body of a key object in the object manager. It owns a share of the key, not the key itself.
struct KeyBody {
  std::shared_ptr<Key> key;
};

// Runs when the last reference to the object goes. The object manager frees only raw bytes, so the
// shared pointer must be released here or the key would leak.
void DeleteKeyBody(PVOID body) { static_cast<KeyBody*>(body)->~KeyBody(); }

// All registry state, guarded by lock. The lock is not recursive: functions ending in Locked,
// along with LoadHive, expect it held, while the functions in namespace sim take it themselves.
struct Registry {
  std::mutex lock;
  std::shared_ptr<Key> root;
  // The same key objects that root holds as its "Machine" and "User" subkeys, kept here for direct
  // access when loading and saving.
  std::shared_ptr<Key> hives[2];
  bool unusable[2] = {false, false};  // damaged without a good copy: not written over
  // Not owned. Together with machineRoot it tells which machine directory the tree was loaded for.
  sim::MachineDirectory* machine = nullptr;
  std::filesystem::path machineRoot;
  // Tried in the order they were added. They outlast an unload and go only when used up or reset.
  std::vector<sim::RegistryFailure> failures;
  bool changed[2] = {false, false};  // since the hive was last saved
  std::string saved[2];              // the hive's text as its file holds it: a save that changes nothing is skipped
};

Registry& Reg() {
  static Registry* registry = new Registry();  // never destroyed: key objects may go during exit
  return *registry;
}

// ---- hive files ----

// A name as one token: printable ASCII stays, every other code unit becomes %XXXX. A leading ':' lets an
// empty name be a token too.
std::string EscapeName(std::u16string_view name) {
  // For example "Common AppData" becomes ":Common%0020AppData". Spaces must be escaped because the
  // parser splits lines at white space, and '%' because it starts an escape.
  std::string out = ":";
  for (char16_t c : name) {
    if (c > 0x20 && c < 0x7F && c != u'%') {
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "%%%04X", static_cast<unsigned>(c));
      out += code;
    }
  }
  return out;
}

bool UnescapeName(std::string_view token, std::u16string* name) {
  // A token without the leading ':' is refused; this also catches a token missing from its line,
  // which arrives empty.
  if (token.empty() || token[0] != ':') return false;
  name->clear();
  for (size_t i = 1; i < token.size(); ++i) {
    if (token[i] != '%') {
      name->push_back(static_cast<char16_t>(static_cast<unsigned char>(token[i])));
      continue;
    }
    // Four digits must follow the '%'. In ":%0020" i is 1 and the size 6, so i + 4 = 5 is the last
    // character and passes; one digit less is refused.
    if (i + 4 >= token.size()) return false;
    unsigned value = 0;
    for (size_t k = 1; k <= 4; ++k) {
      const char h = token[i + k];
      value <<= 4;
      if (h >= '0' && h <= '9')
        value |= unsigned(h - '0');
      else if (h >= 'A' && h <= 'F')
        value |= unsigned(h - 'A' + 10);
      else if (h >= 'a' && h <= 'f')
        value |= unsigned(h - 'a' + 10);
      else
        return false;
    }
    name->push_back(static_cast<char16_t>(value));
    // Skips the four digits; the loop's own step moves past the '%'.
    i += 4;
  }
  return true;
}

// Bytes 1F 0A become ":1F0A". The colon keeps empty data a token of its own, so a value line has
// its four words even then.
std::string HexData(const std::vector<BYTE>& data) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = ":";
  for (BYTE b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool ParseHex(std::string_view token, std::vector<BYTE>* data) {
  // After the colon the digits must come in pairs, which also lets the loop below read token[i +
  // 1] without a further check.
  if (token.empty() || token[0] != ':' || (token.size() - 1) % 2) return false;
  auto digit = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    return -1;
  };
  data->clear();
  for (size_t i = 1; i < token.size(); i += 2) {
    const int high = digit(token[i]), low = digit(token[i + 1]);
    if (high < 0 || low < 0) return false;
    data->push_back(static_cast<BYTE>(high << 4 | low));
  }
  return true;
}

// Writes a key's line, then its values, then its subkeys depth first. Each key gets a line even
// when it has no values, so empty keys survive a reload. The path is relative to the hive root,
// whose own line is "key :". A volatile subkey is skipped with everything below it.
void WriteKey(const Key& key, const std::u16string& relative, std::string* out) {
  *out += "key " + EscapeName(relative) + "\n";
  for (const Value& value : key.values)
    *out += "value " + EscapeName(value.name) + " " + std::to_string(value.type) + " " + HexData(value.data) +
            "\n";
  for (const auto& [upcased, sub] : key.subkeys)
    if (!sub->isVolatile) WriteKey(*sub, relative.empty() ? sub->name : relative + u"\\" + sub->name, out);
}

// Splits at each backslash and keeps empty parts: "a\b" gives "a" and "b", "a\" gives "a" and "",
// and an empty path gives one empty part. Callers rely on this to refuse doubled separators.
std::vector<std::u16string> SplitComponents(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A hive file ends with a line of the length and checksum of everything before it, so that a file cut short
// is told from a complete one. Files of the first format have no such line.
constexpr const char* kHiveHeaderWithoutCheck = "rv-registry 1";
// The trailing space is part of the marker; ParseHive compares the first four characters of the
// last line with it.
constexpr const char* kHiveEnd = "end ";

// The unsigned arithmetic wraps modulo 2^32 as this hash requires. The value is stored in hive
// files, so changing the calculation would make the existing ones read as damaged.
uint32_t Checksum(std::string_view text) {  // FNV-1a
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

std::filesystem::path HivePath(const Registry& reg, int hive) {
  return reg.machine->RegistryDir() / kHiveFiles[hive];
}
// The hive as it was last loaded intact, kept to start from when the hive is damaged.
std::filesystem::path LastGoodPath(const Registry& reg, int hive) {
  return reg.machine->RegistryDir() / (std::string(kHiveFiles[hive]) + ".last-good");
}

// Caller holds the lock. The change reaches the file at the next save (SaveRegistry), so a command that
// changes many values writes each hive once.
void PersistLocked(Registry& reg, int hive) {
  // Changes under the bare root have no file to go to.
  if (hive != kNoHive) reg.changed[hive] = true;
}

// Caller holds the lock.
void SaveLocked(Registry& reg, int hive) {
  // An unusable hive is never written, so the damaged file stays as it was found. Its flag stays
  // set while the changes live in memory only.
  if (!reg.changed[hive] || !reg.machine || !reg.hives[hive] || reg.unusable[hive]) return;
  // Cleared before the write and set again if the write fails, so that the next save retries.
  reg.changed[hive] = false;
  std::string text = std::string(kHiveHeader) + "\n";
  WriteKey(*reg.hives[hive], u"", &text);
  // Length and checksum are both taken before the line is appended, so they cover exactly what
  // stands above it. A hive with an empty root is "rv-registry 2" and "key :", each with its
  // newline: 14 + 6 = 20 bytes, so the line starts "end 20".
  text += kHiveEnd + std::to_string(text.size()) + " " + std::to_string(Checksum(text)) + "\n";
  // A hive changed and then changed back costs no write.
  if (text == reg.saved[hive]) return;
  // A failed write leaves the previous file and is noted on the machine; the hive keeps serving from
  // memory, and the next save writes the whole hive again. As the system's own registry does, a save
  // reaches the file at once but the disk only at the host's write-back or when the machine closes:
  // forcing every save out took ~25 ms each.
  const std::filesystem::path file = HivePath(reg, hive);
  std::string reason;
  if (sim::WriteFileAtomic(file, text, &reason, sim::Durability::Deferred)) {
    reg.machine->NoteWritten(file);
    // Updated only after a successful write, since the comparison above must be against what the
    // file holds.
    reg.saved[hive] = std::move(text);
  } else {
    reg.changed[hive] = true;
    reg.machine->NoteWriteFailure(file, reason);
  }
}

void SaveRegistryLocked(Registry& reg) {
  for (int hive = 0; hive < 2; ++hive) SaveLocked(reg, hive);
}

// Fills `into` (a hive's root key) from a hive file's text; false with what is wrong in *reason.
bool ParseHive(std::string_view text, Key* into, std::string* reason) {
  // From here on lineStart is the position of the newline before the next line to read, not of the
  // line itself.
  size_t lineStart = text.find('\n');
  const std::string_view header = text.substr(0, lineStart);
  if (header != kHiveHeader && header != kHiveHeaderWithoutCheck) {
    *reason = "not a hive file";
    return false;
  }
  std::string_view body = text;
  if (header == kHiveHeader) {
    // The last line: "end LENGTH CHECKSUM" of everything before it.
    const size_t endLine = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
    // The last line starts after the newline found before the final one, so endLine + 1 is also
    // the length of everything the check covers.
    const std::string_view last = endLine == std::string_view::npos ? "" : text.substr(endLine + 1);
    unsigned long long length = 0, checksum = 0;
    char tail = 0;
    // The order of the tests matters: the marker is compared first, so that endLine is used only
    // when it names a real position. The %c must pick up the closing newline, which rules out
    // extra text after the checksum.
    if (text.back() != '\n' || last.substr(0, 4) != kHiveEnd ||
        std::sscanf(std::string(last).c_str(), "end %llu %llu%c", &length, &checksum, &tail) != 3 || tail != '\n' ||
        length != endLine + 1 || checksum != Checksum(text.substr(0, endLine + 1))) {
      *reason = "cut short or changed after it was written";
      return false;
    }
    // Leaves the end line out of the body, where the loop below would take it for an unknown kind
    // of line.
    body = text.substr(0, endLine + 1);
  }
  int lineNumber = 1;
  Key* current = nullptr;
  auto damaged = [&] {
    *reason = "damaged at line " + std::to_string(lineNumber);
    return false;
  };
  // Stops at the end of the text or when nothing follows the last newline. On failure the keys
  // read so far stay in the tree, and it is for the caller to clear them.
  while (lineStart != std::string_view::npos && lineStart + 1 < body.size()) {
    const size_t next = body.find('\n', lineStart + 1);
    const std::string line(body.substr(lineStart + 1, next == std::string_view::npos ? next : next - lineStart - 1));
    lineStart = next;
    ++lineNumber;
    std::istringstream words(line);
    std::string kind, first, second, third;
    words >> kind >> first;
    if (kind == "key") {
      std::u16string relative;
      if (!UnescapeName(first, &relative)) return damaged();
      // Every key path starts again from the hive root, and the value lines that follow belong to
      // the key it ends at. Parents need no line of their own, as missing ones are made on the
      // way.
      current = into;
      if (!relative.empty()) {
        std::u16string upcased;
        bool made = false;
        for (const std::u16string& part : SplitComponents(relative)) {
          if (part.empty()) return damaged();
          current = current->SubkeyOrNew(part, &upcased, &made).get();
        }
      }
    } else if (kind == "value") {
      words >> second >> third;
      Value value;
      // A value line before any key line has nowhere to go and counts as damage.
      if (!current || !UnescapeName(first, &value.name) || !ParseHex(third, &value.data)) return damaged();
      char* end = nullptr;
      const unsigned long type = std::strtoul(second.c_str(), &end, 10);
      // The whole word must be a decimal number; anything left after the digits is damage.
      if (second.empty() || *end) return damaged();
      value.type = static_cast<ULONG>(type);
      current->values.push_back(std::move(value));
    } else if (!line.empty()) {
      return damaged();
    }
  }
  return true;
}

// Missing is kept apart from Damaged because a missing hive may be started afresh and written,
// while a damaged one must not be overwritten.
enum class HiveRead { Loaded, Missing, Damaged };

// One hive file into a fresh root key of `hive`.
HiveRead ReadHive(Registry& reg, int hive, const std::filesystem::path& file, std::string* text,
                  std::string* reason) {
  std::error_code error;
  // The error code form does not throw. A status that cannot be read is not "not found", so it
  // falls through to Damaged and the file is left alone.
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return HiveRead::Missing;
  std::vector<std::byte> bytes;
  if (status.type() != std::filesystem::file_type::regular) {
    *reason = status.type() == std::filesystem::file_type::directory ? "a folder in its place"
                                                                      : "not a regular file";
    return HiveRead::Damaged;
  }
  if (!sim::ReadWholeFile(file, &bytes)) {
    *reason = std::string("cannot be read: ") + std::strerror(errno);
    return HiveRead::Damaged;
  }
  text->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Clears what an earlier attempt left, so that a last good copy is not mixed with the half-read
  // damaged file.
  reg.hives[hive]->subkeys.clear();
  reg.hives[hive]->values.clear();
  // Parses from the caller's text, which LoadHive then keeps as the saved form when the read
  // succeeds.
  return ParseHive(*text, reg.hives[hive].get(), reason) ? HiveRead::Loaded : HiveRead::Damaged;
}

// Loads a hive from its file; a damaged one from its last good copy, with a warning of what was lost. With
// neither usable the hive stays empty and is not written (the damaged file is kept for its owner), and the
// machine notes it. False for a machine that never wrote this hive. Caller holds the lock.
bool LoadHive(Registry& reg, int hive) {
  const std::filesystem::path file = HivePath(reg, hive), lastGood = LastGoodPath(reg, hive);
  std::string text, reason;
  const HiveRead read = ReadHive(reg, hive, file, &text, &reason);
  if (read == HiveRead::Missing) return false;  // a machine that never wrote this hive
  if (read == HiveRead::Loaded) {
    // The exact text of the file, so a save that would produce the same text is skipped. A file in
    // the first format never matches, and so is rewritten in the current one once its hive
    // changes.
    reg.saved[hive] = text;
    // Kept for a later damage; a failure to keep it loses nothing now.
    std::vector<std::byte> kept;
    // The copy is compared first and rewritten only when it differs, so an unchanged hive costs a
    // read but no write at each load.
    if (!sim::ReadWholeFile(lastGood, &kept) ||
        std::string_view(reinterpret_cast<const char*>(kept.data()), kept.size()) != text)
      sim::WriteFileAtomic(lastGood, text);
    return true;
  }
  std::string copyText, copyReason;
  // saved stays empty on this path, so the next change writes the whole hive over the damaged
  // file.
  if (ReadHive(reg, hive, lastGood, &copyText, &copyReason) == HiveRead::Loaded) {
    std::string since = "its last good copy";
    struct stat info {};
    if (::stat(lastGood.c_str(), &info) == 0) {
      char stamp[32];
      struct tm local {};
      if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", localtime_r(&info.st_mtime, &local)))
        since += std::string(" of ") + stamp;
    }
    reg.machine->NoteWarning("registry file " + file.string() + ": " + reason + "; started from " + since +
                             ", the changes saved after it are lost");
    return true;
  }
  // A failed parse may have left part of the tree behind, so it is emptied before the hive is put
  // to use.
  reg.hives[hive]->subkeys.clear();
  reg.hives[hive]->values.clear();
  // Returns true below even though nothing was loaded, so that RootLocked does not take the
  // machine for a fresh one.
  reg.unusable[hive] = true;
  reg.machine->NoteUnusable(file, reason);
  return true;
}

std::shared_ptr<Key> CreatePathLocked(Registry& reg, std::u16string_view path, bool* created);

// Marks a whole subtree, so that handles open to any key in it report STATUS_KEY_DELETED instead
// of acting on a tree no longer in use.
void MarkDeleted(Key& key) {
  key.deleted = true;
  for (auto& [name, sub] : key.subkeys) MarkDeleted(*sub);
}

// The registry of the current machine directory, loaded when needed. Caller holds the lock. Null (after
// the machine room's fault) when no machine directory is current.
Key* RootLocked(Registry& reg) {
  sim::MachineDirectory* machine = sim::CurrentMachineDirectory();
  if (!machine) return nullptr;
  // The path is compared as well as the pointer, because a later MachineDirectory object may sit
  // at the same address.
  if (reg.root && reg.machine == machine && reg.machineRoot == machine->Root()) return reg.root.get();
  // Handles from the previous tree go stale here. This function does not write that tree;
  // SaveRegistry has to run while its machine is still current.
  if (reg.root) MarkDeleted(*reg.root);
  reg.root = std::make_shared<Key>();
  reg.root->name = u"Registry";
  reg.root->path = u"\\Registry";
  reg.machine = machine;
  reg.machineRoot = machine->Root();
  sim::RemoveStaleAtomicTemporaries(machine->RegistryDir());
  // SaveRegistry takes the registry lock itself, so the hook must not be called by a thread that
  // holds it.
  sim::SetBeforeMachineChangeHook(sim::SaveRegistry);
  const char16_t* hiveNames[] = {u"Machine", u"User"};
  bool fresh = false;
  for (int hive = 0; hive < 2; ++hive) {
    // AddSubkey copies the root's hive, which is kNoHive, so the real index is set next, before
    // LoadHive adds keys that inherit it.
    reg.hives[hive] = reg.root->AddSubkey(hiveNames[hive], false);
    reg.hives[hive]->hive = hive;
    reg.unusable[hive] = false;
    reg.changed[hive] = false;
    reg.saved[hive].clear();
    // Only a missing machine hive makes the system fresh; a damaged one does not get the starting
    // values below.
    if (!LoadHive(reg, hive) && hive == 0) fresh = true;
  }
  // The keys every installed system has, the current user's own (HKEY_CURRENT_USER) among them.
  bool created = false;
  // A key that an existing hive lacks is added too, which flags that hive for the next save.
  for (const char16_t* path : kStandardKeys) CreatePathLocked(reg, path, &created);
  if (fresh) {
    // Where a fresh system keeps the data shared by every user.
    std::shared_ptr<Key> folders = CreatePathLocked(
        reg, u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", &created);
    const std::u16string_view commonData = u"C:\\ProgramData";
    Value value{u"Common AppData", REG_SZ, {}};
    const BYTE* bytes = reinterpret_cast<const BYTE*>(commonData.data());
    value.data.assign(bytes, bytes + commonData.size() * sizeof(WCHAR));
    // Two zero bytes are the UTF-16 terminator that REG_SZ data carries: 14 characters make 28
    // bytes, 30 with it.
    value.data.insert(value.data.end(), {0, 0});
    folders->values.push_back(std::move(value));
    // The dialog face that programs look up before they pick a font, and the installed family that stands
    // for each face the programs ask for and the machine lacks.
    std::shared_ptr<Key> substitutes = CreatePathLocked(
        reg, u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", &created);
    const std::u16string_view faces[][2] = {
        {u"MS Shell Dlg 2", u"Tahoma"}, {u"Tahoma", u"DejaVu Sans"}, {u"Segoe UI", u"DejaVu Sans"}};
    for (const auto& [name, substitute] : faces) {
      Value face{std::u16string(name), REG_SZ, {}};
      bytes = reinterpret_cast<const BYTE*>(substitute.data());
      face.data.assign(bytes, bytes + substitute.size() * sizeof(WCHAR));
      face.data.insert(face.data.end(), {0, 0});
      substitutes->values.push_back(std::move(face));
    }
    // The values added above also have to reach the file, whether or not a key was made.
    created = true;
  }
  if (created) PersistLocked(reg, 0);
  // Reset so that new keys in the machine hive do not flag the user hive.
  created = false;
  CreatePathLocked(reg, std::u16string(sim::kCurrentUserKeyPath) + u"\\Software", &created);
  if (created) PersistLocked(reg, 1);
  return reg.root.get();
}

// Caller holds the lock.
bool InjectedLocked(Registry& reg, sim::RegistryOperation operation, std::u16string_view keyPath,
                    std::u16string_view valueName, NTSTATUS* status) {
  // Finds the first injected failure that fits the operation, path and value name; an empty path
  // or name in the entry matches any. On a hit *status is what the caller must return in place of
  // doing the work.
  for (auto it = reg.failures.begin(); it != reg.failures.end(); ++it) {
    if (it->operation != operation) continue;
    if (!it->keyPath.empty() && !sim::EqualWideNoCase(it->keyPath, keyPath)) continue;
    if (!it->valueName.empty() && !sim::EqualWideNoCase(it->valueName, valueName)) continue;
    // Passes over that many matching calls first: with skip 2 the third match fails. Later entries
    // are still tried for a call that is skipped.
    if (it->skip > 0) {
      it->skip--;
      continue;
    }
    *status = it->status;
    // A count of 3 fails three calls and then the entry goes; a count of 0 never reaches this
    // removal, so it fails until the reset.
    if (it->count > 0 && --it->count == 0) reg.failures.erase(it);
    return true;
  }
  return false;
}

// Turns generic rights into the key-specific ones that handle checks compare, and drops the WOW64
// view bits, since there is one tree for both views. Nothing is refused here: the caller is
// granted what it asks for.
ACCESS_MASK MapKeyAccess(ACCESS_MASK access) {
  access &= ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  if (access & kMaximumAllowed) access = (access & ~kMaximumAllowed) | KEY_ALL_ACCESS;
  if (access & GENERIC_READ) access = (access & ~GENERIC_READ) | KEY_READ;
  if (access & GENERIC_WRITE) access = (access & ~GENERIC_WRITE) | KEY_WRITE;
  if (access & GENERIC_EXECUTE) access = (access & ~GENERIC_EXECUTE) | KEY_EXECUTE;
  if (access & GENERIC_ALL) access = (access & ~GENERIC_ALL) | KEY_ALL_ACCESS;
  return access;
}

// Wraps a key in a new object and gives the caller a handle to it. Each open makes its own object,
// and they share the key.
NTSTATUS InsertKeyHandle(std::shared_ptr<Key> key, ACCESS_MASK granted, bool kernelHandle, PHANDLE handle) {
  PVOID object = sim::ObCreateObject(*CmKeyObjectType, sizeof(KeyBody), DeleteKeyBody);
  if (!object) return STATUS_INSUFFICIENT_RESOURCES;
  // The body is raw zeroed memory, so the shared pointer is constructed in place; DeleteKeyBody is
  // its counterpart.
  new (object) KeyBody{std::move(key)};
  NTSTATUS status = sim::ObInsertHandle(nullptr, object, granted, kernelHandle, handle);
  // Drops the creator's reference. On success the handle holds its own; if no handle was made,
  // this is the last one and deletes the object.
  ObDereferenceObject(object);
  return status;
}

// The key a handle of the caller names, if it grants `access`.
NTSTATUS KeyOfHandle(HANDLE handle, ACCESS_MASK access, KPROCESSOR_MODE mode, std::shared_ptr<Key>* key) {
  // The object is referenced only long enough to copy its shared pointer, so the key stays valid
  // for the caller even if another thread closes the handle meanwhile. The deleted flag is not
  // looked at here, as the registry lock is not held.
  PVOID object;
  NTSTATUS status = ObReferenceObjectByHandle(handle, access, *CmKeyObjectType, mode, &object, nullptr);
  if (!NT_SUCCESS(status)) return status;
  *key = static_cast<KeyBody*>(object)->key;
  ObDereferenceObject(object);
  return STATUS_SUCCESS;
}

// Shared by create and open. Only the last component of a path can be created; a missing parent is
// an error in both cases. The name is either absolute, starting at "\Registry", or relative to
// RootDirectory, where an empty name opens that same key again.
NTSTATUS OpenOrCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                         ULONG createOptions, PULONG disposition, bool create, KPROCESSOR_MODE mode) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, create ? "ZwCreateKey" : "ZwOpenKey"))
    return STATUS_INVALID_DEVICE_STATE;
  if (!keyHandle || !objectAttributes) return STATUS_INVALID_PARAMETER;
  *keyHandle = nullptr;
  std::u16string name = FromCounted(objectAttributes->ObjectName);
  std::shared_ptr<Key> start;
  if (objectAttributes->RootDirectory) {
    // Asks for no particular access on the root handle; it only has to be a key.
    NTSTATUS status = KeyOfHandle(objectAttributes->RootDirectory, 0, mode, &start);
    if (!NT_SUCCESS(status)) return status;
    if (!name.empty() && name[0] == u'\\') return STATUS_OBJECT_NAME_INVALID;
  } else if (name.empty() || name[0] != u'\\') {
    return STATUS_OBJECT_NAME_INVALID;
  }
  // One trailing backslash is tolerated; a second would leave an empty component, which is refused
  // below.
  if (name.size() > 1 && name.back() == u'\\') name.pop_back();

  Registry& reg = Reg();
  std::shared_ptr<Key> target;
  ULONG result = REG_OPENED_EXISTING_KEY;
  {
    std::lock_guard<std::mutex> guard(reg.lock);
    // Must come before the check of start: loading another machine's tree is what marks the keys
    // of the old one deleted.
    Key* root = RootLocked(reg);
    if (!root) return STATUS_DEVICE_NOT_READY;
    std::vector<std::u16string> parts;
    std::shared_ptr<Key> current;
    if (start) {
      if (start->deleted) return STATUS_KEY_DELETED;
      current = start;
      if (!name.empty()) parts = SplitComponents(name);
    } else {
      parts = SplitComponents(std::u16string_view(name).substr(1));
      // A full path has to begin with "Registry" in any case; that part is the root itself and is
      // dropped before the walk.
      if (parts.empty() || !sim::EqualWideNoCase(parts[0], u"Registry")) return STATUS_OBJECT_PATH_NOT_FOUND;
      parts.erase(parts.begin());
      current = reg.root;
    }
    for (const std::u16string& part : parts)
      if (part.empty()) return STATUS_OBJECT_NAME_INVALID;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      auto it = current->subkeys.find(sim::UpcasedWide(parts[i]));
      if (it == current->subkeys.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
      current = it->second;
    }
    // The full path is built before the last lookup, so an injected failure can hit a key whether
    // or not it exists.
    std::u16string path = parts.empty() ? current->path : current->path + u"\\" + parts.back();
    NTSTATUS injected;
    if (InjectedLocked(reg, create ? sim::RegistryOperation::CreateKey : sim::RegistryOperation::OpenKey,
                       path, u"", &injected))
      return injected;
    if (parts.empty()) {
      target = current;
    } else if (auto it = current->subkeys.find(sim::UpcasedWide(parts.back())); it != current->subkeys.end()) {
      target = it->second;
    } else {
      if (!create) return STATUS_OBJECT_NAME_NOT_FOUND;
      if (current->hive == kNoHive) return STATUS_ACCESS_DENIED;
      const bool volatileKey = (createOptions & REG_OPTION_VOLATILE) != 0;
      // A stored key under a volatile one could not be saved, as WriteKey skips the volatile
      // parent with all below it.
      if (current->isVolatile && !volatileKey) return STATUS_CHILD_MUST_BE_VOLATILE;
      target = current->AddSubkey(parts.back(), volatileKey);
      result = REG_CREATED_NEW_KEY;
      if (!volatileKey) PersistLocked(reg, target->hive);
    }
  }
  // A user-mode caller that sets OBJ_KERNEL_HANDLE still gets an ordinary handle of its own
  // process. The handle is made after the lock is released.
  const bool kernelHandle = mode == KernelMode && (objectAttributes->Attributes & OBJ_KERNEL_HANDLE);
  NTSTATUS status = InsertKeyHandle(std::move(target), MapKeyAccess(desiredAccess), kernelHandle, keyHandle);
  if (NT_SUCCESS(status) && disposition) *disposition = result;
  return status;
}

// Packs a value into one of three layouts. *resultLength gets the full size needed even when the
// buffer is too small, so a caller can ask with length 0 and then allocate. An unknown class
// leaves it untouched.
NTSTATUS FillValueInformation(const Value& value, KEY_VALUE_INFORMATION_CLASS informationClass, PVOID buffer,
                              ULONG length, PULONG resultLength) {
  const ULONG nameBytes = static_cast<ULONG>(value.name.size() * sizeof(WCHAR));
  const ULONG dataBytes = static_cast<ULONG>(value.data.size());
  ULONG fixed, required, dataOffset = 0;
  switch (informationClass) {
    case KeyValuePartialInformation:
      fixed = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
      required = fixed + dataBytes;
      break;
    case KeyValueBasicInformation:
      fixed = FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name);
      required = fixed + nameBytes;
      break;
    case KeyValueFullInformation:
      fixed = FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name);
      // The data starts at the next multiple of 8 after the name. With Name at offset 20 and a
      // 6-byte name, 26 rounds up to 32.
      dataOffset = (fixed + nameBytes + 7) / 8 * 8;
      required = dataOffset + dataBytes;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  *resultLength = required;
  // Less than the fixed part writes nothing. This check is what makes the unconditional putUlong
  // calls below fit in the buffer.
  if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
  if (!buffer) return STATUS_ACCESS_VIOLATION;
  auto* out = static_cast<BYTE*>(buffer);
  auto putUlong = [&](size_t offset, ULONG v) { std::memcpy(out + offset, &v, sizeof v); };
  auto put = [&](size_t offset, const void* source, size_t bytes) {
    // Copies as much as fits. Data that would start past the end of the buffer is left out, and
    // the overflow status at the end tells the caller.
    if (offset < length && bytes) std::memcpy(out + offset, source, std::min<size_t>(bytes, length - offset));
  };
  putUlong(0, 0);  // TitleIndex
  putUlong(4, value.type);
  switch (informationClass) {
    case KeyValuePartialInformation:
      putUlong(8, dataBytes);
      put(fixed, value.data.data(), dataBytes);
      break;
    case KeyValueBasicInformation:
      putUlong(8, nameBytes);
      put(fixed, value.name.data(), nameBytes);
      break;
    default:
      putUlong(8, dataOffset);
      putUlong(12, dataBytes);
      putUlong(16, nameBytes);
      put(fixed, value.name.data(), nameBytes);
      put(dataOffset, value.data.data(), dataBytes);
      break;
  }
  // A cut-off answer is reported as STATUS_BUFFER_OVERFLOW, with the fixed part and the start of
  // the rest already filled in.
  return length < required ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// The handle is resolved before the lock is taken, and the deleted flag is read under it, since an
// unload or delete may come in between. The other value and key workers follow the same order.
NTSTATUS QueryValue(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS informationClass,
                    PVOID information, ULONG length, PULONG resultLength, KPROCESSOR_MODE mode) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, "ZwQueryValueKey")) return STATUS_INVALID_DEVICE_STATE;
  if (!resultLength) return STATUS_INVALID_PARAMETER;
  std::shared_ptr<Key> key;
  NTSTATUS status = KeyOfHandle(keyHandle, KEY_QUERY_VALUE, mode, &key);
  if (!NT_SUCCESS(status)) return status;
  const std::u16string name = FromCounted(valueName);
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  if (InjectedLocked(reg, sim::RegistryOperation::QueryValue, key->path, name, &status)) return status;
  const Value* value = key->FindValue(name);
  if (!value) return STATUS_OBJECT_NAME_NOT_FOUND;
  return FillValueInformation(*value, informationClass, information, length, resultLength);
}

NTSTATUS SetValue(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG type, PVOID data, ULONG dataSize,
                  KPROCESSOR_MODE mode) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, "ZwSetValueKey")) return STATUS_INVALID_DEVICE_STATE;
  // A null pointer is fine for empty data, but not with a size.
  if (!data && dataSize) return STATUS_ACCESS_VIOLATION;
  const std::u16string name = FromCounted(valueName);
  if (name.size() > kMaxValueNameChars) return STATUS_INVALID_PARAMETER;
  std::shared_ptr<Key> key;
  NTSTATUS status = KeyOfHandle(keyHandle, KEY_SET_VALUE, mode, &key);
  if (!NT_SUCCESS(status)) return status;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  if (InjectedLocked(reg, sim::RegistryOperation::SetValue, key->path, name, &status)) return status;
  std::vector<BYTE> bytes(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + dataSize);
  // Replacing keeps the value's place and the spelling of its first name, so enumeration order
  // does not change; a new value goes to the end.
  if (Value* value = key->FindValue(name)) {
    value->type = type;
    value->data = std::move(bytes);
  } else {
    key->values.push_back(Value{name, type, std::move(bytes)});
  }
  if (!key->isVolatile) PersistLocked(reg, key->hive);
  return STATUS_SUCCESS;
}

NTSTATUS DeleteValue(HANDLE keyHandle, PUNICODE_STRING valueName, KPROCESSOR_MODE mode) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, "ZwDeleteValueKey")) return STATUS_INVALID_DEVICE_STATE;
  std::shared_ptr<Key> key;
  NTSTATUS status = KeyOfHandle(keyHandle, KEY_SET_VALUE, mode, &key);
  if (!NT_SUCCESS(status)) return status;
  const std::u16string name = FromCounted(valueName);
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  if (InjectedLocked(reg, sim::RegistryOperation::DeleteValue, key->path, name, &status)) return status;
  auto it = std::find_if(key->values.begin(), key->values.end(),
                         [&](const Value& v) { return sim::EqualWideNoCase(v.name, name); });
  if (it == key->values.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  // Later values move down by one, so a caller deleting while it enumerates by index would pass
  // over the next one.
  key->values.erase(it);
  if (!key->isVolatile) PersistLocked(reg, key->hive);
  return STATUS_SUCCESS;
}

NTSTATUS EnumerateValue(HANDLE keyHandle, ULONG index, KEY_VALUE_INFORMATION_CLASS informationClass,
                        PVOID information, ULONG length, PULONG resultLength, KPROCESSOR_MODE mode) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, "ZwEnumerateValueKey")) return STATUS_INVALID_DEVICE_STATE;
  if (!resultLength) return STATUS_INVALID_PARAMETER;
  std::shared_ptr<Key> key;
  NTSTATUS status = KeyOfHandle(keyHandle, KEY_QUERY_VALUE, mode, &key);
  if (!NT_SUCCESS(status)) return status;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  if (InjectedLocked(reg, sim::RegistryOperation::EnumerateValue, key->path, u"", &status)) return status;
  // The index is the position in creation order, and going past the end is how a caller learns it
  // has seen them all.
  if (index >= key->values.size()) return STATUS_NO_MORE_ENTRIES;
  return FillValueInformation(key->values[index], informationClass, information, length, resultLength);
}

// Only the basic layout is supported. Subkeys come in the order of their upcased names, so adding
// or deleting one between calls can shift the indexes.
NTSTATUS EnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS informationClass, PVOID information,
                      ULONG length, PULONG resultLength, KPROCESSOR_MODE mode) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, "ZwEnumerateKey")) return STATUS_INVALID_DEVICE_STATE;
  if (!resultLength || informationClass != KeyBasicInformation) return STATUS_INVALID_PARAMETER;
  std::shared_ptr<Key> key;
  NTSTATUS status = KeyOfHandle(keyHandle, KEY_ENUMERATE_SUB_KEYS, mode, &key);
  if (!NT_SUCCESS(status)) return status;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  if (InjectedLocked(reg, sim::RegistryOperation::EnumerateKey, key->path, u"", &status)) return status;
  if (index >= key->subkeys.size()) return STATUS_NO_MORE_ENTRIES;
  // Walks the map from its start for each call, as it has no access by position.
  const Key& sub = *std::next(key->subkeys.begin(), index)->second;
  const ULONG nameBytes = static_cast<ULONG>(sub.name.size() * sizeof(WCHAR));
  constexpr ULONG fixed = FIELD_OFFSET(KEY_BASIC_INFORMATION, Name);
  *resultLength = fixed + nameBytes;
  if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
  if (!information) return STATUS_ACCESS_VIOLATION;
  auto* out = static_cast<KEY_BASIC_INFORMATION*>(information);
  out->LastWriteTime = 0;
  out->TitleIndex = 0;
  out->NameLength = nameBytes;
  // The name is cut to what fits and has no terminator; NameLength above still gives its full size
  // in bytes.
  std::memcpy(out->Name, sub.name.data(), std::min(nameBytes, length - fixed));
  return length < fixed + nameBytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// Takes an empty key out of the tree at once. The handle itself stays open and must still be
// closed; it and other handles to the key then get STATUS_KEY_DELETED.
NTSTATUS DeleteKey(HANDLE keyHandle, KPROCESSOR_MODE mode) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, "ZwDeleteKey")) return STATUS_INVALID_DEVICE_STATE;
  std::shared_ptr<Key> key;
  NTSTATUS status = KeyOfHandle(keyHandle, DELETE, mode, &key);
  if (!NT_SUCCESS(status)) return status;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  if (InjectedLocked(reg, sim::RegistryOperation::DeleteKey, key->path, u"", &status)) return status;
  if (!key->subkeys.empty()) return STATUS_CANNOT_DELETE;
  // The parent is found again from the root along the key's path.
  std::vector<std::u16string> parts = SplitComponents(std::u16string_view(key->path).substr(1));
  // "\Registry\Machine" splits into two parts and is refused; "\Registry\Machine\Software" has
  // three and may go.
  if (parts.size() < 3) return STATUS_ACCESS_DENIED;  // "\Registry" and the hive roots stay
  Key* parent = reg.root.get();
  // Starts at 1 because part 0 is the root, and stops one short of the last part, which is the key
  // itself.
  for (size_t i = 1; parent && i + 1 < parts.size(); ++i) parent = parent->FindSubkey(parts[i]);
  // The key found by name must be this very key, or a different one at the same path would be
  // erased.
  if (!parent || parent->FindSubkey(parts.back()) != key.get()) return STATUS_KEY_DELETED;
  parent->subkeys.erase(sim::UpcasedWide(parts.back()));
  key->deleted = true;
  if (!key->isVolatile) PersistLocked(reg, key->hive);
  return STATUS_SUCCESS;
}

// Opens `path`, creating every missing key on the way (non-volatile, not yet written to the hive file).
// Caller holds the lock. Drivers open their keys many times as they start: the path is walked in place,
// one upcased name at a time.
std::shared_ptr<Key> CreatePathLocked(Registry& reg, std::u16string_view path, bool* created) {
  // Points at the shared pointer held in each parent's map, so walking down copies none of them;
  // only the final one is copied on return.
  const std::shared_ptr<Key>* current = &reg.root;
  std::u16string upcased;
  // After the first separator: the first component, "Registry", is the root itself.
  for (size_t separator = path.find(u'\\', 1); separator != std::u16string_view::npos;) {
    const size_t next = path.find(u'\\', separator + 1);
    const std::u16string_view part = path.substr(separator + 1, next == std::u16string_view::npos
                                                                    ? std::u16string_view::npos
                                                                    : next - separator - 1);
    bool made = false;
    current = &(*current)->SubkeyOrNew(part, &upcased, &made);
    // Only ever set, never cleared, so a caller can gather the outcome of several calls in one
    // flag and has to start it at false.
    if (made) *created = true;
    separator = next;
  }
  return *current;
}

}  // namespace

POBJECT_TYPE* CmKeyObjectType = &g_keyTypePtr;

NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes, ULONG,
                     PUNICODE_STRING, ULONG createOptions, PULONG disposition) {
  return OpenOrCreateKey(keyHandle, desiredAccess, objectAttributes, createOptions, disposition, true,
                         KernelMode);
}

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes) {
  return OpenOrCreateKey(keyHandle, desiredAccess, objectAttributes, 0, nullptr, false, KernelMode);
}

NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength) {
  return QueryValue(keyHandle, valueName, keyValueInformationClass, keyValueInformation, length, resultLength,
                    KernelMode);
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data,
                       ULONG dataSize) {
  return SetValue(keyHandle, valueName, type, data, dataSize, KernelMode);
}

NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName) {
  return DeleteValue(keyHandle, valueName, KernelMode);
}

NTSTATUS ZwEnumerateValueKey(HANDLE keyHandle, ULONG index,
                             KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                             ULONG length, PULONG resultLength) {
  return EnumerateValue(keyHandle, index, keyValueInformationClass, keyValueInformation, length, resultLength,
                        KernelMode);
}

NTSTATUS ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS keyInformationClass,
                        PVOID keyInformation, ULONG length, PULONG resultLength) {
  return EnumerateKey(keyHandle, index, keyInformationClass, keyInformation, length, resultLength, KernelMode);
}

NTSTATUS ZwDeleteKey(HANDLE keyHandle) { return DeleteKey(keyHandle, KernelMode); }

NTSTATUS NtEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS keyInformationClass,
                        PVOID keyInformation, ULONG length, PULONG resultLength) {
  return EnumerateKey(keyHandle, index, keyInformationClass, keyInformation, length, resultLength, UserMode);
}

NTSTATUS NtDeleteKey(HANDLE keyHandle) { return DeleteKey(keyHandle, UserMode); }

NTSTATUS NtCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes, ULONG,
                     PUNICODE_STRING, ULONG createOptions, PULONG disposition) {
  return OpenOrCreateKey(keyHandle, desiredAccess, objectAttributes, createOptions, disposition, true,
                         UserMode);
}

NTSTATUS NtOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes) {
  return OpenOrCreateKey(keyHandle, desiredAccess, objectAttributes, 0, nullptr, false, UserMode);
}

NTSTATUS NtQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength) {
  return QueryValue(keyHandle, valueName, keyValueInformationClass, keyValueInformation, length, resultLength,
                    UserMode);
}

NTSTATUS NtSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data,
                       ULONG dataSize) {
  return SetValue(keyHandle, valueName, type, data, dataSize, UserMode);
}

NTSTATUS NtDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName) {
  return DeleteValue(keyHandle, valueName, UserMode);
}

NTSTATUS NtEnumerateValueKey(HANDLE keyHandle, ULONG index,
                             KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                             ULONG length, PULONG resultLength) {
  return EnumerateValue(keyHandle, index, keyValueInformationClass, keyValueInformation, length, resultLength,
                        UserMode);
}

// Opens the registry key of a device, or of its driver, making it when missing. The driver key is
// found through the "Driver" value of the device's Enum key; a device without one is given a new
// numbered key under the media class. The handle is always a kernel handle.
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* deviceObject, ULONG devInstKeyType, ACCESS_MASK desiredAccess,
                                 PHANDLE deviceRegKey) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!deviceRegKey) return STATUS_INVALID_PARAMETER;
  *deviceRegKey = nullptr;
  // The pointer is checked to be a live object before its type is read, and its type before its
  // extension. A device attached to another is refused.
  if (!sim::ObIsObject(deviceObject) || sim::ObTypeOf(deviceObject) != *IoDeviceObjectType ||
      deviceObject->DeviceObjectExtension->AttachedTo)
    return STATUS_INVALID_DEVICE_REQUEST;
  if (devInstKeyType != PLUGPLAY_REGKEY_DEVICE && devInstKeyType != PLUGPLAY_REGKEY_DRIVER)
    return STATUS_INVALID_PARAMETER;
  const std::u16string hardwareKey = kEnumKey + sim::IoDeviceInstanceId(deviceObject);

  Registry& reg = Reg();
  std::shared_ptr<Key> key;
  {
    std::lock_guard<std::mutex> guard(reg.lock);
    if (!RootLocked(reg)) return STATUS_DEVICE_NOT_READY;
    bool created = false;
    if (devInstKeyType == PLUGPLAY_REGKEY_DEVICE) {
      key = CreatePathLocked(reg, hardwareKey + u"\\Device Parameters", &created);
    } else {
      std::shared_ptr<Key> hardware = CreatePathLocked(reg, hardwareKey, &created);
      std::u16string driver;
      if (const Value* value = hardware->FindValue(u"Driver"); value && value->type == REG_SZ) {
        driver.assign(reinterpret_cast<const char16_t*>(value->data.data()),
                      value->data.size() / sizeof(WCHAR));
        while (!driver.empty() && driver.back() == u'\0') driver.pop_back();
      }
      // No usable driver name yet, so the first free four-digit number is taken: with 0000 and
      // 0002 present, 0001. The lock is held from the search to the creation, so two devices
      // cannot get the same one.
      if (driver.empty()) {
        std::shared_ptr<Key> classKey = CreatePathLocked(reg, kMediaClassKey, &created);
        ULONG number = 0;
        while (classKey->FindSubkey(sim::FormatWideF(u"%04u", number))) ++number;
        driver = classKey->name + sim::FormatWideF(u"\\%04u", number);
        // The size + 1 takes in the terminator that c_str guarantees, and the reading side above
        // strips it again.
        std::vector<BYTE> data(
            reinterpret_cast<const BYTE*>(driver.c_str()),
            reinterpret_cast<const BYTE*>(driver.c_str()) + (driver.size() + 1) * sizeof(WCHAR));
        hardware->values.push_back(Value{u"Driver", REG_SZ, std::move(data)});
        created = true;
      }
      key = CreatePathLocked(
          reg, u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" + driver, &created);
    }
    // The Enum and Class paths both lie under "\Registry\Machine", so the hive of the final key
    // covers whatever was made on the way.
    if (created) PersistLocked(reg, key->hive);
  }
  return InsertKeyHandle(std::move(key), MapKeyAccess(desiredAccess), true, deviceRegKey);
}

namespace sim {

// Loads the tree ahead of the first open; it does nothing when the current machine's tree is
// already in memory.
void LoadRegistry() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  RootLocked(reg);
}

void SaveRegistry() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  // Saves only while the loaded machine is still the current one; otherwise reg.machine may no
  // longer point at a live object, so it is compared but not used.
  if (reg.machine && reg.machine == CurrentMachineDirectoryIfAny()) SaveRegistryLocked(reg);
}

void UnloadRegistry() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  // Saving comes first, because it needs the hives and the machine that are dropped below.
  if (reg.machine && reg.machine == CurrentMachineDirectoryIfAny()) SaveRegistryLocked(reg);
  // Open handles keep their keys in memory, so the keys are marked before the tree lets go of
  // them. The next open loads everything again from the files.
  if (reg.root) MarkDeleted(*reg.root);
  reg.root.reset();
  reg.hives[0].reset();
  reg.hives[1].reset();
  reg.machine = nullptr;
  reg.machineRoot.clear();
}

void InjectRegistryFailure(const RegistryFailure& failure) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  reg.failures.push_back(failure);
}

void ResetRegistryInjection() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.lock);
  reg.failures.clear();
}

}  // namespace sim
