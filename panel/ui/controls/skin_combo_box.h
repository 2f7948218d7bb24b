// The skinned drop-down selection control: a label area (background image and the chosen item's text)
// with a drop button, over one drop-down list window that keeps the items. Clicking opens the list under
// the control; a choice shows in the label and is reported to the page handler by the control's name.
#pragma once

#include <memory>
#include <string>

#include "panel/ui/handler_interface.h"
#include "panel/ui/controls/skin_ctrl.h"

namespace Gdiplus {
class Bitmap;
}

class CxSkinButton;
class CxSkinDropList;

// Configuration interface of the combo box. Its destructor is protected and not virtual, so the
// control cannot be deleted through this pointer, only as its concrete type or through a base with
// a virtual destructor.
class IxSkinComboBox {
 public:
  virtual int GetCount() = 0;
  virtual int GetCurSel() = 0;
  virtual int SetCurSel(int index, BOOL redraw) = 0;
  virtual void ResetContent() = 0;
  virtual int AddString(const std::u16string& text) = 0;
  virtual int DeleteString(int index) = 0;
  // An item is addressed by index in three separate pairs of calls: this string value, the 64-bit
  // item data and the display text.
  virtual int SetItemValue(int index, const std::u16string& value) = 0;
  virtual std::u16string GetItemValue(int index) = 0;
  virtual LONGLONG GetItemData(int index) = 0;
  virtual int SetItemData(int index, LONGLONG data) = 0;
  // `out` is left untouched out of range.
  virtual void GetItemText(int index, std::u16string& out) = 0;
  // Throws CxSkinControlsException for a file that cannot be loaded (as every image setter).
  virtual void SetLabelBkImage(const std::u16string& path) = 0;
  // Has the same signature as the setter in IxSkinCtrl, as does SetTextColor, so one override in
  // the control serves callers of both interfaces.
  virtual void SetBackColor(DWORD argb) = 0;
  virtual void SetTextColor(DWORD argb) = 0;
  // Takes a position and a size, not edges: (4, 2, 100, 20) is stored as left 4, top 2, right 104,
  // bottom 22.
  virtual void SetLabelRect(int x, int y, int cx, int cy) = 0;
  virtual void SetLabelLeft(int left) = 0;
  virtual void SetLabelTop(int top) = 0;
  virtual void SetLabelWidth(int width) = 0;
  virtual void SetLabelHeight(int height) = 0;
  virtual void SetDropButtonRect(const RECT& rect) = 0;
  virtual void SetDropButtonLeft(int left) = 0;
  virtual void SetDropButtonTop(int top) = 0;
  virtual void SetDropButtonWidth(int width) = 0;
  virtual void SetDropButtonHeight(int height) = 0;
  virtual void SetDropButtonNormal(const std::u16string& path) = 0;
  virtual void SetDropButtonDown(const std::u16string& path) = 0;
  virtual void SetDropButtonOver(const std::u16string& path) = 0;
  virtual void SetDropButtonDisable(const std::u16string& path) = 0;
  virtual void SetDropListWidth(int width) = 0;
  virtual void SetDropListDynamicWidth(BOOL dynamic) = 0;
  virtual void SetDropListHeight(int height) = 0;
  virtual void SetItemHeight(int height) = 0;
  virtual void SetDropListBackground(const std::u16string& path) = 0;
  virtual void SetDropListBottomHeight(int height) = 0;
  // The item look is set per state, and the state is a plain int. In SetItemFontHeight both
  // arguments are ints, so swapped arguments still compile.
  virtual void SetItemImage(int state, const std::u16string& path) = 0;
  virtual void SetDropListMargins(int left, int top, int right, int bottom) = 0;
  virtual void SetItemBackColor(int state, DWORD argb) = 0;
  virtual void SetItemTextColor(int state, DWORD argb) = 0;
  virtual void SetItemFontName(int state, const std::u16string& name) = 0;
  virtual void SetItemFontBold(int state, BOOL bold) = 0;
  // Above 200 points it throws before the list is touched.
  virtual void SetItemFontHeight(int state, int points) = 0;
  virtual void SetScrollBackground(const std::u16string& path) = 0;
  virtual void SetScrollThumb(const std::u16string& path) = 0;
  // BOOL is an int, so swapping `top` and `state` still compiles; check the order at each call.
  virtual void SetScrollButtonImage(const std::u16string& path, BOOL top, int state) = 0;
  // Replaces an item's display text; index, or -1 and no change out of range.
  virtual int SetItemText(int index, const std::u16string& text) = 0;

 protected:
  ~IxSkinComboBox() = default;
};

