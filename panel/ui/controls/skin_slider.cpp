/*
 * Shows a value as a thumb on a track and changes it by dragging, by pressing on the bar and by
 * the arrow keys. Positions are kept in internal units, the listener's value times m_nScale, and
 * NotifyPos divides the scale out again. Create needs the images set beforehand: SetMap lays out
 * the rectangles from them, then UpdatePos places the thumb. A held press on the bar runs a
 * multimedia timer whose thread only posts messages; the paging itself happens in OnHostMessage.
 * The timer id and the repeat phase are shared by both threads and therefore atomic.
 */
#include "panel/ui/controls/skin_slider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/handler_interface.h"
#include "panel/ui/layout_record.h"
#include "panel/ui/controls/intelli_tip.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/ui_helpers.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/win32/multimedia_timer.h"

using namespace Gdiplus;

namespace {

bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The luminance with alpha halved.
const ColorMatrix kGreyMatrix = GreyByLuminance(0.5f);

bool Usable(Bitmap* image) { return image && image->GetWidth() > 0 && image->GetHeight() > 0; }

void DrawWhole(Graphics* graphics, Bitmap* image, const RECT& rect, const ImageAttributes* attributes) {
  layout_record::NoteImage(image, rect, layout_record::Kind::Picture);
  graphics->DrawImage(image, Rect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top), 0, 0,
                      static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()), UnitPixel, attributes);
}

}  // namespace

IMPLEMENT_DYNAMIC(CxSkinSlider, CxSkinCtrl)

CxSkinSlider::CxSkinSlider() = default;

// The repeat stops before anything it reads goes.
CxSkinSlider::~CxSkinSlider() {
  StopRepeat();
  DestroyValueTip();
  delete m_pBar;
  delete m_pBarColor;
  delete m_pBarDisabled;
  for (Bitmap*& thumb : m_pThumb) {
    delete thumb;
    thumb = nullptr;
  }
}

// ---- Configuration ----
void CxSkinSlider::SetType(int type) {
  m_nType = type;
  // Type 1 only displays a value, and SetMap then asks for no thumb image. A type other than 0 or
  // 1 leaves both flags as they are.
  if (type == 1) {
    m_bThumbShown = FALSE;
    m_bInputEnabled = FALSE;
  } else if (type == 0) {
    m_bThumbShown = TRUE;
    m_bInputEnabled = TRUE;
  }
}

void CxSkinSlider::SetSkinImage(Bitmap** place, const std::u16string& path) {
  // An empty path keeps the present image.
  if (path.empty()) return;
  delete *place;
  *place = LoadBitmapFromFile(path.c_str());
  // The old image is already gone here; the place holds null, so the destructor has nothing to
  // delete twice.
  if (!*place)
    throw CxSkinControlsException::Formatted(u"CxSkinSlider::SetSkinImage: failed to load skin (%s)!", path.c_str());
}

void CxSkinSlider::Enable(BOOL enable) {
  EnableWindow(enable, FALSE);
  Redraw(FALSE);
}

void CxSkinSlider::SetRange(int min, int max) {
  // Thrown before anything is stored, so a refused call leaves the old range. Equal bounds are
  // refused too, since the range is a divisor elsewhere.
  if (max <= min) throw CxSkinControlsException(u"CxSkinSlider::SetRange: max <= min error, exchange them !");
  m_nMin = min;
  m_nMax = max;
}

// The listener is not told of a position set this way.
BOOL CxSkinSlider::SetPos(float pos, BOOL redraw) {
  return UpdatePos(m_nScale < 2 ? pos : pos * static_cast<float>(m_nScale), redraw);
}

// Adds to the ticks already there. They are in internal units, so at scale 10 a tick at 2.5 is
// given as 25, and in rising order, because Step takes the neighbours by index.
void CxSkinSlider::SetTicks(const std::vector<int>& ticks) { m_ticks.insert(m_ticks.end(), ticks.begin(), ticks.end()); }

