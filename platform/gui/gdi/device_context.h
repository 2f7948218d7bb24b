// The drawing layer's own model behind GDI handles, for the layers that draw on DCs (text, GDI+, the
// control library): objects and their kinds, DCs and how to draw on one with Cairo.
//
// Every GDI call holds the GDI lock (GdiLock) for its whole run; drawing with a context from
// BeginDrawing is done with it held too. Under it, read-only window manager queries are fine (the window
// manager's lock is taken inside the GDI lock, never around it); calls that send messages or may block
// are made without it.
//
// Coordinates: a DC's logical point p lands on its surface at p + viewport origin + the DC's device
// origin (where the DC's (0, 0) lies on the surface: the client area's corner in a window DC). The clip
// region is in device units (relative to the DC's (0, 0), not moved by the viewport origin).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/gdi/gdi.h"
#include "platform/kernel/object.h"

namespace sim::gdi {

std::unique_lock<std::recursive_mutex> GdiLock();

enum class ObjectKind { Pen, Brush, Bitmap, Font, Region };

// A GDI object. The kinds of this layer are below; the text layer derives its fonts from FontObject.
class GdiObject {
 public:
  virtual ~GdiObject() = default;
  virtual ObjectKind Kind() const = 0;
  // GetObjectW: the bytes written to `out` (at most `size`), or the size needed when `out` is null; 0
  // when the kind has no description.
  virtual int Describe(int size, void* out) const { return 0; }

  // Set by the handle table.
  bool stock = false;
  PEPROCESS process = nullptr;  // the creator, whose count it is in (null for stock objects)
  int selections = 0;           // DCs it is selected in
};

// The handle table. AddObject counts the object for the calling process and answers its new handle
// (handles are never reused in a run). FindObject answers the live object, or null: a handle that was
// deleted is a platform fault ("gdi"), one that was never made just fails.
HGDIOBJ AddObject(std::unique_ptr<GdiObject> object);
GdiObject* FindObject(HGDIOBJ handle);
template <typename T>
T* FindObjectOf(HGDIOBJ handle, ObjectKind kind) {
  GdiObject* object = FindObject(handle);
  return object && object->Kind() == kind ? static_cast<T*>(object) : nullptr;
}
// A stock object: never counted, never deleted.
HGDIOBJ AddStockObject(std::unique_ptr<GdiObject> object);

// Live objects and DCs of a process (null: the calling one), stock objects not included.
size_t LiveObjectCount(PEPROCESS process = nullptr);
size_t LiveDcCount(PEPROCESS process = nullptr);

// A font as DCs hold it: its LOGFONTW. The text layer makes its fonts as FontObjects (or types derived
// from one) and keeps what it resolves the description to in `resolved`.
class FontObject : public GdiObject {
 public:
  explicit FontObject(const LOGFONTW& logFont) : logFont_(logFont) {}
  ObjectKind Kind() const override { return ObjectKind::Font; }
  int Describe(int size, void* out) const override;
  const LOGFONTW& LogFont() const { return logFont_; }
  std::shared_ptr<void> resolved;

 private:
  LOGFONTW logFont_;
};
// Makes the stock fonts (DEFAULT_GUI_FONT, SYSTEM_FONT) and new DCs' font. The text layer may install
// its own maker before the first stock font is asked for; the default makes a plain FontObject.
using FontMaker = std::unique_ptr<FontObject> (*)(const LOGFONTW& logFont);
void SetFontMaker(FontMaker maker);

class BrushObject : public GdiObject {
 public:
  BrushObject(bool null, COLORREF color) : null(null), color(color) {}
  ObjectKind Kind() const override { return ObjectKind::Brush; }
  int Describe(int size, void* out) const override;
  bool null;
  COLORREF color;
};

class PenObject : public GdiObject {
 public:
  PenObject(int style, int width, COLORREF color) : style(style), width(width), color(color) {}
  ObjectKind Kind() const override { return ObjectKind::Pen; }
  int Describe(int size, void* out) const override;
  int style;
  int width;
  COLORREF color;
};

// A union of rectangles (device units).
class RegionObject : public GdiObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Region; }
  std::vector<RECT> rects;  // non-overlapping, non-empty
  RECT Box() const;
};

// A 32-bit premultiplied ARGB bitmap. Its pixels live in a Cairo image surface; a bottom-up DIB section's
// caller-visible bits are a separate bottom-up copy that Surface() reads in and Changed() writes back.
class BitmapObject : public GdiObject {
 public:
  BitmapObject(int width, int height);                       // zero-filled
  BitmapObject(int width, int height, void* bits, bool bottomUp);  // a DIB section over caller-visible bits
  ~BitmapObject() override;
  ObjectKind Kind() const override { return ObjectKind::Bitmap; }
  int Describe(int size, void* out) const override;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The image, current with the bits; call Changed() after drawing on it.
  cairo_surface_t* Surface();
  void Changed();
  // Premultiplied ARGB rows, top row first, stride Width() * 4 (after Surface()).
  std::uint32_t* Row(int y);

 private:
  int width_;
  int height_;
  cairo_surface_t* surface_ = nullptr;
  std::vector<std::uint32_t> own_;
  void* dibBits_ = nullptr;  // bottom-up caller-visible bits, else null
};

struct WindowSurface;

struct DeviceContext {
  enum class Type { Screen, Window, Memory };
  Type type = Type::Memory;
  HWND window = nullptr;          // a window DC's window
  WindowSurface* windowSurface = nullptr;
  HBITMAP bitmap = nullptr;       // a memory DC's selected bitmap (the stock 1 x 1 one at first)
  POINT deviceOrigin{0, 0};       // surface position of the DC's (0, 0)
  RECT bounds{0, 0, 0, 0};        // surface rectangle drawing may reach (client area, paint rectangle)
  POINT viewportOrigin{0, 0};
  std::unique_ptr<RegionObject> clip;  // null: no clip region
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  COLORREF textColor = 0x000000;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  COLORREF dcBrushColor = 0xFFFFFF;
  COLORREF dcPenColor = 0x000000;
  POINT penPosition{0, 0};
  PEPROCESS process = nullptr;
  bool released = false;
};

// The live DC of a handle, or null: a released or deleted one is a platform fault ("gdi").
DeviceContext* FindDC(HDC dc);

// Drawing on a DC with Cairo: a context on its surface with the clip (bounds and clip region) applied and
// the user transform mapping logical units (viewport origin and device origin included). Null when the DC
// has nothing to draw on. EndDrawing writes the change back and tells the display.
cairo_t* BeginDrawing(HDC dc);
void EndDrawing(HDC dc, cairo_t* cr);

// COLORREF to an opaque Cairo source.
void SetSourceColor(cairo_t* cr, COLORREF color);

// Draws a captioned window's title into `caption` (window coordinates) of its frame; the text layer
// installs it. Without one the frame has no title.
using CaptionPainter = void (*)(cairo_t* cr, const RECT& caption, const std::u16string& title);
void SetCaptionPainter(CaptionPainter painter);

}  // namespace sim::gdi
