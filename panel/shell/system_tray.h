// The program's icon in the taskbar's notification area and the hidden window that hears of clicks on it:
// a left click opens the volume pop-up a moment later, a double click brings the main window back, and a
// right click opens the tray menu. Both pop-ups are built anew from their markup each time.
#pragma once

#include <string>

#include "platform/gui/shell/shell_api.h"
#include "platform/mfc/afxwin.h"

class CxSkinDialog;
class CxSkinMenu;

// Closes the pop-up and the menu; posted by the main window when it is minimised.
inline constexpr UINT kMsgCloseTrayPopups = 1136;
inline constexpr UINT_PTR kTrayPopupTimer = 3456;
inline constexpr UINT kTrayPopupDelayMs = 300;
inline constexpr UINT kTrayIconId = 484;
// Where the taskbar stands.
inline constexpr int kTrayEdgeLeft = 0;
inline constexpr int kTrayEdgeTop = 1;
inline constexpr int kTrayEdgeBottom = 2;
inline constexpr int kTrayEdgeRight = 3;

class CSystemTray : public CWnd {
 public:
  CSystemTray();
  ~CSystemTray() override;

  // Makes the hidden window and adds the icon; the callback goes to the parent when one is given.
  BOOL Create(CWnd* parent, UINT callbackMessage, const std::u16string& tip, HICON icon, UINT id);
  void HideIcon();
  void ShowIcon();
  void RemoveIcon();
  // The screen rectangle of the icon's button and the taskbar's edge; FALSE (outputs untouched) without a
  // taskbar or its accessible objects.
  static BOOL GetTrayIconRect(RECT* rect, int* edge);
  void ClosePopup();
  void CloseMenu();
  LRESULT OnTrayNotification(WPARAM id, LPARAM message);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  BOOL IsAdded() const { return m_bAdded; }
  BOOL IsHidden() const { return m_bHidden; }
  CxSkinDialog* GetPopup() const { return m_pPopup; }
  CxSkinMenu* GetMenu() const { return m_pMenu; }
  const RECT& GetIconRect() const { return m_rcIcon; }
  int GetEdge() const { return m_nEdge; }
  const NOTIFYICONDATAW& GetRecord() const { return m_record; }

 private:
  void OnPopupTimer();
  void ShowMenu();
  void StopPopupTimer();

  NOTIFYICONDATAW m_record{};
  BOOL m_bAdded = FALSE;
  BOOL m_bHidden = FALSE;
  BOOL m_bLeftPressed = FALSE;
  UINT_PTR m_nTimer = 0;
  CxSkinDialog* m_pPopup = nullptr;
  CxSkinMenu* m_pMenu = nullptr;
  RECT m_rcIcon{0, 0, 0, 0};
  int m_nEdge = kTrayEdgeRight;
  BOOL m_bBusy = FALSE;
};
