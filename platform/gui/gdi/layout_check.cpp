#include "platform/gui/gdi/layout_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/base/wstring.h"

namespace sim::gui::layout_check {
namespace {

using drawn::Drawn;
using drawn::Intersect;
using drawn::Kind;

// Anti-aliasing and rounding reach a pixel past a box.
constexpr int kSlack = 1;
// Less than this overlap on either axis is two edges touching.
constexpr int kOverlapSlack = 2;

// Edges may lie at both ends of the integer range: their distances are taken in 64 bits.
long long Span(LONG from, LONG to) { return static_cast<long long>(to) - from; }
long long Width(const RECT& r) { return Span(r.left, r.right); }
long long Height(const RECT& r) { return Span(r.top, r.bottom); }

// Nothing of an element its containers cut away (a list's items scrolled out) shows.
bool Hidden(const Drawn& d) { return Width(d.shown) <= 0 || Height(d.shown) <= 0; }

bool Contains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

std::string NameOf(const Drawn& d) {
  if (!d.name.empty()) return sim::Utf16ToUtf8(d.name);
  char place[64];
  std::snprintf(place, sizeof place, "(unnamed at %ld,%ld)", static_cast<long>(d.elementBox.left),
                static_cast<long>(d.elementBox.top));
  return place;
}

std::string Quoted(const std::u16string& text) { return "\"" + sim::Utf16ToUtf8(text) + "\""; }

std::string What(const Drawn& d) {
  switch (d.kind) {
    case Kind::Text: return "text " + Quoted(d.text);
    case Kind::StateImage: return "face image";
    case Kind::Caret: return "caret";
    default: return "image";
  }
}

double Channel(std::uint32_t value) {
  const double c = static_cast<double>(value & 0xFF) / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(std::uint32_t argb) {
  return 0.2126 * Channel(argb >> 16) + 0.7152 * Channel(argb >> 8) + 0.0722 * Channel(argb);
}

double Ratio(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

bool IsAncestor(const Drawn& up, const Drawn& of) {
  return std::find(of.ancestors.begin(), of.ancestors.end(), up.element) != of.ancestors.end();
}

// Whether `upper` (at `upperOrder` in the record) is drawn over `lower`: by their places in the window's
// stacking where both are known and neither holds the other, else by the record's order.
bool Above(const Drawn& upper, std::size_t upperOrder, const Drawn& lower, std::size_t lowerOrder) {
  const std::size_t common = std::min(upper.stacking.size(), lower.stacking.size());
  const auto differ = std::mismatch(upper.stacking.begin(), upper.stacking.begin() + common, lower.stacking.begin());
  if (differ.first != upper.stacking.begin() + common) return *differ.first > *differ.second;
  return upperOrder > lowerOrder;
}

// An image under the other that holds its whole box, and more, lies behind it; two of one size on one
// spot are drawn over each other.
bool Behind(const Drawn& back, std::size_t backOrder, const Drawn& front, std::size_t frontOrder) {
  return back.kind != Kind::Text && Above(front, frontOrder, back, backOrder) && Contains(back.box, front.box) &&
         (Width(back.box) > Width(front.box) || Height(back.box) > Height(front.box));
}

std::string CoverOf(const Drawn& d) {
  switch (d.kind) {
    case Kind::Background: return "the background";
    case Kind::StateImage: return "the face image";
    default: return "the image";
  }
}

// A text with another element's drawing over it, other than its own or its containers': a sibling's
// image, a panel's background, a control's face.
bool CoveredBy(const Drawn& text, std::size_t textOrder, const Drawn& over, std::size_t overOrder) {
  return text.kind == Kind::Text && over.kind != Kind::Text && text.element != over.element &&
         !IsAncestor(over, text) && !IsAncestor(text, over) && Above(over, overOrder, text, textOrder);
}

void TextFindings(const Drawn& d, const RECT& window, const Image& pixels, std::vector<std::string>& out) {
  const RECT room = Intersect(d.room, d.elementBox);
  const long long wider = std::max(Span(d.box.left, room.left), Span(room.right, d.box.right));
  const long long taller = std::max(Span(d.box.top, room.top), Span(room.bottom, d.box.bottom));
  if (wider > kSlack) out.push_back(NameOf(d) + ": " + What(d) + " wider than its box by " + std::to_string(wider) + " px");
  if (taller > kSlack)
    out.push_back(NameOf(d) + ": " + What(d) + " taller than its box by " + std::to_string(taller) + " px");
  if (d.wordBroken) out.push_back(NameOf(d) + ": " + What(d) + " breaks a word wider than its box");
  if (d.unknownGlyphs > 0)
    out.push_back(NameOf(d) + ": " + What(d) + " has " + std::to_string(d.unknownGlyphs) +
                  " characters the font cannot draw");
  const RECT seen = Intersect(Intersect(d.box, room), window);
  if (Width(seen) <= 0 || Height(seen) <= 0 || pixels.Empty()) return;
  std::vector<double> behind;
  for (int y = seen.top; y < seen.bottom; ++y)
    for (int x = seen.left; x < seen.right; ++x) behind.push_back(Luminance(pixels.At(x, y)));
  std::sort(behind.begin(), behind.end());
  // Glyph pixels sit at one end; the background is the other.
  const double text = Luminance(d.colour);
  const double low = behind[behind.size() / 5], high = behind[behind.size() * 4 / 5];
  const double ratio = std::max(Ratio(text, low), Ratio(text, high));
  if (ratio < kMinimumContrast) {
    char figure[96];
    std::snprintf(figure, sizeof figure, " has a contrast of %.1f:1, below %.0f:1 by %.1f", ratio, kMinimumContrast,
                  kMinimumContrast - ratio);
    out.push_back(NameOf(d) + ": " + What(d) + figure);
  }
}

// Texts in one column, one below the other: the left edges of their boxes within this many pixels and
// no more than a line between them.
constexpr int kColumnSlack = 4;
// Font sizes closer than this are the same size.
constexpr double kSizeSlack = 0.25;

bool LinedUp(const Drawn& a, const Drawn& b) {
  if (std::abs(Span(a.room.left, b.room.left)) > kColumnSlack) return false;
  const long long gap = Span(std::min(a.room.bottom, b.room.bottom), std::max(a.room.top, b.room.top));
  return gap <= std::min(Height(a.box), Height(b.box));
}

// A check box's or radio button's label: a text whose box begins just right of a face, on its line.
constexpr int kLabelGap = 12;
const Drawn* FaceLabelled(const Drawn& text, const std::vector<Drawn>& drawn) {
  const auto face = std::find_if(drawn.begin(), drawn.end(), [&](const Drawn& f) {
    const long long gap = Span(f.box.right, text.room.left);
    return f.kind == Kind::StateImage && !Hidden(f) && gap >= -kSlack && gap <= kLabelGap &&
           f.box.top < text.room.bottom && text.room.top < f.box.bottom;
  });
  return face == drawn.end() ? nullptr : &*face;
}
bool LabelsAFace(const Drawn& text, const std::vector<Drawn>& drawn) { return FaceLabelled(text, drawn) != nullptr; }

bool DrawsMoreThanText(const Drawn& text, const std::vector<Drawn>& drawn) {
  return std::any_of(drawn.begin(), drawn.end(),
                     [&](const Drawn& d) { return d.element == text.element && d.kind != Kind::Text; });
}

// A label drawn centred in a wide box reads as belonging to nothing: its words start well away from the
// face it names. A button's own caption on its own face is no label.
void LabelGapFindings(const std::vector<Drawn>& drawn, std::vector<std::string>& out) {
  for (const Drawn& d : drawn) {
    if (d.kind != Kind::Text || Hidden(d) || d.text.empty() || DrawsMoreThanText(d, drawn)) continue;
    const Drawn* face = FaceLabelled(d, drawn);
    if (face == nullptr) continue;
    const long long gap = Span(face->box.right, d.box.left);
    if (gap > kLabelGap + kSlack)
      out.push_back(NameOf(d) + ": " + What(d) + " starts " + std::to_string(gap) + " px right of the face of " +
                    NameOf(*face) + " it labels");
  }
}

// A label set smaller than the labels it lines up with: a culture that needs less room is given room,
// not a smaller font.
void SizeFindings(const std::vector<Drawn>& drawn, std::vector<std::string>& out) {
  std::vector<const Drawn*> labels;
  for (const Drawn& d : drawn)
    if (d.kind == Kind::Text && d.fontSize > 0 && !Hidden(d) && LabelsAFace(d, drawn)) labels.push_back(&d);
  for (const Drawn* pa : labels) {
    const Drawn& a = *pa;
    for (const Drawn* pb : labels) {
      const Drawn& b = *pb;
      if (b.element == a.element || b.fontSize - a.fontSize < kSizeSlack || !LinedUp(a, b)) continue;
      char figure[64];
      std::snprintf(figure, sizeof figure, " set %.1f px smaller than ", b.fontSize - a.fontSize);
      out.push_back(NameOf(a) + ": " + What(a) + figure + What(b) + " of " + NameOf(b) + " beside it");
      break;
    }
  }
}

// Ink this close to the inner edge of its box, or to a page's or the window's edge, reads as touching it.
constexpr int kBoxMargin = 2;
constexpr int kEdgeMargin = 4;

bool HasInk(const RECT& r) { return Width(r) > 0 && Height(r) > 0; }

// The least distance from the ink to the edges of `box` (negative where it crosses one).
long long Margin(const RECT& ink, const RECT& box) {
  return std::min({Span(box.left, ink.left), Span(box.top, ink.top), Span(ink.right, box.right),
                   Span(ink.bottom, box.bottom)});
}

bool IsImage(const Drawn& d) { return d.kind != Kind::Text && HasInk(d.inner); }

// A text on an image of its own element (a button's face, a badge, a list's label) keeps clear of that
// image's border; any text keeps clear of the pages' and the window's edges.
void TouchFindings(const std::vector<Drawn>& drawn, const RECT& window, std::vector<std::string>& out) {
  for (const Drawn& t : drawn) {
    if (t.kind != Kind::Text || Hidden(t) || !HasInk(t.ink)) continue;
    // A text cut by its room is told so already.
    const RECT room = Intersect(t.room, t.elementBox);
    if (std::max({Span(t.box.left, room.left), Span(room.right, t.box.right), Span(t.box.top, room.top),
                  Span(room.bottom, t.box.bottom)}) > kSlack)
      continue;
    const long long centreX = (static_cast<long long>(t.ink.left) + t.ink.right) / 2;
    const long long centreY = (static_cast<long long>(t.ink.top) + t.ink.bottom) / 2;
    const auto holds = [&](const RECT& r) {
      return centreX >= r.left && centreX < r.right && centreY >= r.top && centreY < r.bottom;
    };
    for (const Drawn& image : drawn) {
      if (image.element != t.element || !IsImage(image) || image.kind == Kind::Background || image.kind == Kind::Field ||
          !holds(image.box))
        continue;
      const long long margin = Margin(t.ink, Intersect(t.room, image.inner));
      if (margin < kBoxMargin)
        out.push_back(NameOf(t) + ": " + What(t) + " comes within " + std::to_string(std::max(margin, 0LL)) +
                      " px of its box's edge");
    }
    long long edge = HasInk(window) ? Margin(t.ink, window) : kEdgeMargin;
    for (const Drawn& page : drawn)
      if (page.kind == Kind::Background && HasInk(page.inner) && !Hidden(page) && IsAncestor(page, t) && holds(page.box))
        edge = std::min(edge, Margin(t.ink, page.inner));
    // Ink past an edge is an element outside its window, or a text cut, and told so.
    if (edge >= 0 && edge < kEdgeMargin)
      out.push_back(NameOf(t) + ": " + What(t) + " comes within " + std::to_string(std::max(edge, 0LL)) +
                    " px of its page's or window's edge");
  }
}

// A button's or choice's face laid on the window itself (in no container but the window's root) keeps
// as far from the window's edges as the window's content does: one closer hangs outside the column the
// rest keeps to. A face in a page or panel keeps to it, as that container's own layout places it.
constexpr int kFaceEdgeMargin = 8;

void FaceEdgeFindings(const std::vector<Drawn>& drawn, const RECT& window, std::vector<std::string>& out) {
  if (!HasInk(window)) return;
  for (const Drawn& f : drawn) {
    if ((f.kind != Kind::StateImage && f.kind != Kind::Stretchable) || Hidden(f) || !HasInk(f.ink) ||
        f.ancestors.size() > 1)
      continue;
    const long long edge = Margin(f.ink, window);
    // Ink past an edge is an element outside its window, and told so.
    if (edge >= 0 && edge < kFaceEdgeMargin)
      out.push_back(NameOf(f) + ": " + What(f) + " comes within " + std::to_string(edge) + " px of its window's edge, less than " +
                    std::to_string(kFaceEdgeMargin) + " px");
  }
}

bool IsCjk(char16_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Closing punctuation and the small kana, which no Japanese or Chinese line starts with.
bool ClosesOrIsSmall(char16_t c) {
  static const std::u16string kClosing = u"、。，．・：；？！）］｝〉》」』】〕〗〙〛ー々ゝゞヽヾ"
                                         u"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ"
                                         u"ㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿ).,:;?!]}";
  return kClosing.find(c) != std::u16string::npos;
}

std::u16string Trimmed(const std::u16string& line) {
  std::size_t begin = 0, end = line.size();
  while (begin < end && (line[begin] == u' ' || line[begin] == u'\u3000' || line[begin] == u'\u200B')) ++begin;
  while (end > begin && (line[end - 1] == u' ' || line[end - 1] == u'\u3000' || line[end - 1] == u'\u200B' ||
                         line[end - 1] == u'\n' || line[end - 1] == u'\r'))
    --end;
  return line.substr(begin, end - begin);
}

// Words split across lines: a Thai word cut in two, a Japanese or Chinese last line of one character
// (with its closing punctuation), and a line that starts with closing punctuation or a small kana.
void BreakFindings(const Drawn& d, std::vector<std::string>& out) {
  if (!d.cutWord.empty()) out.push_back(NameOf(d) + ": " + What(d) + " cuts the word " + Quoted(d.cutWord) + " across lines");
  if (d.lines.size() < 2) return;
  for (std::size_t i = 1; i < d.lines.size(); ++i) {
    const std::u16string line = Trimmed(d.lines[i]);
    if (line.empty() || !IsCjk(line[0])) continue;
    if (ClosesOrIsSmall(line[0]))
      out.push_back(NameOf(d) + ": " + What(d) + " starts line " + std::to_string(i + 1) + " with " +
                    Quoted(line.substr(0, 1)));
    if (i + 1 == d.lines.size()) {
      std::size_t letters = 0;
      for (char16_t c : line)
        if (!ClosesOrIsSmall(c) || letters == 0) ++letters;
      if (letters == 1)
        out.push_back(NameOf(d) + ": " + What(d) + " leaves " + Quoted(line) + " alone on its last line");
    }
  }
}

// Buttons, or labels, side by side in one row are set in one size. A row: elements of one kind under one
// parent whose boxes share their top and height, each no further than a gap from the next.
void RowFindings(const std::vector<Drawn>& drawn, std::vector<std::string>& out) {
  struct Member {
    const Drawn* text;
    bool button;
  };
  std::vector<Member> members;
  for (const Drawn& d : drawn)
    if (d.kind == Kind::Text && d.fontSize > 0 && !Hidden(d)) members.push_back({&d, DrawsMoreThanText(d, drawn)});
  constexpr int kRowSlack = 2, kRowGap = 16;
  const auto neighbours = [&](const Member& a, const Member& b) {
    const Drawn &x = *a.text, &y = *b.text;
    const long long gap = Span(std::min(x.elementBox.right, y.elementBox.right), std::max(x.elementBox.left, y.elementBox.left));
    return a.button == b.button && x.type == y.type && x.element != y.element && x.ancestors == y.ancestors &&
           !x.ancestors.empty() && std::abs(Span(y.elementBox.top, x.elementBox.top)) <= kRowSlack &&
           std::abs(Height(x.elementBox) - Height(y.elementBox)) <= kRowSlack && gap <= kRowGap;
  };
  std::vector<int> row(members.size(), -1);
  for (std::size_t first = 0; first < members.size(); ++first) {
    if (row[first] >= 0) continue;
    row[first] = static_cast<int>(first);
    std::vector<std::size_t> reach{first};
    while (!reach.empty()) {
      const std::size_t at = reach.back();
      reach.pop_back();
      for (std::size_t other = 0; other < members.size(); ++other)
        if (row[other] < 0 && neighbours(members[at], members[other])) {
          row[other] = static_cast<int>(first);
          reach.push_back(other);
        }
    }
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::vector<double> sizes;
    for (std::size_t j = 0; j < members.size(); ++j)
      if (row[j] == row[i] && members[j].text->element != members[i].text->element) sizes.push_back(members[j].text->fontSize);
    if (sizes.empty()) continue;
    sizes.push_back(members[i].text->fontSize);
    // The row's size: the one most of its members have (the larger on a tie).
    double rowSize = 0;
    std::size_t most = 0;
    for (double size : sizes) {
      const std::size_t count = static_cast<std::size_t>(
          std::count_if(sizes.begin(), sizes.end(), [&](double s) { return std::fabs(s - size) < kSizeSlack; }));
      if (count > most || (count == most && size > rowSize)) most = count, rowSize = size;
    }
    const Drawn& a = *members[i].text;
    if (std::fabs(a.fontSize - rowSize) >= kSizeSlack) {
      char figure[96];
      std::snprintf(figure, sizeof figure, " is set at %.1f px in a row of %s set at %.1f px", a.fontSize,
                    members[i].button ? "buttons" : "labels", rowSize);
      out.push_back(NameOf(a) + ": " + What(a) + figure);
    }
  }
}

// A text's ink under or over another element's (a tick mark on a label), where their boxes barely meet.
void InkOverlapFindings(const std::vector<Drawn>& drawn, std::vector<std::string>& out) {
  for (const Drawn& t : drawn) {
    if (t.kind != Kind::Text || Hidden(t) || !HasInk(t.ink)) continue;
    for (const Drawn& o : drawn) {
      if (o.element == t.element || Hidden(o) || !HasInk(o.ink) || o.kind == Kind::Background) continue;
      if (IsAncestor(o, t) || IsAncestor(t, o)) continue;
      const RECT boxes = Intersect(Intersect(t.box, t.shown), Intersect(o.box, o.shown));
      if (Width(boxes) >= kOverlapSlack && Height(boxes) >= kOverlapSlack) continue;  // told as boxes overlapping
      const RECT both = Intersect(Intersect(t.ink, t.shown), Intersect(o.ink, o.shown));
      if (Width(both) <= 0 || Height(both) <= 0) continue;
      out.push_back(NameOf(t) + ": the ink of " + What(t) + " meets the ink of " + What(o) + " of " + NameOf(o) +
                    " by " + std::to_string(Width(both)) + "x" + std::to_string(Height(both)) + " px");
    }
  }
}

// A choice's label keeps clear of the next choice on its line: at least this far from the next face, and
// nearer its own.
constexpr int kNextFaceRoom = 12;

RECT InkOrBox(const Drawn& d) { return HasInk(d.ink) ? d.ink : d.box; }

void NextFaceFindings(const std::vector<Drawn>& drawn, std::vector<std::string>& out) {
  for (const Drawn& t : drawn) {
    if (t.kind != Kind::Text || Hidden(t) || !HasInk(t.ink) || DrawsMoreThanText(t, drawn)) continue;
    const Drawn* own = FaceLabelled(t, drawn);
    if (own == nullptr) continue;
    const Drawn* next = nullptr;
    for (const Drawn& f : drawn) {
      if (f.kind != Kind::StateImage || Hidden(f) || f.element == own->element) continue;
      const RECT ink = InkOrBox(f);
      if (ink.left < t.ink.left || ink.top >= t.ink.bottom || t.ink.top >= ink.bottom) continue;
      if (next == nullptr || ink.left < InkOrBox(*next).left) next = &f;
    }
    if (next == nullptr) continue;
    const long long toOwn = Span(InkOrBox(*own).right, t.ink.left);
    const long long toNext = Span(t.ink.right, InkOrBox(*next).left);
    if (toNext >= kNextFaceRoom && toNext > toOwn) continue;
    out.push_back(NameOf(t) + ": " + What(t) + " ends " + std::to_string(toNext) + " px before the face of " +
                  NameOf(*next) + ", its own face of " + NameOf(*own) + " is " + std::to_string(toOwn) +
                  " px before it: a label keeps " + std::to_string(kNextFaceRoom) + " px from the next and stands nearer its own");
  }
}

// A heading, set larger than the texts above it, starts a group: it keeps this much room under them. A
// field's or a button's own text is no heading.
constexpr int kHeadingRoom = 8;

bool SideBySide(const RECT& a, const RECT& b) { return a.right <= b.left || b.right <= a.left; }

void HeadingRoomFindings(const std::vector<Drawn>& drawn, std::vector<std::string>& out) {
  for (const Drawn& heading : drawn) {
    if (heading.kind != Kind::Text || Hidden(heading) || !HasInk(heading.ink) || heading.fontSize <= 0 ||
        DrawsMoreThanText(heading, drawn))
      continue;
    for (const Drawn& above : drawn) {
      if (above.kind != Kind::Text || above.element == heading.element || Hidden(above) || !HasInk(above.ink) ||
          heading.fontSize - above.fontSize < kSizeSlack || SideBySide(above.ink, heading.ink))
        continue;
      const long long gap = Span(above.ink.bottom, heading.ink.top);
      if (gap < 0 || gap >= kHeadingRoom) continue;
      out.push_back(NameOf(heading) + ": " + What(heading) + " starts " + std::to_string(gap) + " px under " +
                    What(above) + " of " + NameOf(above) + ", less than the " + std::to_string(kHeadingRoom) +
                    " px a heading keeps");
    }
  }
}

// A list's rows: elements of one window under the same containers, of one left, right and height, each
// starting where the one before ends. A row its list cuts (shown in part) with no scroll bar beside the
// rows leaves the rest of the list out of reach.
constexpr int kScrollBarGap = 4;

void CutListFindings(const std::vector<Drawn>& drawn, std::vector<std::string>& out) {
  std::vector<const Drawn*> rows;  // one draw of each element
  for (const Drawn& d : drawn)
    if (!Hidden(d) && Height(d.elementBox) > 0 &&
        std::none_of(rows.begin(), rows.end(), [&](const Drawn* r) { return r->element == d.element; }))
      rows.push_back(&d);
  std::sort(rows.begin(), rows.end(), [](const Drawn* a, const Drawn* b) { return a->elementBox.top < b->elementBox.top; });
  const auto sameColumn = [](const Drawn& a, const Drawn& b) {
    return a.ancestors == b.ancestors && a.elementBox.left == b.elementBox.left && a.elementBox.right == b.elementBox.right &&
           Height(a.elementBox) == Height(b.elementBox);
  };
  std::vector<bool> told(rows.size(), false);
  for (std::size_t first = 0; first < rows.size(); ++first) {
    if (told[first]) continue;
    std::vector<const Drawn*> list{rows[first]};
    told[first] = true;
    for (std::size_t i = first + 1; i < rows.size(); ++i)
      if (!told[i] && sameColumn(*rows[i], *list.back()) && rows[i]->elementBox.top == list.back()->elementBox.bottom) {
        list.push_back(rows[i]);
        told[i] = true;
      }
    if (list.size() < 2) continue;
    const Drawn* cut = nullptr;
    for (const Drawn* r : list)
      if (Height(r->shown) < Height(r->elementBox)) cut = r;
    if (cut == nullptr) continue;
    const RECT span{list.front()->elementBox.left, list.front()->shown.top, list.front()->elementBox.right, list.back()->shown.bottom};
    const bool scrollBar = std::any_of(drawn.begin(), drawn.end(), [&](const Drawn& d) {
      if (d.kind == Kind::Text || d.kind == Kind::Background || Hidden(d) ||
          std::any_of(list.begin(), list.end(), [&](const Drawn* r) { return r->element == d.element; }))
        return false;
      const long long beside = std::max(Span(span.right, d.shown.left), Span(d.shown.right, span.left));
      const long long along = Span(std::max(span.top, d.shown.top), std::min(span.bottom, d.shown.bottom));
      return beside >= 0 && beside <= kScrollBarGap && 2 * along >= Height(span);
    });
    if (scrollBar) continue;
    const Drawn* text = cut;
    for (const Drawn& d : drawn)
      if (d.element == cut->element && d.kind == Kind::Text) text = &d;
    out.push_back(NameOf(*cut) + ": " + What(*text) + " shows " + std::to_string(Height(cut->shown)) + " of its " +
                  std::to_string(Height(cut->elementBox)) + " px in a list of " + std::to_string(list.size()) +
                  " rows with no scroll bar");
  }
}

// A text field's text and caret keep this far inside the border its frame draws, across.
constexpr int kFieldInset = 3;

void FieldInsetFindings(const std::vector<Drawn>& drawn, std::vector<std::string>& out) {
  for (const Drawn& field : drawn) {
    if (field.kind != Kind::Field || Hidden(field) || !HasInk(field.inner)) continue;
    for (const Drawn& d : drawn) {
      if (d.element != field.element || (d.kind != Kind::Text && d.kind != Kind::Caret)) continue;
      // A text longer than the field shows only in its room.
      const RECT ink = d.kind == Kind::Text ? Intersect(d.ink, d.room) : d.ink;
      if (!HasInk(ink)) continue;
      const long long inset = std::min(Span(field.inner.left, ink.left), Span(ink.right, field.inner.right));
      if (inset < kFieldInset)
        out.push_back(NameOf(d) + ": " + What(d) + " comes within " + std::to_string(std::max(inset, 0LL)) +
                      " px of its field's border, less than " + std::to_string(kFieldInset) + " px");
    }
  }
}

}  // namespace

namespace {

// A shown pixel this far from the window's own opaque one is something else's.
constexpr int kCoverTolerance = 24;

// The part of a row's opaque pixels that the screen does not show as the window drew them; -1 for a row
// with none.
double CoveredPart(const Image& own, const Image& shown, int y) {
  int opaque = 0, covered = 0;
  for (int x = 0; x < own.width; ++x) {
    const std::uint32_t mine = own.At(x, y), seen = shown.At(x, y);
    if ((mine >> 24) != 0xFF) continue;
    ++opaque;
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((mine >> shift) & 0xFF) - static_cast<int>((seen >> shift) & 0xFF)) > kCoverTolerance) {
        ++covered;
        break;
      }
  }
  return opaque ? static_cast<double>(covered) / opaque : -1;
}

}  // namespace

std::vector<std::string> CoveredEdges(const Image& own, const Image& shown) {
  std::vector<std::string> out;
  if (own.Empty() || own.width != shown.width || own.height != shown.height) return out;
  // A window shown see-through differs everywhere: only one that shows as drawn in its middle counts.
  if (CoveredPart(own, shown, own.height / 2) > 0.1) return out;
  // From the edge inwards: rows with nothing opaque (an anti-aliased border) count with the covered rows
  // that follow them.
  const auto count = [&](int from, int step) {
    int rows = 0, covered = 0;
    for (int y = from; y >= 0 && y < own.height; y += step, ++rows) {
      const double part = CoveredPart(own, shown, y);
      if (part >= 0 && part <= 0.5) break;
      if (part > 0.5) covered = rows + 1;
    }
    return covered;
  };
  if (const int top = count(0, 1)) out.push_back("window: its top edge is covered by " + std::to_string(top) + " px");
  if (const int bottom = count(own.height - 1, -1))
    out.push_back("window: its bottom edge is covered by " + std::to_string(bottom) + " px");
  return out;
}

double ContrastRatio(std::uint32_t a, std::uint32_t b) { return Ratio(Luminance(a), Luminance(b)); }

std::vector<std::string> Check(const std::vector<Drawn>& drawn, const Image& pixels) {
  std::vector<std::string> out;
  const RECT window{0, 0, pixels.width, pixels.height};
  std::set<const void*> placed;
  for (const Drawn& d : drawn) {
    if (Hidden(d)) continue;
    if (!pixels.Empty() && placed.insert(d.element).second) {
      const long long outside = std::max({Span(d.shown.left, window.left), Span(d.shown.top, window.top),
                                          Span(window.right, d.shown.right), Span(window.bottom, d.shown.bottom)});
      if (outside > 0) out.push_back(NameOf(d) + ": outside its window by " + std::to_string(outside) + " px");
    }
    if (d.kind == Kind::Text) TextFindings(d, window, pixels, out);
    if (d.kind == Kind::StateImage && d.sourceWidth > 0 && d.sourceHeight > 0) {
      const double across = static_cast<double>(Width(d.box)) / d.sourceWidth;
      const double down = static_cast<double>(Height(d.box)) / d.sourceHeight;
      if (across > 2 || down > 2) {
        char figure[96];
        std::snprintf(figure, sizeof figure, ": face image %dx%d drawn at %lldx%lld, stretched by %.1f times",
                      d.sourceWidth, d.sourceHeight, Width(d.box), Height(d.box), std::max(across, down));
        out.push_back(NameOf(d) + figure);
      }
    }
  }
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const Drawn& a = drawn[i];
    if (Hidden(a)) continue;
    for (std::size_t j = 0; a.kind == Kind::Text && j < drawn.size(); ++j) {
      const Drawn& b = drawn[j];
      if (Hidden(b) || !CoveredBy(a, i, b, j)) continue;
      const RECT both = Intersect(Intersect(a.box, a.shown), Intersect(b.box, b.shown));
      if (Width(both) < kOverlapSlack || Height(both) < kOverlapSlack) continue;
      out.push_back(NameOf(a) + ": " + What(a) + " is covered by " + CoverOf(b) + " of " + NameOf(b) + " by " +
                    std::to_string(Width(both)) + "x" + std::to_string(Height(both)) + " px");
    }
    if (a.kind == Kind::Background) continue;
    for (std::size_t j = i + 1; j < drawn.size(); ++j) {
      const Drawn& b = drawn[j];
      if (b.kind == Kind::Background || Hidden(b) || a.element == b.element) continue;
      if (IsAncestor(a, b) || IsAncestor(b, a) || Behind(a, i, b, j) || Behind(b, j, a, i)) continue;
      if (CoveredBy(a, i, b, j) || CoveredBy(b, j, a, i)) continue;
      const RECT both = Intersect(Intersect(a.box, a.shown), Intersect(b.box, b.shown));
      if (Width(both) < kOverlapSlack || Height(both) < kOverlapSlack) continue;
      out.push_back(NameOf(b) + ": " + What(b) + " overlaps " + What(a) + " of " + NameOf(a) + " by " +
                    std::to_string(Width(both)) + "x" + std::to_string(Height(both)) + " px");
    }
  }
  SizeFindings(drawn, out);
  LabelGapFindings(drawn, out);
  TouchFindings(drawn, window, out);
  for (const Drawn& d : drawn)
    if (d.kind == Kind::Text && !Hidden(d)) BreakFindings(d, out);
  RowFindings(drawn, out);
  InkOverlapFindings(drawn, out);
  NextFaceFindings(drawn, out);
  HeadingRoomFindings(drawn, out);
  FaceEdgeFindings(drawn, window, out);
  CutListFindings(drawn, out);
  FieldInsetFindings(drawn, out);
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (std::string& line : out)
    if (seen.insert(line).second) unique.push_back(std::move(line));
  return unique;
}

}  // namespace sim::gui::layout_check
