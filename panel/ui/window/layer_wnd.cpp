/*
 * Keeps a tree of elements whose rectangles are in parent coordinates. Calls from the host travel
 * down the child list, with the point made relative at each level, while invalidations climb
 * parent by parent. Focus and capture requests go straight to the ancestor that has a host window.
 * The child order is the z-order: painting runs forward, so the last child ends up on top, and
 * mouse routing runs backward, so the topmost is asked first. Until the tree has a host window,
 * requests that need the root do nothing. A parent owns its listed children and deletes them in
 * DestroyChildren.
 */
#include "panel/ui/window/layer_wnd.h"

#include <algorithm>

#include "panel/ui/effects/item_animation.h"
#include "panel/ui/layout_record.h"
#include "panel/ui/ui_helpers.h"
#include "platform/gui/gdi/gdi.h"
#include "platform/win32/show_commands.h"

IMPLEMENT_DYNAMIC(CLayerWnd, CObject)

namespace {

RECT Offset(RECT r, int dx, int dy) { return sim::gui::drawn::Offset(r, POINT{dx, dy}); }

// The right and bottom edges lie outside, so a point on the edge shared by two adjacent elements
// belongs to one of them: a rectangle from 0 to 10 takes 9 but not 10.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The strict comparison leaves out rectangles that merely touch: for 0..10 and 10..20 the test is
// 10 < 10, which fails. An empty rectangle intersects nothing.
bool Intersects(const RECT& a, const RECT& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

CPoint RelativeTo(CPoint point, const RECT& r) { return CPoint(point.x - r.left, point.y - r.top); }

}  // namespace

CLayerWnd::CLayerWnd() = default;

// The walk to the root follows m_pParent, so the parent must still exist when a child is deleted.
// When a root itself gets here, its overrides are already gone and the empty base hooks run.
CLayerWnd::~CLayerWnd() { ReleaseRootReferences(); }

void CLayerWnd::ReleaseRootReferences() {
  CLayerWnd* root = GetHostLayer();
  if (!root) return;
  root->ForgetHoverElement(this);
  if (root->GetCaptureElement() == this) root->SetCaptureElement(nullptr);
  if (root->GetFocusElement() == this) root->SetFocusElement(nullptr);
}

// ---- Virtual operations ----

void CLayerWnd::Serialize(CArchive&) {}

void CLayerWnd::RedrawElement(CLayerWnd* element) {
  // The root != this test stops a root without an override of its own from calling itself
  // endlessly.
  CLayerWnd* root = GetHostLayer();
  if (root && root != this) root->RedrawElement(element);
}

BOOL CLayerWnd::Create(const RECT& rect, CLayerWnd* parent, UINT id) {
  m_rect = rect;
  m_nId = id;
  m_pParent = parent;
  // Linking appends the element, so it is painted over its earlier siblings and hit before them.
  // From then on DestroyChildren will delete it, so it must come from new or be removed first.
  if (parent) parent->AddChild(this);
  m_bCreated = TRUE;
  return TRUE;
}

void CLayerWnd::DestroyChildren() {
  // Children are released from the root's hover, capture and focus while still whole, so that a
  // focused one gets its own kill-focus. Each leaves the list before it is deleted: that kill-focus may
  // repaint the window, and the paint must meet only live siblings.
  while (!m_children.empty()) {
    CLayerWnd* child = m_children.front();
    // Grandchildren go first, while their parent chain still leads to the root that
    // ReleaseRootReferences has to find.
    child->DestroyChildren();
    child->ReleaseRootReferences();
    m_children.erase(m_children.begin());
    delete child;
  }
}

void CLayerWnd::Paint(HDC dc, const RECT* clipRect) {
  for (CLayerWnd* child : m_children) {
    if (!child->m_bVisible) continue;
    // AddChild does not set m_pParent, and GetHostRect leaves its argument untouched for an
    // element without parent or host. The value preset here then serves as the rectangle.
    RECT hostRect = child->m_rect;
    child->GetHostRect(&hostRect);
    // The clip only sorts out whole direct children. One that intersects it is painted completely,
    // with a null clip, so deeper levels are not tested again.
    if (clipRect && !Intersects(hostRect, *clipRect)) continue;
    RECT paintRect = child->GetPaintRect();
    POINT origin{0, 0};
    ::GetViewportOrgEx(dc, &origin);
    // Relative to this element's origin, so that nested children land at their host position.
    ::SetViewportOrgEx(dc, origin.x + paintRect.left, origin.y + paintRect.top, nullptr);
    {
      layout_record::ElementScope painting(child);
      child->Paint(dc, nullptr);
    }
    ::SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
  }
}

RECT CLayerWnd::GetClientRect() { return RECT{0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top}; }

RECT CLayerWnd::GetRect() { return m_rect; }

RECT CLayerWnd::GetPaintRect() { return GetRect(); }

// The topmost visible, enabled child under the point takes the button, and the search ends there
// even if it ignores the message. Hidden or disabled children let it fall through to the sibling
// beneath. For a child at (30,10), the point (45,25) arrives as (15,15). The iterator is not used
// after the call, so a handler may change the child list.
template <typename Call>
void CLayerWnd::RouteButton(CPoint point, Call call) {
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    CLayerWnd* child = *it;
    if (!child->m_bVisible || !child->IsEnabled(TRUE) || !child->HitTest(point, FALSE)) continue;
    call(child, RelativeTo(point, child->m_rect));
    return;
  }
}

