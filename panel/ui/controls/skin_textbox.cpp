/*
 * Runs a single-line edit box: keys, characters, input-method results and mouse events change one
 * string and two indexes, the caret and the anchor, and the range between them is the selection.
 * Edits go through ContentChanged, which drops the cached widths; BoundaryX and the hit functions
 * measure them again on demand, so an index and an x coordinate can be turned into each other.
 * Handlers may set the caret index directly, because Paint passes it through SetCaret to scroll it
 * into view before drawing. Create must run before measuring gives real widths, since it builds
 * the measuring DC, the font and the formats. The caret timer runs while the box has focus and
 * merely notifies the listener; the blink phase itself flips during painting.
 */
#include "panel/ui/controls/skin_textbox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/handler_interface.h"
#include "panel/ui/layout_record.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/gui/input.h"
#include "platform/gui/system_metrics.h"
#include "platform/win32/clock.h"
#include "platform/win32/multimedia_timer.h"

using namespace Gdiplus;

namespace {

constexpr int kBorder = 2;
// Across, the text and the caret keep as far from the frame's border as every other field's text does;
// down, the room is the line's.
constexpr int kInnerMarginAcross = 3;
constexpr int kInnerMarginDown = 1;
// Bounds the content whatever the maximum length says: InsertText lets it grow to 65534 code
// units, and SetText accepts at most 65533.
constexpr int kLimit = 65535;

// Checks characters, not the form of a number: "1-2.." passes. An empty text passes too, which
// lets a number-only box be cleared through SetText.
bool IsNumberText(const std::u16string& text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u'-' || c == u'.' || (c >= u'0' && c <= u'9'); });
}

// Characters a pasted text may not hold.
bool IsFiltered(char16_t c) {
  // One such character makes Paste refuse the whole text; nothing is stripped out.
  return c == u'\t' || c == u'\n' || c == u'\r' || c == 7 || c == 8 || c == 12 || c == 11 || c == u'\'' || c == u'\\';
}

// The high bit of GetKeyState tells whether the key was down when the message being handled was
// queued, not at this instant.
bool KeyDown(int virtualKey) { return (::GetKeyState(virtualKey) & 0x8000) != 0; }

// 1 is the centre and 2 the far side; 0 and other values fall to the near side.
StringAlignment AlignmentOf(int align) {
  return align == 1 ? StringAlignmentCenter : align == 2 ? StringAlignmentFar : StringAlignmentNear;
}

}  // namespace

IMPLEMENT_DYNAMIC(CxSkinTextBox, CxSkinCtrl)

CxSkinTextBox::CxSkinTextBox() {
  m_nBlinkTime = ::GetCaretBlinkTime();
  LARGE_INTEGER frequency{};
  ::QueryPerformanceFrequency(&frequency);
  // With a frequency of 0, the right side of UpdateBlink's comparison would be 0 and the phase
  // would flip at every paint.
  m_nFrequency = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  m_nLastToggle = Now();
}

// The caret timer stops first, synchronously, so that no tick reaches a box half taken apart.
CxSkinTextBox::~CxSkinTextBox() {
  m_bFocused = FALSE;
  StopCaretTimer();
  delete m_pBackground;
  // The measuring Graphics draws on m_hMeasureDC, so it has to go before the DC is deleted below.
  m_pMeasure.reset();
  m_pFont.reset();
  m_pFormat.reset();
  m_pNearFormat.reset();
  m_pTextBrush.reset();
  if (m_hMeasureDC) ::DeleteDC(m_hMeasureDC);
}

