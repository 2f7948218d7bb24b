// The controls' look, as the drawing side installs it.
#include <mutex>

#include "platform/gui/control_support.h"

namespace sim::gui::detail {
namespace {
std::mutex g_lookLock;
ControlLook g_look;
}  // namespace

void SetControlLook(const ControlLook& look) {
  std::lock_guard<std::mutex> hold(g_lookLock);
  g_look = look;
}

ControlLook Look() {
  std::lock_guard<std::mutex> hold(g_lookLock);
  return g_look;
}

}  // namespace sim::gui::detail