void CLayerWnd::OnLButtonDown(UINT flags, CPoint point) {
  RouteButton(point, [flags](CLayerWnd* c, CPoint p) { c->OnLButtonDown(flags, p); });
}
void CLayerWnd::OnRButtonDown(UINT flags, CPoint point) {
  RouteButton(point, [flags](CLayerWnd* c, CPoint p) { c->OnRButtonDown(flags, p); });
}
void CLayerWnd::OnLButtonUp(UINT flags, CPoint point) {
  RouteButton(point, [flags](CLayerWnd* c, CPoint p) { c->OnLButtonUp(flags, p); });
}
void CLayerWnd::OnLButtonDblClk(UINT flags, CPoint point) {
  RouteButton(point, [flags](CLayerWnd* c, CPoint p) { c->OnLButtonDblClk(flags, p); });
}
void CLayerWnd::OnRButtonUp(UINT flags, CPoint point) {
  RouteButton(point, [flags](CLayerWnd* c, CPoint p) { c->OnRButtonUp(flags, p); });
}

void CLayerWnd::OnMouseMove(UINT flags, CPoint point) {
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    CLayerWnd* child = *it;
    if (!child->m_bVisible || !child->IsEnabled(TRUE)) continue;
    // Containers get the move even when the point is outside them, because only so can their inner
    // elements notice that the mouse has left. The loop does not stop at a hit, since siblings
    // further down may still have to lose their hover.
    if (child->IsContainer()) {
      child->OnMouseMove(flags, RelativeTo(point, child->m_rect));
    } else if (child->HitTest(point, FALSE)) {
      child->SetHover(TRUE);
      child->OnMouseMove(flags, RelativeTo(point, child->m_rect));
    } else if (child->m_bHover) {
      child->OnMouseLeave();
    }
  }
}

void CLayerWnd::OnMouseLeaveAll() {
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    CLayerWnd* child = *it;
    if (child->m_bHover && child->m_bVisible && child->IsEnabled(TRUE)) child->OnMouseLeave();
  }
}

LRESULT CLayerWnd::OnMouseLeave() {
  m_bHover = FALSE;
  return 0;
}

BOOL CLayerWnd::OnMouseWheel(UINT flags, short delta, CPoint point) {
  if (!m_bVisible || !IsEnabled(TRUE)) return FALSE;
  // Each child tests its own visibility and enabling, so a hidden container shuts off its branch.
  // The first TRUE ends the search.
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
    if ((*it)->OnMouseWheel(flags, delta, point)) return TRUE;
  return FALSE;
}

