/*
 * Scans a file's raw bytes for constructs the XML reader does not take. ReaderHints runs three
 * independent checks, for the encoding, for "<!" constructs and for cut names, and each adds at
 * most one line, so up to three hints come back in that order. Working on bytes lets it examine a
 * file the reader has refused.
 */
#include "tools/skinview/skinview_hints.h"

#include <cstring>

namespace skinview {
namespace {

// ASCII only: bytes of other scripts are taken as name characters, as the reader takes letters of any script.
bool IsNameByte(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == ':' || c == '.';
}

// The bytes that end a name in the normal way, so CutName does not report them.
bool EndsName(unsigned char c) { return (c >= 1 && c <= 32) || c == '=' || c == '/' || c == '>' || c == 0; }

// Counts from 1 and looks only at the bytes before `at`, so a newline at `at` itself still belongs
// to the line it ends.
int LineAt(const std::string& bytes, size_t at) {
  int line = 1;
  for (size_t i = 0; i < at; ++i) line += bytes[i] == '\n';
  return line;
}

// The first character inside a start tag that cuts a name short (such as the '-' of "data-x").
std::string CutName(const std::string& bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    // Comments, declarations, processing instructions and end tags are passed over; only start
    // tags are searched.
    if (bytes[i] != '<' || bytes[i + 1] == '!' || bytes[i + 1] == '?' || bytes[i + 1] == '/') continue;
    for (size_t p = i + 1; p < bytes.size() && bytes[p] != '>' && bytes[p] != '<'; ++p) {
      // Jumps over a quoted value, where a '-' is ordinary text. A quote that does not close ends
      // the search without a hint.
      if (bytes[p] == '"') {
        const size_t close = bytes.find('"', p + 1);
        if (close == std::string::npos) return {};
        p = close;
        continue;
      }
      const auto c = static_cast<unsigned char>(bytes[p]);
      if (p + 1 < bytes.size() && IsNameByte(c)) {
        const auto next = static_cast<unsigned char>(bytes[p + 1]);
        // In "data-x" the second 'a' is a name byte and the '-' after it neither continues nor
        // ends a name, so the '-' is reported.
        if (!IsNameByte(next) && !EndsName(next) && next != '"')
          return "line " + std::to_string(LineAt(bytes, p + 1)) + ": a name is cut at \"" +
                 std::string(1, static_cast<char>(next)) +
                 "\": names take letters, digits, \"_\", \":\" and \".\" only";
      }
    }
  }
  return {};
}

// Where the bytes stop being UTF-8 (a stray byte, a cut or overlong sequence, a surrogate, past U+10FFFF);
// npos when they are UTF-8 throughout.
size_t FirstInvalidUtf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t length;
    unsigned long code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else {
      return i;
    }
    // The file ends inside the sequence.
    if (i + length > bytes.size()) return i;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      code = code << 6 | (next & 0x3F);
    }
    // Indexed by sequence length: the smallest code that needs that many bytes. E0 80 80 decodes
    // to 0, below 0x800, and is refused as overlong.
    const unsigned long lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return std::string::npos;
}

}  // namespace

std::vector<std::string> ReaderHints(const std::string& bytes) {
  std::vector<std::string> hints;
  // Tested first, because UTF-16 text usually holds NUL bytes as well and would get the less
  // telling hint.
  const bool utf16Mark = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                               (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  if (utf16Mark) {
    hints.push_back("the file starts with a UTF-16 byte-order mark: the reader takes UTF-8 only");
  } else if (bytes.find('\0') != std::string::npos) {
    hints.push_back("line " + std::to_string(LineAt(bytes, bytes.find('\0'))) +
                    ": the file holds NUL bytes: the reader takes UTF-8 only");
  } else if (const size_t invalid = FirstInvalidUtf8(bytes); invalid != std::string::npos) {
    hints.push_back("line " + std::to_string(LineAt(bytes, invalid)) + ": byte " + std::to_string(invalid) +
                    " is not UTF-8: the reader shows such bytes as U+FFFD");
  }
  for (size_t at = bytes.find("<!"); at != std::string::npos; at = bytes.find("<!", at + 2)) {
    if (bytes.compare(at, 4, "<!--") == 0) continue;
    // Quotes at most nine bytes, just enough for "<!DOCTYPE" or "<![CDATA[".
    size_t end = at + 2;
    while (end < bytes.size() && end < at + 9 && bytes[end] > ' ' && bytes[end] != '>') ++end;
    hints.push_back("line " + std::to_string(LineAt(bytes, at)) + ": \"" + bytes.substr(at, end - at) +
                    "\" is no comment: the reader skips it up to the next \"->\"");
    break;
  }
  if (std::string cut = CutName(bytes); !cut.empty()) hints.push_back(cut);
  return hints;
}

}  // namespace skinview
