/*
 * Draws an element that shows a picture or a filled background, then border lines, then text on
 * top. Creation settles the size first: a layout width or height of zero is taken from the
 * picture, or without one from the measured text, and painting then works from those layout
 * numbers. The measured text size is shared by both steps, as painting also uses it to notice text
 * larger than the element. Text beside a checkbox acts as its label and greys with it.
 */
#include "panel/ui/controls/skin_static.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "panel/ui/controls/skin_button.h"
#include "panel/ui/draw_helpers.h"
#include "panel/ui/layout_record.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/ui_helpers.h"
#include "platform/gui/gdiplus/gdiplus.h"

using namespace Gdiplus;

CxSkinStatic::~CxSkinStatic() {
  delete m_pContent;
  m_pContent = nullptr;
}

// The old picture is deleted before the load, so a failed load leaves a null pointer behind the
// exception and the element has no picture.
void CxSkinStatic::SetSkin(std::u16string path) {
  delete m_pContent;
  m_pContent = LoadBitmapFromFile(path.c_str());
  if (!m_pContent) throw CxSkinControlsException::Formatted(u"SetSkin: failed to load content image (%s)!", path.c_str());
}

// The order is left, top, right, bottom. Text without exactly four parts changes nothing. Painting
// only asks whether a number is nonzero: "0,3,0,1" gives a top and a bottom line, both drawn with
// a pen of width 1.
void CxSkinStatic::SetBorderLines(const std::u16string& text) {
  const std::vector<std::u16string> parts = SplitString(text, u",");
  if (parts.size() != 4) return;
  m_strBorder = text;
  m_nBorderLeft = ParseInteger(parts[0]);
  m_nBorderTop = ParseInteger(parts[1]);
  m_nBorderRight = ParseInteger(parts[2]);
  m_nBorderBottom = ParseInteger(parts[3]);
}

BOOL CxSkinStatic::DrawSavedBackground(HDC dc) {
  HDC saved = GetBackgroundSnapshot();
  if (!saved) return 0;
  const RECT client = GetClientRect();
  return ::BitBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, saved, 0, 0, SRCCOPY);
}

void CxSkinStatic::KeepMeasuredText() {
  const SIZE measured = MeasureText();
  m_szText.cx = std::min(measured.cx, kMaxTextWidth);
  m_szText.cy = std::min(measured.cy, kMaxTextHeight);
}

BOOL CxSkinStatic::Create() {
  const RECT rect = m_layout.Box();
  if (!CxSkinCtrl::Create(rect, m_pParentElement, static_cast<UINT>(m_nCtrlId))) return FALSE;
  // Measured even when the layout gives both sizes, because painting compares the text with the
  // element. The test is for equality, so no-wrap combined with another flag doesn't count.
  if (m_nFormatFlags == kNoWrap && !m_strText.empty()) KeepMeasuredText();
  if (m_layout.width == 0 || m_layout.height == 0) {
    if (m_pContent) {
      // Only the missing side is filled in: a layout of 0 x 20 with a 64 x 48 picture becomes 64 x
      // 20.
      if (m_layout.width == 0) m_layout.width = static_cast<int>(m_pContent->GetWidth());
      if (m_layout.height == 0) m_layout.height = static_cast<int>(m_pContent->GetHeight());
    } else if (!m_strText.empty()) {
      // Both sides zero means the text was not measured above, as with wrapping text.
      if (m_szText.cx == 0 && m_szText.cy == 0) KeepMeasuredText();
      if (m_layout.width == 0) {
        m_layout.width = m_szText.cx;
        m_bSizedToText = TRUE;
      }
      if (m_layout.height == 0) {
        m_layout.height = m_szText.cy;
        m_bSizedToText = TRUE;
      }
    }
    // The element was created with the box as it stood before the missing sides were known, so it
    // has to be given the new one.
    SetRect(m_layout.Box(), FALSE);
  }
  Refresh();
  return TRUE;
}

