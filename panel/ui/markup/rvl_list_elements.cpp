/*
 * Builds combo boxes, their entries, menus and menu items from markup. Entries and items gather
 * their attributes first and join the parent's control in CreateControl, which therefore needs the
 * parent set and the attributes given beforehand. Combo box names go through CRvlObject first,
 * while menus and items handle theirs alone. Ownership decides what Release deletes: a menu goes
 * only if its element made it, and an item only if no menu took it.
 */
#include "panel/ui/markup/rvl_list_elements.h"

#include <algorithm>

#include "panel/ui/panel_services.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/markup/rvl_element_support.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/controls/skin_menu.h"
#include "panel/ui/controls/skin_menu_item.h"
#include "panel/ui/ui_helpers.h"

namespace {

using rvl_support::AsObject;
using rvl_support::Taken;


// Truncated, 1 to 100, then to the screen's resolution.
int FontHeightOf(const std::u16string& value) {
  // Limited as a double before the cast, since converting a value too large for int is undefined
  // behaviour.
  const double number = std::clamp(ParseDouble(value), -1e9, 1e9);
  const int clamped = std::clamp(static_cast<int>(number), 1, 100);
  const int dpi = ScreenDpi > 0 ? ScreenDpi : 96;
  // At 144 dpi "24.9" is cut to 24 and gives 24 * 96 / 144 = 16.
  return clamped * 96 / dpi;
}

}  // namespace

// ---- CRvlComboBox ----
CRvlComboBox::CRvlComboBox() : CRvlObject(AsObject(new CxSkinComboBox)) {}

