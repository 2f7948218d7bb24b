// The skinned popup menu: a layered, topmost popup shaped as a callout whose arrow points at the place it
// was opened from, listing menu items top to bottom. The pointer hovers items with a growing glow, a
// release on an item chooses it, and the menu closes when it loses activation or the button is released
// outside it; showing, hiding and the choice are reported to the handler under the menu's name.
#pragma once

#include <string>
#include <vector>

#include "panel/ui/window/skin_dialog.h"

class CxSkinMenuItem;
class IxSkinMenuItem;
class IxSkinMenuListener;

class IxSkinMenu {
 public:
  // The menu owns the item from now on.
  virtual void AddItem(IxSkinMenuItem* item) = 0;
  virtual IxSkinMenuItem* GetItem(UINT index) = 0;
  virtual void RemoveItem(UINT index) = 0;
  // Replaces the flags of every item of that name: 0 enabled, 2 disabled.
  virtual void EnableItem(const std::u16string& name, BOOL enable) = 0;
  virtual void SetBackColor(DWORD argb) = 0;
  virtual void SetBackgroundImage(const std::u16string& path) = 0;
  virtual void SetTrackingOffset(int x, int y) = 0;
  virtual void SetItemMargin(int left, int top, int right, int bottom) = 0;
  virtual void SetBackgroundMargin(int left, int top, int right, int bottom) = 0;
  virtual void SetMaxWidth(int width) = 0;
  virtual void SetDynamicWidth(BOOL dynamic) = 0;
  virtual void SetName(const std::u16string& name) = 0;
  // 0 right of the point (arrow on the left), 1 above it (arrow at the bottom), 2 below it (arrow on top).
  virtual void SetTrackingAlign(int align) = 0;
  // Lays out, shapes, places and shows the menu at a screen point; FALSE without items.
  virtual BOOL TrackPopup(int x, int y) = 0;

 protected:
  ~IxSkinMenu() = default;
};

class CxSkinMenu : public CxSkinDialog, public IxSkinMenu {
  DECLARE_DYNAMIC(CxSkinMenu)

 public:
  // The dialog template every menu window is made from: a popup without caption.
  static constexpr UINT kTemplateId = 201;
  static constexpr UINT_PTR kGlowTimer = 10;
  static constexpr UINT kGlowPeriodMs = 50;
  static constexpr int kGlowTicks = 10;

  CxSkinMenu();
  ~CxSkinMenu() override;

  // ---- IxSkinObject ----
  std::u16string GetType() override { return u"SkinMenu"; }
  // The owner's dialog, when it is a menu, is the parent menu hidden together with this one.
  void SetParentObject(IxSkinObject* parent) override;
  // The window is shaped by TrackPopup.
  BOOL Create() override { return TRUE; }
  using CxSkinDialog::Create;

  // ---- IxSkinMenu ----
  void AddItem(IxSkinMenuItem* item) override;
  IxSkinMenuItem* GetItem(UINT index) override;
  void RemoveItem(UINT index) override;
  void EnableItem(const std::u16string& name, BOOL enable) override;
  void SetBackColor(DWORD argb) override { m_crBack = argb; }
  void SetBackgroundImage(const std::u16string& path) override { m_root.SetBackgroundImage(path); }
  void SetTrackingOffset(int x, int y) override { m_ptOffset = POINT{x, y}; }
  void SetItemMargin(int left, int top, int right, int bottom) override { m_rcItemMargin = RECT{left, top, right, bottom}; }
  void SetBackgroundMargin(int left, int top, int right, int bottom) override;
  void SetMaxWidth(int width) override { m_nMaxWidth = width; }
  void SetDynamicWidth(BOOL dynamic) override { m_bDynamicWidth = dynamic; }
  void SetName(const std::u16string& name) override { CxSkinDialog::SetName(name); }
  void SetTrackingAlign(int align) override;
  BOOL TrackPopup(int x, int y) override;

  // ---- The root's paint and background ----
  void PaintRoot(HDC dc, const RECT* clipRect) override;
  void ScaleRootBackground(int width, int height, Gdiplus::GraphicsPath* clip, int borderWidth,
                           DWORD borderColour) override;

  // Notified when no handler is attached to the menu.
  void SetListener(IxSkinMenuListener* listener) { m_pListener = listener; }

  // ---- What the tests and the creators read ----
  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  CxSkinMenuItem* Item(int index) const { return m_items[static_cast<size_t>(index)]; }
  int GetHoverIndex() const { return m_nHover; }
  int GetHighlightTick() const { return m_nTick; }
  RECT GetItemArea() const { return m_rcItems; }
  SIZE GetMenuSize() const { return SIZE{m_nWidth, m_nHeight}; }
  int GetItemWidth() const { return m_nItemWidth; }
  int GetTrackingAlign() const { return m_nAlign; }
  RECT GetBackgroundMargin() const { return m_rcBackMargin; }
  // The callout's eight corners from the last TrackPopup, window coordinates.
  const std::vector<POINT>& GetCallout() const { return m_callout; }
  CxSkinMenu* GetParentMenu() const { return m_pParentMenu; }

 protected:
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimized);
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  afx_msg void OnClose();
  DECLARE_MESSAGE_MAP()

 private:
  IxSkinMenuListener* Listener();
  void Present();
  void RedrawItem(int index);
  void HideMenu();
  void BuildCallout(int width, int height, Gdiplus::GraphicsPath* clip, int borderWidth, DWORD borderColour);

  IxSkinMenuListener* m_pListener = nullptr;
  int m_nAlign = 0;
  DWORD m_crBack = 0xFFFFFFFF;
  POINT m_ptOffset{0, 0};
  RECT m_rcBackMargin{0, 0, 0, 0};
  RECT m_rcStoredMargin{0, 0, 0, 0};
  RECT m_rcItemMargin{0, 0, 0, 0};
  // 0: no limit.
  int m_nMaxWidth = 0;
  BOOL m_bDynamicWidth = TRUE;
  int m_nToolCount = 0;
  RECT m_rcItems{0, 0, 0, 0};
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nItemWidth = 0;
  CxSkinMenu* m_pParentMenu = nullptr;
  CxSkinMenu* m_pOpenSubMenu = nullptr;
  int m_nHover = -1;
  int m_nTick = 0;
  CxSkinMenuItem* m_pChosen = nullptr;
  std::vector<CxSkinMenuItem*> m_items;
  std::vector<POINT> m_callout;
};
