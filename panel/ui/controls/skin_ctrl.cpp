/*
 * Gives skin controls their shared life cycle, handler lookup, transform, clip wedge and text
 * measurement. The layout numbers and look are stored first; Create() then turns the layout into a
 * rectangle on the parent element, and Refresh() applies the transform and registers the tooltip.
 * While a transform is in force, m_layout keeps the untransformed box and the element's rectangle
 * becomes the transformed bounds. Painting goes through CSkinPaintFrame, which sets the transform
 * on the graphics object. The default font face and the arrow cursor are shared by the whole
 * process.
 */
#include "panel/ui/controls/skin_ctrl.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/handler_interface.h"
#include "panel/ui/window/layer_dialog.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/window/skin_dialog.h"
#include "panel/ui/window/skin_tooltip.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/mfc/afxwin.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"

using namespace Gdiplus;

// ---- CompatibleBitmapDC ----
BOOL CompatibleBitmapDC::Create(HDC dc, int width, int height) {
  Release();
  m_hDC = ::CreateCompatibleDC(dc);
  if (!m_hDC) return FALSE;
  // Made from the source DC, because a new memory DC holds a monochrome bitmap and a bitmap
  // compatible with it would be monochrome too.
  m_hBitmap = ::CreateCompatibleBitmap(dc, width, height);
  if (!m_hBitmap) {
    Release();
    return FALSE;
  }
  m_hDisplaced = ::SelectObject(m_hDC, m_hBitmap);
  return TRUE;
}

void CompatibleBitmapDC::Release() {
  // Order matters: GDI does not delete a bitmap that is still selected into a DC, so the original
  // one goes back first. The handles are then cleared, which makes a repeated call do nothing.
  if (m_hDC && m_hDisplaced) ::SelectObject(m_hDC, m_hDisplaced);
  if (m_hDC) ::DeleteDC(m_hDC);
  if (m_hBitmap) ::DeleteObject(m_hBitmap);
  m_hDC = nullptr;
  m_hBitmap = nullptr;
  m_hDisplaced = nullptr;
}

// ---- CxSkinObject ----
CxSkinObject::~CxSkinObject() {
  if (m_pHandler) m_pHandler->Release();
}

void CxSkinObject::SetHandler(IHandler* handler) {
  // Setting the handler already held must not reach the release below, which could destroy the
  // object about to be stored.
  if (m_pHandler == handler) return;
  if (m_pHandler) m_pHandler->Release();
  m_pHandler = handler;
}

// Passes the held reference to the caller, who then has to release it; the destructor finds null
// and leaves it alone.
IHandler* CxSkinObject::DetachHandler() {
  IHandler* handler = m_pHandler;
  m_pHandler = nullptr;
  return handler;
}

CxSkinObject* CxSkinObject::OfElement(CLayerWnd* element) {
  if (!element) return nullptr;
  if (auto* root = dynamic_cast<CLayerDialog*>(element)) return root->GetHostSkinObject();
  return dynamic_cast<CxSkinObject*>(element);
}

// Any element with a skin object continues the walk (the panel, and the speaker panel, which would
// otherwise be taken for a dialog's root); a dialog's root continues with the dialog's.
CLayerWnd* CxSkinObject::FindHandlerOwner() {
  // Starts at this object, so its own handler wins over an ancestor's. The walk ends at the first
  // ancestor without a skin object, and handlers further up are then not found.
  for (CxSkinObject* object = this; object;) {
    if (object->m_pHandler) return object->m_pOwner;
    CLayerWnd* parent = object->m_pOwner ? object->m_pOwner->GetParent() : nullptr;
    object = OfElement(parent);
  }
  return nullptr;
}

IHandler* CxSkinObject::FindHandler() {
  for (CxSkinObject* object = this; object;) {
    if (object->m_pHandler) return object->m_pHandler;
    CLayerWnd* parent = object->m_pOwner ? object->m_pOwner->GetParent() : nullptr;
    object = OfElement(parent);
  }
  return nullptr;
}

RECT CxSkinCtrl::Layout::Box() const {
  // Adds in 64 bits before clamping: left 2147483000 with width 1000 gives 2147484000, which is
  // stored as 2147483647. Added as ints, the sum would overflow.
  auto edge = [](int start, int length) {
    return static_cast<LONG>(std::clamp<long long>(static_cast<long long>(start) + length, INT_MIN, INT_MAX));
  };
  return RECT{left, top, edge(left, width), edge(top, height)};
}

