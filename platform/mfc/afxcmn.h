// The framework's common controls.
#pragma once

#include "platform/mfc/afxwin.h"

// Drives a progress bar window: each inline method sends one PBM_ message, and the object keeps no
// copy of range, position or step, so the window must exist first.
class CProgressCtrl : public CWnd {
  DECLARE_DYNAMIC(CProgressCtrl)

 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // Both ends share one LPARAM, 16 bits apiece: 0 and 100 pack as 0x00640000. Wider bounds need
  // SetRange32.
  void SetRange(short low, short high) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high))); }
  void SetRange32(int low, int high) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(low), high); }
  void GetRange(int& low, int& high) const;
  // Each answers the previous position.
  int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
  int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
  // The distance moved is the control's own step, which SetStep changes.
  int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
  int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
  // Answers the previous step.
  int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
};
