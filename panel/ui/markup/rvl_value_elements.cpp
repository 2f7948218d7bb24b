/*
 * Turns markup attributes into calls on skin controls: sliders, text boxes, labels, shapes and the
 * speaker panel, plus an embed that brings in another page. The wrapping elements make their
 * control in the constructor, so attributes can be set on it straight away. Their SetAttribute
 * offers a name to the base class first and translates only what that refuses, returning FALSE for
 * a name neither knows. The embed works differently: it just stores its attributes and builds its
 * content in CreateControl, where a depth count shared by all embeds ends endless nesting.
 */
#include "panel/ui/markup/rvl_value_elements.h"

#include <climits>
#include <memory>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/handler_interface.h"
#include "panel/ui/panel_services.h"
#include "panel/ui/controls/panel_virtual_speaker.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/markup/rvl_element_support.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/controls/skin_shape.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/controls/skin_static.h"
#include "panel/ui/controls/skin_textbox.h"
#include "panel/ui/ui_helpers.h"

namespace {

using rvl_support::AsObject;

using rvl_support::Taken;

// Runs a control's creation and swallows a skin control exception, so that one failing control
// does not end the build of the whole file. Exceptions of other types still pass through.
template <typename Create>
void CreateDespiteSkinErrors(Create create) {
  try {
    create();
  } catch (const CxSkinControlsException&) {
  }
}

// "True" and "False" set the switch; any other value changes nothing but counts as taken.
template <typename Set>
BOOL Switch(const std::u16string& value, Set set) {
  // The comparison is case-sensitive, so "true" leaves the switch as it was.
  if (value == u"True") set(TRUE);
  else if (value == u"False") set(FALSE);
  return TRUE;
}

// The scale of a number of decimals, saturated far beyond any step a slider can hold.
unsigned int TenToThe(size_t decimals) {
  // The loop ends as soon as the scale passes UINT_MAX, which also keeps the 64-bit product from
  // overflowing. Two decimals give 100, nine give 1000000000, and ten or more give UINT_MAX.
  unsigned long long scale = 1;
  for (size_t i = 0; i < decimals && scale <= UINT_MAX; ++i) scale *= 10;
  return scale > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(scale);
}

// Ties the speaker part of an attribute name to the index the panel control uses.
struct SpeakerSuffix {
  std::u16string_view suffix;
  int index;
};

// Suffixes are compared whole, so "L" does not catch "Lb" and the order of entries is free.
// Indexes must not be negative, since callers read a negative one as an unknown speaker.
constexpr SpeakerSuffix kSpeakerSuffixes[] = {
    {u"Head", CPanelVirtualSpeaker::kHead},
    {u"C", 0}, {u"L", 1}, {u"Lb", 2}, {u"Ls", 3}, {u"R", 4}, {u"Rb", 5}, {u"Rs", 6}, {u"Sw", 7},
};

// Embedded pages may embed others, never without end.
constexpr int kMaxEmbedDepth = 8;
// Counts the embeds whose page is being built right now. It is a plain int without locking, so
// embeds have to be built on one thread.
int embedDepth = 0;

}  // namespace

// ---- CRvlSlider ----
CRvlSlider::CRvlSlider() : CRvlObject(AsObject(new CxSkinSlider)) {}

