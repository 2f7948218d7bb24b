// The skin library's single-line edit control: a windowless element with its own text, selection,
// horizontal scroll and blinking caret, fed with keys, characters and input-method results by its host
// dialog's pre-translation and with mouse input by the element tree.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "panel/ui/crit_sec.h"
#include "panel/ui/controls/skin_ctrl.h"

namespace Gdiplus {
class Bitmap;
class Font;
class Graphics;
class SolidBrush;
class StringFormat;
}  // namespace Gdiplus
class IxSkinTextBoxListener;

class IxSkinTextBox {
 public:
  // Caret, anchor and first visible character go to 0; the maximum length does not apply.
  virtual void SetText(const std::u16string& text, BOOL redraw) = 0;
  // The user's content: empty while the hint shows.
  virtual std::u16string GetText() = 0;
  virtual BOOL SetBackgroundImage(const std::u16string& path) = 0;
  virtual void SetReadOnly(BOOL readOnly) = 0;
  virtual void SetNumberOnly(BOOL numberOnly) = 0;
  // A password box shows one mask character per code unit and refuses copy and cut.
  virtual void SetPassword(BOOL password) = 0;
  virtual void SetMaxLength(int length) = 0;
  virtual void SetInputHintText(const std::u16string& hint) = 0;
  virtual void SetSelectedBackColor(DWORD argb) = 0;
  virtual void SetCaretColor(DWORD argb) = 0;
  // "TextBox_Cut", "TextBox_Copy", "TextBox_Paste", "TextBox_Delete", "TextBox_SelectAll".
  virtual BOOL ExecuteCommand(const std::u16string& name) = 0;
  virtual BOOL HasSelection() = 0;
  virtual BOOL CanPaste() = 0;
  // FALSE for an empty content or one equal to the hint.
  virtual BOOL HasText() = 0;
  virtual POINT GetMenuPoint() = 0;
  virtual void SetClearText(BOOL clear) = 0;

 protected:
  ~IxSkinTextBox() = default;
};

class CxSkinTextBox : public CxSkinCtrl, public IxSkinTextBox {
  DECLARE_DYNAMIC(CxSkinTextBox)

 public:
  // What a password box shows for each code unit.
  inline static constexpr char16_t kMaskCharacter = u'\x25CF';

  CxSkinTextBox();
  ~CxSkinTextBox() override;

  // ---- IxSkinObject ----
  BOOL Create() override;
  using CxSkinCtrl::Create;

  // ---- IxSkinTextBox ----
  void SetText(const std::u16string& text, BOOL redraw) override;
  using CxSkinCtrl::SetText;
  std::u16string GetText() override;
  BOOL SetBackgroundImage(const std::u16string& path) override;
  void SetReadOnly(BOOL readOnly) override;
  void SetNumberOnly(BOOL numberOnly) override;
  void SetPassword(BOOL password) override;
  void SetMaxLength(int length) override { m_nMaxLength = length; }
  void SetInputHintText(const std::u16string& hint) override { m_strHint = hint; }
  void SetSelectedBackColor(DWORD argb) override { m_crSelection = argb; }
  void SetCaretColor(DWORD argb) override { m_crCaret = argb; }
  BOOL ExecuteCommand(const std::u16string& name) override;
  BOOL HasSelection() override { return m_nCaret != m_nAnchor; }
  BOOL CanPaste() override;
  BOOL HasText() override;
  POINT GetMenuPoint() override { return m_ptMenu; }
  void SetClearText(BOOL clear) override { m_bClearOnFocus = clear; }

  // ---- Element operations ----
  void Paint(HDC dc, const RECT* updateRect) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonUp(UINT flags, CPoint point) override;
  LRESULT OnMouseLeave() override;
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override { CxSkinCtrl::OnKeyDown(key, repeat, flags); }
  BOOL PreTranslateMessage(MSG* message) override;
  void OnKillFocus() override;
  void SetFocus() override;
  // Gives the focus up without the host.
  void KillFocus() override;

