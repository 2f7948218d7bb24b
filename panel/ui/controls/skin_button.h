// The skinned push button and its check box and radio button: a face image chosen by state (normal,
// hover, disabled, and a selected set while checked), an optional content icon and the text, with clicks,
// right clicks and double clicks reported to the page handler under the button's name.
#pragma once

#include <string>

#include "panel/ui/controls/skin_ctrl.h"

namespace Gdiplus {
class Bitmap;
class Graphics;
}  // namespace Gdiplus

class IxSkinButtonListener;

class IxSkinButton {
 public:
  // The selected-state set; an empty path leaves that image as it is.
  virtual void SetPowerSkin(std::u16string normal, std::u16string down, std::u16string over,
                            std::u16string disabled) = 0;
  virtual void SetContentSkin(std::u16string path) = 0;
  virtual void SetContentDownSkin(std::u16string path) = 0;
  virtual void SetContentOverSkin(std::u16string path) = 0;
  virtual void SetContentDisableSkin(std::u16string path) = 0;
  // These four remove the image for an empty path.
  virtual void SetNormalSkin(std::u16string path) = 0;
  virtual void SetOverSkin(std::u16string path) = 0;
  virtual void SetDisableSkin(std::u16string path) = 0;
  virtual void SetDownSkin(std::u16string path) = 0;
  virtual void SetPowerNormalSkin(std::u16string path) = 0;
  virtual void SetPowerOverSkin(std::u16string path) = 0;
  virtual void SetThreePartFace(BOOL threePart) = 0;
  virtual BOOL GetState() = 0;
  virtual void SetState(BOOL bChecked, BOOL bRedraw) = 0;
  virtual BOOL GetCheck() = 0;
  virtual void SetCheck(BOOL bChecked, BOOL bRedraw) = 0;
  // 0 to 2; larger values throw.
  virtual void SetContentImageAlign(unsigned nAlign) = 0;
  virtual void SetCheckTooltip(std::u16string text) = 0;

 protected:
  ~IxSkinButton() = default;
};

class CxSkinButton : public CxSkinCtrl, public virtual IxSkinButton {
  DECLARE_DYNAMIC(CxSkinButton)

 public:
  CxSkinButton() = default;
  ~CxSkinButton() override;

  // ---- IxSkinButton ----
  void SetPowerSkin(std::u16string normal, std::u16string down, std::u16string over,
                    std::u16string disabled) override;
  void SetContentSkin(std::u16string path) override;
  void SetContentDownSkin(std::u16string path) override;
  void SetContentOverSkin(std::u16string path) override;
  void SetContentDisableSkin(std::u16string path) override;
  void SetNormalSkin(std::u16string path) override;
  void SetOverSkin(std::u16string path) override;
  void SetDisableSkin(std::u16string path) override;
  void SetDownSkin(std::u16string path) override;
  void SetPowerNormalSkin(std::u16string path) override;
  void SetPowerOverSkin(std::u16string path) override;
  void SetThreePartFace(BOOL threePart) override { m_bThreePart = threePart; }
  BOOL GetState() override { return GetCheck(); }
  void SetState(BOOL bChecked, BOOL bRedraw) override { SetCheck(bChecked, bRedraw); }
  BOOL GetCheck() override { return m_bChecked; }
  void SetCheck(BOOL bChecked, BOOL bRedraw) override;
  void SetContentImageAlign(unsigned nAlign) override;
  void SetCheckTooltip(std::u16string text) override { m_strCheckTooltip = std::move(text); }

  // The single-image forms of the selected down and disabled images.
  void SetPowerDownSkin(std::u16string path);
  void SetPowerDisableSkin(std::u16string path);

  // ---- IxSkinObject: sizes itself when the layout leaves a side 0, finds its listener ----
  BOOL Create() override;
  using CxSkinCtrl::Create;

  // ---- Element operations ----
  void Paint(HDC dc, const RECT* updateRect) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonUp(UINT flags, CPoint point) override;
  LRESULT OnMouseLeave() override;

  void FireClick();
  // The normal image's size, (0, 0) without one.
  SIZE GetImageSize() const;
  void DrawButton(Gdiplus::Graphics* graphics);
  void DrawFace(Gdiplus::Graphics* graphics, Gdiplus::Bitmap* face, const RECT& rect, Gdiplus::Bitmap* content,
                BOOL faded);

  // Handlers and the repeat button clear the click flag; a release inside sets it again.
  void SetClickOnRelease(BOOL click) { m_bClickOnRelease = click; }
  BOOL GetClickOnRelease() const { return m_bClickOnRelease; }
  BOOL IsHovered() const { return m_bMouseOver; }
  BOOL IsPressed() const { return m_bPressed; }
  IxSkinButtonListener* GetListener() const { return m_pListener; }
  // A control that owns the button as its part hears the clicks instead of the page handler.
  void SetListener(IxSkinButtonListener* listener) { m_pListener = listener; }
  const std::u16string& GetCheckTooltip() const { return m_strCheckTooltip; }
  unsigned GetContentImageAlign() const { return m_nContentAlign; }

