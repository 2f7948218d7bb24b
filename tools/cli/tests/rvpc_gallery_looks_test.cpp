// The panel's looks in its gallery, in the cultures with the longest texts: titles centred over their
// window or page, one unit between each pair of decibel boxes, the channel thumbs clear of the lock between
// them, a typed name starting at the edit box's left edge, readable shown-only lists, checked boxes that keep
// their box, and quick buttons whose names stay on one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/gdi/display.h"
#include "platform/gui/gdi/image_codec.h"
#include "platform/gui/gdi/layout_check.h"
#include "platform/testing/image_probes.h"
#include "tools/cli/tests/run_rvpc.h"
#include "tools/cli/tests/scratch_dir.h"

namespace {

using rvpc::testing::Outcome;
using rvpc::testing::RunRvpc;
using sim::gui::Image;

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kPageText = 0xFFC8D0D8u;   // the volume pages' labels
constexpr std::uint32_t kThumb = 0xFFE8ECF0u;      // a channel slider's thumb
constexpr std::uint32_t kLockEdge = 0xFF9CE8C0u;   // the lock's outline, locked as the gallery shows it
constexpr std::uint32_t kTyped = 0xFF202830u;      // the profile dialog's typed text
// Where the main window shows a page.
constexpr POINT kPage{164, 118};

RECT InPage(int left, int top, int right, int bottom) {
  return RECT{kPage.x + left, kPage.y + top, kPage.x + right, kPage.y + bottom};
}

Image Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::optional<sim::gdi::DecodedImage> decoded = sim::gdi::DecodePng(bytes);
  if (!decoded) return {};
  return Image{decoded->width, decoded->height, std::move(decoded->argb)};
}

std::optional<RECT> InkIn(const Image& image, const RECT& area, std::uint32_t colour, int tolerance) {
  std::optional<RECT> found = sim::testing::BoundsOfColor(sim::gui::Crop(image, area), colour, tolerance);
  if (found) *found = RECT{found->left + area.left, found->top + area.top, found->right + area.left, found->bottom + area.top};
  return found;
}