void CLayerWnd::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  // Every visible, enabled child gets the key; none can consume it. Handlers must not add or
  // remove siblings during this loop.
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
    if ((*it)->m_bVisible && (*it)->IsEnabled(TRUE)) (*it)->OnKeyDown(key, repeat, flags);
}

BOOL CLayerWnd::PreTranslateMessage(MSG* message) {
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
    if ((*it)->m_bVisible && (*it)->IsEnabled(TRUE)) (*it)->PreTranslateMessage(message);
  return 0;
}

void CLayerWnd::OnKillFocus() {}

BOOL CLayerWnd::HitTest(CPoint point, BOOL) { return Contains(m_rect, point) ? TRUE : FALSE; }

void CLayerWnd::InvalidateRect(const RECT& rect, BOOL full) {
  if (!m_pParent) return;
  RECT r = Offset(rect, m_rect.left, m_rect.top);
  // The start rectangle came from GetRect and is already in parent coordinates, so it replaces r
  // without an offset. While a transform or fade is active, even a small invalidation therefore
  // covers the whole start area.
  if (m_pAnimation && (m_pTransform || m_nFadeLevel > 0)) r = m_rcAnimationStart;
  m_pParent->InvalidateRect(r, full);
}

void CLayerWnd::SetFocus() {
  if (CLayerWnd* root = GetHostLayer()) root->SetFocusElement(this);
}

// Clears the root's focus whichever element holds it, not only when it is this one. ReleaseCapture
// does the same with the capture.
void CLayerWnd::KillFocus() {
  if (CLayerWnd* root = GetHostLayer()) root->SetFocusElement(nullptr);
}

void CLayerWnd::ReleaseCapture() {
  if (CLayerWnd* root = GetHostLayer()) root->SetCaptureElement(nullptr);
}

// Sets the viewport origin absolutely, where Paint adds to the current one. The DC must therefore
// have its zero point at the host's corner; the former origin is put back at the end.
void CLayerWnd::PaintAtHostOrigin(HDC dc) {
  RECT hostRect = m_rect;
  GetHostRect(&hostRect);
  POINT origin{0, 0};
  ::GetViewportOrgEx(dc, &origin);
  ::SetViewportOrgEx(dc, hostRect.left, hostRect.top, nullptr);
  // The clip is compared with host rectangles, so it is the element's host rectangle.
  Paint(dc, &hostRect);
  ::SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
}

CLayerWnd* CLayerWnd::ChildFromPoint(CPoint point) {
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    CLayerWnd* child = *it;
    if (!child->m_bVisible || !child->HitTest(point, FALSE)) continue;
    if (!child->IsContainer()) return child;
    // A container whose children all miss is not a result itself: the search goes on with the
    // sibling beneath it. Disabled elements are found too.
    if (CLayerWnd* found = child->ChildFromPoint(RelativeTo(point, child->m_rect))) return found;
  }
  return nullptr;
}

// Leaf controls must override this, otherwise ChildFromPoint never returns them.
BOOL CLayerWnd::IsContainer() { return TRUE; }

void CLayerWnd::SetFocusElement(CLayerWnd*) {}
CLayerWnd* CLayerWnd::GetFocusElement() { return nullptr; }
void CLayerWnd::SetCaptureElement(CLayerWnd*) {}
CLayerWnd* CLayerWnd::GetCaptureElement() { return nullptr; }
void CLayerWnd::ForgetHoverElement(CLayerWnd*) {}

BOOL CLayerWnd::NeedsFrameRedraw() { return FALSE; }

LRESULT CLayerWnd::OnHostMessage(UINT, LPARAM) { return 0; }

// ---- Non-virtual operations ----

BOOL CLayerWnd::IsEnabled(BOOL checkParents) {
  if (!m_bEnabled) return FALSE;
  // One disabled ancestor disables the whole branch without touching the flags below it, so
  // enabling it again brings back each element's own state.
  if (checkParents && m_pParent) return m_pParent->IsEnabled(TRUE);
  return TRUE;
}

