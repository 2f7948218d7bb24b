// A push button whose click repeats while the left button is held on it, at the pace of the keyboard's
// repeat delay and speed. The multimedia timer's thread only posts an element message to the host
// window; the tick's work and the click run on the user-interface thread, where the listener expects them.
#pragma once

#include "panel/ui/controls/skin_button.h"

class IxSkinRepeatButton {
 public:
  // Kills the timer synchronously (no tick follows) and returns to idle.
  virtual void StopRepeat() = 0;
  virtual BOOL IsCursorOver() = 0;
  virtual int GetRepeatPhase() = 0;
  virtual void SetRepeatPhase(int phase) = 0;
  virtual UINT GetTimerId() = 0;
  virtual void SetTimerId(UINT id) = 0;

 protected:
  ~IxSkinRepeatButton() = default;
};

class CxSkinRepeatButton : public CxSkinButton, public IxSkinRepeatButton {
  DECLARE_DYNAMIC(CxSkinRepeatButton)

 public:
  // The element message a tick posts to the host window (wParam the button, lParam the timer id).
  static constexpr UINT kRepeatTickMessage = 2026;

  CxSkinRepeatButton() = default;
  ~CxSkinRepeatButton() override;

  void StopRepeat() override;
  BOOL IsCursorOver() override;
  int GetRepeatPhase() override { return m_nPhase; }
  void SetRepeatPhase(int phase) override { m_nPhase = phase; }
  UINT GetTimerId() override { return m_nTimerId; }
  void SetTimerId(UINT id) override { m_nTimerId = id; }

  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  LRESULT OnMouseLeave() override;
  LRESULT OnHostMessage(UINT message, LPARAM lParam) override;

  // One tick of the running timer, on the user-interface thread.
  void OnRepeatTimer();

 private:
  static void TimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
  void StartTimer(UINT periodMs);

  UINT m_nTimerId = 0;
  int m_nPhase = 0;
  // Written before the timer starts, read by its thread.
  HWND m_hHost = nullptr;
};