 protected:
  // Replaces a slot's image with the file; throws with `message` when it cannot be loaded (slot empty).
  static void LoadInto(Gdiplus::Bitmap*& slot, const std::u16string& path, const char16_t* message);
  // Only for a non-empty path.
  static void LoadIfGiven(Gdiplus::Bitmap*& slot, const std::u16string& path, const char16_t* message);
  // Inside the client rectangle (own coordinates).
  BOOL IsInside(CPoint point);
  // The plain push button's release: repaint, routing and the click.
  void ButtonRelease(UINT flags, CPoint point);

  BYTE m_bMouseOver = 0;
  BYTE m_bPressed = 0;
  Gdiplus::Bitmap* m_pContent = nullptr;
  Gdiplus::Bitmap* m_pContentDown = nullptr;
  Gdiplus::Bitmap* m_pContentOver = nullptr;
  Gdiplus::Bitmap* m_pContentDisabled = nullptr;
  Gdiplus::Bitmap* m_pNormal = nullptr;
  Gdiplus::Bitmap* m_pDown = nullptr;
  Gdiplus::Bitmap* m_pDisabled = nullptr;
  Gdiplus::Bitmap* m_pOver = nullptr;
  Gdiplus::Bitmap* m_pSelNormal = nullptr;
  Gdiplus::Bitmap* m_pSelDown = nullptr;
  Gdiplus::Bitmap* m_pSelOver = nullptr;
  Gdiplus::Bitmap* m_pSelDisabled = nullptr;
  unsigned m_nContentAlign = 2;
  std::u16string m_strCheckTooltip;
  BOOL m_bClickOnRelease = 1;
  BOOL m_bChecked = 0;
  BOOL m_bThreePart = 0;
  IxSkinButtonListener* m_pListener = nullptr;
};

class IxSkinCheckbox {
 public:
  virtual void SetUncheckNormalSkin(std::u16string path) = 0;
  virtual void SetUncheckDownSkin(std::u16string path) = 0;
  virtual void SetUncheckOverSkin(std::u16string path) = 0;
  virtual void SetUncheckDisableSkin(std::u16string path) = 0;
  virtual void SetCheckNormalSkin(std::u16string path) = 0;
  virtual void SetCheckDownSkin(std::u16string path) = 0;
  virtual void SetCheckOverSkin(std::u16string path) = 0;
  virtual void SetCheckDisableSkin(std::u16string path) = 0;

 protected:
  ~IxSkinCheckbox() = default;
};

class CxSkinCheckbox : public CxSkinButton, public IxSkinCheckbox {
  DECLARE_DYNAMIC(CxSkinCheckbox)

 public:
  void SetUncheckNormalSkin(std::u16string path) override { SetNormalSkin(std::move(path)); }
  void SetUncheckDownSkin(std::u16string path) override { SetDownSkin(std::move(path)); }
  void SetUncheckOverSkin(std::u16string path) override { SetOverSkin(std::move(path)); }
  void SetUncheckDisableSkin(std::u16string path) override { SetDisableSkin(std::move(path)); }
  void SetCheckNormalSkin(std::u16string path) override { SetPowerNormalSkin(std::move(path)); }
  void SetCheckDownSkin(std::u16string path) override { SetPowerDownSkin(std::move(path)); }
  void SetCheckOverSkin(std::u16string path) override { SetPowerOverSkin(std::move(path)); }
  void SetCheckDisableSkin(std::u16string path) override { SetPowerDisableSkin(std::move(path)); }

  void OnLButtonUp(UINT flags, CPoint point) override;
  // Its labels beside it show its state: a redraw of the control redraws them.
  void EnableWindow(BOOL enable, BOOL redraw) override;

  // A handler clears it to keep the state on clicks.
  void SetToggleOnClick(BOOL toggle) { m_bToggleOnClick = toggle; }
  BOOL GetToggleOnClick() const { return m_bToggleOnClick; }

 protected:
  BOOL m_bToggleOnClick = 1;
};

class IxSkinRadioButton {
 public:
  virtual void SetGroupName(std::u16string name) = 0;
  virtual std::u16string GetGroupName() = 0;

 protected:
  ~IxSkinRadioButton() = default;
};

class CxSkinRadioButton : public CxSkinCheckbox, public IxSkinRadioButton {
  DECLARE_DYNAMIC(CxSkinRadioButton)

 public:
  void SetGroupName(std::u16string name) override { m_strGroupName = std::move(name); }
  std::u16string GetGroupName() override { return m_strGroupName; }

  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;

  // Checks this button and unchecks the others of its group under the same handler.
  void SelectInGroup(BOOL bRedraw);
  // The group's radio buttons under `scope`, in child order, entering panels only.
  static void CollectGroup(CLayerWnd* scope, const std::u16string& group, std::vector<CxSkinRadioButton*>& out);

  void SetRepeatClick(BOOL repeat) { m_bRepeatClick = repeat; }
  BOOL GetRepeatClick() const { return m_bRepeatClick; }

 private:
  // A press or release that this button's state refuses.
  BOOL IgnoresInput();

  std::u16string m_strGroupName;
  BOOL m_bRepeatClick = 0;
};
