/*
 * Draws push buttons, checkboxes and radio buttons from bitmaps chosen by state, and turns mouse
 * events into listener calls. The mouse handlers set the hover and pressed flags and ask for a
 * redraw; DrawButton picks the face and content from those flags and the checked and enabled
 * states, and DrawFace paints them. Checkboxes and radio buttons change their state first and then
 * share ButtonRelease, so the listener is told of a click after the change. Create takes a missing
 * size from the normal picture and the text, so both have to be set before it.
 */
#include "panel/ui/controls/skin_button.h"

#include <memory>
#include <vector>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/handler_interface.h"
#include "panel/ui/layout_record.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/controls/skin_static.h"
#include "platform/gui/gdiplus/gdiplus.h"

using namespace Gdiplus;

namespace {

constexpr int kFaceCap = 15;

// Nulling the slot through the reference lets LoadInto stop after it for an empty path, with the
// slot plainly empty.
void Free(Bitmap*& slot) {
  delete slot;
  slot = nullptr;
}

}  // namespace

IMPLEMENT_DYNAMIC(CxSkinButton, CxSkinCtrl)
IMPLEMENT_DYNAMIC(CxSkinCheckbox, CxSkinButton)
IMPLEMENT_DYNAMIC(CxSkinRadioButton, CxSkinCheckbox)

// ---- CxSkinButton ----
CxSkinButton::~CxSkinButton() {
  for (Bitmap** slot : {&m_pContent, &m_pContentDown, &m_pContentOver, &m_pContentDisabled, &m_pNormal, &m_pDown,
                        &m_pDisabled, &m_pOver, &m_pSelNormal, &m_pSelDown, &m_pSelOver, &m_pSelDisabled})
    Free(*slot);
}

void CxSkinButton::LoadInto(Bitmap*& slot, const std::u16string& path, const char16_t* message) {
  // The old picture goes before the path is looked at, so an empty path clears the slot.
  // LoadIfGiven differs in just this: there an empty path keeps the picture. In both, a file that
  // fails to load leaves the slot null and throws.
  Free(slot);
  if (path.empty()) return;
  slot = LoadBitmapFromFile(path.c_str());
  if (!slot) throw CxSkinControlsException::Formatted(message, path.c_str());
}

void CxSkinButton::LoadIfGiven(Bitmap*& slot, const std::u16string& path, const char16_t* message) {
  if (path.empty()) return;
  Free(slot);
  slot = LoadBitmapFromFile(path.c_str());
  if (!slot) throw CxSkinControlsException::Formatted(message, path.c_str());
}

void CxSkinButton::SetPowerSkin(std::u16string normal, std::u16string down, std::u16string over,
                                std::u16string disabled) {
  // These are the pictures for the checked state. They load in turn, so if one throws, the slots
  // before it already hold new pictures and those after it keep their old ones.
  LoadIfGiven(m_pSelNormal, normal, u"SetPowerSkin: failed to load power skin (%s)!");
  LoadIfGiven(m_pSelDown, down, u"SetPowerSkin: failed to load down image (%s)!");
  LoadIfGiven(m_pSelOver, over, u"SetPowerSkin: failed to load over image (%s)!");
  LoadIfGiven(m_pSelDisabled, disabled, u"SetPowerSkin: failed to load disabled image (%s)!");
}

void CxSkinButton::SetContentSkin(std::u16string path) {
  LoadIfGiven(m_pContent, path, u"SetContentSkin: failed to load content skin (%s)!");
}
void CxSkinButton::SetContentDownSkin(std::u16string path) {
  LoadIfGiven(m_pContentDown, path, u"SetContentDownSkin: failed to load content down skin (%s)!");
}
void CxSkinButton::SetContentOverSkin(std::u16string path) {
  LoadIfGiven(m_pContentOver, path, u"SetContentOverSkin: failed to load content over skin (%s)!");
}
void CxSkinButton::SetContentDisableSkin(std::u16string path) {
  LoadIfGiven(m_pContentDisabled, path, u"SetContentDisableSkin: failed to load content disable skin (%s)!");
}
void CxSkinButton::SetNormalSkin(std::u16string path) {
  LoadInto(m_pNormal, path, u"SetNormalSkin: failed to load normal skin (%s)!");
}
void CxSkinButton::SetOverSkin(std::u16string path) {
  LoadInto(m_pOver, path, u"SetSkin: failed to load over image (%s)!");
}
void CxSkinButton::SetDisableSkin(std::u16string path) {
  LoadInto(m_pDisabled, path, u"SetSkin: failed to load disabled image (%s)!");
}
void CxSkinButton::SetDownSkin(std::u16string path) {
  LoadInto(m_pDown, path, u"SetSkin: failed to load down image (%s)!");
}
void CxSkinButton::SetPowerNormalSkin(std::u16string path) {
  LoadIfGiven(m_pSelNormal, path, u"SetPowerSkin: failed to load power skin (%s)!");
}
void CxSkinButton::SetPowerOverSkin(std::u16string path) {
  LoadIfGiven(m_pSelOver, path, u"SetPowerSkin: failed to load over image (%s)!");
}
void CxSkinButton::SetPowerDownSkin(std::u16string path) {
  LoadIfGiven(m_pSelDown, path, u"SetPowerSkin: failed to load down image (%s)!");
}
void CxSkinButton::SetPowerDisableSkin(std::u16string path) {
  LoadIfGiven(m_pSelDisabled, path, u"SetPowerSkin: failed to load disabled image (%s)!");
}

