// The cultures, the loading of the language files and the lookups of the language table.
#include "panel/shell/language_strings.h"

#include "panel/shell/app_settings.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/tests/language_files.h"
#include "panel/ui/panel_services.h"
#include "platform/win32/system_info.h"

namespace {

using shell_test::LanguageXml;
using shell_test::PutLanguageFile;

// Keeps one char per UTF-16 unit, which is enough for the ASCII keys and culture names printed in
// failure messages.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Gives each test an application object with its folders set up but no language loaded. Tests
// write the language files they need and then call LoadLanguage themselves.
class LanguageStringsTest : public shell_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    app_ = std::make_unique<CSungladeApp>();
    app_->InitFolders();
  }
  void TearDown() override {
    // The application goes before the base fixture is torn down. A test may already have reset it,
    // and a second reset of an empty pointer does nothing.
    app_.reset();
    // The default locale belongs to the simulated system, not to the fixture, so a value set by
    // one test would otherwise carry over into the next.
    sim::SetSystemDefaultLCID(0x0409);
    ShellTest::TearDown();
  }

  // Three cultures, German chosen below: its own keys, the keys it lacks from the others, and files that
  // must be skipped in whole or in part.
  void PutThreeCultures() {
    // ml_C and ml_D hold the same text on purpose, so that the reverse lookup from text to key has
    // two candidates.
    PutLanguageFile(u"en-US", u"common.xaml",
                    LanguageXml({{"LanguageName", "en-US"},
                                 {"LanguageDescription", "English"},
                                 {"ml_A", "A-en"},
                                 {"ml_B", "B-en"},
                                 {"ml_C", "same"},
                                 {"ml_D", "same"}}));
    PutLanguageFile(u"de-DE", u"common.xaml",
                    LanguageXml({{"LanguageName", "de-DE"}, {"LanguageDescription", "Deutsch"}, {"ml_A", "A-de"}}));
    // Only ml_Page is a usable entry here. The others vary one thing each: a key attribute without
    // its prefix, a key that is not the first attribute, an empty text, an empty key and an
    // element without the sys prefix.
    PutLanguageFile(u"de-DE", u"pages.xaml",
                    "<ResourceDictionary>"
                    "<sys:String x:Key=\"ml_Page\">Seite</sys:String>"
                    "<sys:String Key=\"ml_Unprefixed\">no</sys:String>"
                    "<sys:String Name=\"n\" x:Key=\"ml_SecondAttribute\">no</sys:String>"
                    "<sys:String x:Key=\"ml_E\"></sys:String>"
                    "<sys:String x:Key=\"\">no key</sys:String>"
                    "<String x:Key=\"ml_Plain\">no</String>"
                    "</ResourceDictionary>");
    // The markup stops inside an element, so ml_Broken must not reach the table, while the other
    // two German files still load.
    PutLanguageFile(u"de-DE", u"broken.xaml", "<ResourceDictionary><sys:String x:Key=\"ml_Broken\">");
    PutLanguageFile(u"fr-FR", u"common.xaml",
                    LanguageXml({{"LanguageName", "fr-FR"},
                                 {"LanguageDescription", "Francais"},
                                 {"ml_B", "B-fr"},
                                 {"ml_E", "E-fr"}}));
    // A later culture that names itself like an earlier one.
    PutLanguageFile(u"it-IT", u"common.xaml",
                    LanguageXml({{"LanguageName", "fr-FR"}, {"LanguageDescription", "later"}}));
  }

  std::unique_ptr<CSungladeApp> app_;
};

TEST_F(LanguageStringsTest, SystemCultureFromTheDefaultLocale) {
  struct Case {
    LCID lcid;
    const char16_t* culture;
  };
  // The low ten bits of an LCID are the primary language. Both Portuguese values, 0x0416 and
  // 0x0816, give pt-PT, whereas Chinese is split by its sublanguage. German and 0x0415 fall back
  // to en-US.
  const Case cases[] = {
      {0x0407, u"en-US"}, {0x0C04, u"en-US"}, {0x0416, u"pt-PT"}, {0x0816, u"pt-PT"}, {0x0404, u"zh-TW"},
      {0x0804, u"zh-CN"}, {0x0406, u"da-DK"}, {0x040C, u"fr-FR"}, {0x0411, u"ja-JP"}, {0x041F, u"tr-TR"},
      {0x0421, u"id-ID"}, {0x0415, u"en-US"}, {0x0409, u"en-US"},
  };
  for (const Case& c : cases) {
    sim::SetSystemDefaultLCID(c.lcid);
    EXPECT_EQ(GetSystemCultureName(), c.culture) << std::hex << c.lcid;
  }
  // Without a settings file the chosen language is the system's.
  sim::SetSystemDefaultLCID(0x0407);
  // The settings object is built after the locale is set, because the default language is taken
  // during construction.
  EXPECT_EQ(CAppSettings().MultiLanguage, u"en-US");
  sim::SetSystemDefaultLCID(0x041D);
  EXPECT_EQ(CAppSettings().MultiLanguage, u"sv-SE");
}

