/*
 * Draws a combo box from a label, a drop button element and a popup list window, and keeps them in
 * step. The items and the selection live in the list, while the label holds its own copy of the
 * shown text. Clicks on the button or the body end in DropDown, which sizes and shows the popup;
 * the list answers through OnComboBoxSelChange, which updates the label, tells the page handler
 * and resets the button. The button's checked state doubles as the open flag, and its images are
 * swapped along with it.
 */
#include "panel/ui/controls/skin_combo_box.h"

#include <algorithm>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_drop_list.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/window/skin_tooltip.h"
#include "platform/gui/gdiplus/gdiplus.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CxSkinComboBox, CxSkinCtrl)

CxSkinComboBox::CxSkinComboBox() : m_pDropList(std::make_unique<CxSkinDropList>()), m_pDropButton(new CxSkinButton) {
  m_crBack = 0xFFFFFFFF;
  m_crText = 0xFF000000;
  m_pDropList->SetOwnerListener(this);
}

// The list hears nothing more from here: the drop button may already be gone with the element tree.
CxSkinComboBox::~CxSkinComboBox() {
  if (m_pDropList) m_pDropList->SetOwnerListener(nullptr);
  // The window goes first, while the list object behind it still exists.
  if (m_pDropList && m_pDropList->m_hWnd) m_pDropList->DestroyWindow();
  m_pDropList.reset();
  m_pLabelImage.reset();
  // Once Create has made the button an element, the tree owns it and a delete here would free it
  // twice. Only a button that never became an element is still this object's to free.
  if (!m_bDropButtonElement) delete m_pDropButton;
  m_pDropButton = nullptr;
}

BOOL CxSkinComboBox::Create() {
  const RECT rect = m_layout.Box();
  if (!CxSkinCtrl::Create(rect, m_pParentElement, static_cast<UINT>(m_nCtrlId))) return FALSE;
  m_pDropButton->SetParentObject(this);
  m_pDropButton->SetLeft(m_rcDropButton.left);
  m_pDropButton->SetTop(m_rcDropButton.top);
  m_pDropButton->SetWidth(m_rcDropButton.right - m_rcDropButton.left);
  m_pDropButton->SetHeight(m_rcDropButton.bottom - m_rcDropButton.top);
  m_pDropButton->SetId(static_cast<int>(kDropButtonId));
  // The result decides who frees the button, whether Paint draws it and whether SetDropButtonRect
  // moves it. A failure here does not fail the combo box.
  m_bDropButtonElement = static_cast<IxSkinObject*>(m_pDropButton)->Create();
  // Must follow the button's Create, which looks up a listener of its own; set earlier, this one
  // could be replaced and the clicks would miss DropDown.
  m_pDropButton->SetListener(this);
  if (m_pParentObject) {
    auto* parent = dynamic_cast<CxSkinObject*>(m_pParentObject);
    IHandler* handler = parent ? parent->FindHandler() : nullptr;
    m_pListener = handler;
  }
  if (CxSkinToolTip* tip = HostToolTip()) {
    m_strTooltip = u"combo";
    tip->AddTool(this, u"", nullptr, 0);
  }
  return TRUE;
}

// ---- Items ----
int CxSkinComboBox::GetCount() { return m_pDropList->GetCount(); }
int CxSkinComboBox::GetCurSel() { return m_pDropList->GetCurSel(); }

// The label is a copy, so each change of the selected text has to come through here or set
// m_strLabel itself. Only the label's rectangle is invalidated.
void CxSkinComboBox::ShowLabel(const std::u16string& text, BOOL redraw) {
  m_strLabel = text;
  if (redraw) InvalidateRect(m_rcLabel, FALSE);
  AddToolTip(m_strLabel);
}