LONGLONG CxSkinTextBox::Now() const {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// ---- Configuration ----
BOOL CxSkinTextBox::SetBackgroundImage(const std::u16string& path) {
  // The box owns the bitmap. The old one goes first, so an empty path or a failed load leaves the
  // box without a background.
  delete m_pBackground;
  m_pBackground = nullptr;
  if (path.empty()) return FALSE;
  m_pBackground = LoadBitmapFromFile(path.c_str());
  return m_pBackground ? TRUE : FALSE;
}

void CxSkinTextBox::SetReadOnly(BOOL readOnly) {
  m_bReadOnly = readOnly;
  // StartCaretTimer and Paint both look at this flag, so a read-only box neither blinks nor draws
  // a caret.
  m_bCaretSuppressed = readOnly ? TRUE : FALSE;
}

void CxSkinTextBox::SetNumberOnly(BOOL numberOnly) {
  m_bNumberOnly = numberOnly;
  // Lifts the suppression whatever SetReadOnly set before, so the order of these calls decides
  // whether the caret shows. Text already in the box is not checked against the new rule.
  m_bCaretSuppressed = FALSE;
}

void CxSkinTextBox::SetPassword(BOOL password) {
  m_bPassword = password;
  m_bCaretSuppressed = FALSE;
  // Mask characters have other widths than the letters they hide, so the cached edges no longer
  // hold.
  ContentChanged();
}

// Builds the font aside and swaps it in once GDI+ accepts it; on failure the old font stays and
// the caller sees false. A family that is not installed is replaced by the generic sans serif one.
bool CxSkinTextBox::MakeFont(bool italic) {
  const int style = GetFontStyle() | (italic ? FontStyleItalic : 0);
  FontFamily family(GetFontName().c_str());
  std::unique_ptr<Font> font;
  if (family.GetLastStatus() == Ok && family.IsAvailable())
    font = std::make_unique<Font>(&family, static_cast<REAL>(GetFontSize()), style, UnitPoint);
  else
    font = std::make_unique<Font>(FontFamily::GenericSansSerif(), static_cast<REAL>(GetFontSize()), style, UnitPoint);
  if (font->GetLastStatus() != Ok) return false;
  m_pFont = std::move(font);
  ContentChanged();
  return true;
}

BOOL CxSkinTextBox::Create() {
  // A box with no width or height takes its size from the background image, so SetBackgroundImage
  // has to come before Create. This must precede Box(), which reads the layout.
  if ((m_layout.width == 0 || m_layout.height == 0) && m_pBackground) {
    m_layout.width = static_cast<int>(m_pBackground->GetWidth());
    m_layout.height = static_cast<int>(m_pBackground->GetHeight());
  }
  const RECT rect = m_layout.Box();
  if (!CxSkinCtrl::Create(rect, m_pParentElement, static_cast<UINT>(m_nCtrlId))) return FALSE;
  // The text rectangle is cut from the client rectangle, so it can be worked out only once the
  // base class has created the element.
  UpdateTextRect();
  // Measuring needs only the screen's resolution: a memory DC like the window's outlives the window.
  if (CWnd* host = GetHostWnd()) {
    m_hHost = host->m_hWnd;
    HDC windowDc = GetHostDC();
    m_hMeasureDC = ::CreateCompatibleDC(windowDc);
    ReleaseHostDC(windowDc);
  }
  SetTextColor(GetTextColor());
  if (m_hMeasureDC) m_pMeasure = std::make_unique<Graphics>(m_hMeasureDC);
  // SetText may have run before there was a font and then only set the flag; the first font is
  // made to match it.
  MakeFont(m_bHintShown != FALSE);
  m_pTextBrush = std::make_unique<SolidBrush>(Color(CLayerWnd::IsEnabled(TRUE) ? GetTextColor() : GetDisabledTextColor()));
  m_pFormat = std::make_unique<StringFormat>(StringFormat::GenericTypographic());
  // The typographic format leaves out GDI+'s extra padding, so prefix widths match where the
  // characters land. Without the trailing-space flag a typed space would measure as nothing and
  // the caret would stand still.
  m_pFormat->SetFormatFlags(m_pFormat->GetFormatFlags() | StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
  m_pFormat->SetAlignment(AlignmentOf(GetTextHAlign()));
  m_pFormat->SetLineAlignment(AlignmentOf(GetTextVAlign()));
  // Keeps the same flags but stays near-aligned for RightEdge, while m_pFormat's alignment changes
  // in MeasureWhole.
  m_pNearFormat = std::make_unique<StringFormat>(m_pFormat.get());
  m_pNearFormat->SetAlignment(StringAlignmentNear);
  if (!m_strHint.empty()) SetText(m_strHint, FALSE);
  // The listener is looked up once, through the parent element, and is not owned. It stays null
  // without a parent object, so each use tests it.
  if (CxSkinObject* parent = CxSkinObject::OfElement(m_pParentElement)) m_pListener = parent->FindHandler();
  Refresh();
  return TRUE;
}

// Insets the client area by 2 + 3 across and 2 + 1 down: a client of 0,0,100,24 gives the text
// 5,3,95,21. Cached edges include the left side of this rectangle, so they are dropped with it.
void CxSkinTextBox::UpdateTextRect() {
  const RECT client = GetClientRect();
  const int across = kBorder + kInnerMarginAcross, down = kBorder + kInnerMarginDown;
  m_rcText = RECT{client.left + across, client.top + down, client.right - across, client.bottom - down};
  ContentChanged();
}

// The box and its ancestors must all be visible, and the box enabled; otherwise key, character and
// mouse handling stops at once.
BOOL CxSkinTextBox::IsInputEnabled() {
  for (CLayerWnd* e = this; e; e = e->GetParent())
    if (!e->IsVisible()) return FALSE;
  return CLayerWnd::IsEnabled(TRUE);
}

// ---- Content ----
void CxSkinTextBox::SetText(const std::u16string& text, BOOL redraw) {
  if (text.size() >= kLimit - 1) return;
  if (m_bNumberOnly && !IsNumberText(text)) return;
  // Text equal to the hint turns the box to its italic hint look, and other text turns it back. If
  // the new font cannot be made, the call returns with content, font and flag as they were. Before
  // Create there is no font and only the flag changes.
  if (!m_strHint.empty()) {
    if (text == m_strHint && !m_bHintShown) {
      if (m_pFont && !MakeFont(true)) return;
      m_bHintShown = TRUE;
    } else if (text != m_strHint && m_bHintShown) {
      if (m_pFont && !MakeFont(false)) return;
      m_bHintShown = FALSE;
    }
  }
  m_strContent = text;
  // The old indexes could lie beyond the end of a shorter text.
  m_nFirstVisible = m_nCaret = m_nAnchor = 0;
  ContentChanged();
  if (redraw) Redraw(FALSE);
}

// The hint is a look, not the user's input.
std::u16string CxSkinTextBox::GetText() { return m_bHintShown ? std::u16string() : m_strContent; }

// Compares the content itself and not the flag, so typed text that happens to equal the hint
// counts as none.
BOOL CxSkinTextBox::HasText() {
  if (m_strContent.empty()) return FALSE;
  return (!m_strHint.empty() && m_strContent == m_strHint) ? FALSE : TRUE;
}

std::u16string CxSkinTextBox::DisplayText() const {
  // One mask character per code unit keeps caret, anchor and prefix indexes valid for both the
  // content and what is shown. The hint itself stays readable.
  if (m_bPassword && !m_bHintShown) return std::u16string(m_strContent.size(), kMaskCharacter);
  return m_strContent;
}

void CxSkinTextBox::ContentChanged() {
  // One entry per boundary, so a text of n units has n + 1. The value -1 marks an edge not yet
  // measured, which RightEdge tests as negative.
  m_rightEdges.assign(m_strContent.size() + 1, -1.0f);
  m_bWholeMeasured = false;
}

// Inserts at the caret and leaves the caret and anchor after the new text. It neither removes a
// selection nor checks the maximum length or the read-only flag; callers do that first.
bool CxSkinTextBox::InsertText(const std::u16string& text) {
  if (text.empty()) return false;
  if (text.size() == 1 ? Length() >= kLimit - 1 : Length() + static_cast<int>(text.size()) >= kLimit) return false;
  m_strContent.insert(static_cast<size_t>(m_nCaret), text);
  m_nCaret += static_cast<int>(text.size());
  m_nAnchor = m_nCaret;
  ContentChanged();
  return true;
}

void CxSkinTextBox::DeleteSelection() {
  const int start = std::min(m_nCaret, m_nAnchor);
  const int end = std::max(m_nCaret, m_nAnchor);
  // The indexes move to the start before the erase, so they stay within the shortened text.
  // m_nFirstVisible may be left too high until the next SetCaret clamps it.
  m_nCaret = m_nAnchor = start;
  if (end > start) {
    m_strContent.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
    ContentChanged();
  }
}

// ---- Measuring ----
void CxSkinTextBox::MeasureWhole() {
  // Runs once per content, font or rectangle change; ContentChanged clears the flag.
  if (m_bWholeMeasured) return;
  m_bWholeMeasured = true;
  m_fWholeWidth = 0;
  m_fPlacedLeft = static_cast<float>(m_rcText.left);
  const std::u16string shown = DisplayText();
  const RectF layout(static_cast<REAL>(m_rcText.left), static_cast<REAL>(m_rcText.top),
                     static_cast<REAL>(m_rcText.right - m_rcText.left), static_cast<REAL>(m_rcText.bottom - m_rcText.top));
  if (!shown.empty() && m_pMeasure && m_pFont) {
    // An earlier overflowing text may have left the format near-aligned, so the configured
    // alignment is restored before measuring.
    m_pFormat->SetAlignment(AlignmentOf(GetTextHAlign()));
    RectF box;
    m_pMeasure->MeasureString(shown.c_str(), static_cast<INT>(shown.size()), m_pFont.get(), layout, m_pFormat.get(), &box);
    m_fWholeWidth = box.Width;
    m_fPlacedLeft = box.X;
  }
  m_bOverflow = m_fWholeWidth >= static_cast<float>(m_rcText.right - m_rcText.left);
  // Text as wide as the box or wider is drawn from the left, so that scrolling by whole characters
  // works the same for all alignments.
  if (m_pFormat) m_pFormat->SetAlignment(m_bOverflow ? StringAlignmentNear : AlignmentOf(GetTextHAlign()));
}

// Prefix widths are measured one prefix at a time, as GDI+ places them, and kept until the next edit.
float CxSkinTextBox::RightEdge(int index) {
  const float left = static_cast<float>(m_rcText.left);
  if (index <= 0 || !m_pMeasure || !m_pFont) return left;
  index = std::min(index, Length());
  // Makes the cache fit the content before the reference below is taken; resizing afterwards would
  // leave that reference dangling.
  if (static_cast<size_t>(index) >= m_rightEdges.size()) ContentChanged();
  float& edge = m_rightEdges[static_cast<size_t>(index)];
  if (edge < 0) {
    const std::u16string shown = DisplayText();
    const RectF layout(left, static_cast<REAL>(m_rcText.top), static_cast<REAL>(m_rcText.right - m_rcText.left),
                       static_cast<REAL>(m_rcText.bottom - m_rcText.top));
    RectF box;
    m_pMeasure->MeasureString(shown.c_str(), index, m_pFont.get(), layout, m_pNearFormat.get(), &box);
    edge = box.X + box.Width;
  }
  return edge;
}

// Gives the unscrolled x of a boundary. Near-aligned or overflowing text uses the measured edge as
// it is; otherwise the edge is shifted to where the aligned text starts. With the text area at 5
// to 95 and centred text 30 wide, the start is 35, and a prefix edge of 15 becomes 35 + (15 - 5) =
// 45.
float CxSkinTextBox::BoundaryX(int index) {
  const int align = GetTextHAlign();
  const float left = static_cast<float>(m_rcText.left);
  const float right = static_cast<float>(m_rcText.right);
  const float centre = static_cast<float>(m_rcText.left + (m_rcText.right - m_rcText.left) / 2);
  if (m_strContent.empty()) return align == 1 ? centre : align == 2 ? right : left;
  MeasureWhole();
  if (m_bOverflow || align == 0) return RightEdge(index);
  if (index <= 0) return m_fPlacedLeft;
  return m_fPlacedLeft + (RightEdge(index) - left);
}

// The first character whose right edge reaches x (the length when none does). Edges only grow, so a
// binary search finds the same character as a walk from the start.
int CxSkinTextBox::HitCharacter(float x) {
  const int length = Length();
  // Adds the same shift as BoundaryX, so x is compared in the same coordinates.
  const float shift = (m_bOverflow || GetTextHAlign() == 0) ? 0.0f : m_fPlacedLeft - static_cast<float>(m_rcText.left);
  int low = 0, high = length;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    // If this character's right edge reaches x, it or an earlier one is the answer; if not, the
    // search goes on after it. About log2(n) prefixes are measured instead of n.
    if (RightEdge(middle + 1) + shift >= x)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

int CxSkinTextBox::HitBoundary(float x) {
  const int length = Length();
  if (length == 0) return 0;
  MeasureWhole();
  // A press in the blank room beside aligned text goes to the nearer end of the text.
  if (!m_bOverflow && GetTextHAlign() != 0) {
    if (x < m_fPlacedLeft) return 0;
    if (x > m_fPlacedLeft + m_fWholeWidth) return length;
  }
  const int i = HitCharacter(x);
  if (i >= length) return length;
  const float shift = (m_bOverflow || GetTextHAlign() == 0) ? 0.0f : m_fPlacedLeft - static_cast<float>(m_rcText.left);
  const float previous = RightEdge(i) + shift;
  const float edge = RightEdge(i + 1) + shift;
  // The middle of the character decides: between edges 25 and 35, an x of 31 gives the boundary
  // after it, while 30 and less give the one before.
  return std::min(length, x > previous + 0.5f * (edge - previous) ? i + 1 : i);
}

// Clamps the caret and scrolls as little as needed. A caret left of the view becomes the first
// visible character; one that fits changes nothing.
void CxSkinTextBox::SetCaret(int index) {
  m_nCaret = std::clamp(index, 0, Length());
  const float width = static_cast<float>(m_rcText.right - m_rcText.left);
  const float x0 = BoundaryX(m_nFirstVisible);
  const float x1 = BoundaryX(m_nCaret);
  if (x1 < x0) {
    m_nFirstVisible = m_nCaret;
  } else if (x0 + width >= x1) {
  } else {
    // The caret is past the right side, so b is the leftmost x that can still be seen. With
    // characters 10 wide, left 5 and width 50, a caret at index 8 has x1 = 85 and b = 35.
    // HitCharacter gives 2, whose left boundary 25 is below 35, so the view starts at 3 and
    // characters 3 to 7 fill it.
    const float b = x1 - width;
    const int j = HitCharacter(b);
    m_nFirstVisible = BoundaryX(j) < b ? j + 1 : j;
  }
  m_nFirstVisible = std::clamp(m_nFirstVisible, 0, Length());
}

// Shows the caret at once and starts a fresh period, so it does not vanish while the user types or
// moves it.
void CxSkinTextBox::ResetCaretBlink() {
  m_bCaretPhase = TRUE;
  m_nLastToggle = Now();
}

// ---- Painting ----
void CxSkinTextBox::UpdateBlink() {
  // Without a running timer the phase stays as focus and key handling left it.
  if (!m_nCaretTimer.load()) return;
  const LONGLONG now = Now();
  // Whole counter ticks: a tick that comes exactly one period later must flip the phase.
  if ((now - m_nLastToggle) * 1000 >= static_cast<LONGLONG>(m_nBlinkTime) * m_nFrequency) {
    m_bCaretPhase = !m_bCaretPhase;
    m_nLastToggle = now;
  }
}

void CxSkinTextBox::Paint(HDC dc, const RECT*) {
  if (!IsVisible()) return;
  m_paintLock.Lock();
  {
    // The inner block ends the frame's life before the paint lock is released.
    CSkinPaintFrame frame(this, dc);
    const RECT& client = frame.Client();
    Graphics* graphics = frame.Graphics();
    graphics->SetTextRenderingHint(TextRenderingHintAntiAlias);
    const BOOL enabled = CLayerWnd::IsEnabled(TRUE);
    if (m_pBackground) {
      DrawImageStretched(graphics, m_pBackground, client, kStretchFill, GetTransparency(), enabled ? FALSE : TRUE);
      layout_record::NoteImage(m_pBackground, client, layout_record::Kind::Field);
    } else {
      layout_record::NotePlace();  // a box without a frame is still seen where it lies
    }

    // Edits and mouse moves set m_nCaret directly, so the view is brought up to date here, before
    // the boundaries below are read.
    SetCaret(m_nCaret);
    const float f = BoundaryX(m_nFirstVisible);
    const float d = BoundaryX(m_nCaret);
    const float e = BoundaryX(m_nAnchor);
    // Read after the BoundaryX calls, because for non-empty text they run MeasureWhole, which sets
    // m_bOverflow.
    const bool nearPlaced = m_bOverflow || GetTextHAlign() == 0;
    const RectF textRect(static_cast<REAL>(m_rcText.left), static_cast<REAL>(m_rcText.top),
                         static_cast<REAL>(m_rcText.right - m_rcText.left), static_cast<REAL>(m_rcText.bottom - m_rcText.top));
    if (m_nCaret != m_nAnchor) {
      // Moves the selection from unscrolled to drawn coordinates: with left 5 and the first
      // visible boundary at 35, a selection from 45 to 65 is drawn from 15 to 35. The part
      // scrolled out of view is then cut off.
      const float shift = nearPlaced ? static_cast<float>(m_rcText.left) - f : -1.0f;
      RectF selection(std::min(d, e) + shift, textRect.Y, std::fabs(d - e), textRect.Height);
      const float x0 = std::max(selection.X, textRect.X);
      const float x1 = std::min(selection.X + selection.Width, textRect.X + textRect.Width);
      if (x1 > x0) {
        SolidBrush brush{Color(m_crSelection)};
        graphics->FillRectangle(&brush, RectF(x0, textRect.Y, x1 - x0, textRect.Height));
      }
    }
    const std::u16string shown = DisplayText();
    if (m_pFont && m_pTextBrush && m_nFirstVisible < static_cast<int>(shown.size())) {
      // A box the handler disabled shows its text greyed, as a label beside it does.
      m_pTextBrush->SetColor(Color(enabled ? GetTextColor() : GetDisabledTextColor()));
      // Drawing starts at the first visible character, so the drawn string itself does the
      // scrolling.
      const std::u16string visible = shown.substr(static_cast<size_t>(m_nFirstVisible));
      DrawStringBuffered(graphics, visible.c_str(), m_rcText, m_pFont.get(), m_pTextBrush.get(), m_pFormat.get());
    }
    UpdateBlink();
    if (m_bFocused.load() && m_bCaretPhase && !m_bCaretSuppressed) {
      const float left = static_cast<float>(m_rcText.left);
      const float width = static_cast<float>(m_rcText.right - m_rcText.left);
      const int align = GetTextHAlign();
      // The bar is one unit wide and centred on its boundary, hence the half subtracted. For
      // near-placed text with left 5, first visible at 35 and caret at 65, x is 5 - 35 + 65 - 0.5
      // = 34.5. In an empty centred box both boundaries are the centre and cancel out, so half the
      // width is added to reach the middle.
      float x = 0;
      if (nearPlaced)
        x = left - f + d - 0.5f;
      else if (align == 1)
        x = (m_strContent.empty() || m_nFirstVisible > 0) ? (d - f + left) + 0.5f * width - 0.5f : d - 0.5f;
      else if (align == 2)
        x = (m_strContent.empty() || m_nFirstVisible > 0) ? left - f - 0.5f + d + static_cast<float>(m_rcText.right) - 2
                                                          : d - 0.5f;
      SolidBrush caret{Color(m_crCaret)};
      graphics->FillRectangle(&caret, RectF(x, textRect.Y, 1.0f, textRect.Height));
      layout_record::NoteCaret(RECT{static_cast<LONG>(std::floor(x)), m_rcText.top, static_cast<LONG>(std::ceil(x + 1.0f)),
                                    m_rcText.bottom});
    }
  }
  m_paintLock.Unlock();
}

// ---- Caret timer ----
void CxSkinTextBox::StartCaretTimer() {
  // A second start while a timer runs would overwrite its id, and the first timer could no longer
  // be stopped.
  if (m_bCaretSuppressed || m_nCaretTimer.load()) return;
  m_nCaretTimer = ::timeSetEvent(m_nBlinkTime, 0, &CxSkinTextBox::OnCaretTimer, reinterpret_cast<DWORD_PTR>(this),
                                 TIME_PERIODIC);
}

// Waits for a tick that is running.
void CxSkinTextBox::StopCaretTimer() {
  // Exchanging the id for 0 means a timer is killed once even if this is called again, and a tick
  // that starts afterwards sees 0 and does nothing.
  if (const UINT id = m_nCaretTimer.exchange(0)) ::timeKillEvent(id);
}

namespace {
// One variable per thread: the value set during a tick is visible to the listener called on that
// thread and stays null on the others.
thread_local CxSkinTextBox* caretTimerSender = nullptr;
}  // namespace

CxSkinTextBox* CxSkinTextBox::CaretTimerSender() { return caretTimerSender; }

// The listener learns which box ticks without looking through the tree off the window's thread.
void CxSkinTextBox::OnCaretTimer(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* self = reinterpret_cast<CxSkinTextBox*>(user);
  // The timer thread reads the two atomics. A tick that comes before StartCaretTimer has stored
  // the id is skipped.
  if (self->m_bFocused.load() && self->m_nCaretTimer.load() && self->m_pListener) {
    caretTimerSender = self;
    self->m_pListener->OnTextBoxCaretTimer(self->CLayerWnd::GetName());
    caretTimerSender = nullptr;
  }
}

// ---- Focus ----
void CxSkinTextBox::SetFocus() {
  if (m_bFocused.load()) return;
  CLayerWnd::SetFocus();
  m_bFocused = TRUE;
  // A box that already has focus returned above, so clearing happens on gaining focus only. Focus
  // taken by ExecuteCommand is exempt, or a text just pasted would be wiped.
  if (m_bClearOnFocus && !m_bFocusFromCommand) SetText(u"", FALSE);
  // Removes the hint so that typing starts from an empty, upright text.
  if (!m_strHint.empty() && (m_strContent.empty() || m_strContent == m_strHint)) SetText(u"", FALSE);
  if (!m_bCaretSuppressed) {
    ResetCaretBlink();
    StartCaretTimer();
  }
}

void CxSkinTextBox::OnKillFocus() {
  StopCaretTimer();
  m_bCaretPhase = FALSE;
  m_bFocused = FALSE;
  // While a context menu is pending, the selection is kept, because the command chosen there works
  // on it. The hint is not put back then either.
  if (!m_bMenuPending) {
    m_nCaret = m_nAnchor = 0;
    if (!m_strHint.empty() && m_strContent.empty()) SetText(m_strHint, FALSE);
  }
  if (m_pListener) m_pListener->OnTextBoxKillFocus(CLayerWnd::GetName(), GetText());
  Redraw(FALSE);
}

// Unlike OnKillFocus, this keeps the caret and selection, does not bring back the hint and does
// not tell the listener.
void CxSkinTextBox::KillFocus() {
  StopCaretTimer();
  m_bCaretPhase = FALSE;
  m_bFocused = FALSE;
  Redraw(FALSE);
}

// ---- Keyboard ----
BOOL CxSkinTextBox::PreTranslateMessage(MSG* message) {
  // A read-only box reports each message as handled, and neither handler below sees it.
  if (m_bReadOnly) return TRUE;
  // The timer is stopped for the handling and started again afterwards if the box still has focus,
  // so its period begins anew with the keystroke.
  if (!m_bCaretSuppressed) StopCaretTimer();
  BOOL handled = OnKeyDown(message->message, message->wParam, message->lParam);
  if (handled)
    Redraw(FALSE);
  else
    handled = OnCharMessage(message->message, message->wParam, message->lParam);
  if (handled) ResetCaretBlink();
  if (!m_bCaretSuppressed && m_bFocused.load()) StartCaretTimer();
  return handled;
}

// Call after the caret has moved. With Shift held the anchor stays: from 3 and 3, Shift+Right
// gives caret 4 and anchor 3, one selected character. Without Shift the anchor joins the caret and
// the selection ends.
void CxSkinTextBox::ShiftRule() {
  if (!KeyDown(VK_SHIFT)) m_nAnchor = m_nCaret;
  ResetCaretBlink();
}

BOOL CxSkinTextBox::OnKeyDown(UINT message, WPARAM wParam, LPARAM) {
  if (message != WM_KEYDOWN || !IsInputEnabled()) return FALSE;
  const bool control = KeyDown(VK_CONTROL);
  switch (static_cast<int>(wParam)) {
    case VK_RETURN:
      if (!m_pListener) return FALSE;
      m_pListener->OnTextBoxReturn(CLayerWnd::GetName(), GetText());
      return TRUE;
    case VK_END:
      SetCaret(Length());
      ShiftRule();
      return TRUE;
    case VK_HOME:
      SetCaret(0);
      ShiftRule();
      return TRUE;
    case VK_LEFT:
      if (control)
        SetCaret(0);
      else if (m_nCaret > 0)
        SetCaret(m_nCaret - 1);
      ShiftRule();
      return TRUE;
    case VK_RIGHT:
      if (control)
        SetCaret(Length());
      else if (m_nCaret < Length())
        SetCaret(m_nCaret + 1);
      ShiftRule();
      return TRUE;
    case VK_UP:
    case VK_DOWN:
      return TRUE;
    // Returns FALSE even after acting, so PreTranslateMessage does not redraw for it; the paste
    // has to redraw by itself.
    case VK_INSERT:
      if (control)
        Copy();
      else if (KeyDown(VK_SHIFT) && Paste())
        Redraw(FALSE);
      return FALSE;
    case VK_DELETE:
      if (m_nCaret != m_nAnchor) {
        DeleteSelection();
      } else if (m_nCaret < Length()) {
        m_strContent.erase(static_cast<size_t>(m_nCaret), 1);
        ContentChanged();
        // Steps the view back by one, so that a scrolled text fills the room the erased character
        // left. Paint scrolls again if the caret would fall outside.
        m_nFirstVisible = std::max(0, m_nFirstVisible - 1);
      }
      ResetCaretBlink();
      return TRUE;
    case 93: {
      if (!m_strHint.empty() && (m_strContent.empty() || m_strContent == m_strHint)) SetText(u"", FALSE);
      // Set around the listener's call so that a focus loss caused by the menu does not reset the
      // selection. m_ptMenu is filled first because the listener can ask for it; a key has no
      // position, so half the client's right and bottom serve.
      m_bMenuPending = TRUE;
      if (m_pListener) {
        const RECT client = GetClientRect();
        m_ptMenu = POINT{client.right / 2, client.bottom / 2};
        m_pListener->OnTextBoxContextMenu(CLayerWnd::GetName());
      }
      m_bMenuPending = FALSE;
      return TRUE;
    }
    default:
      return FALSE;
  }
}

BOOL CxSkinTextBox::OnCharMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsInputEnabled()) return FALSE;
  if (message == WM_IME_STARTCOMPOSITION || message == WM_IME_ENDCOMPOSITION) return FALSE;
  if (message == WM_IME_COMPOSITION) {
    // Unfinished composition is left to the default handling; the text is taken when the result
    // string arrives.
    if (!(static_cast<DWORD>(lParam) & GCS_RESULTSTR)) return FALSE;
    WCHAR buffer[129] = {};
    HIMC context = ::ImmGetContext(m_hHost);
    // The size and the returned count are in bytes: 256 bytes are 128 units, and 6 returned bytes
    // are 3. Errors come back negative and count as an empty result.
    LONG bytes = ::ImmGetCompositionStringW(context, GCS_RESULTSTR, buffer, 256);
    ::ImmReleaseContext(m_hHost, context);
    const size_t count = bytes > 0 ? std::min<size_t>(static_cast<size_t>(bytes) / sizeof(WCHAR), 128) : 0;
    std::u16string result(buffer, count);
    const bool numberOk = !m_bNumberOnly || IsNumberText(result);
    // A result that is too long is cut, not refused: with a maximum of 100 and 98 units present, 5
    // new units become 2.
    const int room = std::max(0, m_nMaxLength - Length());
    if (static_cast<int>(result.size()) > room) result.resize(static_cast<size_t>(room));
    if (numberOk && !m_bReadOnly && InsertText(result)) Redraw(FALSE);
    // Taken here: the window's default handling would type the result a second time as characters.
    return TRUE;
  }
  if (message != WM_CHAR) return FALSE;
  const auto code = static_cast<char16_t>(wParam);
  // Ctrl with a letter arrives as a character code, the letter's place in the alphabet: Ctrl+C is
  // 3. Codes in this range without a case are swallowed, so they never enter the text.
  if (code >= 1 && code <= 29) {
    switch (code) {
      case 1:
        m_nAnchor = 0;
        m_nCaret = Length();
        break;
      case 3:
        Copy();
        break;
      case 24:
        if (!m_bPassword) {
          Copy();
          DeleteSelection();
          Redraw(FALSE);
        }
        break;
      case 8:
        if (m_nCaret != m_nAnchor) {
          DeleteSelection();
          Redraw(FALSE);
        } else if (m_nCaret > 0) {
          // The caret steps back first, so that it then indexes the character to erase.
          --m_nCaret;
          m_nAnchor = m_nCaret;
          m_strContent.erase(static_cast<size_t>(m_nCaret), 1);
          ContentChanged();
          m_nFirstVisible = std::max(0, m_nFirstVisible - 1);
          Redraw(FALSE);
        }
        ResetCaretBlink();
        break;
      case 13:
        if (m_pListener) m_pListener->OnTextBoxReturn(CLayerWnd::GetName(), GetText());
        break;
      case 22:
        if (Paste()) Redraw(FALSE);
        break;
      default:
        break;
    }
    return TRUE;
  }
  if (m_bNumberOnly && !IsNumberText(std::u16string(1, code))) return TRUE;
  if (m_bReadOnly) return TRUE;
  // The selected text the character would replace still counts.
  if (Length() + 1 > m_nMaxLength) return TRUE;
  // Typing replaces the selection; deleting first also puts the caret where the character belongs.
  DeleteSelection();
  InsertText(std::u16string(1, code));
  ResetCaretBlink();
  Redraw(FALSE);
  return TRUE;
}

// ---- Clipboard ----
BOOL CxSkinTextBox::Copy() {
  if (m_bPassword || m_nCaret == m_nAnchor) return FALSE;
  if (!::OpenClipboard(nullptr)) return FALSE;
  ::EmptyClipboard();
  const int start = std::min(m_nCaret, m_nAnchor);
  const int count = std::abs(m_nCaret - m_nAnchor);
  BOOL done = FALSE;
  // Sized for the whole content plus a terminator, so a selection of any length fits.
  if (HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, (m_strContent.size() + 1) * sizeof(WCHAR))) {
    auto* data = static_cast<WCHAR*>(::GlobalLock(block));
    if (data) {
      std::memcpy(data, m_strContent.data() + start, static_cast<size_t>(count) * sizeof(WCHAR));
      data[count] = 0;
      ::GlobalUnlock(block);
    }
    // Once SetClipboardData succeeds, the system owns the block and it must not be freed here;
    // after a failure it is still ours.
    if (data && ::SetClipboardData(CF_UNICODETEXT, block))
      done = TRUE;
    else
      ::GlobalFree(block);
  }
  ::CloseClipboard();
  return done;
}

