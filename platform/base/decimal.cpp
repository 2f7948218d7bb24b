#include "platform/base/decimal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sim {

bool ParseDecimal(const std::string& text, double* value) {
  // strtod would also take leading spaces, hexadecimal and the names of infinity and NaN.
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(*value);
}

}  // namespace sim
