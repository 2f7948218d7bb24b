// The tooltip of a skinned dialog, whose elements have no windows of their own: controls register tools
// (element, key, text); the dialog relays its mouse and keyboard messages; the text of the tool under
// the resting pointer shows in a small framed popup below the pointer and hides again.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/text/gdi_text.h"
#include "platform/mfc/afxwin.h"

class CLayerWnd;

// One registered tool.
struct CxSkinToolTipInfo {
  virtual ~CxSkinToolTipInfo() = default;
  CLayerWnd* element = nullptr;
  int key = 0;
  // The element's rectangle in host coordinates at registration.
  RECT rect{0, 0, 0, 0};
  // The part of the element this tool covers (host coordinates); empty: the whole element.
  RECT toolRect{0, 0, 0, 0};
  // The text is asked from the owner (TTN_GETDISPINFOW).
  BOOL textCallback = FALSE;
  std::u16string text;
  int maxWidth = 0;
  DWORD textColour = 0xFF000000;  // 0xFF000000: the system colour
  DWORD backColour = 0xFF000000;
  DWORD reserved = 0;
};

class CxSkinToolTip : public CWnd {
 public:
  // LPSTR_TEXTCALLBACK: the tool's text is asked from the owner each time.
  static inline const LPCWSTR kTextCallback = reinterpret_cast<LPCWSTR>(static_cast<intptr_t>(-1));
  static inline constexpr UINT kTextFormat = 0xA50;
  static inline constexpr UINT_PTR kDelayTimer = 1;
  static inline constexpr UINT_PTR kPollTimer = 2;

  CxSkinToolTip();
  ~CxSkinToolTip() override;

  // The popup, owned by the owner's window; `owner` is the dialog whose elements are the tools.
  BOOL Create(CWnd* owner);
  // ---- Own virtual operations ----
  virtual RECT AdjustRect(RECT rect, POINT point);
  virtual RECT CalcTextRect(const std::u16string& text, int width);

  // 0 and nothing for a null element; `rect` (host coordinates) narrows the tool to a part of it.
  int AddTool(CLayerWnd* element, LPCWSTR text, const RECT* rect, int key);
  void RemoveTool(CLayerWnd* element, int key);
  void SetToolText(CLayerWnd* element, const std::u16string& text);
  CxSkinToolTipInfo* FindTool(CLayerWnd* element, int key);
  // The tool of an enabled element under the point (owner client coordinates); FALSE when none.
  BOOL ToolHitTest(CLayerWnd* element, POINT point, CLayerWnd** foundElement, int* foundKey);
  CxSkinToolTipInfo* ToolFromPoint(POINT point);
  void Hide();
  void RelayEvent(const MSG* message);
  void SetTipFont(const LOGFONTW& font, BOOL redraw);
  static LOGFONTW GetDefaultFont();
  BOOL IsMouseOverTip();

  // What a person would see: the current tool, the text shown and which part of a two-part text.
  CxSkinToolTipInfo* GetCurrentTool() const { return m_pCurrent; }
  const std::u16string& GetShownText() const { return m_strShown; }
  int GetPartShown() const { return m_nPart; }
  BOOL IsTwoPart() const { return m_bTwoPart; }
  BOOL IsHidden() const { return m_bHidden; }
  HFONT GetFontHandle() const { return m_hFont; }
  int GetToolCount() const { return static_cast<int>(m_tools.size()); }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnTimerFired(UINT_PTR id);
  void OnPaintTip();
  void OnPopupClick();
  void Activate(CxSkinToolTipInfo* tool);
  void ShowAt(POINT point, int part);
  std::u16string GetToolText();
  // Cursor position in the owner's client coordinates.
  POINT CursorInOwner();
  BOOL OnCurrentTool(POINT point);
  CLayerWnd* OwnerRoot();

  CWnd* m_pOwner = nullptr;
  RECT m_margins{2, 2, 3, 3};
  int m_nDefaultMaxWidth = 0;
  POINT m_offset{0, 20};
  HFONT m_hFont = nullptr;
  LOGFONTW m_logFont{};
  UINT m_nFormat = kTextFormat;
  BOOL m_bSystemFont = TRUE;
  CxSkinToolTipInfo* m_pCurrent = nullptr;
  UINT m_nPollPeriod = 500;
  UINT m_nShowLimit = 5000;
  UINT m_nShownTime = 0;
  UINT m_nInitialDelay = 500;
  BOOL m_bHidden = FALSE;
  BOOL m_bTwoPart = FALSE;
  int m_nPart = 0;
  DWORD m_crDefaultText = 0xFF000000;
  DWORD m_crDefaultBack = 0xFF000000;
  HWND m_hPrevFocus = nullptr;
  std::vector<CxSkinToolTipInfo*> m_tools;
  std::u16string m_strShown;
};