BOOL CxSkinTextBox::Paste() {
  if (!::OpenClipboard(nullptr)) return FALSE;
  BOOL pasted = FALSE;
  auto data = static_cast<HGLOBAL>(::GetClipboardData(CF_UNICODETEXT));
  const auto* text = data ? static_cast<const WCHAR*>(::GlobalLock(data)) : nullptr;
  if (text) {
    // The block belongs to the clipboard, so it is copied and unlocked but not freed. The copy
    // ends at the first zero character.
    std::u16string pasting(text);
    ::GlobalUnlock(data);
    // All checks come before the selection is deleted, so a refused paste changes nothing. The
    // selected text still counts: with a maximum of 100 and 95 units present, pasting 8 is refused
    // even if 10 are selected.
    const bool refused = std::any_of(pasting.begin(), pasting.end(), IsFiltered) ||
                         (m_bNumberOnly && !IsNumberText(pasting)) || m_bReadOnly ||
                         Length() + static_cast<int>(pasting.size()) > m_nMaxLength;
    if (!refused) {
      DeleteSelection();
      pasted = InsertText(pasting) ? TRUE : FALSE;
    }
  }
  ::CloseClipboard();
  return pasted;
}

BOOL CxSkinTextBox::CanPaste() { return ::IsClipboardFormatAvailable(CF_UNICODETEXT); }

