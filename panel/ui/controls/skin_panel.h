// The container control: an optional background image, a page whose children are moved when it scrolls
// (by the wheel, with a smooth synchronous animation), and off-screen composition, so that children are
// clipped at the panel's edge and the panel can be drawn transformed or faded as one image.
#pragma once

#include "panel/ui/controls/skin_ctrl.h"

namespace Gdiplus {
class Image;
}

class IxSkinPanel {
 public:
  // Takes ownership (a previous image is deleted); no redraw.
  virtual BOOL SetBackgroundImage(Gdiplus::Image* image) = 0;
  // A negative range is ignored; the position is not clamped.
  virtual void SetScrollRange(int range, BOOL bVertical) = 0;
  virtual int GetScrollRange(BOOL bVertical) = 0;
  // Stores the position as given, then moves the children in 20 steps (smooth) or one.
  virtual void SetScrollPos(int pos, BOOL bVertical, BOOL bSmooth) = 0;
  virtual int GetScrollPos(BOOL bVertical) = 0;
  virtual void SetPageSize(int size, BOOL bVertical) = 0;
  virtual int GetPageSize(BOOL bVertical) = 0;
  // One page forward or back inside the range; nonzero when the page moved.
  virtual BOOL ScrollForward(BOOL bVertical) = 0;
  virtual BOOL ScrollBack(BOOL bVertical) = 0;
  // 0 none, 1 two-dimensional, 2 page transition; stored for the page-switching code.
  virtual void SetAnimateStyle(int style) = 0;
  virtual int GetAnimateStyle() = 0;

 protected:
  ~IxSkinPanel() = default;
};

class CxSkinPanel : public CxSkinCtrl, public virtual IxSkinPanel {
  DECLARE_DYNAMIC(CxSkinPanel)

 public:
  CxSkinPanel() = default;
  ~CxSkinPanel() override;

  // ---- IxSkinPanel ----
  BOOL SetBackgroundImage(Gdiplus::Image* image) override;
  void SetScrollRange(int range, BOOL bVertical) override;
  int GetScrollRange(BOOL bVertical) override { return bVertical ? m_nRangeY : m_nRangeX; }
  void SetScrollPos(int pos, BOOL bVertical, BOOL bSmooth) override;
  int GetScrollPos(BOOL bVertical) override { return bVertical ? m_nPosY : m_nPosX; }
  void SetPageSize(int size, BOOL bVertical) override;
  int GetPageSize(BOOL bVertical) override { return bVertical ? m_nPageY : m_nPageX; }
  BOOL ScrollForward(BOOL bVertical) override;
  BOOL ScrollBack(BOOL bVertical) override;
  void SetAnimateStyle(int style) override { m_nAnimateStyle = style; }
  int GetAnimateStyle() override { return m_nAnimateStyle; }

  // ---- IxSkinObject: creates the element once, without the control base's refresh ----
  BOOL Create() override;
  using CxSkinCtrl::Create;

  // ---- Element and control operations ----
  void Paint(HDC dc, const RECT* updateRect) override;
  BOOL SaveBackground(HDC dc) override;
  BOOL IsContainer() override { return TRUE; }
  // Only the routing to the children: the panel's own background neither captures nor focuses.
  void OnLButtonDown(UINT flags, CPoint point) override { CLayerWnd::OnLButtonDown(flags, point); }
  void OnRButtonDown(UINT flags, CPoint point) override { CLayerWnd::OnRButtonDown(flags, point); }
  BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;

  Gdiplus::Image* GetBackgroundImage() const { return m_pBackground; }
  POINT GetShownOffset() const { return POINT{m_nShownX, m_nShownY}; }
  // The transparency a fade draws the panel with: T at V = 0, V at T = 0, never below T.
  static int FadeTransparency(int transparency, int fadeLevel);

 private:
  BOOL ScrollBy(BOOL bVertical, int delta);
  void AnimateScroll(int steps);

  Gdiplus::Image* m_pBackground = nullptr;
  int m_nShownX = 0, m_nShownY = 0;
  int m_nPosX = 0, m_nPosY = 0;
  int m_nRangeX = 0, m_nRangeY = 0;
  int m_nPageX = 0, m_nPageY = 0;
  int m_nAnimateStyle = 0;
};
