/*
 * Joins one real window to an element tree. Mouse messages go to the element holding the capture,
 * else to m_root, and key presses to the focused element; most handlers then end in Default().
 * CSkinDialogRoot is the way back, handing the tree's focus, capture and painting requests to the
 * dialog, which keeps focus and capture as plain pointers. They must be cleared no later than
 * their elements are deleted. OnInitDialog has to attach the root before elements can find their
 * host window, and OnDestroy takes the tree down again.
 */
#include "panel/ui/window/skin_dialog.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "panel/ui/handler_interface.h"
#include "panel/ui/window/skin_tooltip.h"
#include "platform/gui/gdiplus/gdiplus.h"

using namespace Gdiplus;

namespace {

inline constexpr UINT kFirstElementMessage = 2025;
inline constexpr UINT kLastElementMessage = 3023;

// The run-time class test by name, for control classes this library may not link.
bool IsKindOfName(CObject* object, const char* className) {
  if (!object) return false;
  for (CRuntimeClass* c = object->GetRuntimeClass(); c; c = c->m_pBaseClass())
    if (std::strcmp(c->m_lpszClassName, className) == 0) return true;
  return false;
}

bool IsTextBoxMessage(UINT message) {
  return (message >= WM_KEYFIRST && message <= 0x109) || message == WM_IME_STARTCOMPOSITION ||
         message == WM_IME_ENDCOMPOSITION || message == WM_IME_COMPOSITION || message == WM_IME_SETCONTEXT;
}

bool Contains(const RECT& r, CPoint p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Compares addresses and never follows the wanted one, so a stale or foreign value is simply not
// found. The starting element itself is not matched.
bool InTree(CLayerWnd* element, const void* wanted) {
  for (int i = 0; i < element->GetChildCount(); ++i) {
    CLayerWnd* child = element->GetChild(i);
    if (child == wanted || InTree(child, wanted)) return true;
  }
  return false;
}

}  // namespace

// ---- CSkinDialogRoot ----
CxSkinObject* CSkinDialogRoot::GetHostSkinObject() { return m_pDialog; }
void CSkinDialogRoot::SetFocusElement(CLayerWnd* element) { m_pDialog->SetFocusCtrl(element); }
CLayerWnd* CSkinDialogRoot::GetFocusElement() { return m_pDialog->GetFocusCtrl(); }
void CSkinDialogRoot::SetCaptureElement(CLayerWnd* element) { m_pDialog->SetCaptureCtrl(element); }
CLayerWnd* CSkinDialogRoot::GetCaptureElement() { return m_pDialog->GetCaptureCtrl(); }
BOOL CSkinDialogRoot::PreTranslateMessage(MSG* message) { return m_pDialog->PreTranslateMessage(message); }
void CSkinDialogRoot::Paint(HDC dc, const RECT* clipRect) { m_pDialog->PaintRoot(dc, clipRect); }
void CSkinDialogRoot::ScaleBackground(int width, int height, GraphicsPath* clip, int borderWidth, DWORD borderColour) {
  m_pDialog->ScaleRootBackground(width, height, clip, borderWidth, borderColour);
}

// ---- CxSkinDialog ----
IMPLEMENT_DYNAMIC(CxSkinDialog, CDialog)

BEGIN_MESSAGE_MAP(CxSkinDialog, CDialog)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_RBUTTONDOWN()
  ON_WM_RBUTTONUP()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_MOUSEWHEEL()
  ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeaveMessage)
  ON_WM_KEYDOWN()
  ON_WM_SIZE()
  ON_WM_SHOWWINDOW()
  ON_WM_ACTIVATE()
  ON_WM_GETDLGCODE()
  ON_WM_ERASEBKGND()
  ON_WM_DESTROY()
  ON_COMMAND(ID_HELP_FINDER, OnHelpCommand)
  ON_COMMAND(ID_HELP, OnHelpCommand)
  ON_COMMAND(ID_CONTEXT_HELP, OnHelpCommand)
  ON_COMMAND(ID_DEFAULT_HELP, OnHelpCommand)
END_MESSAGE_MAP()

CxSkinDialog::CxSkinDialog() : m_root(this) { SetOwnerElement(&m_root); }

CxSkinDialog::CxSkinDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent), m_root(this) {
  SetOwnerElement(&m_root);
}

// A window still there goes first, while this object still routes its messages.
CxSkinDialog::~CxSkinDialog() {
  if (m_hWnd) DestroyWindow();
  // With both pointers null, the DestroyChildren call below sends no kill-focus. The children have
  // to go in this body, while the dialog that the root's hooks call still exists.
  m_pFocus = nullptr;
  m_pCapture = nullptr;
  m_root.DestroyChildren();
  delete m_pToolTip;
  m_pToolTip = nullptr;
}

BOOL CxSkinDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  m_root.Attach(this);
  if (!m_pToolTip) {
    m_pToolTip = new CxSkinToolTip;
    // A tooltip that cannot be created does not stop the dialog: the pointer goes back to null,
    // and its users test for that.
    if (!m_pToolTip->Create(this)) {
      delete m_pToolTip;
      m_pToolTip = nullptr;
    }
  }
  return TRUE;
}