BOOL CRvlComboBox::SetAttribute(const std::u16string& name, const std::u16string& value) {
  // The base has the first try, so plain "Width" or "Height" sizes the whole control, and only the
  // names it does not know reach the parts below.
  const BOOL taken = CRvlObject::SetAttribute(name, value);
  if (taken || !m_pControl) return taken;
  if (value.empty()) return FALSE;
  auto* combo = dynamic_cast<CxSkinComboBox*>(m_pControl);
  if (!combo) return FALSE;
  IxSkinComboBox* c = combo;
  // These run only when a matching branch calls them. For the images that happens inside Taken, so
  // a skin exception while the path is resolved is caught too.
  auto image = [&] { return ResolveSkinPath(value); };
  auto number = [&] { return ParseInteger(value); };
  if (name == u"Image.Background") return Taken([&] { c->SetLabelBkImage(image()); });
  if (name == u"Label.Left") return Taken([&] { c->SetLabelLeft(number()); });
  if (name == u"Label.Top") return Taken([&] { c->SetLabelTop(number()); });
  if (name == u"Label.Width") return Taken([&] { c->SetLabelWidth(number()); });
  if (name == u"Label.Height") return Taken([&] { c->SetLabelHeight(number()); });
  if (name == u"Dropbutton.Left") return Taken([&] { c->SetDropButtonLeft(number()); });
  if (name == u"Dropbutton.Top") return Taken([&] { c->SetDropButtonTop(number()); });
  if (name == u"Dropbutton.Width") return Taken([&] { c->SetDropButtonWidth(number()); });
  if (name == u"Dropbutton.Height") return Taken([&] { c->SetDropButtonHeight(number()); });
  if (name == u"Dropbutton.Image.Normal") return Taken([&] { c->SetDropButtonNormal(image()); });
  if (name == u"Dropbutton.Image.MouseOver") return Taken([&] { c->SetDropButtonOver(image()); });
  if (name == u"Dropbutton.Image.Selected") return Taken([&] { c->SetDropButtonDown(image()); });
  if (name == u"Dropbutton.Image.Disable") return Taken([&] { c->SetDropButtonDisable(image()); });
  if (name == u"Droplist.Margin") {
    // The margin is parsed before Taken is entered, so only the setter is covered by its catch.
    const RECT m = ParseThickness(value);
    return Taken([&] { c->SetDropListMargins(m.left, m.top, m.right, m.bottom); });
  }
  if (name == u"Droplist.Width") return Taken([&] { c->SetDropListWidth(number()); });
  // Any value but "False" switches this on, unlike the menu's "DynamicWidth", which needs the
  // exact "True".
  if (name == u"Droplist.DynamicWidth") return Taken([&] { c->SetDropListDynamicWidth(value == u"False" ? FALSE : TRUE); });
  if (name == u"Droplist.Height") return Taken([&] { c->SetDropListHeight(number()); });
  if (name == u"Droplist.Background") return Taken([&] { c->SetItemBackColor(0, ParseColor(value)); });
  if (name == u"Droplist.Image.Background") return Taken([&] { c->SetDropListBackground(image()); });
  if (name == u"Droplist.Image.BottomHeight") return Taken([&] { c->SetDropListBottomHeight(number()); });
  if (name == u"Item.Height") return Taken([&] { c->SetItemHeight(number()); });
  if (name == u"Item.Image.Normal") return Taken([&] { c->SetItemImage(0, image()); });
  if (name == u"Item.Image.Selected") return Taken([&] { c->SetItemImage(1, image()); });
  // The same record as "Droplist.Background" (state 0): the drop list never draws a selected fill.
  if (name == u"Item.Background.Selected") return Taken([&] { c->SetItemBackColor(0, ParseColor(value)); });
  if (name == u"Item.Text.Color.Normal") return Taken([&] { c->SetItemTextColor(0, ParseColor(value)); });
  if (name == u"Item.Text.Color.Selected") return Taken([&] { c->SetItemTextColor(1, ParseColor(value)); });
  if (name == u"Item.Text.FontName") return Taken([&] {
      // One attribute serves both item states, 0 for normal and 1 for selected, so that the font
      // does not change with the selection. The weight and height below do the same.
      c->SetItemFontName(0, value);
      c->SetItemFontName(1, value);
    });
  if (name == u"Item.Text.FontWeight") return Taken([&] {
      const BOOL bold = value == u"Bold" ? TRUE : FALSE;
      c->SetItemFontBold(0, bold);
      c->SetItemFontBold(1, bold);
    });
  if (name == u"Item.Text.FontHeight") return Taken([&] {
      const int height = FontHeightOf(value);
      c->SetItemFontHeight(0, height);
      c->SetItemFontHeight(1, height);
    });
  if (name == u"Scroll.Image.Background") return Taken([&] { c->SetScrollBackground(image()); });
  if (name == u"Scroll.Image.Thumb") return Taken([&] { c->SetScrollThumb(image()); });
  // The position in this table is the state number passed to SetScrollButtonImage, so the order
  // must not change.
  static constexpr std::u16string_view kStates[] = {u"Normal", u"MouseOver", u"Selected", u"Disable"};
  // Tries the eight names made of two prefixes and four states.
  // "ScrollButton.Bottom.Image.Selected" matches with top 0 and state 2, which sets the bottom
  // button's image for state 2.
  for (int top = 1; top >= 0; --top) {
    const std::u16string prefix = top ? u"ScrollButton.Top.Image." : u"ScrollButton.Bottom.Image.";
    for (int state = 0; state < 4; ++state)
      if (name == prefix + std::u16string(kStates[state]))
        return Taken([&] { c->SetScrollButtonImage(image(), top ? TRUE : FALSE, state); });
  }
  return FALSE;
}

// ---- CRvlComboBoxItem ----
BOOL CRvlComboBoxItem::SetAttribute(const std::u16string& name, const std::u16string& value) {
  // Every attribute counts as taken, but only "Name" and "Content" are kept, for use in
  // CreateControl.
  if (value.empty()) return TRUE;
  if (name == u"Name") m_strName = value;
  else if (name == u"Content") m_strContent = TranslateText(value);
  return TRUE;
}

// Joins the element tree without attaching a control to the parent's. CreateControl depends on the
// m_pParent set here.
void CRvlComboBoxItem::SetParent(IRvlObject* parent) { JoinParent(parent); }

void CRvlComboBoxItem::CreateControl() {
  if (!m_pParent) return;
  auto* combo = dynamic_cast<CxSkinComboBox*>(m_pParent->GetControl());
  if (!combo) return;
  IxSkinComboBox* c = combo;
  // "Content" becomes the visible text and "Name" the value behind it: Name "2" with Content
  // "Large" adds the row "Large" with the value "2". An index of -1 means no row was added, so
  // there is nothing to give a value to.
  const int index = c->AddString(m_strContent);
  if (index != -1) c->SetItemValue(index, m_strName);
}

