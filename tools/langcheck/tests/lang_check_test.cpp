// The English-text and one-name checks over an installed panel.
#include "tools/langcheck/lang_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "platform/base/wstring.h"

namespace {

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// check reads it.
void Write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Builds a small install on disk and runs the missing-key check over it, with one case for each
// reason to list or pass over a key.
TEST(LangCheck, ListsEachMarkupKeyWithoutAnEnglishTextOncePerFile) {
  const std::filesystem::path install =
      std::filesystem::temp_directory_path() / ("langcheck-" + std::to_string(::getpid()));
  // Clears what a stopped run with the same process id may have left, as stray files would add
  // keys to the result.
  std::filesystem::remove_all(install);
  Write(install / "lang" / "en-US" / "common.xaml",
        "<R><sys:String x:Key=\"ml_Known\">Known</sys:String><sys:String x:Key=\"ml_Empty\"></sys:String></R>");
  // A German text must not count: "ml_German" has to be listed although another culture has it.
  Write(install / "lang" / "de-DE" / "common.xaml", "<R><sys:String x:Key=\"ml_German\">Nur</sys:String></R>");
  // "ml_Missing" stands twice and is expected once. "mlX_NotAKey" lacks the "ml_" start, and
  // "ml_OnlyAName" stands in Name, which is not a translated attribute, so neither may be listed.
  Write(install / "Skin" / "Sunglade" / "Main.rvl",
        "<Window Title=\"ml_Known\"><Label Text=\"ml_Missing\"/><Label Text=\"ml_Missing\"/>"
        "<Label Text=\"mlX_NotAKey\"/><Label Text=\"ml_Empty\"/><Label Name=\"ml_OnlyAName\"/></Window>");
  // Lies in a subfolder to show that the search goes down the tree and that the reported path
  // keeps the folder.
  Write(install / "Skin" / "Sunglade" / "Pages" / "Page.rvl", "<Window ToolTip=\"ml_German\"/>");
  const auto missing = langcheck::FindMissingEnglishKeys(install);
  // Stops the test if the count differs, because the lines below index the list.
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_EQ(missing[0].markup, "Main.rvl");
  // "ml_Empty" comes first although the markup names "ml_Missing" earlier: keys are sorted within
  // a file.
  EXPECT_EQ(missing[0].key, "ml_Empty");
  EXPECT_EQ(missing[1].key, "ml_Missing");
  EXPECT_EQ(missing[2].markup, "Pages/Page.rvl");
  EXPECT_EQ(missing[2].key, "ml_German");
  std::filesystem::remove_all(install);
}

// Covers whole words, marked cuts, compound ends and uncased scripts, then pairs that share some
// letters or words but not the term.
TEST(LangCheck, AShorteningKeepsTheWordsOfItsTermInEveryScript) {
  struct Case {
    const char16_t* shorter;
    const char16_t* longer;
    bool shortens;
  };
  // Some refusals turn on one rule each. "Matrix-Surround-Decoder" splits at its hyphens, and none
  // of the three words can hold "matrixdecoder". In "management bass" the first word takes the
  // second word of the longer text, which leaves nothing for "bass". "Rauschfilter" shares just
  // "rausch" with its partner and carries no cut mark. The empty text is refused for having no
  // words.
  const Case cases[] = {
      {u"Bass management", u"Bass management", true},
      {u"Virt. speakers", u"Virtual speakers", true},
      {u"surround upmix", u"Stereo to Surround Upmix", true},
      {u"Вирт. колонки", u"Виртуальные колонки", true},
      {u"Lautstärke", u"Kopfhörerlautstärke", true},
      {u"Matrixdecoder", u"Matrix-Surround-Decoder", false},
      {u"ВИРТ. КОЛОНКИ", u"виртуальные колонки", true},
      {u"ヘッドホン用サラウンド", u"ヘッドホン用バーチャルサラウンド", true},
      {u"ตัวถอดรหัสเมทริกซ์", u"ตัวถอดรหัสเซอร์ราวด์แบบเมทริกซ์", true},
      {u"Flex bass", u"Bass management", false},
      {u"Noise cancel", u"Noise suppression", false},
      {u"SurroundMax", u"Surround max", false},
      {u"Surround max", u"SurroundMax", false},
      {u"Rauschfilter", u"Rauschunterdrückung", false},
      {u"Anti-bruit", u"Réduction du bruit", false},
      {u"ボイスチェンジ", u"ボイスモーフ", false},
      {u"ตัดเสียงรบกวน", u"ลดเสียงรบกวน", false},
      {u"management bass", u"Bass management", false},
      {u"", u"Bass management", false},
  };
  // EXPECT lets the loop run on after a failure, and the message names the pair, since the line
  // number is the same for all.
  for (const Case& c : cases)
    EXPECT_EQ(langcheck::IsShortening(c.shorter, c.longer), c.shortens)
        << sim::Utf16ToUtf8(c.shorter) << " / " << sim::Utf16ToUtf8(c.longer);
}

// The first four cases hold by whole words, by a shared stem or by an unbroken run of letters; the
// last three have a text with just a part of the term.
TEST(LangCheck, ATermStandsInATextWithItsEnding) {
  // The text's first word fits nothing and is skipped, then the three words of the term match in
  // order, case aside.
  EXPECT_TRUE(langcheck::UsesTerm(u"Centre / caisson de basses", u"Caisson de basses"));
  // Passes by the stem: "centre" without its last two letters is "cent", which starts "centrale".
  EXPECT_TRUE(langcheck::UsesTerm(u"Enceinte centrale", u"Centre"));
  EXPECT_TRUE(langcheck::UsesTerm(u"Поменять местами центр и сабвуфер", u"Сабвуфер"));
  EXPECT_TRUE(langcheck::UsesTerm(u"センター / サブウーファー", u"サブウーファー"));
  EXPECT_FALSE(langcheck::UsesTerm(u"中央/ウーファ", u"サブウーファー"));
  EXPECT_FALSE(langcheck::UsesTerm(u"กลาง/วูฟเฟอร์", u"ซับวูฟเฟอร์"));
  // "woofer" is a part of "subwoofer", but the text has to contain the term and not the reverse.
  EXPECT_FALSE(langcheck::UsesTerm(u"Center, woofer", u"Subwoofer"));
}

// Runs the whole name check over three cultures and two pages. English and German agree
// throughout, so every expected line is Japanese.
TEST(LangCheck, ListsEachPageSectionAndThingNamedInAnotherTermPerCulture) {
  const std::filesystem::path install =
      std::filesystem::temp_directory_path() / ("langcheck-names-" + std::to_string(::getpid()));
  std::filesystem::remove_all(install);
  // The texts go into the markup without escaping, so they must not contain characters such as "<"
  // or "&".
  const auto strings = [](std::initializer_list<std::pair<const char*, const char*>> texts) {
    std::string xaml = "<R>";
    for (const auto& [key, text] : texts)
      xaml += std::string("<sys:String x:Key=\"") + key + "\">" + text + "</sys:String>";
    return xaml + "</R>";
  };
  Write(install / "lang" / "en-US" / "common.xaml",
        strings({{"ml_Jack_FlexBass", "Bass management"}, {"ml_Logo_Bass", "Bass"}, {"ml_Fx_Title", "Effects"},
                 {"ml_Jack_Fx", "Effects"}, {"ml_Fx_Voice", "Voice morph"}, {"ml_Logo_Voice", "Voice morph"},
                 {"ml_Status_FB", "Bass management"}, {"ml_Setting_ImgWoofer", "Subwoofer"},
                 {"ml_Vol_Woofer", "Subwoofer"}, {"ml_FlexBass_Switch", "Bass management"}}));
  // German has every text in one term; Japanese calls the badges and the indicator otherwise and keeps an
  // English text, which is then its text.
  Write(install / "lang" / "de-DE" / "common.xaml",
        strings({{"ml_Jack_FlexBass", "Bassmanagement"}, {"ml_Logo_Bass", "Bassm."}, {"ml_Fx_Title", "Effekte"},
                 {"ml_Jack_Fx", "Effekte"}, {"ml_Fx_Voice", "Stimme"}, {"ml_Logo_Voice", "Stimme"},
                 {"ml_Status_FB", "Bassmanagement"}, {"ml_Setting_ImgWoofer", "Subwoofer"},
                 {"ml_Vol_Woofer", "Subwoofer"}, {"ml_FlexBass_Switch", "Bassmanagement"}}));
  // "ml_FlexBass_Switch" is left out here, so the English "Bass management" is compared with the
  // Japanese menu item and reported.
  Write(install / "lang" / "ja-JP" / "common.xaml",
        strings({{"ml_Jack_FlexBass", "低音管理"}, {"ml_Logo_Bass", "フレックスベース"}, {"ml_Fx_Title", "エフェクト"},
                 {"ml_Jack_Fx", "エフェクト"}, {"ml_Fx_Voice", "ボイスモーフ"}, {"ml_Logo_Voice", "ボイスチェンジ"},
                 {"ml_Status_FB", "低音管理"}, {"ml_Setting_ImgWoofer", "サブウーファー"},
                 {"ml_Vol_Woofer", "ウーファ"}}));
  // The file name has to start with "Menu" to be read as a menu, and each item's Name has to equal
  // the Name of a page's root canvas below.
  Write(install / "Skin" / "Sunglade" / "MenuSpeakers.rvl",
        "<SkinMenu Name=\"MenuSpeakers\"><SkinMenuItem Name=\"SpeakerFlexBass\" Content=\"ml_Jack_FlexBass\"/>"
        "<SkinMenuItem Name=\"SpeakerFx\" Content=\"ml_Jack_Fx\"/></SkinMenu>");
  // The commented image stands before the root canvas. If it were read, it would become the first
  // element and the page would not be found by its Name. The switch lies in "MainContent", which
  // is not a section, so the badge is compared with the page's menu item.
  Write(install / "Skin" / "Sunglade" / "apoSpeakerFlexBass.rvl",
        "<!-- <Image Text=\"ml_Logo_Commented\"/> -->\n"
        "<Canvas Name=\"SpeakerFlexBass\"><Image Name=\"Logo\" Text=\"ml_Logo_Bass\"/>"
        "<Canvas Name=\"MainContent\"><CheckBox Name=\"BtnEnableFB\" Left=\"16\" Top=\"8\" Width=\"60\"/>"
        "<TextBlock Left=\"84\" Top=\"10\" Text=\"ml_FlexBass_Switch\"/></Canvas></Canvas>");
  // The voice section's badge goes with its switch, not with the page; the box's label is no badge.
  Write(install / "Skin" / "Sunglade" / "apoSpeakerFx.rvl",
        "<Canvas Name=\"SpeakerFx\"><TextBlock Text=\"ml_Fx_Title\"/>"
        "<CheckBox Name=\"BtnOption\" Left=\"16\" Top=\"200\" Width=\"24\"/>"
        "<Image Left=\"44\" Top=\"200\" Text=\"ml_Logo_Voice\"/>"
        "<Canvas Name=\"CanvasVoice\"><CheckBox Name=\"BtnEnableVoice\" Left=\"8\" Top=\"8\" Width=\"60\"/>"
        "<TextBlock Left=\"76\" Top=\"10\" Text=\"ml_Fx_Voice\"/>"
        "<Canvas Name=\"Art\"><Image Text=\"ml_Logo_Voice\"/></Canvas></Canvas></Canvas>");
  const auto mismatches = langcheck::FindNameMismatches(install);
  std::vector<std::string> lines;
  // Leaves the texts out so that the expected list stays readable; two of them are checked
  // separately below.
  for (const auto& m : mismatches) lines.push_back(m.culture + " " + m.where + " " + m.key + " " + m.otherKey);
  // Pages come in file order, then the effects table, then the speakers. The German "Bassm." is
  // absent because "bassm" starts "bassmanagement".
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ja-JP apoSpeakerFlexBass.rvl ml_Logo_Bass ml_Jack_FlexBass",
                       "ja-JP apoSpeakerFx.rvl ml_Logo_Voice ml_Fx_Voice",
                       "ja-JP terms ml_FlexBass_Switch ml_Jack_FlexBass",
                       "ja-JP terms ml_Vol_Woofer ml_Setting_ImgWoofer",
                   }));
  ASSERT_FALSE(mismatches.empty());
  EXPECT_EQ(mismatches[0].text, "フレックスベース");
  // The report carries the English text, which shows that the fallback reached the output and not
  // just the comparison.
  EXPECT_EQ(mismatches[2].text, "Bass management");
  std::filesystem::remove_all(install);
}

}  // namespace