void CxSkinDialog::EnableToolTips(BOOL enable) {
  m_bToolTipsEnabled = enable;
  if (!enable && m_pToolTip) m_pToolTip->Hide();
}

void CxSkinDialog::SetTransparency(int percent, BOOL redraw) {
  m_root.SetTransparency(percent);
  if (redraw) m_root.Invalidate(TRUE);
}

void CxSkinDialog::SetFocusCtrl(CLayerWnd* element) {
  if (element == m_pFocus) return;
  CLayerWnd* old = m_pFocus;
  // The new focus is stored before the old element is told, so its OnKillFocus already sees the
  // new holder and may change the focus again without being called twice. Setting the same element
  // again notifies nobody.
  m_pFocus = element;
  if (old) old->OnKillFocus();
}

BOOL CxSkinDialog::IsLiveElement(const void* element) { return element && InTree(&m_root, element); }

BOOL CxSkinDialog::PreTranslateMessage(MSG* message) {
  const UINT id = message->message;
  // While Animate runs, mouse messages are swallowed here, so no click reaches an element in
  // mid-animation.
  if (m_root.IsAnimating() && id >= WM_MOUSEMOVE && id <= 0x20E) return TRUE;
  if (!m_pCapture && m_bToolTipsEnabled && m_pToolTip) m_pToolTip->RelayEvent(message);
  // The focused text box is asked before the Enter test below, so it can still use that key by
  // returning TRUE.
  if (m_pFocus && IsKindOfName(m_pFocus, "CxSkinTextBox") && IsTextBoxMessage(id) &&
      m_pFocus->PreTranslateMessage(message))
    return TRUE;
  if (id == WM_INPUTLANGCHANGEREQUEST) {
    ::ActivateKeyboardLayout(reinterpret_cast<HKL>(message->lParam), static_cast<UINT>(message->wParam));
    return TRUE;
  }
  // Passed on, Enter would make the dialog manager press the default button, which usually closes
  // the dialog.
  if (id == WM_KEYDOWN && message->wParam == VK_RETURN) return TRUE;
  return CDialog::PreTranslateMessage(message);
}

