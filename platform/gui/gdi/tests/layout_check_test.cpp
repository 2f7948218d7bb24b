// The layout check on drawn records made by hand: what each kind of fault reads as.
#include <gtest/gtest.h>

#include <algorithm>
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

Drawn InkedFace(RECT box, RECT ink) {
  Drawn d = Face(box);
  d.ink = ink;
  return d;
}

// The virtual speakers' rotation row in Russian: a label that runs up to the next radio, or stands
// nearer it than its own, is a finding; the row laid out with room between the choices is not.
TEST(LayoutCheck, ALabelRunningUpToTheNextChoiceIsAFinding) {
  const struct {
    const char* what;
    LONG nextRadio;  // the next radio's box; its ring starts 2 px in
    LONG labelLeft;  // the label's room; its ink starts a pixel in and is 45 px wide
    const char* finding;
  } cases[] = {
      {"8 px to the next radio", 91, 39, "text \"Вправо\" ends 8 px before the face of"},
      {"nearer the next than its own", 108, 50, "ends 14 px before the face of"},
      {"20 px to the next, 4 to its own", 106, 39, nullptr},
  };
  for (const auto& c : cases) {
    const Drawn own = InkedFace(RECT{16, 34, 38, 56}, RECT{18, 36, 36, 54});
    const Drawn next = InkedFace(RECT{c.nextRadio, 34, c.nextRadio + 22, 56}, RECT{c.nextRadio + 2, 36, c.nextRadio + 20, 54});
    const Drawn label = Inked(Label(u"Вправо", RECT{c.labelLeft, 34, c.labelLeft + 50, 56}, 12),
                              RECT{c.labelLeft + 1, 40, c.labelLeft + 46, 50});
    const std::vector<std::string> findings = sim::gui::layout_check::Check({own, next, label}, sim::gui::Image{});
    if (c.finding) EXPECT_TRUE(Finds(findings, c.finding)) << c.what << "\n" << Lines(findings);
    else EXPECT_TRUE(findings.empty()) << c.what << "\n" << Lines(findings);
  }
}

// The speaker surround page's second heading under the first slider's end labels: closer than 8 px is a
// finding; with room, or a line of the same size under another, it is not. A field's value under its
// range label is no heading.
TEST(LayoutCheck, AHeadingTightUnderTheTextsAboveItIsAFinding) {
  const struct {
    const char* what;
    LONG headingTop;
    double headingSize;
    bool inAField;
    const char* finding;
  } cases[] = {
      {"3 px under", 208, 14.7, false, "text \"Lautsprecherwinkel\" starts 3 px under text \"Schmal\""},
      {"10 px under", 215, 14.7, false, nullptr},
      {"a line of the labels' size", 208, 13.3, false, nullptr},
      {"a field's text 3 px under", 208, 14.7, true, nullptr},
  };
  for (const auto& c : cases) {
    const Drawn above = Inked(Label(u"Schmal", RECT{16, 190, 96, 207}, 13.3), RECT{17, 193, 60, 205});
    const Drawn heading = Inked(Label(u"Lautsprecherwinkel", RECT{16, c.headingTop - 3, 256, c.headingTop + 15}, c.headingSize),
                                RECT{17, c.headingTop, 140, c.headingTop + 11});
    std::vector<Drawn> drawn{above, heading};
    if (c.inAField) {
      Drawn frame = heading;
      frame.kind = Kind::Field;
      frame.text.clear();
      frame.box = frame.elementBox;
      drawn.push_back(frame);
    }
    const std::vector<std::string> findings = sim::gui::layout_check::Check(drawn, sim::gui::Image{});
    if (c.finding) EXPECT_TRUE(Finds(findings, c.finding)) << c.what << "\n" << Lines(findings);
    else EXPECT_TRUE(findings.empty()) << c.what << "\n" << Lines(findings);
  }
}

