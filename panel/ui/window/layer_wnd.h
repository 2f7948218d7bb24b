// The windowless element every visible thing of a skinned window is built from. Elements form a tree;
// only its root is bound to a real window (the host window) and paints the whole tree into one back
// buffer. The root overrides InvalidateRect, RedrawElement, the focus and capture hooks and OnMouseMove.
#pragma once

#include <string>
#include <vector>

#include "platform/mfc/afxwin.h"

namespace Gdiplus {
class Matrix;
}
class CArchive;
class CItemAnimation;

class CLayerWnd : public CObject {
  DECLARE_DYNAMIC(CLayerWnd)

 public:
  CLayerWnd();
  // Lets go of the root's hover, capture and focus when they point here; neither unlinks itself from
  // the parent nor deletes children (the owner does, or DestroyChildren).
  ~CLayerWnd() override;

  // ---- Virtual operations ----
  virtual void Serialize(CArchive& archive);
  // Asks the host root to repaint this element alone and present the window.
  virtual void RedrawElement(CLayerWnd* element);
  virtual BOOL Create(const RECT& rect, CLayerWnd* parent, UINT id);
  virtual void DestroyChildren();
  // clipRect in host coordinates, null for everything; the DC's viewport origin is this element's
  // paint-rect corner.
  virtual void Paint(HDC dc, const RECT* clipRect);
  virtual RECT GetClientRect();
  virtual RECT GetRect();
  // The box painting covers, in parent coordinates.
  virtual RECT GetPaintRect();
  virtual void OnLButtonDown(UINT flags, CPoint point);
  virtual void OnRButtonDown(UINT flags, CPoint point);
  virtual void OnMouseMove(UINT flags, CPoint point);
  virtual void OnLButtonUp(UINT flags, CPoint point);
  virtual void OnLButtonDblClk(UINT flags, CPoint point);
  virtual void OnRButtonUp(UINT flags, CPoint point);
  virtual void OnMouseLeaveAll();
  virtual LRESULT OnMouseLeave();
  // The point is passed on unchanged (screen coordinates from the host).
  virtual BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
  virtual BOOL PreTranslateMessage(MSG* message);
  virtual void OnKillFocus();
  // point in parent coordinates; pressTest lets an element refuse being pressed.
  virtual BOOL HitTest(CPoint point, BOOL pressTest);
  // rect in this element's own coordinates (host coordinates on the root).
  virtual void InvalidateRect(const RECT& rect, BOOL full);
  virtual void SetFocus();
  virtual void KillFocus();
  virtual void ReleaseCapture();
  virtual void PaintAtHostOrigin(HDC dc);
  // The topmost visible leaf under the point (own coordinates), or null.
  virtual CLayerWnd* ChildFromPoint(CPoint point);
  virtual BOOL IsContainer();
  // Whether the root's hover moves reach this element: every element without children, and a container
  // that hit-tests its own parts (it then gets the moves over those parts too).
  virtual BOOL TakesHoverMoves() { return !IsContainer(); }
  // Host hooks a root keeps.
  virtual void SetFocusElement(CLayerWnd* element);
  virtual CLayerWnd* GetFocusElement();
  virtual void SetCaptureElement(CLayerWnd* element);
  virtual CLayerWnd* GetCaptureElement();
  // TRUE repaints the element in every animation frame.
  virtual BOOL NeedsFrameRedraw();
  // Private messages the host dialog received with this element as wParam.
  virtual LRESULT OnHostMessage(UINT message, LPARAM lParam);
  // Host hook: a root tracking the hovered element forgets it when it is that element.
  virtual void ForgetHoverElement(CLayerWnd* element);