int CxSkinComboBox::SetCurSel(int index, BOOL redraw) {
  const int answer = m_pDropList->SetCurSel(index);
  // A refused index leaves the label alone. Passing -1 goes on, but with the current label as its
  // text, so the old text stays; ResetContent is the call that blanks it.
  if (answer == -1 && index != -1) return -1;
  std::u16string text = m_strLabel;
  if (answer != -1) m_pDropList->GetItemText(answer, text);
  ShowLabel(text, redraw);
  return answer;
}

void CxSkinComboBox::ResetContent() {
  m_pDropList->ResetContent();
  ShowLabel(std::u16string(), TRUE);
}

int CxSkinComboBox::AddString(const std::u16string& text) { return m_pDropList->AddString(text); }

int CxSkinComboBox::DeleteString(int index) {
  const int before = m_pDropList->GetCurSel();
  const int answer = m_pDropList->DeleteString(static_cast<UINT>(index));
  if (answer == -1) return -1;
  // The label is blanked only if this deletion took the selection away; deleting another row
  // leaves it as it is.
  if (before != -1 && m_pDropList->GetCurSel() == -1) ShowLabel(std::u16string(), TRUE);
  return answer;
}

int CxSkinComboBox::SetItemValue(int index, const std::u16string& value) { return m_pDropList->SetItemValue(index, value); }
std::u16string CxSkinComboBox::GetItemValue(int index) { return m_pDropList->GetItemValue(index); }
LONGLONG CxSkinComboBox::GetItemData(int index) { return m_pDropList->GetItemData(index); }
int CxSkinComboBox::SetItemData(int index, LONGLONG data) { return m_pDropList->SetItemData(index, data); }
void CxSkinComboBox::GetItemText(int index, std::u16string& out) { m_pDropList->GetItemText(index, out); }

int CxSkinComboBox::SetItemText(int index, const std::u16string& text) {
  return m_pDropList->SetItemText(index, text);
}

// ---- Looks ----
void CxSkinComboBox::SetLabelBkImage(const std::u16string& path) {
  // The old image is dropped before loading, so after a failed load the control has no label image
  // and Paint skips it.
  m_pLabelImage.reset();
  Bitmap* image = LoadBitmapFromFile(path.c_str());
  if (!image) throw CxSkinControlsException::Formatted(u"SetLabelBkImage: failed to load %s", path.c_str());
  m_pLabelImage.reset(image);
}