void CLayerWnd::SetVisible(BOOL visible, BOOL redraw) {
  // The negations compare truth values, so a BOOL of 2 counts as equal to TRUE and causes no
  // repaint.
  if (!m_bVisible == !visible) return;
  m_bVisible = visible ? TRUE : FALSE;
  if (!visible) layout_record::ForgetHidden(this);
  if (redraw) Invalidate(FALSE);
}

void CLayerWnd::ShowWindow(int cmdShow) { SetVisible(cmdShow == SW_SHOW, TRUE); }

void CLayerWnd::SetRect(const RECT& rect, BOOL redraw) {
  m_rect = rect;
  if (redraw) Invalidate(TRUE);
}

// Keeps the size and does not repaint: {10,10,50,30} moved to (100,20) becomes {100,20,140,40}.
void CLayerWnd::SetPos(int x, int y) {
  const int width = m_rect.right - m_rect.left;
  const int height = m_rect.bottom - m_rect.top;
  m_rect = RECT{x, y, x + width, y + height};
}

CPoint CLayerWnd::GetPos() { return CPoint(m_rect.left, m_rect.top); }

void CLayerWnd::GetHostRect(RECT* out) {
  if (m_pHostWnd) {
    *out = GetClientRect();
    return;
  }
  // Offsets add up along the parents: a child at (5,5) in a parent at (20,30) is at (25,35) in the
  // host. Callers must preset the result, because nothing is written here.
  if (!m_pParent) return;
  RECT parentRect{0, 0, 0, 0};
  m_pParent->GetHostRect(&parentRect);
  *out = Offset(m_rect, parentRect.left, parentRect.top);
}

void CLayerWnd::Invalidate(BOOL full) { InvalidateRect(GetClientRect(), full); }

CLayerWnd* CLayerWnd::GetHostLayer() {
  for (CLayerWnd* e = this; e; e = e->m_pParent)
    if (e->m_pHostWnd) return e;
  return nullptr;
}

CWnd* CLayerWnd::GetHostWnd() {
  CLayerWnd* root = GetHostLayer();
  return root ? root->m_pHostWnd : nullptr;
}

// The caller must hand the DC back through ReleaseHostDC while the element still has the same
// host.
HDC CLayerWnd::GetHostDC() {
  CWnd* host = GetHostWnd();
  return host ? ::GetDC(host->m_hWnd) : nullptr;
}

void CLayerWnd::ReleaseHostDC(HDC dc) {
  CWnd* host = GetHostWnd();
  if (dc && host) ::ReleaseDC(host->m_hWnd, dc);
}

LRESULT CLayerWnd::PostHostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* host = GetHostWnd();
  return host ? ::PostMessageW(host->m_hWnd, message, wParam, lParam) : 0;
}

void CLayerWnd::SetCapture() {
  if (CLayerWnd* root = GetHostLayer()) root->SetCaptureElement(this);
}

void CLayerWnd::ClientToScreen(POINT* point) {
  RECT hostRect{0, 0, 0, 0};
  GetHostRect(&hostRect);
  point->x += hostRect.left;
  point->y += hostRect.top;
  if (CWnd* host = GetHostWnd()) {
    RECT window{0, 0, 0, 0};
    ::GetWindowRect(host->m_hWnd, &window);
    // The host's client area is taken to begin at the window's corner, which holds for a window
    // without caption or border. With the element at (25,35) and the window at (400,300), the
    // point (3,4) becomes (428,339).
    point->x += window.left;
    point->y += window.top;
  }
}

void CLayerWnd::ClientToScreen(RECT* rect) {
  POINT topLeft{rect->left, rect->top};
  ClientToScreen(&topLeft);
  *rect = Offset(*rect, topLeft.x - rect->left, topLeft.y - rect->top);
}

void CLayerWnd::AddChild(CLayerWnd* child) { m_children.push_back(child); }

