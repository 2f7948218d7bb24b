// The markup elements "Slider", "TextBox", "Image" and "TextBlock" (labels and pictures), "Shape",
// "PanelVS" (the virtual-speaker room view) and "Embed", which makes no control of its own but builds
// another markup file, or has a handler fill a place, once its attributes are complete.
#pragma once

#include <string>

#include "panel/ui/markup/rvl_elements.h"

class CRvlSlider : public CRvlObject {
 public:
  CRvlSlider();
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
  // A slider without its bar or thumb image stays in the window without geometry.
  void CreateControl() override;
};

class CRvlTextbox : public CRvlObject {
 public:
  CRvlTextbox();
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
  void CreateControl() override;
};

// "Image" and "TextBlock".
class CRvlStatic : public CRvlObject {
 public:
  CRvlStatic();
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
};

class CRvlShape : public CRvlObject {
 public:
  CRvlShape();
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
  void CreateControl() override;
};

class CRvlPanelVS : public CRvlObject {
 public:
  CRvlPanelVS();
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
  void CreateControl() override;

  // The speaker index of a markup suffix ("C" ... "Sw", "Head" 100), -1 for none.
  static int SpeakerIndexOf(std::u16string_view suffix);
};

class CRvlEmbed : public CRvlObject {
 public:
  CRvlEmbed() = default;

  // Joins the parent's element children and keeps the parent's control: the content goes there.
  void SetParent(IRvlObject* parent) override;
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
  std::u16string GetType() override { return u"Embed"; }
  void CreateControl() override;

  // Names that would reach outside the skin folder: a ".." part, a drive, a leading backslash.
  static bool IsSkinLocalName(const std::u16string& name);

 private:
  IxSkinObject* m_pContainer = nullptr;
  std::u16string m_strName;
  int m_nLeft = 0, m_nTop = 0, m_nEmbedWidth = 0, m_nEmbedHeight = 0;
  BOOL m_bVisible = TRUE;
};

IRvlObject* MakeSliderElement();
IRvlObject* MakeTextboxElement();
IRvlObject* MakeStaticElement();
IRvlObject* MakeShapeElement();
IRvlObject* MakePanelVSElement();
IRvlObject* MakeEmbedElement();
