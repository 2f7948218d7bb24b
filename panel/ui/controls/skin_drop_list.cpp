/*
 * Runs a popup list whose rows get their place from painting: PaintRoot gives each row in view a
 * rectangle and zeroes the others, and mouse hits, single-row redraws and tooltips all rely on
 * those rectangles. Showing the window resets the click, highlights the selection and calls
 * Layout, which fits the scroll bar and buttons. Keys, wheel, buttons and bar all meet in one
 * pixel offset, m_nScrollOffset, which the bar holds upside down. Closing goes through HideList,
 * and the hide message in OnShowWindow commits the selection and tells the owner, so m_nClicked
 * must be set before hiding. The bar and buttons belong to this object until they become elements
 * of the window, after which the window's tree frees them.
 */
#include "panel/ui/controls/skin_drop_list.h"

#include <algorithm>
#include <string>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/layout_record.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/controls/skin_repeat_button.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/window/skin_tooltip.h"
#include "platform/base/wstring.h"
#include "platform/gui/gdiplus/gdiplus.h"

using namespace Gdiplus;

namespace {

// Drawing and measuring both use this format, so a measured width matches the text as it is drawn.
StringFormat ItemFormat() {
  StringFormat format(StringFormatFlagsNoWrap);
  format.SetTrimming(StringTrimmingEllipsisCharacter);
  format.SetAlignment(StringAlignmentNear);
  format.SetLineAlignment(StringAlignmentCenter);
  return format;
}

// Left and top edges count as inside, right and bottom do not, so a point on the border of two
// adjoining rectangles belongs to just one.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

std::unique_ptr<Font> MakeFont(const std::u16string& name, int points, BOOL bold) {
  const std::u16string& face = name.empty() ? CxSkinCtrl::DefaultFaceName() : name;
  return MakeFontOrSansSerif(face.c_str(), static_cast<REAL>(points), bold ? FontStyleBold : FontStyleRegular);
}

}  // namespace

// ---- DropListItem ----
BOOL DropListItem::TrackHover(POINT p) {
  const BOOL inside = HitTest(p);
  // The hover flag is rewritten on every call, also when the pointer is elsewhere. A caller must
  // therefore pass each move to all items, or one left behind keeps its flag and does not report
  // the next entry.
  const BOOL entered = inside && !hover;
  hover = inside;
  return entered;
}

void DropListItem::Draw(HDC dc, BOOL selectedNow) {
  selected = selectedNow;
  const int state = selectedNow ? 1 : 0;
  Graphics graphics(dc);
  graphics.SetInterpolationMode(InterpolationModeHighQualityBicubic);
  if (image[state]) graphics.DrawImage(image[state], x, y, w, h);
  // Clearing the flag here matters because PaintRoot adds a tooltip for every drawn row that is
  // marked truncated.
  if (text.empty() || !font[state] || w <= 0 || h <= 0) {
    truncated = FALSE;
    return;
  }
  SolidBrush brush{Color(textColour[state])};
  const StringFormat format = ItemFormat();
  DrawStringBuffered(&graphics, text.c_str(), Rect(), font[state], &brush, &format);
  // Measured without the cut, so that a text longer than the item reports itself.
  RectF bounds;
  graphics.MeasureString(text.c_str(), -1, font[state], RectF(0, 0, 65535, static_cast<REAL>(h)), &format, &bounds);
  truncated = static_cast<REAL>(w) < bounds.Width ? TRUE : FALSE;
}

// Measures the text in both state fonts and keeps the wider result, so the list is wide enough
// whether or not the row is highlighted, for example when the highlight font is bold.
int DropListItem::NeededWidth(HDC dc) const {
  Graphics graphics(dc);
  const StringFormat format = ItemFormat();
  REAL widest = 0;
  for (Font* f : font) {
    if (!f) continue;
    RectF bounds;
    graphics.MeasureString(text.c_str(), -1, f, RectF(0, 0, 65535, 65535), &format, &bounds);
    widest = std::max(widest, bounds.Width);
  }
  // The cast drops the fraction and the added pixel makes up for it: 80.4 gives 81, and an exact
  // 80 also gives 81.
  return static_cast<int>(widest) + 1;
}

// ---- CxSkinDropList ----
IMPLEMENT_DYNAMIC(CxSkinDropList, CxSkinDialog)

