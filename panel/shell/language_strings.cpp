// The language table of the application object: loading a culture's files, the lookups, and the
// translation of markup texts.
#include "panel/shell/language_strings.h"

#include <map>
#include <memory>

#include "panel/profiles/language_file.h"
#include "panel/profiles/profile_parser.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/panel_services.h"
#include "platform/gui/text/gdi_text.h"
#include "platform/win32/find.h"
#include "platform/win32/system_info.h"

namespace {

// Maps a primary language to a culture, so regional variants share a row: every English, French or
// Spanish locale gets the same texts.
struct LocaleCulture {
  WORD primaryLanguage;
  LPCWSTR culture;
};
// German deliberately stays English; Chinese is decided by its sublanguage.
constexpr LocaleCulture kLocaleCultures[] = {
    {0x06, u"da-DK"}, {0x07, u"en-US"}, {0x0A, u"es-ES"}, {0x0C, u"fr-FR"}, {0x10, u"it-IT"},
    {0x11, u"ja-JP"}, {0x12, u"ko-KR"}, {0x13, u"nl-NL"}, {0x16, u"pt-PT"}, {0x19, u"ru-RU"},
    {0x1D, u"sv-SE"}, {0x1E, u"th-TH"}, {0x1F, u"tr-TR"}, {0x21, u"id-ID"},
};
constexpr WORD kChinese = 0x04;

constexpr char16_t kLanguageNameKey[] = u"LanguageName";
constexpr char16_t kLanguageDescriptionKey[] = u"LanguageDescription";

}  // namespace

bool IsCultureName(std::u16string_view name) {
  for (LPCWSTR culture : CultureNames)
    if (name == culture) return true;
  return false;
}

std::u16string GetSystemCultureName() {
  const LANGID language = LANGIDFROMLCID(GetSystemDefaultLCID());
  const WORD primary = PRIMARYLANGID(language);
  if (primary == kChinese) {
    const WORD sub = SUBLANGID(language);
    // Sublanguage 1 is Taiwan and 2 is mainland China; any other Chinese locale, such as Hong Kong
    // with 3, gets English.
    return sub == 1 ? u"zh-TW" : sub == 2 ? u"zh-CN" : u"en-US";
  }
  for (const LocaleCulture& row : kLocaleCultures)
    if (row.primaryLanguage == primary) return row.culture;
  return u"en-US";
}

BOOL CSungladeApp::LoadLanguage(const std::u16string& culture) {
  // A load fills a table of its own, which replaces the one in use only when it holds something: a
  // culture without files leaves the texts that are showing.
  auto table = std::make_unique<std::map<std::u16string, std::u16string>>();
  // Parsing overwrites m_currentLanguageName as it goes, so the old name is kept for a load that
  // ends with nothing.
  const std::u16string previousName = m_currentLanguageName;
  if (IsCultureName(culture)) {
    const std::u16string folder = m_moduleFolder + u"lang\\" + culture + u"\\";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + u"*.xaml").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      // The parser reports back to this object through OnParsed, which reaches the new table by
      // this pointer. It must be reset before the table changes hands.
      m_pLoadingTable = table.get();
      if (IProfileParser* parser = CreateProfileParser(this)) {
        // Every culture's common file is read first, which puts the descriptions of all languages
        // in the table. The chosen culture's own files follow, so their texts win where keys
        // repeat.
        for (LPCWSTR name : CultureNames) parser->Parse(m_moduleFolder + u"lang\\" + name + u"\\common.xaml");
        do {
          if (found.cFileName[0] == u'.' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
          parser->Parse(folder + found.cFileName);
        } while (FindNextFileW(search, &found));
        parser->Release();
      }
      m_pLoadingTable = nullptr;
      FindClose(search);
    }
  }
  if (table->empty()) {
    m_currentLanguageName = previousName;
    if (!m_pLanguageTable) m_pLanguageTable = new std::map<std::u16string, std::u16string>;
    return FALSE;
  }
  delete m_pLanguageTable;
  m_pLanguageTable = table.release();
  // Han characters in this culture's own forms, and lines broken by its rules.
  const std::u16string languages = culture + u'\0';
  // The call expects a list of names closed by an extra null: the appended one ends the name and
  // the string's own terminator ends the list.
  SetProcessPreferredUILanguages(MUI_LANGUAGE_NAME, languages.c_str(), nullptr);
  return TRUE;
}

// A language's description is stored under the language's name, so within a file the name has to
// come before the description. Outside a load there is no table and nothing is stored, but the
// root is released all the same.
void CSungladeApp::OnLanguageFileParsed(IXmlObject* root) {
  std::map<std::u16string, std::u16string>* table = m_pLoadingTable;
  for (const LanguageString& string : table ? LanguageStringsOf(root) : std::vector<LanguageString>()) {
    if (string.key == kLanguageNameKey) {
      m_currentLanguageName = string.text;
      (*table)[kLanguageNameKey] = string.text;
    } else if (string.key == kLanguageDescriptionKey) {
      (*table)[m_currentLanguageName] = string.text;
    } else {
      (*table)[string.key] = string.text;
    }
  }
  root->Release();
}

std::u16string CSungladeApp::GetLanguageString(const std::u16string& key) const {
  if (!m_pLanguageTable) return std::u16string();
  const auto found = m_pLanguageTable->find(key);
  return found == m_pLanguageTable->end() ? std::u16string() : found->second;
}

void CSungladeApp::SetLanguageString(const std::u16string& key, const std::u16string& text) {
  if (!m_pLanguageTable) m_pLanguageTable = new std::map<std::u16string, std::u16string>;
  (*m_pLanguageTable)[key] = text;
}

// Reverse lookup by a linear scan. When several keys share a text, the first in the map's sorted
// order is returned.
std::u16string CSungladeApp::FindLanguageKey(const std::u16string& text) const {
  if (!m_pLanguageTable) return std::u16string();
  for (const auto& [key, value] : *m_pLanguageTable)
    if (value == text) return key;
  return std::u16string();
}

// Every element becomes the same object type, whatever its name.
IXmlObject* CSungladeApp::CreateElement(const std::u16string& name) { return new CProfileObject; }
void CSungladeApp::OnParsed(IXmlObject* root) { OnLanguageFileParsed(root); }
// A file that cannot be read is skipped.
void CSungladeApp::OnError(const std::u16string& message) {}

// Only texts that start with "ml_" are keys; others come back unchanged. A key without a
// translation, or with an empty one, is returned itself, so a gap shows up as the raw key.
std::u16string TranslateText(const std::u16string& text) {
  if (text.compare(0, 3, u"ml_") != 0) return text;
  CSungladeApp* app = GetSungladeApp();
  if (!app) return text;
  std::u16string translated = app->GetLanguageString(text);
  return translated.empty() ? text : translated;
}