void CxSkinSlider::ShowValueTip(BOOL show) {
  m_bTipEnabled = show;
  if (m_pValueTip) m_pValueTip->Show();
}

void CxSkinSlider::SetScale(unsigned int n) {
  // A scale below 10 turns scaling off.
  if (n < 10) {
    m_nScale = 1;
    return;
  }
  m_nScale = n;
  int decimals = 0;
  // Counts the divisions by ten until nothing above 1 is left: 10 gives one decimal, 50 and 100
  // give two. The doubled percent sign leaves a single one in the stored format, for 100 "%.2f".
  for (unsigned int v = n; v > 1; v /= 10) ++decimals;
  m_strScaleFormat = WideString::Format(u"%%.%df", decimals);
}

// ---- Creation and geometry ----
BOOL CxSkinSlider::Create() {
  const RECT rect = m_layout.Box();
  if (!CxSkinCtrl::Create(rect, m_pParentElement, static_cast<UINT>(m_nCtrlId))) return FALSE;
  if (CxSkinObject* parent = CxSkinObject::OfElement(m_pParentElement)) m_pListener = parent->FindHandler();
  // Brings the range and position into internal units: 0 to 10 at scale 10 becomes 0 to 100.
  if (m_nScale >= 2) {
    m_nMin *= static_cast<int>(m_nScale);
    m_nMax *= static_cast<int>(m_nScale);
    m_fPos *= static_cast<float>(m_nScale);
  }
  // SetMap puts the thumb at the start, so UpdatePos has to come after it.
  SetMap();
  Refresh();
  UpdatePos(m_fPos, FALSE);
  return TRUE;
}

void CxSkinSlider::SetMap() {
  if (!m_pBar || m_pBar->GetLastStatus() != Ok) throw CxSkinControlsException(u"CxSkinSlider::SetMap: bar image is invalid!");
  if (m_nType == 0 && (!m_pThumb[0] || m_pThumb[0]->GetLastStatus() != Ok))
    throw CxSkinControlsException(u"CxSkinSlider::SetMap: thumb image is invalid!");
  // The thumb is reset below and no longer matches m_fPos. With the flag off, the next UpdatePos
  // places it even if the value is unchanged.
  m_bPosValid = FALSE;
  // Without a thumb image the track is still inset, as if for a thumb of 5 by 5.
  int tw = 5, th = 5;
  if (m_pThumb[0]) {
    tw = static_cast<int>(m_pThumb[0]->GetWidth());
    th = static_cast<int>(m_pThumb[0]->GetHeight());
  }
  const RECT client = GetClientRect();
  const int W = client.right, H = client.bottom;
  // A thumb no larger than the control keeps the track's length from going negative.
  tw = std::min(tw, W);
  th = std::min(th, H);
  if (m_nOrientation == 1) {
    const int bh = static_cast<int>(m_pBar->GetHeight());
    const int top = std::max(0, (th - bh) / 2);
    m_rcBar = RECT{0, top, W, top + bh};
    // The track is where the thumb's centre can lie, half a thumb in from either end: a width of
    // 200 and a thumb of 20 give 10 to 190.
    m_rcTrack = RECT{tw / 2, 0, tw / 2 + W - tw, th};
    m_rcThumb = RECT{0, 0, tw, th};
  } else if (m_nOrientation == 0) {
    const int bw = static_cast<int>(m_pBar->GetWidth());
    const int left = std::max(0, (tw - bw) / 2);
    m_rcBar = RECT{left, 0, left + bw, H};
    m_rcTrack = RECT{0, th / 2, tw, th / 2 + H - th};
    m_rcThumb = RECT{0, 0, tw, th};
  }
}

int CxSkinSlider::TrackLength() const {
  return m_nOrientation == 1 ? m_rcTrack.right - m_rcTrack.left : m_rcTrack.bottom - m_rcTrack.top;
}