BEGIN_MESSAGE_MAP(CxSkinDropList, CxSkinDialog)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_KILLFOCUS()
  ON_WM_SHOWWINDOW()
  ON_WM_CLOSE()
  ON_WM_MOUSEWHEEL()
  ON_WM_KEYDOWN()
  ON_COMMAND(CxSkinDropList::kScrollUpId, OnScrollUpCommand)
  ON_COMMAND(CxSkinDropList::kScrollDownId, OnScrollDownCommand)
END_MESSAGE_MAP()

CxSkinDropList::CxSkinDropList()
    : m_pUpButton(new CxSkinRepeatButton), m_pDownButton(new CxSkinRepeatButton), m_pScrollBar(new CxSkinSlider) {
  // Index 0 holds the look of an ordinary row and index 1 that of the highlighted one; items use
  // the same two indices.
  m_style[0].fontName = CxSkinCtrl::DefaultFaceName();
  m_style[1].fontName = CxSkinCtrl::DefaultFaceName();
  m_style[1].backColour = 0xFF87CEFA;
  SetDragEnabled(FALSE);
}

CxSkinDropList::~CxSkinDropList() {
  // Destroying the window first lets OnDestroy run while this object is still whole. It nulls the
  // pointers it has dealt with and clears the flags, so the deletes below then act on null. If no
  // window was ever made, they free the bar and buttons from the constructor.
  if (m_hWnd) DestroyWindow();
  if (!m_bScrollBarElement) delete m_pScrollBar;
  if (!m_bButtonElements[0]) delete m_pUpButton;
  if (!m_bButtonElements[1]) delete m_pDownButton;
  m_pScrollBar = nullptr;
  m_pUpButton = m_pDownButton = nullptr;
}

// ---- Items ----
int CxSkinDropList::SetCurSel(int index) {
  // Clears the selection and returns -1. An index out of range also returns -1 but leaves the
  // selection as it was, so the result alone does not tell the two apart.
  if (index == -1) {
    m_nSelection = -1;
    return -1;
  }
  if (index < 0 || index >= GetCount()) return -1;
  m_nSelection = index;
  return index;
}

void CxSkinDropList::ResetContent() {
  m_items.clear();
  m_nScrollOffset = 0;
  m_nSelection = -1;
  m_nHighlight = -1;
}

int CxSkinDropList::AddString(const std::u16string& text) {
  auto item = std::make_unique<DropListItem>();
  item->text = text;
  for (int state = 0; state < 2; ++state) {
    StyleRecord& style = m_style[state];
    // The font is made when the first item needs it, so name, height and weight must be set before
    // that. Items borrow the font and image pointers, which the style record owns, but copy the
    // colour: a later colour change reaches only items added after it.
    if (!style.font) style.font = MakeFont(style.fontName, style.fontHeight, style.bold);
    item->font[state] = style.font.get();
    item->image[state] = style.image.get();
    item->textColour[state] = style.textColour;
  }
  item->selectedBackColour = m_style[1].backColour;
  m_items.push_back(std::move(item));
  return GetCount() - 1;
}

int CxSkinDropList::DeleteString(UINT index) {
  // The unsigned index means a negative argument arrives as a huge number and is refused here too.
  if (index >= m_items.size()) return -1;
  m_items.erase(m_items.begin() + index);
  const int i = static_cast<int>(index);
  // The selection follows its item: with item 4 selected, deleting item 2 makes it 3, deleting
  // item 4 clears it, and deleting item 6 leaves it alone.
  if (m_nSelection == i) m_nSelection = -1;
  else if (m_nSelection > i) --m_nSelection;
  if (m_nHighlight >= GetCount()) m_nHighlight = -1;
  return GetCount();
}

int CxSkinDropList::SetItemValue(int index, const std::u16string& value) {
  if (index < 0 || index >= GetCount()) return -1;
  m_items[static_cast<size_t>(index)]->value = value;
  return index;
}

std::u16string CxSkinDropList::GetItemValue(int index) const {
  if (index < 0 || index >= GetCount()) return std::u16string();
  return m_items[static_cast<size_t>(index)]->value;
}

LONGLONG CxSkinDropList::GetItemData(int index) const {
  // A stored value of -1 looks the same to the caller as an index out of range.
  if (index < 0 || index >= GetCount()) return -1;
  return m_items[static_cast<size_t>(index)]->data;
}

