// The GDI handle table, stock objects, pens, brushes and the object calls.
#include <cstring>
#include <map>

#include "platform/base/fault.h"
#include "platform/gui/gdi/gdi_state.h"
#include "platform/gui/system_metrics.h"
#include "platform/win32/error.h"
#include "platform/win32/user_lifetime.h"

namespace sim::gdi {

namespace {

// Keeps one process-wide table of GDI objects behind a single recursive lock and implements the
// Win32 calls that create, describe and delete them. New pens, brushes and fonts enter through
// AddObject, which records the owning process, or through AddStockObject, which marks them shared
// and ownerless. Later calls turn a handle back into an object with FindObject. Deletion empties
// the table entry but leaves it flagged, so a stale handle can be reported instead of just
// failing. When a process ends, its leftover DCs and objects are released by the listener that G()
// registers.
FontMaker& Maker() {
  static FontMaker maker = nullptr;
  return maker;
}

// Objects are moved into `freed`, which is declared before the lock and therefore destroyed after
// it is released. DCs are swept first, while the objects they may refer to still exist.
void OnProcessEnd(PEPROCESS process) {
  std::vector<std::unique_ptr<GdiObject>> freed;
  auto lock = GdiLock();
  GdiState& s = G();
  s.dcs.SweepProcess(process, [](ULONG_PTR, std::unique_ptr<DeviceContext>& dc) {
    DropDC(*dc);
    dc.reset();
    return false;
  });
  s.objects.SweepProcess(process, [&](ULONG_PTR, ObjectEntry& entry) {
    freed.push_back(std::move(entry.object));
    entry.deleted = true;
    return false;
  });
}

// Follows the GetObject convention: a null `out` asks for the needed size, a buffer that is too
// small gets 0 and no bytes, and a larger one receives just sizeof(T) bytes.
template <typename T>
int CopyOut(const T& value, int size, void* out) {
  if (!out) return sizeof(T);
  if (size < static_cast<int>(sizeof(T))) return 0;
  std::memcpy(out, &value, sizeof(T));
  return sizeof(T);
}

}  // namespace

// The caller must keep the returned lock in a variable, since a discarded result unlocks at once.
// The mutex is recursive because locked calls nest: Stock holds it while AddStockObject takes it
// again.
std::unique_lock<std::recursive_mutex> GdiLock() {
  static std::recursive_mutex mutex;
  return std::unique_lock<std::recursive_mutex>(mutex);
}

// The state is built on first use and never deleted, so it stays valid during static destruction.
// Registering the listener inside the initialiser makes it happen exactly once.
GdiState& G() {
  static GdiState* state = [] {
    auto* s = new GdiState();
    AddProcessEndListener(OnProcessEnd);
    return s;
  }();
  return *state;
}

HGDIOBJ AddObject(std::unique_ptr<GdiObject> object) {
  auto lock = GdiLock();
  GdiState& s = G();
  object->process = PsGetCurrentProcess();
  return reinterpret_cast<HGDIOBJ>(s.objects.Add(ObjectEntry{std::move(object)}));
}

// The stock flag makes DeleteObject leave the object alone and keeps it out of LiveObjectCount.
HGDIOBJ AddStockObject(std::unique_ptr<GdiObject> object) {
  auto lock = GdiLock();
  object->stock = true;
  object->process = nullptr;
  return reinterpret_cast<HGDIOBJ>(G().objects.Add(ObjectEntry{std::move(object)}));
}

// Returns a borrowed pointer, and the lock taken here ends on return. A caller that uses the
// object must hold GdiLock itself, or another thread could delete it meanwhile.
GdiObject* FindObject(HGDIOBJ handle) {
  auto lock = GdiLock();
  ObjectEntry* entry = G().objects.Find(reinterpret_cast<ULONG_PTR>(handle));
  if (!entry) return nullptr;
  if (entry->deleted) {
    ReportFaultF("gdi", "GDI object %p used after it was deleted", handle);
    return nullptr;
  }
  return entry->object.get();
}

// A null process means the current one. Deleted entries stay in the table with an empty pointer,
// hence the test of entry.object before it is read.
size_t LiveObjectCount(PEPROCESS process) {
  if (!process) process = PsGetCurrentProcess();
  auto lock = GdiLock();
  size_t count = 0;
  G().objects.VisitAll([&](ULONG_PTR, const ObjectEntry& entry) {
    if (entry.object && !entry.object->stock && entry.object->process == process) ++count;
  });
  return count;
}

size_t LiveDcCount(PEPROCESS process) {
  if (!process) process = PsGetCurrentProcess();
  auto lock = GdiLock();
  size_t count = 0;
  G().dcs.VisitAll([&](ULONG_PTR, const std::unique_ptr<DeviceContext>& dc) {
    if (dc && dc->process == process) ++count;
  });
  return count;
}

int FontObject::Describe(int size, void* out) const { return CopyOut(logFont_, size, out); }

int BrushObject::Describe(int size, void* out) const {
  return CopyOut(LOGBRUSH{null ? BS_NULL : BS_SOLID, color, 0}, size, out);
}

// LOGPEN carries the width in the x of a POINT; y is left at 0.
int PenObject::Describe(int size, void* out) const {
  return CopyOut(LOGPEN{static_cast<UINT>(style), POINT{width, 0}, color}, size, out);
}

void SetFontMaker(FontMaker maker) {
  auto lock = GdiLock();
  Maker() = maker;
}

// Without a registered maker the font is a plain FontObject that just holds the LOGFONTW.
std::unique_ptr<FontObject> MakeFont(const LOGFONTW& logFont) {
  FontMaker maker = Maker();
  return maker ? maker(logFont) : std::make_unique<FontObject>(logFont);
}

// Creates a stock object on first request and caches its handle, so repeated calls give the same
// one. An index outside the array, or one with no case below, yields null and caches nothing.
HGDIOBJ Stock(int index) {
  auto lock = GdiLock();
  GdiState& s = G();
  if (index < 0 || index >= static_cast<int>(s.stock.size())) return nullptr;
  if (s.stock[index]) return s.stock[index];
  std::unique_ptr<GdiObject> object;
  switch (index) {
    case WHITE_BRUSH: object = std::make_unique<BrushObject>(false, RGB(255, 255, 255)); break;
    case LTGRAY_BRUSH: object = std::make_unique<BrushObject>(false, RGB(192, 192, 192)); break;
    case GRAY_BRUSH: object = std::make_unique<BrushObject>(false, RGB(128, 128, 128)); break;
    case DKGRAY_BRUSH: object = std::make_unique<BrushObject>(false, RGB(64, 64, 64)); break;
    case BLACK_BRUSH: object = std::make_unique<BrushObject>(false, RGB(0, 0, 0)); break;
    case NULL_BRUSH: object = std::make_unique<BrushObject>(true, 0); break;
    case WHITE_PEN: object = std::make_unique<PenObject>(PS_SOLID, 1, RGB(255, 255, 255)); break;
    case BLACK_PEN: object = std::make_unique<PenObject>(PS_SOLID, 1, RGB(0, 0, 0)); break;
    case NULL_PEN: object = std::make_unique<PenObject>(PS_NULL, 1, 0); break;
    case DC_BRUSH: object = std::make_unique<BrushObject>(false, RGB(255, 255, 255)); break;
    case DC_PEN: object = std::make_unique<PenObject>(PS_SOLID, 1, RGB(0, 0, 0)); break;
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: {
      NONCLIENTMETRICSW metrics{};
      metrics.cbSize = sizeof metrics;
      LOGFONTW logFont{};
      // If the metrics can't be read, the font is made from an all-zero LOGFONTW.
      if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) logFont = metrics.lfMessageFont;
      object = MakeFont(logFont);
      break;
    }
    case kStockBitmap: object = std::make_unique<BitmapObject>(1, 1); break;
    default: return nullptr;
  }
  s.stock[index] = AddStockObject(std::move(object));
  return s.stock[index];
}

}  // namespace sim::gdi