bool CxSkinSlider::HasGeometry() const { return m_nMax > m_nMin && TrackLength() > 0; }

// Clamps the value, then moves the thumb. FALSE means nothing changed: the value is the present
// one, or a drag is on, during which no other caller may pull the thumb from the pointer.
BOOL CxSkinSlider::UpdatePos(float value, BOOL redraw) {
  float v = value;
  if (v > static_cast<float>(m_nMax)) v = static_cast<float>(m_nMax);
  if (static_cast<float>(m_nMin) > v) v = static_cast<float>(m_nMin);
  if (m_bPosValid && (m_bDragging || v == m_fPos)) return FALSE;
  m_fPos = v;
  m_bPosValid = TRUE;
  // Without a range the thumb stays at the track's start.
  const bool ranged = m_nMax > m_nMin;
  const float range = static_cast<float>(m_nMax - m_nMin);
  if (m_nOrientation == 1) {
    const int width = m_rcThumb.right - m_rcThumb.left;
    // For 25 in 0 to 100 on a track from 10 to 190, this is 45; a thumb 20 wide then starts at 10
    // + 45 - 10 = 45.
    const float along = ranged ? static_cast<float>(m_rcTrack.right - m_rcTrack.left) * (v - static_cast<float>(m_nMin)) / range : 0.0f;
    const int left = m_rcTrack.left + static_cast<int>(along) - (width >> 1);
    m_rcThumb.left = left;
    m_rcThumb.right = left + width;
  } else if (m_nOrientation == 0) {
    const int height = m_rcThumb.bottom - m_rcThumb.top;
    // The maximum is at the top, so the distance is measured down from it: 25 in 0 to 100 on a
    // track of 180 gives 135.
    const float along = ranged ? static_cast<float>(m_rcTrack.bottom - m_rcTrack.top) * (static_cast<float>(m_nMax) - v) / range : 0.0f;
    const int top = m_rcTrack.top + static_cast<int>(along) - (height >> 1);
    m_rcThumb.top = top;
    m_rcThumb.bottom = top + height;
  }
  if (redraw) Redraw(FALSE);
  return TRUE;
}

// ---- Drawing ----
void CxSkinSlider::Paint(HDC dc, const RECT*) {
  CSkinPaintFrame frame(this, dc);
  Graphics* graphics = frame.Graphics();
  const BOOL enabled = CLayerWnd::IsEnabled(TRUE);
  ImageAttributes grey;
  grey.SetColorMatrix(&kGreyMatrix, ColorMatrixFlagsDefault, ColorAdjustTypeBitmap);
  // Greying stands in for a disabled bar image; where there is one, neither the bar nor the thumb
  // is greyed.
  const bool greyed = !enabled && !m_pBarDisabled;
  Bitmap* bar = enabled ? m_pBar : (m_pBarDisabled ? m_pBarDisabled : m_pBar);
  if (bar) DrawWhole(graphics, bar, m_rcBar, greyed ? &grey : nullptr);

  if (enabled && m_pBarColor && m_nMax > m_nMin) {
    // The filled share of the bar. The colour image is cut by the same share as its destination
    // instead of being squeezed into it.
    const float f = (m_fPos - static_cast<float>(m_nMin)) / static_cast<float>(m_nMax - m_nMin);
    const int iw = static_cast<int>(m_pBarColor->GetWidth());
    const int ih = static_cast<int>(m_pBarColor->GetHeight());
    const int barWidth = m_rcBar.right - m_rcBar.left;
    const int barHeight = m_rcBar.bottom - m_rcBar.top;
    if (m_nOrientation == 0) {
      // Grows from the bottom, with a pixel left free at both ends: a bar 102 high at a share of
      // 0.25 gets 25 rows.
      const int len = static_cast<int>(static_cast<float>(barHeight - 2) * f);
      const int source = static_cast<int>(static_cast<float>(ih) * f);
      if (len > 1)
        graphics->DrawImage(m_pBarColor, Rect(m_rcBar.left + (barWidth - iw) / 2 + 1, m_rcBar.bottom - len - 1, iw, len),
                           0, ih - source - 1, iw, source, UnitPixel);
    } else if (m_nOrientation == 1) {
      const int len = static_cast<int>(static_cast<float>(barWidth - 2) * f);
      const int source = static_cast<int>(static_cast<float>(iw) * f);
      if (len > 1)
        graphics->DrawImage(m_pBarColor, Rect(m_rcBar.left + 1, m_rcBar.top + (barHeight - ih) / 2 + 1, len, ih), 0, 0,
                           source, ih, UnitPixel);
    }
  }

  if (m_bThumbShown) {
    // States 0 to 2 pick the image, with the clamp guarding the index; image 3 is for the disabled
    // slider. An image that is absent or empty is replaced by the first.
    Bitmap* thumb = enabled ? m_pThumb[std::clamp(m_nThumbState, 0, 2)] : m_pThumb[3];
    if (!Usable(thumb)) thumb = m_pThumb[0];
    if (Usable(thumb)) DrawWhole(graphics, thumb, m_rcThumb, greyed ? &grey : nullptr);
  }
}