int CxSkinDropList::SetItemData(int index, LONGLONG data) {
  if (index < 0 || index >= GetCount()) return -1;
  m_items[static_cast<size_t>(index)]->data = data;
  return index;
}

void CxSkinDropList::GetItemText(int index, std::u16string& out) const {
  // Out of range, the caller's string keeps whatever it held before.
  if (index < 0 || index >= GetCount()) return;
  out = m_items[static_cast<size_t>(index)]->text;
}

int CxSkinDropList::SetItemText(int index, const std::u16string& text) {
  if (index < 0 || index >= GetCount()) return -1;
  // Nothing is measured or redrawn here; the truncated flag catches up when the row is next drawn.
  m_items[static_cast<size_t>(index)]->text = text;
  return index;
}

// ---- Looks ----
void CxSkinDropList::SetItemImage(int state, const std::u16string& path) {
  if (path.empty()) return;
  Bitmap* image = LoadBitmapFromFile(path.c_str());
  if (!image) throw CxSkinControlsException::Formatted(u"DropList ItemNormal: failed to load %s", path.c_str());
  // This frees the previous bitmap, to which existing items still point, so the loop below must
  // give them the new one before anything is drawn. A failed load throws before this step and
  // leaves the old image in use.
  Style(state).image.reset(image);
  for (auto& item : m_items) item->image[state ? 1 : 0] = image;
}

void CxSkinDropList::SetBackgroundImage(const std::u16string& path) {
  m_strBackgroundPath = path;
  Bitmap* image = LoadBitmapFromFile(path.c_str());
  if (!image) throw CxSkinControlsException::Formatted(u"DropList background: failed to load %s", path.c_str());
  m_pBackground.reset(image);
}

// The bar's own failure gives way to the list's message.
void CxSkinDropList::SetScrollBackground(const std::u16string& path) {
  try {
    m_pScrollBar->SetBarSkin(path);
  } catch (const CxSkinControlsException&) {
  }
  m_strScrollBackPath = path;
  Bitmap* image = LoadBitmapFromFile(path.c_str());
  if (!image) throw CxSkinControlsException::Formatted(u"Scroll background: failed to load %s", path.c_str());
  m_pScrollBack.reset(image);
}

void CxSkinDropList::SetScrollThumb(const std::u16string& path) {
  try {
    m_pScrollBar->SetThumbSkin(path);
  } catch (const CxSkinControlsException&) {
  }
  m_strScrollThumbPath = path;
  Bitmap* image = LoadBitmapFromFile(path.c_str());
  if (!image) throw CxSkinControlsException::Formatted(u"Scroll Block: failed to load %s", path.c_str());
  m_pScrollThumb.reset(image);
}

void CxSkinDropList::SetScrollButtonImage(const std::u16string& path, BOOL top, int state) {
  CxSkinRepeatButton* button = top ? m_pUpButton : m_pDownButton;
  // The pointers are null once the window has been destroyed.
  if (!button) return;
  switch (state) {
    case 0: button->SetNormalSkin(path); break;
    case 1: button->SetOverSkin(path); break;
    case 2: button->SetDownSkin(path); break;
    case 3: button->SetDisableSkin(path); break;
    default: break;
  }
}

void CxSkinDropList::MeasureList(SIZE& out) {
  const int count = GetCount();
  // An empty list is given the height of three rows. With 20-pixel rows and margins of 1 above and
  // below, no items give 62 and five items give 102.
  out.cy = m_rcMargins.top + m_rcMargins.bottom + (count ? count : 3) * m_nItemHeight;
  out.cx = 0;
  // The normal font exists only after AddString has run, so before that the width stays 0.
  if (!m_style[0].font) return;
  HDC dc = m_hWnd ? ::GetDC(m_hWnd) : ::GetDC(nullptr);
  int widest = 0;
  for (auto& item : m_items) widest = std::max(widest, item->NeededWidth(dc));
  ::ReleaseDC(m_hWnd, dc);
  out.cx = widest;
  // Margins are added only to a real text width, so 0 still means that nothing was measured. The
  // scroll bar's width is not included.
  if (out.cx > 0) out.cx += m_rcMargins.left + m_rcMargins.right;
}

int CxSkinDropList::GetScrollBarWidth() const {
  // The scroll background image sets the bar's width; without one the bar takes no room from the
  // rows.
  return m_pScrollBack ? static_cast<int>(m_pScrollBack->GetWidth()) : 0;
}

