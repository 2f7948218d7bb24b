// The common base of every skin control: the skin object that links an element to its page handler,
// the control interface the markup and the handlers configure it through, and the shared look and
// behaviour (name, text, font, colours, transform, clip wedge, cursor, freezing, enabling, snapshot).
// The base paints nothing; each control draws inside the painting frame (OnPreDraw, ApplyTransform).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_object.h"

namespace Gdiplus {
class Graphics;
class GraphicsPath;
class Matrix;
}  // namespace Gdiplus

class IHandler;
class CLayerDialog;
class CxSkinToolTip;

// An off-screen surface: a memory DC holding a bitmap compatible with another DC.
class CompatibleBitmapDC {
 public:
  CompatibleBitmapDC() = default;
  ~CompatibleBitmapDC() { Release(); }
  CompatibleBitmapDC(const CompatibleBitmapDC&) = delete;
  CompatibleBitmapDC& operator=(const CompatibleBitmapDC&) = delete;

  // Releases any previous surface first.
  BOOL Create(HDC dc, int width, int height);
  // Harmless when empty.
  void Release();
  HDC GetDC() const { return m_hDC; }

 private:
  HDC m_hDC = nullptr;
  HBITMAP m_hBitmap = nullptr;
  HGDIOBJ m_hDisplaced = nullptr;
};

// The skin-object part: the handler attached to this element (one reference held) and the element that
// owns this skin object.
class CxSkinObject : public IxSkinObject {
 public:
  CxSkinObject() = default;
  // Releases the attached handler.
  virtual ~CxSkinObject();
  CxSkinObject(const CxSkinObject&) = delete;
  CxSkinObject& operator=(const CxSkinObject&) = delete;

  BOOL Create() override { return 0; }
  std::u16string GetType() override { return std::u16string(); }
  void SetId(int) override {}
  void SetParentObject(IxSkinObject*) override {}

  // Takes over the caller's reference; the one held before is released.
  void SetHandler(IHandler* handler);
  IHandler* GetHandler() const { return m_pHandler; }
  // Lets go of the handler without releasing it.
  IHandler* DetachHandler();
  void SetOwnerElement(CLayerWnd* owner) { m_pOwner = owner; }
  CLayerWnd* GetOwnerElement() const { return m_pOwner; }

  // The handler that receives this element's notifications: this object's, else the nearest ancestor's
  // (a control's, or the skinned dialog's through its layered root); null when none.
  IHandler* FindHandler();
  // The element owning the skin object that holds that handler (the dialog's root for a dialog).
  CLayerWnd* FindHandlerOwner();

  // The skin object of an element: a control's own, or the dialog's for a skinned dialog's root.
  static CxSkinObject* OfElement(CLayerWnd* element);

 protected:
  IHandler* m_pHandler = nullptr;
  CLayerWnd* m_pOwner = nullptr;
};

// The control interface.
class IxSkinCtrl {
 public:
  virtual BOOL Create(const RECT& rect, CLayerWnd* parent, UINT id) = 0;
  virtual void Paint(HDC dc, const RECT* updateRect) = 0;
  virtual BOOL SaveBackground(HDC dc) = 0;
  virtual BOOL IsContainer() = 0;
  virtual void Redraw(BOOL full) = 0;
  virtual void Refresh() = 0;
  virtual void SetRotateAngle(double degrees, BOOL redraw) = 0;
  virtual void SetScale(double x, double y, BOOL redraw) = 0;
  virtual void SetName(const std::u16string& name) = 0;
  virtual std::u16string GetName() = 0;
  virtual void SetLeft(int left) = 0;
  virtual void SetTop(int top) = 0;
  virtual void SetWidth(int width) = 0;
  virtual void SetHeight(int height) = 0;
  virtual void SetText(const std::u16string& text) = 0;
  virtual void SetBackColor(DWORD argb) = 0;
  virtual void SetTextColor(DWORD argb) = 0;
  virtual void SetDisabledTextColor(DWORD argb) = 0;
  // Sizes above 200 throw CxSkinControlsException.
  virtual void SetFontSize(unsigned int size) = 0;
  virtual void SetFontStyle(int style) = 0;
  virtual void SetFontName(const std::u16string& name) = 0;
  virtual void SetTag(const std::u16string& tag) = 0;
  virtual std::u16string GetTag() = 0;
  virtual void SetTooltip(std::u16string text) = 0;
  virtual void SetTransparency(int percent) = 0;
  virtual void SetTextHAlign(int align) = 0;
  virtual void SetTextVAlign(int align) = 0;
  virtual void SetScaleX(double x) = 0;
  virtual void SetScaleY(double y) = 0;
  virtual void SetCursor(UINT id, BOOL system) = 0;
  virtual void SetFreeze(BOOL freeze) = 0;
  virtual void EnableWindow(BOOL enable, BOOL redraw) = 0;
  virtual void SetClipAngle(int degrees, BOOL redraw) = 0;

