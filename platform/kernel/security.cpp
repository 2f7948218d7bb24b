/*
 * Turns a device's access string into an ordered list of allow and deny entries, and decides from
 * that list which rights a token's groups receive. Parsing is all or nothing: one malformed entry
 * discards the whole string. The list and the group set meet in the access check, which keeps no
 * state between calls. The one shared variable is the administrator callback, read whenever a user
 * process's groups are computed.
 */
#include "platform/kernel/security.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace sim {
namespace {

constexpr ACCESS_MASK kMaximumAllowed = 0x02000000;

std::atomic<AdministratorQuery> g_administratorQuery{nullptr};

// Tries the hexadecimal form first, then two-letter codes joined by OR, so "GRGW" gives
// GENERIC_READ | GENERIC_WRITE. A bare "0x" is too short for the first form and fails as an
// unknown code.
std::optional<ACCESS_MASK> ParseRights(std::u16string_view text) {
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    std::string digits;
    for (char16_t c : text.substr(2)) {
      if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return std::nullopt;
      digits.push_back(static_cast<char>(c));
    }
    // Eight hex digits fill the 32-bit mask; more could overflow it, and leading zeros count too.
    if (digits.size() > 8) return std::nullopt;
    return static_cast<ACCESS_MASK>(std::strtoul(digits.c_str(), nullptr, 16));
  }
  if (text.empty() || text.size() % 2) return std::nullopt;
  ACCESS_MASK rights = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    const std::u16string_view code = text.substr(i, 2);
    if (code == u"GA") rights |= GENERIC_ALL;
    else if (code == u"GR") rights |= GENERIC_READ;
    else if (code == u"GW") rights |= GENERIC_WRITE;
    else if (code == u"GX") rights |= GENERIC_EXECUTE;
    else return std::nullopt;
  }
  return rights;
}

std::optional<ULONG> ParseTrustee(std::u16string_view text) {
  struct Name {
    const char16_t* code;
    ULONG group;
  };
  for (const Name& name : {Name{u"SY", kGroupSystem}, Name{u"BA", kGroupAdministrators}, Name{u"BU", kGroupUsers},
                           Name{u"WD", kGroupEveryone}, Name{u"AU", kGroupAuthenticatedUsers},
                           Name{u"IU", kGroupInteractive}, Name{u"LS", kGroupLocalService},
                           Name{u"NS", kGroupNetworkService}, Name{u"RC", kGroupRestricted}})
    if (text == name.code) return name.group;
  return std::nullopt;
}

// "type;flags;rights;object;inherited object;trustee" with empty flags and object types.
std::optional<AccessEntry> ParseEntry(std::u16string_view text) {
  std::vector<std::u16string_view> fields;
  for (size_t start = 0;;) {
    const size_t end = text.find(u';', start);
    // Empty fields are kept, since positions carry the meaning: "A;;GA;;;SY" splits into exactly
    // six, with the rights at index 2 and the trustee at 5.
    fields.push_back(text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  if (fields.size() != 6 || !fields[1].empty() || !fields[3].empty() || !fields[4].empty()) return std::nullopt;
  if (fields[0] != u"A" && fields[0] != u"D") return std::nullopt;
  const std::optional<ACCESS_MASK> rights = ParseRights(fields[2]);
  const std::optional<ULONG> group = ParseTrustee(fields[5]);
  if (!rights || !group) return std::nullopt;
  return AccessEntry{fields[0] == u"A", *rights, *group};
}

}  // namespace

// "D:" or "D:P" alone yields an empty list, which is a valid result but grants nothing in
// CheckAccess.
std::optional<AccessList> ParseDeviceSddl(std::u16string_view text) {
  if (text.substr(0, 2) != u"D:") return std::nullopt;
  text.remove_prefix(2);
  if (!text.empty() && text[0] == u'P') text.remove_prefix(1);
  AccessList list;
  while (!text.empty()) {
    const size_t close = text.find(u')');
    if (text[0] != u'(' || close == std::u16string_view::npos) return std::nullopt;
    const std::optional<AccessEntry> entry = ParseEntry(text.substr(1, close - 1));
    if (!entry) return std::nullopt;
    list.push_back(*entry);
    text.remove_prefix(close + 1);
  }
  return list;
}

std::optional<ACCESS_MASK> CheckAccess(const AccessList& list, ULONG groups, ACCESS_MASK desired,
                                       ACCESS_MASK (*map)(ACCESS_MASK)) {
  const bool maximum = (desired & kMaximumAllowed) != 0;
  desired &= ~kMaximumAllowed;
  ACCESS_MASK granted = 0, denied = 0;
  for (const AccessEntry& entry : list) {
    if (!(entry.group & groups)) continue;
    // Order matters: if a deny of 0x2 precedes an allow of 0x3, the allow adds only 0x1. Mapping
    // comes first so that generic entries compare with the mapped request.
    const ACCESS_MASK rights = map(entry.rights) & ~(granted | denied);  // an earlier entry decided the rest
    (entry.allow ? granted : denied) |= rights;
  }
  // Granted and denied never overlap, so this one test catches both denied and unmentioned rights.
  // Rights named beside the maximum flag must pass it too.
  if ((desired & granted) != desired) return std::nullopt;
  const ACCESS_MASK result = maximum ? granted : desired;
  // A success therefore never carries an empty mask.
  if (result == 0) return std::nullopt;
  return result;
}

ULONG TokenGroups(PEPROCESS process) {
  if (!process || process == PsInitialSystemProcess)
    return kGroupSystem | kGroupAdministrators | kGroupEveryone | kGroupAuthenticatedUsers;
  ULONG groups = kGroupEveryone | kGroupUsers | kGroupAuthenticatedUsers | kGroupInteractive;
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces it.
  const AdministratorQuery query = g_administratorQuery.load();
  if (query && query(process)) groups |= kGroupAdministrators;
  return groups;
}

void SetAdministratorQuery(AdministratorQuery query) { g_administratorQuery.store(query); }

}  // namespace sim