// The main window's "Flip" button 4 px from the window's right edge is a finding; in the content column
// (as far in as the window's close button) it is not.
TEST(LayoutCheck, AFaceHangingAtTheWindowsEdgeIsAFinding) {
  const sim::gui::Image window{720, 460, std::vector<std::uint32_t>(720 * 460)};
  const Drawn hanging = InkedFace(RECT{656, 64, 716, 90}, RECT{656, 64, 716, 90});
  EXPECT_TRUE(Finds(sim::gui::layout_check::Check({hanging}, window), "face image comes within 4 px of its window's edge"));
  const Drawn inside = InkedFace(RECT{648, 64, 708, 90}, RECT{648, 64, 708, 90});
  EXPECT_TRUE(sim::gui::layout_check::Check({inside}, window).empty());
  // A page's face near the page's edge keeps to the page.
  static char root;
  const Drawn page = Page(RECT{0, 0, 720, 460});
  Drawn onPage = hanging;
  onPage.ancestors = {page.element, &root};
  EXPECT_TRUE(sim::gui::layout_check::Check({page, onPage}, window).empty());
}

// The settings dialog's language list: rows of 20 px in a 150 px list cut the eighth in half, which with
// no scroll bar beside the rows is a finding; with one, or with whole rows, it is not.
TEST(LayoutCheck, AListCuttingItsLastRowWithNoScrollBarIsAFinding) {
  const auto rows = [](LONG listBottom) {
    std::vector<Drawn> list;
    for (LONG top = 0; top < listBottom; top += 20) {
      Drawn row = Label(u"Português", RECT{4, top, 206, top + 20}, 12);
      row.name = u"item";
      row.shown = RECT{4, top, 206, std::min(top + 20, listBottom)};
      list.push_back(row);
    }
    return list;
  };
  const std::vector<std::string> cut = sim::gui::layout_check::Check(rows(150), sim::gui::Image{});
  EXPECT_TRUE(Finds(cut, "item: text \"Português\" shows 10 of its 20 px in a list of 8 rows with no scroll bar")) << Lines(cut);
  std::vector<Drawn> scrolled = rows(150);
  Drawn bar = InkedFace(RECT{206, 0, 214, 150}, RECT{206, 0, 214, 150});
  bar.kind = Kind::Picture;
  scrolled.push_back(bar);
  EXPECT_TRUE(sim::gui::layout_check::Check(scrolled, sim::gui::Image{}).empty()) << Lines(sim::gui::layout_check::Check(scrolled, sim::gui::Image{}));
  EXPECT_TRUE(sim::gui::layout_check::Check(rows(160), sim::gui::Image{}).empty());
}

// The profile name field: its text and its caret 2 px and 1 px inside the frame's border are findings;
// with the inset of 4 px and 3 px they are not. An empty field's caret counts alone.
TEST(LayoutCheck, TextOrCaretNearAFieldsBorderIsAFinding) {
  const struct {
    const char* what;
    LONG textInk, caretLeft;
    const char* finding;
  } cases[] = {
      {"text 2 px in", 3, 40, "text \"Gallery\" comes within 2 px of its field's border, less than 3 px"},
      {"the caret 1 px in", 6, 2, "caret comes within 1 px of its field's border"},
      {"text 4 px in, caret 3 px in", 5, 4, nullptr},
  };
  for (const auto& c : cases) {
    Drawn field = InkedFace(RECT{0, 0, 204, 24}, RECT{0, 0, 204, 24});
    field.kind = Kind::Field;
    field.inner = RECT{1, 1, 203, 23};
    Drawn text = Inked(Label(u"Gallery", RECT{3, 3, 201, 21}, 12), RECT{c.textInk, 6, c.textInk + 40, 18});
    Drawn caret = field;
    caret.kind = Kind::Caret;
    caret.box = caret.ink = caret.inner = RECT{c.caretLeft, 3, c.caretLeft + 1, 21};
    text.element = field.element;
    const std::vector<std::string> findings = sim::gui::layout_check::Check({field, text, caret}, sim::gui::Image{});
    if (c.finding) EXPECT_TRUE(Finds(findings, c.finding)) << c.what << "\n" << Lines(findings);
    else EXPECT_TRUE(findings.empty()) << c.what << "\n" << Lines(findings);
  }
}

}  // namespace