// ---- CRvlMenu ----
CRvlMenu::CRvlMenu(CxSkinMenu* menu) : CRvlObject(menu), m_pMenu(menu), m_bOwnsMenu(FALSE) {}

// The other constructor runs first and sets m_bOwnsMenu to FALSE, so it has to be set to TRUE in
// the body.
CRvlMenu::CRvlMenu() : CRvlMenu(new CxSkinMenu) { m_bOwnsMenu = TRUE; }

BOOL CRvlMenu::SetAttribute(const std::u16string& name, const std::u16string& value) {
  // The base is not asked, so common names such as "Name" or "Width" are answered with FALSE here.
  if (value.empty() || !m_pMenu) return FALSE;
  IxSkinMenu* m = m_pMenu;
  if (name == u"Background") {
    m->SetBackColor(ParseColor(value));
  } else if (name == u"Image.Background") {
    m->SetBackgroundImage(ResolveSkinPath(value));
  } else if (name == u"Margin.Background") {
    const RECT r = ParseThickness(value);
    m->SetBackgroundMargin(r.left, r.top, r.right, r.bottom);
  } else if (name == u"Margin.Item") {
    const RECT r = ParseThickness(value);
    m->SetItemMargin(r.left, r.top, r.right, r.bottom);
  } else if (name == u"MaxWidth") {
    m->SetMaxWidth(ParseInteger(value));
  } else if (name == u"DynamicWidth") {
    m->SetDynamicWidth(value == u"True" ? TRUE : FALSE);
  } else if (name == u"TrackingAlign") {
    // Only the exact "TOP" gives 1; any other spelling gives 0.
    m->SetTrackingAlign(value == u"TOP" ? 1 : 0);
  } else if (name == u"TrackingOffset") {
    const POINT p = ParsePoint(value);
    m->SetTrackingOffset(p.x, p.y);
  } else if (name == u"Opacity") {
    const double opacity = std::clamp(ParseDouble(value), 0.0, 1.0);
    // Opacity 0.25 gives a transparency of 75.
    m_pMenu->SetTransparency(static_cast<int>(100 - opacity * 100), FALSE);
  } else {
    return FALSE;
  }
  return TRUE;
}

void CRvlMenu::Release() {
  // The pointer is copied first because CRvlObject::Release deletes this element, after which its
  // members are gone. The menu is deleted last, once the child elements whose items may be in it
  // have been released. A menu passed in from outside is left alone.
  CxSkinMenu* owned = m_bOwnsMenu ? m_pMenu : nullptr;
  CRvlObject::Release();
  delete owned;
}

// ---- CRvlMenuItem ----
CRvlMenuItem::CRvlMenuItem() : CRvlObject(nullptr), m_pItem(new CxSkinMenuItem) { m_pControl = m_pItem; }

