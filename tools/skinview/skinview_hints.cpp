#include "tools/skinview/skinview_hints.h"

#include <cstring>

namespace skinview {
namespace {

// ASCII only: bytes of other scripts are taken as name characters, as the reader takes letters of any script.
bool IsNameByte(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == ':' || c == '.';
}

bool EndsName(unsigned char c) { return (c >= 1 && c <= 32) || c == '=' || c == '/' || c == '>' || c == 0; }

int LineAt(const std::string& bytes, size_t at) {
  int line = 1;
  for (size_t i = 0; i < at; ++i) line += bytes[i] == '\n';
  return line;
}

// The first character inside a start tag that cuts a name short (such as the '-' of "data-x").
std::string CutName(const std::string& bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '<' || bytes[i + 1] == '!' || bytes[i + 1] == '?' || bytes[i + 1] == '/') continue;
    for (size_t p = i + 1; p < bytes.size() && bytes[p] != '>' && bytes[p] != '<'; ++p) {
      if (bytes[p] == '"') {
        const size_t close = bytes.find('"', p + 1);
        if (close == std::string::npos) return {};
        p = close;
        continue;
      }
      const auto c = static_cast<unsigned char>(bytes[p]);
      if (p + 1 < bytes.size() && IsNameByte(c)) {
        const auto next = static_cast<unsigned char>(bytes[p + 1]);
        if (!IsNameByte(next) && !EndsName(next) && next != '"')
          return "line " + std::to_string(LineAt(bytes, p + 1)) + ": a name is cut at \"" +
                 std::string(1, static_cast<char>(next)) +
                 "\": names take letters, digits, \"_\", \":\" and \".\" only";
      }
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> ReaderHints(const std::string& bytes) {
  std::vector<std::string> hints;
  const bool utf16Mark = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                               (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  if (utf16Mark) {
    hints.push_back("the file starts with a UTF-16 byte-order mark: the reader takes UTF-8 only");
  } else if (bytes.find('\0') != std::string::npos) {
    hints.push_back("line " + std::to_string(LineAt(bytes, bytes.find('\0'))) +
                    ": the file holds NUL bytes: the reader takes UTF-8 only");
  }
  for (size_t at = bytes.find("<!"); at != std::string::npos; at = bytes.find("<!", at + 2)) {
    if (bytes.compare(at, 4, "<!--") == 0) continue;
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