void CxSkinSlider::SetThumbState(int state) {
  if (m_nThumbState == state) return;
  m_nThumbState = state;
  Redraw(FALSE);
}

// ---- Mouse and keys ----
void CxSkinSlider::OnLButtonDown(UINT flags, CPoint point) {
  if (!CLayerWnd::IsEnabled(TRUE) || m_nMin >= m_nMax || !m_bInputEnabled) return;
  const bool horizontal = m_nOrientation == 1;
  RECT hit = m_rcThumb;
  // The thumb can be grabbed up to 5 pixels beyond the bar's ends, no further.
  if (horizontal) {
    hit.left = std::max(m_rcThumb.left, m_rcBar.left - 5);
    hit.right = std::min(m_rcThumb.right, m_rcBar.right + 5);
  } else {
    hit.top = std::max(m_rcThumb.top, m_rcBar.top - 5);
    hit.bottom = std::min(m_rcThumb.bottom, m_rcBar.bottom + 5);
  }
  // Half the pixels of one unit, added to the pointer in DragTo so that its truncating division
  // rounds to the nearest unit. A track of 180 with range 10 gives 9: a pointer 50 along then maps
  // to 590 / 180 = 3 instead of 2.
  const int halfUnit = (TrackLength() / (m_nMax - m_nMin)) / 2;
  m_nHalfUnitX = horizontal ? halfUnit : 0;
  m_nHalfUnitY = horizontal ? 0 : halfUnit;
  // 1 means undecided; PageStep settles on 2 (up) or 0 (down).
  m_nPageDirection = 1;
  const RECT widened{m_rcBar.left - 2, m_rcBar.top - 2, m_rcBar.right + 2, m_rcBar.bottom + 2};
  if (Contains(hit, point)) {
    m_bDragging = TRUE;
    m_nThumbState = 2;
    UpdateCursor(TRUE);
    Redraw(FALSE);
  } else if (Contains(widened, point)) {
    UpdateCursor(TRUE);
    // One page at once; the timer then repeats it towards m_ptPress, which OnMouseMove keeps at
    // the pointer while the button is held.
    m_ptPress = point;
    PageStep(point);
    StartRepeat();
  }
  CxSkinCtrl::OnLButtonDown(flags, point);
}

