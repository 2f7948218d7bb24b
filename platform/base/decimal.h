// Numbers as a user types them on a command line: plain decimal only.
#pragma once

#include <string>

namespace sim {

// A finite decimal number ("48000", "-6", "0.5", "1e3"); false for empty text, spaces, hexadecimal,
// "inf" or "nan", trailing characters or a value out of range.
bool ParseDecimal(const std::string& text, double* value);

}  // namespace sim