// Only names the base class did not take get past the first check, so a name it handles never
// reaches the chain below. An empty value is refused before any parsing.
BOOL CRvlSlider::SetAttribute(const std::u16string& name, const std::u16string& value) {
  const BOOL taken = CRvlObject::SetAttribute(name, value);
  if (taken || !m_pControl) return taken;
  if (value.empty()) return FALSE;
  auto* slider = dynamic_cast<CxSkinSlider*>(m_pControl);
  if (!slider) return FALSE;
  IxSkinSlider* s = slider;
  return Taken([&]() -> BOOL {
    // Two-way settings compare with one word and treat every other value as the alternative:
    // anything but "Horizontal" sets 0 here, and likewise anything but "ProgressBar" for Type.
    if (name == u"Orientation") s->SetOrientation(value == u"Horizontal" ? 1 : 0);
    else if (name == u"Type") s->SetType(value == u"ProgressBar" ? 1 : 0);
    else if (name == u"Image.Bar.Normal") s->SetBarSkin(ResolveSkinPath(value));
    else if (name == u"Image.Bar.Color") s->SetBarColorSkin(ResolveSkinPath(value));
    else if (name == u"Image.Bar.Disable") s->SetBarDisableSkin(ResolveSkinPath(value));
    else if (name == u"Image.Thumb.Normal") s->SetThumbSkin(ResolveSkinPath(value));
    else if (name == u"Minimum") s->SetMin(ParseInteger(value));
    else if (name == u"Maximum") s->SetMax(ParseInteger(value));
    else if (name == u"SmallChange") {
      // "0.25" is step 25 of a scale of 100; "2" and "1." are whole steps.
      const size_t dot = value.find(u'.');
      // Counts the characters after the dot: "0.25" gives 4 - 1 - 1 = 2, while "1." gives 0 and
      // takes the whole-step branch.
      const size_t decimals = dot == std::u16string::npos ? 0 : value.size() - dot - 1;
      if (decimals > 0) {
        // The step is an integer in units of 1/scale. For "0.25" the scale becomes 100, and
        // removing the dot leaves "025", which is step 25.
        slider->SetScale(TenToThe(decimals));
        std::u16string digits = value;
        digits.erase(dot, 1);
        s->SetStep(ParseInteger(digits));
      } else {
        s->SetStep(ParseInteger(value));
      }
    } else if (name == u"Pos") slider->WritePos(static_cast<float>(ParseDouble(value)));
    else if (name == u"Tooltip.Show") s->ShowValueTip(value == u"True" ? 1 : 0);
    else if (name == u"Ticks") {
      // The ticks are gathered first and handed over as one list, in the order written.
      std::vector<int> ticks;
      for (const std::u16string& piece : SplitString(value, u",")) ticks.push_back(ParseInteger(piece));
      s->SetTicks(ticks);
    } else return FALSE;
    return TRUE;
  });
}

// Goes through the guard because a skin error while the slider is created should cost only this
// control, not the elements after it.
void CRvlSlider::CreateControl() {
  CreateDespiteSkinErrors([this] { CRvlObject::CreateControl(); });
}

// ---- CRvlTextbox ----
CRvlTextbox::CRvlTextbox() : CRvlObject(AsObject(new CxSkinTextBox)) {}

// Follows the slider's order: base class first, then the text box's own names. The four on/off
// settings go through Switch, so an unknown word leaves them alone while the attribute still
// counts as taken.
BOOL CRvlTextbox::SetAttribute(const std::u16string& name, const std::u16string& value) {
  const BOOL taken = CRvlObject::SetAttribute(name, value);
  if (taken || !m_pControl) return taken;
  if (value.empty()) return FALSE;
  auto* box = dynamic_cast<CxSkinTextBox*>(m_pControl);
  if (!box) return FALSE;
  IxSkinTextBox* t = box;
  return Taken([&]() -> BOOL {
    if (name == u"BackgroundImage") t->SetBackgroundImage(ResolveSkinPath(value));
    else if (name == u"ClearText") Switch(value, [t](BOOL on) { t->SetClearText(on); });
    else if (name == u"Password") Switch(value, [t](BOOL on) { t->SetPassword(on); });
    else if (name == u"IsNumberOnly") Switch(value, [t](BOOL on) { t->SetNumberOnly(on); });
    else if (name == u"IsReadOnly") Switch(value, [t](BOOL on) { t->SetReadOnly(on); });
    else if (name == u"MaxLength") t->SetMaxLength(ParseInteger(value));
    else if (name == u"InputHintText") t->SetInputHintText(TranslateText(value));
    else if (name == u"SelectedBackColor") t->SetSelectedBackColor(ParseColor(value));
    else if (name == u"CaretColor") t->SetCaretColor(ParseColor(value));
    else return FALSE;
    return TRUE;
  });
}