  // ---- Non-virtual operations ----
  void SetHover(BOOL hover) { m_bHover = hover; }
  BOOL GetHover() const { return m_bHover; }
  BOOL IsVisible() const { return m_bVisible; }
  BOOL IsEnabled(BOOL checkParents);
  // The own enabled flag (controls redraw through their own enabling operation).
  void SetEnabled(BOOL enable) { m_bEnabled = enable; }
  void SetVisible(BOOL visible, BOOL redraw);
  void ShowWindow(int cmdShow);
  void SetRect(const RECT& rect, BOOL redraw);
  void SetPos(int x, int y);
  CPoint GetPos();
  void GetHostRect(RECT* out);
  void Invalidate(BOOL full);
  CLayerWnd* GetHostLayer();
  CWnd* GetHostWnd();
  HDC GetHostDC();
  void ReleaseHostDC(HDC dc);
  LRESULT PostHostMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void SetCapture();
  void ClientToScreen(POINT* point);
  void ClientToScreen(RECT* rect);
  void AddChild(CLayerWnd* child);
  void RemoveChild(CLayerWnd* child);
  void SendToBack(CLayerWnd* child);
  CLayerWnd* GetChild(int index);
  CLayerWnd* GetFirstChild();
  CLayerWnd* GetNextSibling();
  int GetChildCount() const { return static_cast<int>(m_children.size()); }
  CLayerWnd* GetParent() const { return m_pParent; }
  BOOL IsDescendant(CLayerWnd* element);
  void ClearHover(BOOL skip);
  // Asks the root's direct children only, topmost first; 0 when none takes the press.
  BOOL HitTestPress(CPoint point);
  void CollectFrameElements(std::vector<CLayerWnd*>& list);
  // Plays the show (fade in) or hide animation to its end before returning.
  void Animate(BOOL show);

  UINT GetId() const { return m_nId; }
  const std::u16string& GetName() const { return m_strName; }
  void SetName(const std::u16string& name) { m_strName = name; }
  BOOL IsCreated() const { return m_bCreated; }
  // Set on a root only: the window that shows the tree.
  void SetHostWnd(CWnd* host) { m_pHostWnd = host; }

  // The animation's view of the element; the drawing code reads the transform and the fade level.
  Gdiplus::Matrix* GetTransform() const { return m_pTransform; }
  void SetTransform(Gdiplus::Matrix* transform) { m_pTransform = transform; }
  CItemAnimation* GetAnimation() const { return m_pAnimation; }
  const RECT& GetAnimationStartRect() const { return m_rcAnimationStart; }
  int GetFadeLevel() const { return m_nFadeLevel; }
  void SetFadeLevel(int level) { m_nFadeLevel = level; }
  int GetAnimationStyle() const { return m_nAnimationStyle; }
  void SetAnimationStyle(int style) { m_nAnimationStyle = style; }
  BOOL IsAnimating() const { return m_bAnimating; }
  void SetAnimating(BOOL animating) { m_bAnimating = animating; }
  int GetStretchMode() const { return m_nStretchMode; }
  void SetStretchMode(int mode) { m_nStretchMode = mode; }

 protected:
  UINT m_nId = 0;
  std::u16string m_strName;
  BOOL m_bHover = FALSE;
  BOOL m_bVisible = TRUE;
  std::vector<CLayerWnd*> m_children;
  BOOL m_bCreated = FALSE;
  RECT m_rect{0, 0, 0, 0};
  CLayerWnd* m_pParent = nullptr;
  CWnd* m_pHostWnd = nullptr;
  Gdiplus::Matrix* m_pTransform = nullptr;
  CItemAnimation* m_pAnimation = nullptr;
  RECT m_rcAnimationStart{0, 0, 0, 0};
  int m_nFadeLevel = 0;
  int m_nAnimationStyle = 0;
  BOOL m_bAnimating = FALSE;
  int m_nStretchMode = 0;
  BOOL m_bEnabled = TRUE;

 private:
  // Lets go of the root's hover, capture and focus where they point at this element.
  void ReleaseRootReferences();
  // Button routing shared by the five button messages.
  template <typename Call>
  void RouteButton(CPoint point, Call call);
};