void CxSkinButton::SetCheck(BOOL bChecked, BOOL bRedraw) {
  // Both sides are reduced to true or false, so any nonzero value counts as checked and a repeated
  // state causes no redraw.
  if ((m_bChecked != FALSE) == (bChecked != FALSE)) return;
  m_bChecked = bChecked ? TRUE : FALSE;
  if (bRedraw) Redraw(FALSE);
  // The tooltip follows the state only when both texts exist; with one of them missing it is left
  // as it is.
  if (!m_strTooltip.empty() && !m_strCheckTooltip.empty()) AddToolTip(m_bChecked ? m_strCheckTooltip : m_strTooltip);
}

void CxSkinButton::SetContentImageAlign(unsigned nAlign) {
  // The parameter is unsigned, so a negative argument arrives as a large number and is refused
  // too. DrawFace puts the icon at the left for 1 and centres it for 0 and 2.
  if (nAlign > 2)
    throw CxSkinControlsException::Formatted(u"SetContentImageAlign: nAlign is invalid (nAlign=%d)!",
                                             static_cast<int>(nAlign));
  m_nContentAlign = nAlign;
}

SIZE CxSkinButton::GetImageSize() const {
  if (!m_pNormal) return SIZE{0, 0};
  return SIZE{static_cast<LONG>(m_pNormal->GetWidth()), static_cast<LONG>(m_pNormal->GetHeight())};
}

// The text is measured on the host's DC, which the element reaches only once it is in the tree: the
// element is created first and then given its size.
BOOL CxSkinButton::Create() {
  const RECT rect = m_layout.Box();
  const BOOL created = CxSkinCtrl::Create(rect, m_pParentElement, static_cast<UINT>(m_nCtrlId));
  if (!created) return created;
  // If either measure is zero, both are replaced. With a picture of 80 x 20 and a text of 100 x 16
  // the width grows to 106 and the height stays 20; without a picture the same text gives 106 x 20
  // and marks the button as sized to its text. With neither, the layout keeps its values.
  if (m_layout.width == 0 || m_layout.height == 0) {
    if (m_pNormal) {
      m_layout.width = static_cast<int>(m_pNormal->GetWidth());
      m_layout.height = static_cast<int>(m_pNormal->GetHeight());
    }
    if (!m_strText.empty()) {
      const SIZE text = MeasureText();
      if (m_layout.width != 0 && m_layout.height != 0) {
        if (m_layout.width < text.cx) m_layout.width = text.cx + 6;
        if (m_layout.height < text.cy) m_layout.height = text.cy + 4;
      } else {
        m_layout.width = text.cx + 6;
        m_layout.height = text.cy + 4;
        m_bSizedToText = TRUE;
      }
    }
    SetRect(m_layout.Box(), FALSE);
  }
  if (m_pParentObject) {
    auto* parent = dynamic_cast<CxSkinObject*>(m_pParentObject);
    IHandler* handler = parent ? parent->FindHandler() : nullptr;
    // A parent object without a handler leaves the listener null, which is why the mouse handlers
    // test it before each call. Without a parent object the listener is not touched.
    m_pListener = handler ? static_cast<IxSkinButtonListener*>(handler) : nullptr;
  }
  Refresh();
  return created;
}

void CxSkinButton::Paint(HDC dc, const RECT*) {
  OnPreDraw(dc, GetClientRect());
  Graphics graphics(dc);
  ApplyTransform(&graphics);
  DrawButton(&graphics);
  graphics.ResetTransform();
}