BOOL CxSkinDropList::IsScrollBarShown() const {
  return m_bScrollBarElement && m_pScrollBar && m_pScrollBar->IsVisible();
}

// ---- Layout and scrolling ----
void CxSkinDropList::Layout() {
  RECT client{0, 0, 0, 0};
  if (m_hWnd) ::GetClientRect(m_hWnd, &client);
  m_rcItems = RECT{client.left + m_rcMargins.left, client.top + m_rcMargins.top, client.right - m_rcMargins.right,
                   client.bottom - m_rcMargins.bottom};
  // Scrolling starts again from the top at each layout; further down the offset is raised if the
  // highlighted row would be out of view.
  m_nScrollOffset = 0;
  // Every paint places the items it shows; until then none is shown or hit.
  for (auto& item : m_items) item->w = item->h = 0;
  const int visible = m_rcItems.bottom - m_rcItems.top;
  // The number of pixels that do not fit, which becomes the bar's range: ten 20-pixel rows in 150
  // visible pixels give 50.
  const int overflow = GetCount() * m_nItemHeight - visible;
  CxSkinRepeatButton* buttons[2] = {m_pUpButton, m_pDownButton};
  if (overflow >= 1) {
    const int width = GetScrollBarWidth();
    const int upHeight = static_cast<int>(m_pUpButton->GetImageSize().cy);
    const int downHeight = static_cast<int>(m_pDownButton->GetImageSize().cy);
    // The bar is cut from the full item area, between the two buttons, before the rows are
    // narrowed. With a right edge of 200 and a width of 16, the bar covers 184 to 200 and the rows
    // then end at 184.
    const RECT bar{m_rcItems.right - width, m_rcItems.top + upHeight, m_rcItems.right, m_rcItems.bottom - downHeight};
    m_rcItems.right -= width;
    // Creation happens on the first layout that overflows. Later layouts only move the bar, and
    // hide it when the items fit.
    if (!m_bScrollBarElement) {
      m_pScrollBar->SetOrientation(0);
      m_pScrollBar->ShowValueTip(FALSE);
      m_pScrollBar->SetParentObject(this);
      m_pScrollBar->SetLeft(bar.left);
      m_pScrollBar->SetTop(bar.top);
      m_pScrollBar->SetWidth(bar.right - bar.left);
      m_pScrollBar->SetHeight(bar.bottom - bar.top);
      try {
        m_bScrollBarElement = static_cast<IxSkinObject*>(m_pScrollBar)->Create();
      } catch (const CxSkinControlsException&) {
        // Without its images the bar cannot be laid out; the list still scrolls by keys.
        m_bScrollBarElement = m_pScrollBar->IsCreated();
      }
      m_pScrollBar->SetListener(this);
    } else {
      m_pScrollBar->SetRect(bar, FALSE);
    }
    if (m_bScrollBarElement) {
      try {
        m_pScrollBar->SetRange(0, overflow);
      } catch (const CxSkinControlsException&) {
      }
    }
    const int highlightBottom = (m_nHighlight + 1) * m_nItemHeight;
    // Brings the highlighted row to the bottom edge if it lies below. With 150 visible pixels and
    // 20-pixel rows, row 9 ends at 200 and needs offset 50, while row 3 ends at 80 and needs none.
    if (m_nHighlight >= 0 && highlightBottom > visible) m_nScrollOffset = highlightBottom - visible;
    if (m_bScrollBarElement) {
      // The bar runs against the offset: its maximum stands for the top of the list and 0 for the
      // end. OnSliderPosChanged turns the value back the same way.
      m_pScrollBar->SetPos(static_cast<float>(overflow - m_nScrollOffset), FALSE);
      m_pScrollBar->SetVisible(TRUE, FALSE);
    }
    const char16_t* names[2] = {u"Button_Scroll_Up", u"Button_Scroll_Down"};
    const UINT ids[2] = {kScrollUpId, kScrollDownId};
    for (int b = 0; b < 2; ++b) {
      CxSkinRepeatButton* button = buttons[b];
      const int height = static_cast<int>(button->GetImageSize().cy);
      // A button without an image is left out, and the bar already fills its place because that
      // height was counted as 0.
      if (height < 1) continue;
      const RECT place = b == 0 ? RECT{bar.left, bar.top - height, bar.right, bar.top}
                                : RECT{bar.left, bar.bottom, bar.right, bar.bottom + height};
      if (!m_bButtonElements[b]) {
        button->SetName(names[b]);
        button->SetParentObject(this);
        button->SetLeft(place.left);
        button->SetTop(place.top);
        button->SetWidth(place.right - place.left);
        button->SetHeight(place.bottom - place.top);
        // These ids match the ON_COMMAND entries of the message map, and the names set above are
        // those OnButtonClick compares.
        button->SetId(static_cast<int>(ids[b]));
        m_bButtonElements[b] = static_cast<IxSkinObject*>(button)->Create();
        button->SetListener(this);
      } else {
        button->SetRect(place, FALSE);
      }
      button->SetVisible(TRUE, FALSE);
    }
  } else {
    if (m_bScrollBarElement) m_pScrollBar->SetVisible(FALSE, FALSE);
    // The buttons would scroll a list that fits.
    for (int b = 0; b < 2; ++b)
      if (m_bButtonElements[b]) buttons[b]->SetVisible(FALSE, FALSE);
  }
  // Taken after the bar's width has been removed, so a row never reaches under the bar.
  m_nItemWidth = m_rcItems.right - m_rcItems.left;
}

