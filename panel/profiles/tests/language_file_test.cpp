// Language files as the panel, skinview and langcheck read them: which elements are strings, and how a
// folder's files add up.
#include "panel/profiles/language_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "panel/profiles/tests/profile_files.h"

namespace {

class LanguageFileTest : public profiles_testing::ProfileFilesTest {
 protected:
  // Creates the folders on the way and writes the bytes unchanged. The stream is a temporary, so
  // the file is closed before the test reads it.
  void Put(const std::u16string& drivePath, const std::string& text) {
    std::filesystem::create_directories(Host(drivePath).parent_path());
    std::ofstream(Host(drivePath), std::ios::binary) << text;
  }
};

TEST_F(LanguageFileTest, StringsAreKeyedByTheirFirstAttributeAndNeedAText) {
  // Six elements, of which two count. The others fail in turn on a first attribute that is not
  // x:Key, an empty text, an empty key and a different element name.
  Put(u"C:\\lang\\en-US\\common.xaml",
      "<R><sys:String x:Key=\"ml_A\">A &amp; B</sys:String><sys:String Other=\"1\" x:Key=\"ml_Second\">S</sys:String>"
      "<sys:String x:Key=\"ml_Empty\"></sys:String><sys:String x:Key=\"\">none</sys:String>"
      "<Other x:Key=\"ml_Other\">O</Other><sys:String x:Key=\"ml_B\">B</sys:String></R>");
  std::vector<LanguageString> strings;
  ASSERT_TRUE(ReadLanguageFile(u"C:\\lang\\en-US\\common.xaml", &strings));
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[0].key, u"ml_A");
  EXPECT_EQ(strings[0].text, u"A & B");
  EXPECT_EQ(strings[1].key, u"ml_B");

  std::u16string error;
  EXPECT_FALSE(ReadLanguageFile(u"C:\\lang\\en-US\\missing.xaml", &strings, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(LanguageFileTest, AFoldersFilesAreTakenInNameOrderAndALaterTextWins) {
  // Written before a.xaml, so that "from b" can win by name order but not by order of creation.
  Put(u"C:\\lang\\fr-FR\\b.xaml", "<R><sys:String x:Key=\"ml_Both\">from b</sys:String></R>");
  Put(u"C:\\lang\\fr-FR\\a.xaml",
      "<R><sys:String x:Key=\"ml_Both\">from a</sys:String><sys:String x:Key=\"ml_A\">a</sys:String></R>");
  // The missing end tags make this file unreadable; it must add nothing and must not spoil the
  // other files' strings.
  Put(u"C:\\lang\\fr-FR\\cut.xaml", "<R><sys:String x:Key=\"ml_Cut\">cut");
  // Well formed, so its absence from the result comes from the file's extension.
  Put(u"C:\\lang\\fr-FR\\notes.txt", "<R><sys:String x:Key=\"ml_Txt\">t</sys:String></R>");
  const auto texts = ReadLanguageFolder(u"C:\\lang\\fr-FR\\");
  EXPECT_EQ(texts, (std::map<std::u16string, std::u16string>{{u"ml_A", u"a"}, {u"ml_Both", u"from b"}}));
  EXPECT_TRUE(ReadLanguageFolder(u"C:\\lang\\none\\").empty());
}

}  // namespace