// The down image shows only while the left button is held on the button; drawn always, a button with
// a down image would look pressed all the time.
void CxSkinButton::DrawButton(Graphics* graphics) {
  const RECT faceRect{0, 0, m_layout.width, m_layout.height};
  RECT textRect{2, 0, m_layout.width - 2, m_layout.height};
  Bitmap* face = m_bChecked && m_pSelNormal ? m_pSelNormal : m_pNormal;
  Bitmap* content = m_pContent;
  DWORD textColour = m_crText;
  if (IsEnabled(TRUE)) {
    // Pressed comes before hover, and a checked button skips the down picture. A checked button
    // under the mouse falls back from its own hover picture to the plain one, then to the face
    // already chosen.
    if (m_bPressed && !m_bChecked && m_pDown) {
      face = m_pDown;
    } else if (m_bMouseOver) {
      if (m_bChecked) face = m_pSelOver ? m_pSelOver : m_pOver ? m_pOver : face;
      else face = m_pOver ? m_pOver : face;
      if (m_pContentOver) content = m_pContentOver;
    }
    DrawFace(graphics, face, faceRect, content, FALSE);
  } else {
    // A disabled button that has no separate disabled picture for its state shows its usual face
    // faded; a separate one is drawn as it is.
    BOOL faded = TRUE;
    if (m_bChecked && m_pSelDisabled) {
      faded = m_pSelDisabled == m_pSelNormal;
      face = m_pSelDisabled;
    } else if (!m_bChecked && m_pDisabled) {
      faded = m_pDisabled == m_pNormal;
      face = m_pDisabled;
    }
    if (m_pContentDisabled) content = m_pContentDisabled;
    DrawFace(graphics, face, faceRect, content, faded);
    textColour = m_crDisabledText;
  }
  // The icon starts at 3 and the text at 2 plus the icon's width plus 5, so an icon 16 wide ends
  // at 19 and the text begins at 23. The width comes from the normal content picture even when
  // another is shown, so the text does not shift on hover.
  if (m_pContent && m_nContentAlign == 1) textRect.left += static_cast<LONG>(m_pContent->GetWidth()) + 5;
  if (m_strText.empty()) return;
  const std::unique_ptr<Font> font =
      MakeFontOrSansSerif(m_strFontName.c_str(), static_cast<REAL>(m_dFontSize), m_nFontStyle);
  SolidBrush brush{Color(textColour)};
  StringFormat format(0);
  format.SetAlignment(static_cast<StringAlignment>(m_nTextHAlign));
  format.SetLineAlignment(static_cast<StringAlignment>(m_nTextVAlign));
  DrawStringBuffered(graphics, m_strText.c_str(), textRect, font.get(), &brush, &format);
}

void CxSkinButton::DrawFace(Graphics* graphics, Bitmap* face, const RECT& rect, Bitmap* content, BOOL faded) {
  if (face) {
    layout_record::NoteImage(face, rect, m_bThreePart ? layout_record::Kind::Stretchable : layout_record::Kind::StateImage,
                             m_bChecked);
    DrawImageThreeSlice(graphics, face, rect, m_nTransparency, faded, m_bThreePart, kFaceCap, kFaceCap);
  }
  Bitmap* icon = content ? content : m_pContent;
  if (!icon) return;
  const int w = static_cast<int>(icon->GetWidth());
  const int h = static_cast<int>(icon->GetHeight());
  const int x = m_nContentAlign == 1 ? rect.left + 3 : rect.left + (rect.right - rect.left - w) / 2;
  // The added 1 sends an odd spare pixel above the icon: a height of 20 and an icon of 15 give an
  // offset of 3 rather than 2.
  const int y = rect.top + (rect.bottom - rect.top - h + 1) / 2;
  layout_record::NoteImage(icon, RECT{x, y, x + w, y + h}, layout_record::Kind::Picture);
  graphics->DrawImage(icon, x, y, w, h);
}

BOOL CxSkinButton::IsInside(CPoint point) {
  const RECT client = GetClientRect();
  // The right and bottom edges are outside: in a client from 0 to 80, x = 79 is a hit and x = 80
  // is not.
  return point.x >= client.left && point.x < client.right && point.y >= client.top && point.y < client.bottom;
}

void CxSkinButton::OnMouseMove(UINT flags, CPoint point) {
  if (IsEnabled(TRUE)) UpdateCursor(TRUE);
  // Only the first move after entering redraws; the flag then holds until the mouse leaves or a
  // button release clears it.
  if (!m_bMouseOver) {
    m_bMouseOver = 1;
    Redraw(FALSE);
  }
  CLayerWnd::OnMouseMove(flags, point);
}

LRESULT CxSkinButton::OnMouseLeave() {
  if (m_bMouseOver || m_bPressed) {
    m_bMouseOver = 0;
    // The flag steers only the picture. ButtonRelease decides on a click by where the pointer is,
    // not by this flag.
    m_bPressed = 0;
    Redraw(FALSE);
  }
  UpdateCursor(FALSE);
  CLayerWnd::OnMouseLeave();
  return 0;
}

void CxSkinButton::OnLButtonDown(UINT flags, CPoint point) {
  CxSkinCtrl::OnLButtonDown(flags, point);
  m_bPressed = 1;
  // DrawButton looks at the pressed flag only together with a down picture, so without one there
  // is nothing new to show.
  if (m_pDown) Redraw(FALSE);
}