int CxSkinDropList::MaxOffset() const {
  return std::max(0, GetCount() * m_nItemHeight - (m_rcItems.bottom - m_rcItems.top));
}

void CxSkinDropList::SetScrollPos() {
  // Passes an offset changed by the keys on to the bar. Without a shown bar this does nothing, but
  // the offset still holds.
  if (IsScrollBarShown()) m_pScrollBar->SetPos(static_cast<float>(m_pScrollBar->GetMax() - m_nScrollOffset), TRUE);
}

void CxSkinDropList::ScrollByItem(BOOL down) {
  if (!IsScrollBarShown()) return;
  const int m = MaxOffset();
  // One row per step, held within the limits: from offset 40 with 20-pixel rows and a maximum of
  // 50, a step down ends at 50, not 60.
  const int offset = down ? std::min(m_nScrollOffset + m_nItemHeight, m) : std::max(m_nScrollOffset - m_nItemHeight, 0);
  if (offset != m_nScrollOffset) {
    // Stored before the bar is moved, so that if the bar reports its new position back,
    // OnSliderPosChanged finds the same offset and does not redraw again.
    m_nScrollOffset = offset;
    RedrawItems();
  }
  // The focus must stay on the list's window, because OnKillFocus hides the list.
  if (m_hWnd) ::SetFocus(m_hWnd);
  m_pScrollBar->SetPos(static_cast<float>(m - m_nScrollOffset), TRUE);
}

void CxSkinDropList::RedrawItems() {
  if (m_hWnd && ::IsWindowVisible(m_hWnd)) m_root.InvalidateRect(m_rcItems, FALSE);
}

void CxSkinDropList::RedrawItem(int index) {
  const DropListItem* item = Item(index);
  // A height of 0 means the last paint left the row out, so there is no place to redraw.
  if (!item || item->h <= 0 || !m_hWnd) return;
  m_root.InvalidateRect(item->Rect(), FALSE);
}

void CxSkinDropList::HideList() {
  // Hiding sends WM_SHOWWINDOW, and OnShowWindow then reports m_nClicked to the owner. Callers
  // must have set the clicked index by now.
  if (m_hWnd && ::IsWindowVisible(m_hWnd)) ShowWindow(SW_HIDE);
}

BOOL CxSkinDropList::OnSliderPosChanged(const std::u16string&, float pos, int) {
  if (!m_hWnd || !::IsWindowVisible(m_hWnd) || !m_pScrollBar) return TRUE;
  // Undoes the bar's reversed direction: with a maximum of 50, position 30 is offset 20.
  const int offset = static_cast<int>(static_cast<float>(m_pScrollBar->GetMax()) - pos);
  if (offset != m_nScrollOffset) {
    m_nScrollOffset = offset;
    RedrawItems();
  }
  return TRUE;
}

BOOL CxSkinDropList::OnButtonClick(const std::u16string& name) {
  if (name == u"Button_Scroll_Up") ScrollByItem(FALSE);
  else if (name == u"Button_Scroll_Down") ScrollByItem(TRUE);
  return TRUE;
}

void CxSkinDropList::OnScrollUpCommand() { ScrollByItem(FALSE); }
void CxSkinDropList::OnScrollDownCommand() { ScrollByItem(TRUE); }

