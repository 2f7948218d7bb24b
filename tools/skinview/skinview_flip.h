// skinview --flip FLAT,FLIPPING: the page flip between two named elements of the built window, played
// forward (the flipping page turns away and the flat one stays) and back.
#pragma once

#include <iosfwd>
#include <string>

class CxSkinDialog;

namespace skinview {

// Plays both directions and switches the pages as the window's own switch does; answers false (with the
// reason in `error`) when the spec is not two names or a name is not in the window. A transition that
// cannot be set up switches the pages without it and says so on `out`.
bool PlayFlip(CxSkinDialog& dialog, const std::string& spec, std::ostream& out, std::string& error);

}  // namespace skinview