// ---- CxSkinCtrl: process-wide values ----
namespace {

std::u16string& FaceName() {
  static std::u16string face;
  return face;
}

HCURSOR& Arrow() {
  static HCURSOR arrow = nullptr;
  return arrow;
}

// "Tahoma", or the substitute the registry names for "MS Shell Dlg 2": a REG_SZ of at most 98 bytes
// taken up to its terminator.
std::u16string ResolveDefaultFace() {
  std::u16string face = u"Tahoma";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return face;
  WCHAR buffer[50] = {};
  DWORD type = 0;
  // In bytes, matching the 50 WCHARs of the buffer. A longer value makes the query fail, and the
  // default face is returned.
  DWORD size = 100;
  const LSTATUS status = RegQueryValueExW(key, u"MS Shell Dlg 2", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return face;
  // The query leaves the byte count in `size`. Registry strings need not end in a terminator, so
  // the scan is bounded too: 14 bytes for a terminated six-letter name give a limit of 7, and the
  // loop stops at 6.
  const size_t limit = std::min<size_t>(size, 98) / sizeof(WCHAR);
  size_t length = 0;
  while (length < limit && buffer[length]) ++length;
  return std::u16string(buffer, length);
}

}  // namespace

const std::u16string& CxSkinCtrl::DefaultFaceName() {
  // An empty string means not resolved yet, so the registry is read on the first call and again
  // after ForgetDefaultFaceName().
  if (FaceName().empty()) FaceName() = ResolveDefaultFace();
  return FaceName();
}

void CxSkinCtrl::ForgetDefaultFaceName() { FaceName().clear(); }

HCURSOR CxSkinCtrl::SharedArrow() { return Arrow(); }

// ---- CxSkinCtrl ----
IMPLEMENT_DYNAMIC(CxSkinCtrl, CLayerWnd)

CxSkinCtrl::CxSkinCtrl() {
  SetOwnerElement(this);
  m_strFontName = DefaultFaceName();
  Arrow() = ::LoadCursorW(nullptr, IDC_ARROW);
  m_hCursor = Arrow();
}

CxSkinCtrl::~CxSkinCtrl() {
  m_pClipPath.reset();
  // Mirrors the registration in Refresh(), which uses the same key of this control and id 0; a
  // tool left behind would point at a destroyed control.
  if (!m_strTooltip.empty())
    if (CxSkinToolTip* tip = HostToolTip()) tip->RemoveTool(this, 0);
  m_snapshot.Release();
  if (m_hCursor && m_hCursor != Arrow()) ::DestroyCursor(m_hCursor);
  m_pMatrix.reset();
  // Only what points at this control is let go; another element keeps its focus and capture.
  if (CLayerWnd* host = GetHostLayer()) {
    if (host->GetFocusElement() == this) KillFocus();
    if (host->GetCaptureElement() == this) ReleaseCapture();
  }
}

BOOL CxSkinCtrl::Create() {
  const RECT rect = m_layout.Box();
  // Uses the parent element set by SetParentObject(), so that call, the id and the layout come
  // first. Refresh() runs after success only, since it looks for the host's tooltip window.
  const BOOL created = Create(rect, m_pParentElement, static_cast<UINT>(m_nCtrlId));
  if (created) Refresh();
  return created;
}

BOOL CxSkinCtrl::Create(const RECT& rect, CLayerWnd* parent, UINT id) { return CLayerWnd::Create(rect, parent, id); }

void CxSkinCtrl::SetParentObject(IxSkinObject* parent) {
  if (!parent) return;
  m_pParentObject = parent;
  // A dialog's skin object is owned by its layered root, a control's by the control.
  auto* skin = dynamic_cast<CxSkinObject*>(parent);
  m_pParentElement = skin ? skin->GetOwnerElement() : nullptr;
}

BOOL CxSkinCtrl::SaveBackground(HDC dc) {
  const RECT rect = GetRect();
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (m_snapshot.Create(dc, width, height))
    ::BitBlt(m_snapshot.GetDC(), 0, 0, width, height, dc, rect.left, rect.top, SRCCOPY);
  return 1;
}

void CxSkinCtrl::Redraw(BOOL full) { Invalidate(full); }

void CxSkinCtrl::Refresh() {
  if (HasTransform()) UpdateTransform(FALSE);
  if (!m_strTooltip.empty())
    if (CxSkinToolTip* tip = HostToolTip()) tip->AddTool(this, m_strTooltip.c_str(), nullptr, 0);
}

void CxSkinCtrl::AddToolTip(const std::u16string& text) {
  if (CxSkinToolTip* tip = HostToolTip())
    if (tip->FindTool(this, 0)) tip->SetToolText(this, text);
}

CxSkinToolTip* CxSkinCtrl::HostToolTip() {
  auto* root = dynamic_cast<CSkinDialogRoot*>(GetHostLayer());
  return root ? root->GetDialog()->GetToolTip() : nullptr;
}

void CxSkinCtrl::SetRotateAngle(double degrees, BOOL redraw) {
  if (degrees == m_dAngle) return;
  m_dAngle = degrees;
  UpdateTransform(redraw);
}

void CxSkinCtrl::SetScale(double x, double y, BOOL redraw) {
  // Changes within 0.001 on both axes are ignored, the same tolerance HasTransform() uses.
  // SetScaleX() and SetScaleY() only store their value, so they need a later UpdateTransform().
  if (std::fabs(x - m_dScaleX) <= 0.001 && std::fabs(y - m_dScaleY) <= 0.001) return;
  m_dScaleX = x;
  m_dScaleY = y;
  UpdateTransform(redraw);
}

void CxSkinCtrl::SetFontSize(unsigned int size) {
  if (size > 200)
    throw CxSkinControlsException::Formatted(u"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=%d)!",
                                             static_cast<int>(size));
  m_dFontSize = static_cast<double>(size);
}

void CxSkinCtrl::SetCursor(UINT id, BOOL system) {
  HCURSOR previous = m_hCursor;
  if (id == 32512) {
    if (previous && previous != Arrow() && Arrow()) ::DestroyCursor(previous);
    m_hCursor = Arrow();
    return;
  }
  HCURSOR loaded = system ? ::LoadCursorW(nullptr, MAKEINTRESOURCEW(id))
                          : ::LoadCursorW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(id));
  if (!loaded) return;
  if (previous && previous != Arrow() && previous != loaded) ::DestroyCursor(previous);
  m_hCursor = loaded;
}