// ---- Painting ----
void CxSkinDropList::DrawBackgroundColumns(HDC surface, int W, int H) {
  Graphics graphics(surface);
  if (!m_pBackground) {
    SolidBrush fill{Color(m_style[0].backColour)};
    graphics.FillRectangle(&fill, 0, 0, W, H);
    return;
  }
  graphics.SetInterpolationMode(InterpolationModeHighQualityBicubic);
  Bitmap* image = m_pBackground.get();
  const int iw = static_cast<int>(image->GetWidth()), ih = static_cast<int>(image->GetHeight());
  const int bottom = std::max(0, m_nBottomHeight);
  // The right column spans the right margin, the scroll bar and 15 pixels more, so that part of
  // the image is not stretched sideways. With a width of 200 and rows ending at 183, it is 32
  // wide. For a 100-pixel image, the middle column then stretches 53 source pixels over 153, and
  // the left 15 keep their size.
  const int c = W - m_rcItems.right + 15;
  // One band of rows: source rows (sy, sh) into destination rows (dy, dh), in three columns. A column
  // whose source or destination would be empty or negative is left out.
  auto band = [&](int sy, int sh, int dy, int dh) {
    if (sh <= 0 || dh <= 0) return;
    struct Column {
      int sx, sw, dx, dw;
    };
    const Column columns[3] = {{0, std::min(15, iw), 0, std::min(15, W)},
                               {15, iw - c - 15, 15, W - c - 15},
                               {std::max(0, iw - c), std::min(c, iw), std::max(0, W - c), std::min(c, W)}};
    for (const Column& col : columns) {
      if (col.sw <= 0 || col.dw <= 0) continue;
      graphics.DrawImage(image, Rect(col.dx, dy, col.dw, dh), col.sx, sy, col.sw, sh, UnitPixel);
    }
  };
  // An image taller than the list is cropped, not squeezed; a shorter one is stretched. With a
  // list of 120 and a bottom of 10, a 300-pixel image gives its first 110 rows unscaled, while a
  // 60-pixel image stretches 50 rows over 110. The bottom band is taken from the image's last rows
  // and keeps its height.
  const int sourceHeight = std::min(ih, H) - bottom;
  band(0, sourceHeight, 0, H - bottom);
  if (bottom > 0) band(ih - bottom, bottom, H - bottom, bottom);
}

void CxSkinDropList::PaintRoot(HDC dc, const RECT* clipRect) {
  RECT client{0, 0, 0, 0};
  if (m_hWnd) ::GetClientRect(m_hWnd, &client);
  const int W = client.right, H = client.bottom;
  if (W <= 0 || H <= 0) return;
  // The surface serves twice: its background is copied out first, then the rows are drawn over
  // that same background and copied in a second pass.
  CompatibleBitmapDC surface;
  if (!surface.Create(dc, W, H)) return;
  DrawBackgroundColumns(surface.GetDC(), W, H);
  const RECT area = clipRect ? *clipRect : client;
  ::BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, surface.GetDC(), area.left,
           area.top, SRCCOPY);
  // The root paints straight to the target between the two copies. It must come after the
  // background, which would cover it, and the second copy stays inside the item area so as not to
  // overwrite it.
  m_root.CLayerWnd::Paint(dc, clipRect);
  CxSkinToolTip* tip = GetToolTip();
  // Rows may have moved since the last paint, so the old tools, numbered from 1 to m_nToolCount,
  // are removed and added afresh with their new rectangles.
  if (tip)
    for (int id = m_nToolCount; id >= 1; --id) tip->RemoveTool(&m_root, id);
  m_nToolCount = 0;
  int y = m_rcItems.top - m_nScrollOffset;
  for (size_t i = 0; i < m_items.size(); ++i) {
    DropListItem& item = *m_items[i];
    // Rows cut by an edge still count. With the area starting at 0 and 20-pixel rows, a row at -19
    // is drawn and one at -20 is not.
    if (m_rcItems.top - m_nItemHeight < y && y < m_rcItems.bottom && m_nItemHeight > 0) {
      item.x = m_rcItems.left;
      item.y = y;
      item.w = m_nItemWidth;
      item.h = m_nItemHeight;
      {
        // Each row is an element of the list's window; the item area's edges cut what shows of it.
        layout_record::ElementScope painting(&item, m_hWnd, u"item " + sim::Utf8ToUtf16(std::to_string(i + 1)),
                                             item.Rect(), m_rcItems);
        // The highlighted row is drawn in the second style; the stored selection plays no part
        // here.
        item.Draw(surface.GetDC(), static_cast<int>(i) == m_nHighlight ? TRUE : FALSE);
      }
      if (tip && item.truncated) {
        const RECT rect = item.Rect();
        tip->AddTool(&m_root, item.text.c_str(), &rect, ++m_nToolCount);
      }
    } else {
      // With no size the row fails HitTest and is skipped by RedrawItem, so an old rectangle
      // cannot catch a click after scrolling.
      item.w = item.h = 0;
    }
    y += m_nItemHeight;
  }
  // The copy is limited to the item area, which trims the parts of half-visible rows that were
  // drawn beyond it.
  RECT items = m_rcItems;
  if (clipRect)
    items = RECT{std::max(items.left, clipRect->left), std::max(items.top, clipRect->top),
                 std::min(items.right, clipRect->right), std::min(items.bottom, clipRect->bottom)};
  if (items.right > items.left && items.bottom > items.top)
    ::BitBlt(dc, items.left, items.top, items.right - items.left, items.bottom - items.top, surface.GetDC(), items.left,
             items.top, SRCCOPY);
}