// Only unlinks: the child is not deleted, its m_pParent still points here, and the caller has to
// look after it from now on.
void CLayerWnd::RemoveChild(CLayerWnd* child) {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it != m_children.end()) m_children.erase(it);
}

void CLayerWnd::SendToBack(CLayerWnd* child) {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return;
  m_children.erase(it);
  m_children.insert(m_children.begin(), child);
}

CLayerWnd* CLayerWnd::GetChild(int index) {
  if (index < 0 || index >= static_cast<int>(m_children.size())) return nullptr;
  return m_children[static_cast<size_t>(index)];
}

CLayerWnd* CLayerWnd::GetFirstChild() { return GetChild(0); }

CLayerWnd* CLayerWnd::GetNextSibling() {
  if (!m_pParent) return nullptr;
  auto& siblings = m_pParent->m_children;
  auto it = std::find(siblings.begin(), siblings.end(), this);
  // The iterator is advanced inside the condition, so the last sibling, like an element its parent
  // does not list, yields null.
  if (it == siblings.end() || ++it == siblings.end()) return nullptr;
  return *it;
}

BOOL CLayerWnd::IsDescendant(CLayerWnd* element) {
  for (CLayerWnd* child : m_children) {
    // The wanted pointer is only compared, never followed. An element does not count as its own
    // descendant.
    if (child == element) return TRUE;
    if (child->IsContainer() && child->IsDescendant(element)) return TRUE;
  }
  return FALSE;
}

void CLayerWnd::ClearHover(BOOL skip) {
  if (skip) return;
  for (CLayerWnd* child : m_children) {
    if (!child->m_bVisible) continue;
    child->m_bHover = FALSE;
    child->OnMouseLeave();
    if (child->IsContainer()) child->ClearHover(FALSE);
  }
}

BOOL CLayerWnd::HitTestPress(CPoint point) {
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    if (!(*it)->m_bVisible) continue;
    // Enabling is not asked, so a press on a disabled child still counts as a hit, although
    // RouteButton will then skip it.
    if (BOOL hit = (*it)->HitTest(point, TRUE)) return hit;
  }
  return 0;
}

void CLayerWnd::CollectFrameElements(std::vector<CLayerWnd*>& list) {
  for (CLayerWnd* child : m_children) {
    if (child->NeedsFrameRedraw())
      list.push_back(child);
    else if (child->IsContainer())
      child->CollectFrameElements(list);
  }
}

void CLayerWnd::Animate(BOOL show) {
  CLayerWnd* root = GetHostLayer();
  if (root) root->m_bAnimating = TRUE;
  // Must be recorded before the first frame, since InvalidateRect uses it as the area to repaint.
  m_rcAnimationStart = GetRect();
  if (show) m_nAnimationStyle = 2;
  const int style = m_nAnimationStyle;
  const int hide = show ? 0 : 1;

  auto* animation = new CItemAnimation();
  animation->SetTarget(this);
  animation->SetKind(style);
  animation->SetHideAtEnd(hide);
  m_pAnimation = animation;
  RegisterAnimationPreset(hide, style);
  BuildAnimationKeys(animation, hide);

  const int frames = GetAnimationFrameCount();
  std::vector<CLayerWnd*> redraws;
  // Counting from 1 makes the last frame land exactly on the end state: four frames give 0.25,
  // 0.5, 0.75 and 1. The redraw list is rebuilt for each one, as elements may change in between.
  for (int i = 1; i <= frames; ++i) {
    redraws.clear();
    if (root) root->CollectFrameElements(redraws);
    for (CLayerWnd* element : redraws) element->Invalidate(FALSE);
    animation->ApplyFrame(static_cast<float>(i) / static_cast<float>(frames));
  }

  // Both pointers are cleared before the delete, so that no later paint or invalidation reaches
  // the finished animation.
  m_pTransform = nullptr;
  m_pAnimation = nullptr;
  delete animation;
  if (root) root->m_bAnimating = FALSE;
  DrainMouseMessages();
}
