// Returns endpoints' driver settings to their defaults: the driver fills each setting with its built-in
// default and reads the stored value over it, so removing an endpoint's stored values gives it the defaults
// at the card's next start (the next command).
#pragma once

#include <string>
#include <vector>

#include "tools/cli/card_session.h"

namespace rvpc {

// Removes the stored settings of each endpoint given.
// False with one line in *error when the driver's settings cannot be opened or changed.
bool ResetSettings(CardSession& session, const std::vector<const Endpoint*>& endpoints, std::string* error);

}  // namespace rvpc
