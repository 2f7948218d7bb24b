// The drawing layer's shared state: the handle tables, stock objects and window surfaces. Guarded by
// the GDI lock.
#pragma once

#include <array>
#include <map>
#include <memory>

#include "platform/gui/gdi/device_context.h"
#include "platform/gui/process_handle_table.h"

namespace sim::gdi {

inline constexpr int kStockBitmap = 21;  // the 1 x 1 bitmap of a new memory DC

// A deleted object's or DC's entry stays, empty, so a stale handle is told from one never made.
struct ObjectEntry {
  std::unique_ptr<GdiObject> object;
  bool deleted = false;
};
inline PEPROCESS OwnerOf(const ObjectEntry& entry) { return entry.object ? entry.object->process : nullptr; }
inline PEPROCESS OwnerOf(const std::unique_ptr<DeviceContext>& dc) { return dc ? dc->process : nullptr; }

// A window's image, the size of its window rectangle.
struct WindowSurface {
  HWND window = nullptr;
  cairo_surface_t* image = nullptr;
  int width = 0;
  int height = 0;
  POINT origin{0, 0};         // on the screen, as last seen
  bool layered = false;       // what UpdateLayeredWindow gave is shown, nothing painted
  cairo_surface_t* layeredImage = nullptr;  // what UpdateLayeredWindow gave, null before
  // The image the present before last gave, kept for the next present to draw into: the hit test holds
  // the shown one, so a present never writes an image the hit test may be reading.
  cairo_surface_t* spareLayeredImage = nullptr;
  BYTE constantAlpha = 255;
  bool attributeAlpha = false;  // shown as painted, with the constant alpha (SetLayeredWindowAttributes)
  unsigned presents = 0;
  ~WindowSurface();
};

struct GdiState {
  ProcessHandleTable<ObjectEntry, CallerLocked> objects{0x00400010};
  ProcessHandleTable<std::unique_ptr<DeviceContext>, CallerLocked> dcs{0x00800010};  // null: released or deleted
  std::array<HGDIOBJ, 32> stock{};
  std::map<int, HGDIOBJ> sysColorBrushes;
  std::map<HWND, WindowSurface*> surfaces;
  unsigned long long changes = 0;  // bumped by every change of what is shown
};

GdiState& G();
HGDIOBJ Stock(int index);
std::unique_ptr<FontObject> MakeFont(const LOGFONTW& logFont);
// `fault`: whether a stale handle is reported.
DeviceContext* LookupDC(HDC dc, bool fault);
// Takes a DC out: its selections are let go.
void DropDC(DeviceContext& dc);

}  // namespace sim::gdi
