// The drop-down window of the combo box: a layered popup listing text items with optional item images.
// It highlights the item under the pointer or the one chosen with the arrow keys, scrolls by a vertical
// scroll bar, two optional scroll buttons and the wheel, and closes on a click, on another key or when it
// loses the focus, reporting the clicked index (or -1, or -2 for another key) to its combo box. It keeps
// the items, the selection and the item data of the combo box.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "panel/ui/handler_interface.h"
#include "panel/ui/window/skin_dialog.h"

namespace Gdiplus {
class Bitmap;
class Font;
}  // namespace Gdiplus

class CxSkinRepeatButton;
class CxSkinSlider;

// One entry of the list.
struct DropListItem {
  int x = 0, y = 0, w = 0, h = 0;
  std::u16string text;
  std::u16string value;
  LONGLONG data = 0;
  BOOL selected = FALSE;
  BOOL truncated = FALSE;
  BOOL hover = FALSE;
  // Shared with the list's style records.
  Gdiplus::Font* font[2] = {nullptr, nullptr};
  Gdiplus::Bitmap* image[2] = {nullptr, nullptr};
  DWORD selectedBackColour = 0;
  DWORD textColour[2] = {0, 0};

  RECT Rect() const { return RECT{x, y, x + w, y + h}; }
  BOOL HitTest(POINT p) const { return h > 0 && p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
  // TRUE only on the move that enters the item.
  BOOL TrackHover(POINT p);
  void Draw(HDC dc, BOOL selectedNow);
  int NeededWidth(HDC dc) const;
};

class CxSkinDropList : public CxSkinDialog, public IxSkinSliderListener, public IxSkinButtonListener {
  DECLARE_DYNAMIC(CxSkinDropList)

 public:
  static constexpr UINT kScrollUpId = 1000;
  static constexpr UINT kScrollDownId = 1001;
  // Clicked index of a list closed by a key other than the arrows and Enter.
  static constexpr int kClosedByKey = -2;

  CxSkinDropList();
  ~CxSkinDropList() override;

  // ---- Item operations of the combo box ----
  int GetCount() const { return static_cast<int>(m_items.size()); }
  int GetCurSel() const { return m_nSelection; }
  int SetCurSel(int index);
  void ResetContent();
  int AddString(const std::u16string& text);
  int DeleteString(UINT index);
  int SetItemValue(int index, const std::u16string& value);
  std::u16string GetItemValue(int index) const;
  LONGLONG GetItemData(int index) const;
  int SetItemData(int index, LONGLONG data);
  void GetItemText(int index, std::u16string& out) const;
  // Replaces the display text; index, or -1 out of range.
  int SetItemText(int index, const std::u16string& text);
  void SetMargins(int left, int top, int right, int bottom) { m_rcMargins = RECT{left, top, right, bottom}; }
  // Style records: fonts already made are not rebuilt.
  void SetStateBackColor(int state, DWORD argb) { Style(state).backColour = argb; }
  DWORD GetStateBackColor(int state) const { return Style(state).backColour; }
  void SetStateTextColor(int state, DWORD argb) { Style(state).textColour = argb; }
  void SetStateFontBold(int state, BOOL bold) { Style(state).bold = bold; }
  void SetStateFontHeight(int state, int points) { Style(state).fontHeight = points; }
  void SetStateFontName(int state, const std::u16string& name) { Style(state).fontName = name; }
  // The image setters throw CxSkinControlsException for a file that cannot be loaded.
  void SetItemImage(int state, const std::u16string& path);
  void SetBackgroundImage(const std::u16string& path) override;
  void SetScrollBackground(const std::u16string& path);
  void SetScrollThumb(const std::u16string& path);
  // state 0 normal, 1 over, 2 down, 3 disabled.
  void SetScrollButtonImage(const std::u16string& path, BOOL top, int state);
  void MeasureList(SIZE& out);
  int GetScrollBarWidth() const;
  void SetItemHeight(int height) { m_nItemHeight = height; }
  int GetItemHeight() const { return m_nItemHeight; }
  void SetBottomHeight(int height) { m_nBottomHeight = height; }
  void SetOwnerListener(IxSkinComboBoxListener* listener) { m_pOwner = listener; }

