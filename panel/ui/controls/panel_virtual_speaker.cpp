/*
 * Shows a head and eight speakers in a room and turns mouse drags or a timed thread into speaker
 * angles and distances. The angle and distance arrays hold the state: MoveSpeaker turns them into
 * icon centres through PointOf, and a drag of one speaker goes the other way through
 * AngleAndDistanceOf. The rotate mode decides whether a drag moves one speaker, turns the set, or
 * is ignored while the thread turns it. Both threads reach the angles and icon places under
 * m_lock, and the listener is called after the lock is released, with copied values. StopRotation
 * has to finish before the icons go.
 */
#include "panel/ui/controls/panel_virtual_speaker.h"

#include <cmath>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/handler_interface.h"
#include "panel/ui/layout_record.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/window/skin_tooltip.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

using namespace Gdiplus;

namespace {

constexpr UINT kHandCursor = 32649;
// A speaker turned less than this from home is drawn upright.
constexpr double kUprightTolerance = 0.02;
// GDI+ rotates in degrees while the angles here are radians; 57.3 is 180 / pi rounded.
constexpr double kDegreesPerRadian = 57.3;
// Speaker 0 must have turned this far before the animating tree repaints the panel again.
constexpr double kRedrawThreshold = 0.03;
// The panel's rooms: the room circle 30 pixels inside the client rect, the background 10 pixels.
constexpr int kRoomInset = 30;
constexpr int kBackgroundInset = 10;

// A client rect of 0,0,400,300 inset by 30 gives 30,30,370,270. A client narrower than twice the
// inset gives a negative width, which AngleAndDistanceOf and OnMouseMove treat as no room.
RECT Inset(const RECT& r, int by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

bool IsSpeaker(int index) { return index >= 0 && index < CPanelVirtualSpeaker::kSpeakers; }

}  // namespace

// Negative angles lie to the left of the front and positive ones to the right, so 0.7853975 is 45
// degrees to the right. Paint also measures each icon's turn from these values.
const float CPanelVirtualSpeaker::kHomeAngles[kSpeakers] = {0.0f,       -0.7853975f, -2.3561925f, -1.570795f,
                                                            0.7853975f, 2.3561925f,  1.570795f,   0.26179917f};

CPanelVirtualSpeaker::CPanelVirtualSpeaker() {
  for (int i = 0; i < kSpeakers; ++i) {
    m_fAngles[i] = kHomeAngles[i];
    // Until the handler places them, the speakers stand at their home angles inside the room.
    m_fDistances[i] = 0.8f;
    // A press takes a new snapshot only in mode 3, so the array is filled here to keep DragSet
    // from reading unset values.
    m_fSnapshot[i] = kHomeAngles[i];
  }
  SetCursor(kHandCursor, TRUE);
}

CPanelVirtualSpeaker::~CPanelVirtualSpeaker() {
  StopRotation();
  // The tooltip was given the addresses of the head and speaker members, so its entries are
  // removed while those members still exist.
  UnregisterTooltips();
  delete m_pBackground;
  m_pBackground = nullptr;
  delete m_pBackgroundDisabled;
  m_pBackgroundDisabled = nullptr;
}

// ---- Creation ----
BOOL CPanelVirtualSpeaker::Create() {
  const RECT rect = m_layout.Box();
  if (!Create(rect, m_pParentElement, static_cast<UINT>(m_nCtrlId))) return FALSE;
  if (CLayerWnd* parent = GetParent()) {
    parent->SendToBack(this);
    if (CxSkinObject* object = CxSkinObject::OfElement(parent))
      if (IHandler* handler = object->FindHandler()) SetListener(handler);
  }
  Refresh();
  TakeClientRects();
  RegisterTooltips();
  CAutoLock lock(m_lock);
  // The element creation put the speakers at 0,0. Now that the room rectangle is known, each goes
  // to the place of its stored angle and distance, including values set before creation.
  for (int i = 0; i < kSpeakers; ++i) MoveSpeaker(i);
  return TRUE;
}

BOOL CPanelVirtualSpeaker::Create(const RECT& rect, CLayerWnd* parent, UINT id) {
  if (!parent) throw CxSkinControlsException(u"CPanelVirtualSpeaker::Create: pParent is NULL, Create failed!");
  if (!CxSkinCtrl::Create(rect, parent, id)) return FALSE;
  TakeClientRects();
  const RECT client = GetClientRect();
  CreateImageElement(m_head, kHead, POINT{client.right / 2, client.bottom / 2}, m_strHeadImage,
                     m_strHeadDisabledImage, m_strHeadTooltip);
  for (int i = 0; i < kSpeakers; ++i)
    CreateImageElement(m_speakers[i], i, POINT{0, 0}, m_strImages[i], m_strDisabledImages[i], m_strTooltips[i]);
  return TRUE;
}

// State 0 is the normal picture, state 2 the disabled one. An image that cannot be loaded leaves the
// element without it.
void CPanelVirtualSpeaker::CreateImageElement(CBaseObj& element, int id, POINT centre, const std::u16string& path,
                                              const std::u16string& disabledPath, const std::u16string& tooltip) {
  element.Place(this, id, centre);
  element.SetTooltipText(tooltip);
  try {
    element.setSkinImages(path, u"Null", disabledPath, u"Null", u"Null", POINT{-1, -1});
  } catch (const CxSkinControlsException&) {
  }
}

void CPanelVirtualSpeaker::RegisterTooltips() {
  CxSkinToolTip* tip = HostToolTip();
  if (!tip) return;
  auto add = [tip](CBaseObj& element) {
    // Elements without text are left out, and the FindTool test keeps a repeated registration from
    // adding the same element twice.
    if (!element.GetTooltipText().empty() && !tip->FindTool(&element, 0))
      tip->AddTool(&element, element.GetTooltipText().c_str(), nullptr, 0);
  };
  add(m_head);
  for (CBaseObj& speaker : m_speakers) add(speaker);
}

void CPanelVirtualSpeaker::UnregisterTooltips() {
  CxSkinToolTip* tip = HostToolTip();
  if (!tip) return;
  tip->RemoveTool(&m_head, 0);
  for (CBaseObj& speaker : m_speakers) tip->RemoveTool(&speaker, 0);
}

void CPanelVirtualSpeaker::TakeClientRects() {
  const RECT client = GetClientRect();
  m_rcRoom = Inset(client, kRoomInset);
  m_rcBackground = Inset(client, kBackgroundInset);
}

void CPanelVirtualSpeaker::DestroyChildren() {
  // The thread moves the speaker elements and the tooltip refers to them, so both let go before
  // the base class destroys the children.
  StopRotation();
  UnregisterTooltips();
  CxSkinCtrl::DestroyChildren();
}

// ---- Configuration ----
void CPanelVirtualSpeaker::LoadBackground(Bitmap** place, const std::u16string& path) {
  // The slot is overwritten by the result of the load, so after a failure it holds null and the
  // destructor does not delete the old bitmap a second time.
  delete *place;
  *place = LoadBitmapFromFile(path.c_str());
  if (!*place)
    throw CxSkinControlsException::Formatted(u"CPanelVirtualSpeaker::SetBarNormalSkin: failed to load skin (%s)!",
                                             path.c_str());
}

BOOL CPanelVirtualSpeaker::SetBarNormalSkin(const std::u16string& path) {
  if (path.empty()) return TRUE;
  LoadBackground(&m_pBackground, path);
  return TRUE;
}

BOOL CPanelVirtualSpeaker::SetBarDisableSkin(const std::u16string& path) {
  if (path.empty()) return TRUE;
  LoadBackground(&m_pBackgroundDisabled, path);
  return TRUE;
}

BOOL CPanelVirtualSpeaker::SetSpeakerImage(int index, const std::u16string& path) {
  // The head's index lies outside the speaker range, so it is tested before IsSpeaker. Only the
  // path is stored here; CreateImageElement loads the picture.
  if (index == kHead) m_strHeadImage = path;
  else if (IsSpeaker(index)) m_strImages[index] = path;
  else return FALSE;
  return TRUE;
}

BOOL CPanelVirtualSpeaker::SetSpeakerDisableImage(int index, const std::u16string& path) {
  if (index == kHead) m_strHeadDisabledImage = path;
  else if (IsSpeaker(index)) m_strDisabledImages[index] = path;
  else return FALSE;
  return TRUE;
}

BOOL CPanelVirtualSpeaker::SetSpeakerTooltip(int index, const std::u16string& text) {
  if (index == kHead) m_strHeadTooltip = text;
  else if (IsSpeaker(index)) m_strTooltips[index] = text;
  else return FALSE;
  return TRUE;
}

void CPanelVirtualSpeaker::SetListener(IPanelVirtualSpeakerListener* listener) {
  // RotateStep copies the pointer under this lock and calls it afterwards. A step already under
  // way can therefore still call the old listener, which has to live until that step ends;
  // StopRotation waits for it.
  CAutoLock lock(m_lock);
  m_pListener = listener;
}

void CPanelVirtualSpeaker::SetSpeakerPosition(int index, float angle, float distance) {
  if (!IsSpeaker(index)) return;
  CAutoLock lock(m_lock);
  m_fAngles[index] = angle;
  m_fDistances[index] = distance;
  MoveSpeaker(index);
}

void CPanelVirtualSpeaker::SetSpeakerDistance(int index, float distance) {
  if (!IsSpeaker(index)) return;
  CAutoLock lock(m_lock);
  m_fDistances[index] = distance;
  MoveSpeaker(index);
}

float CPanelVirtualSpeaker::GetAngle(int index) {
  if (!IsSpeaker(index)) return 0;
  CAutoLock lock(m_lock);
  return m_fAngles[index];
}

float CPanelVirtualSpeaker::GetDistance(int index) {
  if (!IsSpeaker(index)) return 0;
  CAutoLock lock(m_lock);
  return m_fDistances[index];
}

void CPanelVirtualSpeaker::UpdateView() {
  const int mode = m_nRotateMode.load();
  if ((mode == 1 || mode == 2) && !m_hThread) return;
  Redraw(TRUE);
}

// ---- Geometry ----
POINT CPanelVirtualSpeaker::PointOf(double angle, double distance) const {
  const LONG width = m_rcRoom.right - m_rcRoom.left;
  const LONG cx = (m_rcRoom.left + m_rcRoom.right) / 2;
  const LONG cy = (m_rcRoom.top + m_rcRoom.bottom) / 2;
  // Angles count from the front, cosine and sine from the right, hence the subtraction. In a room
  // 400 wide centred on 230,230, kRightAngle at distance 0.5 gives a = 0, x = -100 and y = 0, so
  // the point is 330,230. The width scales both axes, which keeps the room a circle even when the
  // rectangle is not square. Truncation pulls the point towards the centre.
  const double a = kRightAngle - angle;
  const double x = std::cos(a) * distance * width * -0.5;
  const double y = std::sin(a) * distance * width * 0.5;
  return POINT{cx - static_cast<LONG>(std::trunc(x)), cy - static_cast<LONG>(std::trunc(y))};
}

BOOL CPanelVirtualSpeaker::AngleAndDistanceOf(POINT point, double* angle, double* distance) const {
  const LONG width = m_rcRoom.right - m_rcRoom.left;
  if (width <= 0) return FALSE;
  const LONG cx = (m_rcRoom.left + m_rcRoom.right) / 2;
  const LONG cy = (m_rcRoom.top + m_rcRoom.bottom) / 2;
  // The inverse of PointOf: in a room 400 wide centred on 230,230, the point 330,230 gives u = 0.5
  // and v = 0, so kRightAngle at distance 0.5. The angle runs from about -1.57 to 4.71. A spot
  // behind on the left therefore comes out as 3.93 where the home angle is -2.36; they differ by a
  // full turn and look the same on screen.
  const double u = static_cast<double>(point.x - cx) * 2.0 / width;
  const double v = static_cast<double>(point.y - cy) * -2.0 / width;
  *angle = kRightAngle - std::atan2(v, u);
  *distance = std::sqrt(u * u + v * v);
  return TRUE;
}

// Caller holds the lock.
void CPanelVirtualSpeaker::MoveSpeaker(int index) {
  m_speakers[index].SetCentre(PointOf(m_fAngles[index], m_fDistances[index]));
}

// ---- Rotation ----
void CPanelVirtualSpeaker::SetRotateMode(int mode) {
  // The exchange makes a repeated mode a no-op. Going from 1 to 2 keeps the running thread, which
  // reads the mode at each step and simply turns the other way.
  const int previous = m_nRotateMode.exchange(mode);
  if (previous == mode) return;
  if (mode == 1 || mode == 2) {
    if (!m_hThread) StartRotation();
  } else if (mode == 0 || mode == 3) {
    StopRotation();
  }
}

void CPanelVirtualSpeaker::StartRotation() {
  // Cleared before the thread starts: a flag left set by an earlier stop would end the new loop at
  // once.
  m_bStop.store(false);
  if (!m_hStopEvent) m_hStopEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // This event is manual-reset, so it stays signalled once the thread sets it and must be reset
  // before a new run. The stop event resets itself when the thread's wait takes it.
  if (!m_hDoneEvent) m_hDoneEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::ResetEvent(m_hDoneEvent);
  m_hThread = ::CreateThread(nullptr, 0, &CPanelVirtualSpeaker::ThreadEntry, this, 0, &m_dwThreadId);
}

// The thread is never killed. When it has not ended after the two waits (a listener call on it still
// busy), stopping goes on waiting: the thread uses this panel until it returns.
void CPanelVirtualSpeaker::StopRotation() {
  // The flag ends the loop and the event cuts short the wait between two steps. The caller must
  // not hold m_lock, which the thread needs to finish its step, and must not be the rotation
  // thread itself, for instance inside a listener call, since it would wait for its own end.
  if (m_hThread) {
    m_bStop.store(true);
    if (m_hStopEvent) ::SetEvent(m_hStopEvent);
    if (m_hDoneEvent) ::WaitForSingleObject(m_hDoneEvent, 5000);
    if (::WaitForSingleObject(m_hThread, 1000) != WAIT_OBJECT_0) ::WaitForSingleObject(m_hThread, INFINITE);
    ::CloseHandle(m_hThread);
    m_hThread = nullptr;
    m_dwThreadId = 0;
  }
  // The thread waits on one event and sets the other, so they are closed only after it has ended.
  // The handles are nulled, so a later call, such as the destructor's after DestroyChildren, finds
  // nothing to do.
  if (m_hStopEvent) ::CloseHandle(m_hStopEvent);
  if (m_hDoneEvent) ::CloseHandle(m_hDoneEvent);
  m_hStopEvent = nullptr;
  m_hDoneEvent = nullptr;
}

DWORD CPanelVirtualSpeaker::ThreadEntry(LPVOID self) {
  static_cast<CPanelVirtualSpeaker*>(self)->RotationThread();
  return 0;
}

void CPanelVirtualSpeaker::RotationThread() {
  while (!m_bStop.load()) {
    RotateStep();
    // The same wait serves as the step timer and as the stop signal: a timeout means the next
    // step, a signalled event means leave.
    if (::WaitForSingleObject(m_hStopEvent, kRotationPeriodMs) == WAIT_OBJECT_0) break;
  }
  ::SetEvent(m_hDoneEvent);
}

// The listener is called without the lock: it may take a while and must not hold up painting.
void CPanelVirtualSpeaker::RotateStep() {
  const int mode = m_nRotateMode.load();
  if (mode != 1 && mode != 2) return;
  // A step of 0.035 radians is about 2 degrees. A full turn takes about 180 steps, or 27 seconds
  // at 150 ms each plus the time the listener takes. The angles are not wrapped; sine and cosine
  // accept them as they grow.
  const float step = mode == 1 ? kRotationStep : -kRotationStep;
  float angles[kSpeakers];
  IPanelVirtualSpeakerListener* listener;
  {
    CAutoLock lock(m_lock);
    for (int i = 0; i < kSpeakers; ++i) {
      // The subwoofer keeps its place, yet its angle is still part of the array that the listener
      // receives.
      if (m_speakers[i].GetObjId() == kSubwoofer) continue;
      m_fAngles[i] += step;
      MoveSpeaker(i);
    }
    for (int i = 0; i < kSpeakers; ++i) angles[i] = m_fAngles[i];
    listener = m_pListener;
  }
  if (!listener) return;
  listener->OnSpeakerAnglesChanged(angles, FALSE);
  listener->OnSpeakerPanelRedraw();
}

BOOL CPanelVirtualSpeaker::NeedsFrameRedraw() {
  if (!m_hThread) return FALSE;
  CAutoLock lock(m_lock);
  // The threshold lies just under one rotation step: after a step speaker 0 has moved 0.035, which
  // passes, and the frames until the next step see no change and repaint nothing.
  if (std::fabs(static_cast<double>(m_fAngles[0]) - m_fLastRedrawAngle) < kRedrawThreshold) return FALSE;
  m_fLastRedrawAngle = m_fAngles[0];
  return TRUE;
}

// ---- Mouse ----
void CPanelVirtualSpeaker::OnLButtonDown(UINT flags, CPoint point) {
  if (!IsEnabled(TRUE)) return;
  {
    CAutoLock lock(m_lock);
    m_nDragged = -1;
    // Paint draws the speakers in rising order, so testing from the last one down picks the icon
    // that lies on top where two overlap.
    for (int i = kSpeakers - 1; i >= 0; --i) {
      if (!m_speakers[i].HitTestIcon(point)) continue;
      m_nDragged = m_speakers[i].GetObjId();
      break;
    }
    // DragSet computes every angle from this snapshot rather than from the previous move, so
    // rounding does not build up during a long drag. The subwoofer does not turn the set, so
    // pressing it takes none.
    if (m_nDragged >= 0 && m_nRotateMode.load() == 3 && m_nDragged != kSubwoofer)
      for (int i = 0; i < kSpeakers; ++i) m_fSnapshot[i] = m_fAngles[i];
  }
  if (m_nDragged >= 0) UpdateCursor(TRUE);
  CxSkinCtrl::OnLButtonDown(flags, point);
}

void CPanelVirtualSpeaker::OnMouseMove(UINT flags, CPoint point) {
  const int mode = m_nRotateMode.load();
  // While the set turns by itself nothing can be dragged, so the hand cursor is not shown over the
  // speakers.
  if (mode == 1 || mode == 2) {
    UpdateCursor(FALSE);
  } else {
    bool over = false;
    {
      CAutoLock lock(m_lock);
      for (CBaseObj& speaker : m_speakers) over = over || speaker.HitTestIcon(point);
    }
    UpdateCursor(over ? TRUE : FALSE);
  }
  // A room without width has no angles: every drag is ignored.
  const bool roomless = m_rcRoom.right - m_rcRoom.left <= 0;
  if (m_nDragged >= 0 && !roomless) {
    if (mode == 0) DragSingle(point);
    else if (mode == 3 && m_nDragged != kSubwoofer) DragSet(point);
  }
  CxSkinCtrl::OnMouseMove(flags, point);
}

void CPanelVirtualSpeaker::DragSingle(CPoint point) {
  const int d = m_nDragged;
  double angle = 0, distance = 0;
  IPanelVirtualSpeakerListener* listener;
  {
    CAutoLock lock(m_lock);
    const RECT box = m_speakers[d].GetRect();
    const LONG width = box.right - box.left;
    const LONG height = box.bottom - box.top;
    const LONG left = point.x - width / 2;
    const LONG top = point.y - height / 2;
    const RECT client = GetClientRect();
    // The whole icon must stay inside the client area, otherwise the move is ignored and the
    // speaker stays where it was. With an icon 40 wide in a client from 0 to 400, the pointer's x
    // may run from 20 to 380.
    if (left < client.left || top < client.top || left + width > client.right || top + height > client.bottom) return;
    if (!AngleAndDistanceOf(point, &angle, &distance)) return;
    POINT place = point;
    // The distance is held between kNearest and the room circle while the angle still follows the
    // pointer: 1.3 becomes 1.0 and 0.2 becomes 0.38, and the place is computed anew. Within the
    // range the pointer's own pixel is used, free of the truncation in PointOf.
    if (distance > 1.0 || distance <= kNearest) {
      distance = distance > 1.0 ? 1.0 : kNearest;
      place = PointOf(angle, distance);
    }
    m_fAngles[d] = static_cast<float>(angle);
    m_fDistances[d] = static_cast<float>(distance);
    m_speakers[d].SetCentre(place);
    listener = m_pListener;
  }
  UpdateView();
  if (listener) listener->OnSpeakerMoved(d, static_cast<float>(angle), static_cast<float>(distance), TRUE);
}

void CPanelVirtualSpeaker::DragSet(CPoint point) {
  const int d = m_nDragged;
  float angles[kSpeakers];
  IPanelVirtualSpeakerListener* listener;
  {
    CAutoLock lock(m_lock);
    const RECT client = GetClientRect();
    const LONG cx = (client.left + client.right) / 2;
    const LONG cy = (client.top + client.bottom) / 2;
    // The set turns by the pointer's angle less the dragged speaker's snapshot angle. If speaker 4
    // was pressed at 0.785 and the pointer is now straight to the right, p is 1.571 and every
    // speaker but the subwoofer gains 0.785. The distances stay. The client centre is also the
    // room's centre, as the inset is equal on all sides.
    const double p = kRightAngle - std::atan2(-static_cast<double>(point.y - cy), static_cast<double>(point.x - cx));
    for (int i = 0; i < kSpeakers; ++i) {
      if (i == kSubwoofer) continue;
      m_fAngles[i] = static_cast<float>(m_fSnapshot[i] + (p - m_fSnapshot[d]));
      MoveSpeaker(i);
    }
    for (int i = 0; i < kSpeakers; ++i) angles[i] = m_fAngles[i];
    listener = m_pListener;
  }
  if (listener) listener->OnSpeakerAnglesChanged(angles, FALSE);
  UpdateView();
}

void CPanelVirtualSpeaker::OnLButtonUp(UINT flags, CPoint point) {
  {
    CAutoLock lock(m_lock);
    m_nDragged = -1;
  }
  // With the drag over, the redraw puts the speaker back into its normal drawing order.
  UpdateView();
  CxSkinCtrl::OnLButtonUp(flags, point);
}

LRESULT CPanelVirtualSpeaker::OnMouseLeave() {
  UpdateCursor(FALSE);
  m_bHover = FALSE;
  return 0;
}

CLayerWnd* CPanelVirtualSpeaker::ChildFromPoint(CPoint point) {
  CAutoLock lock(m_lock);
  if (m_head.HitTestIcon(point)) return &m_head;
  for (CBaseObj& speaker : m_speakers)
    if (speaker.HitTestIcon(point)) return &speaker;
  return this;
}

// ---- Painting ----
void CPanelVirtualSpeaker::Paint(HDC dc, const RECT*) {
  CSkinPaintFrame frame(this, dc);
  Graphics* graphics = frame.Graphics();
  const BOOL enabled = IsEnabled(TRUE);
  CAutoLock lock(m_lock);
  // The room lies under the icons, which are elements of their own drawn by this one.
  if (Bitmap* room = (enabled || !m_pBackgroundDisabled) ? m_pBackground : m_pBackgroundDisabled)
    layout_record::NoteImage(room, m_rcBackground, layout_record::Kind::Picture);
  else
    layout_record::NotePlace();
  if (enabled) {
    if (m_pBackground) DrawImageStretched(graphics, m_pBackground, m_rcBackground, kStretchFill, 0, FALSE);
  } else if (m_pBackgroundDisabled) {
    DrawImageStretched(graphics, m_pBackgroundDisabled, m_rcBackground, kStretchFill, 0, FALSE);
  } else if (m_pBackground) {
    // Without a disabled picture the normal one is drawn in grey instead.
    ColorMatrix grey = GreyByLuminance(1.0f);
    ImageAttributes attributes;
    attributes.SetColorMatrix(&grey, ColorMatrixFlagsDefault, ColorAdjustTypeBitmap);
    const Rect box(m_rcBackground.left, m_rcBackground.top, m_rcBackground.right - m_rcBackground.left,
                   m_rcBackground.bottom - m_rcBackground.top);
    graphics->DrawImage(m_pBackground, box, 0, 0, static_cast<INT>(m_pBackground->GetWidth()),
                        static_cast<INT>(m_pBackground->GetHeight()), UnitPixel, &attributes);
  }
  const int state = enabled ? 0 : 2;
  // Each icon is an element of its own to the layout record, so that two icons on one spot are seen.
  auto drawIcon = [&](CBaseObj& icon, const std::u16string& what) {
    layout_record::ElementScope painting(&icon, this, GetName() + u" " + what, icon.GetRect());
    icon.SetState(state);
    icon.Draw(graphics);
  };
  drawIcon(m_head, u"head");

  // The control's own transform, to which each turned speaker's drawing returns.
  Matrix base;
  graphics->GetTransform(&base);
  auto drawSpeaker = [&](int i) {
    // Each picture is upright at its home angle, so only the difference turns it: speaker 0 at
    // 0.785 is drawn turned by 45 degrees.
    const double turn = static_cast<double>(m_fAngles[i]) - kHomeAngles[i];
    if (std::fabs(turn) > kUprightTolerance) {
      const POINT centre = m_speakers[i].GetCentre();
      // GDI+ puts each new transform in front of the earlier ones, so these calls act in reverse:
      // the centre moves to the origin, the icon turns, and the centre moves back. In another
      // order the icon would swing around the client's corner.
      graphics->TranslateTransform(static_cast<REAL>(centre.x), static_cast<REAL>(centre.y));
      graphics->RotateTransform(static_cast<REAL>(turn * kDegreesPerRadian));
      graphics->TranslateTransform(static_cast<REAL>(-centre.x), static_cast<REAL>(-centre.y));
    }
    drawIcon(m_speakers[i], u"speaker " + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    graphics->SetTransform(&base);
  };
  // The dragged speaker is held back and drawn last, so it stays above the others it passes over.
  for (int i = 0; i < kSpeakers; ++i)
    if (i != m_nDragged) drawSpeaker(i);
  if (IsSpeaker(m_nDragged)) drawSpeaker(m_nDragged);
}