void CxSkinCtrl::EnableWindow(BOOL enable, BOOL redraw) {
  if ((m_bEnabled != FALSE) == (enable != FALSE)) return;
  m_bEnabled = enable ? TRUE : FALSE;
  if (redraw) Redraw(TRUE);
  if (!enable) UpdateCursor(FALSE);
}

void CxSkinCtrl::SetClipAngle(int degrees, BOOL redraw) {
  if (degrees == m_nClipAngle) return;
  m_nClipAngle = degrees;
  // From 180 up there is no clipping path; 0 to 179 builds the wedge; a negative angle is stored
  // and leaves the path as it is. The wedge is taken from the client rectangle and layout size at
  // this moment, so the size has to be set first.
  if (degrees >= 180) {
    m_pClipPath.reset();
  } else if (degrees >= 0) {
    const RECT client = GetClientRect();
    const std::vector<POINT> wedge = skin_geometry::ClipWedge(degrees, client, m_layout.width, m_layout.height);
    if (!m_pClipPath) m_pClipPath = std::make_unique<GraphicsPath>();
    else m_pClipPath->Reset();
    std::vector<Point> points;
    for (const POINT& p : wedge) points.emplace_back(p.x, p.y);
    m_pClipPath->AddPolygon(points.data(), static_cast<INT>(points.size()));
  }
  if (redraw) Redraw(FALSE);
}

RECT CxSkinCtrl::GetPaintRect() {
  // UpdateTransform() has set the element's rectangle to the transformed bounds, while drawing
  // starts from the untransformed box and the graphics matrix does the rest.
  if (HasTransform())
    return m_layout.Box();
  return GetRect();
}

void CxSkinCtrl::OnLButtonDown(UINT flags, CPoint point) {
  SetFocus();
  SetCapture();
  CLayerWnd::OnLButtonDown(flags, point);
}

void CxSkinCtrl::OnRButtonDown(UINT flags, CPoint point) {
  SetFocus();
  CLayerWnd::OnRButtonDown(flags, point);
}

BOOL CxSkinCtrl::HitTest(CPoint point, BOOL pressTest) {
  return CLayerWnd::HitTest(point, pressTest) && !m_bFrozen;
}

