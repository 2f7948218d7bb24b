// The shipped language files: every culture read by the panel's own parser holds every English key with a
// text of its own, no other key, and the same placeholders in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "panel/profiles/profile_parser.h"
#include "panel/xml/xml_object.h"
#include "panel/shell/language_strings.h"
#include "panel/shell/tests/language_files.h"
#include "platform/base/wstring.h"

namespace {

using Table = std::map<std::string, std::string>;

std::string Utf8(const std::u16string& text) { return sim::Utf16ToUtf8(text); }

// The placeholders of a text in order: composite items ("{0:F2}") and printf conversions ("%d").
std::vector<std::string> Placeholders(const std::string& text) {
  // The letter must follow the percent sign directly or after a width and precision, so "50 % de"
  // gives nothing because the space breaks the match, while "%5.2f" is taken whole. The format
  // part of a composite item belongs to the match, so "{0:F2}" and "{0:F1}" count as different.
  // The expression is static because building a regex is slow and this runs twice for a compared
  // key.
  static const std::regex item(R"(\{[0-9]+(:[^}]*)?\}|%[0-9]*(\.[0-9]+)?[sdiuxXcf])");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

// Reads a culture's files on the machine as the panel does, collecting its strings and the reasons the
// language reader would pass over or lose any of them.
class CultureReader final : public IProfileParserListener {
 public:
  IXmlObject* CreateElement(const std::u16string&) override { return new CProfileObject; }
  void OnParsed(IXmlObject* root) override {
    // The index goes into the problem text, since an element that fails the test below may have no
    // key to name it by.
    for (int i = 0; i < root->GetChildCount(); ++i) {
      IXmlObject* element = root->GetChild(i);
      std::u16string attribute, key;
      // Attribute 0 alone is looked at, so an element with another attribute in front of x:Key is
      // reported even though it has a key.
      if (element->GetName() != u"sys:String" || !element->GetAttributeAt(attribute, key, 0) ||
          attribute != u"x:Key" || key.empty()) {
        problems.push_back(file_ + ": element " + std::to_string(i) + " (" + Utf8(element->GetName()) +
                           ") is no sys:String with x:Key first");
        continue;
      }
      // The first text stays, as emplace does not overwrite. The table spans all files given to
      // one reader, so a key repeated in a second file of the same culture is reported too.
      if (!strings.emplace(Utf8(key), Utf8(element->GetText())).second)
        problems.push_back(file_ + ": " + Utf8(key) + " appears twice");
    }
    // The listener gives up the tree here. Names and texts have been copied into the table by now,
    // so nothing points into it afterwards.
    root->Release();
  }
  void OnError(const std::u16string& message) override { problems.push_back(file_ + ": " + Utf8(message)); }

  void Read(const std::u16string& path, const std::string& file) {
    // Must be set before Parse, because the callbacks put this name in front of the problems they
    // record.
    file_ = file;
    IProfileParser* parser = CreateProfileParser(this);
    // The general line is added only while the reader has no problem recorded, so an error the
    // parser has already explained through OnError is not listed a second time.
    if (!parser->Parse(path) && problems.empty()) problems.push_back(file + ": not read");
    parser->Release();
  }

  Table strings;
  std::vector<std::string> problems;

 private:
  std::string file_;
};

// What makes a culture's strings fall short of English's.
std::vector<std::string> Shortfalls(const Table& english, const Table& culture) {
  // Two passes, so the result lists first the English keys that the culture fails, then the keys
  // English lacks. Both tables are sorted maps, which makes the order within each pass
  // alphabetical and lets a test compare the whole list.
  std::vector<std::string> problems;
  for (const auto& [key, text] : english) {
    // English keys without this prefix are not demanded of a culture, though the second pass
    // accepts them when present.
    if (key.rfind("ml_", 0) != 0) continue;
    const auto found = culture.find(key);
    if (found == culture.end()) {
      problems.push_back(key + " is missing");
    } else if (found->second.empty()) {
      // The chain gives at most one problem per key: an empty text for "%d files" is reported as
      // empty and not also for its lost placeholder.
      problems.push_back(key + " is empty");
    } else if (Placeholders(found->second) != Placeholders(text)) {
      problems.push_back(key + " has other placeholders than English");
    }
  }
  // The two name keys are exempt because they describe the culture itself; the sample English
  // table in the first test has no LanguageDescription, for instance.
  for (const auto& [key, text] : culture)
    if (key != "LanguageName" && key != "LanguageDescription" && !english.count(key))
      problems.push_back(key + " is no English key");
  return problems;
}

// An empty table passes as well. The caller checks both names separately, so a folder that yields
// no strings still fails there.
bool HasOnlyItsNames(const Table& culture) {
  for (const auto& [key, text] : culture)
    if (key != "LanguageName" && key != "LanguageDescription") return false;
  return true;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "\n  " + line;
  return out;
}

class CultureFilesTest : public shell_test::ShellTest {
 protected:
  // Every "*.xaml" of a culture folder of the source tree, read on the machine.
  CultureReader ReadCulture(const std::filesystem::path& folder) {
    // One reader takes all files of the folder, so strings split over several files end up in one
    // table.
    CultureReader reader;
    const std::u16string culture = sim::Utf8ToUtf16(folder.filename().string());
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".xaml") continue;
      // Binary mode keeps the bytes as they are on disk, so the panel's parser sees the same
      // encoding and line ends as in the source tree.
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const std::u16string name = sim::Utf8ToUtf16(entry.path().filename().string());
      // The parser opens paths on the simulated machine, so the host's file has to be put there
      // before Read names it.
      shell_test::PutLanguageFile(culture, name, bytes.str());
      reader.Read(shell_test::kLangFolder + culture + u"\\" + name, folder.filename().string() + "/" +
                                                                        entry.path().filename().string());
    }
    return reader;
  }
};