  // ---- Listener parts ----
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnButtonRClick(const std::u16string&) override { return TRUE; }
  BOOL OnButtonDblClick(const std::u16string&) override { return TRUE; }

  // ---- Dialog overrides ----
  void PaintRoot(HDC dc, const RECT* clipRect) override;
  // Keys go to the list itself: the arrows, Enter and every other key close or move it.
  BOOL PreTranslateMessage(MSG* message) override;

  // ---- What the combo box and the tests read ----
  int GetScrollOffset() const { return m_nScrollOffset; }
  int GetHighlight() const { return m_nHighlight; }
  int GetClickedIndex() const { return m_nClicked; }
  RECT GetItemArea() const { return m_rcItems; }
  int GetItemWidth() const { return m_nItemWidth; }
  CxSkinSlider* GetScrollBar() const { return m_pScrollBar; }
  BOOL IsScrollBarShown() const;
  CxSkinRepeatButton* GetScrollButton(BOOL top) const { return top ? m_pUpButton : m_pDownButton; }
  BOOL IsScrollBarElement() const { return m_bScrollBarElement; }
  const DropListItem* Item(int index) const {
    return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)].get() : nullptr;
  }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnKillFocus(CWnd* newWnd);
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnClose();
  afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  afx_msg void OnKeyDown(UINT key, UINT repeat, UINT flags);
  afx_msg void OnScrollUpCommand();
  afx_msg void OnScrollDownCommand();
  DECLARE_MESSAGE_MAP()

 private:
  struct StyleRecord {
    std::u16string fontName;
    BOOL bold = FALSE;
    int fontHeight = 10;
    DWORD backColour = 0xFF000000;
    DWORD textColour = 0xFF000000;
    std::unique_ptr<Gdiplus::Font> font;
    std::unique_ptr<Gdiplus::Bitmap> image;
  };
  StyleRecord& Style(int state) { return m_style[state ? 1 : 0]; }
  const StyleRecord& Style(int state) const { return m_style[state ? 1 : 0]; }
  void Layout();
  void ScrollByItem(BOOL down);
  // The largest offset the scroll bar allows; 0 while the items fit.
  int MaxOffset() const;
  void SetScrollPos();
  void RedrawItems();
  void RedrawItem(int index);
  void HideList();
  void HandleKey(UINT key);
  void DrawBackgroundColumns(HDC surface, int width, int height);

  IxSkinComboBoxListener* m_pOwner = nullptr;
  std::u16string m_strBackgroundPath;
  std::u16string m_strScrollBackPath;
  std::u16string m_strScrollThumbPath;
  std::unique_ptr<Gdiplus::Bitmap> m_pScrollBack;
  std::unique_ptr<Gdiplus::Bitmap> m_pScrollThumb;
  std::unique_ptr<Gdiplus::Bitmap> m_pBackground;
  CxSkinRepeatButton* m_pUpButton = nullptr;
  CxSkinRepeatButton* m_pDownButton = nullptr;
  BOOL m_bButtonElements[2] = {FALSE, FALSE};
  int m_nBottomHeight = 0;
  StyleRecord m_style[2];
  int m_nToolCount = 0;
  CxSkinSlider* m_pScrollBar = nullptr;
  BOOL m_bScrollBarElement = FALSE;
  RECT m_rcMargins{0, 0, 0, 0};
  RECT m_rcItems{0, 0, 0, 0};
  int m_nItemWidth = 0;
  int m_nItemHeight = 0;
  int m_nScrollOffset = 0;
  int m_nSelection = -1;
  int m_nClicked = -1;
  int m_nHighlight = -1;
  std::vector<std::unique_ptr<DropListItem>> m_items;
  BOOL m_bReleasePending = TRUE;
};