void CxSkinStatic::Paint(HDC dc, const RECT*) {
  Graphics graphics(dc);
  ApplyTransform(&graphics);
  const int width = m_layout.width;
  const int height = m_layout.height;
  const RECT r{0, 0, width, height};
  // Looked up on each paint, so no pointer to the checkbox is kept that could outlive it.
  CxSkinCheckbox* labelled = m_strText.empty() ? nullptr : LabelledControl();
  const BOOL enabled = IsEnabled(TRUE) && (!labelled || labelled->IsEnabled(TRUE));
  if (m_pContent) {
    if (m_pClipPath) graphics.SetClip(m_pClipPath.get());
    layout_record::NoteImage(m_pContent, r, layout_record::Kind::Picture);
    DrawImageStretched(&graphics, m_pContent, r, m_nStretchMode, m_nTransparency, !enabled);
    // Lifted again so that the borders and the text are not cut to the picture's shape.
    if (m_pClipPath) graphics.ResetClip();
  } else if (m_bBackground) {
    SolidBrush back{Color(m_crBack)};
    graphics.FillRectangle(&back, 0, 0, width, height);
  }
  if (m_nBorderLeft || m_nBorderTop || m_nBorderRight || m_nBorderBottom) {
    Pen pen(Color(m_crBorder), 1.0f);
    if (m_nBorderLeft) graphics.DrawLine(&pen, 0, height, 0, -1);
    if (m_nBorderTop) graphics.DrawLine(&pen, 0, -1, width, -1);
    if (m_nBorderRight) graphics.DrawLine(&pen, width, -1, width, height);
    if (m_nBorderBottom) graphics.DrawLine(&pen, width, height, 0, height);
  }
  if (!m_strText.empty()) {
    const std::unique_ptr<Font> font =
        MakeFontOrSansSerif(m_strFontName.c_str(), static_cast<REAL>(m_dFontSize), m_nFontStyle);
    SolidBrush brush{Color(enabled ? m_crText : m_crDisabledText)};
    StringFormat format(static_cast<INT>(m_nFormatFlags));
    format.SetAlignment(static_cast<StringAlignment>(m_nTextHAlign));
    format.SetLineAlignment(static_cast<StringAlignment>(m_nTextVAlign));
    // The larger of element and text on each side: an element of 100 x 20 with text of 140 x 16
    // gives 140 x 20.
    const SIZE box{std::max<LONG>(width, m_szText.cx), std::max<LONG>(height, m_szText.cy)};
    const bool larger = m_szText.cx > width || m_szText.cy > height;
    if (larger && m_nFormatFlags == kNoWrap && box.cx > 0 && box.cy > 0)
      DrawStringBuffered(&graphics, m_strText.c_str(), r, font.get(), &brush, &format, &box);
    else
      DrawStringBuffered(&graphics, m_strText.c_str(), r, font.get(), &brush, &format);
  }
  graphics.ResetTransform();
}

// The text must start at the right edge of the face and its middle must lie within the face's
// height. With a face ending at 20, text starting at 18 to 32 fits, and 33 doesn't.
bool CxSkinStatic::LabelsFace(const RECT& text, const RECT& face) {
  // As far as a label may start from its face (the layout check's measure too).
  constexpr LONG kLabelGap = 12, kOverlap = 2;
  const LONG gap = text.left - face.right;
  const LONG middle = (text.top + text.bottom) / 2;
  return gap >= -kOverlap && gap <= kLabelGap && middle >= face.top && middle < face.bottom;
}

// An element with a picture is no label, even if it has text too. The first visible match in child
// order wins.
CxSkinCheckbox* CxSkinStatic::LabelledControl() {
  CLayerWnd* parent = GetParent();
  if (m_pContent || !parent) return nullptr;
  const RECT text = GetRect();
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    auto* face = dynamic_cast<CxSkinCheckbox*>(parent->GetChild(i));
    if (face && face->IsVisible() && LabelsFace(text, face->GetRect())) return face;
  }
  return nullptr;
}

// A press test (the host asking whether a press landed on an element) passes through, so that a press
// on a label or picture drags the window.
BOOL CxSkinStatic::HitTest(CPoint point, BOOL pressTest) {
  if (m_bFrozen || pressTest) return FALSE;
  return CLayerWnd::HitTest(point, FALSE);
}

CxSkinCtrl* CxSkinStatic::Clone() {
  auto* copy = new CxSkinStatic;
  CopyTo(copy);
  return copy;
}

// A target of another class gets only the base class's part.
void CxSkinStatic::CopyTo(CxSkinCtrl* target) {
  if (!target) return;
  CxSkinCtrl::CopyTo(target);
  if (auto* other = dynamic_cast<CxSkinStatic*>(target)) {
    other->m_nFormatFlags = m_nFormatFlags;
    other->m_crBorder = m_crBorder;
    other->m_strBorder = m_strBorder;
  }
}