void CxSkinSlider::OnMouseMove(UINT flags, CPoint point) {
  if (flags & MK_LBUTTON) {
    if (m_bDragging) {
      DragTo(point);
      return;
    }
    m_ptPress = point;
    CLayerWnd::OnMouseMove(flags, point);
    return;
  }
  if (!CLayerWnd::IsEnabled(TRUE)) return;
  if (Contains(m_rcThumb, point)) {
    UpdateCursor(TRUE);
    // Moves of at most one pixel on both axes since the last tip do not refresh it.
    if (m_bTipEnabled && (std::abs(point.x - m_ptLastTip.x) > 1 || std::abs(point.y - m_ptLastTip.y) > 1)) {
      m_ptLastTip = point;
      UpdateValueTip();
    }
  } else {
    UpdateCursor(FALSE);
    HideValueTip();
  }
  RECT narrowed = m_rcThumb;
  if (m_nOrientation == 1) {
    narrowed.left = std::max(m_rcThumb.left, m_rcBar.left);
    narrowed.right = std::min(m_rcThumb.right, m_rcBar.right);
  } else {
    narrowed.top = std::max(m_rcThumb.top, m_rcBar.top);
    narrowed.bottom = std::min(m_rcThumb.bottom, m_rcBar.bottom);
  }
  // On the bar but off the thumb, neither branch applies and the state stays as it was.
  if (Contains(narrowed, point))
    SetThumbState(1);
  else if (!Contains(m_rcBar, point))
    SetThumbState(0);
}

void CxSkinSlider::OnLButtonUp(UINT flags, CPoint point) {
  if (!CLayerWnd::IsEnabled(TRUE)) return;
  StopRepeat();
  if (m_nThumbState != 0) SetThumbState(0);
  if (m_bDragging) {
    // Cleared before the notification, so a handler that sets the position in reply is not refused
    // by UpdatePos. Code 1 marks a finished change; DragTo sends 0 while the drag goes on.
    m_bDragging = FALSE;
    NotifyPos(1);
  } else {
    m_nPageDirection = 1;
  }
  UpdateCursor(FALSE);
  CxSkinCtrl::OnLButtonUp(flags, point);
}

LRESULT CxSkinSlider::OnMouseLeave() {
  StopRepeat();
  HideValueTip();
  UpdateCursor(FALSE);
  m_bDragging = FALSE;
  return CxSkinCtrl::OnMouseLeave();
}

void CxSkinSlider::OnKeyDown(UINT key, UINT, UINT) {
  CLayerWnd* root = GetHostLayer();
  // Keys count only while the slider itself has the focus.
  if (!root || root->GetFocusElement() != this || !CLayerWnd::IsEnabled(TRUE) || !m_bInputEnabled) return;
  BOOL changed = FALSE;
  if (key == VK_LEFT || key == VK_DOWN)
    changed = Step(FALSE);
  else if (key == VK_UP || key == VK_RIGHT)
    changed = Step(TRUE);
  // Step has just shown the tip if tips are on, and no later pointer move need come to take it
  // away.
  if (changed) HideValueTip();
}

LRESULT CxSkinSlider::OnHostMessage(UINT message, LPARAM) {
  if (message == kRepeatMessage) PageStep(CPoint(m_ptPress.x, m_ptPress.y));
  return 0;
}

// ---- Dragging and stepping ----
void CxSkinSlider::DragTo(CPoint point) {
  // No range or no track: nothing to map the pointer onto.
  if (!HasGeometry()) return;
  const int range = m_nMax - m_nMin;
  const int length = TrackLength();
  float value;
  if (m_nOrientation == 1) {
    // A pointer beyond the track counts as its end, which keeps the value within the range.
    const int x = std::clamp<int>(point.x + m_nHalfUnitX, m_rcTrack.left, m_rcTrack.right);
    value = static_cast<float>(m_nMin + range * (x - m_rcTrack.left) / length);
  } else {
    const int y = std::clamp<int>(point.y + m_nHalfUnitY, m_rcTrack.top, m_rcTrack.bottom);
    value = static_cast<float>(m_nMax - (y - m_rcTrack.top) * range / length);
  }
  // SnapToStep also stores the accepted value in m_fPos.
  const BOOL changed = SnapToStep(&value);
  if (changed) {
    // The thumb is placed from the snapped value, not from the pointer, so it jumps from step to
    // step. It is done here because UpdatePos refuses to move it during a drag.
    const float share = (value - static_cast<float>(m_nMin)) / static_cast<float>(range);
    if (m_nOrientation == 1) {
      const int width = m_rcThumb.right - m_rcThumb.left;
      int left = static_cast<int>(share * static_cast<float>(length) + static_cast<float>(m_rcTrack.left)) - width / 2;
      if (left < 0) left = 0;
      m_rcThumb.left = left;
      m_rcThumb.right = left + width;
    } else {
      const int height = m_rcThumb.bottom - m_rcThumb.top;
      const int top =
          static_cast<int>((static_cast<float>(m_nMax) - value) / static_cast<float>(range) * static_cast<float>(length) +
                           static_cast<float>(m_rcTrack.top)) -
          height / 2;
      m_rcThumb.top = top;
      m_rcThumb.bottom = top + height;
    }
  }
  m_nThumbState = 2;
  Redraw(FALSE);
  UpdateValueTip();
  if (changed) NotifyPos(0);
}