BOOL CxSkinTextBox::ExecuteCommand(const std::u16string& name) {
  BOOL result = FALSE;
  // Taken before a command changes the indexes. An unknown name gives FALSE, yet the box still
  // takes focus and redraws.
  const BOOL selection = m_nCaret != m_nAnchor;
  if (name == u"TextBox_Cut") {
    // A read-only box only copies; a password box neither copies nor cuts.
    if (!m_bPassword && selection) {
      Copy();
      if (!m_bReadOnly) DeleteSelection();
      result = TRUE;
    }
  } else if (name == u"TextBox_Copy") {
    result = Copy();
  } else if (name == u"TextBox_Paste") {
    result = Paste();
  } else if (name == u"TextBox_Delete") {
    if (selection && !m_bReadOnly) {
      DeleteSelection();
      result = TRUE;
    }
  } else if (name == u"TextBox_SelectAll") {
    m_nAnchor = 0;
    m_nCaret = Length();
    result = TRUE;
  }
  m_bFocusFromCommand = TRUE;
  SetFocus();
  m_bFocusFromCommand = FALSE;
  ResetCaretBlink();
  Redraw(FALSE);
  return result;
}

// ---- Mouse ----
BOOL CxSkinTextBox::OnMouseMessage(UINT message, CPoint point) {
  if (!IsInputEnabled()) return FALSE;
  const auto hit = [&] {
    // Turns the pointer's x into the unscrolled x that HitBoundary expects. For near-placed text
    // with left 5 and the first visible boundary at 35, a point at 12 becomes 42.
    return HitBoundary(static_cast<float>(point.x) + BoundaryX(m_nFirstVisible) - static_cast<float>(m_rcText.left));
  };
  switch (message) {
    case WM_LBUTTONDOWN:
      m_bDragging = TRUE;
      m_nCaret = m_nAnchor = hit();
      ResetCaretBlink();
      break;
    case WM_MOUSEMOVE:
      // The anchor stays where the button went down, so the selection follows the pointer; the
      // redraw afterwards scrolls the caret into view.
      if (m_bDragging) m_nCaret = hit();
      break;
    case WM_LBUTTONUP:
      m_bDragging = FALSE;
      break;
    case WM_LBUTTONDBLCLK:
      m_nAnchor = 0;
      m_nCaret = Length();
      ResetCaretBlink();
      break;
    case WM_RBUTTONDOWN:
      // Set on the press already, so that losing focus before the menu opens keeps the selection.
      // The release clears it once the listener has returned.
      m_bMenuPending = TRUE;
      break;
    case WM_RBUTTONUP:
      if (!m_strHint.empty() && (m_strContent.empty() || m_strContent == m_strHint)) SetText(u"", TRUE);
      if (m_pListener) {
        // Stored before the call, since the listener can read it through GetMenuPoint to place its
        // menu.
        m_ptMenu = point;
        m_pListener->OnTextBoxContextMenu(CLayerWnd::GetName());
      }
      m_bMenuPending = FALSE;
      break;
    default:
      return FALSE;
  }
  return TRUE;
}