namespace {

// Moves a rectangle without resizing it: with left 4 and right 104, a new left of 10 gives dx 6
// and right 110.
void Shift(RECT& r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

}  // namespace

void CxSkinComboBox::SetLabelLeft(int left) { Shift(m_rcLabel, left - m_rcLabel.left, 0); }
void CxSkinComboBox::SetLabelTop(int top) { Shift(m_rcLabel, 0, top - m_rcLabel.top); }

void CxSkinComboBox::SetDropButtonRect(const RECT& rect) {
  m_rcDropButton = rect;
  // Before Create the rectangle is only stored, and Create hands it to the button.
  if (m_bDropButtonElement) m_pDropButton->SetRect(rect, FALSE);
}

void CxSkinComboBox::SetDropButtonLeft(int left) {
  Shift(m_rcDropButton, left - m_rcDropButton.left, 0);
  m_pDropButton->SetLeft(left);
}

void CxSkinComboBox::SetDropButtonTop(int top) {
  Shift(m_rcDropButton, 0, top - m_rcDropButton.top);
  m_pDropButton->SetTop(top);
}

void CxSkinComboBox::SetDropButtonWidth(int width) {
  m_rcDropButton.right = m_rcDropButton.left + width;
  m_pDropButton->SetWidth(width);
}

void CxSkinComboBox::SetDropButtonHeight(int height) {
  m_rcDropButton.bottom = m_rcDropButton.top + height;
  m_pDropButton->SetHeight(height);
}

void CxSkinComboBox::SetDropButtonNormal(const std::u16string& path) {
  // The path is kept because DropDown puts the down image in this slot and RestoreDropButton has
  // to load the normal one again.
  m_strNormalPath = path;
  if (path.empty()) throw CxSkinControlsException(u"Drop Buttom Normal: Empty");
  m_pDropButton->SetContentSkin(path);
}

void CxSkinComboBox::SetDropButtonDown(const std::u16string& path) {
  m_strDownPath = path;
  m_pDropButton->SetContentDownSkin(path);
}

void CxSkinComboBox::SetDropButtonOver(const std::u16string& path) {
  m_strOverPath = path;
  m_pDropButton->SetContentOverSkin(path);
}

void CxSkinComboBox::SetDropButtonDisable(const std::u16string& path) { m_pDropButton->SetContentDisableSkin(path); }

void CxSkinComboBox::SetItemHeight(int height) { m_pDropList->SetItemHeight(height); }

void CxSkinComboBox::SetDropListBackground(const std::u16string& path) {
  std::unique_ptr<Bitmap> probe(LoadBitmapFromFile(path.c_str()));
  if (!probe) throw CxSkinControlsException::Formatted(u"DropList background: failed to load %s", path.c_str());
  // The image's height serves as the list's room only while none is set: a first image 200 high
  // gives 200, and a later one no longer changes it.
  if (m_nDropHeight == 0) m_nDropHeight = static_cast<int>(probe->GetHeight());
  probe.reset();
  m_pDropList->SetBackgroundImage(path);
}

void CxSkinComboBox::SetDropListBottomHeight(int height) { m_pDropList->SetBottomHeight(height); }
void CxSkinComboBox::SetItemImage(int state, const std::u16string& path) { m_pDropList->SetItemImage(state, path); }
void CxSkinComboBox::SetDropListMargins(int left, int top, int right, int bottom) {
  m_pDropList->SetMargins(left, top, right, bottom);
}
void CxSkinComboBox::SetItemBackColor(int state, DWORD argb) { m_pDropList->SetStateBackColor(state, argb); }
void CxSkinComboBox::SetItemTextColor(int state, DWORD argb) { m_pDropList->SetStateTextColor(state, argb); }

void CxSkinComboBox::SetItemFontName(int state, const std::u16string& name) {
  // The label is drawn with the control's own font, so that is set too, whatever the state; the
  // last call wins.
  CxSkinCtrl::SetFontName(name);
  m_pDropList->SetStateFontName(state, name);
}

void CxSkinComboBox::SetItemFontBold(int state, BOOL bold) {
  CxSkinCtrl::SetFontStyle(bold ? 1 : 0);
  m_pDropList->SetStateFontBold(state, bold);
}

void CxSkinComboBox::SetItemFontHeight(int state, int points) {
  CxSkinCtrl::SetFontSize(static_cast<unsigned int>(points));
  m_pDropList->SetStateFontHeight(state, points);
}

void CxSkinComboBox::SetScrollBackground(const std::u16string& path) { m_pDropList->SetScrollBackground(path); }
void CxSkinComboBox::SetScrollThumb(const std::u16string& path) { m_pDropList->SetScrollThumb(path); }
void CxSkinComboBox::SetScrollButtonImage(const std::u16string& path, BOOL top, int state) {
  m_pDropList->SetScrollButtonImage(path, top, state);
}

// ---- Opening and closing ----
void CxSkinComboBox::RestoreDropButton() {
  // An unchecked button means the list is not open, so repeated calls do nothing and do not reload
  // images.
  if (!m_pDropButton->GetState()) return;
  m_pDropButton->SetContentSkin(m_strNormalPath);
  m_pDropButton->SetContentOverSkin(m_strOverPath);
  m_pDropButton->SetState(FALSE, TRUE);
}

void CxSkinComboBox::DropDown() {
  if (m_pDropButton->GetState()) {
    RestoreDropButton();
    return;
  }
  m_bReopenGuard = FALSE;
  CWnd* host = GetHostWnd();
  // The popup window is created on the first opening and reused afterwards. Its initial size is
  // provisional, as MoveWindow sets the real one below.
  if (!m_pDropList->m_hWnd) {
    m_pDropList->SetOwnsTree(TRUE);
    const RECT initial{0, 0, m_nDropWidth, m_nDropHeight};
    m_pDropList->CreateEx(WS_EX_TOOLWINDOW, AfxRegisterWndClass(0), u"", WS_POPUP, initial, host, 0);
  }
  // The button is still unchecked here, so the next click tries again.
  if (!m_pDropList->m_hWnd) return;
  SIZE content{0, 0};
  m_pDropList->MeasureList(content);
  RECT r{0, 0, 0, 0};
  GetHostRect(&r);
  if (host) {
    // The popup is placed in screen coordinates, while GetHostRect answers in the host window's.
    POINT topLeft{r.left, r.top}, bottomRight{r.right, r.bottom};
    ::ClientToScreen(host->m_hWnd, &topLeft);
    ::ClientToScreen(host->m_hWnd, &bottomRight);
    r = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  }
  // A width of 0 takes the control's width, which is then stored and used for later openings too.
  if (m_nDropWidth == 0) m_nDropWidth = r.right - r.left;
  int cx = m_nDropWidth;
  // The width follows the content, between one and two times m_nDropWidth. With 100 and a 16 wide
  // scroll bar in use, content of 60 gives 100, 180 gives 196 and 195 gives 200 instead of 211.
  if (m_bDynamicWidth) {
    cx = content.cx;
    if (content.cy > m_nDropHeight) cx += m_pDropList->GetScrollBarWidth();
    if (cx < m_nDropWidth) cx = m_nDropWidth;
    else if (cx > 2 * m_nDropWidth) cx = 2 * m_nDropWidth;
  }
  int cy = std::min<int>(m_nDropHeight, content.cy);
  // A list taller than its room shows the whole rows that fit; its scroll bar reaches the rest.
  const int rowHeight = m_pDropList->GetItemHeight(), rows = m_pDropList->GetCount();
  // Ten rows of 20 with content 210 leave margins of 10; a room of 160 then fits (160 - 10) / 20 =
  // 7 rows, so cy is 150. At least one row is kept, giving 30 for a room of 0. The row height test
  // also prevents a division by zero.
  if (content.cy > m_nDropHeight && rowHeight > 0 && rows > 0) {
    const int margins = content.cy - rows * rowHeight;
    cy = margins + std::max(1, (m_nDropHeight - margins) / rowHeight) * rowHeight;
  }
  m_pDropList->SetWindowSize(cx, cy);
  static_cast<IxSkinObject*>(m_pDropList.get())->Create();
  if (auto* root = dynamic_cast<CSkinDialogRoot*>(GetHostLayer()))
    m_pDropList->SetTransparency(root->GetDialog()->GetTransparency(), FALSE);
  ::MoveWindow(m_pDropList->m_hWnd, r.left, r.bottom, cx, cy, TRUE);
  m_pDropList->ShowWindow(SW_SHOW);
  // The down image fills both the normal and the hover slot, so hovering does not change the
  // picture while the list is open. The state is set last, after the list is shown, since it marks
  // the list as open.
  m_pDropButton->SetContentSkin(m_strDownPath);
  m_pDropButton->SetContentOverSkin(m_strDownPath);
  m_pDropButton->SetState(TRUE, TRUE);
}

// Called by the list: an index from 0 up is a choice, -1 means none was made. Either way the
// button returns to its closed look.
void CxSkinComboBox::OnComboBoxSelChange(const std::u16string&, int index) {
  if (index >= 0) {
    std::u16string text;
    m_pDropList->GetItemText(index, text);
    m_strLabel = text;
    InvalidateRect(m_rcLabel, FALSE);
    // The handler runs after the label has changed. It may call SetCurSel itself, and the tooltip
    // below then takes the label as the handler left it.
    if (m_pListener) m_pListener->OnComboBoxSelChange(GetName(), index);
    AddToolTip(m_strLabel);
  } else if (index == -1) {
    POINT cursor{0, 0};
    ::GetCursorPos(&cursor);
    RECT r = GetClientRect();
    ClientToScreen(&r);
    // If the list closes with the cursor over the control, the click still under way would open it
    // again at once. The guard makes OnButtonClick swallow that one click. Right and bottom edges
    // count as outside.
    if (cursor.x >= r.left && cursor.x < r.right && cursor.y >= r.top && cursor.y < r.bottom) m_bReopenGuard = TRUE;
  }
  RestoreDropButton();
}

BOOL CxSkinComboBox::OnButtonClick(const std::u16string&) {
  // The guard is used up by a single click, so the next one opens the list.
  if (m_bReopenGuard) {
    m_bReopenGuard = FALSE;
    return TRUE;
  }
  DropDown();
  return TRUE;
}

BOOL CxSkinComboBox::OnButtonRClick(const std::u16string&) {
  // Any right or double click ends the guard, so that it cannot swallow a later, unrelated left
  // click.
  m_bReopenGuard = FALSE;
  return TRUE;
}

BOOL CxSkinComboBox::OnButtonDblClick(const std::u16string&) {
  m_bReopenGuard = FALSE;
  return TRUE;
}

// ---- Element ----
void CxSkinComboBox::Paint(HDC dc, const RECT*) {
  const RECT r = GetClientRect();
  {
    // The frame lives in its own block so that it is gone before the button paints on the same dc.
    CSkinPaintFrame frame(this, dc);
    Graphics* graphics = frame.Graphics();
    const BOOL disabled = IsEnabled(TRUE) ? FALSE : TRUE;
    // The last argument is the distance from the button's left edge to the control's right edge
    // plus 15: a width of 120 with the button at 100 gives 35.
    if (m_pLabelImage)
      DrawImageThreeSlice(graphics, m_pLabelImage.get(), r, 0, disabled, TRUE, 15,
                          (r.right - r.left) - m_rcDropButton.left + 15);
    if (!m_strLabel.empty() && m_rcLabel.right > m_rcLabel.left && m_rcLabel.bottom > m_rcLabel.top) {
      const std::u16string& face = m_strFontName.empty() ? DefaultFaceName() : m_strFontName;
      const std::unique_ptr<Font> font =
          MakeFontOrSansSerif(face.c_str(), static_cast<REAL>(m_dFontSize), m_nFontStyle);
      SolidBrush brush{Color(disabled ? m_crDisabledText : m_crText)};
      // The text stays on one line, and what does not fit ends in an ellipsis.
      StringFormat format(StringFormatFlagsNoWrap);
      format.SetTrimming(StringTrimmingEllipsisCharacter);
      format.SetAlignment(StringAlignmentNear);
      format.SetLineAlignment(StringAlignmentCenter);
      DrawStringBuffered(graphics, m_strLabel.c_str(), m_rcLabel, font.get(), &brush, &format);
    }
  }
  if (m_bDropButtonElement) {
    // The button paints in its own coordinates, so the origin is moved to its corner and put back
    // afterwards for whatever is drawn next on this dc.
    const RECT b = m_pDropButton->GetRect();
    POINT previous{0, 0};
    ::OffsetViewportOrgEx(dc, b.left, b.top, &previous);
    m_pDropButton->Paint(dc, nullptr);
    ::SetViewportOrgEx(dc, previous.x, previous.y, nullptr);
  }
}

void CxSkinComboBox::OnLButtonUp(UINT flags, CPoint point) {
  // A release on the body counts as a click on the drop button and obeys the same guard.
  OnButtonClick(std::u16string());
  CLayerWnd::OnLButtonUp(flags, point);
}

void CxSkinComboBox::OnRButtonUp(UINT flags, CPoint point) {
  m_bReopenGuard = FALSE;
  CLayerWnd::OnRButtonUp(flags, point);
}
