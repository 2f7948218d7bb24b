// The markup lint of the page tests: a page's elements against what its handler's tables expect, and its
// language keys against the loaded texts.
#include <map>
#include <string>
#include <vector>

#include "panel/handlers/tests/page_test_kit.h"
#include "panel/ui/markup/xml_reader.h"
#include "platform/base/wstring.h"

namespace page_kit {

namespace {

// Reads one markup file from the skin folder and returns the problems found as sentences; an empty
// list means that none was found. A single pass over the elements files the named ones by name and
// gathers the language keys. The expected elements are then looked up by name, and last the keys
// are checked for a text. LintPage only derives the file name and leaves the work to LintMarkup.
struct FoundElement {
  std::u16string kind;
  std::map<std::u16string, std::u16string> attributes;
};

std::string Narrow(const std::u16string& text) { return sim::Utf16ToUtf8(text); }

}  // namespace

std::vector<std::string> LintPage(const CSungladeApp& app, const std::u16string& window,
                                  const std::vector<ExpectedElement>& expected) {
  return LintMarkup(app, u"apo" + window + u".rvl", window, expected);
}

std::vector<std::string> LintMarkup(const CSungladeApp& app, const std::u16string& file, const std::u16string& window,
                                    const std::vector<ExpectedElement>& expected) {
  std::vector<std::string> problems;
  CXmlReader reader;
  if (!reader.LoadFile(app.m_skinFolder + file)) {
    // The only early return, since there is nothing to check without a parsed file. Later problems
    // are collected and the lint goes on.
    problems.push_back(Narrow(file) + ": does not parse: " + Narrow(reader.errorText));
    return problems;
  }
  std::multimap<std::u16string, FoundElement> byName;
  std::vector<std::u16string> keys;
  for (uint32_t record = 1; record < reader.count; ++record) {
    XmlElementCursor cursor;
    cursor.index = static_cast<int32_t>(record);
    cursor.reader = &reader;
    reader.GetAttributes(cursor);
    FoundElement element{reader.NameOf(record), {}};
    for (int i = 0; i < cursor.attributeCount; ++i) {
      const std::u16string name = reader.AttributeName(cursor, i), value = reader.AttributeValue(cursor, i);
      element.attributes[name] = value;
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      if (value.rfind(u"ml_", 0) == 0) keys.push_back(value);
    }
    const std::u16string content = reader.ContentOf(record);
    if (content.rfind(u"ml_", 0) == 0) keys.push_back(content);
    // A root without a Name reads as an empty one here and is reported like a wrong name.
    if (record == 1 && element.attributes[u"Name"] != window)
      problems.push_back(Narrow(file) + ": the root is named \"" + Narrow(element.attributes[u"Name"]) + "\"");
    // Unnamed elements cannot be looked up and stay out. The multimap keeps elements that share a
    // name, which lets the count below report duplicates.
    if (auto name = element.attributes.find(u"Name"); name != element.attributes.end())
      byName.emplace(name->second, element);
  }
  for (const ExpectedElement& want : expected) {
    const auto count = byName.count(want.name);
    if (count == 0) {
      problems.push_back(Narrow(file) + ": no element \"" + Narrow(want.name) + "\"");
      continue;
    }
    if (count > 1) problems.push_back(Narrow(file) + ": \"" + Narrow(want.name) + "\" is there " + std::to_string(count) + " times");
    const FoundElement& found = byName.find(want.name)->second;
    // An empty kind, group or tag in the expected entry means that this property is not checked.
    if (!want.kind.empty() && found.kind != want.kind)
      problems.push_back(Narrow(file) + ": \"" + Narrow(want.name) + "\" is a " + Narrow(found.kind) + ", not a " +
                         Narrow(want.kind));
    // A missing attribute reads as empty, so it fails against a wanted value and shows as "" in
    // the problem.
    auto attribute = [&](const char16_t* name) {
      auto a = found.attributes.find(name);
      return a == found.attributes.end() ? std::u16string() : a->second;
    };
    if (!want.group.empty() && attribute(u"GroupName") != want.group)
      problems.push_back(Narrow(file) + ": \"" + Narrow(want.name) + "\" is in group \"" + Narrow(attribute(u"GroupName")) +
                         "\", not \"" + Narrow(want.group) + "\"");
    if (!want.tag.empty() && attribute(u"Tag") != want.tag)
      problems.push_back(Narrow(file) + ": \"" + Narrow(want.name) + "\" has Tag \"" + Narrow(attribute(u"Tag")) +
                         "\", not \"" + Narrow(want.tag) + "\"");
  }
  for (const std::u16string& key : keys)
    if (app.GetLanguageString(key).empty()) problems.push_back(Narrow(file) + ": \"" + Narrow(key) + "\" has no text");
  return problems;
}

}  // namespace page_kit
