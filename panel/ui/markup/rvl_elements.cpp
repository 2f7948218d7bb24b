/*
 * Applies markup attributes to controls and keeps the tree of elements while a file is built.
 * CRvlObject::SetAttribute is one chain over the names that controls share. The canvas runs that
 * chain and then its own names, while the window handles its names alone. SetParent links an
 * element and its control to the parent, and Release takes the element and its children down again
 * without deleting a control.
 */
#include "panel/ui/markup/rvl_elements.h"

#include <algorithm>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/handler_interface.h"
#include "panel/ui/panel_services.h"
#include "panel/ui/window/skin_dialog.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/ui_helpers.h"
#include "platform/gui/window.h"

namespace {

double Clamp(double value, double low, double high) { return value < low ? low : value > high ? high : value; }

struct CursorName {
  std::u16string_view name;
  UINT id;
};

// The ids are the Win32 IDC_ cursor numbers. Names are compared exactly, so "hand" is not found
// and CursorIdOf falls back to the arrow.
constexpr CursorName kCursors[] = {
    {u"Arrow", 32512},    {u"Hand", 32649},     {u"Ibeam", 32513},   {u"Cross", 32515},
    {u"No", 32648},       {u"SizeAll", 32646},  {u"SizeNESW", 32643}, {u"SizeNS", 32645},
    {u"SizeNWSE", 32642}, {u"SizeWE", 32644},   {u"UpArrow", 32516}, {u"WaitCursor", 32514},
};

// Changes one bit and keeps the others: flags 5 with bit 2 on gives 7, and flags 7 with bit 2 off
// gives 5.
int SetBit(int flags, int bit, bool on) { return on ? (flags | bit) : (flags & ~bit); }

}  // namespace

int StretchModeOf(const std::u16string& value, int current) {
  if (value == u"None") return kStretchNone;
  if (value == u"Uniform") return kStretchUniform;
  if (value == u"UniformToFill") return kStretchUniformToFill;
  return current;
}

// ---- CRvlObject ----
CRvlObject::~CRvlObject() = default;

CxSkinCtrl* CRvlObject::SkinCtrl() { return dynamic_cast<CxSkinCtrl*>(m_pControl); }

UINT CRvlObject::CursorIdOf(const std::u16string& name, BOOL* system) {
  if (system) *system = TRUE;
  if (name == u"None") {
    if (system) *system = FALSE;
    return 301;
  }
  for (const CursorName& cursor : kCursors)
    if (cursor.name == name) return cursor.id;
  return 32512;
}

