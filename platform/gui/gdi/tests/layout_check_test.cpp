// The layout check on drawn records made by hand: what each kind of fault reads as.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/gui/gdi/layout_check.h"

namespace {

using sim::gui::drawn::Drawn;
using sim::gui::drawn::Kind;

// Each made element's identity.
char elements[64];
int elementCount = 0;

Drawn Label(const char16_t* text, RECT room, double fontSize) {
  Drawn d;
  d.element = &elements[elementCount++ % 64];
  d.name = text;
  d.kind = Kind::Text;
  d.text = text;
  d.elementBox = d.shown = d.room = room;
  d.box = RECT{room.left, room.top, room.left + 40, room.top + static_cast<LONG>(fontSize * 1.2)};
  d.fontSize = fontSize;
  return d;
}

bool Finds(const std::vector<std::string>& findings, const std::string& part) {
  for (const std::string& line : findings)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

std::string Lines(const std::vector<std::string>& findings) {
  std::string all;
  for (const std::string& line : findings) all += line + "\n";
  return all;
}

Drawn Face(RECT box) {
  Drawn d;
  d.element = &elements[elementCount++ % 64];
  d.kind = Kind::StateImage;
  d.elementBox = d.shown = d.box = box;
  d.sourceWidth = box.right - box.left;
  d.sourceHeight = box.bottom - box.top;
  return d;
}

// A check box's label set smaller than the radio buttons' labels in its column is a finding; a heading
// above them in a larger font, a label of no face, or one in another column, is not.
TEST(LayoutCheck, ALabelSmallerThanTheLabelsItLinesUpWithIsAFinding) {
  const std::vector<Drawn> drawn = {
      Label(u"Heading", RECT{16, 8, 300, 30}, 14.7),    Face(RECT{16, 40, 38, 62}),
      Label(u"Two speakers", RECT{42, 42, 200, 60}, 13.3), Face(RECT{16, 66, 38, 88}),
      Label(u"Four speakers", RECT{42, 68, 200, 86}, 13.3), Face(RECT{16, 92, 40, 114}),
      Label(u"Swap", RECT{44, 92, 200, 114}, 12),      Label(u"Note", RECT{42, 118, 200, 136}, 9),
      Face(RECT{230, 92, 254, 114}),                   Label(u"Aside", RECT{258, 92, 400, 114}, 13.3)};
  const std::vector<std::string> findings = sim::gui::layout_check::Check(drawn, sim::gui::Image{});
  EXPECT_TRUE(Finds(findings, "Swap: text \"Swap\" set 1.3 px smaller than text \"Four speakers\"")) << Lines(findings);
  EXPECT_EQ(findings.size(), 1u) << Lines(findings);
}

// A label whose words start well right of the face it names (drawn centred in a wide box) is a finding;
// one drawn from its box's left, or a text that labels no face, is not.
TEST(LayoutCheck, ALabelFarFromItsFaceIsAFinding) {
  const struct {
    const char* what;
    RECT faceBox;
    LONG textLeft;
    const char* finding;
  } cases[] = {
      {"drawn centred in its box", RECT{16, 36, 76, 62}, 150, "Key shift: text \"Key shift\" starts 74 px right of the face of"},
      {"drawn from its box's left", RECT{16, 36, 76, 62}, 84, nullptr},
      {"a face far to its left", RECT{0, 36, 40, 62}, 150, nullptr},
      {"a face on another line", RECT{16, 70, 76, 96}, 150, nullptr},
  };
  for (const auto& c : cases) {
    Drawn label = Label(u"Key shift", RECT{84, 38, 300, 60}, 14.7);
    label.box.left = c.textLeft;
    label.box.right = c.textLeft + 60;
    const std::vector<Drawn> drawn = {Face(c.faceBox), label};
    const std::vector<std::string> findings = sim::gui::layout_check::Check(drawn, sim::gui::Image{});
    if (c.finding) {
      EXPECT_TRUE(Finds(findings, c.finding)) << c.what << "\n" << Lines(findings);
      EXPECT_EQ(findings.size(), 1u) << c.what << "\n" << Lines(findings);
    } else {
      EXPECT_TRUE(findings.empty()) << c.what << "\n" << Lines(findings);
    }
  }
}

// A text under another element's drawing in the window's stacking is a finding, whatever order the
// record holds them in (an element repainted alone comes last); one over a picture, or under its own
// container, is not.
TEST(LayoutCheck, ATextUnderASiblingsDrawingIsAFinding) {
  const struct {
    const char* what;
    Kind kind;
    RECT box;
    sim::gui::drawn::Stacking coverStacking, textStacking;
    bool coverRecordedFirst, coverHoldsText;
    std::vector<std::string> findings;
  } kCases[] = {
      {"an image over it, the text repainted last", Kind::Picture, RECT{0, 0, 100, 40}, {1}, {0}, true, false,
       {"Level: text \"Level\" is covered by the image of Cover by 40x15 px"}},
      {"a later panel's background", Kind::Background, RECT{0, 0, 300, 100}, {2}, {0}, true, false,
       {"Level: text \"Level\" is covered by the background of Cover by 40x15 px"}},
      {"another control's face over part of it", Kind::StateImage, RECT{30, 5, 60, 35}, {1}, {0}, false, false,
       {"Level: text \"Level\" is covered by the face image of Cover by 20x15 px"}},
      {"a picture under it, the picture repainted last", Kind::Picture, RECT{0, 0, 100, 40}, {0}, {1}, false, false, {}},
      {"its own container's background", Kind::Background, RECT{0, 0, 300, 100}, {0}, {0, 3}, false, true, {}},
  };
  for (const auto& c : kCases) {
    Drawn text = Label(u"Level", RECT{10, 10, 200, 30}, 13.3);
    text.stacking = c.textStacking;
    Drawn cover = Face(c.box);
    cover.kind = c.kind;
    cover.name = u"Cover";
    cover.stacking = c.coverStacking;
    if (c.coverHoldsText) text.ancestors = {cover.element};
    const std::vector<Drawn> drawn = c.coverRecordedFirst ? std::vector<Drawn>{cover, text} : std::vector<Drawn>{text, cover};
    EXPECT_EQ(sim::gui::layout_check::Check(drawn, sim::gui::Image{}), c.findings) << c.what;
  }
}

// A window whose bottom rows something else covers is a finding; one shown as drawn, or see-through
// everywhere, is not.
TEST(LayoutCheck, AWindowWhoseEdgeIsCoveredIsAFinding) {
  sim::gui::Image own{20, 10, std::vector<std::uint32_t>(200, 0xFF304050)};
  own.argb[0] = 0x00000000;  // a rounded corner shows what lies behind
  for (int x = 0; x < 20; ++x) own.argb[9 * 20 + x] = 0x80304050;  // an anti-aliased border row
  sim::gui::Image shown = own;
  shown.argb[0] = 0xFF000000;
  for (int x = 0; x < 20; ++x) shown.argb[9 * 20 + x] = 0xFF182028;
  EXPECT_TRUE(sim::gui::layout_check::CoveredEdges(own, shown).empty());
  for (int i = 8 * 20; i < 200; ++i) shown.argb[i] = 0xFFE0E0E0;
  EXPECT_EQ(sim::gui::layout_check::CoveredEdges(own, shown),
            std::vector<std::string>{"window: its bottom edge is covered by 2 px"});
  for (std::uint32_t& p : shown.argb) p = 0xFF101820;
  EXPECT_TRUE(sim::gui::layout_check::CoveredEdges(own, shown).empty());
}

// A hidden element's drawing, and that of the elements inside it, is forgotten; its siblings' stays.
TEST(DrawnRecord, AHiddenElementIsForgottenWithWhatItHolds) {
  namespace drawn = sim::gui::drawn;
  HWND window = reinterpret_cast<HWND>(&elements[63]);
  const char panel = 0, child = 0, sibling = 0;
  drawn::Start();
  for (const auto& [element, ancestors] : {std::pair<const void*, std::vector<const void*>>{&panel, {}},
                                          {&child, {&panel}},
                                          {&sibling, {}}}) {
    drawn::Painting p;
    p.element = element;
    p.window = window;
    p.ancestors = ancestors;
    p.box = p.shown = RECT{0, 0, 10, 10};
    ASSERT_TRUE(drawn::BeginPainting(p));
    drawn::Add(Drawn{});
    drawn::EndPainting();
  }
  drawn::ForgetElement(window, &panel);
  const std::vector<Drawn> left = drawn::Of(window);
  drawn::Forget(window);
  drawn::Stop();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].element, &sibling);
}

}  // namespace