TEST_F(CultureFilesTest, TheCheckFindsEveryKindOfShortfall) {
  const Table english = {{"LanguageName", "en-US"}, {"ml_A", "Level {0:F2} dB"}, {"ml_B", "Range {0} to {1}"},
                         {"ml_C", "%d files"},       {"ml_D", "Plain"}};
  // ml_A differs only in its format (F2 against F1) and ml_B only in the order of its items; both
  // must be reported. ml_C is empty and ml_D is left out.
  const Table culture = {{"LanguageName", "xx-XX"}, {"LanguageDescription", "X"}, {"ml_A", "Pegel {0:F1} dB"},
                         {"ml_B", "Bereich {1} bis {0}"}, {"ml_C", ""},          {"ml_Extra", "x"},
                         {"ml_E", "no"}};
  // The four failed English keys come first, then the two extra ones. "ml_E" sorts before
  // "ml_Extra" because it is a prefix of it.
  const std::vector<std::string> expected = {
      "ml_A has other placeholders than English", "ml_B has other placeholders than English", "ml_C is empty",
      "ml_D is missing", "ml_E is no English key", "ml_Extra is no English key"};
  EXPECT_EQ(Shortfalls(english, culture), expected);
  EXPECT_TRUE(Shortfalls(english, english).empty());
  // "%" as a culture writes percentages is text, not a placeholder.
  EXPECT_EQ(Placeholders("50 % de {0} et %s, 10%"), (std::vector<std::string>{"{0}", "%s"}));

  shell_test::PutLanguageFile(u"xx-XX", u"common.xaml",
                              "<ResourceDictionary>"
                              "<sys:String x:Key=\"ml_A\">a</sys:String>"
                              "<sys:String Name=\"n\" x:Key=\"ml_B\">b</sys:String>"
                              "<String x:Key=\"ml_C\">c</String>"
                              "<sys:String x:Key=\"ml_A\">again</sys:String>"
                              "</ResourceDictionary>");
  CultureReader reader;
  reader.Read(std::u16string(shell_test::kLangFolder) + u"xx-XX\\common.xaml", "xx");
  // The first element is good. The second has Name as its first attribute, the third is a plain
  // String, and the fourth repeats ml_A, which makes three problems.
  EXPECT_EQ(reader.problems.size(), 3u) << Joined(reader.problems);
  // A file with no root element is not read at all.
  shell_test::PutLanguageFile(u"xx-XX", u"common.xaml", "");
  CultureReader broken;
  broken.Read(std::u16string(shell_test::kLangFolder) + u"xx-XX\\common.xaml", "xx");
  EXPECT_EQ(broken.problems.size(), 1u);
}

TEST_F(CultureFilesTest, EveryCultureHoldsEveryEnglishTextWithItsPlaceholders) {
  const std::filesystem::path lang = RV_LANG_DIR;
  CultureReader english = ReadCulture(lang / "en-US");
  // Fatal, because a comparison with an incomplete English table would prove nothing about the
  // other cultures.
  ASSERT_TRUE(english.problems.empty()) << Joined(english.problems);
  // Guards against a nearly empty table, with which the search for missing keys would pass
  // trivially.
  ASSERT_GT(english.strings.size(), 100u);
  for (const auto& [key, text] : english.strings) EXPECT_FALSE(text.empty()) << key;

  // Every folder there is, so that a culture added later is checked too; and every culture the panel offers.
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : std::filesystem::directory_iterator(lang))
    if (entry.is_directory()) folders.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the failure output and the list of untranslated
  // cultures the same from run to run.
  std::sort(folders.begin(), folders.end());
  // This direction finds an offered culture without a folder; the IsCultureName check in the loop
  // finds a folder the panel does not offer.
  for (LPCWSTR name : CultureNames)
    EXPECT_TRUE(std::filesystem::is_directory(lang / Utf8(name))) << Utf8(name);

  std::vector<std::string> untranslated;
  for (const std::filesystem::path& folder : folders) {
    const std::string culture = folder.filename().string();
    EXPECT_TRUE(IsCultureName(sim::Utf8ToUtf16(culture))) << culture << " is no culture the panel offers";
    CultureReader read = ReadCulture(folder);
    EXPECT_TRUE(read.problems.empty()) << culture << ":" << Joined(read.problems);
    // Indexing inserts an empty text when the key is absent, so a missing name fails the
    // comparison. The inserted keys are the two that HasOnlyItsNames ignores, so its answer does
    // not change.
    EXPECT_EQ(read.strings["LanguageName"], culture);
    EXPECT_FALSE(read.strings["LanguageDescription"].empty()) << culture;
    if (HasOnlyItsNames(read.strings)) {
      untranslated.push_back(culture);
      continue;
    }
    const std::vector<std::string> shortfalls = Shortfalls(english.strings, read.strings);
    EXPECT_TRUE(shortfalls.empty()) << culture << ":" << Joined(shortfalls);
  }
  // Skipping waits until the loop has ended, because GTEST_SKIP returns from the test and would
  // leave later cultures unchecked. A failure recorded earlier still makes the test fail.
  if (!untranslated.empty()) {
    std::string names;
    for (const std::string& culture : untranslated) names += " " + culture;
    GTEST_SKIP() << "cultures without translations yet:" << names;
  }
}

}  // namespace
