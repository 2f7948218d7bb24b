/*
 * Turns NAME=VALUE arguments into registry values of the machine's user and prints what the key
 * then holds. All arguments are parsed before the machine is opened, so a malformed one changes
 * nothing. The writing and reading back run inside a user process created for it, because
 * HKEY_CURRENT_USER depends on the process that asks. The listing is collected in a string and
 * printed only after the machine has been closed successfully. A write that fails stops the rest
 * but does not undo the values before it.
 */
#include "tools/cli/hook_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/base/wstring.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/format_message.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/kernel/machine_run.h"
#include "tools/cli/refusal.h"

namespace rvpc {
namespace {

constexpr char16_t kHookKey[] = u"Software\\Ravone\\Hook";
constexpr size_t kLongestText = 255;  // what the hook reads of a text value

struct HookValue {
  const char* name;
  bool text;  // else a DWORD
};
// The table's order is the order of the listing. Names are matched without regard to case but
// written to the registry in the spelling given here.
constexpr HookValue kHookValues[] = {
    {"EnableEX", false},  {"OverwritePolicy", false}, {"DisableEAX50Support", false}, {"FakeEAX40Support", false},
    {"FakeEAX30Support", false}, {"LogToFile", false}, {"LogFilePrefix", true}, {"LogAPITable", true}};

// `value` points into the constant table, so copies stay valid. `text` is filled for both kinds;
// `number` counts only for a DWORD.
struct Assignment {
  const HookValue* value;
  std::u16string text;
  DWORD number = 0;
};

int SettingsMalformed(const std::string& message) { return Malformed("hook-settings: " + message); }
int SettingsFailure(const std::string& message) { return Fail("hook-settings: " + message); }

std::optional<DWORD> ParseDword(const std::string& text) {
  // A sign is refused here because strtoull takes "-1" and wraps it to a huge number.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // Base 0 reads decimal, hexadecimal after 0x and octal after a leading 0: "0x10" is 16 and "010"
  // is 8. Trailing characters and 4294967296 or more are refused below.
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || value > 0xffffffffull) return std::nullopt;
  return DWORD(value);
}

// Null with the exit status in *status for an assignment the key does not take.
std::optional<Assignment> Parse(const std::string& assignment, int* status) {
  // Only the first equals sign splits, so a value may contain others. Without one, substr takes
  // the whole argument as the name.
  const size_t equals = assignment.find('=');
  const std::string name = assignment.substr(0, equals);
  std::string names;
  for (const HookValue& value : kHookValues) {
    // The list is complete only when no name matched, which is the one case whose message prints
    // it.
    names += std::string(names.empty() ? "" : ", ") + value.name;
    if (!sim::EqualWideNoCase(sim::Utf8ToUtf16(name), sim::Utf8ToUtf16(value.name))) continue;
    if (equals == std::string::npos) break;
    const std::string text = assignment.substr(equals + 1);
    Assignment parsed{&value, sim::Utf8ToUtf16(text)};
    // The limit counts UTF-16 units after conversion, not the bytes of the argument.
    if (value.text && parsed.text.size() > kLongestText) {
      *status = SettingsMalformed(std::string(value.name) + " takes at most 255 characters");
      return std::nullopt;
    }
    if (!value.text) {
      const std::optional<DWORD> number = ParseDword(text);
      if (!number) {
        *status = SettingsMalformed(std::string(value.name) + " takes a number from 0 to 4294967295, not '" + text + "'");
        return std::nullopt;
      }
      parsed.number = *number;
    }
    return parsed;
  }
  *status = equals == std::string::npos ? SettingsMalformed("'" + assignment + "' is no NAME=VALUE")
                                        : SettingsMalformed("unknown setting '" + name + "' (one of " + names + ")");
  return std::nullopt;
}

// In the user's process: writes the assignments and lists the key into *listing.
int WriteAndList(const std::vector<Assignment>& assignments, std::string* listing) {
  // The key is created when it is absent, so even a bare listing leaves an empty key behind.
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kHookKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return SettingsFailure("cannot open HKEY_CURRENT_USER\\Software\\Ravone\\Hook");
  std::unique_ptr<HKEY__, decltype(&RegCloseKey)> closer(key, &RegCloseKey);
  for (const Assignment& assignment : assignments) {
    const std::u16string name = sim::Utf8ToUtf16(assignment.value->name);
    // A REG_SZ is stored with its terminator and its size is in bytes: "abc" takes (3 + 1) * 2 =
    // 8.
    const LSTATUS written =
        assignment.value->text
            ? RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(assignment.text.c_str()),
                             DWORD((assignment.text.size() + 1) * sizeof(char16_t)))
            : RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&assignment.number),
                             sizeof(DWORD));
    if (written != ERROR_SUCCESS) return SettingsFailure(std::string("cannot write ") + assignment.value->name);
    // The folder is made after the value is written, and one that already exists is fine. An empty
    // prefix names no folder. SHCreateDirectoryExW returns its error code directly, so the message
    // uses `made`.
    if (name == u"LogFilePrefix" && !assignment.text.empty()) {
      const int made = SHCreateDirectoryExW(nullptr, assignment.text.c_str(), nullptr);
      if (made != ERROR_SUCCESS && made != int(ERROR_ALREADY_EXISTS))
        return SettingsFailure("cannot create the folder " + sim::Utf16ToUtf8(assignment.text) + ": " +
                               sim::SystemErrorText(DWORD(made)));
    }
  }
  for (const HookValue& value : kHookValues) {
    const std::u16string name = sim::Utf8ToUtf16(value.name);
    // Room for 255 units and the terminator, 512 bytes, which holds the longest text Parse
    // accepts.
    BYTE data[(kLongestText + 1) * sizeof(char16_t)] = {};
    DWORD type = 0, size = sizeof data;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS) continue;
    std::string shown;
    if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD number = 0;
      std::memcpy(&number, data, sizeof number);
      shown = std::to_string(number);
    } else if (type == REG_SZ) {
      // The stored size includes the terminator; going through c_str() ends the text at the first
      // null, so none reaches the output.
      shown = sim::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(data), size / sizeof(char16_t)).c_str());
    } else {
      shown = "(type " + std::to_string(type) + ")";
    }
    *listing += std::string(value.name) + "=" + shown + "\n";
  }
  return 0;
}

}  // namespace

int HookSettingsCommand(const std::string& machinePath, const std::vector<std::string>& arguments) {
  std::vector<Assignment> assignments;
  for (const std::string& argument : arguments) {
    int status = 0;
    std::optional<Assignment> parsed = Parse(argument, &status);
    if (!parsed) return status;
    assignments.push_back(*parsed);
  }
  std::string error;
  std::unique_ptr<sim::MachineDirectory> machine = sim::OpenMachineForRun("rvpc", machinePath, &error);
  if (!machine) return Fail(error);
  int result = 1;
  std::string listing;
  PEPROCESS shell = sim::CreateUserProcess("explorer");
  {
    // The scope has to end before the process does, hence the inner block.
    sim::ProcessScope scope(shell);
    result = WriteAndList(assignments, &listing);
  }
  // The machine is closed even when WriteAndList failed, so values written before the failure are
  // saved as well. The listing is then empty, and `result` carries the failure.
  sim::EndUserProcess(shell);
  // The values are listed as set only once the hive that keeps them is saved.
  if (!sim::CloseMachineAfterRun("rvpc", *machine, &error)) return Fail(error);
  std::fputs(listing.c_str(), stdout);
  return result;
}

}  // namespace rvpc
