// Regions as unions of rectangles, and the clip of a DC.
#include <algorithm>
#include <set>

#include "platform/gui/gdi/gdi_state.h"
#include "platform/gui/gdi/region_ops.h"

namespace sim::gdi {

namespace {

// Represents a region as a list of rectangles and does the set arithmetic on them for the Win32
// region calls and for DC clipping. Combine does the main work: it cuts the plane into a grid
// along the edges of both inputs, decides cell by cell, and joins the kept cells into larger
// rectangles. Rectangles are half-open, with right and bottom excluded, and empty ones are dropped
// before they reach a list. A DC without a clip counts as open over its whole extent. Clips are
// stored in device units, so the calls that take or return logical rectangles convert with the
// viewport origin.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool Inside(const std::vector<RECT>& rects, LONG x, LONG y) {
  for (const RECT& r : rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// Judges by the number of rectangles, so the merging in Combine is what lets a plain rectangle
// built from several pieces count as SIMPLEREGION.
int Complexity(const std::vector<RECT>& rects) {
  return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace

RECT RegionObject::Box() const {
  if (rects.empty()) return RECT{0, 0, 0, 0};
  RECT box = rects.front();
  for (const RECT& r : rects) {
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
  }
  return box;
}

// With a = {0,0,10,10} and b = {5,0,15,10}, the x edges are 0, 5, 10, 15 and there is one band, 0
// to 10. RGN_AND keeps the cell at 5 and gives {5,0,10,10}; RGN_DIFF gives {0,0,5,10}; RGN_XOR
// gives the two outer pieces. Two empty inputs have no edges and give an empty list.
std::vector<RECT> Combine(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode) {
  if (mode == RGN_COPY) return a;
  std::set<LONG> xs, ys;
  for (const auto* list : {&a, &b})
    for (const RECT& r : *list) {
      xs.insert(r.left);
      xs.insert(r.right);
      ys.insert(r.top);
      ys.insert(r.bottom);
    }
  const std::vector<LONG> x(xs.begin(), xs.end()), y(ys.begin(), ys.end());
  std::vector<RECT> out;
  for (size_t j = 0; j + 1 < y.size(); ++j) {
    LONG runStart = 0;
    bool inRun = false;
    for (size_t i = 0; i + 1 < x.size(); ++i) {
      // Testing a cell's top left corner is enough, because no input edge runs through the inside
      // of a cell.
      const bool inA = Inside(a, x[i], y[j]), inB = Inside(b, x[i], y[j]);
      bool in = false;
      switch (mode) {
        case RGN_AND: in = inA && inB; break;
        case RGN_OR: in = inA || inB; break;
        case RGN_XOR: in = inA != inB; break;
        case RGN_DIFF: in = inA && !inB; break;
      }
      // Neighbouring kept cells form one run, which is written out when the first cell outside it
      // is met.
      if (in && !inRun) runStart = x[i];
      if (!in && inRun) out.push_back(RECT{runStart, y[j], x[i], y[j + 1]});
      inRun = in;
    }
    // A run that reaches the last column has no cell after it to close it, so it is closed at the
    // last edge.
    if (inRun) out.push_back(RECT{runStart, y[j], x.back(), y[j + 1]});
  }
  // Join bands of equal runs.
  std::vector<RECT> merged;
  // Bands arrive from top to bottom, so a piece can only extend a rectangle that ends where it
  // starts and has the same left and right. {0,0,10,10} and {0,10,10,20} become {0,0,10,20}.
  for (const RECT& r : out) {
    auto same = std::find_if(merged.begin(), merged.end(), [&](const RECT& m) {
      return m.left == r.left && m.right == r.right && m.bottom == r.top;
    });
    if (same != merged.end())
      same->bottom = r.bottom;
    else
      merged.push_back(r);
  }
  return merged;
}

std::vector<RECT> RectRegion(const RECT& r) {
  if (Empty(r)) return {};
  return {r};
}

}  // namespace sim::gdi

using namespace sim::gdi;

namespace {

RegionObject* Rgn(HRGN region) { return FindObjectOf<RegionObject>(region, ObjectKind::Region); }

// Accepts corners in either order: (10, 10, 0, 0) becomes {0,0,10,10}.
RECT Normalised(int left, int top, int right, int bottom) {
  return RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto region = std::make_unique<RegionObject>();
  region->rects = RectRegion(Normalised(left, top, right, bottom));
  return reinterpret_cast<HRGN>(AddObject(std::move(region)));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

BOOL SetRectRgn(HRGN handle, int left, int top, int right, int bottom) {
  auto lock = GdiLock();
  RegionObject* region = Rgn(handle);
  if (!region) return FALSE;
  region->rects = RectRegion(Normalised(left, top, right, bottom));
  return TRUE;
}

// The destination must already exist, and may also be a source, since Combine builds a new list
// before the assignment. For RGN_COPY the second source is ignored. On ERROR the destination is
// unchanged.
int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode) {
  auto lock = GdiLock();
  RegionObject* out = Rgn(destination);
  RegionObject* a = Rgn(source1);
  RegionObject* b = mode == RGN_COPY ? a : Rgn(source2);
  if (!out || !a || !b || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  out->rects = Combine(a->rects, b->rects, mode);
  return Complexity(out->rects);
}

int OffsetRgn(HRGN handle, int dx, int dy) {
  auto lock = GdiLock();
  RegionObject* region = Rgn(handle);
  if (!region) return ERROR;
  for (RECT& r : region->rects) r = RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  return Complexity(region->rects);
}

int GetRgnBox(HRGN handle, LPRECT box) {
  auto lock = GdiLock();
  RegionObject* region = Rgn(handle);
  if (!region || !box) return ERROR;
  *box = region->Box();
  return Complexity(region->rects);
}

BOOL PtInRegion(HRGN handle, int x, int y) {
  auto lock = GdiLock();
  RegionObject* region = Rgn(handle);
  if (!region) return FALSE;
  for (const RECT& r : region->rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return TRUE;
  return FALSE;
}

// The rectangles are copied, so changing or deleting the region afterwards doesn't affect the
// clip. They are taken as device units, with no viewport origin added. A null region removes the
// clip.
int SelectClipRgn(HDC handle, HRGN region) {
  auto lock = GdiLock();
  DeviceContext* dc = FindDC(handle);
  if (!dc) return ERROR;
  if (!region) {
    dc->clip.reset();
    return SIMPLEREGION;
  }
  RegionObject* source = Rgn(region);
  if (!source) return ERROR;
  dc->clip = std::make_unique<RegionObject>();
  dc->clip->rects = source->rects;
  return Complexity(dc->clip->rects);
}

// Can only shrink the visible area. With a viewport origin of (10, 20), the logical rectangle (0,
// 0, 5, 5) cuts the clip to {10,20,15,25} in device units.
int IntersectClipRect(HDC handle, int left, int top, int right, int bottom) {
  auto lock = GdiLock();
  DeviceContext* dc = FindDC(handle);
  if (!dc) return ERROR;
  // Logical units: the viewport origin moves the rectangle.
  RECT r = Normalised(left, top, right, bottom);
  r = RECT{r.left + dc->viewportOrigin.x, r.top + dc->viewportOrigin.y, r.right + dc->viewportOrigin.x,
           r.bottom + dc->viewportOrigin.y};
  std::vector<RECT> current;
  if (dc->clip)
    current = dc->clip->rects;
  else
    current = RectRegion(DcExtent(*dc));
  dc->clip = std::make_unique<RegionObject>();
  dc->clip->rects = Combine(current, RectRegion(r), RGN_AND);
  return Complexity(dc->clip->rects);
}

int GetClipBox(HDC handle, LPRECT box) {
  auto lock = GdiLock();
  DeviceContext* dc = FindDC(handle);
  if (!dc || !box) return ERROR;
  std::vector<RECT> visible = RectRegion(DcExtent(*dc));
  // The stored clip may reach beyond the DC, so it is cut to the extent before its box is taken.
  if (dc->clip) visible = Combine(visible, dc->clip->rects, RGN_AND);
  RegionObject shown;
  shown.rects = visible;
  RECT b = shown.Box();
  *box = RECT{b.left - dc->viewportOrigin.x, b.top - dc->viewportOrigin.y, b.right - dc->viewportOrigin.x,
              b.bottom - dc->viewportOrigin.y};
  return Complexity(visible);
}