void CRvlTextbox::CreateControl() {
  CreateDespiteSkinErrors([this] { CRvlObject::CreateControl(); });
}

// ---- CRvlStatic ----
CRvlStatic::CRvlStatic() : CRvlObject(AsObject(new CxSkinStatic)) {}

BOOL CRvlStatic::SetAttribute(const std::u16string& name, const std::u16string& value) {
  const BOOL taken = CRvlObject::SetAttribute(name, value);
  if (taken || !m_pControl) return taken;
  if (value.empty()) return FALSE;
  auto* label = dynamic_cast<CxSkinStatic*>(m_pControl);
  if (!label) return FALSE;
  return Taken([&]() -> BOOL {
    // Paths are resolved against the skin before they reach the control, as for the other image
    // attributes here.
    if (name == u"Source") label->SetSkin(ResolveSkinPath(value));
    else if (name == u"Stretch") label->SetStretchMode(StretchModeOf(value, label->GetStretchMode()));
    else if (name == u"TextWrapping") label->SetStringFormatFlags(value == u"Wrap" ? 0 : CxSkinStatic::kNoWrap);
    else if (name == u"BorderLine") {
      // The pieces are only counted; the control gets the whole string. A value without exactly
      // four pieces is ignored, though the attribute still counts as taken.
      if (SplitString(value, u",").size() == 4) label->SetBorderLines(value);
    } else if (name == u"BorderLineColor") label->SetBorderColor(ParseColor(value));
    else return FALSE;
    return TRUE;
  });
}

// ---- CRvlShape ----
CRvlShape::CRvlShape() : CRvlObject(AsObject(new CxSkinShape)) {}

BOOL CRvlShape::SetAttribute(const std::u16string& name, const std::u16string& value) {
  const BOOL taken = CRvlObject::SetAttribute(name, value);
  if (taken || !m_pControl) return taken;
  if (value.empty()) return FALSE;
  auto* shape = dynamic_cast<CxSkinShape*>(m_pControl);
  if (!shape) return FALSE;
  IxSkinShape* s = shape;
  return Taken([&]() -> BOOL {
    // Unknown words fall back instead of being refused: any other Type draws a rectangle and any
    // other Fill sets 0.
    if (name == u"Type") {
      s->SetType(value == u"Ellipse" ? CxSkinShape::kEllipse
                                     : value == u"Triangle" ? CxSkinShape::kTriangle : CxSkinShape::kRectangle);
    } else if (name == u"Fill") {
      s->SetFill(value == u"Gradient" ? CxSkinShape::kFillGradient : value == u"Solid" ? CxSkinShape::kFillSolid : 0);
    } else if (name == u"Solid.Color") {
      s->SetColor(ParseColor(value));
    } else if (name == u"Gradient.StartPoint" || name == u"Gradient.EndPoint") {
      const std::vector<std::u16string> xy = SplitString(value, u",");
      // A point needs exactly an x and a y; with any other number of pieces the old point stays
      // and the attribute still counts as taken.
      if (xy.size() == 2) {
        if (name == u"Gradient.StartPoint") s->SetGradientStartPoint(ParseDouble(xy[0]), ParseDouble(xy[1]));
        else s->SetGradientEndPoint(ParseDouble(xy[0]), ParseDouble(xy[1]));
      }
    } else if (name == u"Gradient.Stops") {
      // Stops are separated by semicolons, each an offset and a colour joined by a comma. A stop
      // without exactly two pieces is skipped and the others are still added, in the order
      // written.
      for (const std::u16string& stop : SplitString(value, u";")) {
        const std::vector<std::u16string> pieces = SplitString(stop, u",");
        if (pieces.size() == 2) s->AddGradientStop(ParseDouble(pieces[0]), ParseColor(pieces[1]));
      }
    } else {
      return FALSE;
    }
    return TRUE;
  });
}