using namespace sim::gdi;

HGDIOBJ GetStockObject(int index) { return Stock(index); }

HBRUSH CreateSolidBrush(COLORREF color) {
  return reinterpret_cast<HBRUSH>(AddObject(std::make_unique<BrushObject>(false, color & 0xFFFFFF)));
}

// One brush is kept per colour index. Later calls rewrite its colour in place, so handles given
// out earlier also follow a changed system colour.
HBRUSH GetSysColorBrush(int index) {
  auto lock = GdiLock();
  GdiState& s = G();
  const COLORREF color = GetSysColor(index);
  auto it = s.sysColorBrushes.find(index);
  if (it != s.sysColorBrushes.end()) {
    if (auto* brush = FindObjectOf<BrushObject>(it->second, ObjectKind::Brush)) brush->color = color;
    return reinterpret_cast<HBRUSH>(it->second);
  }
  HGDIOBJ brush = AddStockObject(std::make_unique<BrushObject>(false, color));
  s.sysColorBrushes[index] = brush;
  return reinterpret_cast<HBRUSH>(brush);
}

// Unknown styles become solid, and widths below 1 become 1, so CreatePen(PS_SOLID, 0, c) gives a
// one-pixel pen.
HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < PS_SOLID || style > PS_NULL) style = PS_SOLID;
  return reinterpret_cast<HPEN>(AddObject(std::make_unique<PenObject>(style, width < 1 ? 1 : width, color & 0xFFFFFF)));
}