void CxSkinCtrl::CopyTo(CxSkinCtrl* target) {
  if (!target) return;
  target->CLayerWnd::Create(GetRect(), GetParent(), 1);
  target->SetText(m_strText);
  target->SetTextColor(m_crText);
  target->SetFontSize(static_cast<unsigned int>(m_dFontSize));
  target->SetFontName(m_strFontName);
  target->SetFontStyle(m_nFontStyle);
  target->SetTextHAlign(m_nTextHAlign);
  target->SetTextVAlign(m_nTextVAlign);
  target->SetWidth(m_layout.width);
  target->SetHeight(m_layout.height);
}

void CxSkinCtrl::UpdateCursor(BOOL inside) {
  if (m_hCursor == Arrow()) return;
  ::SetCursor(inside ? m_hCursor : Arrow());
  m_bCursorShown = inside;
}

BOOL CxSkinCtrl::HasTransform() const {
  if (m_pAnimation && m_pTransform) return TRUE;
  return m_dAngle > 0 || std::fabs(m_dScaleX - 1) > 0.001 || std::fabs(m_dScaleY - 1) > 0.001 ||
         std::fabs(m_dShearX) > 0.001 || std::fabs(m_dShearY) > 0.001;
}

// Centred on the layout rectangle, so that a pivot other than the centre does not move the control a
// little further at every update.
void CxSkinCtrl::UpdateTransform(BOOL redraw) {
  const int w = m_layout.width;
  const int h = m_layout.height;
  const RECT centred{m_layout.left, m_layout.top, m_layout.left + w, m_layout.top + h};
  const float px = static_cast<float>(centred.left + w * m_dOriginX);
  const float py = static_cast<float>(centred.top + h * m_dOriginY);
  RECT result = centred;
  if (HasTransform()) {
    if (!m_pMatrix) m_pMatrix = std::make_unique<Matrix>();
    // The matrix object is reused, so old values must go or each update would add to the last.
    // GDI+ prepends by default: points are sheared first, then scaled, then rotated.
    m_pMatrix->Reset();
    if (m_dAngle > 0) m_pMatrix->Rotate(static_cast<REAL>(m_dAngle));
    if (std::fabs(m_dScaleX - 1) > 0.001 || std::fabs(m_dScaleY - 1) > 0.001)
      m_pMatrix->Scale(static_cast<REAL>(m_dScaleX), static_cast<REAL>(m_dScaleY));
    if (std::fabs(m_dShearX) > 0.001 || std::fabs(m_dShearY) > 0.001)
      m_pMatrix->Shear(static_cast<REAL>(m_dShearX), static_cast<REAL>(m_dShearY));
    result = skin_geometry::TransformedBounds(centred, px, py, *m_pMatrix);
  }
  SetRect(result, FALSE);
  if (redraw) Redraw(FALSE);
}

void CxSkinCtrl::ApplyTransform(Graphics* graphics) {
  graphics->SetInterpolationMode(InterpolationModeHighQualityBicubic);
  graphics->SetSmoothingMode(SmoothingModeAntiAlias);
  if (!m_strText.empty()) graphics->SetTextRenderingHint(TextRenderingHintAntiAlias);
  if (!HasTransform()) return;
  if (m_pAnimation && m_pTransform) {
    graphics->SetTransform(m_pTransform);
    return;
  }
  const double w = m_layout.width;
  const double h = m_layout.height;
  // Each call is prepended, so a point is moved by minus the pivot, put through the matrix and
  // moved back. The pivot is in the control's own coordinates, without left and top: (50, 20) for
  // a 100 by 40 layout with origins of 0.5.
  graphics->TranslateTransform(static_cast<REAL>(w * m_dOriginX), static_cast<REAL>(h * m_dOriginY));
  if (m_pMatrix) graphics->MultiplyTransform(m_pMatrix.get());
  graphics->TranslateTransform(static_cast<REAL>(-w * m_dOriginX), static_cast<REAL>(-h * m_dOriginY));
}

