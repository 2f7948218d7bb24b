/*
 * Turns markup names and existing host controls into markup objects through tables of maker
 * functions. An element name is looked up in a fixed row table, while a root is chosen by the
 * host's type string; either way the maker's result is returned unchanged. The one factory defined
 * here is constant and shared by reference.
 */
#include "panel/ui/markup/element_factory.h"

#include <string>

#include "panel/ui/markup/rvl_button_elements.h"
#include "panel/ui/markup/rvl_elements.h"
#include "panel/ui/markup/rvl_list_elements.h"
#include "panel/ui/markup/rvl_value_elements.h"

namespace {

// Element classes fill their rows as they are built.
constexpr RvlElementRow kElementRows[] = {
    {u"Button", &MakeButtonElement},       {u"Canvas", &MakeCanvasElement}, {u"Panel", &MakeCanvasElement},
    {u"CheckBox", &MakeCheckboxElement},     {u"ComboBox", &MakeComboBoxElement},     {u"ComboBoxItem", &MakeComboBoxItemElement},
    {u"Image", &MakeStaticElement},        {u"TextBlock", &MakeStaticElement},    {u"SkinMenu", &MakeMenuElement},
    {u"SkinMenuItem", &MakeMenuItemElement}, {u"RadioButton", &MakeRadioButtonElement},  {u"Shape", &MakeShapeElement},
    {u"Slider", &MakeSliderElement},       {u"TextBox", &MakeTextboxElement},      {u"Embed", &MakeEmbedElement},
    {u"PanelVS", &MakePanelVSElement},      {u"RepeatButton", &MakeRepeatButtonElement},
};

// Filled by position: the three root makers have the same type, so swapping two of them would
// still compile.
const RvlElementFactory kControlPanelFactory = {
    kElementRows,
    &MakeWindowRoot,  // window over a dialog
    &MakeMenuRoot,    // menu over a menu
    &MakeCanvasRoot,  // canvas over any other host
};

}  // namespace

IRvlObject* RvlElementFactory::CreateElement(std::u16string_view name) const {
  if (name.empty()) return nullptr;
  for (const RvlElementRow& row : rows) {
    // The first matching row ends the search, even when it has no maker.
    if (row.name == name) return row.make ? row.make() : nullptr;
  }
  return nullptr;
}

IRvlObject* RvlElementFactory::CreateRoot(IxSkinObject* host) const {
  // The host must not be null, as its type is read before anything else.
  const std::u16string type = host->GetType();
  RvlRootMaker make = type == u"Dialog" ? windowOverDialog : type == u"SkinMenu" ? menuOverMenu : canvasOverHost;
  return make ? make(host) : nullptr;
}

const RvlElementFactory& ControlPanelElementFactory() { return kControlPanelFactory; }
