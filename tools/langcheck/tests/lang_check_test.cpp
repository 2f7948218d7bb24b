// The English-text check over an installed panel.
#include "tools/langcheck/lang_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

void Write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(LangCheck, ListsEachMarkupKeyWithoutAnEnglishTextOncePerFile) {
  const std::filesystem::path install =
      std::filesystem::temp_directory_path() / ("langcheck-" + std::to_string(::getpid()));
  std::filesystem::remove_all(install);
  Write(install / "lang" / "en-US" / "common.xaml",
        "<R><sys:String x:Key=\"ml_Known\">Known</sys:String><sys:String x:Key=\"ml_Empty\"></sys:String></R>");
  Write(install / "lang" / "de-DE" / "common.xaml", "<R><sys:String x:Key=\"ml_German\">Nur</sys:String></R>");
  Write(install / "Skin" / "Sunglade" / "Main.rvl",
        "<Window Title=\"ml_Known\"><Label Text=\"ml_Missing\"/><Label Text=\"ml_Missing\"/>"
        "<Label Text=\"mlX_NotAKey\"/><Label Text=\"ml_Empty\"/><Label Name=\"ml_OnlyAName\"/></Window>");
  Write(install / "Skin" / "Sunglade" / "Pages" / "Page.rvl", "<Window ToolTip=\"ml_German\"/>");
  const auto missing = langcheck::FindMissingEnglishKeys(install);
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_EQ(missing[0].markup, "Main.rvl");
  EXPECT_EQ(missing[0].key, "ml_Empty");
  EXPECT_EQ(missing[1].key, "ml_Missing");
  EXPECT_EQ(missing[2].markup, "Pages/Page.rvl");
  EXPECT_EQ(missing[2].key, "ml_German");
  std::filesystem::remove_all(install);
}

}  // namespace
