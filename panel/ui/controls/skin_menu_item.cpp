/*
 * Measures, draws and hit-tests one menu row. The menu first asks for width and height, then sets
 * the rectangle and calls Draw, which lays out the title column, the content icon and the text
 * from left to right and notes whether the text was cut. Hover state selects the second of two
 * styles and one of the hover effects. The glow effect keeps a ready-made layer, which Draw and
 * the menu's timer compose over the row. An item also owns its submenu and connects it to the menu
 * that holds the item.
 */
#include "panel/ui/controls/skin_menu_item.h"

#include <algorithm>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/handler_interface.h"
#include "panel/ui/layout_record.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/controls/skin_menu.h"
#include "platform/gui/gdiplus/gdiplus.h"

using namespace Gdiplus;

namespace {

// No wrapping, an ellipsis where the text is cut, near alignment, lines centred.
StringFormat ItemFormat() {
  StringFormat format(StringFormatFlagsNoWrap);
  format.SetTrimming(StringTrimmingEllipsisCharacter);
  format.SetAlignment(StringAlignmentNear);
  format.SetLineAlignment(StringAlignmentCenter);
  return format;
}

// The screen's resolution, as the glow's font scales with it.
int Dpi() {
  HDC screen = ::GetDC(nullptr);
  // Falls back to 96, the value the font size is divided by later, so an unknown resolution leaves
  // the size unscaled.
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

CxSkinMenuItem::CxSkinMenuItem() {
  m_state[0].fontName = CxSkinCtrl::DefaultFaceName();
  m_state[1].fontName = CxSkinCtrl::DefaultFaceName();
}

CxSkinMenuItem::~CxSkinMenuItem() {
  if (m_pSubMenu) {
    // The window is destroyed while the submenu object is still whole and can answer the messages
    // this sends.
    if (m_pSubMenu->m_hWnd) m_pSubMenu->DestroyWindow();
    delete m_pSubMenu;
  }
}

// In this and the other state setters 0 means Normal and any other value means Over, so the array
// index stays in range.
void CxSkinMenuItem::SetStateBackColor(int state, DWORD argb) { m_state[state ? 1 : 0].backColour = argb; }
void CxSkinMenuItem::SetStateTextColor(int state, DWORD argb) { m_state[state ? 1 : 0].textColour = argb; }
void CxSkinMenuItem::SetStateFontName(int state, const std::u16string& name) { m_state[state ? 1 : 0].fontName = name; }
void CxSkinMenuItem::SetStateFontBold(int state, BOOL bold) { m_state[state ? 1 : 0].bold = bold; }
void CxSkinMenuItem::SetStateFontHeight(int state, int points) { m_state[state ? 1 : 0].fontHeight = points; }

void CxSkinMenuItem::SetItemContentImage(int state, const std::u16string& path) {
  if (path.empty()) return;
  Bitmap* image = LoadBitmapFromFile(path.c_str());
  // Thrown before the reset, so a failed load leaves the previous image in place.
  if (!image) throw CxSkinControlsException::Formatted(u"SetItemContentImage: failed to load %s", path.c_str());
  m_state[state ? 1 : 0].content.reset(image);
}

void CxSkinMenuItem::SetItemBackgroundImage(int state, const std::u16string& path) {
  if (path.empty()) return;
  Bitmap* image = LoadBitmapFromFile(path.c_str());
  if (!image) throw CxSkinControlsException::Formatted(u"SetItemContentImage: failed to load %s", path.c_str());
  m_state[state ? 1 : 0].background.reset(image);
}

void CxSkinMenuItem::LoadImage(ImageSlot slot, const std::u16string& path) {
  if (path.empty()) return;
  Bitmap* image = LoadBitmapFromFile(path.c_str());
  if (!image) throw CxSkinControlsException::Formatted(u"LoadImage: failed to load %s", path.c_str());
  // The slot owns the bitmap and frees the one it held. As in the setters above, a failure is
  // thrown before the slot is touched.
  m_images[slot].reset(image);
}

void CxSkinMenuItem::SetSubMenu(CxSkinMenu* menu) {
  // Setting the same menu again must not delete it, hence the comparison. A different one, or
  // null, ends the old submenu.
  if (m_pSubMenu && m_pSubMenu != menu) {
    if (m_pSubMenu->m_hWnd) m_pSubMenu->DestroyWindow();
    delete m_pSubMenu;
  }
  m_pSubMenu = menu;
  // The item has to be in its menu by now (AddItem sets the parent); otherwise the submenu is
  // owned but gets neither a listener nor a parent menu from here.
  if (!menu || !m_pParentObject) return;
  // The handler keeps one owner (the menu holding this item); the submenu only reports to it.
  if (IHandler* handler = m_pParentObject->FindHandler()) menu->SetListener(handler);
  // Makes the holding menu the submenu's parent, which lets HideMenu close both.
  menu->SetParentObject(m_pParentObject);
}

std::unique_ptr<Font> CxSkinMenuItem::MakeFont(const State& state) {
  // An empty name falls back to the default face, so a style can leave its font unset.
  const std::u16string& name = state.fontName.empty() ? CxSkinCtrl::DefaultFaceName() : state.fontName;
  return MakeFontOrSansSerif(name.c_str(), static_cast<REAL>(state.fontHeight),
                             state.bold ? FontStyleBold : FontStyleRegular);
}

void CxSkinMenuItem::EnsureFonts() {
  for (State& state : m_state)
    if (!state.font) state.font = MakeFont(state);
}

Bitmap* CxSkinMenuItem::ContentImage(BOOL hover) const {
  // The Over icon is optional: without one the Normal icon stays while the pointer is on the item.
  if (hover && m_state[1].content) return m_state[1].content.get();
  return m_state[0].content.get();
}

// Takes the wider of the two styles, so a bold Over font still fits and the menu need not change
// its width on hover. For texts of 80.6 and 92.3 the width is 92, plus a title column of 24 and 10
// spare, which makes 126; a Normal icon 16 wide adds 20 and gives 146.
int CxSkinMenuItem::Measure(HDC dc) {
  HDC measuring = dc;
  if (!measuring) measuring = ::GetDC(nullptr);
  int textWidth = 0;
  if (!m_strText.empty()) {
    Graphics graphics(measuring);
    const StringFormat format = ItemFormat();
    // Far wider than a menu text, so that the ellipsis trimming does not shorten what is being
    // measured.
    const RectF box(0, 0, 10000, 100);
    REAL widest = 0;
    for (const State& state : m_state) {
      std::unique_ptr<Font> font = MakeFont(state);
      RectF bounds;
      graphics.MeasureString(m_strText.c_str(), -1, font.get(), box, &format, &bounds);
      widest = std::max(widest, bounds.Width);
    }
    textWidth = static_cast<int>(widest);
  }
  // Only a DC obtained here is released; the caller keeps its own. The Graphics on it has already
  // gone out of scope.
  if (!dc) ::ReleaseDC(nullptr, measuring);
  int width = textWidth + m_nTitleWidth + 10;
  if (m_state[0].content) width += static_cast<int>(m_state[0].content->GetWidth()) + 4;
  return width;
}

int CxSkinMenuItem::GetHeight() {
  // A separator is as tall as its image and ignores the set height; without an image it takes no
  // room in the menu.
  if (m_nFlags & kSeparator) return m_images[kSeparatorImage] ? static_cast<int>(m_images[kSeparatorImage]->GetHeight()) : 0;
  return m_nHeight;
}

void CxSkinMenuItem::GetRect(RECT* rect) {
  if (rect) *rect = RECT{m_pos.x, m_pos.y, m_pos.x + m_size.cx, m_pos.y + m_size.cy};
}

BOOL CxSkinMenuItem::HitTest(POINT point) {
  // The rectangle tested below is the one from the last SetRect. Until then its size is zero and
  // no point lies inside.
  if ((m_nFlags & (kSeparator | kGrayed | kDisabled)) || GetHeight() <= 0) return FALSE;
  return point.x >= m_pos.x && point.x < m_pos.x + m_size.cx && point.y >= m_pos.y && point.y < m_pos.y + m_size.cy;
}

BOOL CxSkinMenuItem::HitTestHover(POINT point) {
  m_bHover = HitTest(point);
  return m_bHover;
}

void CxSkinMenuItem::Draw(HDC dc, BOOL hover) {
  Graphics graphics(dc);
  graphics.SetSmoothingMode(SmoothingModeAntiAlias);
  graphics.SetInterpolationMode(InterpolationModeHighQualityBicubic);
  const int x = m_pos.x, y = m_pos.y, w = m_size.cx, h = m_size.cy;
  // A separator line starts right of the title column and has no text, icon or hover effect.
  if (m_nFlags & kSeparator) {
    if (Bitmap* separator = m_images[kSeparatorImage].get())
      graphics.DrawImage(separator, x + m_nTitleWidth, y, w - m_nTitleWidth, h);
    return;
  }
  EnsureFonts();
  // Set before the effects, because DrawHighlight does nothing while the hover mark is off.
  m_bHover = hover;
  if (hover) {
    // The effect covers the full row or leaves the title column free. For x 8, width 200 and a
    // title of 24, skipping starts it at 32 and makes it 176 wide, so both forms end at the same
    // right edge.
    const int left = m_bSkipTitle ? x + m_nTitleWidth : x;
    if (m_nEffect == kEffectImage && m_images[kHoverImage]) {
      graphics.DrawImage(m_images[kHoverImage].get(), left, y, x + w - left, h);
    } else if (m_nEffect == kEffectFill) {
      SolidBrush fill{Color(m_state[1].backColour)};
      graphics.FillRectangle(&fill, left, y, x + w - left, h);
    } else if (m_nEffect == kEffectGlow) {
      DrawHighlight(dc);
    }
  }
  // The title column holds the check mark; an item without one shows its icon there, so that the column
  // is not left empty.
  Bitmap* mark = nullptr;
  // A checked item without a check image shows no mark at all; the icon does not step in for it.
  if (m_nFlags & kChecked) mark = m_images[kCheck].get();
  else if (!m_bSkipTitle) mark = m_images[kIcon].get();
  if (mark) {
    const int cw = static_cast<int>(mark->GetWidth()), ch = static_cast<int>(mark->GetHeight());
    // Centred in the title column: a 16 by 16 mark in a column of 24 and a row of 24 sits 4 pixels
    // from the left and the top.
    const RECT at{x + (m_nTitleWidth - cw) / 2, y + (h - ch) / 2, x + (m_nTitleWidth - cw) / 2 + cw, y + (h - ch) / 2 + ch};
    layout_record::NoteImage(mark, at, layout_record::Kind::Picture);
    graphics.DrawImage(mark, at.left, at.top, cw, ch);
  }
  // From here c is the left edge of what is still free: the icon moves it on by its width, and the
  // text gets the rest.
  int c = x + m_nTitleWidth;
  if (m_pSubMenu && m_images[kSubMenuArrow]) {
    Bitmap* arrow = m_images[kSubMenuArrow].get();
    const int aw = static_cast<int>(arrow->GetWidth()), ah = static_cast<int>(arrow->GetHeight());
    graphics.DrawImage(arrow, x + w - aw, y + (h - ah) / 2, aw, ah);
  }
  if (Bitmap* content = ContentImage(hover)) {
    const int iw = static_cast<int>(content->GetWidth()), ih = static_cast<int>(content->GetHeight());
    layout_record::NoteImage(content, RECT{c, y, c + iw, y + ih}, layout_record::Kind::Picture);
    if (Disabled()) {
      ColorMatrix grey = GreyByLuminance(0.5f);
      ImageAttributes attributes;
      attributes.SetColorMatrix(&grey);
      graphics.DrawImage(content, Rect(c, y, iw, ih), 0, 0, iw, ih, UnitPixel, &attributes);
    } else {
      graphics.DrawImage(content, c, y, iw, ih);
    }
    c += iw;
  }
  if (!m_strText.empty() && m_bDrawText) {
    const State& state = m_state[hover ? 1 : 0];
    // Hover comes before the disabled grey. The menu does not hover a disabled item, as HitTest
    // refuses it.
    const DWORD colour = hover ? m_state[1].textColour : Disabled() ? 0xFF808080 : m_state[0].textColour;
    SolidBrush brush{Color(colour)};
    const StringFormat format = ItemFormat();
    const RECT box{c, y, x + w, y + h};
    if (box.right > box.left && box.bottom > box.top)
      DrawStringBuffered(&graphics, m_strText.c_str(), box, state.font.get(), &brush, &format);
    // Measured without the cut, so that a text longer than the room reports itself.
    RectF bounds;
    graphics.MeasureString(m_strText.c_str(), -1, state.font.get(), RectF(0, 0, 10000, static_cast<REAL>(h)), &format,
                           &bounds);
    // A row 200 wide with a title of 24 and an icon of 16 leaves 160 for the text; one measuring
    // 172 counts as truncated, and PaintRoot then gives it a tooltip.
    m_bTruncated = bounds.Width > static_cast<REAL>(box.right - box.left) ? TRUE : FALSE;
  }
}

// Every layer of the glow is the same picture, so it is drawn once per look and composed as often as
// the animation asks; the composition over the menu is the same as drawing the glow there directly.
void CxSkinMenuItem::DrawHighlight(HDC dc) {
  if (m_nEffect != kEffectGlow || !m_bHover) return;
  const int w = m_size.cx, h = m_size.cy;
  if (w <= 0 || h <= 0) return;
  const std::u16string& family = m_state[1].fontName.empty() ? CxSkinCtrl::DefaultFaceName() : m_state[1].fontName;
  // Scales by the screen's resolution in whole numbers: a height of 10 at 144 dpi becomes 15.
  const int size = m_state[1].fontHeight * Dpi() / 96;
  // Holds what the layer's look depends on, so the setters need not discard the layer themselves.
  // Anything new that changes the glow has to join the key, or an old picture would go on being
  // shown.
  GlowKey key{w, h, m_strText, family, size, m_crLight, ContentImage(TRUE), m_bDrawText, m_nTitleWidth};
  if (!m_pGlow || !(key == m_glowKey)) {
    m_glowKey = key;
    // Two columns left of the item: the icon's glow starts two pixels left of the title column's edge.
    m_pGlow = std::make_unique<Bitmap>(w + 2, h, PixelFormat32bppARGB);
    Graphics layer(m_pGlow.get());
    // The layer begins two pixels left of the item, so its column 2 + title width lies on the
    // title column's edge, where Draw places the icon.
    int c = 2 + m_nTitleWidth;
    if (Bitmap* content = key.content) {
      DrawImageGlow(&layer, Rect(c - 2, 0, w + 2 - c, h - 4), content, m_crLight, 4);
      c += static_cast<int>(content->GetWidth());
    }
    // Skipped when the title and the icon leave no room, as the rectangle's width would be zero or
    // negative.
    if (!m_strText.empty() && m_bDrawText && w + 2 - c > 0)
      DrawTextGlow(&layer, Rect(c, 0, w + 2 - c, h), m_strText.c_str(), family.c_str(), static_cast<REAL>(size),
                   m_crLight, 6);
  }
  Graphics graphics(dc);
  // Moves the layer back by its two extra columns, which brings the glow into line with the icon
  // and text of Draw.
  graphics.DrawImage(m_pGlow.get(), m_pos.x - 2, m_pos.y, w + 2, h);
}
