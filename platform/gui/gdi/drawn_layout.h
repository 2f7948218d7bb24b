// What a program's windows drew, element by element and window by window, kept only while someone
// records: the layout check reads it beside the window's pixels. An element's draws replace its earlier
// ones. The program's drawing library fills it; the host reads it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/gui/user_types.h"

namespace sim::gui::drawn {

// The boxes' arithmetic: a box moved by `by`, and the part two boxes share (with right not past left, or
// bottom not past top, when they share nothing). Markup may place a box at the ends of the integer range: a
// box moved past one stops there, keeping its size where that fits, instead of wrapping round.
inline void MoveSpan(LONG& from, LONG& to, LONG by) {
  constexpr long long kLowest = std::numeric_limits<LONG>::min(), kHighest = std::numeric_limits<LONG>::max();
  long long a = static_cast<long long>(from) + by, b = static_cast<long long>(to) + by;
  if (const long long over = std::max(a, b) - kHighest; over > 0) a -= over, b -= over;
  if (const long long under = kLowest - std::min(a, b); under > 0) a += under, b += under;
  from = static_cast<LONG>(std::clamp(a, kLowest, kHighest));
  to = static_cast<LONG>(std::clamp(b, kLowest, kHighest));
}
inline RECT Offset(RECT r, POINT by) {
  MoveSpan(r.left, r.right, by.x);
  MoveSpan(r.top, r.bottom, by.y);
  return r;
}
inline RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

enum class Kind {
  Text,
  Picture,      // an image shown at the size its markup gives it
  StateImage,   // a button's, check box's or radio's face
  Stretchable,  // three-slice faces and strips made to be stretched
  Background,
  Field,  // a text field's frame: its text and caret keep clear of the border it draws
  Caret,  // a text field's caret
};

// An element's place in its window's stacking: its index among its siblings at each level, from the
// root's children down. A later path is drawn over an earlier one whatever order the paints came in (an
// element repainted alone comes last in the record); empty where unknown, and there the record's order
// stands.
using Stacking = std::vector<int>;

struct Drawn {
  const void* element = nullptr;
  std::u16string name;
  std::string type;  // what kind of element it is (a button, a label, a list); empty where unknown
  std::vector<const void*> ancestors;
  Stacking stacking;
  RECT elementBox{};  // the element, in its window's coordinates
  RECT shown{};       // the part of elementBox its containers let show (a scrolled list cuts its items)
  Kind kind = Kind::Picture;
  RECT box{};   // what was drawn, in the window: an image's rectangle, a text's lines (not cut to its room)
  RECT room{};  // a text's layout rectangle
  int sourceWidth = 0, sourceHeight = 0;
  bool checked = false;  // a face drawn in its checked state (a switch on)
  std::u16string text;
  std::uint32_t colour = 0;
  double fontSize = 0;  // a text's em height in pixels; 0 where unknown
  int unknownGlyphs = 0;
  bool wordBroken = false;  // a word did not fit the room's width and was broken across lines
  // Where a text's glyphs or an image's opaque pixels put ink, in the window; empty where unknown.
  RECT ink{};
  // An image's box inside the border it draws (its box where it draws none).
  RECT inner{};
  std::vector<std::u16string> lines;  // a text's lines, as laid out
  std::u16string cutWord;             // a Thai word the text's lines cut in two
};

// The element being painted: who it is, where, and the drawing origin of its coordinates.
struct Painting {
  const void* element = nullptr;
  HWND window = nullptr;
  std::u16string name;
  std::string type;
  std::vector<const void*> ancestors;
  Stacking stacking;
  RECT box{};
  RECT shown{};  // the part of box that shows; empty when its containers cut it away
  POINT origin{0, 0};
};

void Start();
void Stop();
bool Recording();
// Forgets what was drawn into the window where it meets `area` (all of it for null), before a repaint
// there: what is no longer shown is not drawn again.
void Forget(HWND window, const RECT* area = nullptr);
// Forgets what `element` and the elements inside it drew into the window: hidden, they no longer show.
void ForgetElement(HWND window, const void* element);
std::vector<Drawn> Of(HWND window);

// Nests; its element's earlier draws are forgotten. False when not recording.
bool BeginPainting(Painting painting);
void EndPainting();
// The painting under way, if any (and recording).
bool CurrentPainting(Painting* out);
// Adds a draw of the current painting, whose identity and element box it takes.
void Add(Drawn drawn);

}  // namespace sim::gui::drawn