// TRUE means the name is known, even if the value was refused and nothing was set, as with a Width
// of "-5". FALSE means an unknown name, an empty value or no CxSkinCtrl, and lets a derived class
// try the name.
BOOL CRvlObject::SetAttribute(const std::u16string& name, const std::u16string& value) {
  if (value.empty() || !m_pControl) return FALSE;
  CxSkinCtrl* ctrl = SkinCtrl();
  if (!ctrl) return FALSE;
  IxSkinCtrl* c = ctrl;
  if (name == u"Name") {
    c->SetName(value);
  } else if (name == u"Left") {
    c->SetLeft(ParseInteger(value));
  } else if (name == u"Top") {
    c->SetTop(ParseInteger(value));
  } else if (name == u"Width") {
    const int width = ParseInteger(value);
    if (width >= 0) {
      c->SetWidth(width);
      // GetSize answers from this copy, so it has to change together with the control's width.
      m_nWidth = width;
    }
  } else if (name == u"Height") {
    const int height = ParseInteger(value);
    if (height >= 0) {
      c->SetHeight(height);
      m_nHeight = height;
    }
  } else if (name == u"Tooltip" || name == u"ToolTip") {
    const std::u16string tip = TranslateText(value);
    c->SetTooltip(tip);
    // The untranslated value is stored as the key only if a translation was found.
    if (tip != value) ctrl->m_languageKeys.tooltip = value;
  } else if (name == u"Tag") {
    c->SetTag(TranslateText(value));
  } else if (name == u"Text") {
    const std::u16string text = TranslateText(value);
    c->SetText(text);
    // Text without a translation is marked as not keyed; otherwise the markup value becomes its
    // language key.
    if (text == value)
      ctrl->m_bKeyedText = FALSE;
    else
      ctrl->m_languageKeys.text = value;
  } else if (name == u"Visibility") {
    // Any value other than the exact "Hidden" shows the control.
    ctrl->SetVisible(value != u"Hidden" ? TRUE : FALSE, TRUE);
  } else if (name == u"Opacity") {
    const double opacity = Clamp(ParseDouble(value), 0, 1);
    // Transparency is the reverse of opacity on a scale of 0 to 100: opacity 0.75 gives 25, 1
    // gives 0 and 0 gives 100.
    c->SetTransparency(static_cast<int>(100 - opacity * 100));
  } else if (name == u"TransformOrigin") {
    // Both parts are needed: "0.5,2" gives X 0.5 and Y 1, while a single number leaves the origin
    // unchanged.
    const std::vector<std::u16string> pieces = SplitString(value, u",");
    if (pieces.size() == 2) {
      ctrl->m_dOriginX = Clamp(ParseDouble(pieces[0]), 0, 1);
      ctrl->m_dOriginY = Clamp(ParseDouble(pieces[1]), 0, 1);
    }
  } else if (name == u"RotateAngle") {
    c->SetRotateAngle(Clamp(ParseDouble(value), 0, 360), FALSE);
  } else if (name == u"ScaleX" || name == u"ScaleY") {
    double scale = ParseDouble(value);
    // A scale below 0.1 becomes 1.0 and not 0.1, so zero or a negative value means no scaling.
    // Large values stop at the limit: 25 gives 10.
    if (scale < 0.1) scale = 1.0;
    else if (scale > 10) scale = 10;
    if (name == u"ScaleX") c->SetScaleX(scale);
    else c->SetScaleY(scale);
  } else if (name == u"SkewAngleX" || name == u"SkewAngleY") {
    // The shear is stored as a share of 45 degrees: 45 gives 1.0, 9 gives 0.2 and -45 gives -1.0.
    int degrees = ParseInteger(value);
    if (degrees < -45 || degrees > 45) degrees = 45;
    (name == u"SkewAngleX" ? ctrl->m_dShearX : ctrl->m_dShearY) = degrees / 45.0;
  } else if (name == u"Cursor") {
    BOOL system = TRUE;
    const UINT id = CursorIdOf(value, &system);
    c->SetCursor(id, system);
  } else if (name == u"Background") {
    // "Transparent" clears the background flag and is never passed to ParseColor.
    if (value == u"Transparent") ctrl->m_bBackground = FALSE;
    else c->SetBackColor(ParseColor(value));
  } else if (name == u"Foreground") {
    c->SetTextColor(ParseColor(value));
  } else if (name == u"FontFamily") {
    c->SetFontName(value);
  } else if (name == u"FontSize") {
    // The value is limited while it is still a double, because converting a double outside the
    // range of int is undefined behaviour.
    const int size = static_cast<int>(std::clamp(ParseDouble(value), -1e9, 1e9));
    const int clamped = std::clamp(size, 1, 100);
    // Falls back to 96 so that the division below cannot be by zero.
    const int dpi = ScreenDpi > 0 ? ScreenDpi : 96;
    // Size 20 at 120 dpi gives 20 * 96 / 120 = 16; at 96 dpi the size is unchanged. The division
    // drops the fraction.
    c->SetFontSize(static_cast<unsigned int>(clamped * 96 / dpi));
  } else if (name == u"FontWeight") {
    // Weight, italic and underline share one set of bits, 1, 2 and 4. Each branch reads the
    // present style and changes its own bit, so the order of the three attributes does not matter:
    // bold and underlined gives 5.
    c->SetFontStyle(SetBit(ctrl->GetFontStyle(), 1, value == u"Bold"));
  } else if (name == u"FontItalic") {
    c->SetFontStyle(SetBit(ctrl->GetFontStyle(), 2, value == u"True"));
  } else if (name == u"FontUnderline") {
    c->SetFontStyle(SetBit(ctrl->GetFontStyle(), 4, value == u"True"));
  } else if (name == u"Text.HorizontalAlignment") {
    // A value other than "Left" or "Right" keeps the present alignment and still counts as taken.
    if (value == u"Left") c->SetTextHAlign(0);
    else if (value == u"Right") c->SetTextHAlign(2);
  } else if (name == u"Text.VerticalAlignment") {
    if (value == u"Top") c->SetTextVAlign(0);
    else if (value == u"Bottom") c->SetTextVAlign(2);
  } else if (name == u"Freeze") {
    // Only "True" acts; "False" does not undo an earlier freeze.
    if (value == u"True") c->SetFreeze(1);
  } else {
    return FALSE;
  }
  return TRUE;
}

