/*
 * Reads string tables from language documents through the profile parser. For a file, a listener
 * on the stack receives the parsed tree, copies its strings out and releases the tree; the strings
 * move to the caller once Parse has reported success. The folder reader does this file by file and
 * merges the texts into one map.
 */
#include "panel/profiles/language_file.h"

#include <algorithm>

#include "panel/profiles/profile_parser.h"
#include "platform/win32/find.h"

namespace {

constexpr char16_t kStringElement[] = u"sys:String";
constexpr char16_t kKeyAttribute[] = u"x:Key";

class LanguageFileListener final : public IProfileParserListener {
 public:
  IXmlObject* CreateElement(const std::u16string&) override { return new CProfileObject; }
  void OnParsed(IXmlObject* root) override {
    strings = LanguageStringsOf(root);
    root->Release();
  }
  void OnError(const std::u16string& message) override { error = message; }

  std::vector<LanguageString> strings;
  std::u16string error;
};

}  // namespace

std::vector<LanguageString> LanguageStringsOf(IXmlObject* root) {
  std::vector<LanguageString> strings;
  for (int i = 0; root && i < root->GetChildCount(); ++i) {
    IXmlObject* element = root->GetChild(i);
    if (element->GetName() != kStringElement) continue;
    std::u16string attribute, key;
    // Only attribute 0 is looked at, so an element with another attribute before its x:Key is
    // skipped.
    if (!element->GetAttributeAt(attribute, key, 0) || attribute != kKeyAttribute || key.empty()) continue;
    std::u16string text = element->GetText();
    if (text.empty()) continue;
    strings.push_back({std::move(key), std::move(text)});
  }
  return strings;
}

bool ReadLanguageFile(const std::u16string& path, std::vector<LanguageString>* strings, std::u16string* error) {
  LanguageFileListener listener;
  CProfileParser parser(&listener);
  const bool read = parser.Parse(path) != 0;
  // On failure *strings keeps what the caller had in it.
  if (read) *strings = std::move(listener.strings);
  if (!read && error) *error = listener.error;
  return read;
}

std::map<std::u16string, std::u16string> ReadLanguageFolder(const std::u16string& folder) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + u"*.xaml").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // The search promises no order, and order decides which text wins: with key K in a.xaml and
  // b.xaml, b.xaml's text stays. The sort goes by character code, so B.xaml comes before a.xaml.
  std::sort(names.begin(), names.end());
  std::map<std::u16string, std::u16string> texts;
  for (const std::u16string& name : names) {
    std::vector<LanguageString> strings;
    if (!ReadLanguageFile(folder + name, &strings)) continue;
    for (LanguageString& string : strings) texts[string.key] = std::move(string.text);
  }
  return texts;
}
