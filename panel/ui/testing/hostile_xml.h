// Test helper: what a careless editor or a hostile user makes of an XML file, beyond the small edits of
// each fuzz test (flipped bytes and the like): cuts, duplicated runs, huge attributes, deep nesting,
// invalid UTF-8, a UTF-16 re-encoding, byte-order marks and NUL bytes. One edit per call, chosen by the
// seeded generator.
#pragma once

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

namespace panel_testing {

inline std::string HostileEdit(std::string text, std::mt19937& random) {
  auto below = [&random](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
  const size_t at = below(text.size() + 1);
  switch (random() % 8) {
    case 0:
      // Cut at a random place, often inside what the other edits made.
      text.resize(at);
      break;
    case 1: {
      const size_t length = std::min(below(256) + 1, text.size() - at);
      const std::string run = text.substr(at, length);
      for (size_t copies = 1 + below(8); copies > 0; --copies) text.insert(at, run);
      break;
    }
    case 2: {
      // An attribute of up to 256 KiB inside the first start tag, quoted or left open.
      const size_t tag = text.find('<', 0);
      const size_t name = tag == std::string::npos ? 0 : tag + 1 + below(8);
      const std::string value(1024 + below(256 * 1024), "xa&;<"[random() % 5]);
      text.insert(std::min(name, text.size()), " Huge=\"" + value + (random() % 2 ? "\" " : ""));
      break;
    }
    case 3: {
      // Nesting around the document: below, at and far beyond the depth the builders take.
      static const size_t kDepths[] = {255, 256, 257, 1000, 30000};
      const size_t depth = kDepths[below(std::size(kDepths))];
      std::string open, close;
      for (size_t i = 0; i < depth; ++i) open += "<Canvas>";
      if (random() % 2)
        for (size_t i = 0; i < depth; ++i) close += "</Canvas>";
      text = open + text + close;
      break;
    }
    case 4: {
      static const char* const kInvalid[] = {"\xC3", "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                             "\xE2\x82", "\xF0\x9D\x84"};
      text.insert(at, kInvalid[below(std::size(kInvalid))]);
      break;
    }
    case 5: {
      // Each byte as a UTF-16 unit, little- or big-endian, with or without its byte-order mark.
      const bool little = random() % 2;
      std::string wide = random() % 2 ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
      for (char c : text) {
        wide += little ? c : '\0';
        wide += little ? '\0' : c;
      }
      text = wide;
      break;
    }
    case 6:
      text.insert(random() % 2 ? 0 : at, "\xEF\xBB\xBF");
      break;
    default:
      text.insert(at, std::string(1 + below(4), '\0'));
      break;
  }
  return text;
}

}  // namespace panel_testing