SIZE CxSkinCtrl::MeasureText() {
  if (m_strText.empty()) return SIZE{0, 0};
  HDC dc = GetHostDC();
  if (!dc) return SIZE{0, 0};
  SIZE size{0, 0};
  {
    // The block ends the graphics object before ReleaseHostDC() gives up the DC it works on.
    const std::unique_ptr<Font> font =
        MakeFontOrSansSerif(m_strFontName.c_str(), static_cast<REAL>(m_dFontSize), m_nFontStyle);
    Graphics graphics(dc);
    RectF bounds;
    graphics.MeasureString(m_strText.c_str(), static_cast<INT>(m_strText.size()), font.get(), PointF(0, 0), &bounds);
    // The casts drop fractions: a measured 41.6 by 15.9 becomes 46 by 15.
    size.cx = static_cast<LONG>(bounds.Width + 5);
    size.cy = static_cast<LONG>(bounds.Height);
  }
  ReleaseHostDC(dc);
  return size;
}

void CxSkinCtrl::FitToText() {
  const SIZE size = MeasureText();
  const RECT rect = GetRect();
  m_layout.width = size.cx;
  m_layout.height = size.cy;
  SetRect(RECT{rect.left, rect.top, rect.left + size.cx, rect.top + size.cy}, FALSE);
}

CLayerDialog* CxSkinCtrl::GetHostDialogRoot() { return dynamic_cast<CLayerDialog*>(GetHostLayer()); }

// ---- CSkinPaintFrame ----
CSkinPaintFrame::CSkinPaintFrame(CxSkinCtrl* control, HDC dc) : m_rcClient(control->GetClientRect()) {
  // Runs before the graphics object exists, so OnPreDraw works on the bare DC without the world
  // transform.
  control->OnPreDraw(dc, m_rcClient);
  m_pGraphics = std::make_unique<Gdiplus::Graphics>(dc);
  control->ApplyTransform(m_pGraphics.get());
}

CSkinPaintFrame::~CSkinPaintFrame() { m_pGraphics->ResetTransform(); }

// ---- Geometry ----
namespace skin_geometry {

RECT TransformedBounds(const RECT& rect, float pivotX, float pivotY, const Matrix& matrix) {
  // Both casts truncate towards zero, so the shift out and the shift back cancel exactly: a pivot
  // of 12.5 gives -12 here and 12 below.
  const int dx = static_cast<int>(-pivotX);
  const int dy = static_cast<int>(-pivotY);
  const RECT moved{rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
  Point corners[4] = {{moved.left, moved.top}, {moved.right, moved.top}, {moved.right, moved.bottom},
                      {moved.left, moved.bottom}};
  matrix.TransformPoints(corners, 4);
  // Starts from a single point, so a corner cannot lie beyond two opposite edges and else-if is
  // enough. Turned by 90 degrees, (10, 20)-(110, 60) about (60, 40) becomes (40, -10)-(80, 90).
  RECT box{(moved.left + moved.right) / 2, (moved.top + moved.bottom) / 2, (moved.left + moved.right) / 2,
           (moved.top + moved.bottom) / 2};
  for (const Point& p : corners) {
    if (p.X < box.left) box.left = p.X;
    else if (p.X > box.right) box.right = p.X;
    if (p.Y < box.top) box.top = p.Y;
    else if (p.Y > box.bottom) box.bottom = p.Y;
  }
  const int bx = static_cast<int>(pivotX);
  const int by = static_cast<int>(pivotY);
  return RECT{box.left + bx, box.top + by, box.right + bx, box.bottom + by};
}

std::vector<POINT> ClipWedge(int angle, const RECT& client, int layoutWidth, int layoutHeight) {
  // Lies just below pi, which keeps the tangent at angle 0 large and positive; a value rounded up,
  // such as 3.1416, would turn it negative and select the other branch.
  const double kPi = 3.14159;
  const double W = client.right - client.left;
  const double H = client.bottom - client.top;
  const double d = std::tan((180 - angle) * 0.5 / 180 * kPi);
  if (d * W > H) {
    const double e = std::tan(angle * 0.5 / 180 * kPi);
    const int c = (client.left + client.right) / 2;
    // A triangle with its apex at the bottom middle: for 90 degrees over a 100 by 40 client at the
    // origin, with an equal layout, the points are (10, 0), (50, 40) and (89, 0), the last cut
    // down from just under 90.
    return {{static_cast<LONG>(c - e * H), 0}, {layoutWidth / 2, layoutHeight},
            {static_cast<LONG>(c + e * H), 0}};
  }
  const LONG y = static_cast<LONG>(H - d * W);
  return {{0, 0}, {0, y}, {layoutWidth / 2, layoutHeight}, {static_cast<LONG>(W), y}, {static_cast<LONG>(W), 0}};
}

}  // namespace skin_geometry