BOOL CRvlMenuItem::SetAttribute(const std::u16string& name, const std::u16string& value) {
  if (value.empty() || !m_pItem) return FALSE;
  IxSkinMenuItem* item = m_pItem;
  if (name == u"Name") {
    item->SetName(value);
  } else if (name == u"Flags") {
    // The words are searched for anywhere in the value and the first match in this order wins:
    // "Checked, Disabled" sets only the checked flag. A value with none of the three sets nothing.
    if (value.find(u"Separator") != std::u16string::npos) item->SetFlags(CxSkinMenuItem::kSeparator);
    else if (value.find(u"Checked") != std::u16string::npos) item->SetFlags(CxSkinMenuItem::kChecked);
    else if (value.find(u"Disabled") != std::u16string::npos) item->SetFlags(CxSkinMenuItem::kDisabled);
  } else if (name == u"Content") {
    item->SetText(TranslateText(value));
  } else if (name == u"Height") {
    item->SetHeight(ParseInteger(value));
  } else if (name == u"TitleWidth") {
    item->SetTitleWidth(ParseInteger(value));
  } else if (name == u"SkipTitleDrawing") {
    item->SetSkipTitleDrawing(value == u"True" ? TRUE : FALSE);
  } else if (name == u"DrawTextContent") {
    item->SetDrawTextContent(value == u"True" ? TRUE : FALSE);
  } else if (name == u"Effect") {
    // Any value other than "Image" or "ColorMasking" selects the fill effect.
    item->SetEffect(value == u"Image" ? CxSkinMenuItem::kEffectImage
                    : value == u"ColorMasking" ? CxSkinMenuItem::kEffectGlow
                                               : CxSkinMenuItem::kEffectFill);
  } else if (name == u"Image.Icon") {
    return Taken([&] { item->SetIconImage(ResolveSkinPath(value)); });
  } else if (name == u"Image.Check") {
    return Taken([&] { item->SetCheckImage(ResolveSkinPath(value)); });
  } else if (name == u"Image.SubMenu") {
    return Taken([&] { item->SetSubMenuImage(ResolveSkinPath(value)); });
  } else if (name == u"Image.Separator") {
    return Taken([&] { item->SetSeparatorImage(ResolveSkinPath(value)); });
  } else {
    // Splits a name into its state and the rest: "Over.Text.FontWeight" gives state 1 and
    // "Text.FontWeight". The 7 and 5 are the lengths of the prefixes "Normal." and "Over.", and a
    // new prefix needs its own length.
    int state = -1;
    std::u16string rest;
    if (name.rfind(u"Normal.", 0) == 0) {
      state = 0;
      rest = name.substr(7);
    } else if (name.rfind(u"Over.", 0) == 0) {
      state = 1;
      rest = name.substr(5);
    }
    // Without one of the two prefixes the name is unknown.
    if (state < 0) return FALSE;
    // "LightColor" needs a prefix too, but its setter gets no state, so "Normal.LightColor" and
    // "Over.LightColor" end in the same call.
    if (rest == u"Background") item->SetStateBackColor(state, ParseColor(value));
    else if (rest == u"Image.Background") return Taken([&] { item->SetItemBackgroundImage(state, ResolveSkinPath(value)); });
    else if (rest == u"Image.Content") return Taken([&] { item->SetItemContentImage(state, ResolveSkinPath(value)); });
    else if (rest == u"Text.Foreground") item->SetStateTextColor(state, ParseColor(value));
    else if (rest == u"Text.FontName") item->SetStateFontName(state, value);
    else if (rest == u"Text.FontWeight") item->SetStateFontBold(state, value == u"Bold" ? TRUE : FALSE);
    else if (rest == u"Text.FontHeight") item->SetStateFontHeight(state, FontHeightOf(value));
    else if (rest == u"LightColor") item->SetLightColor(ParseColor(value));
    else return FALSE;
  }
  return TRUE;
}

void CRvlMenuItem::CreateControl() {
  // The flag keeps a second call from adding the same item again.
  if (!m_pParent || m_bAdded) return;
  auto* menu = dynamic_cast<CxSkinMenu*>(m_pParent->GetControl());
  // If the parent's control is not a menu, the item stays with this element and is deleted in
  // Release.
  if (!menu) return;
  static_cast<IxSkinMenu*>(menu)->AddItem(m_pItem);
  // From here on the item belongs to the menu, and Release must not delete it.
  m_bAdded = TRUE;
}

void CRvlMenuItem::Release() {
  // Chosen before the base call, which deletes this element and with it m_bAdded and m_pItem.
  CxSkinMenuItem* orphan = m_bAdded ? nullptr : m_pItem;
  CRvlObject::Release();
  delete orphan;
}

// ---- Factory makers ----
IRvlObject* MakeComboBoxElement() { return new CRvlComboBox(); }
IRvlObject* MakeComboBoxItemElement() { return new CRvlComboBoxItem(); }
IRvlObject* MakeMenuElement() { return new CRvlMenu(); }
IRvlObject* MakeMenuItemElement() { return new CRvlMenuItem(); }

// The element made here does not own the host menu, so releasing the root after the build leaves
// the menu alive. A host that is not a CxSkinMenu, or is null, gives null.
IRvlObject* MakeMenuRoot(IxSkinObject* host) {
  auto* menu = dynamic_cast<CxSkinMenu*>(host);
  return menu ? new CRvlMenu(menu) : nullptr;
}
