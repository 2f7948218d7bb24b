// What the markup elements share when they hand their attributes to their controls.
#pragma once

#include <type_traits>

#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_exception.h"

namespace rvl_support {

inline IxSkinObject* AsObject(CxSkinCtrl* control) { return control; }

// A skin exception of the control (an image it cannot load) leaves the attribute taken: one missing image
// must not abort the build of the rest of the window. An `apply` that answers gives its answer, one that
// does not counts as taken.
template <typename Apply>
BOOL Taken(Apply apply) {
  try {
    if constexpr (std::is_void_v<decltype(apply())>) {
      apply();
      return TRUE;
    } else {
      return apply();
    }
  } catch (const CxSkinControlsException&) {
    return TRUE;
  }
}

}  // namespace rvl_support