// ---- Messages ----
BOOL CxSkinDropList::PreTranslateMessage(MSG* message) {
  // Takes the key before it is dispatched. Returning TRUE ends the message, so OnKeyDown does not
  // handle the same key a second time.
  if (message->hwnd == m_hWnd && message->message == WM_KEYDOWN) {
    HandleKey(static_cast<UINT>(message->wParam));
    return TRUE;
  }
  return CxSkinDialog::PreTranslateMessage(message);
}

int CxSkinDropList::OnCreate(LPCREATESTRUCT) {
  Default();
  // The dialog setup is called directly, after the default handling of WM_CREATE. Returning 0 lets
  // the creation go on.
  OnInitDialog();
  return 0;
}

void CxSkinDropList::OnDestroy() {
  // Runs for the first destruction only, as nothing sets the flag again. Items go before the
  // styles because they point to the styles' fonts and images. The bar and buttons are deleted
  // here only if they never became elements; otherwise the window's tree frees them.
  if (m_bReleasePending) {
    m_bReleasePending = FALSE;
    m_items.clear();
    m_pScrollBack.reset();
    m_pScrollThumb.reset();
    for (StyleRecord& style : m_style) {
      style.image.reset();
      style.font.reset();
    }
    if (!m_bScrollBarElement) {
      delete m_pScrollBar;
      m_pScrollBar = nullptr;
    }
    for (int b = 0; b < 2; ++b) {
      // A reference to the member pointer, so that setting it to null below reaches the member and
      // the destructor does not delete the button again.
      CxSkinRepeatButton*& button = b == 0 ? m_pUpButton : m_pDownButton;
      if (!m_bButtonElements[b]) {
        delete button;
        button = nullptr;
      }
    }
  }
  CxSkinDialog::OnDestroy();
  // The tree that held the bar and the buttons is gone with the window.
  if (m_bScrollBarElement) m_pScrollBar = nullptr;
  if (m_bButtonElements[0]) m_pUpButton = nullptr;
  if (m_bButtonElements[1]) m_pDownButton = nullptr;
  // Cleared after the pointers, since the lines above still use the flags to tell which ones the
  // tree owned.
  m_bScrollBarElement = FALSE;
  m_bButtonElements[0] = m_bButtonElements[1] = FALSE;
}

void CxSkinDropList::OnMouseMove(UINT flags, CPoint point) {
  if (Inside(m_rcItems, point)) {
    const int old = m_nHighlight;
    // There is no break, because each item must see the move to clear its own hover flag. The
    // highlight changes only on entering a row, so after the arrow keys have moved it, a small
    // move within the same row does not pull it back.
    for (size_t i = 0; i < m_items.size(); ++i) {
      if (m_items[i]->TrackHover(point)) {
        m_nHighlight = static_cast<int>(i);
        RedrawItem(m_nHighlight);
      }
    }
    if (m_nHighlight != old && old >= 0) RedrawItem(old);
  }
  CxSkinDialog::OnMouseMove(flags, point);
}