TEST_F(LanguageStringsTest, TheChosenCultureWinsAndTheLastCultureInListOrderFillsTheRest) {
  PutThreeCultures();
  ASSERT_TRUE(app_->LoadLanguage(u"de-DE"));
  struct Case {
    const char16_t* key;
    const char16_t* text;
  };
  // ml_B is in both en-US and fr-FR, and the later culture wins with B-fr. The empty German ml_E
  // counts as lacking and is filled from French. Each culture's description is stored under its
  // LanguageName, so it-IT, which calls itself fr-FR, replaces "Francais" with "later".
  const Case cases[] = {
      {u"ml_A", u"A-de"},         {u"ml_B", u"B-fr"},      {u"ml_C", u"same"},   {u"ml_Page", u"Seite"},
      {u"ml_E", u"E-fr"},         {u"ml_Unprefixed", u""}, {u"ml_SecondAttribute", u""},
      {u"ml_Plain", u""},         {u"ml_Broken", u""},     {u"", u""},
      {u"LanguageName", u"de-DE"}, {u"LanguageDescription", u""},
      {u"de-DE", u"Deutsch"},     {u"en-US", u"English"},  {u"fr-FR", u"later"},
  };
  for (const Case& c : cases) EXPECT_EQ(app_->GetLanguageString(c.key), c.text) << Narrow(c.key);
  // When several keys share a text, the expected answer is ml_C, not ml_D.
  EXPECT_EQ(app_->FindLanguageKey(u"same"), u"ml_C");
  EXPECT_EQ(app_->FindLanguageKey(u"none"), u"");
  app_->SetLanguageString(u"ml_A", u"replaced");
  app_->SetLanguageString(u"ml_New", u"new");
  EXPECT_EQ(app_->GetLanguageString(u"ml_A"), u"replaced");
  EXPECT_EQ(app_->GetLanguageString(u"ml_New"), u"new");

  // Another culture refills the table.
  ASSERT_TRUE(app_->LoadLanguage(u"en-US"));
  EXPECT_EQ(app_->GetLanguageString(u"ml_A"), u"A-en");
  // ml_Page exists only in the German pages.xaml, which has no counterpart in en-US, and it is not
  // used to fill the table.
  EXPECT_EQ(app_->GetLanguageString(u"ml_Page"), u"");
  // A string set at run time does not survive the next successful load.
  EXPECT_EQ(app_->GetLanguageString(u"ml_New"), u"");
  EXPECT_EQ(app_->GetLanguageString(u"LanguageName"), u"en-US");
}

TEST_F(LanguageStringsTest, ALoadThatFindsNothingReadsNoFileAndKeepsTheTableInUse) {
  EXPECT_FALSE(app_->LoadLanguage(u"en-US")) << "no lang folder at all";
  EXPECT_EQ(app_->GetLanguageString(u"ml_A"), u"");
  PutThreeCultures();
  PutLanguageFile(u"ja-JP", u"readme.txt", "not a language file");
  SHCreateDirectoryExW(nullptr, u"C:\\x", nullptr);
  // Puts a loadable file outside the language folders, so that a culture value used as a path
  // could show up as the text "outside".
  shell_test::WriteBytes(u"C:\\x\\common.xaml", LanguageXml({{"ml_A", "outside"}}));
  ASSERT_TRUE(app_->LoadLanguage(u"de-DE"));
  // A folder without "*.xaml" reads not even the other cultures' files (they would fill the table);
  // a value that is no culture name never becomes a path.
  for (const char16_t* culture : {u"ja-JP", u"..\\..\\x", u"..\\en-US", u"EN-US", u"", u"xx-XX"}) {
    // EN-US is refused although en-US exists, so the culture name must match in case too.
    EXPECT_FALSE(app_->LoadLanguage(culture)) << Narrow(culture);
    EXPECT_EQ(app_->GetLanguageString(u"ml_A"), u"A-de");
    EXPECT_EQ(app_->GetLanguageString(u"LanguageName"), u"de-DE");
  }
}

TEST_F(LanguageStringsTest, TranslateTextLooksUpOnlyTextsThatBeginWithTheKeyPrefix) {
  app_->SetLanguageString(u"ml_Known", u"Known");
  app_->SetLanguageString(u"ml_Empty", u"");
  // These two entries are in the table under keys without the ml_ prefix; "never" would appear if
  // TranslateText looked them up.
  app_->SetLanguageString(u"mlXKnown", u"never");
  app_->SetLanguageString(u"Known", u"never");
  struct Case {
    const char16_t* text;
    const char16_t* shown;
  };
  // A missing key and a key with an empty text both come back as the key itself, so ml_Empty shows
  // as ml_Empty and not as a blank.
  const Case cases[] = {
      {u"ml_Known", u"Known"}, {u"ml_x", u"ml_x"},         {u"ml_Empty", u"ml_Empty"}, {u"mlXKnown", u"mlXKnown"},
      {u"Known", u"Known"},    {u"ml", u"ml"},             {u"", u""},                 {u"ML_Known", u"ML_Known"},
  };
  for (const Case& c : cases) EXPECT_EQ(TranslateText(c.text), c.shown);
  app_.reset();
  EXPECT_EQ(TranslateText(u"ml_Known"), u"ml_Known") << "no application";
}

}  // namespace
