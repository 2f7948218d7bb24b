/*
 * Converts GUIDs to and from their text form, with one template body per direction serving both
 * 8-bit and UTF-16 text. Parsing checks the length and the dashes first, so that the reads at
 * fixed offsets stay inside the view. It collects the fields in a local GUID and copies that out
 * only after every field proved to be hex. Formatting writes the same layout back, in upper case
 * and with braces.
 */
#include "platform/base/guid.h"

namespace sim {
namespace {

template <typename Char>
int HexValue(Char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits starting at `pos`.
template <typename Char>
bool ReadHex(std::basic_string_view<Char> text, size_t pos, int digits, unsigned long long* value) {
  // Each digit moves the earlier ones up four bits, so "CC10" gives 0xCC10. Sixteen digits are the
  // most this result can hold; the callers ask for eight at most.
  unsigned long long result = 0;
  for (int i = 0; i < digits; ++i) {
    int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    result = (result << 4) | static_cast<unsigned>(v);
  }
  *value = result;
  return true;
}

template <typename Char>
bool ParseGuidText(std::basic_string_view<Char> text, GUID* guid) {
  // Two more characters than the bare form means braces. Once they are stripped, both forms go
  // through the same checks.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;

  GUID parsed{};
  unsigned long long value = 0;
  if (!ReadHex(text, 0, 8, &value)) return false;
  parsed.Data1 = static_cast<ULONG>(value);
  if (!ReadHex(text, 9, 4, &value)) return false;
  parsed.Data2 = static_cast<USHORT>(value);
  if (!ReadHex(text, 14, 4, &value)) return false;
  parsed.Data3 = static_cast<USHORT>(value);
  // Data4 is "XXXX-XXXXXXXXXXXX": two bytes, the dash, six bytes.
  static constexpr size_t kData4Offsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kData4Offsets[i], 2, &value)) return false;
    parsed.Data4[i] = static_cast<UCHAR>(value);
  }
  *guid = parsed;
  return true;
}

template <typename Char>
std::basic_string<Char> FormatGuidText(const GUID& guid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::basic_string<Char> text;
  text.reserve(38);
  // Works from the top digit down and so keeps leading zeros: 0x10 with four digits starts at
  // shift 12 and gives "0010".
  auto put = [&](unsigned long long value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      text.push_back(kDigits[(value >> shift) & 0xF]);
    }
  };
  text.push_back('{');
  put(guid.Data1, 8);
  text.push_back('-');
  put(guid.Data2, 4);
  text.push_back('-');
  put(guid.Data3, 4);
  text.push_back('-');
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  text.push_back('-');
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  text.push_back('}');
  return text;
}

}  // namespace

bool ParseGuid(std::string_view text, GUID* guid) { return ParseGuidText(text, guid); }
bool ParseGuid(std::u16string_view text, GUID* guid) { return ParseGuidText(text, guid); }

std::string FormatGuid(const GUID& guid) { return FormatGuidText<char>(guid); }
std::u16string FormatGuidWide(const GUID& guid) { return FormatGuidText<char16_t>(guid); }

}  // namespace sim