void CxSkinDropList::OnLButtonDown(UINT flags, CPoint point) {
  // The root sees the press first. The capture then brings the matching release to this window
  // even if the pointer has left it.
  m_root.OnLButtonDown(flags, point);
  ::SetCapture(m_hWnd);
  Default();
}

void CxSkinDropList::OnLButtonUp(UINT flags, CPoint point) {
  if (Inside(m_rcItems, point)) {
    for (size_t i = 0; i < m_items.size(); ++i) {
      if (m_items[i]->HitTest(point)) {
        // Set before HideList, which reports it. A release inside the item area but on no row
        // still closes the list and leaves the index at -1.
        m_nClicked = static_cast<int>(i);
        break;
      }
    }
    HideList();
  }
  CxSkinDialog::OnLButtonUp(flags, point);
}

void CxSkinDropList::OnKillFocus(CWnd*) {
  Default();
  // A list that loses the focus without a choice reports the -1 set when it was shown.
  HideList();
}

void CxSkinDropList::OnShowWindow(BOOL show, UINT status) {
  CxSkinDialog::OnShowWindow(show, status);
  if (show) {
    ::SetFocus(m_hWnd);
    m_nClicked = -1;
    // Must precede Layout, which scrolls the highlighted row into view.
    m_nHighlight = m_nSelection;
    // With the flags cleared, a pointer already resting over a row counts as entering it on its
    // first move.
    for (auto& item : m_items) item->hover = FALSE;
    Layout();
    m_root.Invalidate(TRUE);
    return;
  }
  // Only a real row changes the selection; -1 and kClosedByKey keep the old one, yet the owner is
  // told in each case. The selection is stored first, so an owner calling GetCurSel from the
  // callback reads the new value.
  if (m_nClicked >= 0) m_nSelection = m_nClicked;
  if (m_pOwner) m_pOwner->OnComboBoxSelChange(std::u16string(), m_nClicked);
}

// WM_CLOSE is swallowed, so a close request does not destroy the window.
void CxSkinDropList::OnClose() {}

BOOL CxSkinDropList::OnMouseWheel(UINT flags, short delta, CPoint point) {
  if (IsScrollBarShown()) {
    const int m = m_pScrollBar->GetMax();
    int offset = m_nScrollOffset;
    // Each wheel message moves one row, whatever the size of delta, and stops at either end.
    if (delta < 0 && offset < m) offset = std::min(offset + m_nItemHeight, m);
    else if (delta > 0 && offset > 0) offset = std::max(offset - m_nItemHeight, 0);
    if (offset != m_nScrollOffset) {
      m_nScrollOffset = offset;
      m_pScrollBar->SetPos(static_cast<float>(m - offset), TRUE);
      RedrawItems();
    }
  }
  return CxSkinDialog::OnMouseWheel(flags, delta, point);
}

void CxSkinDropList::OnKeyDown(UINT key, UINT, UINT) { HandleKey(key); }

void CxSkinDropList::HandleKey(UINT key) {
  const int visible = m_rcItems.bottom - m_rcItems.top;
  if (key == VK_UP) {
    if (m_nHighlight > 0) {
      --m_nHighlight;
      // Scrolls up just far enough to show the whole row: with 20-pixel rows and offset 50, moving
      // to row 2 sets the offset to 40.
      if (m_nScrollOffset > m_nHighlight * m_nItemHeight) {
        m_nScrollOffset = m_nHighlight * m_nItemHeight;
        SetScrollPos();
      }
      RedrawItems();
    }
  } else if (key == VK_DOWN) {
    // With no highlight the index is -1, so the first press picks row 0. An empty list fails the
    // test, as -1 is not below -1.
    if (m_nHighlight < GetCount() - 1) {
      ++m_nHighlight;
      // The smallest offset that shows the row's lower edge: with 150 visible pixels and 20-pixel
      // rows, row 8 needs 30. It may be negative for rows near the top, which never scrolls.
      const int needed = (m_nHighlight + 1) * m_nItemHeight - visible;
      if (needed > m_nScrollOffset) {
        m_nScrollOffset = needed;
        SetScrollPos();
      }
      RedrawItems();
    }
  } else if (key == VK_RETURN) {
    // Without a highlight this passes on -1, which closes the list and keeps the selection.
    m_nClicked = m_nHighlight;
    HideList();
  } else {
    // Any other key lands here, Escape and Shift included, and closes the list without a choice.
    m_nHighlight = -1;
    m_nClicked = kClosedByKey;
    HideList();
  }
}