// An element message reaches only a live element of this tree: the value may come from another
// process, another window or an element destroyed since it was posted.
LRESULT CxSkinDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= kFirstElementMessage && message <= kLastElementMessage && wParam) {
    const void* element = reinterpret_cast<const void*>(wParam);
    // The cast from void pointer requires senders to post the address as a CLayerWnd pointer,
    // which is also what IsLiveElement compares.
    if (IsLiveElement(element)) static_cast<CLayerWnd*>(const_cast<void*>(element))->OnHostMessage(message, lParam);
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CxSkinDialog::PostNcDestroy() {
  if (m_bOwnsTree) DestroyTree();
  CDialog::PostNcDestroy();
}

void CxSkinDialog::ResetTracking() {
  // Each pointer is cleared before its element is called, so a handler that looks at the capture
  // or focus no longer finds itself there.
  if (CLayerWnd* capture = m_pCapture) {
    m_pCapture = nullptr;
    capture->OnMouseLeave();
  }
  if (CLayerWnd* focus = m_pFocus) {
    m_pFocus = nullptr;
    focus->OnKillFocus();
  }
  m_root.SetHoveredElement(nullptr);
  m_root.ClearHover(FALSE);
}

// May run twice, from OnDestroy and again from PostNcDestroy: the second time the child list is
// empty and the tooltip null.
void CxSkinDialog::DestroyTree() {
  m_root.DestroyChildren();
  if (m_pToolTip) {
    m_pToolTip->DestroyWindow();
    delete m_pToolTip;
    m_pToolTip = nullptr;
  }
}

// r is the width of each arc's box, so the corner radius is half of it: 25 gives 12.5. The arcs
// run clockwise from the top right, and GDI+ joins each to the next with a straight line, which
// forms the sides. Swapped corners are put in order first. The caller owns the path.
Gdiplus::GraphicsPath* MakeRoundedRectPath(int left, int top, int right, int bottom, int r) {
  const int x0 = std::min(left, right), x1 = std::max(left, right);
  const int y0 = std::min(top, bottom), y1 = std::max(top, bottom);
  auto* path = new GraphicsPath();
  path->AddArc(x1 - r, y0, r, r, 270, 90);
  path->AddArc(x1 - r, y1 - r, r, r, 0, 90);
  path->AddArc(x0, y1 - r, r, r, 90, 90);
  path->AddArc(x0, y0, r, r, 180, 90);
  path->AddLine(x0 + r, y0, x1 - r / 2, y0);
  return path;
}

BOOL CxSkinDialog::ApplyShape() {
  std::unique_ptr<GraphicsPath> path;
  if (m_bRoundedCorners && m_nWindowWidth > 0 && m_nWindowHeight > 0)
    path.reset(MakeRoundedRectPath(0, 0, m_nWindowWidth - 1, m_nWindowHeight - 1, 25));
  // The path lives only until this function returns. Its far corner is one less than the size,
  // (299,199) for a 300 by 200 window, which keeps the edge inside. Without rounded corners or a
  // known size the clip is null.
  m_root.ScaleBackground(m_nWindowWidth, m_nWindowHeight, path.get(), 2, 0xE0DDDDDD);
  return TRUE;
}

// ---- Mouse ----
void CxSkinDialog::OnLButtonDown(UINT flags, CPoint point) {
  m_bLeftDown = TRUE;
  // A press on an element goes into the tree; anywhere else it may drag the window. The window
  // capture makes sure the button-up arrives even outside the window.
  if (m_root.HitTestPress(point)) {
    m_root.OnLButtonDown(flags, point);
    ::SetCapture(m_hWnd);
  } else if (m_bDragEnabled) {
    POINT cursor{0, 0};
    ::GetCursorPos(&cursor);
    // Windows moves the window as if its caption had been pressed. The message expects screen
    // coordinates, hence the cursor position instead of point.
    SendMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
  } else {
    return;
  }
  Default();
}

void CxSkinDialog::OnLButtonUp(UINT flags, CPoint point) {
  if (CLayerWnd* capture = m_pCapture) {
    RECT host{0, 0, 0, 0};
    capture->GetHostRect(&host);
    capture->OnLButtonUp(flags, CPoint(point.x - host.left, point.y - host.top));
    // The handler may have deleted the element. ReleaseRootReferences then cleared m_pCapture, so
    // the element is touched again only if it still holds the capture. The rectangle was read
    // beforehand for the same reason.
    if (m_pCapture == capture && !Contains(host, point)) capture->OnMouseLeave();
  } else {
    m_root.OnLButtonUp(flags, point);
  }
  m_pCapture = nullptr;
  ::ReleaseCapture();
  m_bLeftDown = FALSE;
  Default();
}

void CxSkinDialog::OnMouseMove(UINT flags, CPoint point) {
  if (std::abs(point.x) > 10000 || std::abs(point.y) > 10000) {
    if (m_pCapture) m_pCapture->OnMouseLeave();
  } else if (CLayerWnd* capture = m_pCapture) {
    RECT host{0, 0, 0, 0};
    capture->GetHostRect(&host);
    // The capturing element gets moves from anywhere, so its coordinates can be negative: x 80
    // with the element at 100 gives -20.
    capture->OnMouseMove(flags, CPoint(point.x - host.left, point.y - host.top));
  } else {
    m_root.OnMouseMove(flags, point);
  }
  Default();
}

void CxSkinDialog::OnRButtonDown(UINT flags, CPoint point) {
  m_root.OnRButtonDown(flags, point);
  Default();
}

void CxSkinDialog::OnRButtonUp(UINT flags, CPoint point) {
  m_root.OnRButtonUp(flags, point);
  // A right click during a left-button drag must not end that drag's capture.
  if (!m_bLeftDown) m_pCapture = nullptr;
  Default();
}

void CxSkinDialog::OnLButtonDblClk(UINT flags, CPoint point) {
  m_root.OnLButtonDblClk(flags, point);
  Default();
}

BOOL CxSkinDialog::OnMouseWheel(UINT flags, short delta, CPoint point) {
  m_root.OnMouseWheel(flags, delta, point);
  Default();
  return TRUE;
}

LRESULT CxSkinDialog::OnMouseLeaveMessage(WPARAM, LPARAM) {
  m_root.SetHover(FALSE);
  return TRUE;
}

void CxSkinDialog::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  if (m_pFocus) m_pFocus->OnKeyDown(key, repeat, flags);
  Default();
}

// ---- Window ----
void CxSkinDialog::OnSize(UINT type, int cx, int cy) {
  // Minimizing reports a size of zero; the root then keeps its last rectangle.
  if (cx > 0 && cy > 0) m_root.SetRect(RECT{0, 0, cx, cy}, FALSE);
  Default();
}

void CxSkinDialog::OnShowWindow(BOOL show, UINT status) {
  Default();
  if (!show) return;
  HWND foreground = ::GetForegroundWindow();
  if (foreground != m_hWnd && !::IsChild(m_hWnd, foreground)) ::SetForegroundWindow(m_hWnd);
  CDialog::SetFocus();
}

void CxSkinDialog::OnActivate(UINT state, CWnd* other, BOOL minimized) {
  if (state == WA_INACTIVE) {
    if (m_bAutoHide && IsWindowVisible()) ShowWindow(SW_HIDE);
    // An inactive window may miss the button-up or the leave, so capture, focus and hover are
    // dropped now.
    ResetTracking();
  }
  Default();
}

UINT CxSkinDialog::OnGetDlgCode() { return DLGC_WANTALLKEYS; }

// Reports the background as erased, so Windows does not fill it before the tree's own picture
// appears.
BOOL CxSkinDialog::OnEraseBkgnd(CDC*) { return TRUE; }

void CxSkinDialog::OnDestroy() {
  // Cleared without notice, so no element gets a leave or kill-focus call while the window is
  // going away.
  m_pCapture = nullptr;
  m_pFocus = nullptr;
  if (IHandler* handler = DetachHandler()) handler->Release();
  DestroyTree();
  SetOwnerElement(nullptr);
  Default();
}
