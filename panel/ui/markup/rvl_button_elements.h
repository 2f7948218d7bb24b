// The markup elements "Button", "RepeatButton", "CheckBox" and "RadioButton": each makes its control and
// adds the image, tooltip and group attributes of the button family to the common ones.
#pragma once

#include "panel/ui/markup/rvl_elements.h"

class CRvlButton : public CRvlObject {
 public:
  CRvlButton();
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;

 protected:
  explicit CRvlButton(IxSkinObject* control) : CRvlObject(control) {}
};

class CRvlRepeatButton : public CRvlButton {
 public:
  CRvlRepeatButton();
};

class CRvlCheckbox : public CRvlButton {
 public:
  CRvlCheckbox();
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;

 protected:
  explicit CRvlCheckbox(IxSkinObject* control) : CRvlButton(control) {}
};

class CRvlRadioButton : public CRvlCheckbox {
 public:
  CRvlRadioButton();
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
};

IRvlObject* MakeButtonElement();
IRvlObject* MakeRepeatButtonElement();
IRvlObject* MakeCheckboxElement();
IRvlObject* MakeRadioButtonElement();
