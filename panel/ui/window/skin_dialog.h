// The top-level window of the skinned user interface: a framework dialog whose whole client area is
// drawn by an element tree under its layered root. It routes mouse, wheel and keys into the tree, keeps
// the focus and capture elements, drags by its background and carries the window's handler. The main
// window, the markup dialogs, the popup menu and the drop list derive from it.
#pragma once

#include <string>

#include "panel/ui/window/layer_dialog.h"

class CxSkinDialog;
class CxSkinToolTip;

// What other parts act on a skinned dialog through.
class IxSkinDialog {
 public:
  // 0 opaque, 100 invisible; with redraw the whole window is repainted.
  virtual void SetTransparency(int percent, BOOL redraw) = 0;
  virtual int GetTransparency() = 0;
  virtual void SetWindowText(const std::u16string& text) = 0;
  virtual BOOL PreTranslateMessage(MSG* message) = 0;
  virtual void Draw(HDC dc, const RECT* clipRect) = 0;
  virtual void SetBackgroundImage(const std::u16string& file) = 0;
  virtual void SetName(const std::u16string& name) = 0;
  virtual void SetFocusCtrl(CLayerWnd* element) = 0;
  virtual CLayerWnd* GetFocusCtrl() = 0;
  virtual void SetAutoHide(BOOL autoHide) = 0;
  // Mouse input is swallowed while it is set.
  virtual void SetAnimating(BOOL animating) = 0;

 protected:
  ~IxSkinDialog() = default;
};

// The dialog's layered root: its focus and capture hooks, skin object and pre-translation are the
// dialog's.
class CSkinDialogRoot final : public CLayerDialog {
 public:
  explicit CSkinDialogRoot(CxSkinDialog* dialog) : m_pDialog(dialog) {}
  CxSkinObject* GetHostSkinObject() override;
  void SetFocusElement(CLayerWnd* element) override;
  CLayerWnd* GetFocusElement() override;
  void SetCaptureElement(CLayerWnd* element) override;
  CLayerWnd* GetCaptureElement() override;
  BOOL PreTranslateMessage(MSG* message) override;
  // Both go through the dialog, which a popup menu or drop list may paint and shape its own way.
  void Paint(HDC dc, const RECT* clipRect) override;
  void ScaleBackground(int width, int height, Gdiplus::GraphicsPath* clip, int borderWidth, DWORD borderColour) override;
  void PaintTree(HDC dc, const RECT* clipRect) { CLayerDialog::Paint(dc, clipRect); }
  void ScaleImageBackground(int width, int height, Gdiplus::GraphicsPath* clip, int borderWidth, DWORD borderColour) {
    CLayerDialog::ScaleBackground(width, height, clip, borderWidth, borderColour);
  }
  CxSkinDialog* GetDialog() const { return m_pDialog; }

 private:
  CxSkinDialog* m_pDialog;
};

class CxSkinDialog : public CDialog, public CxSkinObject, public IxSkinDialog {
  DECLARE_DYNAMIC(CxSkinDialog)

 public:
  CxSkinDialog();
  CxSkinDialog(UINT templateId, CWnd* parent);
  ~CxSkinDialog() override;

  // ---- IxSkinObject: the window layout once the markup is applied ----
  BOOL Create() override { return ApplyShape(); }
  using CDialog::Create;
  std::u16string GetType() override { return u"Dialog"; }

  // ---- IxSkinDialog ----
  void SetTransparency(int percent, BOOL redraw) override;
  int GetTransparency() override { return m_root.GetTransparency(); }
  void SetWindowText(const std::u16string& text) override { CDialog::SetWindowText(text.c_str()); }
  using CDialog::SetWindowText;
  BOOL PreTranslateMessage(MSG* message) override;
  void Draw(HDC dc, const RECT* clipRect) override { m_root.Paint(dc, clipRect); }
  void SetBackgroundImage(const std::u16string& file) override { m_root.SetBackgroundImage(file); }
  void SetName(const std::u16string& name) override { m_strName = name; }
  void SetFocusCtrl(CLayerWnd* element) override;
  CLayerWnd* GetFocusCtrl() override { return m_pFocus; }
  void SetAutoHide(BOOL autoHide) override { m_bAutoHide = autoHide; }
  void SetAnimating(BOOL animating) override { m_root.SetAnimating(animating); }

