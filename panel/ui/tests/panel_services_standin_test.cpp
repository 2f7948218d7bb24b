// The stand-in services answer as the shell's do: translations of language keys only, skin paths resolved
// unless they carry a drive, handlers only for registered names, placements recorded.
#include "panel/ui/testing/panel_services_standin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using panel_testing::PanelServicesStandIn;

TEST(PanelServicesStandInTest, TextsPathsHandlersAndPlacements) {
  PanelServicesStandIn services;
  services.SetSkinFolder(u"C:\\Skin\\");
  services.SetString(u"ml_title", u"Title");
  services.SetString(u"ml_empty", u"");
  services.SetString(u"plain", u"not a key");
  struct Case {
    std::u16string text;
    std::u16string translated;
  };
  // A key whose translation is empty comes back as the key itself, just like a missing one. The
  // text "plain" has an entry too, but without the "ml_" start it is returned untouched.
  const std::vector<Case> texts = {
      {u"ml_title", u"Title"}, {u"ml_empty", u"ml_empty"}, {u"ml_missing", u"ml_missing"}, {u"plain", u"plain"}};
  for (const Case& c : texts) EXPECT_EQ(TranslateText(c.text), c.translated);
  // The same struct serves for paths: `text` is the path given and `translated` the resolved one.
  // An empty path stays empty and does not become the bare skin folder.
  const std::vector<Case> paths = {
      {u"", u""}, {u"D:\\x.png", u"D:\\x.png"}, {u"EQ\\bg.png", u"C:\\Skin\\EQ\\bg.png"}, {u"x", u"C:\\Skin\\x"}};
  for (const Case& c : paths) EXPECT_EQ(ResolveSkinPath(c.text), c.translated);
  EXPECT_EQ(GetAppSkinFolder(), u"C:\\Skin\\");

  // The address of this int is only a recognisable pointer value. The test compares it and never
  // calls through it.
  int handler = 0;
  services.RegisterHandler(u"SpeakerEQ", [&handler] { return reinterpret_cast<IHandler*>(&handler); });
  EXPECT_EQ(CreateHandler(u"SpeakerEQ"), reinterpret_cast<IHandler*>(&handler));
  // Lookup of registered names is case-sensitive.
  EXPECT_EQ(CreateHandler(u"speakereq"), nullptr);

  OpenStartPage(reinterpret_cast<IHandler*>(&handler), RECT{1, 2, 3, 4});
  LoadProfileLists(nullptr, nullptr, RECT{5, 6, 7, 8});
  ASSERT_EQ(services.StartPages().size(), 1u);
  EXPECT_EQ(services.StartPages()[0].rect.bottom, 4);
  ASSERT_EQ(services.ProfileLists().size(), 1u);
  EXPECT_EQ(services.ProfileLists()[0].rect.left, 5);
  EXPECT_EQ(ScreenDpi, 96);
}

TEST(PanelServicesStandInTest, WithoutAStandInTheCallsAnswerEmpty) {
  EXPECT_EQ(PanelServicesStandIn::Current(), nullptr);
  EXPECT_EQ(TranslateText(u"ml_title"), u"ml_title");
  EXPECT_EQ(ResolveSkinPath(u"x"), u"x");
  EXPECT_EQ(CreateHandler(u"x"), nullptr);
  EXPECT_EQ(GetMainWindowSkinObject(), nullptr);
}

}  // namespace
