// The markup elements "ComboBox" and its "ComboBoxItem" entries, and "SkinMenu" with its "SkinMenuItem"
// rows: the combo box and the menu items are made with their elements, a menu root fills the menu window
// the markup is loaded into.
#pragma once

#include "panel/ui/markup/rvl_elements.h"

class CxSkinMenu;
class CxSkinMenuItem;

class CRvlComboBox : public CRvlObject {
 public:
  CRvlComboBox();
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
};

class CRvlComboBoxItem : public CRvlObject {
 public:
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
  // Joins the parent's children; there is no control to attach.
  void SetParent(IRvlObject* parent) override;
  // Adds the entry to the parent combo box.
  void CreateControl() override;

 private:
  std::u16string m_strName;
  std::u16string m_strContent;
};

class CRvlMenu : public CRvlObject {
 public:
  // Over the menu window the markup is loaded into.
  explicit CRvlMenu(CxSkinMenu* menu);
  // A menu of its own, which goes with the element (no window shows it).
  CRvlMenu();
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
  void Release() override;

 private:
  CxSkinMenu* m_pMenu;
  BOOL m_bOwnsMenu;
};

class CRvlMenuItem : public CRvlObject {
 public:
  CRvlMenuItem();
  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
  // Hands the item to the parent menu.
  void CreateControl() override;
  // An item no menu took goes with the element.
  void Release() override;

 private:
  CxSkinMenuItem* m_pItem;
  BOOL m_bAdded = FALSE;
};

IRvlObject* MakeComboBoxElement();
IRvlObject* MakeComboBoxItemElement();
IRvlObject* MakeMenuElement();
IRvlObject* MakeMenuItemElement();
IRvlObject* MakeMenuRoot(IxSkinObject* host);
