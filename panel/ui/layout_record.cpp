#include "panel/ui/layout_record.h"

#include <algorithm>

#include "panel/ui/window/layer_wnd.h"
#include "platform/gui/gdiplus/gdiplus_text.h"

namespace layout_record {
namespace {

using sim::gui::drawn::Drawn;
using sim::gui::drawn::Intersect;
using sim::gui::drawn::Offset;
using sim::gui::drawn::Painting;

// The element's index among its parent's children, at each level from below the root down to it.
sim::gui::drawn::Stacking StackingOf(CLayerWnd* element) {
  sim::gui::drawn::Stacking path;
  for (CLayerWnd* at = element; at && at->GetParent(); at = at->GetParent()) {
    CLayerWnd* parent = at->GetParent();
    int index = 0;
    while (index < parent->GetChildCount() && parent->GetChild(index) != at) ++index;
    path.insert(path.begin(), index);
  }
  return path;
}

bool PaintingOf(CLayerWnd* element, Painting* out) {
  if (!element || !sim::gui::drawn::Recording()) return false;
  CWnd* host = element->GetHostWnd();
  if (!host || !host->m_hWnd) return false;
  Painting& p = *out;
  p.element = element;
  p.window = host->m_hWnd;
  p.name = element->GetName();
  p.stacking = StackingOf(element);
  p.box = element->GetRect();
  element->GetHostRect(&p.box);
  // Containers inside the window cut what shows of the element; the window's own root does not, so
  // that an element placed past the window's edge stays seen as outside it.
  p.shown = p.box;
  for (CLayerWnd* up = element->GetParent(); up; up = up->GetParent()) {
    p.ancestors.push_back(up);
    if (!up->GetParent()) break;
    RECT container = up->GetRect();
    up->GetHostRect(&container);
    p.shown = Intersect(p.shown, container);
  }
  // Containers may paint their children into buffers of their own: the element's place in the window,
  // not the DC's origin, tells where its drawing lands.
  p.origin = POINT{p.box.left, p.box.top};
  return true;
}

}  // namespace

ElementScope::ElementScope(CLayerWnd* element) {
  Painting p;
  if (PaintingOf(element, &p)) active_ = sim::gui::drawn::BeginPainting(std::move(p));
}

ElementScope::ElementScope(const void* item, CLayerWnd* drawnBy, const std::u16string& name, const RECT& rect) {
  Painting p;
  if (!PaintingOf(drawnBy, &p)) return;
  p.element = item;
  p.name = name;
  p.ancestors.insert(p.ancestors.begin(), drawnBy);
  p.box = Offset(rect, p.origin);
  p.shown = drawnBy->GetParent() ? Intersect(p.box, p.shown) : p.box;
  active_ = sim::gui::drawn::BeginPainting(std::move(p));
}

ElementScope::ElementScope(const void* item, HWND window, const std::u16string& name, const RECT& box) {
  Painting p;
  p.element = item;
  p.window = window;
  p.name = name;
  p.box = box;
  p.shown = box;
  active_ = sim::gui::drawn::BeginPainting(std::move(p));
}

ElementScope::~ElementScope() {
  if (active_) sim::gui::drawn::EndPainting();
}

void NoteText(const WCHAR* text, const RECT& rect, const Gdiplus::Font* font, const Gdiplus::Brush* brush,
              const Gdiplus::StringFormat* format) {
  Painting painting;
  if (!text || !text[0] || !font || !sim::gui::drawn::CurrentPainting(&painting)) return;
  const Gdiplus::RectF room(0, 0, static_cast<Gdiplus::REAL>(rect.right - rect.left),
                            static_cast<Gdiplus::REAL>(rect.bottom - rect.top));
  const sim::gdiplus::PlacedText placed = sim::gdiplus::PlaceText(text, -1, font->Spec(), room, true, format);
  if (!placed.layout) return;
  double left = 1e9, right = -1e9;
  for (int i = 0; i < placed.layout->LineCount(); ++i) {
    const sim::text::Layout::Line line = placed.layout->LineAt(i);
    if (line.width <= 0) continue;
    left = std::min(left, placed.x + line.left);
    right = std::max(right, placed.x + line.left + line.width);
  }
  if (right < left) return;  // only spaces
  Drawn d;
  d.kind = Kind::Text;
  d.text = text;
  d.room = Offset(rect, painting.origin);
  d.box = Offset(RECT{rect.left + static_cast<LONG>(left), rect.top + static_cast<LONG>(placed.y),
                      rect.left + static_cast<LONG>(right + 0.999),
                      rect.top + static_cast<LONG>(placed.y + placed.layout->Height() + 0.999)},
                 painting.origin);
  d.fontSize = font->Spec().pixelSize;
  d.unknownGlyphs = placed.layout->UnknownGlyphs();
  d.wordBroken = placed.layout->BreaksAWord();
  Gdiplus::Color colour(0xFF000000);
  if (brush && brush->GetType() == Gdiplus::BrushTypeSolidColor)
    static_cast<const Gdiplus::SolidBrush*>(brush)->GetColor(&colour);
  d.colour = colour.GetValue();
  sim::gui::drawn::Add(std::move(d));
}

void NoteImage(Gdiplus::Image* image, const RECT& rect, Kind kind, bool checked) {
  Painting painting;
  if (!image || rect.right <= rect.left || rect.bottom <= rect.top || !sim::gui::drawn::CurrentPainting(&painting))
    return;
  Drawn d;
  d.kind = kind;
  d.box = Offset(rect, painting.origin);
  d.sourceWidth = static_cast<int>(image->GetWidth());
  d.sourceHeight = static_cast<int>(image->GetHeight());
  d.checked = checked;
  sim::gui::drawn::Add(std::move(d));
}

void ForgetHidden(CLayerWnd* element) {
  if (!element || !sim::gui::drawn::Recording()) return;
  if (CWnd* host = element->GetHostWnd(); host && host->m_hWnd) sim::gui::drawn::ForgetElement(host->m_hWnd, element);
}

}  // namespace layout_record