void CRvlShape::CreateControl() {
  CreateDespiteSkinErrors([this] { CRvlObject::CreateControl(); });
}

// ---- CRvlPanelVS ----
CRvlPanelVS::CRvlPanelVS() : CRvlObject(AsObject(new CPanelVirtualSpeaker)) {}

// Returns -1 for a suffix not in the table, which makes SetAttribute refuse the whole attribute.
int CRvlPanelVS::SpeakerIndexOf(std::u16string_view suffix) {
  for (const SpeakerSuffix& s : kSpeakerSuffixes)
    if (s.suffix == suffix) return s.index;
  return -1;
}

BOOL CRvlPanelVS::SetAttribute(const std::u16string& name, const std::u16string& value) {
  const BOOL taken = CRvlObject::SetAttribute(name, value);
  if (taken || !m_pControl) return taken;
  if (value.empty()) return FALSE;
  auto* panel = dynamic_cast<CPanelVirtualSpeaker*>(m_pControl);
  if (!panel) return FALSE;
  IPanelVirtualSpeaker* p = panel;
  // The views below point into the caller's name, so trimming them copies nothing and leaves the
  // name itself unchanged.
  const std::u16string_view n = name;
  constexpr std::u16string_view kImage = u"Image.", kTooltip = u"Tooltip.", kDisable = u".Disable";
  return Taken([&]() -> BOOL {
    // The two background names are tested first, because they also start with "Image." and would
    // otherwise be looked up as a speaker called "Bg" and refused.
    if (n == u"Image.Bg") {
      p->SetBarNormalSkin(ResolveSkinPath(value));
      return TRUE;
    }
    if (n == u"Image.Bg.Disable") {
      p->SetBarDisableSkin(ResolveSkinPath(value));
      return TRUE;
    }
    if (n.starts_with(kTooltip)) {
      const int index = SpeakerIndexOf(n.substr(kTooltip.size()));
      if (index < 0) return FALSE;
      panel->SetSpeakerTooltip(index, TranslateText(value));
      return TRUE;
    }
    if (!n.starts_with(kImage)) return FALSE;
    // "Image.Lb.Disable" loses "Image." and then ".Disable", leaving "Lb", index 2, whose disabled
    // image is set. "Image.Lb" sets the normal image of the same speaker.
    std::u16string_view suffix = n.substr(kImage.size());
    const bool disabled = suffix.ends_with(kDisable);
    if (disabled) suffix.remove_suffix(kDisable.size());
    const int index = SpeakerIndexOf(suffix);
    if (index < 0) return FALSE;
    if (disabled) p->SetSpeakerDisableImage(index, ResolveSkinPath(value));
    else p->SetSpeakerImage(index, ResolveSkinPath(value));
    return TRUE;
  });
}

void CRvlPanelVS::CreateControl() {
  CreateDespiteSkinErrors([this] { CRvlObject::CreateControl(); });
}

// ---- CRvlEmbed ----
void CRvlEmbed::SetParent(IRvlObject* parent) {
  // Keeps the parent's control as well, because CreateControl asks it for the handler that fills
  // the profile lists.
  JoinParent(parent);
  m_pContainer = parent ? parent->GetControl() : nullptr;
}

// Nothing takes effect yet: the values are read in CreateControl, so all of them must be set
// before it runs. The base class is not consulted, and names outside this list are refused.
BOOL CRvlEmbed::SetAttribute(const std::u16string& name, const std::u16string& value) {
  if (value.empty()) return FALSE;
  if (name == u"Name") m_strName = value;
  else if (name == u"Left") m_nLeft = ParseInteger(value);
  else if (name == u"Top") m_nTop = ParseInteger(value);
  else if (name == u"Width") m_nEmbedWidth = ParseInteger(value);
  else if (name == u"Height") m_nEmbedHeight = ParseInteger(value);
  else if (name == u"Visibility") m_bVisible = value == u"Hidden" ? FALSE : TRUE;
  else return FALSE;
  return TRUE;
}