void CxSkinButton::OnLButtonUp(UINT flags, CPoint point) { ButtonRelease(flags, point); }

void CxSkinButton::ButtonRelease(UINT flags, CPoint point) {
  m_bPressed = 0;
  m_bMouseOver = 0;
  Redraw(FALSE);
  CLayerWnd::OnLButtonUp(flags, point);
  // A cleared flag swallows exactly one release: the click is dropped and the flag is set again
  // for the next one.
  if (!m_bClickOnRelease) {
    m_bClickOnRelease = 1;
    return;
  }
  // The click is reported last, after the flags and the redraw, so this method does not touch the
  // button once the listener has run.
  if (IsInside(point)) FireClick();
}

void CxSkinButton::OnLButtonDblClk(UINT, CPoint point) {
  if (IsInside(point) && IsEnabled(TRUE) && m_pListener) m_pListener->OnButtonDblClick(GetName());
}

void CxSkinButton::OnRButtonUp(UINT flags, CPoint point) {
  if (IsInside(point) && IsEnabled(TRUE) && m_pListener) m_pListener->OnButtonRClick(GetName());
  m_bPressed = 0;
  CLayerWnd::OnRButtonUp(flags, point);
}

void CxSkinButton::FireClick() {
  if (IsEnabled(TRUE) && m_pListener) m_pListener->OnButtonClick(GetName());
}

// ---- CxSkinCheckbox ----
void CxSkinCheckbox::OnLButtonUp(UINT flags, CPoint point) {
  // The state is toggled before ButtonRelease reports the click, so a listener that asks for the
  // state gets the new one.
  if (IsInside(point) && m_bToggleOnClick) SetState(!GetState(), TRUE);
  ButtonRelease(flags, point);
}

void CxSkinCheckbox::EnableWindow(BOOL enable, BOOL redraw) {
  const BOOL was = m_bEnabled;
  CxSkinButton::EnableWindow(enable, redraw);
  CLayerWnd* parent = GetParent();
  // The labels are redrawn only when the base call really changed the enabled state. The search
  // covers the direct children of the same parent, so a label placed elsewhere is not reached.
  if (!redraw || was == m_bEnabled || !parent) return;
  for (int i = 0; i < parent->GetChildCount(); ++i)
    if (auto* label = dynamic_cast<CxSkinStatic*>(parent->GetChild(i)); label && label->LabelledControl() == this)
      label->Redraw(TRUE);
}

// ---- CxSkinRadioButton ----
BOOL CxSkinRadioButton::IgnoresInput() { return !m_bClickOnRelease || (!m_bRepeatClick && m_bChecked); }

void CxSkinRadioButton::OnLButtonDown(UINT flags, CPoint point) {
  // A radio button that is already checked ignores press and release unless m_bRepeatClick is set,
  // so clicking the current choice again reports nothing.
  if (IgnoresInput()) return;
  CxSkinButton::OnLButtonDown(flags, point);
}

void CxSkinRadioButton::OnLButtonUp(UINT flags, CPoint point) {
  if (IgnoresInput()) return;
  // With repeated clicks allowed, a checked button skips the group change and goes straight on to
  // report the click.
  if (IsInside(point) && m_bToggleOnClick && !m_bChecked) SelectInGroup(TRUE);
  ButtonRelease(flags, point);
}

void CxSkinRadioButton::SelectInGroup(BOOL bRedraw) {
  const std::u16string name = GetName();
  const std::u16string group = m_strGroupName;
  CLayerWnd* scope = FindHandlerOwner();
  if (!scope) return;
  std::vector<CxSkinRadioButton*> members;
  // The members are gathered first and changed afterwards, so no state changes while the tree is
  // being walked. The button is recognised by name, so names must be unique within a group: two
  // members sharing the clicked name would both be checked.
  CollectGroup(scope, group, members);
  for (CxSkinRadioButton* member : members) member->SetState(member->GetName() == name, bRedraw);
}

void CxSkinRadioButton::CollectGroup(CLayerWnd* scope, const std::u16string& group,
                                     std::vector<CxSkinRadioButton*>& out) {
  for (int i = 0; i < scope->GetChildCount(); ++i) {
    CLayerWnd* child = scope->GetChild(i);
    // The search goes down into panels only, at any depth, so one group can span several of them.
    // Radio buttons inside another kind of element are not found, and those with an empty group
    // name form a group together.
    if (dynamic_cast<CxSkinPanel*>(child)) {
      CollectGroup(child, group, out);
    } else if (auto* radio = dynamic_cast<CxSkinRadioButton*>(child)) {
      if (radio->m_strGroupName == group) out.push_back(radio);
    }
  }
}
