/*
 * Keeps file attributes in one table shared by the process, read from the machine's attributes
 * file on first use and again when the current machine changes. Lookups answer from the table and
 * fall back to a default for a file or folder. A change rewrites the whole attributes file, and an
 * attribute set equal to the default is stored as no entry at all. Renames and deletes must be
 * passed to MoveFileAttributes, or entries would stay under the old path. The table's lock is held
 * across each lookup or change, which the helpers ending in Locked rely on.
 */
#include "platform/win32/file_attributes.h"

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/kernel/file.h"
#include "platform/machine/atomic_file.h"
#include "platform/machine/machine_directory.h"

namespace {

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Entries by the path below the machine's root, as the host spells it.
struct AttributeTable {
  std::mutex lock;
  const sim::MachineDirectory* machine = nullptr;  // the machine the table was loaded from
  std::filesystem::path root;
  std::map<std::string, DWORD> entries;
};

// Never freed, so calls made while the process exits still find a valid lock.
AttributeTable& TheTable() {
  static AttributeTable* table = new AttributeTable();
  return *table;
}

// Caller holds the lock. Null when there is no machine.
sim::MachineDirectory* LoadedLocked(AttributeTable& table) {
  sim::MachineDirectory* machine = sim::CurrentMachineDirectoryIfAny();
  if (!machine) return nullptr;
  // The root is compared as well as the pointer, since a later machine object may sit at the same
  // address.
  if (table.machine == machine && table.root == machine->Root()) return machine;
  table.machine = machine;
  table.root = machine->Root();
  table.entries.clear();
  std::vector<std::byte> bytes;
  // When the read fails the table stays empty, so paths report their defaults.
  if (!sim::ReadWholeFile(machine->AttributesFile(), &bytes)) return machine;
  std::istringstream in(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::string line;
  while (std::getline(in, line)) {
    // A line holds hex attributes, a tab and the path: 22, tab, Users/a.txt means hidden plus
    // archive. Splitting at the first tab lets the path itself contain tabs.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    table.entries[line.substr(tab + 1)] = static_cast<DWORD>(std::stoul(line.substr(0, tab), nullptr, 16));
  }
  return machine;
}

bool PersistLocked(AttributeTable& table, sim::MachineDirectory* machine) {
  std::string text;
  for (const auto& [path, attributes] : table.entries) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x\t", attributes);
    text += hex + path + "\n";
  }
  return sim::WriteFileAtomic(machine->AttributesFile(), text);
}

// Keys are relative to the root with forward slashes, which the '/' tests in MoveFileAttributes
// depend on.
std::string KeyOf(const sim::MachineDirectory* machine, const std::filesystem::path& host) {
  return host.lexically_relative(machine->Root()).generic_string();
}

}  // namespace

namespace sim {

DWORD StoredFileAttributes(const std::filesystem::path& host) {
  std::error_code error;
  const bool folder = std::filesystem::is_directory(host, error);
  AttributeTable& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  MachineDirectory* machine = LoadedLocked(table);
  DWORD attributes = folder ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  if (machine) {
    auto it = table.entries.find(KeyOf(machine, host));
    if (it != table.entries.end()) attributes = it->second;
  }
  if (folder) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // FILE_ATTRIBUTE_NORMAL stands for an empty set, as for a file whose archive bit was cleared.
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool StoreFileAttributes(const std::filesystem::path& host, DWORD attributes) {
  std::error_code error;
  const bool folder = std::filesystem::is_directory(host, error);
  attributes &= kKeptAttributes;
  AttributeTable& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  MachineDirectory* machine = LoadedLocked(table);
  if (!machine) return false;
  const std::string key = KeyOf(machine, host);
  const DWORD usual = folder ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  auto it = table.entries.find(key);
  const DWORD before = it == table.entries.end() ? usual : it->second;
  if (before == attributes) return true;
  // Kept to restore the table if the write fails, so that memory and disk agree.
  std::map<std::string, DWORD> previous = table.entries;
  if (attributes == usual)
    table.entries.erase(key);
  else
    table.entries[key] = attributes;
  if (PersistLocked(table, machine)) return true;
  table.entries = std::move(previous);
  return false;
}

void MoveFileAttributes(const std::filesystem::path& from, const std::filesystem::path& to) {
  AttributeTable& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  MachineDirectory* machine = LoadedLocked(table);
  if (!machine) return;
  const std::string fromKey = KeyOf(machine, from);
  const std::string toKey = to.empty() ? std::string() : KeyOf(machine, to);
  std::map<std::string, DWORD> moved;
  bool changed = false;
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    const std::string& key = it->first;
    // The '/' after the prefix keeps siblings out: moving "a/b" takes "a/b/c" along but leaves
    // "a/bc".
    const bool inside = key == fromKey || (key.size() > fromKey.size() && key.starts_with(fromKey) &&
                                           key[fromKey.size()] == '/');
    // A replaced target loses its own entries.
    const bool replaced = !toKey.empty() && (key == toKey || (key.size() > toKey.size() &&
                                                               key.starts_with(toKey) && key[toKey.size()] == '/'));
    // Moved entries wait in a separate map, so the loop cannot meet them again under their new
    // keys.
    if (inside && !to.empty()) moved[toKey + key.substr(fromKey.size())] = it->second;
    if (inside || replaced) {
      it = table.entries.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (!changed) return;
  // merge keeps a key that is already there, so the replaced target's entries had to go first.
  table.entries.merge(moved);
  PersistLocked(table, machine);
}

}  // namespace sim