void CRvlObject::CreateControl() {
  if (m_pControl) m_pControl->Create();
}

// A dialog lays out its window only when a handler took it; any other root tells its handler that the
// whole file is built.
void CRvlObject::OnMarkupLoaded() {
  if (!m_pControl) return;
  auto* object = dynamic_cast<CxSkinObject*>(m_pControl);
  IHandler* handler = object ? object->GetHandler() : nullptr;
  if (!handler) return;
  if (GetType() == u"Dialog") m_pControl->Create();
  else handler->OnInitialize();
}

std::u16string CRvlObject::GetType() { return m_pControl ? m_pControl->GetType() : std::u16string(); }

void CRvlObject::SetControlId(int id) {
  if (m_pControl) m_pControl->SetId(id);
}

void CRvlObject::SetParent(IRvlObject* parent) {
  // Without a control the element is not linked at all, neither to the parent nor into its
  // children. An element that has none must call JoinParent itself.
  if (!m_pControl) return;
  JoinParent(parent);
  if (parent) m_pControl->SetParentObject(parent->GetControl());
}

void CRvlObject::JoinParent(IRvlObject* parent) {
  m_pParent = parent;
  // Only a CRvlObject parent keeps a child list; for another parent just m_pParent is set, and
  // that parent does not release this element through m_children.
  if (auto* element = dynamic_cast<CRvlObject*>(parent)) element->m_children.push_back(this);
}

void CRvlObject::RemoveChild(IRvlObject* child) {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it != m_children.end()) m_children.erase(it);
}

void CRvlObject::Release() {
  // The element leaves its parent's list before anything else, so that the parent's loop finds it
  // gone and does not release it twice. The children go next, the last one first, and the element
  // deletes itself at the end; nothing may touch it after this call.
  if (auto* parent = dynamic_cast<CRvlObject*>(m_pParent)) parent->RemoveChild(this);
  while (!m_children.empty()) {
    IRvlObject* child = m_children.back();
    const size_t before = m_children.size();
    child->Release();
    // A child of another class that does not leave the list on its own.
    if (m_children.size() == before) m_children.pop_back();
  }
  delete this;
}

// ---- CRvlWindow ----
CRvlWindow* CRvlWindow::CreateInstance(IxSkinObject* host) {
  auto* dialog = dynamic_cast<CxSkinDialog*>(host);
  return dialog ? new CRvlWindow(dialog) : nullptr;
}

CRvlWindow::CRvlWindow(CxSkinDialog* dialog) : CRvlObject(dialog), m_pDialog(dialog) {}