 protected:
  ~IxSkinCtrl() = default;
};

class CxSkinCtrl : public CLayerWnd, public CxSkinObject, public virtual IxSkinCtrl {
  DECLARE_DYNAMIC(CxSkinCtrl)

 public:
  CxSkinCtrl();
  ~CxSkinCtrl() override;

  // ---- IxSkinObject ----
  BOOL Create() override;
  std::u16string GetType() override { return u"control"; }
  void SetId(int id) override { m_nCtrlId = id; }
  void SetParentObject(IxSkinObject* parent) override;

  // ---- IxSkinCtrl ----
  BOOL Create(const RECT& rect, CLayerWnd* parent, UINT id) override;
  void Paint(HDC dc, const RECT* updateRect) override {}
  BOOL SaveBackground(HDC dc) override;
  BOOL IsContainer() override { return FALSE; }
  void Redraw(BOOL full) override;
  void Refresh() override;
  void SetRotateAngle(double degrees, BOOL redraw) override;
  void SetScale(double x, double y, BOOL redraw) override;
  void SetName(const std::u16string& name) override { CLayerWnd::SetName(name); }
  std::u16string GetName() override { return CLayerWnd::GetName(); }
  void SetLeft(int left) override { m_layout.left = left; }
  void SetTop(int top) override { m_layout.top = top; }
  void SetWidth(int width) override { m_layout.width = width; }
  void SetHeight(int height) override { m_layout.height = height; }
  void SetText(const std::u16string& text) override { m_strText = text; }
  void SetBackColor(DWORD argb) override {
    m_crBack = argb;
    m_bBackground = TRUE;
  }
  void SetTextColor(DWORD argb) override { m_crText = argb; }
  void SetDisabledTextColor(DWORD argb) override { m_crDisabledText = argb; }
  void SetFontSize(unsigned int size) override;
  void SetFontStyle(int style) override { m_nFontStyle = style; }
  void SetFontName(const std::u16string& name) override { m_strFontName = name; }
  void SetTag(const std::u16string& tag) override { m_strTag = tag; }
  std::u16string GetTag() override { return m_strTag; }
  void SetTooltip(std::u16string text) override { m_strTooltip = std::move(text); }
  void SetTransparency(int percent) override { m_nTransparency = percent; }
  void SetTextHAlign(int align) override { m_nTextHAlign = align; }
  void SetTextVAlign(int align) override { m_nTextVAlign = align; }
  void SetScaleX(double x) override { m_dScaleX = x; }
  void SetScaleY(double y) override { m_dScaleY = y; }
  void SetCursor(UINT id, BOOL system) override;
  void SetFreeze(BOOL freeze) override { m_bFrozen = freeze; }
  void EnableWindow(BOOL enable, BOOL redraw) override;
  void SetClipAngle(int degrees, BOOL redraw) override;

  // ---- Element operations ----
  RECT GetPaintRect() override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  BOOL HitTest(CPoint point, BOOL pressTest) override;

  // ---- Operations the control classes may override ----
  virtual CxSkinCtrl* Clone() { return nullptr; }
  // Creates `target` at this control's place (id 1) and copies the look onto it.
  virtual void CopyTo(CxSkinCtrl* target);
  virtual void OnPreDraw(HDC dc, const RECT& client) {}
  virtual void UpdateCursor(BOOL inside);

  BOOL HasTransform() const;
  void UpdateTransform(BOOL redraw);
  // The painting frame's graphics set-up: quality modes and, while transformed, the world transform.
  void ApplyTransform(Gdiplus::Graphics* graphics);
  // The text's size in the control's font on the host window's DC, 5 px wider; (0, 0) for no text.
  SIZE MeasureText();
  void FitToText();
  // Replaces the text of the tool registered for this control in its dialog's tooltip window.
  void AddToolTip(const std::u16string& text);

