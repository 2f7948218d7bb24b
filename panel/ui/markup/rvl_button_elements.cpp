/*
 * Turns markup attributes into setter calls on buttons, repeat buttons, check boxes and radio
 * buttons. Each constructor makes its control and hands it down to the base element, which keeps
 * it in m_pControl. SetAttribute works from the base class outwards: a derived class looks at a
 * name only when its base answered FALSE. The image setters run inside Taken, so a skin exception
 * still leaves the attribute taken and the build goes on.
 */
#include "panel/ui/markup/rvl_button_elements.h"

#include "panel/ui/panel_services.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/markup/rvl_element_support.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/controls/skin_repeat_button.h"

namespace {

using rvl_support::AsObject;
using rvl_support::Taken;


}  // namespace

// ---- CRvlButton ----
CRvlButton::CRvlButton() : CRvlObject(AsObject(new CxSkinButton)) {}

BOOL CRvlButton::SetAttribute(const std::u16string& name, const std::u16string& value) {
  const BOOL taken = CRvlObject::SetAttribute(name, value);
  // A name that CRvlObject takes ends here, so a name added below has no effect if the base
  // already handles it.
  if (taken || !m_pControl) return taken;
  if (value.empty()) return FALSE;
  auto* button = dynamic_cast<CxSkinButton*>(m_pControl);
  if (!button) return FALSE;
  IxSkinButton* b = button;
  if (name == u"Image.Normal") return Taken([&] { b->SetNormalSkin(ResolveSkinPath(value)); });
  if (name == u"Image.MouseOver") return Taken([&] { b->SetOverSkin(ResolveSkinPath(value)); });
  if (name == u"Image.Selected") return Taken([&] { b->SetPowerSkin(ResolveSkinPath(value), u"", u"", u""); });
  if (name == u"Image.Down") return Taken([&] { b->SetDownSkin(ResolveSkinPath(value)); });
  if (name == u"Image.Disable") return Taken([&] { b->SetDisableSkin(ResolveSkinPath(value)); });
  if (name == u"Image.Content") return Taken([&] { b->SetContentSkin(ResolveSkinPath(value)); });
  if (name == u"Tooltip.Check")
    return Taken([&] {
      const std::u16string tip = TranslateText(value);
      b->SetCheckTooltip(tip);
      // The markup value is kept as the language key only when translation changed it; a text that
      // translates to itself leaves checkTooltip as it was.
      if (tip != value) button->m_languageKeys.checkTooltip = value;
    });
  return FALSE;
}

// ---- CRvlRepeatButton ----
CRvlRepeatButton::CRvlRepeatButton() : CRvlButton(AsObject(new CxSkinRepeatButton)) {}

// ---- CRvlCheckbox ----
CRvlCheckbox::CRvlCheckbox() : CRvlButton(AsObject(new CxSkinCheckbox)) {}

BOOL CRvlCheckbox::SetAttribute(const std::u16string& name, const std::u16string& value) {
  // The names below get through because CRvlButton answers FALSE for them.
  const BOOL taken = CRvlButton::SetAttribute(name, value);
  if (taken || !m_pControl) return taken;
  if (value.empty()) return FALSE;
  auto* box = dynamic_cast<CxSkinCheckbox*>(m_pControl);
  if (!box) return FALSE;
  IxSkinCheckbox* c = box;
  if (name == u"Image.Uncheck.Normal") return Taken([&] { c->SetUncheckNormalSkin(ResolveSkinPath(value)); });
  if (name == u"Image.Uncheck.MouseOver") return Taken([&] { c->SetUncheckOverSkin(ResolveSkinPath(value)); });
  if (name == u"Image.Check.Normal") return Taken([&] { c->SetCheckNormalSkin(ResolveSkinPath(value)); });
  if (name == u"Image.Check.MouseOver") return Taken([&] { c->SetCheckOverSkin(ResolveSkinPath(value)); });
  return FALSE;
}

// ---- CRvlRadioButton ----
CRvlRadioButton::CRvlRadioButton() : CRvlCheckbox(AsObject(new CxSkinRadioButton)) {}

BOOL CRvlRadioButton::SetAttribute(const std::u16string& name, const std::u16string& value) {
  const BOOL taken = CRvlCheckbox::SetAttribute(name, value);
  if (taken || !m_pControl) return taken;
  if (value.empty()) return FALSE;
  auto* radio = dynamic_cast<CxSkinRadioButton*>(m_pControl);
  if (!radio) return FALSE;
  if (name == u"RepeatClick") {
    // Only the exact text "True" switches it on; "true" or "1" switches it off and still counts as
    // taken.
    radio->SetRepeatClick(value == u"True" ? TRUE : FALSE);
    return TRUE;
  }
  if (name == u"GroupName") {
    radio->SetGroupName(value);
    return TRUE;
  }
  return FALSE;
}

// The makers set neither id nor parent; CRvlController::CreateElement gives both to what the
// factory returns.
IRvlObject* MakeButtonElement() { return new CRvlButton(); }
IRvlObject* MakeRepeatButtonElement() { return new CRvlRepeatButton(); }
IRvlObject* MakeCheckboxElement() { return new CRvlCheckbox(); }
IRvlObject* MakeRadioButtonElement() { return new CRvlRadioButton(); }