// The frame of the left-button and move handlers around the box's own handling; false for a
// read-only box, which ignores the mouse.
bool CxSkinTextBox::MouseFrame(UINT message, CPoint point) {
  if (m_bReadOnly) return false;
  UpdateCursor(TRUE);
  if (!m_bCaretSuppressed) StopCaretTimer();
  OnMouseMessage(message, point);
  Redraw(FALSE);
  ResetCaretBlink();
  // Only a focused box gets its timer back, so moving the pointer over an unfocused one starts no
  // blinking.
  if (!m_bCaretSuppressed && m_bFocused.load()) StartCaretTimer();
  return true;
}

void CxSkinTextBox::OnLButtonDown(UINT flags, CPoint point) {
  // The box places its caret before the base class sees the press; in a read-only box the base
  // class does not see it at all.
  if (MouseFrame(WM_LBUTTONDOWN, point)) CxSkinCtrl::OnLButtonDown(flags, point);
}

void CxSkinTextBox::OnMouseMove(UINT flags, CPoint point) {
  if (MouseFrame(WM_MOUSEMOVE, point)) CxSkinCtrl::OnMouseMove(flags, point);
}

void CxSkinTextBox::OnLButtonUp(UINT flags, CPoint point) {
  if (MouseFrame(WM_LBUTTONUP, point)) CxSkinCtrl::OnLButtonUp(flags, point);
}

void CxSkinTextBox::OnLButtonDblClk(UINT flags, CPoint point) {
  if (MouseFrame(WM_LBUTTONDBLCLK, point)) CxSkinCtrl::OnLButtonDblClk(flags, point);
}

// The right button skips MouseFrame and the base class: the caret, selection and blink stay
// untouched.
void CxSkinTextBox::OnRButtonDown(UINT, CPoint point) {
  if (m_bReadOnly) return;
  OnMouseMessage(WM_RBUTTONDOWN, point);
}

void CxSkinTextBox::OnRButtonUp(UINT, CPoint point) {
  if (m_bReadOnly) return;
  OnMouseMessage(WM_RBUTTONUP, point);
}

LRESULT CxSkinTextBox::OnMouseLeave() {
  UpdateCursor(FALSE);
  return CxSkinCtrl::OnMouseLeave();
}