  // ---- State the markup layer and the control classes read and write ----
  struct Layout {
    int left = 0, top = 0, width = 0, height = 0;
    // The box the four numbers give; an edge past the coordinate range stops at its end, never wraps round.
    RECT Box() const;
  };
  const Layout& GetLayout() const { return m_layout; }
  int GetCtrlId() const { return m_nCtrlId; }
  const std::u16string& GetText() const { return m_strText; }
  const std::u16string& GetTooltip() const { return m_strTooltip; }
  const std::u16string& GetFontName() const { return m_strFontName; }
  double GetFontSize() const { return m_dFontSize; }
  int GetFontStyle() const { return m_nFontStyle; }
  int GetTextHAlign() const { return m_nTextHAlign; }
  int GetTextVAlign() const { return m_nTextVAlign; }
  DWORD GetBackColor() const { return m_crBack; }
  DWORD GetTextColor() const { return m_crText; }
  DWORD GetDisabledTextColor() const { return m_crDisabledText; }
  int GetTransparency() const { return m_nTransparency; }
  double GetRotateAngle() const { return m_dAngle; }
  double GetScaleX() const { return m_dScaleX; }
  double GetScaleY() const { return m_dScaleY; }
  BOOL IsFrozen() const { return m_bFrozen; }
  int GetClipAngle() const { return m_nClipAngle; }
  Gdiplus::GraphicsPath* GetClipPath() const { return m_pClipPath.get(); }
  Gdiplus::Matrix* GetMatrix() const { return m_pMatrix.get(); }
  HCURSOR GetCursor() const { return m_hCursor; }
  BOOL IsCursorShown() const { return m_bCursorShown; }
  HDC GetBackgroundSnapshot() const { return m_snapshot.GetDC(); }

  double m_dShearX = 0;
  double m_dShearY = 0;
  double m_dOriginX = 0.5;
  double m_dOriginY = 0.5;
  BOOL m_bBackground = FALSE;
  BOOL m_bSizedToText = FALSE;
  // The text came from the language table (a language refresh rewrites only such texts).
  BOOL m_bKeyedText = TRUE;
  // The language keys the text and the tooltips were given by: a text that two keys share goes back to
  // its own key when the language changes.
  struct LanguageKeys {
    std::u16string text, tooltip, checkTooltip;
  };
  LanguageKeys m_languageKeys;
  SIZE m_szText{0, 0};

  // The process-wide default face ("Tahoma", or the registry's substitute of "MS Shell Dlg 2") and the
  // shared arrow cursor.
  static const std::u16string& DefaultFaceName();
  static HCURSOR SharedArrow();
  // Resolves the default face again at the next construction (a new machine's registry).
  static void ForgetDefaultFaceName();

 protected:
  // The dialog root that hosts this control, or null.
  CLayerDialog* GetHostDialogRoot();
  // The tooltip window of the dialog hosting this control, or null.
  CxSkinToolTip* HostToolTip();

  int m_nCtrlId = 1;
  Layout m_layout;
  std::unique_ptr<Gdiplus::Matrix> m_pMatrix;
  double m_dAngle = 0;
  double m_dScaleX = 1.0;
  double m_dScaleY = 1.0;
  int m_nTransparency = 0;
  std::unique_ptr<Gdiplus::GraphicsPath> m_pClipPath;
  int m_nClipAngle = 361;
  HCURSOR m_hCursor = nullptr;
  BOOL m_bCursorShown = FALSE;
  std::u16string m_strTooltip;
  std::u16string m_strTag;
  std::u16string m_strText;
  BOOL m_bFrozen = FALSE;
  DWORD m_crBack = 0xFF000000;
  DWORD m_crText = 0xFFD3D3D3;
  DWORD m_crDisabledText = 0xFF808080;
  double m_dFontSize = 10.0;
  std::u16string m_strFontName;
  int m_nFontStyle = 0;
  int m_nTextHAlign = 1;
  int m_nTextVAlign = 1;
  CompatibleBitmapDC m_snapshot;
  IxSkinObject* m_pParentObject = nullptr;
  CLayerWnd* m_pParentElement = nullptr;
};

// The painting frame of every drawing control: OnPreDraw with the client rectangle, a graphics object on
// the DC set up by ApplyTransform; the world transform is reset when the frame ends.
class CSkinPaintFrame {
 public:
  CSkinPaintFrame(CxSkinCtrl* control, HDC dc);
  ~CSkinPaintFrame();
  CSkinPaintFrame(const CSkinPaintFrame&) = delete;
  CSkinPaintFrame& operator=(const CSkinPaintFrame&) = delete;

  Gdiplus::Graphics* Graphics() const { return m_pGraphics.get(); }
  const RECT& Client() const { return m_rcClient; }

 private:
  RECT m_rcClient;
  std::unique_ptr<Gdiplus::Graphics> m_pGraphics;
};

// Geometry of the transform update and the clip wedge, apart from any element.
namespace skin_geometry {

// The bounding box of `rect` transformed by `matrix` about the pivot, as the transform update builds it.
RECT TransformedBounds(const RECT& rect, float pivotX, float pivotY, const Gdiplus::Matrix& matrix);
// The wedge polygon of a clip angle 0-179 over a client rectangle, with the layout width and height.
std::vector<POINT> ClipWedge(int angle, const RECT& client, int layoutWidth, int layoutHeight);

}  // namespace skin_geometry