  // ---- The box's own handlers (what the pre-translation and the mouse handlers call) ----
  BOOL OnKeyDown(UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnMouseMessage(UINT message, CPoint point);
  BOOL OnCharMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void UpdateTextRect();
  BOOL IsInputEnabled();
  void ResetCaretBlink();

  // ---- State ----
  int GetCaret() const { return m_nCaret; }
  int GetAnchor() const { return m_nAnchor; }
  int GetFirstVisible() const { return m_nFirstVisible; }
  BOOL IsFocused() const { return m_bFocused.load(); }
  BOOL IsCaretShown() const { return m_bCaretPhase; }
  BOOL IsHintShown() const { return m_bHintShown; }
  BOOL IsPassword() const { return m_bPassword; }
  BOOL IsReadOnly() const { return m_bReadOnly; }
  // Read-only boxes show no caret.
  BOOL IsCaretSuppressed() const { return m_bCaretSuppressed; }
  const RECT& GetTextRect() const { return m_rcText; }
  // The box whose caret tick is telling its listener right now on this thread; null elsewhere.
  static CxSkinTextBox* CaretTimerSender();
  // X of the boundary before character i, in the box's coordinates, before scrolling.
  float BoundaryX(int index);
  Gdiplus::Font* GetFont() const { return m_pFont.get(); }

 private:
  std::u16string DisplayText() const;
  bool MakeFont(bool italic);
  void ContentChanged();
  float RightEdge(int index);
  void MeasureWhole();
  int HitCharacter(float x);
  int HitBoundary(float x);
  void SetCaret(int index);
  void ShiftRule();
  bool MouseFrame(UINT message, CPoint point);
  bool InsertText(const std::u16string& text);
  void DeleteSelection();
  BOOL Copy();
  BOOL Paste();
  void StartCaretTimer();
  void StopCaretTimer();
  static void OnCaretTimer(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
  void UpdateBlink();
  LONGLONG Now() const;
  int Length() const { return static_cast<int>(m_strContent.size()); }

  std::u16string m_strContent;
  int m_nCaret = 0;
  int m_nAnchor = 0;
  int m_nFirstVisible = 0;
  BOOL m_bReadOnly = FALSE;
  BOOL m_bNumberOnly = FALSE;
  BOOL m_bPassword = FALSE;
  BOOL m_bClearOnFocus = FALSE;
  int m_nMaxLength = 100;
  std::u16string m_strHint;
  BOOL m_bHintShown = FALSE;
  DWORD m_crSelection = 0xFF96B5DA;
  DWORD m_crCaret = 0xFF000000;
  Gdiplus::Bitmap* m_pBackground = nullptr;
  RECT m_rcText{0, 0, 0, 0};
  std::unique_ptr<Gdiplus::Font> m_pFont;
  std::unique_ptr<Gdiplus::StringFormat> m_pFormat;
  std::unique_ptr<Gdiplus::StringFormat> m_pNearFormat;
  std::unique_ptr<Gdiplus::SolidBrush> m_pTextBrush;
  HWND m_hHost = nullptr;
  HDC m_hMeasureDC = nullptr;
  std::unique_ptr<Gdiplus::Graphics> m_pMeasure;
  IxSkinTextBoxListener* m_pListener = nullptr;
  // Read by the caret timer's thread.
  std::atomic<BOOL> m_bFocused{FALSE};
  BOOL m_bCaretPhase = TRUE;
  BOOL m_bCaretSuppressed = FALSE;
  BOOL m_bDragging = FALSE;
  BOOL m_bMenuPending = FALSE;
  BOOL m_bFocusFromCommand = FALSE;
  UINT m_nBlinkTime = 530;
  LONGLONG m_nLastToggle = 0;
  LONGLONG m_nFrequency = 1;
  std::atomic<UINT> m_nCaretTimer{0};
  POINT m_ptMenu{0, 0};
  CCritSec m_paintLock;

  // Measurements of the shown text, dropped on every edit and font change: right edges of prefixes
  // (near alignment; negative until measured), the whole width and where the aligned text starts.
  std::vector<float> m_rightEdges;
  bool m_bWholeMeasured = false;
  float m_fWholeWidth = 0;
  float m_fPlacedLeft = 0;
  bool m_bOverflow = false;
};
