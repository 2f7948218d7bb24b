// The layout check on drawn records made by hand: what each kind of fault reads as.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/base/wstring.h"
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

// The new kinds of finding, each from a small record: ink near its face's border or a page's edge, words
// split across lines, a row of buttons in mixed sizes, and ink meeting another element's.
Drawn Inked(Drawn d, RECT ink) {
  d.ink = ink;
  return d;
}

Drawn Page(RECT box) {
  Drawn d = Face(box);
  d.kind = Kind::Background;
  d.inner = RECT{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
  return d;
}

TEST(LayoutCheck, InkNearItsBoxOrAPageEdgeIsAFinding) {
  const struct {
    const char* what;
    RECT ink;
    const char* finding;
  } cases[] = {
      {"centred on the face, clear of its border", RECT{28, 46, 90, 58}, nullptr},
      {"its last letter on the border's inner edge", RECT{28, 46, 103, 58}, "comes within 0 px of its box's edge"},
      {"a pixel from the border", RECT{28, 46, 102, 58}, "comes within 1 px of its box's edge"},
  };
  for (const auto& c : cases) {
    Drawn face = Face(RECT{20, 40, 105, 64});
    face.inner = RECT{21, 41, 104, 63};
    Drawn text = Inked(Label(u"Concert hall", RECT{22, 40, 103, 64}, 12), c.ink);
    face.element = text.element;
    const std::vector<std::string> findings = sim::gui::layout_check::Check({face, text}, sim::gui::Image{});
    if (c.finding) EXPECT_TRUE(Finds(findings, c.finding)) << c.what << "\n" << Lines(findings);
    else EXPECT_TRUE(findings.empty()) << c.what << "\n" << Lines(findings);
  }
  // A label of no face keeps clear of the page that holds it, and of the window.
  const Drawn page = Page(RECT{0, 0, 200, 100});
  Drawn low = Inked(Label(u"40-1000 Hz", RECT{10, 80, 120, 98}, 12), RECT{12, 84, 70, 96});
  low.ancestors = {page.element};
  EXPECT_TRUE(Finds(sim::gui::layout_check::Check({page, low}, sim::gui::Image{}),
                    "\"40-1000 Hz\" comes within 3 px of its page's or window's edge"));
  low.ink = RECT{12, 80, 70, 92};
  EXPECT_TRUE(sim::gui::layout_check::Check({page, low}, sim::gui::Image{}).empty());
  EXPECT_TRUE(Finds(sim::gui::layout_check::Check({low}, sim::gui::Image{150, 94, std::vector<std::uint32_t>(150 * 94)}),
                    "comes within 2 px of its page's or window's edge"));
}

TEST(LayoutCheck, AWordSplitAcrossLinesIsAFinding) {
  const struct {
    std::vector<std::u16string> lines;
    std::u16string cutWord;
    const char* finding;
  } cases[] = {
      {{u"SurroundMax ต้องใช้", u"เซอร์ราวด์"}, u"", nullptr},
      {{u"SurroundMax ต้องใช้เซอร์", u"ราวด์"}, u"เซอร์ราวด์", "cuts the word \"เซอร์ราวด์\" across lines"},
      {{u"選択したプロファイルを削除します", u"か?"}, u"", "leaves \"か?\" alone on its last line"},
      {{u"設定が必", u"要です"}, u"", nullptr},
      {{u"設定が必要で", u"す。"}, u"", "leaves \"す。\" alone on its last line"},
      {{u"オーディオデバイ", u"ス"}, u"", "leaves \"ス\" alone on its last line"},
      {{u"再生デバイスを選択して", u"ください。"}, u"", nullptr},
      {{u"再生デバイスを選択", u"、します"}, u"", "starts line 2 with \"、\""},
      {{u"ジャックを差し込むとメッセージが表示されま", u"ッす"}, u"", "starts line 2 with \"ッ\""},
  };
  for (const auto& c : cases) {
    Drawn text = Label(u"Message", RECT{10, 10, 300, 60}, 12);
    text.lines = c.lines;
    text.cutWord = c.cutWord;
    const std::vector<std::string> findings = sim::gui::layout_check::Check({text}, sim::gui::Image{});
    const std::string what = sim::Utf16ToUtf8(c.lines[0] + u" / " + c.lines[1]);
    if (c.finding) EXPECT_TRUE(Finds(findings, c.finding)) << what << "\n" << Lines(findings);
    else EXPECT_TRUE(findings.empty()) << what << "\n" << Lines(findings);
  }
}

// The headset board's bottom row: three buttons side by side, one set smaller; a label beside a
// button, or a button far along the same line, is no member of the row.
TEST(LayoutCheck, AButtonSetInAnotherSizeThanItsRowIsAFinding) {
  static char parent;
  std::vector<Drawn> drawn;
  const auto button = [&](const char16_t* text, LONG left, double size) {
    Drawn face = Face(RECT{left, 400, left + 90, 426});
    Drawn label = Label(text, RECT{left + 2, 400, left + 88, 426}, size);
    face.element = label.element;
    face.ancestors = label.ancestors = {&parent};
    face.type = label.type = "button";
    drawn.push_back(face);
    drawn.push_back(label);
  };
  button(u"Smart Vol", 430, 10.7);
  button(u"Game", 526, 12);
  button(u"Radar", 622, 12);
  button(u"Far away", 900, 16);
  Drawn beside = Label(u"Volume", RECT{330, 400, 420, 426}, 16);
  beside.ancestors = {&parent};
  drawn.push_back(beside);
  const std::vector<std::string> findings = sim::gui::layout_check::Check(drawn, sim::gui::Image{});
  EXPECT_TRUE(Finds(findings, "\"Smart Vol\" is set at 10.7 px in a row of buttons set at 12.0 px")) << Lines(findings);
  EXPECT_EQ(findings.size(), 1u) << Lines(findings);
}

// A tick mark whose ink reaches into a label's, though their boxes only touch, is a finding.
TEST(LayoutCheck, InkMeetingAnotherElementsInkIsAFinding) {
  Drawn tick = Face(RECT{23, 186, 25, 192});
  tick.kind = Kind::Picture;
  tick.ink = tick.box;
  Drawn label = Inked(Label(u"窄", RECT{16, 191, 96, 209}, 13.3), RECT{17, 191, 30, 205});
  label.box = RECT{16, 191, 30, 209};
  const std::vector<std::string> findings = sim::gui::layout_check::Check({tick, label}, sim::gui::Image{});
  EXPECT_TRUE(Finds(findings, "the ink of text \"窄\" meets the ink of image")) << Lines(findings);
  label.ink.top = label.box.top = 193;
  EXPECT_TRUE(sim::gui::layout_check::Check({tick, label}, sim::gui::Image{}).empty());
}

}  // namespace
