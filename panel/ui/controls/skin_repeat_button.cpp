/*
 * Repeats a button's click while the left button is held, driven by a multimedia timer whose ticks
 * come back as messages to the host window. A press enters phase 1 with the keyboard's delay, the
 * first tick swaps in the faster timer of phase 2, and each tick after that clicks. Release, mouse
 * leave or a tick with the cursor elsewhere returns to phase 0.
 */
#include "panel/ui/controls/skin_repeat_button.h"

#include "platform/gui/input.h"
#include "platform/gui/messages.h"
#include "platform/gui/system_metrics.h"
#include "platform/win32/multimedia_timer.h"

IMPLEMENT_DYNAMIC(CxSkinRepeatButton, CxSkinButton)

CxSkinRepeatButton::~CxSkinRepeatButton() { StopRepeat(); }

void CxSkinRepeatButton::StopRepeat() {
  if (m_nTimerId) {
    ::timeKillEvent(m_nTimerId);
    m_nTimerId = 0;
  }
  m_nPhase = 0;
}

BOOL CxSkinRepeatButton::IsCursorOver() {
  POINT cursor{0, 0};
  if (!::GetCursorPos(&cursor)) return FALSE;
  RECT client = GetClientRect();
  ClientToScreen(&client);
  return cursor.x >= client.left && cursor.x < client.right && cursor.y >= client.top && cursor.y < client.bottom;
}

void CxSkinRepeatButton::TimerProc(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* button = reinterpret_cast<CxSkinRepeatButton*>(user);
  ::PostMessageW(button->m_hHost, kRepeatTickMessage, reinterpret_cast<WPARAM>(button), static_cast<LPARAM>(timerId));
}

void CxSkinRepeatButton::StartTimer(UINT periodMs) {
  m_nTimerId = ::timeSetEvent(periodMs, 0, &TimerProc, reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
}

void CxSkinRepeatButton::OnLButtonDown(UINT flags, CPoint point) {
  if (m_nTimerId) StopRepeat();
  CWnd* host = GetHostWnd();
  m_hHost = host ? host->m_hWnd : nullptr;
  if (m_hHost) {
    int delay = 0;
    if (!::SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0)) delay = 1;
    // Delay settings 0 to 3 give 250 to 1000 ms.
    StartTimer(static_cast<UINT>((delay + 1) * 250));
    m_nPhase = 1;
  }
  CxSkinButton::OnLButtonDown(flags, point);
}

LRESULT CxSkinRepeatButton::OnHostMessage(UINT message, LPARAM lParam) {
  // A tick of a timer killed since it was posted is stale.
  if (message == kRepeatTickMessage && m_nTimerId && static_cast<UINT>(lParam) == m_nTimerId) OnRepeatTimer();
  return CxSkinButton::OnHostMessage(message, lParam);
}

void CxSkinRepeatButton::OnRepeatTimer() {
  // Coming back over the button does not resume the repeat; a new press is needed.
  if (!IsCursorOver()) {
    StopRepeat();
    return;
  }
  // This tick only ends the delay and does not click. With delay 1 and speed 31 the first repeated
  // click comes after about 500 + 28 ms.
  if (m_nPhase == 1) {
    StopRepeat();
    int speed = 31;
    if (!::SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0)) speed = 31;
    // Speed settings 0 to 31 give periods from 400 down to 28 ms.
    StartTimer(static_cast<UINT>(400 - 12 * speed));
    m_nPhase = 2;
    m_bClickOnRelease = 0;
    return;
  }
  if (m_nPhase == 2) FireClick();
}

void CxSkinRepeatButton::OnLButtonUp(UINT flags, CPoint point) {
  if (m_nPhase != 0) StopRepeat();
  CxSkinButton::OnLButtonUp(flags, point);
}

LRESULT CxSkinRepeatButton::OnMouseLeave() {
  StopRepeat();
  return CxSkinButton::OnMouseLeave();
}