// Accepts only names that stay below the skin folder, since CreateControl appends the name to that
// folder. A leading slash, a colon or a ".." part is refused; "a..b" passes because only a whole
// part of ".." counts.
bool CRvlEmbed::IsSkinLocalName(const std::u16string& name) {
  if (name.empty() || name[0] == u'\\' || name[0] == u'/') return false;
  if (name.find(u':') != std::u16string::npos) return false;
  for (const std::u16string& part : SplitString(name, u"\\/"))
    if (part == u"..") return false;
  return true;
}

void CRvlEmbed::CreateControl() {
  // Width and height become edges: Left 10 with Width 200 gives a right edge of 210.
  const RECT rect{m_nLeft, m_nTop, m_nLeft + m_nEmbedWidth, m_nTop + m_nEmbedHeight};
  // Two names stand for content made by the handler instead of a skin file. They return before the
  // file lookup, do nothing when no handler is found, and leave Visibility unused.
  if (m_strName == u"FrameContent") {
    auto* window = dynamic_cast<CxSkinObject*>(GetMainWindowSkinObject());
    if (IHandler* handler = window ? window->FindHandler() : nullptr) OpenStartPage(handler, rect);
    return;
  }
  if (m_strName == u"PanelProfileListContent") {
    auto* container = dynamic_cast<CxSkinObject*>(m_pContainer);
    if (IHandler* handler = container ? container->FindHandler() : nullptr) LoadProfileLists(handler, m_pParent, rect);
    return;
  }
  // Eight embeds may be open inside one another; a ninth finds the count at 8 and builds nothing,
  // which ends a page that embeds itself.
  if (!m_pParent || !IsSkinLocalName(m_strName) || embedDepth >= kMaxEmbedDepth) return;
  // Lowers the count on every way out, including an exception thrown while the page is built.
  struct Nesting {
    Nesting() { ++embedDepth; }
    ~Nesting() { --embedDepth; }
  } nesting;
  // The controller building this element's file, else one of the embed's own.
  std::unique_ptr<IRvlController, void (*)(IRvlController*)> own(nullptr, [](IRvlController* c) { c->Release(); });
  // Reuses the controller already at work on the surrounding file. With none, a new one is made
  // and released when this function returns.
  IRvlController* controller = CRvlController::Building();
  if (!controller) {
    own.reset(CRvlController::CreateInstance());
    controller = own.get();
  }
  // The page's root is placed at the rect under the embed's parent. Visibility can be applied only
  // afterwards, to the finished root's element; a page that yields no control is passed over.
  IxSkinObject* content = controller->ParseInto(GetAppSkinFolder() + m_strName + u".rvl", m_pParent, &rect);
  if (auto* object = dynamic_cast<CxSkinObject*>(content))
    if (CLayerWnd* element = object->GetOwnerElement()) element->SetVisible(m_bVisible, TRUE);
}

// ---- Factory makers ----
IRvlObject* MakeSliderElement() { return new CRvlSlider(); }
// Like the other makers, returns a new element without a parent. IRvlObject's destructor is
// protected, so the caller ends it through Release, not delete.
IRvlObject* MakeTextboxElement() { return new CRvlTextbox(); }
IRvlObject* MakeStaticElement() { return new CRvlStatic(); }
IRvlObject* MakeShapeElement() { return new CRvlShape(); }
IRvlObject* MakePanelVSElement() { return new CRvlPanelVS(); }
IRvlObject* MakeEmbedElement() { return new CRvlEmbed(); }