// DCs live in their own table, so that one is tried before the object table.
DWORD GetObjectType(HGDIOBJ handle) {
  auto lock = GdiLock();
  if (DeviceContext* dc = LookupDC(reinterpret_cast<HDC>(handle), false))
    return dc->type == DeviceContext::Type::Memory ? OBJ_MEMDC : OBJ_DC;
  GdiObject* object = FindObject(handle);
  if (!object) return 0;
  switch (object->Kind()) {
    case ObjectKind::Pen: return OBJ_PEN;
    case ObjectKind::Brush: return OBJ_BRUSH;
    case ObjectKind::Bitmap: return OBJ_BITMAP;
    case ObjectKind::Font: return OBJ_FONT;
    case ObjectKind::Region: return OBJ_REGION;
  }
  return 0;
}

int GetObjectW(HGDIOBJ handle, int size, LPVOID out) {
  auto lock = GdiLock();
  GdiObject* object = FindObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return object->Describe(size, out);
}

// Looks in the table directly instead of through FindObject, so a second delete gets its own fault
// message.
BOOL DeleteObject(HGDIOBJ handle) {
  // Declared before the lock so that the object's destructor runs after the lock is released.
  std::unique_ptr<GdiObject> freed;
  auto lock = GdiLock();
  ObjectEntry* entry = G().objects.Find(reinterpret_cast<ULONG_PTR>(handle));
  if (!entry) return FALSE;
  if (entry->deleted) {
    sim::ReportFaultF("gdi", "GDI object %p deleted twice", handle);
    return FALSE;
  }
  GdiObject* object = entry->object.get();
  // Deleting a stock object reports success and changes nothing, so callers may treat stock and
  // own handles alike.
  if (object->stock) return TRUE;
  // An object still selected somewhere is kept and the call fails; for a bitmap this is also
  // reported as a fault.
  if (object->selections > 0) {
    if (object->Kind() == ObjectKind::Bitmap)
      sim::ReportFaultF("gdi", "bitmap %p deleted while selected in a DC", handle);
    return FALSE;
  }
  freed = std::move(entry->object);
  entry->deleted = true;
  return TRUE;
}
