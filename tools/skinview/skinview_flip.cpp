/*
 * Looks up two elements of a built window by name and switches between them twice, forward and
 * then backward. Nothing is switched until both names are found. After the second switch the
 * FLIPPING page is shown and the FLAT page hidden, whether or not the transition could be set up.
 */
#include "tools/skinview/skinview_flip.h"

#include <ostream>

#include "panel/ui/effects/d3d_transition.h"
#include "panel/ui/window/skin_dialog.h"
#include "platform/base/wstring.h"

namespace skinview {
namespace {

// Searches depth first, an element before its children, so the first match in that order wins when
// a name is repeated.
CLayerWnd* FindNamed(CLayerWnd* element, const std::u16string& name) {
  if (!element) return nullptr;
  if (element->GetName() == name) return element;
  for (int i = 0; i < element->GetChildCount(); ++i)
    if (CLayerWnd* found = FindNamed(element->GetChild(i), name)) return found;
  return nullptr;
}

// One switch: with the flip when it sets up, else straight away; the page that goes is hidden, the
// other shown.
void Switch(CxSkinDialog& dialog, CLayerWnd* flat, CLayerWnd* flipping, bool forward, std::ostream& out) {
  const char* direction = forward ? "forward" : "backward";
  CD3DTransition transition;
  transition.SetPages(flat, flipping);
  // Only the animation depends on Init; the visibility change below runs either way.
  if (transition.Init()) {
    dialog.SetAnimating(TRUE);
    transition.Play(forward ? TRUE : FALSE);
    out << "flip " << direction << ": 12 frames" << std::endl;
  } else {
    out << "flip " << direction << ": the transition could not be set up; switched without it" << std::endl;
  }
  transition.Release();
  (forward ? flipping : flat)->SetVisible(FALSE, FALSE);
  (forward ? flat : flipping)->SetVisible(TRUE, FALSE);
  dialog.SetAnimating(FALSE);
  dialog.GetRoot().Invalidate(TRUE);
}

}  // namespace

bool PlayFlip(CxSkinDialog& dialog, const std::string& spec, std::ostream& out, std::string& error) {
  const size_t comma = spec.find(',');
  // Exactly one comma with text on both sides: "A,B" passes, while ",B", "A," and "A,B,C" are
  // refused.
  if (comma == std::string::npos || comma == 0 || comma + 1 == spec.size() ||
      spec.find(',', comma + 1) != std::string::npos) {
    error = "--flip wants two element names, FLAT,FLIPPING";
    return false;
  }
  const std::u16string flatName = sim::Utf8ToUtf16(spec.substr(0, comma));
  const std::u16string flippingName = sim::Utf8ToUtf16(spec.substr(comma + 1));
  CLayerWnd* flat = FindNamed(&dialog.GetRoot(), flatName);
  CLayerWnd* flipping = FindNamed(&dialog.GetRoot(), flippingName);
  // Checked in the order given, so the error names FLAT when both are missing.
  for (auto [element, name] : {std::pair{flat, spec.substr(0, comma)}, std::pair{flipping, spec.substr(comma + 1)}})
    if (!element) {
      error = "--flip: the window has no element named \"" + name + "\"";
      return false;
    }
  Switch(dialog, flat, flipping, true, out);
  Switch(dialog, flat, flipping, false, out);
  return true;
}

}  // namespace skinview
