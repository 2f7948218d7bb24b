// The listings of the program: the machine with a clock check, and the card's endpoints with their
// filters, formats and feature records.
#pragma once

#include "platform/machine/machine_directory.h"
#include "tools/cli/card_session.h"

namespace rvpc {

// False when the machine's timer check fails.
bool PrintMachineInfo(const sim::MachineDirectory& machine);
void PrintEndpoints(CardSession& session);

}  // namespace rvpc