  // ---- Framework overrides ----
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void PostNcDestroy() override;

  // Capture gets a mouse leave, focus a kill-focus, and every hover flag is cleared.
  void ResetTracking();
  // Switching off hides a tooltip that is showing.
  void EnableToolTips(BOOL enable);
  BOOL AreToolTipsEnabled() const { return m_bToolTipsEnabled; }
  // The dialog's tooltip window, made when the dialog initialises; null before and after.
  CxSkinToolTip* GetToolTip() const { return m_pToolTip; }
  // The root's children, then the tooltip window.
  void DestroyTree();
  // Scales the background to the window size (rounded and outlined when rounded corners is set).
  BOOL ApplyShape();
  // The root's paint and background scaling: the background buffer and the element tree, and the
  // background image scaled to the window.
  virtual void PaintRoot(HDC dc, const RECT* clipRect) { m_root.PaintTree(dc, clipRect); }
  virtual void ScaleRootBackground(int width, int height, Gdiplus::GraphicsPath* clip, int borderWidth,
                                   DWORD borderColour) {
    m_root.ScaleImageBackground(width, height, clip, borderWidth, borderColour);
  }

  CSkinDialogRoot& GetRoot() { return m_root; }
  const std::u16string& GetName() const { return m_strName; }
  CLayerWnd* GetCaptureCtrl() const { return m_pCapture; }
  void SetCaptureCtrl(CLayerWnd* element) { m_pCapture = element; }
  BOOL GetAutoHide() const { return m_bAutoHide; }
  void SetDragEnabled(BOOL enabled) { m_bDragEnabled = enabled; }
  BOOL IsDragEnabled() const { return m_bDragEnabled; }
  void SetOwnsTree(BOOL owns) { m_bOwnsTree = owns; }
  void SetWindowSize(int width, int height) {
    m_nWindowWidth = width;
    m_nWindowHeight = height;
  }
  void SetRoundedCorners(BOOL rounded) { m_bRoundedCorners = rounded; }
  // The markup's CornerRadius: any value but 0 rounds the window (the arcs are always 25 x 25).
  void SetCornerRadius(int radius) { m_bRoundedCorners = radius != 0 ? TRUE : FALSE; }
  // TRUE when the element lies anywhere in this dialog's tree (the root's own descendants).
  BOOL IsLiveElement(const void* element);

 protected:
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnRButtonDown(UINT flags, CPoint point);
  afx_msg void OnRButtonUp(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  afx_msg LRESULT OnMouseLeaveMessage(WPARAM wParam, LPARAM lParam);
  afx_msg void OnKeyDown(UINT key, UINT repeat, UINT flags);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimized);
  afx_msg UINT OnGetDlgCode();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnDestroy();
  afx_msg void OnHelpCommand() {}
  DECLARE_MESSAGE_MAP()

  CSkinDialogRoot m_root;
  std::u16string m_strName;
  CLayerWnd* m_pFocus = nullptr;
  BOOL m_bAutoHide = FALSE;
  CLayerWnd* m_pCapture = nullptr;
  BOOL m_bDragEnabled = TRUE;
  BOOL m_bOwnsTree = FALSE;
  int m_nWindowWidth = 0;
  int m_nWindowHeight = 0;
  BOOL m_bRoundedCorners = FALSE;
  BOOL m_bToolTipsEnabled = TRUE;
  CxSkinToolTip* m_pToolTip = nullptr;
  BOOL m_bLeftDown = FALSE;
};

// The outline of a rounded window: four corner arcs of r x r and the top edge, for (left, top)-(right,
// bottom).
Gdiplus::GraphicsPath* MakeRoundedRectPath(int left, int top, int right, int bottom, int r);