// A snapped value outside the range is brought back into it before the tick rule, so that no handler
// is told a value the slider cannot show.
BOOL CxSkinSlider::SnapToStep(float* value) {
  // Without a step, every value that differs is taken as it is.
  if (m_nStep <= 0) {
    if (*value == m_fPos) return FALSE;
    m_fPos = *value;
    return TRUE;
  }
  // Steps are counted from the present position, not from the minimum. With step 10 at 20, a value
  // of 36 gives d = 16, plus 5 is 21, which truncates to two steps: 40. A value of 24 is within
  // half a step and changes nothing.
  float d = *value - m_fPos;
  const float half = static_cast<float>(m_nStep) * 0.5f;
  if (d > half)
    d += half;
  else if (d < -half)
    d -= half;
  else
    return FALSE;
  float snapped = m_fPos + static_cast<float>(m_nStep) * std::trunc(d / static_cast<float>(m_nStep));
  snapped = std::clamp(snapped, static_cast<float>(m_nMin), static_cast<float>(m_nMax));
  if (!m_ticks.empty()) {
    const bool onTick =
        std::any_of(m_ticks.begin(), m_ticks.end(), [&](int t) { return std::fabs(snapped - static_cast<float>(t)) <= 0.01f; });
    // With ticks set, a step that lands on none of them leaves the position alone.
    if (!onTick) return FALSE;
  }
  const float stored = std::trunc(snapped);
  if (stored == m_fPos) return FALSE;
  m_fPos = stored;
  *value = stored;
  return TRUE;
}

// Moves one step towards the point, or ends the repeat once the thumb has reached it or can go no
// further.
void CxSkinSlider::PageStep(CPoint point) {
  bool due = false;
  bool up = false;
  if (HasGeometry()) {
    if (m_nOrientation == 1) {
      int left = m_rcThumb.left, right = m_rcThumb.right;
      const int unit = TrackLength() / (m_nMax - m_nMin);
      // When one unit is longer than the thumb, a whole unit around the centre counts as the
      // thumb, so a press that near starts no step. With a unit of 36, a thumb from 45 to 65
      // counts as 37 to 73.
      if (unit > right - left) {
        const int centre = (left + right) / 2;
        left = centre - unit / 2;
        right = left + unit;
      }
      // The direction is chosen once and kept through the repeats, so a thumb that passes the
      // pointer stops there and does not turn back.
      if (m_nPageDirection == 1) {
        if (point.x >= right)
          m_nPageDirection = 2;
        else if (point.x < left)
          m_nPageDirection = 0;
      }
      const int centre = (left + right) / 2;
      if (m_nPageDirection == 2 && centre < point.x) due = up = true;
      if (m_nPageDirection == 0 && point.x < centre) due = true;
    } else if (m_nOrientation == 0) {
      const int centre = (m_rcThumb.top + m_rcThumb.bottom) / 2;
      // Decided by the centre, but a step is due only while the point lies outside the thumb.
      if (m_nPageDirection == 1) m_nPageDirection = point.y < centre ? 2 : 0;
      if (m_nPageDirection == 2 && point.y <= m_rcThumb.top) due = up = true;
      if (m_nPageDirection == 0 && point.y >= m_rcThumb.bottom) due = true;
    }
  }
  // Step also fails at the end of the range, which ends the repeat.
  if (due && Step(up ? TRUE : FALSE)) return;
  StopRepeat();
  m_nPageDirection = 1;
  SetThumbState(2);
  UpdateCursor(TRUE);
}

