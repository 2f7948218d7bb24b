// The passive control of labels and pictures: a content image or a background colour, optional single
// border lines and the text. A press on it counts as a press on the empty window (which drags it).
#pragma once

#include <string>

#include "panel/ui/controls/skin_ctrl.h"

class CxSkinCheckbox;

namespace Gdiplus {
class Bitmap;
}

class IxSkinStatic {
 public:
  // An empty or unloadable path leaves no image and throws.
  virtual void SetSkin(std::u16string path) = 0;
  virtual BOOL SetStringFormatFlags(UINT flags) = 0;

 protected:
  ~IxSkinStatic() = default;
};

class CxSkinStatic : public CxSkinCtrl, public virtual IxSkinStatic {
 public:
  // GDI+'s no-wrap string format flag, the default.
  static constexpr UINT kNoWrap = 0x1000;
  // The largest size a text measures to.
  static constexpr LONG kMaxTextWidth = 600;
  static constexpr LONG kMaxTextHeight = 400;

  CxSkinStatic() = default;
  ~CxSkinStatic() override;

  void SetSkin(std::u16string path) override;
  BOOL SetStringFormatFlags(UINT flags) override {
    m_nFormatFlags = flags;
    return TRUE;
  }

  BOOL Create() override;
  using CxSkinCtrl::Create;
  void Paint(HDC dc, const RECT* updateRect) override;
  BOOL HitTest(CPoint point, BOOL pressTest) override;
  CxSkinCtrl* Clone() override;
  void CopyTo(CxSkinCtrl* target) override;
  // The text changes only when it differs.
  void SetText(const std::u16string& text) override {
    if (text != m_strText) m_strText = text;
  }

  virtual void SetBorderColor(DWORD argb) { m_crBorder = argb; }
  // "left,top,right,bottom"; any other count of parts changes nothing.
  virtual void SetBorderLines(const std::u16string& text);
  virtual BOOL DrawSavedBackground(HDC dc);

  // The check box or radio button this text labels: a shown one beside it, whose face the text starts
  // just right of, on its line. A label shows that control's enabled state as its own, so that a handler
  // disabling a choice dims its words too. Null for a picture and for any other text.
  CxSkinCheckbox* LabelledControl();
  // Whether a text in `text` labels the face in `face` (both in one parent's coordinates).
  static bool LabelsFace(const RECT& text, const RECT& face);

  Gdiplus::Bitmap* GetContentImage() const { return m_pContent; }
  UINT GetStringFormatFlags() const { return m_nFormatFlags; }
  DWORD GetBorderColor() const { return m_crBorder; }
  const std::u16string& GetBorderText() const { return m_strBorder; }

 private:
  void KeepMeasuredText();

  Gdiplus::Bitmap* m_pContent = nullptr;
  UINT m_nFormatFlags = kNoWrap;
  DWORD m_crBorder = 0xFFFFFFFF;
  std::u16string m_strBorder;
  int m_nBorderLeft = 0, m_nBorderTop = 0, m_nBorderRight = 0, m_nBorderBottom = 0;
};