// One gallery per culture, written by the first test that needs it and kept for the others.
class RvpcGalleryLooks : public ::testing::TestWithParam<const char*> {
 protected:
  static void TearDownTestSuite() { Galleries().clear(); }
  void SetUp() override { folder_ = GalleryOf("ref_a_codec_a"); }
  // The board's gallery in the test's culture, written once.
  std::filesystem::path GalleryOf(const std::string& board) {
    std::unique_ptr<rvpc::testing::ScratchDir>& scratch = Galleries()[board + " " + GetParam()];
    if (!scratch) {
      scratch = std::make_unique<rvpc::testing::ScratchDir>();
      EXPECT_FALSE(scratch->path().empty());
      const Outcome run = RunRvpc("--machine '" + (scratch->path() / "machine").string() + "' --card " + board +
                                  " panel --gallery '" + (scratch->path() / "gallery").string() + "' --culture " +
                                  GetParam());
      EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
    return scratch->path() / "gallery";
  }
  Image Shot(const char* name) { return ShotIn(folder_, name); }
  Image ShotIn(const std::filesystem::path& folder, const char* name) {
    Image image = Load(folder / name);
    EXPECT_FALSE(image.Empty()) << name;
    return image;
  }

  std::filesystem::path folder_;

 private:
  static std::map<std::string, std::unique_ptr<rvpc::testing::ScratchDir>>& Galleries() {
    static std::map<std::string, std::unique_ptr<rvpc::testing::ScratchDir>> galleries;
    return galleries;
  }
};

struct TitleCase {
  const char* shot;
  std::uint32_t colour;
  RECT band;     // where only the title draws in that colour; right 0: the image's width less its close button
  int centreX;   // 0: the image's centre
};

TEST_P(RvpcGalleryLooks, TitlesAreCentredOverTheirWindowOrPage) {
  const TitleCase cases[] = {
      {"settings.png", kWhite, {0, 6, 0, 32}, 0},
      {"info.png", kWhite, {0, 6, 0, 32}, 0},
      {"info-detail.png", kWhite, {0, 6, 0, 32}, 0},
      {"profile-add.png", kWhite, {0, 6, 0, 32}, 0},
      {"profile-delete.png", kWhite, {0, 6, 0, 32}, 0},
      {"profile-delete-message.png", kWhite, {0, 6, 0, 32}, 0},
      {"2-menuheadphone-volume.png", kPageText, InPage(0, 2, 544, 24), kPage.x + 272},
      {"1-menuspeakers-volume-7.1.png", kPageText, InPage(0, 2, 544, 24), kPage.x + 272},
  };
  for (const TitleCase& c : cases) {
    const Image image = Shot(c.shot);
    if (image.Empty()) continue;
    RECT band = c.band;
    if (band.right == 0) band.right = image.width - 40;
    const std::optional<RECT> title = InkIn(image, band, c.colour, 24);
    ASSERT_TRUE(title) << c.shot;
    const int centre = c.centreX ? c.centreX : image.width / 2;
    EXPECT_NEAR((title->left + title->right) / 2, centre, 4) << c.shot;
  }
}

// Every pair of decibel boxes shares one unit between its boxes, on the speaker groups as on the two-channel
// and input pages, and none follows the pair; the master's single box has its unit after it.
TEST_P(RvpcGalleryLooks, EachPairOfDecibelBoxesSharesOneUnitBetweenThem) {
  struct Case {
    const char* shot;
    RECT room;
    bool unit;
  };
  const Case cases[] = {
      {"2-menuheadphone-volume.png", InPage(172 + 66, 26 + 178, 172 + 100, 26 + 198), true},
      {"2-menuheadphone-volume.png", InPage(172 + 166, 26 + 178, 172 + 200, 26 + 198), false},
      {"4-menumicin-volume.png", InPage(24 + 82, 4 + 200, 24 + 116, 4 + 220), true},
      {"4-menumicin-volume.png", InPage(24 + 182, 4 + 200, 24 + 216, 4 + 220), false},
      {"4-menumicin-volume.png", InPage(288 + 82, 4 + 200, 288 + 116, 4 + 220), true},
      {"4-menumicin-volume.png", InPage(288 + 182, 4 + 200, 288 + 216, 4 + 220), false},
      {"1-menuspeakers-volume-7.1.png", InPage(10 + 54, 66 + 150, 10 + 74, 66 + 170), true},
      {"1-menuspeakers-volume-7.1.png", InPage(406 + 54, 66 + 150, 406 + 74, 66 + 170), true},
      {"1-menuspeakers-volume-7.1.png", InPage(412, 30, 440, 50), true},
  };
  for (const Case& c : cases) {
    const Image image = Shot(c.shot);
    if (image.Empty()) continue;
    EXPECT_EQ(InkIn(image, c.room, kPageText, 24).has_value(), c.unit)
        << c.shot << " at " << c.room.left << "," << c.room.top;
  }
}

// Along the rows a thumb travels, no thumb shares a column with the lock of its pair.
TEST_P(RvpcGalleryLooks, ChannelThumbsTravelClearOfTheLock) {
  struct Case {
    const char* shot;
    RECT group;  // the pair's sliders' rows, across the pair
  };
  const Case cases[] = {
      {"2-menuheadphone-volume.png", InPage(172, 26 + 22, 172 + 200, 26 + 172)},
      {"1-menuspeakers-volume-7.1.png", InPage(10, 66 + 36, 10 + 128, 66 + 142)},
  };
  for (const Case& c : cases) {
    const Image image = Shot(c.shot);
    if (image.Empty()) continue;
    const std::optional<RECT> lock = InkIn(image, c.group, kLockEdge, 6);
    ASSERT_TRUE(lock) << c.shot;
    const int middle = (lock->left + lock->right) / 2;
    const std::optional<RECT> left = InkIn(image, RECT{c.group.left, c.group.top, middle, c.group.bottom}, kThumb, 4);
    const std::optional<RECT> right = InkIn(image, RECT{middle, c.group.top, c.group.right, c.group.bottom}, kThumb, 4);
    ASSERT_TRUE(left && right) << c.shot;
    EXPECT_LE(left->right, lock->left) << c.shot;
    EXPECT_GE(right->left, lock->right) << c.shot;
  }
}

// The gallery types the profile's name; text and caret start at the box's left, as in any text box.
TEST_P(RvpcGalleryLooks, TheProfileNameStartsAtTheEditBoxsLeftEdge) {
  const Image image = Shot("profile-add.png");
  if (image.Empty()) return;
  const RECT box{132, 50, 344, 74};
  // Inside the box's rounded outline, where only the text and the caret are dark.
  const std::optional<RECT> typed = InkIn(image, RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, kTyped, 16);
  ASSERT_TRUE(typed);
  EXPECT_LE(typed->left - box.left, 6);
}

// The settings dialog shows the device and skin lists disabled (drawn faded, the text in the controls'
// disabled grey); their text stays readable against what the list shows behind it.
TEST_P(RvpcGalleryLooks, TheSettingsDialogsShownOnlyListsAreReadable) {
  const Image image = Shot("settings.png");
  if (image.Empty()) return;
  // The text is the brightest ink of the label; most of the label is what shows behind it.
  for (const RECT& label : {RECT{158, 78, 340, 98}, RECT{158, 110, 340, 130}}) {
    std::vector<std::pair<double, std::uint32_t>> pixels;
    for (int y = label.top; y < label.bottom; ++y)
      for (int x = label.left; x < label.right; ++x)
        pixels.push_back({sim::gui::layout_check::ContrastRatio(image.At(x, y), 0xFF000000u), image.At(x, y)});
    std::sort(pixels.begin(), pixels.end());
    const std::uint32_t behind = pixels[pixels.size() / 2].second, text = pixels.back().second;
    EXPECT_GE(sim::gui::layout_check::ContrastRatio(text, behind), 3.0) << "at " << label.left << "," << label.top;
  }
}

// A checked box keeps its box, with the tick inside: the outline shows at the top and the right edge as
// it does on the unchecked box beside it.
TEST_P(RvpcGalleryLooks, ACheckedBoxKeepsItsBox) {
  const Image image = Shot("settings.png");
  if (image.Empty()) return;
  const RECT checked{150, 140, 170, 160};     // the tray icon, on in the gallery
  const RECT unchecked{150, 168, 170, 188};   // the welcome message's box
  for (const RECT& box : {checked, unchecked}) {
    const std::uint32_t around = image.At(box.left - 4, (box.top + box.bottom) / 2);
    for (const POINT edge : {POINT{(box.left + box.right) / 2, box.top + 2}, POINT{box.right - 3, (box.top + box.bottom) / 2}})
      EXPECT_FALSE(sim::testing::ChannelsNear(image.At(edge.x, edge.y), around, 24))
          << "box at " << box.left << "," << box.top << ": nothing drawn at " << edge.x << "," << edge.y;
  }
}

// The headset board's quick buttons along the bottom (smart volume, game audio, radar) each show their
// name on one line: the white ink of each button's text is one line high.
TEST_P(RvpcGalleryLooks, TheQuickButtonsSayTheirNamesOnOneLine) {
  const Image image = ShotIn(GalleryOf("headset_codec_c"), "main.png");
  if (image.Empty()) return;
  const RECT row{330, 411, 712, 437};
  std::vector<std::pair<int, int>> words;  // column runs of text ink, split at gaps wider than a space
  for (int x = row.left, lastInk = -100; x < row.right; ++x) {
    if (!InkIn(image, RECT{x, row.top, x + 1, row.bottom}, kWhite, 60)) continue;
    if (x - lastInk > 12) words.push_back({x, x});
    words.back().second = x;
    lastInk = x;
  }
  ASSERT_EQ(words.size(), 3u);
  for (const auto& [left, right] : words) {
    const std::optional<RECT> ink = InkIn(image, RECT{left, row.top, right + 1, row.bottom}, kWhite, 60);
    ASSERT_TRUE(ink);
    EXPECT_LE(ink->bottom - ink->top, 14) << "text at x " << left << " runs over more than one line";
  }
}

INSTANTIATE_TEST_SUITE_P(LongestCultures, RvpcGalleryLooks, ::testing::Values("en-US", "de-DE", "ru-RU", "th-TH"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name[2] = '_';
                           return name;
                         });

}  // namespace