BOOL CxSkinSlider::Step(BOOL up) {
  const int min = GetMin();
  const int max = GetMax();
  const float pos = GetPos();
  // A hundredth of the range, but at least 1: 10 for 0 to 1000, 1 for 0 to 50.
  int h = std::max(1, (max - min) / 100);
  if (!m_ticks.empty()) {
    // With ticks, the step is the gap between the nearest tick and its neighbour on that side:
    // with 0, 10 and 50, going up from 10 moves 40. Past the outermost tick the hundredth still
    // applies.
    size_t nearest = 0;
    for (size_t i = 1; i < m_ticks.size(); ++i)
      if (std::fabs(pos - static_cast<float>(m_ticks[i])) < std::fabs(pos - static_cast<float>(m_ticks[nearest])))
        nearest = i;
    if (up && nearest + 1 < m_ticks.size())
      h = std::abs(m_ticks[nearest + 1] - m_ticks[nearest]);
    else if (!up && nearest > 0)
      h = std::abs(m_ticks[nearest] - m_ticks[nearest - 1]);
  }
  float v = up ? pos + static_cast<float>(h) : pos - static_cast<float>(h);
  if (v > static_cast<float>(max)) v = static_cast<float>(max);
  if (v < static_cast<float>(min)) v = static_cast<float>(min);
  // At the end of the range nothing moves, and the listener is not told.
  if (!UpdatePos(v, TRUE)) return FALSE;
  UpdateValueTip();
  NotifyPos(1);
  return TRUE;
}

void CxSkinSlider::NotifyPos(int code) {
  if (!m_pListener) return;
  float value = GetPos();
  // 25 at scale 10 is reported as 2.5.
  if (m_nScale >= 2) value /= static_cast<float>(m_nScale);
  m_pListener->OnSliderPosChanged(GetName(), value, code);
}