// Combines the common control base with three interfaces: the settings of a combo box and the
// callbacks of a list and of a button. Implementing both listeners in the control lets it receive
// a choice in the list and a click on the button itself, with the sender given by name.
class CxSkinComboBox : public CxSkinCtrl,
                       public IxSkinComboBox,
                       public IxSkinComboBoxListener,
                       public IxSkinButtonListener {
  // Adds the MFC run-time class data; it needs one matching IMPLEMENT_DYNAMIC naming this class
  // and its base in a source file.
  DECLARE_DYNAMIC(CxSkinComboBox)

 public:
  static constexpr UINT kDropButtonId = 100;

  CxSkinComboBox();
  // Must stay defined out of line, as the constructor must, in a source file that sees the full
  // Gdiplus::Bitmap and CxSkinDropList: both are only declared here, and unique_ptr needs the
  // complete type to delete them.
  ~CxSkinComboBox() override;

  // ---- IxSkinObject ----
  BOOL Create() override;
  using CxSkinCtrl::Create;

  // ---- IxSkinComboBox ----
  int GetCount() override;
  int GetCurSel() override;
  int SetCurSel(int index, BOOL redraw) override;
  void ResetContent() override;
  int AddString(const std::u16string& text) override;
  int DeleteString(int index) override;
  int SetItemValue(int index, const std::u16string& value) override;
  std::u16string GetItemValue(int index) override;
  LONGLONG GetItemData(int index) override;
  int SetItemData(int index, LONGLONG data) override;
  void GetItemText(int index, std::u16string& out) override;
  void SetLabelBkImage(const std::u16string& path) override;
  // Replaces the base version, which also sets m_bBackground; here the flag stays as it was and
  // only the colour is stored.
  void SetBackColor(DWORD argb) override { m_crBack = argb; }
  void SetTextColor(DWORD argb) override { m_crText = argb; }
  void SetLabelRect(int x, int y, int cx, int cy) override { m_rcLabel = RECT{x, y, x + cx, y + cy}; }
  void SetLabelLeft(int left) override;
  void SetLabelTop(int top) override;
  // Computes the right edge from the left edge held at this moment: with left 4, a width of 100
  // gives right 104.
  void SetLabelWidth(int width) override { m_rcLabel.right = m_rcLabel.left + width; }
  void SetLabelHeight(int height) override { m_rcLabel.bottom = m_rcLabel.top + height; }
  void SetDropButtonRect(const RECT& rect) override;
  void SetDropButtonLeft(int left) override;
  void SetDropButtonTop(int top) override;
  void SetDropButtonWidth(int width) override;
  void SetDropButtonHeight(int height) override;
  void SetDropButtonNormal(const std::u16string& path) override;
  void SetDropButtonDown(const std::u16string& path) override;
  void SetDropButtonOver(const std::u16string& path) override;
  void SetDropButtonDisable(const std::u16string& path) override;
  // Width, dynamic width and height of the list are only stored by these three setters; a list
  // window that already exists is not resized by them.
  void SetDropListWidth(int width) override { m_nDropWidth = width; }
  void SetDropListDynamicWidth(BOOL dynamic) override { m_bDynamicWidth = dynamic; }
  void SetDropListHeight(int height) override { m_nDropHeight = height; }
  void SetItemHeight(int height) override;
  void SetDropListBackground(const std::u16string& path) override;
  void SetDropListBottomHeight(int height) override;
  void SetItemImage(int state, const std::u16string& path) override;
  void SetDropListMargins(int left, int top, int right, int bottom) override;
  void SetItemBackColor(int state, DWORD argb) override;
  void SetItemTextColor(int state, DWORD argb) override;
  void SetItemFontName(int state, const std::u16string& name) override;
  void SetItemFontBold(int state, BOOL bold) override;
  void SetItemFontHeight(int state, int points) override;
  void SetScrollBackground(const std::u16string& path) override;
  void SetScrollThumb(const std::u16string& path) override;
  void SetScrollButtonImage(const std::u16string& path, BOOL top, int state) override;
  int SetItemText(int index, const std::u16string& text) override;

  // ---- Listener parts ----
  void OnComboBoxSelChange(const std::u16string& name, int index) override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnButtonRClick(const std::u16string& name) override;
  BOOL OnButtonDblClick(const std::u16string& name) override;

  // ---- Element operations ----
  void Paint(HDC dc, const RECT* updateRect) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnRButtonUp(UINT flags, CPoint point) override;

  // ---- What the tests read ----
  CxSkinDropList* GetDropList() const { return m_pDropList.get(); }
  CxSkinButton* GetDropButton() const { return m_pDropButton; }
  // Returns a reference to the member, so it follows later label changes and must not outlive the
  // control. The label is kept apart from the base's m_strText, which is what MeasureText() and
  // FitToText() work on.
  const std::u16string& GetLabelText() const { return m_strLabel; }
  RECT GetLabelRect() const { return m_rcLabel; }
  int GetDropListWidth() const { return m_nDropWidth; }
  int GetDropListHeight() const { return m_nDropHeight; }
  BOOL GetDropListDynamicWidth() const { return m_bDynamicWidth; }
  BOOL GetReopenGuard() const { return m_bReopenGuard; }

 private:
  void DropDown();
  void ShowLabel(const std::u16string& text, BOOL redraw);
  void RestoreDropButton();

  IxSkinComboBoxListener* m_pListener = nullptr;
  std::unique_ptr<Gdiplus::Bitmap> m_pLabelImage;
  RECT m_rcLabel{0, 0, 0, 0};
  RECT m_rcDropButton{0, 0, 0, 0};
  int m_nDropWidth = 0;
  int m_nDropHeight = 0;
  BOOL m_bDynamicWidth = TRUE;
  std::u16string m_strLabel;
  // Owns the list; GetDropList() hands out the bare pointer, which is valid only while this member
  // holds the object.
  std::unique_ptr<CxSkinDropList> m_pDropList;
  std::u16string m_strNormalPath;
  std::u16string m_strDownPath;
  std::u16string m_strOverPath;
  // A bare pointer, so unlike the list the button is not freed when this member goes away.
  CxSkinButton* m_pDropButton = nullptr;
  BOOL m_bDropButtonElement = FALSE;
  BOOL m_bReopenGuard = FALSE;
};
