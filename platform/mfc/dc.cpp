// Graphic objects and device contexts over GDI.
#include <map>
#include <memory>
#include <mutex>

#include "platform/gui/control_look.h"
#include "platform/mfc/afxwin.h"

// Wraps GDI handles in objects and draws through them. A bare handle, such as the previous object
// that SelectObject gets back, is looked up in a shared, locked table and answered as a temporary
// wrapper that does not own it. AfxDeleteTemporaryGdiObjects empties that table at idle time, so a
// pointer from FromHandle or SelectObject must not be kept beyond the current message. Device
// contexts differ in how they end: deleted when owned, otherwise released or ended by their own
// class.
IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)

namespace {

// Objects over handles they do not own, freed at idle time.
struct Temporaries {
  // Guards both maps. It is not recursive, so code holding it must not call FromHandle.
  std::mutex lock;
  std::map<HGDIOBJ, std::unique_ptr<CGdiObject>> objects;
  std::map<HDC, std::unique_ptr<CDC>> dcs;
  ~Temporaries() {
    for (auto& [handle, object] : objects) object->Detach();  // never the owner
  }
};
Temporaries& Temps() {
  static Temporaries temps;
  return temps;
}

// Finds or makes the wrapper for a handle. An existing wrapper is reused if it is a T or derives
// from it, so asking for a CGdiObject can answer a CFont. Otherwise it is replaced, and pointers
// to the old wrapper become invalid.
template <typename T>
T* TemporaryObject(HGDIOBJ handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> hold(Temps().lock);
  std::unique_ptr<CGdiObject>& slot = Temps().objects[handle];
  if (auto* typed = dynamic_cast<T*>(slot.get())) return typed;
  // Detached first, so that destroying the replaced wrapper leaves the handle alone.
  if (slot) slot->Detach();
  auto made = std::make_unique<T>();
  made->m_hObject = handle;
  T* out = made.get();
  slot = std::move(made);
  return out;
}

}  // namespace

void AfxDeleteTemporaryGdiObjects() {
  // The maps are swapped out under the lock and their wrappers destroyed after it is released, so
  // other threads wait only for the swap.
  std::map<HGDIOBJ, std::unique_ptr<CGdiObject>> objects;
  std::map<HDC, std::unique_ptr<CDC>> dcs;
  {
    std::lock_guard<std::mutex> hold(Temps().lock);
    objects.swap(Temps().objects);
    dcs.swap(Temps().dcs);
  }
  for (auto& [handle, object] : objects) object->Detach();
  for (auto& [handle, dc] : dcs) dc->Detach();
}

void AfxForgetTemporaryDC(HDC dc) {
  // Declared before the lock guard and so destroyed after it: the wrapper goes once the mutex is
  // free again.
  std::unique_ptr<CDC> doomed;
  std::lock_guard<std::mutex> hold(Temps().lock);
  if (auto it = Temps().dcs.find(dc); it != Temps().dcs.end()) {
    it->second->Detach();
    doomed = std::move(it->second);
    Temps().dcs.erase(it);
  }
}

// ---- Objects ----
BOOL CGdiObject::Attach(HGDIOBJ object) {
  // A held handle is never overwritten; the caller has to detach or delete it first.
  if (!object || m_hObject) return FALSE;
  m_hObject = object;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ object = m_hObject;
  m_hObject = nullptr;
  return object;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  // Detach clears the member before the call, so the object is empty even if the deletion fails.
  return ::DeleteObject(Detach());
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ object) { return TemporaryObject<CGdiObject>(object); }
CBitmap* CBitmap::FromHandle(HBITMAP bitmap) { return TemporaryObject<CBitmap>(bitmap); }
CBrush* CBrush::FromHandle(HBRUSH brush) { return TemporaryObject<CBrush>(brush); }
CFont* CFont::FromHandle(HFONT font) { return TemporaryObject<CFont>(font); }

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

BOOL CBitmap::LoadBitmap(UINT id) {
  return Attach(::LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(id))));
}

// ---- DCs ----
CDC::~CDC() {
  // The paint and client classes clear m_hDC in their own destructors, which run before this one,
  // so their handles do not reach DeleteDC.
  if (m_bOwned && m_hDC) ::DeleteDC(m_hDC);
  m_hDC = nullptr;
}

BOOL CDC::Attach(HDC dc) {
  if (!dc || m_hDC) return FALSE;
  m_hDC = dc;
  return TRUE;
}

HDC CDC::Detach() {
  HDC dc = m_hDC;
  m_hDC = nullptr;
  m_bOwned = false;
  return dc;
}

CDC* CDC::FromHandle(HDC dc) {
  if (!dc) return nullptr;
  std::lock_guard<std::mutex> hold(Temps().lock);
  std::unique_ptr<CDC>& slot = Temps().dcs[dc];
  if (!slot) {
    slot = std::make_unique<CDC>();
    slot->m_hDC = dc;
  }
  return slot.get();
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
  if (m_hDC) return FALSE;
  m_hDC = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
  m_bOwned = m_hDC != nullptr;
  return m_bOwned;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC || !m_bOwned) return FALSE;
  const BOOL deleted = ::DeleteDC(m_hDC);
  m_hDC = nullptr;
  m_bOwned = false;
  return deleted;
}

CGdiObject* CDC::SelectObject(CGdiObject* object) {
  // The returned wrapper stands for the object selected before. Select it back before deleting the
  // new one, since GDI does not delete an object that is still selected.
  return CGdiObject::FromHandle(::SelectObject(m_hDC, object ? object->m_hObject : nullptr));
}
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  return CBitmap::FromHandle(static_cast<HBITMAP>(::SelectObject(m_hDC, bitmap ? bitmap->m_hObject : nullptr)));
}
CBrush* CDC::SelectObject(CBrush* brush) {
  return CBrush::FromHandle(static_cast<HBRUSH>(::SelectObject(m_hDC, brush ? brush->m_hObject : nullptr)));
}
CFont* CDC::SelectObject(CFont* font) {
  return CFont::FromHandle(static_cast<HFONT>(::SelectObject(m_hDC, font ? font->m_hObject : nullptr)));
}

CSize CDC::GetTextExtent(LPCWSTR text, int count) const {
  SIZE size{0, 0};
  ::GetTextExtentPoint32W(m_hDC, text, count, &size);
  return CSize(size);
}

CGdiObject* CDC::SelectStockObject(int index) {
  return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(index)));
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  HBRUSH brush = ::CreateSolidBrush(color);
  ::FillRect(m_hDC, rect, brush);
  ::DeleteObject(brush);
}

void CDC::FillSolidRect(int x, int y, int width, int height, COLORREF color) {
  // The right and bottom edges are exclusive: x 10 with width 5 gives right 15 and fills columns
  // 10 to 14.
  const RECT rect{x, y, x + width, y + height};
  FillSolidRect(&rect, color);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd) { m_hDC = ::BeginPaint(m_hWnd, &m_ps); }

CPaintDC::~CPaintDC() {
  ::EndPaint(m_hWnd, &m_ps);
  m_hDC = nullptr;
}

// A null window gives the DC of the whole screen. The window handle is kept because ReleaseDC
// needs the same one.
CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { m_hDC = ::GetDC(m_hWnd); }

CClientDC::~CClientDC() {
  if (m_hDC) ::ReleaseDC(m_hWnd, m_hDC);
  m_hDC = nullptr;
}