BOOL CRvlWindow::SetAttribute(const std::u16string& name, const std::u16string& value) {
  // An empty value counts as taken and changes nothing, whereas CRvlObject answers FALSE to it.
  if (!m_pDialog || value.empty()) return TRUE;
  CxSkinDialog* dialog = m_pDialog;
  if (name == u"Name") {
    // The link is made both ways: the dialog gets the handler and the handler gets the root panel.
    // OnMarkupLoaded later asks for this handler, and without one it does not create the dialog. A
    // name with no handler is still set as the dialog's name.
    if (IHandler* handler = CreateHandler(value)) {
      dialog->SetHandler(handler);
      handler->SetWindow(&dialog->GetRoot());
    }
    dialog->SetName(value);
  } else if (name == u"Title") {
    dialog->SetWindowText(TranslateText(value));
  } else if (name == u"Background.Image") {
    dialog->GetRoot().SetBackgroundImage(ResolveSkinPath(value));
  } else if (name == u"Stretch") {
    dialog->GetRoot().SetStretchMode(StretchModeOf(value, dialog->GetRoot().GetStretchMode()));
  } else if (name == u"AllowsTransparency") {
  } else if (name == u"Opacity") {
    const double opacity = Clamp(ParseDouble(value), 0, 1);
    dialog->SetTransparency(static_cast<int>(100 - opacity * 100), FALSE);
  } else if (name == u"Topmost") {
    // The z-order can be changed only on an existing window; without a handle the attribute is
    // taken and does nothing.
    if (dialog->m_hWnd)
      ::SetWindowPos(dialog->m_hWnd, value == u"True" ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  } else if (name == u"AutoHidden") {
    dialog->SetAutoHide(value == u"True" ? TRUE : FALSE);
  } else if (name == u"Width") {
    // Both sizes go to the dialog in one call, so each attribute passes on the last known value of
    // the other. Width "800" followed by Height "600" calls SetWindowSize(800, 0) and then
    // SetWindowSize(800, 600).
    m_nWidth = ParseInteger(value);
    dialog->SetWindowSize(m_nWidth, m_nHeight);
  } else if (name == u"Height") {
    m_nHeight = ParseInteger(value);
    dialog->SetWindowSize(m_nWidth, m_nHeight);
  } else if (name == u"CornerRadius") {
    dialog->SetCornerRadius(ParseInteger(value));
  } else {
    return FALSE;
  }
  return TRUE;
}

// ---- CRvlCanvas ----
CRvlCanvas::CRvlCanvas() : CRvlObject(static_cast<CxSkinCtrl*>(new CxSkinPanel)) {}

// Wraps the control of the parent element and makes no new panel.
CRvlCanvas* CRvlCanvas::CreateInstance(IRvlObject* parent) {
  return parent ? new CRvlCanvas(parent->GetControl()) : nullptr;
}

BOOL CRvlCanvas::SetAttribute(const std::u16string& name, const std::u16string& value) {
  // Here TRUE from the base does not end the work, because some names have two parts: "Name" names
  // the control in the base and then attaches a handler in ApplyCanvasAttribute.
  BOOL taken = CRvlObject::SetAttribute(name, value);
  if (!m_pControl || value.empty()) return taken;
  try {
    // The result is only ever raised to TRUE, so a name the base took stays taken when the canvas
    // part does not know it.
    if (ApplyCanvasAttribute(name, value)) taken = TRUE;
  } catch (const CxSkinControlsException&) {
    taken = TRUE;
  }
  return taken;
}

// TRUE when the canvas part took the attribute.
BOOL CRvlCanvas::ApplyCanvasAttribute(const std::u16string& name, const std::u16string& value) {
  auto* panel = dynamic_cast<CxSkinPanel*>(m_pControl);
  if (!panel) return FALSE;
  if (name == u"Name") {
    if (IHandler* handler = CreateHandler(value)) {
      panel->SetHandler(handler);
      handler->SetWindow(panel);
    }
    return TRUE;
  }
  if (name == u"Background.Image") {
    Gdiplus::Bitmap* image = LoadBitmapFromFile(ResolveSkinPath(value).c_str());
    // A null bitmap leaves the present background in place.
    if (!image) return FALSE;
    panel->SetBackgroundImage(image);
    return TRUE;
  }
  if (name == u"Stretch") {
    panel->SetStretchMode(StretchModeOf(value, panel->GetStretchMode()));
  } else if (name == u"Scroll.cx" || name == u"Scroll.cy") {
    // The second argument is true for the "cy" name, so one branch serves both axes.
    panel->SetScrollRange(ParseInteger(value), name == u"Scroll.cy");
  } else if (name == u"Page.cx" || name == u"Page.cy") {
    panel->SetPageSize(ParseInteger(value), name == u"Page.cy");
  } else if (name == u"Animate.Style") {
    panel->SetAnimateStyle(value == u"D3D" ? 2 : value == u"2D" ? 1 : 0);
  } else if (name == u"Visibility") {
    panel->SetVisible(value != u"Hidden" ? TRUE : FALSE, TRUE);
  } else {
    return FALSE;
  }
  return TRUE;
}

// ---- Factory makers ----
IRvlObject* MakeCanvasElement() { return new CRvlCanvas(); }

IRvlObject* MakeWindowRoot(IxSkinObject* host) { return CRvlWindow::CreateInstance(host); }

// Only a null host is refused. Over a host that is not a CxSkinPanel the element is still made,
// but ApplyCanvasAttribute then answers FALSE to every name.
IRvlObject* MakeCanvasRoot(IxSkinObject* host) { return host ? new CRvlCanvas(host) : nullptr; }
