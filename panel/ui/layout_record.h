// The skin's part of the drawn-layout record: which element paints, and the texts and images it draws.
#pragma once

#include <string>

#include "platform/gui/gdi/drawn_layout.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/gui/user_types.h"

class CLayerWnd;

namespace layout_record {

using Kind = sim::gui::drawn::Kind;

// The element whose painting is under way (nests); nothing is noted outside one.
class ElementScope {
 public:
  explicit ElementScope(CLayerWnd* element);
  // An item that is no layered element (a menu's): its own box in the window.
  ElementScope(const void* item, HWND window, const std::u16string& name, const RECT& box);
  // The same, of which only `shown` shows (a list's row cut by the list's edge).
  ElementScope(const void* item, HWND window, const std::u16string& name, const RECT& box, const RECT& shown);
  // An item that element `drawnBy` draws at `rect`, in its coordinates, as an element of its own.
  ElementScope(const void* item, CLayerWnd* drawnBy, const std::u16string& name, const RECT& rect);
  ~ElementScope();
  ElementScope(const ElementScope&) = delete;
  ElementScope& operator=(const ElementScope&) = delete;

 private:
  bool active_ = false;
};

// `rect` is in the painting element's coordinates.
void NoteText(const WCHAR* text, const RECT& rect, const Gdiplus::Font* font, const Gdiplus::Brush* brush,
              const Gdiplus::StringFormat* format);
void NoteImage(Gdiplus::Image* image, const RECT& rect, Kind kind, bool checked = false);
// A text field's caret, at `rect` in the painting element's coordinates.
void NoteCaret(const RECT& rect);
// Where the painting element lies, for an element whose drawing the record does not read otherwise (a
// filled shape, a page without a background): it is seen outside its window, and meets nothing.
void NotePlace();
// A hidden element's drawing, and its children's, no longer shows.
void ForgetHidden(CLayerWnd* element);

}  // namespace layout_record