// ---- Auto-repeat ----
void CxSkinSlider::StartRepeat() {
  StopRepeat();
  // Stays at 1, which makes 500 ms, if the setting cannot be read.
  int delay = 1;
  ::SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
  // Set before the timer exists, because its thread reads the phase.
  m_nRepeatPhase = 1;
  const UINT id = ::timeSetEvent(static_cast<UINT>((delay + 1) * 250), 0, &CxSkinSlider::OnRepeatTimer,
                                 reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
  m_nRepeatTimer = id;
  if (!id) m_nRepeatPhase = 0;
}

// The kill waits for a tick that is running, so nothing of the timer reaches the slider afterwards.
void CxSkinSlider::StopRepeat() {
  m_nRepeatPhase = 0;
  // The exchange hands the id to one side only: either this call kills the timer, or the tick that
  // has already replaced the id does.
  if (const UINT id = m_nRepeatTimer.exchange(0)) ::timeKillEvent(id);
}

// On the timer's thread. After a tick has handed its timer id over (to the 100 ms timer or to nobody),
// it touches the slider no more: a StopRepeat then no longer waits for it.
void CxSkinSlider::OnRepeatTimer(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* self = reinterpret_cast<CxSkinSlider*>(user);
  const bool down = (::GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
  if (down) self->PostHostMessage(kRepeatMessage, reinterpret_cast<WPARAM>(self), 0);
  if (self->m_nRepeatPhase.load() == 1) {
    // The exchanges below succeed only while the shared id is still this timer's own; once
    // StopRepeat has taken it, they fail and the tick leaves the timer alone.
    UINT current = timerId;
    if (!down) {
      if (self->m_nRepeatTimer.compare_exchange_strong(current, 0)) {
        self->m_nRepeatPhase = 0;
        ::timeKillEvent(timerId);
      }
      return;
    }
    // Moves on only from 1, so a 0 written by StopRepeat in the meantime is not overwritten.
    int waiting = 1;
    self->m_nRepeatPhase.compare_exchange_strong(waiting, 2);
    // The faster timer is started first and then put in place of this one's id, so a StopRepeat at
    // any moment finds the id of one or the other.
    const UINT next = ::timeSetEvent(100, 0, &CxSkinSlider::OnRepeatTimer, user, TIME_PERIODIC);
    if (!self->m_nRepeatTimer.compare_exchange_strong(current, next)) {
      // Stopped meanwhile; the stopper waits for this tick.
      if (next) ::timeKillEvent(next);
      return;
    }
    ::timeKillEvent(timerId);
    return;
  }
  // In the fast phase the timer ends itself once the button is up, even if no release message
  // reached the slider.
  if (!down) {
    UINT current = timerId;
    if (self->m_nRepeatTimer.compare_exchange_strong(current, 0)) {
      self->m_nRepeatPhase = 0;
      ::timeKillEvent(timerId);
    }
  }
}

// ---- Value tip ----
std::u16string CxSkinSlider::GetValueTipText() {
  // Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3. The scale is divided out
  // afterwards, so 25 at scale 10 reads 2.5.
  const int r = m_fPos > 0 ? static_cast<int>(m_fPos + 0.5f) : static_cast<int>(m_fPos - 0.5f);
  if (m_nScale < 2) return WideString::Format(u"%d", r);
  return WideString::Format(m_strScaleFormat.c_str(), static_cast<double>(static_cast<float>(r) / static_cast<float>(m_nScale)));
}

void CxSkinSlider::UpdateValueTip() {
  if (!m_bTipEnabled) return;
  POINT anchor{(m_rcThumb.left + m_rcThumb.right) / 2, (m_rcThumb.top + m_rcThumb.bottom) / 2};
  // Made on first need. If creation fails the pointer goes back to null, and the next call tries
  // again.
  if (!m_pValueTip) {
    m_pValueTip = new CIntelliTip();
    if (!m_pValueTip->Create(GetHostWnd())) {
      delete m_pValueTip;
      m_pValueTip = nullptr;
      return;
    }
  }
  // The text goes in before the size is asked for, since the size decides where the tip is placed.
  m_pValueTip->SetText(GetValueTipText());
  const SIZE size = m_pValueTip->GetSize();
  if (m_nOrientation == 1) {
    anchor.y = m_rcThumb.top - size.cy - 2;
    anchor.x += size.cx / 2;
  } else {
    anchor.x = m_rcThumb.left - 2;
    anchor.y -= size.cy / 2;
  }
  // The thumb's rectangle is in the slider's own coordinates, so the conversion comes after all
  // the offsets.
  ClientToScreen(&anchor);
  m_pValueTip->MoveTo(anchor);
  m_pValueTip->Show();
}

void CxSkinSlider::HideValueTip() {
  // The tip is destroyed, not merely hidden; UpdateValueTip makes a new one when it is next
  // needed.
  if (m_bTipEnabled && m_pValueTip) DestroyValueTip();
}

void CxSkinSlider::DestroyValueTip() {
  if (!m_pValueTip) return;
  // The window goes before the object that wraps it.
  if (m_pValueTip->m_hWnd) m_pValueTip->DestroyWindow();
  delete m_pValueTip;
  m_pValueTip = nullptr;
}

void CxSkinSlider::DestroyChildren() {
  // The timer and the tip go before the base takes its children down. The destructor repeats both
  // calls, which then find no timer id and no tip and do nothing.
  StopRepeat();
  DestroyValueTip();
  CxSkinCtrl::DestroyChildren();
}
